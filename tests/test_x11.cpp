// The real launcher in a real X server, driven by xdotool as a player would drive it:
// keys, clicks, the window's close request, the file dialog, PLAY with the window hidden
// while the game runs, and a key still held when the window comes back.
#include "helpers.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The launcher running in the background, its output in files.
struct Launcher {
    pid_t pid = -1;
    std::string out, err;
    int status = -1;
    Launcher(const std::string &bin, const EnvChanges &changes, const std::string &dir)
        : out(dir + "/stdout"), err(dir + "/stderr") {
        pid = spawn({bin}, changes, dir, out, err);
    }
    ~Launcher() {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    // Whether the launcher has ended by now.
    bool gone() {
        if (status < 0 && waitpid(pid, &status, WNOHANG) != pid) {
            status = -1;
        }
        return status >= 0;
    }
    // Waits up to `ms` for the launcher to end; true when it has.
    bool ended(int ms = 15000) {
        return poll_until([&] { return gone(); }, ms);
    }
    bool exited(int code) const {
        return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    // How the launcher ended and what it wrote on standard error, for a failure message.
    std::string death() const {
        std::string how =
            WIFEXITED(status)     ? "exited with status " + std::to_string(WEXITSTATUS(status))
            : WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                  : "ended";
        return "the launcher " + how + "; its standard error:\n" + read_file(err);
    }
    // Waits up to `ms` for `cond`. A launcher that ends meanwhile stops the wait at once, and
    // the failure says how it ended and why.
    testing::AssertionResult until(const std::function<bool()> &cond, const char *what,
                                   int ms = 15000) {
        if (poll_until([&] { return cond() || gone(); }, ms) && !gone()) {
            return testing::AssertionSuccess();
        }
        if (!gone()) {
            return testing::AssertionFailure() << "no " << what << " within " << ms << " ms";
        }
        // It may have done the thing on its way out.
        return cond() ? testing::AssertionSuccess()
                      : testing::AssertionFailure() << "waiting for " << what << ", " << death();
    }
    // Waits for the launcher's window to be mapped and puts its id in `win`.
    testing::AssertionResult shows(std::string &win, int ms = 30000);
};

std::string xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, {}, "", 10000);
    return r.out;
}

// The window's pixels as the X server holds them, as 0xRRGGBB.
Image window_image(const std::string &win) {
    Image img;
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return img;
    }
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, std::stoul(win), &a) != 0 && a.map_state == IsViewable) {
        if (XImage *x = XGetImage(d, std::stoul(win), 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap)) {
            img.w = a.width;
            img.h = a.height;
            img.px.resize(static_cast<size_t>(img.w) * img.h);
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
    const Damage damage = XDamageCreate(d, std::stoul(win), XDamageReportRawRectangles);
    XSync(d, False);
    int seen = 0;
    const bool ok = poll_until(
        [&] {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                seen += ev.type == event_base + XDamageNotify ? 1 : 0;
            }
            return seen >= n;
        },
        5000);
    XDamageDestroy(d, damage);
    XCloseDisplay(d);
    return ok;
}

// Whether `s` stands at logical (24, 286), the status line, in colour c in the window.
bool status_shows(const std::string &win, const std::string &s, Uint32 c) {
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
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(d, "XdndSelection", False);
    const Atom uri_list = XInternAtom(d, "text/uri-list", False);
    XSetSelectionOwner(d, selection, source, CurrentTime);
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
    XTranslateCoordinates(d, target, DefaultRootWindow(d), 500, 300, &x, &y, &child);
    send("XdndEnter", 5L << 24, static_cast<long>(uri_list), None, None);
    send("XdndPosition", 0, static_cast<long>(x) << 16 | y, CurrentTime,
         static_cast<long>(XInternAtom(d, "XdndActionCopy", False)));
    send("XdndDrop", 0, CurrentTime, 0, 0);
    const std::string data = uri + "\r\n";
    bool finished = false;
    for (int waited = 0; !finished && waited < 10000; waited += 10) {
        while (!finished && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent &r = ev.xselectionrequest;
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(data.data()),
                                static_cast<int>(data.size()));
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
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return finished ? testing::AssertionSuccess()
                    : testing::AssertionFailure() << "the drop was never finished";
}

testing::AssertionResult Launcher::shows(std::string &win, int ms) {
    win.clear();
    return until(
        [&] {
            const std::string found = xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(pid), "--name", "^Torvane$"});
            win = found.substr(0, found.find('\n'));
            return !win.empty();
        },
        "the launcher's window", ms);
}

// Sees the launcher's window hide for the game and come back, through the X server's own
// notices: a poll of the window's state can miss a quick game, or find the window still
// shown in the moment before it hides. Made before the key that starts the game.
struct HiddenAndBack {
    Display *d;
    Window w;
    explicit HiddenAndBack(const std::string &win) : d(XOpenDisplay(nullptr)), w(std::stoul(win)) {
        if (d != nullptr) {
            XSelectInput(d, w, StructureNotifyMask);
            XSync(d, False);
        }
    }
    ~HiddenAndBack() {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
    }
    HiddenAndBack(const HiddenAndBack &) = delete;
    HiddenAndBack &operator=(const HiddenAndBack &) = delete;
    testing::AssertionResult seen(Launcher &l, int ms = 15000) {
        bool hidden = false, back = false;
        return l.until(
            [&] {
                while (d != nullptr && XPending(d) > 0) {
                    XEvent ev;
                    XNextEvent(d, &ev);
                    hidden = hidden || ev.type == UnmapNotify;
                    back = back || (hidden && ev.type == MapNotify);
                }
                return back;
            },
            "the window hidden for the game and back", ms);
    }
};

