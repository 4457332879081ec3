// The X11 world of the tests: the real launcher started in the background on an X server of
// each test's own, driven by xdotool, read back through the server (the window's pixels, its
// frames through the Damage extension, its mapping), and files dropped onto it as a file
// manager drops them. test_x11.cpp holds the tests.
#pragma once

#include "helpers.h"
#include "launcher_run.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The launcher in the X11 world: its window is found through the X server.
struct Launcher : LauncherRun {
    using LauncherRun::LauncherRun;
    // Waits for the launcher's window to be mapped and puts its id in `win`.
    testing::AssertionResult shows(std::string &win, int ms = 30000);
};

std::string xdotool(const std::vector<std::string> &args);

// The window's pixels as the X server holds them, as 0xRRGGBB.
Image window_image(const std::string &win);

// Waits until window `win` has been drawn `n` times from now on (each present draws it, which
// the server reports through the Damage extension); false after 5 s without. Two frames
// after an input event, the launcher has handled it: the first may have begun before.
bool frames_shown(const std::string &win, int n);

// Logical x right of every row's mouse band: the pointer there selects nothing.
constexpr float BESIDE_MENU_X = 440;

// The size of window `win` in its pixels (0 by 0 when it is gone).
void window_size(const std::string &win, int *w, int *h);

// Whether `s` stands at logical (24, 286), the status line, in colour c in the window.
bool status_shows(const std::string &win, const std::string &s, Uint32 c);

// Drops `uri` onto window `win` as a file manager does, through the XDND protocol: enter,
// position, drop, then the selection's data on request, until the target says it is done.
testing::AssertionResult xdnd_drop(const std::string &win, const std::string &uri);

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
    bool hidden = false, back = false;
    void read_notices() {
        while (d != nullptr && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            hidden = hidden || ev.type == UnmapNotify;
            back = back || (hidden && ev.type == MapNotify);
        }
    }
    // Only the hiding, while the game runs.
    testing::AssertionResult hidden_seen(Launcher &l, int ms = 15000) {
        return l.until(
            [&] {
                read_notices();
                return hidden;
            },
            "the window hidden for the game", ms);
    }
    testing::AssertionResult seen(Launcher &l, int ms = 15000) {
        return l.until(
            [&] {
                read_notices();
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
    std::string screen = "1280x800x24"; // the server's screen, which a fixture may enlarge
    pid_t xvfb = -1;
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            GTEST_SKIP() << "no Xvfb (scripts/test installs it)";
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // -noreset: a server that resets when its last client leaves turns the next one away.
        xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten",
                      "tcp", "-noreset"},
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
        point_at(win, COL_LABEL, row_y(ROW_PLAY) + 4);
        point_at(win, BESIDE_MENU_X, row_y(ROW_QUIT));
        xdotool({"windowfocus", "--sync", win});
        EXPECT_TRUE(frames_shown(win, 3)) << "the launcher showed no frames";
    }
    // Waits until the X server gives window `win` the keyboard: a window manager activates a
    // window a moment before it focuses it, and a key pressed meanwhile goes elsewhere.
    static testing::AssertionResult keyboard_on(const std::string &win) {
        Display *d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            return testing::AssertionFailure() << "no X display";
        }
        const Window w = std::stoul(win);
        const bool ok = poll_until([&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return focus == w;
        });
        XCloseDisplay(d);
        return ok ? testing::AssertionSuccess()
                  : testing::AssertionFailure() << "the keyboard never came to the window";
    }
    // Sends what a window manager's close button sends: WM_DELETE_WINDOW.
    static void close_request(const std::string &win) {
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
    }
    // Types the keys one after another, as fast as xdotool types.
    static void keys(const std::vector<std::string> &names) {
        std::vector<std::string> args = {"key"};
        args.insert(args.end(), names.begin(), names.end());
        xdotool(args);
    }
    // Every pointer helper takes logical units; the window's pixel under logical (x, y) is
    // where the logical screen is letterboxed into the window at its size.
    static void point_at(const std::string &win, float x, float y) {
        int w = 0, h = 0;
        window_size(win, &w, &h);
        const Letterbox box = letterbox(w, h);
        xdotool({"mousemove", "--window", win, std::to_string(box.x(x)), std::to_string(box.y(y))});
    }
    static void click_at(const std::string &win, float x, float y, const char *button = "1") {
        point_at(win, x, y);
        xdotool({"click", button});
    }
    // Clicks menu row `row` on its label.
    static void click_row(const std::string &win, int row, const char *button = "1") {
        click_at(win, COL_LABEL, row_y(row) + 4, button);
    }
    // The test launcher and the fake game side by side in t/bin, and a saved image (and
    // `more` settings lines); returns the launcher's path.
    std::string launcher_with_game(const std::string &more = "") const {
        return ::launcher_with_game(t / "bin", cfg, more);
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

// The test's X server under a window manager that reparents its windows into frames, for
// the window's place and size: openbox here, GNOME's and KDE's below. The other tests keep a
// bare server.
struct WindowManager : X11 {
    pid_t wm = -1;
    // The X servers' lock files in /tmp when the test began: a compositor's Xwayland that
    // ends with its compositor's group may leave its lock and socket there.
    std::vector<std::string> x_locks_before = x_server_locks();
    // The window manager's command line, and the Debian package that brings it.
    virtual std::vector<std::string> wm_argv() const {
        return {"/usr/bin/openbox", "--sm-disable"};
    }
    virtual const char *wm_package() const { return "openbox"; }
    // What the window manager's own process gets: a home, caches and a runtime folder of the
    // test's own, so that nothing it writes lands outside the test's folder.
    EnvChanges wm_env() const {
        EnvChanges e = {{"HOME", t / "wm"},
                        {"XDG_CONFIG_HOME", t / "wm/config"},
                        {"XDG_CACHE_HOME", t / "wm/cache"},
                        {"XDG_DATA_HOME", t / "wm/data"},
                        {"XDG_RUNTIME_DIR", t / "wm/run"},
                        {"TMPDIR", t / "wm/tmp"},
                        {"WAYLAND_DISPLAY", std::nullopt}};
        return e;
    }
    // Makes the folders of wm_env, the runtime folder for the window manager alone.
    void make_wm_folders() const {
        for (const char *d : {"wm/config", "wm/cache", "wm/data", "wm/run", "wm/tmp"}) {
            std::filesystem::create_directories(t / d);
        }
        std::filesystem::permissions(t / "wm/run", std::filesystem::perms::owner_all);
    }
    void SetUp() override {
        X11::SetUp();
        if (IsSkipped()) {
            return;
        }
        const std::vector<std::string> argv = wm_argv();
        for (const std::string &a : argv) {
            if (a[0] == '/' && access(a.c_str(), X_OK) != 0) {
                GTEST_SKIP() << "no " << a << " (scripts/test installs " << wm_package() << ")";
            }
        }
        make_wm_folders();
        wm = spawn(argv, wm_env(), "", t / "wm.log", t / "wm.log");
        ASSERT_TRUE(poll_until([] { return wm_running(); }, 60000)) << read_file(t / "wm.log");
        // Announced is not yet managing: a window manager still starting ignores a window
        // mapped then, and SDL waits for its window to be mapped for ever. Windows of the
        // test's own, one every 200 ms, until it frames one, say that it manages windows now.
        ASSERT_TRUE(wm_frames_windows(60000)) << read_file(t / "wm.log");
    }
    // Maps a window of the test's own every 200 ms until the window manager frames one
    // (reparents it into its frame); false after `ms`.
    static bool wm_frames_windows(int ms) {
        Display *d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            return false;
        }
        std::vector<Window> probes;
        bool framed = false;
        for (int waited = 0; !framed && waited < ms; waited += 200) {
            probes.push_back(XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0));
            XMapWindow(d, probes.back());
            XSync(d, False);
            usleep(200000);
            for (const Window w : probes) {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned int n = 0;
                if (XQueryTree(d, w, &root, &parent, &children, &n) != 0) {
                    if (children != nullptr) {
                        XFree(children);
                    }
                    framed = framed || (parent != 0 && parent != root);
                }
            }
        }
        for (const Window w : probes) {
            XDestroyWindow(d, w);
        }
        XCloseDisplay(d);
        return framed;
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("[ INFO     ] %s said:\n%s\n[ INFO     ] the launcher said:\n%s\n",
                        wm_package(), read_file(t / "wm.log").c_str(),
                        read_file(t / "stderr").c_str());
        }
        // The whole group: a session bus and what the window manager started go too.
        end_group(wm);
        remove_stale_x_server_files(x_locks_before);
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

