#!/usr/bin/python3
"""A fake file manager for tests: owns org.freedesktop.FileManager1 on the session bus and prints one line
per ShowItems call, the URIs it was asked to show separated by spaces. "ready" is printed once the name is
owned."""

import sys

from gi.repository import Gio, GLib

MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/>
    </method>
  </interface>
</node>
"""


def on_call(connection, sender, path, interface, method, params, invocation):
    uris, _ = params.unpack()
    print(method if method != "ShowItems" else " ".join(uris), flush=True)
    invocation.return_value(None)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(MANAGER_XML)
    connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit("cannot own " + name)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, on_bus,
                 on_name, on_lost)
GLib.MainLoop().run()
