#!/usr/bin/python3
"""A fake notification-area host for tests: owns org.kde.StatusNotifierWatcher on the session bus, accepts
item registrations, reads each item's properties and its menu, and writes one JSON line per item to the file
given as the first argument:

    {"service": ":1.5", "path": "/org/...", "id": "...", "title": "...", "status": "...",
     "menu_path": "/org/...", "menu": [{"id": 1, "label": "..."}, ...]}

"ready" is written to standard output once the name is owned."""

import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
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

out_path = sys.argv[1]
items = []
connection = None


def call(bus_name, path, interface, method, args, reply_type):
    return connection.call_sync(bus_name, path, interface, method, args, GLib.VariantType(reply_type),
                                Gio.DBusCallFlags.NONE, 5000, None).unpack()


def item_property(bus_name, path, name):
    try:
        return call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]
    except GLib.Error:
        return None


def menu_items(bus_name, menu_path):
    _, layout = call(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return [{"id": child[0], "label": child[1].get("label", "")} for child in layout[2]]


def describe(bus_name, path, attempts_left):
    menu_path = item_property(bus_name, path, "Menu")
    entries = []
    if menu_path:
        try:
            entries = menu_items(bus_name, menu_path)
        except GLib.Error:
            entries = []
    if not entries and attempts_left > 0:  # the menu is exported a moment after the item
        GLib.timeout_add(100, describe, bus_name, path, attempts_left - 1)
        return False
    record = {
        "service": bus_name,
        "path": path,
        "id": item_property(bus_name, path, "Id"),
        "title": item_property(bus_name, path, "Title"),
        "status": item_property(bus_name, path, "Status"),
        "menu_path": menu_path,
        "menu": entries,
    }
    with open(out_path, "a") as out:
        out.write(json.dumps(record) + "\n")
    return False


def on_method(conn, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item names either its object path (then it lives at the sender) or a bus name.
        bus_name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(bus_name + item_path)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (bus_name + item_path,)))
        GLib.idle_add(describe, bus_name, item_path, 50)
    invocation.return_value(None)


def on_property(conn, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_method, on_property, None)


def on_name(conn, name):
    print("ready", flush=True)


def on_lost(conn, name):
    print("cannot own " + name, file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_bus,
                 on_name, on_lost)
GLib.MainLoop().run()