// Each test has an X server of its own, so that tests run side by side: their keyboards and
// pointers never meet. DISPLAY names it for the test and everything it starts.
struct X11 : testing::Test {
    TempDir t;
    std::string cfg;
    pid_t xvfb = -1;
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            GTEST_SKIP() << "no Xvfb (scripts/test installs it)";
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // -noreset: a server that resets when its last client leaves turns the next one away.
        xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                      "-nolisten", "tcp", "-noreset"},
                     {}, "", "", "", fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        cfg = t / "home/.config/torvane/launcher.cfg";
        std::filesystem::create_directories(t / "home/.config/torvane");
        std::filesystem::create_directories(t / "bin");
        // The pointer starts outside every window, so it selects nothing.
        xdotool({"mousemove", "0", "0"});
    }
    void TearDown() override {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }
    EnvChanges env() const {
        EnvChanges e = launcher_env(t / "home");
        e["SDL_VIDEO_DRIVER"] = "x11";
        return e;
    }
    // Puts the pointer over PLAY and then beside the menu, so `sel` is PLAY, and gives the
    // window the keyboard as a window manager would; returns once the server has given it the
    // keyboard and the launcher has shown frames since the moves, so it has handled them.
    static void take_focus(const std::string &win) {
        xdotool({"mousemove", "--window", win, "100", "160"});
        xdotool({"mousemove", "--window", win, "950", "600"});
        xdotool({"windowfocus", "--sync", win});
        EXPECT_TRUE(frames_shown(win, 3)) << "the launcher showed no frames";
    }
    // Types the keys one after another, as fast as xdotool types.
    static void keys(const std::vector<std::string> &names) {
        std::vector<std::string> args = {"key"};
        args.insert(args.end(), names.begin(), names.end());
        xdotool(args);
    }
    // Clicks at logical (x, y): the window shows two pixels a unit.
    static void click_at(const std::string &win, int x, int y, const char *button = "1") {
        xdotool({"mousemove", "--window", win, std::to_string(2 * x), std::to_string(2 * y)});
        xdotool({"click", button});
    }
    // The test launcher and the fake game side by side in t/bin, and a saved image (and
    // `more` settings lines); returns the launcher's path.
    std::string launcher_with_game(const std::string &more = "") const {
        const std::string bin = install_launcher(t / "bin", fixture_launcher_bin());
        install_fake_game(t / "bin");
        write_file(cfg, "rom=" + fixture_rom() + "\n" + more);
        return bin;
    }
    // Gives `win` the keyboard and presses Escape, which must end the launcher with 0.
    static void quit_by_escape(Launcher &l, const std::string &win) {
        take_focus(win);
        keys({"Escape"});
        ASSERT_TRUE(l.ended());
        EXPECT_TRUE(l.exited(0));
    }
    bool cfg_has(const std::string &line) const {
        return read_file(cfg).find(line + "\n") != std::string::npos;
    }
};

TEST_F(X11, TheWindowIsShownOnceWhicheverRendererDraws) {
    // The renderer is settled while the window is hidden: making SDL's OpenGL renderer (to
    // learn what draws OpenGL) replaces the window, and the software renderer may then
    // replace that renderer. The desktop sees one window, mapped once.
    for (const char *renderer : {"", "opengl"}) {
        SCOPED_TRACE(*renderer != 0 ? renderer : "the launcher's own choice");
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
        EnvChanges e = env();
        if (*renderer != 0) {
            e["SDL_RENDER_DRIVER"] = renderer;
        }
        Launcher l(launcher_bin(), e, t.path);
        std::string win;
        ASSERT_TRUE(l.shows(win));
        XSync(d, False); // every notice sent before this is in the queue now
        std::vector<unsigned long> mapped;
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify) {
                mapped.push_back(ev.xmap.window);
            }
        }
        XCloseDisplay(d);
        EXPECT_EQ(mapped, std::vector<unsigned long>{std::stoul(win)});
        quit_by_escape(l, win);
    }
}

