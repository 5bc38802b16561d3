#!/usr/bin/python3
# Prints, as one JSON list, the accessible objects of the running overlay as a screen reader
# sees them through AT-SPI: window title, role, name, own text and the extents on the screen.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APP = sys.argv[1] if len(sys.argv) > 1 else "quillmoor"
# With --windows, only the windows and their pages' documents, not what the pages hold.
WINDOWS_ONLY = "--windows" in sys.argv[2:]
out = []


def visit(acc, window, depth):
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
    if depth > 60 or (WINDOWS_ONLY and role == "document web"):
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
            visit(child, window, depth + 1)


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == APP:
        visit(app, "", 0)
json.dump(out, sys.stdout, ensure_ascii=False)
