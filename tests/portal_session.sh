#!/bin/sh
# portal_session.sh DIR ANSWER: one desktop session's portals, as a sandboxed application meets
# them: a session bus at /run/user/UID/bus, the document portal mounted at /run/user/UID/doc
# (the path it hands out, which the sandbox sees at the same place), xdg-desktop-portal, and
# tests/fake_file_chooser.py as its FileChooser back end, which answers ANSWER and logs each
# request in DIR/chooser.log. DIR/ready is written once all of them are on the bus.
#
# Run it as the first process of its own pid and mount namespaces (unshare --pid --mount-proc
# --kill-child): its tmpfs on /run/user and the FUSE mount are seen by no one else, and every
# process it starts ends with it. The document store itself lives in HOME, so a pick outlives
# the session as it does on a desktop.
set -eu
dir=$1 answer=$2
here=$(dirname "$0")
uid=$(id -u)
mount -t tmpfs -o mode=0755 tmpfs /run/user
mkdir -m 0700 "/run/user/$uid"
export XDG_RUNTIME_DIR="/run/user/$uid"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
# Only the fake back end: the installed ones (GTK's) are not this desktop's.
export XDG_CURRENT_DESKTOP=torvanetest XDG_DESKTOP_PORTAL_DIR="$dir/portals"
mkdir -p "$XDG_DESKTOP_PORTAL_DIR"
cat >"$XDG_DESKTOP_PORTAL_DIR/torvanetest.portal" <<END
[portal]
DBusName=org.freedesktop.impl.portal.desktop.torvanetest
Interfaces=org.freedesktop.impl.portal.FileChooser
UseIn=torvanetest
END
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork --nopidfile --print-address >/dev/null
/usr/bin/python3 "$here/fake_file_chooser.py" "$answer" "$dir/chooser.log" &
gdbus wait --session --timeout 30 org.freedesktop.impl.portal.desktop.torvanetest
/usr/libexec/xdg-document-portal &
gdbus wait --session --timeout 30 org.freedesktop.portal.Documents
/usr/libexec/xdg-desktop-portal &
gdbus wait --session --timeout 30 org.freedesktop.portal.Desktop
: >"$dir/ready"
wait
