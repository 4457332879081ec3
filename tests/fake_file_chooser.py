#!/usr/bin/python3
"""fake_file_chooser.py ANSWER LOG: a FileChooser back end for xdg-desktop-portal that answers
every OpenFile with the file ANSWER, as a player's pick in a real dialog would, and appends
"APP_ID<TAB>TITLE" to LOG for each request."""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.desktop.torvanetest"
INTERFACE = """<node><interface name="org.freedesktop.impl.portal.FileChooser">
  <method name="OpenFile">
    <arg type="o" name="handle" direction="in"/>
    <arg type="s" name="app_id" direction="in"/>
    <arg type="s" name="parent_window" direction="in"/>
    <arg type="s" name="title" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/>
    <arg type="u" name="response" direction="out"/>
    <arg type="a{sv}" name="results" direction="out"/>
  </method>
</interface></node>"""
answer, log = sys.argv[1], sys.argv[2]


def open_file(_conn, _sender, _path, _iface, _method, params, invocation):
    _handle, app_id, _parent, title, _options = params.unpack()
    with open(log, "a", encoding="utf-8") as f:
        f.write(f"{app_id}\t{title}\n")
    uris = GLib.Variant("as", [Gio.File.new_for_path(answer).get_uri()])
    invocation.return_value(GLib.Variant("(ua{sv})", (0, {"uris": uris})))


bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.register_object("/org/freedesktop/portal/desktop",
                    Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0], open_file)
Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
