// The X11 world's functions; see x11_world.h.
#include "x11_world.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

// Hands back only what xdotool printed. Its exit status is dropped, so callers judge a failed
// command by its effect or by an empty answer.
std::string xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, {}, "", 10000);
    return r.out;
}

// The window's pixels as the X server holds them, as 0xRRGGBB.
Image window_image(const std::string &win) {
    // Returned just as constructed when the display cannot be opened, the window is not viewable
    // or the server gives no image, so callers check the size before they trust the pixels.
    Image img;
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return img;
    }
    XWindowAttributes a{};
    // The server refuses XGetImage on a window that is not viewable, so the map state is tested
    // first.
    if (XGetWindowAttributes(d, std::stoul(win), &a) != 0 && a.map_state == IsViewable) {
        if (XImage *x = XGetImage(d, std::stoul(win), 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap)) {
            img.w = a.width;
            img.h = a.height;
            img.px.resize(static_cast<size_t>(img.w) * img.h);
            // Pixels are stored row after row: in a window 1024 wide, (24, 286) lands at index 286
            // * 1024 + 24 = 292888. The mask drops whatever the server keeps above the 24 colour
            // bits.
            for (int y = 0; y < img.h; y++) {
                for (int x0 = 0; x0 < img.w; x0++) {
                    img.px[static_cast<size_t>(y) * img.w + x0] =
                        static_cast<Uint32>(XGetPixel(x, x0, y) & 0xffffff);
                }
            }
            XDestroyImage(x);
        }
    }
    XCloseDisplay(d);
    return img;
}

void window_size(const std::string &win, int *w, int *h) {
    *w = *h = 0;
    // The handler holds for the whole process and stays after this returns. With it, a window that
    // is gone makes XGetWindowAttributes return 0, and the sizes stay 0, where Xlib's own handler
    // would end the program.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return;
    }
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, std::stoul(win), &a) != 0) {
        *w = a.width;
        *h = a.height;
    }
    XCloseDisplay(d);
}

// Waits until window `win` has been drawn `n` times from now on (each present draws it, which
// the server reports through the Damage extension); false after 5 s without. Two frames
// after an input event, the launcher has handled it: the first may have begun before.
bool frames_shown(const std::string &win, int n) {
    // A window that is gone (the launcher ended) is a false answer, not the end of the test
    // program, which is what Xlib's own handler makes of the error.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *d = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (d == nullptr || !XDamageQueryExtension(d, &event_base, &error_base)) {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
        return false;
    }
    // Raw rectangles report each drawing as an event of its own. The other levels hold back
    // notices for an area already damaged until it is repaired, which nothing here does.
    const Damage damage = XDamageCreate(d, std::stoul(win), XDamageReportRawRectangles);
    // Makes the server act on the request before counting begins; False keeps any notices that
    // have already arrived.
    XSync(d, False);
    int seen = 0;
    const bool ok = poll_until(
        [&] {
            // XNextEvent blocks on an empty queue, so it is called only while XPending reports an
            // event; otherwise the time limit could not take effect.
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                seen += ev.type == event_base + XDamageNotify ? 1 : 0;
            }
            // One pass may read several notices at once, so with n = 2 the count can jump from 1
            // to 3.
            return seen >= n;
        },
        5000);
    XDamageDestroy(d, damage);
    XCloseDisplay(d);
    return ok;
}

// Whether `s` stands at logical (24, 286), the status line, in colour c in the window.
bool status_shows(const std::string &win, const std::string &s, Uint32 c) {
    // An image of any other width, including one that could not be taken, answers false without
    // the text being looked for.
    const Image img = window_image(win);
    return img.w == 1024 && text_misses(img, s, 24, 286, 1, c, 2) == 0;
}

