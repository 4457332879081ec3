#!/usr/bin/python3
"""bwrap for `flatpak run` where no user namespace can be made (a root in a container, as the
fresh CI roots are): Flatpak's own call (FLATPAK_BWRAP names this file) without its
user-namespace options, and its binds of open descriptors as binds of the paths they name,
since bwrap cannot reach /proc/self/fd there. Only the tests use it; every other namespace of
the sandbox stays."""
import os
import sys

DROP = {b"--unshare-user", b"--unshare-user-try", b"--disable-userns", b"--assert-userns-disabled"}
BIND_FD = {b"--ro-bind-fd": b"--ro-bind", b"--bind-fd": b"--bind"}


def rewrite(args):
    out = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in DROP:
            i += 1
        elif a in BIND_FD:
            path = os.readlink(b"/proc/self/fd/" + args[i + 1])
            out += [BIND_FD[a], path, args[i + 2]]
            i += 3
        elif a == b"--args":
            fd = int(args[i + 1])
            data = b""
            while chunk := os.read(fd, 65536):
                data += chunk
            os.close(fd)
            inner = b"".join(p + b"\0" for p in rewrite(data.split(b"\0")[:-1]))
            r, w = os.pipe()
            if os.fork() == 0:
                os.close(r)
                os.write(w, inner)
                os._exit(0)
            os.close(w)
            os.set_inheritable(r, True)
            out += [b"--args", str(r).encode()]
            i += 2
        else:
            out.append(a)
            i += 1
    return out


os.execv("/usr/bin/bwrap", [b"bwrap"] + rewrite([os.fsencode(a) for a in sys.argv[1:]]))