// GNOME's window manager, mutter, on the test's X server, as GNOME on Xorg runs it, with a
// session bus of its own. The screen is 1024x768, a common virtual machine's, where the
// window at its first size nearly fills the work area.
struct Gnome : WindowManager {
    Gnome() { screen = "1024x768x24"; }
    std::vector<std::string> wm_argv() const override {
        return {"/usr/bin/dbus-run-session",
                session_bus_in(t.path),
                "--",
                "/usr/bin/mutter",
                "--replace",
                "--x11"};
    }
    const char *wm_package() const override { return "mutter"; }
};

// KDE's KWin nested in the test's X server with an Xwayland of its own, as Plasma on Wayland
// runs the launcher through Xwayland; KWin's title bars need breeze. DISPLAY names that
// Xwayland for the test once KWin manages windows there; `host` is the test's X server, which
// shows KWin's output and whose pointer is KWin's.
struct Kde : WindowManager {
    std::string host;
    // Nested in the test's X server; else on KWin's virtual output (--virtual), whose pointer
    // no test can move.
    bool nested = true;
    const char *wm_package() const override { return "kwin-wayland"; }
    void SetUp() override;
    // Puts the host's pointer over Xwayland's screen position (x, y), so that it is KWin's
    // pointer that rests there, as a player's does.
    void host_pointer(int x, int y) const;
};
struct KdeVirtual : Kde {
    KdeVirtual() { nested = false; }
};

// GNOME on Wayland running the launcher through mutter's own Xwayland: a headless mutter with
// a virtual monitor of 1024x768, whose session child says which display and which
// XAUTHORITY (mutter admits only its own clients) the test then uses. Its seat has no
// pointer, and an XTEST pointer move there may end Xwayland: keys only.
struct GnomeXwayland : WindowManager {
    const char *wm_package() const override { return "mutter"; }
    void SetUp() override;
};

// Whether the window manager has maximised window `win` (_NET_WM_STATE).
bool maximized(const std::string &win);

inline std::ostream &operator<<(std::ostream &o, const WindowManager::Geometry &g) {
    return o << g.w << "x" << g.h << " at " << g.x << "," << g.y;
}
