#!/usr/bin/python3
# Types keys into a headless mutter through its remote-desktop interface on the session bus
# (org.gnome.Mutter.RemoteDesktop), as a remote desktop or an on-screen keyboard types on
# GNOME: each line on standard input is an X keysym (0xff0d), pressed and released; "ok"
# answers each, "ready" the start. The session lasts as long as this process.
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, -1, None)


session = call("/org/gnome/Mutter/RemoteDesktop", BUS_NAME, "CreateSession",
               reply="(o)").unpack()[0]
call(session, SESSION, "Start")
print("ready", flush=True)
for line in sys.stdin:
    keysym = int(line.split()[0], 0)
    for down in (True, False):
        call(session, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, down)))
    print("ok", flush=True)