TEST_F(X11, KeysMoveTheMarkerAndStepAnOption) {
    Launcher l(launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    take_focus(win);
    keys({"Down", "Down", "Right"}); // PLAY -> ROM -> DISPLAY, then FULLSCREEN
    ASSERT_TRUE(l.until([&] { return cfg_has("display=1"); }, "display=1 saved")) << read_file(cfg);
    keys({"Down", "Return"}); // 3D RESOLUTION: 3X -> 4X
    ASSERT_TRUE(l.until([&] { return cfg_has("hires=3"); }, "hires=3 saved")) << read_file(cfg);
    keys({"Up", "Up", "Up", "Left"}); // on ROM: left does nothing
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
    EXPECT_TRUE(cfg_has("display=1"));
    EXPECT_TRUE(cfg_has("hires=3"));
}

TEST_F(X11, ClicksStepAnOptionAndQuit) {
    Launcher l(launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    take_focus(win);
    click_at(win, 100, 160); // LOOK-AHEAD row: 3 FRAMES -> OFF
    ASSERT_TRUE(l.until([&] { return cfg_has("lookahead=0"); }, "lookahead=0 saved"))
        << read_file(cfg);
    click_at(win, 100, 160, "3"); // a right click steps back
    ASSERT_TRUE(l.until([&] { return cfg_has("lookahead=3"); }, "lookahead=3 saved"))
        << read_file(cfg);
    click_at(win, 100, 270); // QUIT
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

TEST_F(X11, TheWindowsCloseRequestEndsTheRun) {
    Launcher l(launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    // What a window manager's close button sends: WM_DELETE_WINDOW.
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = std::stoul(win);
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

TEST_F(X11, PlayHidesTheWindowWhileTheGameRuns) {
    const std::string bin = launcher_with_game("vsync=1\n");
    EnvChanges e = env();
    e["FAKE_GAME_REPORT"] = t / "report";
    e["FAKE_GAME_PROBE"] = "1";
    e["FAKE_GAME_SLEEP_MS"] = "300";
    e["PORT_VSYNC"] = "inherited";
    Launcher l(bin, e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    take_focus(win);
    HiddenAndBack game(win);
    keys({"Return"});
    ASSERT_TRUE(game.seen(l));
    ASSERT_TRUE(exists(t / "report")) << "the game ran";
    std::string back;
    ASSERT_TRUE(l.shows(back));
    EXPECT_EQ(back, win) << "the window comes back";
    const auto r = read_report(t / "report");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->visible, 0) << "no launcher window is visible while the game runs";
    EXPECT_EQ(r->argv, (std::vector<std::string>{t / "bin/torvane", "--rom", fixture_rom()}));
    EXPECT_EQ(r->cwd, t / "home/.local/share/Torvane");
    EXPECT_EQ(r->count("PORT_VSYNC"), 1);
    EXPECT_EQ(r->get("PORT_VSYNC"), "1");
    EXPECT_TRUE(is_dir(t / "home/.local/share/Torvane/logs"));
    // It answers input again.
    quit_by_escape(l, win);
    EXPECT_EQ(read_file(l.err), "");
}

TEST_F(X11, MissingGame) {
    const std::string bin = install_launcher(t / "bin", fixture_launcher_bin());
    write_file(cfg, "rom=" + fixture_rom() + "\n");
    Launcher l(bin, env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    take_focus(win);
    HiddenAndBack game(win);
    keys({"Return"});
    ASSERT_TRUE(game.seen(l));
    EXPECT_EQ(read_file(l.err),
              "launcher: cannot start " + t / "bin/torvane" + ": No such file or directory\n");
    std::string back;
    ASSERT_TRUE(l.shows(back));
    quit_by_escape(l, win);
}

TEST_F(X11, PlayFromAnInstalledTree) {
    const RunResult inst =
        run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", t / "usr"}, {}, "", 60000);
    ASSERT_TRUE(inst.exited(0)) << inst.out << inst.err;
    // The installed launcher accepts only the real image, which no test has: its test build,
    // the same code with the fixture's digest, takes its place in the installed bin/.
    install_launcher(t / "usr/bin", fixture_launcher_bin());
    install_fake_game(t / "usr/bin");
    write_file(cfg, "rom=" + fixture_rom() + "\n");
    EnvChanges e = env();
    e["FAKE_GAME_REPORT"] = t / "report";
    Launcher l(t / "usr/bin/torvane-launcher", e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    take_focus(win);
    HiddenAndBack game(win);
    keys({"Return"});
    ASSERT_TRUE(game.seen(l));
    const auto r = read_report(t / "report");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->argv, (std::vector<std::string>{t / "usr/bin/torvane", "--rom", fixture_rom()}));
    std::string back;
    ASSERT_TRUE(l.shows(back));
    quit_by_escape(l, win);
}

TEST_F(X11, NoFileDialogSaysSoAndADropStillWorks) {
    // Neither back end: no zenity on PATH, no session bus for the portal.
    std::filesystem::create_directories(t / "emptybin");
    EnvChanges e = env();
    e["PATH"] = t / "emptybin";
    e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + t / "no-bus";
    e["SDL_FILE_DIALOG_DRIVER"] = std::nullopt;
    Launcher l(fixture_launcher_bin(), e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    take_focus(win);
    keys({"Down", "Return"});
    EXPECT_TRUE(l.until(
        [&] {
            return status_shows(win, "NO FILE DIALOG: DROP THE ROM ONTO THIS WINDOW", STATUS_RED);
        },
        "the no-dialog message on the status line"));
    ASSERT_TRUE(xdnd_drop(win, "file://" + fixture_rom()));
    EXPECT_TRUE(
        l.until([&] { return cfg_has("rom=" + fixture_rom()); }, "the dropped image saved"));
    EXPECT_TRUE(
        l.until([&] { return status_shows(win, "ROM OK: TORVANE (USA) REV 1", STATUS_GREEN); },
                "the verdict on the dropped image"));
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

TEST_F(X11, DropsThatLauncherCfgCannotHoldOrThatNameNoFile) {
    write_file(cfg, "rom=" + fixture_rom() + "\n");
    Launcher l(fixture_launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    ASSERT_TRUE(xdnd_drop(win, "file://" + fixture_rom())); // the exit's file, as it is now
    ASSERT_TRUE(l.until([&] { return cfg_has("vsync=0"); }, "the pick saved"));
    const std::string before = read_file(cfg);
    // A line feed would end the image's line of launcher.cfg: refused, with a word.
    ASSERT_TRUE(xdnd_drop(win, "file:///games/a%0Arom=/games/forged.sfc"));
    EXPECT_TRUE(l.until(
        [&] {
            return status_shows(win, "THAT PATH HAS A LINE BREAK: RENAME THE FILE", STATUS_RED);
        },
        "the refusal on the status line"));
    EXPECT_EQ(read_file(cfg), before) << "launcher.cfg gains no line";
    // A bare name names no local file (SDL 3.2.10 makes an empty path of it, reading out of
    // bounds, which AddressSanitizer stops: there only the line feed is dropped).
#if !defined(__SANITIZE_ADDRESS__)
    for (const char *bare : {"A.sfc", "x", "games/torvane.sfc"}) {
        SCOPED_TRACE(bare);
        ASSERT_TRUE(xdnd_drop(win, bare));
        // The end signal: a real pick after it, which must be the only change.
        ASSERT_TRUE(xdnd_drop(win, "file://" + fixture_rom()));
        EXPECT_TRUE(
            l.until([&] { return status_shows(win, "ROM OK: TORVANE (USA) REV 1", STATUS_GREEN); },
                    "the verdict on the image"));
        EXPECT_EQ(read_file(cfg), before);
    }
#endif
    // A carriage return is only a byte of the path, kept through the file.
    ASSERT_TRUE(xdnd_drop(win, "file:///games/a%0Drom=/games/x.sfc"));
    EXPECT_TRUE(l.until([&] { return cfg_has("rom=/games/a\rrom=/games/x.sfc"); },
                        "the path saved byte for byte"));
    EXPECT_TRUE(status_shows(win, "NOT TORVANE (USA) REV 1", STATUS_RED));
    take_focus(win);
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
    cfg_load();
    EXPECT_STREQ(rom_path, "/games/a\rrom=/games/x.sfc") << "read back byte for byte";
}

// Every option stepped and an image picked: the settings folder holds launcher.cfg and
// nothing else, no lock file and no temporary.
TEST_F(X11, ARunLeavesOnlyLauncherCfgInItsFolder) {
    Launcher l(fixture_launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    for (int row = ROW_FIRST_OPTION; row < ROW_CONTROLS; row++) {
        click_at(win, 100, static_cast<int>(row_y(row)) + 4);
    }
    ASSERT_TRUE(l.until([&] { return cfg_has("vsync=1"); }, "the last step saved"));
    ASSERT_TRUE(xdnd_drop(win, "file://" + fixture_rom()));
    ASSERT_TRUE(l.until([&] { return cfg_has("rom=" + fixture_rom()); }, "the pick saved"));
    quit_by_escape(l, win);
    EXPECT_EQ(read_file(cfg), "rom=" + fixture_rom() +
                                  "\ndisplay=1\nhires=3\nlookahead=0\nfarcars=0\nwide=1\nspeed=1\n"
                                  "vsync=1\n");
    const std::vector<std::string> left = names_in(t / "home/.config/torvane");
    EXPECT_EQ(left, std::vector<std::string>{"launcher.cfg"});
}

TEST_F(X11, PressesQueuedBehindPlayStartTheGameOnce) {
    const std::string bin = launcher_with_game();
    EnvChanges e = env();
    e["FAKE_GAME_STARTS"] = t / "starts";
    e["FAKE_GAME_SLEEP_MS"] = "200";
    Launcher l(bin, e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    const struct {
        const char *what;
        std::vector<std::string> presses; // xdotool's arguments, the pointer over PLAY
    } cases[] = {
        {"two clicks 1 ms apart", {"click", "--repeat", "2", "--delay", "1", "1"}},
        {"two clicks 10 ms apart", {"click", "--repeat", "2", "--delay", "10", "1"}},
        {"two clicks 20 ms apart", {"click", "--repeat", "2", "--delay", "20", "1"}},
        {"two clicks 40 ms apart", {"click", "--repeat", "2", "--delay", "40", "1"}},
        {"four Returns 1 ms apart",
         {"key", "--delay", "1", "Return", "Return", "Return", "Return"}},
        {"four Returns 10 ms apart",
         {"key", "--delay", "10", "Return", "Return", "Return", "Return"}},
        {"four Returns 20 ms apart",
         {"key", "--delay", "20", "Return", "Return", "Return", "Return"}},
        {"four Returns 40 ms apart",
         {"key", "--delay", "40", "Return", "Return", "Return", "Return"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(t / "starts");
        take_focus(win);
        xdotool({"mousemove", "--window", win, "100", "160"}); // over PLAY
        HiddenAndBack game(win);
        xdotool(c.presses);
        ASSERT_TRUE(game.seen(l));
        std::string back;
        ASSERT_TRUE(l.shows(back));
        // A click on LOOK-AHEAD after the game: once it has acted, every press queued before
        // it has been handled too.
        take_focus(back);
        const std::string before = read_file(cfg);
        click_at(back, 100, 160);
        ASSERT_TRUE(l.until([&] { return read_file(cfg) != before; }, "the click after the game"))
            << "games started: " << read_file(t / "starts") << read_file(l.err);
        EXPECT_EQ(read_file(t / "starts"), "start\n")
            << "the game started more than once" << read_file(l.err);
    }
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

TEST_F(X11, AClickOnPlayHeldLikeAPlayersLosesNoClickAfterTheGame) {
    // A player's click lasts a tenth of a second or so. Were the window to hide before the
    // release, SDL would never see it, would hold the button down, and would ignore the
    // next press of it: the first click on the menu after the game.
    const std::string bin = launcher_with_game();
    EnvChanges e = env();
    e["FAKE_GAME_STARTS"] = t / "starts";
    e["FAKE_GAME_SLEEP_MS"] = "1000"; // the release comes while the game runs
    Launcher l(bin, e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    take_focus(win);
    xdotool({"mousemove", "--window", win, "100", "160"}); // over PLAY
    HiddenAndBack game(win);
    xdotool({"mousedown", "1"});
    usleep(150000); // the player's hold, not a wait for the launcher
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(game.seen(l));
    std::string back;
    ASSERT_TRUE(l.shows(back));
    take_focus(back);
    const std::string before = read_file(cfg);
    click_at(back, 100, 160); // LOOK-AHEAD
    ASSERT_TRUE(
        l.until([&] { return read_file(cfg) != before; }, "the first click after the game"));
    EXPECT_EQ(read_file(t / "starts"), "start\n");
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

// Two launchers on one settings file, as a double click on the menu entry gives. Each click
// goes to the window brought to the front first, since the two windows overlap.
struct TwoLaunchers : X11 {
    std::unique_ptr<Launcher> a, b;
    std::string wa, wb;
    // B first, then A, each until its window shows.
    void start_both() {
        b = std::make_unique<Launcher>(fixture_launcher_bin(), env(), t.path);
        ASSERT_TRUE(b->shows(wb));
        a = std::make_unique<Launcher>(fixture_launcher_bin(), env(), t.path);
        ASSERT_TRUE(a->shows(wa));
    }
    void click_in(const std::string &win, int x, int y) {
        xdotool({"windowraise", win});
        take_focus(win);
        click_at(win, x, y);
    }
};

TEST_F(TwoLaunchers, EachKeepsWhatTheOtherChanged) {
    for (const bool a_quits_first : {true, false}) {
        SCOPED_TRACE(a_quits_first ? "A quits first" : "B quits first");
        write_file(cfg, "rom=" + fixture_rom() +
                            "\ndisplay=0\nhires=2\nlookahead=3\nfarcars=1\nwide=0\n"
                            "speed=0\nvsync=0\n");
        ASSERT_NO_FATAL_FAILURE(start_both());
        click_in(wa, 100, 120); // DISPLAY: WINDOW -> FULLSCREEN
        ASSERT_TRUE(a->until([&] { return cfg_has("display=1"); }, "A's display=1 saved"));
        click_in(wa, 100, 140); // 3D RESOLUTION: 3X -> 4X
        ASSERT_TRUE(a->until([&] { return cfg_has("hires=3"); }, "A's hires=3 saved"));
        click_in(wb, 100, 230); // VSYNC: OFF -> ON
        ASSERT_TRUE(b->until([&] { return cfg_has("vsync=1"); }, "B's vsync=1 saved"));
        EXPECT_TRUE(cfg_has("display=1") && cfg_has("hires=3")) << "B's save kept A's changes";
        Launcher &first = a_quits_first ? *a : *b, &second = a_quits_first ? *b : *a;
        click_in(a_quits_first ? wa : wb, 100, 270); // QUIT
        ASSERT_TRUE(first.ended());
        click_in(a_quits_first ? wb : wa, 100, 270);
        ASSERT_TRUE(second.ended());
        EXPECT_TRUE(first.exited(0) && second.exited(0));
        EXPECT_EQ(read_file(cfg),
                  "rom=" + fixture_rom() +
                      "\ndisplay=1\nhires=3\nlookahead=3\nfarcars=1\nwide=0\nspeed=0\nvsync=1\n");
    }
}

TEST_F(TwoLaunchers, AnIdleLauncherKeepsWhatTheOtherSaved) {
    write_file(cfg, "vsync=1\n");
    ASSERT_NO_FATAL_FAILURE(start_both());
    // A picks an image (dropped onto it) and steps DISPLAY, then quits.
    xdotool({"windowraise", wa});
    ASSERT_TRUE(xdnd_drop(wa, "file://" + fixture_rom()));
    ASSERT_TRUE(a->until([&] { return cfg_has("rom=" + fixture_rom()); }, "A's pick saved"));
    click_in(wa, 100, 120);
    ASSERT_TRUE(a->until([&] { return cfg_has("display=1"); }, "A's display=1 saved"));
    click_in(wa, 100, 270);
    ASSERT_TRUE(a->ended());
    const std::string after_a = read_file(cfg);
    EXPECT_EQ(after_a,
              "rom=" + fixture_rom() +
                  "\ndisplay=1\nhires=2\nlookahead=3\nfarcars=1\nwide=0\nspeed=0\nvsync=1\n");
    click_in(wb, 100, 270);
    ASSERT_TRUE(b->ended());
    EXPECT_TRUE(b->exited(0));
    EXPECT_EQ(read_file(cfg), after_a) << "B's exit save changed nothing of A's";
}

// The longest time between two frames of each watched window, by the X server's own clock:
// each present draws the window, which the Damage extension reports with the server's time,
// so the test's own scheduling cannot stretch a gap.
struct FrameGaps {
    Display *d = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    std::map<Drawable, Time> last;
    Time longest = 0;
    FrameGaps() {
        if (d == nullptr || !XDamageQueryExtension(d, &event_base, &error_base)) {
            ADD_FAILURE() << "no Damage extension";
        }
    }
    ~FrameGaps() {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
    }
    FrameGaps(const FrameGaps &) = delete;
    FrameGaps &operator=(const FrameGaps &) = delete;
    void watch(const std::string &win) {
        XDamageCreate(d, std::stoul(win), XDamageReportRawRectangles);
        XSync(d, False);
    }
    // Reads what the server has reported so far.
    void pump() {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != event_base + XDamageNotify) {
                continue;
            }
            const auto &n = reinterpret_cast<const XDamageNotifyEvent &>(ev);
            const auto it = last.find(n.drawable);
            if (it != last.end() && n.timestamp > it->second) {
                longest = std::max(longest, n.timestamp - it->second);
            }
            last[n.drawable] = n.timestamp;
        }
    }
};

// Two and three real launchers on one settings file, each stepping its own option while
// one of them picks an image each round; every other round another process holds the lock
// for a while, and every fsync is slow. No change is lost and no frame waits.
struct SharedSettings : X11 {
    void rounds(int launchers) {
        const char *asked = std::getenv("SETTINGS_ROUNDS");
        const int rounds = asked != nullptr ? std::atoi(asked) : 8;
        write_file(cfg, DEFAULT_CFG);
        EnvChanges e = env();
        e["LD_PRELOAD"] = SLOW_FSYNC_LIB;
        e["ASAN_OPTIONS"] =
            std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
            ":detect_leaks=0:verify_asan_link_order=0";
        const int option[] = {0, 1, 6}; // DISPLAY, 3D RESOLUTION, VSYNC: one each
        std::vector<std::unique_ptr<Launcher>> l;
        std::vector<std::string> win(static_cast<size_t>(launchers));
        FrameGaps gaps;
        // Side by side at one pixel a unit, so that none covers another's frames.
        for (int k = 0; k < launchers; k++) {
            const std::string dir = t / ("l" + std::to_string(k));
            std::filesystem::create_directories(dir);
            l.push_back(std::make_unique<Launcher>(fixture_launcher_bin(), e, dir));
            ASSERT_TRUE(l.back()->shows(win[k]));
            xdotool({"windowsize", "--sync", win[k], "512", "320"});
            xdotool({"windowmove", "--sync", win[k], std::to_string(512 * (k % 2)),
                     std::to_string(320 * (k / 2))});
            gaps.watch(win[k]);
        }
        std::vector<int> value(default_values, default_values + OPTION_COUNT);
        std::string rom;
        const std::string folder = t / "home/.config/torvane";
        for (int r = 0; r < rounds; r++) {
            SCOPED_TRACE(testing::Message() << "round " << r);
            const bool lock_held = r % 2 == 1;
            int lock = -1;
            if (lock_held) {
                lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
                ASSERT_EQ(flock(lock, LOCK_EX), 0);
            }
            for (int k = 0; k < launchers; k++) {
                const int i = option[k];
                xdotool({"mousemove", "--window", win[k], "100",
                         std::to_string(static_cast<int>(row_y(ROW_FIRST_OPTION + i)) + 4)});
                xdotool({"click", "1"});
                value[i] = (value[i] + 1) % opt[i].count;
            }
            rom = "/picks/round-" + std::to_string(r) + ".sfc";
            ASSERT_TRUE(xdnd_drop(win[r % launchers], "file://" + rom));
            if (lock_held) {
                // Long enough for every launcher to have tried and found it taken.
                gaps.pump();
                usleep(300000);
                EXPECT_EQ(read_file(cfg).find(rom), std::string::npos)
                    << "written without the lock";
                close(lock);
            }
            Settings want{};
            std::snprintf(want.rom, sizeof want.rom, "%s", rom.c_str());
            std::copy(value.begin(), value.end(), want.value);
            char text[CFG_TEXT_SIZE];
            const std::string expected(text, cfg_format(&want, text, sizeof text));
            ASSERT_TRUE(l[0]->until(
                [&] {
                    gaps.pump();
                    return read_file(cfg) == expected;
                },
                "every launcher's change in the file", 10000))
                << read_file(cfg);
        }
        gaps.pump();
        std::printf("[ INFO     ] %d launchers, %d rounds: the longest frame gap %lu ms\n",
                    launchers, rounds, static_cast<unsigned long>(gaps.longest));
        EXPECT_GT(gaps.last.size(), 0u) << "no frame was seen";
        EXPECT_LE(gaps.longest, 100u) << "a frame waited";
        const std::string final_text = read_file(cfg);
        for (int k = 0; k < launchers; k++) {
            quit_by_escape(*l[k], win[k]);
        }
        EXPECT_EQ(read_file(cfg), final_text) << "the exit saves keep every change";
    }
};

TEST_F(SharedSettings, TwoLaunchersLoseNoChangeAndNoFrameWaits) {
    rounds(2);
}

TEST_F(SharedSettings, ThreeLaunchersLoseNoChangeAndNoFrameWaits) {
    rounds(3);
}

// A game that quits on a held Escape and ends with Escape still down: the launcher is
// started, PLAY pressed, and the window is back when this returns.
struct HeldKey : X11 {
    std::unique_ptr<Launcher> l;
    std::string win;
    // The server's auto-repeat, made short on the test's own server so that the holds below
    // cover every moment of its period in seconds: the first repeat DELAY ms after a press,
    // then one every PERIOD ms.
    static constexpr int DELAY = 150, PERIOD = 20;
    void SetUp() override {
        X11::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(XkbSetAutoRepeatRate(d, XkbUseCoreKbd, DELAY, PERIOD));
        unsigned int delay = 0, period = 0;
        XkbGetAutoRepeatRate(d, XkbUseCoreKbd, &delay, &period);
        XCloseDisplay(d);
        ASSERT_EQ(delay, static_cast<unsigned>(DELAY));
        ASSERT_EQ(period, static_cast<unsigned>(PERIOD));
    }
    void play_until_back() {
        const std::string bin = launcher_with_game();
        EnvChanges e = env();
        e["FAKE_GAME_KEYDOWN"] = "Escape";
        e["FAKE_GAME_REPORT"] = t / "report";
        l = std::make_unique<Launcher>(bin, e, t.path);
        ASSERT_TRUE(l->shows(win));
        take_focus(win);
        play();
        ASSERT_FALSE(HasFailure());
    }
    // Presses Return and waits for the game to run (its report) and the window to be back;
    // returns when it was back, a moment after the game pressed its key and ended.
    std::chrono::steady_clock::time_point play() {
        HiddenAndBack game(win);
        keys({"Return"});
        EXPECT_TRUE(game.seen(*l));
        const auto back_at = std::chrono::steady_clock::now();
        EXPECT_TRUE(exists(t / "report")) << "the game ran";
        std::string back;
        EXPECT_TRUE(l->shows(back));
        EXPECT_EQ(back, win);
        return back_at;
    }
    void TearDown() override { xdotool({"keyup", "Escape"}); }
};

TEST_F(HeldKey, AKeyHeldThroughTheGamesEndDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(play_until_back());
    take_focus(win);
    // The player's hold, long past the server's auto-repeat delay: the held Escape repeats
    // all this time.
    usleep(4 * DELAY * 1000);
    const bool ended_while_held = l->ended(0);
    xdotool({"keyup", "Escape"});
    EXPECT_FALSE(ended_while_held) << "the launcher quit on a key held since the game";
    // Released and pressed again, Escape quits as always.
    keys({"Escape"});
    ASSERT_TRUE(l->ended());
    EXPECT_TRUE(l->exited(0));
}

TEST_F(HeldKey, EscapeLetGoAtAnyTimeAfterTheGameDoesNotQuit) {
    // Released from 0.4 s after the press on, PERIOD + 1 ms apart, so that the releases fall
    // on every millisecond of the server's auto-repeat period once, each well past the
    // window's return and the first repeat.
    ASSERT_NO_FATAL_FAILURE(play_until_back());
    auto pressed = std::chrono::steady_clock::now();
    for (int run = 0; run < PERIOD; run++) {
        const int hold_ms = 400 + (PERIOD + 1) * run;
        if (run > 0) {
            // PLAY again: that the game starts shows that the last release did not quit.
            SCOPED_TRACE("after Escape was let go " + std::to_string(hold_ms - PERIOD - 1) +
                         " ms after its press");
            std::filesystem::remove(t / "report");
            take_focus(win);
            pressed = play();
            ASSERT_FALSE(HasFailure());
        }
        take_focus(win);
        std::this_thread::sleep_until(pressed + std::chrono::milliseconds(hold_ms));
        xdotool({"keyup", "Escape"});
    }
    // Still running and answering: DISPLAY steps. Then a fresh Escape quits.
    take_focus(win);
    keys({"Down", "Down", "Right"});
    ASSERT_TRUE(l->until([&] { return cfg_has("display=1"); }, "display=1 saved"));
    keys({"Escape"});
    ASSERT_TRUE(l->ended());
    EXPECT_TRUE(l->exited(0));
}

TEST_F(HeldKey, AKeyLetGoBeforeTheWindowHasTheKeyboardCountsNextTime) {
    // Let go before the launcher has the keyboard again, the launcher never sees Escape's
    // release. Its next press must count all the same.
    ASSERT_NO_FATAL_FAILURE(play_until_back());
    usleep(300000);
    xdotool({"keyup", "Escape"});
    usleep(300000);
    take_focus(win);
    keys({"Escape"});
    ASSERT_TRUE(l->ended());
    EXPECT_TRUE(l->exited(0));
}

// The test's X server under openbox, a window manager that reparents its windows into
// frames, for the window's place and size. The other tests keep a bare server.
struct WindowManager : X11 {
    pid_t wm = -1;
    void SetUp() override {
        X11::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (access("/usr/bin/openbox", X_OK) != 0) {
            GTEST_SKIP() << "no openbox (scripts/test installs it)";
        }
        wm = spawn({"/usr/bin/openbox", "--sm-disable"}, {}, "", t / "openbox.log",
                   t / "openbox.log");
        ASSERT_TRUE(poll_until([] { return wm_running(); })) << read_file(t / "openbox.log");
    }
    void TearDown() override {
        if (wm > 0) {
            kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
        X11::TearDown();
    }
    // A window manager has announced itself on the root window.
    static bool wm_running() {
        Display *d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            return false;
        }
        Atom type = None;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char *data = nullptr;
        XGetWindowProperty(d, DefaultRootWindow(d),
                           XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           AnyPropertyType, &type, &format, &n, &left, &data);
        if (data != nullptr) {
            XFree(data);
        }
        XCloseDisplay(d);
        return n == 1;
    }
    // The window's place on the screen and its size.
    struct Geometry {
        int x = 0, y = 0, w = 0, h = 0;
        bool operator==(const Geometry &) const = default;
    };
    static Geometry geometry(const std::string &win) {
        Geometry g;
        Display *d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            return g;
        }
        XWindowAttributes a{};
        Window child;
        if (XGetWindowAttributes(d, std::stoul(win), &a) != 0) {
            XTranslateCoordinates(d, std::stoul(win), DefaultRootWindow(d), 0, 0, &g.x, &g.y,
                                  &child);
            g.w = a.width;
            g.h = a.height;
        }
        XCloseDisplay(d);
        return g;
    }
};

std::ostream &operator<<(std::ostream &o, const WindowManager::Geometry &g) {
    return o << g.w << "x" << g.h << " at " << g.x << "," << g.y;
}

TEST_F(WindowManager, TheWindowComesBackWhereItWasAfterEachGame) {
    const std::string bin = launcher_with_game();
    EnvChanges e = env();
    e["FAKE_GAME_REPORT"] = t / "report";
    Launcher l(bin, e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    // The player has made it smaller.
    xdotool({"windowsize", "--sync", win, "900", "600"});
    ASSERT_TRUE(l.until([&] { return geometry(win).w == 900; }, "the window at its new size"));
    const Geometry before = geometry(win);
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE("game " + std::to_string(n));
        std::filesystem::remove(t / "report");
        xdotool({"windowactivate", "--sync", win});
        take_focus(win);
        HiddenAndBack game(win);
        keys({"Return"});
        ASSERT_TRUE(game.seen(l));
        std::string back;
        ASSERT_TRUE(l.shows(back));
        l.until([&] { return geometry(win) == before; }, "the window where it was", 3000);
        ASSERT_EQ(geometry(win), before);
    }
    xdotool({"windowactivate", "--sync", win});
    take_focus(win);
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
}

TEST_F(WindowManager, ResizingBelowTheLogicalScreenIsRefused) {
    Launcher l(launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    const Geometry before = geometry(win);
    xdotool({"windowsize", win, "300", "200"});
    ASSERT_TRUE(l.until([&] { return geometry(win).w != before.w; }, "an answer to the resize"));
    const Geometry after = geometry(win);
    EXPECT_GE(after.w, SCREEN_W) << after;
    EXPECT_GE(after.h, SCREEN_H) << after;
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
}

// A fake zenity first on PATH answers the launcher's real file dialog.
struct Dialog : X11 {
    std::string log;
    EnvChanges dialog_env(const std::string &answer) {
        std::filesystem::create_directories(t / "fakebin");
        install_fake_zenity(t / "fakebin");
        write_file(t / "fakebin/answer", answer);
        log = t / "fakebin/log";
        EnvChanges e = env();
        e["SDL_FILE_DIALOG_DRIVER"] = "zenity";
        e["PATH"] = t / "fakebin" + ":" + std::getenv("PATH");
        return e;
    }
};

TEST_F(Dialog, PicksAreCheckedAndSaved) {
    const struct {
        const char *what;
        std::string saved, answer, want_rom;
    } cases[] = {
        {"the supported image, no default location", "", fixture_rom(), fixture_rom()},
        {"another file, opened at the current image", fixture_rom(), "/etc/hostname",
         "/etc/hostname"},
        {"a cancel changes nothing", fixture_rom(), "!cancel", fixture_rom()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(cfg, "rom=" + c.saved + "\n");
        std::filesystem::remove(t / "fakebin/log");
        const std::string before = read_file(cfg);
        Launcher l(fixture_launcher_bin(), dialog_env(c.answer), t.path);
        std::string win;
        ASSERT_TRUE(l.shows(win));
        take_focus(win);
        keys({"Down", "Return"});
        ASSERT_TRUE(l.until([&] { return exists(log); }, "the dialog's log"));
        const std::string args = read_file(log);
        EXPECT_NE(args.find("--file-filter=SNES ROM | *.sfc *.smc\n"), std::string::npos) << args;
        EXPECT_NE(args.find("--file-filter=All files | *"), std::string::npos) << args;
        if (c.saved.empty()) {
            EXPECT_EQ(args.find("--filename"), std::string::npos) << args;
        } else {
            EXPECT_NE(args.find("--filename\n" + c.saved + "\n"), std::string::npos) << args;
        }
        if (c.answer == "!cancel") {
            usleep(500000);
            EXPECT_EQ(read_file(cfg), before);
        } else {
            EXPECT_TRUE(
                l.until([&] { return cfg_has("rom=" + c.want_rom); }, "the picked image saved"))
                << read_file(cfg);
        }
        keys({"Escape"});
        ASSERT_TRUE(l.ended());
        EXPECT_TRUE(l.exited(0));
        EXPECT_TRUE(cfg_has("rom=" + c.want_rom));
    }
}

} // namespace
