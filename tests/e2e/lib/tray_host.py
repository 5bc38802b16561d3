#!/usr/bin/python3
# A tray host as a desktop's panel is one, on the session bus, for the end-to-end sessions:
#   tray_host.py serve          owns org.kde.StatusNotifierWatcher, takes the items that register
#                               and prints "item <bus name> <object path>" for each, until killed
#   tray_host.py menu NAME PATH prints the labels of the item's top menu entries as a JSON list
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def serve():
    items = []

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item names its object path, or its bus name; the sender is its bus name.
            name, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items.append(f"{name}{obj}")
            print(f"item {name} {obj}", flush=True)
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (f"{name}{obj}",)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def on_bus(conn, _name):
        conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)

    def on_name(_conn, _name):
        print("serving", flush=True)

    def on_lost(_conn, _name):
        print("name lost", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    loop = GLib.MainLoop()
    loop.run()


def menu(name, path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    props = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), GLib.VariantType("(v)"),
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    layout = bus.call_sync(name, props, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, 1, ["label", "type"])), GLib.VariantType("(u(ia{sv}av))"),
                           Gio.DBusCallFlags.NONE, 5000, None).unpack()
    labels = []
    for child in layout[1][2]:
        fields = child[1]
        labels.append("---" if fields.get("type") == "separator" else fields.get("label", ""))
    print(json.dumps(labels))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve()
    elif sys.argv[1] == "menu":
        menu(sys.argv[2], sys.argv[3])
