#!/bin/sh
# in_root.sh ROOT DIR COMMAND [ARG]...: runs COMMAND inside the Debian root ROOT (chroot), with
# the folder DIR at the same path inside it, so that a test's files, sockets and programs keep
# their names there. The mounts live in a mount namespace of the command's own and end with it;
# the command keeps this process's pid (no fork), so that a test waits for it as for any child.
set -eu
root=$1
dir=$2
shift 2
mkdir -p "$root$dir"
exec unshare --mount --propagation private /bin/sh -c '
  set -eu
  root=$1 dir=$2
  shift 2
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mount --bind "$dir" "$root$dir"
  exec /usr/sbin/chroot "$root" "$@"' in_root "$root" "$dir" "$@"
