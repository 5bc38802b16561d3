#!/usr/bin/python3
# Reads the running overlay's accessible objects as a screen reader sees them through AT-SPI:
# window title, role, name, own text and the extents on the screen. One process serves a whole
# test file, as one screen reader would: each line on standard input asks for one walk, as JSON
# {"app": "quillmoor", "windows": false}, and is answered by one line on standard output,
# {"nodes": [...]} or {"error": "..."}. With "windows", only the windows and their pages'
# documents, not what the pages hold. Ends when standard input closes.
#
# A new reader process makes each application's web process answer a first request for its whole
# tree, and WebKitGTK's answer to it can read through an element its own loop has just removed;
# a reader that stays connected asks that once per web process.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def visit(acc, window, depth, windows_only, out):
    try:
        role = acc.get_role_name()
        name = acc.get_name() or ""
    except Exception:
        return
    if role == "frame":
        window = name
    node = {"window": window, "role": role, "name": name}
    try:
        if "Text" in acc.get_interfaces():
            node["text"] = Atspi.Text.get_text(acc, 0, min(Atspi.Text.get_character_count(acc), 400))
    except Exception:
        pass
    if role != "application":  # the application object has no place on the screen
        try:
            e = acc.get_extents(Atspi.CoordType.SCREEN)
            node.update(x=e.x, y=e.y, w=e.width, h=e.height)
        except Exception:
            pass
    out.append(node)
    if depth > 60 or (windows_only and role == "document web"):
        return
    try:
        count = acc.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            visit(child, window, depth + 1, windows_only, out)


def walk(app_name, windows_only):
    # Take in what the applications announced since the last walk (new applications, changed
    # children), then read everything afresh: a cached value may be older than the page.
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            app.clear_cache()
            if app.get_name() != app_name:
                continue
        except Exception:
            continue
        visit(app, "", 0, windows_only, out)
    return out


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            request = json.loads(line)
            reply = {"nodes": walk(request.get("app", "quillmoor"), bool(request.get("windows")))}
        except Exception as e:  # one failed walk is that request's answer, not the reader's end
            reply = {"error": f"{type(e).__name__}: {e}"}
        sys.stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