// Drops `uri` onto window `win` as a file manager does, through the XDND protocol: enter,
// position, drop, then the selection's data on request, until the target says it is done.
testing::AssertionResult xdnd_drop(const std::string &win, const std::string &uri) {
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return testing::AssertionFailure() << "no display";
    }
    const Window target = std::stoul(win);
    // Never mapped. It exists to own the selection, to be named as the source in each message and
    // to receive the target's answers.
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(d, "XdndSelection", False);
    const Atom uri_list = XInternAtom(d, "text/uri-list", False);
    // Ownership comes before the first message, because the target's request for the data is sent
    // to the selection's owner.
    XSetSelectionOwner(d, selection, source, CurrentTime);
    // Each XDND message here carries the source window in its first slot; the other four depend on
    // the type. The flush sends it at once.
    const auto send = [&](const char *type, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = XInternAtom(d, type, False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(source);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &ev);
        XFlush(d);
    };
    int x = 0, y = 0;
    Window child;
    // XdndPosition takes root coordinates, so the point (500, 300) of the target is translated
    // first.
    XTranslateCoordinates(d, target, DefaultRootWindow(d), 500, 300, &x, &y, &child);
    // The top byte of the second slot is the protocol version, 5. Its lowest bit is clear, which
    // says that the types offered all fit in the three slots after it; here there is one.
    send("XdndEnter", 5L << 24, static_cast<long>(uri_list), None, None);
    // x goes in the upper 16 bits and y in the lower: for a target at (100, 50) of the root, the
    // point is (600, 350), packed as 600 * 65536 + 350 = 39321950.
    send("XdndPosition", 0, static_cast<long>(x) << 16 | y, CurrentTime,
         static_cast<long>(XInternAtom(d, "XdndActionCopy", False)));
    send("XdndDrop", 0, CurrentTime, 0, 0);
    // Lines of a text/uri-list end in CR LF.
    const std::string data = uri + "\r\n";
    bool finished = false;
    // At most 1000 rounds of 10 ms, about 10 s. The program must keep reading events here, since
    // it is the one that supplies the data; other answers from the target are read and passed
    // over.
    for (int waited = 0; !finished && waited < 10000; waited += 10) {
        while (!finished && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent &r = ev.xselectionrequest;
                // The data is put on the requestor's window before the notice goes out, as the
                // notice tells the requestor that it can be read.
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(data.data()),
                                static_cast<int>(data.size()));
                // The reply repeats the request's own fields, by which the requestor matches it; a
                // property other than None means the conversion worked.
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.property = r.property;
                reply.xselection.time = r.time;
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (ev.type == ClientMessage &&
                       ev.xclient.message_type == XInternAtom(d, "XdndFinished", False)) {
                finished = true;
            }
        }
        usleep(10000);
    }
    // The source goes only after the wait, because the selection loses its owner with it.
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return finished ? testing::AssertionSuccess()
                    : testing::AssertionFailure() << "the drop was never finished";
}

// `win` is emptied first and is set anew on each try, so after a timeout it holds no id from an
// earlier call.
testing::AssertionResult Launcher::shows(std::string &win, int ms) {
    win.clear();
    testing::AssertionResult r = until(
        [&] {
            // With --all a window must match both the process and the exact title.
            const std::string found = xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(pid), "--name", "^Torvane$"});
            // Keeps the first id: "123\n456\n" gives "123". Without a newline, find gives npos and
            // the whole text is kept.
            win = found.substr(0, found.find('\n'));
            return !win.empty();
        },
        "the launcher's window", ms);
    // The second search leaves out the title and the visibility, so a window that exists but was
    // never mapped shows up in the message.
    if (!r && !gone()) {
        r << "; the launcher waits in:" << where() << "\n  its windows, shown or not: "
          << xdotool({"search", "--all", "--pid", std::to_string(pid)})
          << "\n  its standard error: " << read_file(err);
    }
    return r;
}

bool maximized(const std::string &win) {
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char *data = nullptr;
    // Reads up to 64 atoms. A window without the property, or with one of another type, leaves n
    // at 0, and the answer is false.
    XGetWindowProperty(d, std::stoul(win), XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False,
                       XA_ATOM, &type, &format, &n, &left, &data);
    const Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    bool v = false, h = false;
    for (unsigned long i = 0; data != nullptr && i < n; i++) {
        // Xlib returns 32-bit items as an array of longs, whatever a long's size, so they are read
        // as Atom and not as uint32_t.
        const Atom a = reinterpret_cast<const Atom *>(data)[i];
        v = v || a == vert;
        h = h || a == horz;
    }
    if (data != nullptr) {
        XFree(data);
    }
    XCloseDisplay(d);
    // A window maximised in one direction only does not count.
    return v && h;
}

// Builds on X11::SetUp directly, as KWin needs its own command line and display, then ends with
// the same two waits as WindowManager::SetUp. A skip in the base only leaves the base, hence the
// IsSkipped test.
void Kde::SetUp() {
    X11::SetUp();
    if (IsSkipped()) {
        return;
    }
    for (const char *f : {"/usr/bin/kwin_wayland", "/usr/bin/dbus-run-session", "/usr/bin/xset"}) {
        if (access(f, X_OK) != 0) {
            GTEST_SKIP() << "no " << f << " (scripts/test installs kwin-wayland)";
        }
    }
    // Read before DISPLAY is changed below; host_pointer needs the outer server's name afterwards.
    host = std::getenv("DISPLAY");
    // Nested KWin turns the host's key auto-repeat into fresh presses.
    ASSERT_TRUE(run({"/usr/bin/xset", "r", "off"}).exited(0));
    make_wm_folders();
    // A copy: the installed binary carries a file capability, and exec of it fails (EPERM)
    // where capabilities cannot be raised, as in a container.
    std::filesystem::copy_file("/usr/bin/kwin_wayland", t / "kwin_wayland");
    // KWin's session: it says which display KWin's Xwayland is, then lasts as long as KWin.
    write_file(t / "session", "#!/bin/sh\necho \"$DISPLAY\" >\"$0.display.tmp\" && "
                              "mv \"$0.display.tmp\" \"$0.display\"\nexec sleep 100000\n");
    chmod((t / "session").c_str(), 0755);
    std::vector<std::string> argv = {"/usr/bin/dbus-run-session", session_bus_in(t.path), "--",
                                     t / "kwin_wayland"};
    if (nested) {
        argv.insert(argv.end(), {"--x11-display", host});
    } else {
        argv.push_back("--virtual");
    }
    argv.insert(argv.end(), {"--width", "1280", "--height", "800", "--xwayland", "--no-lockscreen",
                             "-s", "kwin-test", "--exit-with-session", t / "session"});
    EnvChanges e = wm_env();
    if (!nested) {
        e["DISPLAY"] = std::nullopt;
    }
    wm = spawn(argv, e, "", t / "wm.log", t / "wm.log");
    // The script writes a temporary file and renames it, so once this file has text, the text is
    // complete.
    ASSERT_TRUE(poll_until([&] { return !read_file(t / "session.display").empty(); }, 60000))
        << read_file(t / "wm.log");
    std::string xwayland = read_file(t / "session.display");
    // Cuts the newline echo adds: in ":1\n" the last other character is at 1, so erasing starts at
    // 2 and ":1" remains.
    xwayland.erase(xwayland.find_last_not_of('\n') + 1);
    // From here the test's X calls reach KWin's Xwayland, so this must come before the two checks,
    // which open the default display.
    setenv("DISPLAY", xwayland.c_str(), 1);
    ASSERT_TRUE(poll_until([] { return wm_running(); }, 60000)) << read_file(t / "wm.log");
    ASSERT_TRUE(wm_frames_windows(60000)) << read_file(t / "wm.log");
}

void Kde::host_pointer(int x, int y) const {
    // KWin's output is its one window on the host, at the size it was given.
    Display *d = XOpenDisplay(host.c_str());
    ASSERT_NE(d, nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    // Stays -1 when no child of the root matches, which the assertion below reports.
    int ox = -1, oy = -1;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) != 0) {
        for (unsigned int i = 0; i < n; i++) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
                a.width == 1280 && a.height == 800) {
                ox = a.x;
                oy = a.y;
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    // Closed ahead of the assertions, since a failed one returns at once.
    XCloseDisplay(d);
    ASSERT_GE(ox, 0) << "KWin's output is not on the host";
    // Runs xdotool with the host's DISPLAY, as the test's own now names the Xwayland. With the
    // output at (10, 20), position (300, 200) becomes (310, 220).
    ASSERT_TRUE(
        run({"/usr/bin/xdotool", "mousemove", std::to_string(ox + x), std::to_string(oy + y)},
            {{"DISPLAY", host}})
            .exited(0));
}

void GnomeXwayland::SetUp() {
    X11::SetUp();
    if (IsSkipped()) {
        return;
    }
    for (const char *f : {"/usr/bin/mutter", "/usr/bin/dbus-run-session", "/usr/bin/Xwayland"}) {
        if (access(f, X_OK) != 0) {
            GTEST_SKIP() << "no " << f << " (scripts/test installs mutter and xwayland)";
        }
    }
    make_wm_folders();
    // Two lines, the display and then the authority file, renamed into place so that the wait
    // below never reads half of them.
    write_file(t / "session", "#!/bin/sh\nprintf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" "
                              ">\"$0.x.tmp\" && mv \"$0.x.tmp\" \"$0.x\"\nexec sleep 100000\n");
    chmod((t / "session").c_str(), 0755);
    EnvChanges e = wm_env();
    e["DISPLAY"] = std::nullopt;
    wm = spawn({"/usr/bin/dbus-run-session", session_bus_in(t.path), "--", "/usr/bin/mutter",
                "--headless", "--wayland", "--virtual-monitor", "1024x768", "--", t / "session"},
               e, "", t / "wm.log", t / "wm.log");
    ASSERT_TRUE(poll_until([&] { return !read_file(t / "session.x").empty(); }, 60000))
        << read_file(t / "wm.log");
    const std::string x = read_file(t / "session.x");
    const std::size_t nl = x.find('\n');
    setenv("DISPLAY", x.substr(0, nl).c_str(), 1);
    // The second line lies between the two newlines: in ":1\n/a/b\n" they are at 2 and 7, so 7 - 2
    // - 1 = 4 characters, "/a/b". Both variables must be set before the checks below connect.
    setenv("XAUTHORITY", x.substr(nl + 1, x.find('\n', nl + 1) - nl - 1).c_str(), 1);
    ASSERT_TRUE(poll_until([] { return wm_running(); }, 60000)) << read_file(t / "wm.log");
    ASSERT_TRUE(wm_frames_windows(60000)) << read_file(t / "wm.log");
}
