// The Flatpak, run: the bundle that tests/make_flatpak.sh makes against a stand-in runtime of
// Debian 12 packages (the fixture flatpak-bundle), started with `flatpak run` on the test's own
// X server. What it shows, what class its window has, where its settings go and stay, the game
// in /app/bin with its arguments and variables, a pick through the document portal that the
// next session can still open, and "NO FILE DIALOG" where the sandbox has no bus.
#include "x11_world.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The session's runtime folder as the portals and flatpak know it.
std::string user_run_dir() {
    return "/run/user/" + std::to_string(getuid());
}

struct FlatpakRun : X11 {
    std::string home, runtime_dir;
    // Of /run/user and /run/user/UID, those that this test made: flatpak keeps its instances
    // in the second whatever XDG_RUNTIME_DIR says, and the portals' session mounts over the
    // first. Taken away at the end (the tests run one at a time).
    std::vector<std::string> made;
    void SetUp() override {
        if (!exists(FLATPAK_BUNDLE "/complete")) {
            GTEST_SKIP() << "no Flatpak bundle (scripts/test makes its runtime)";
        }
        for (const std::string &d : {std::string("/run/user"), user_run_dir()}) {
            if (!exists(d) && mkdir(d.c_str(), 0700) == 0) {
                made.push_back(d);
            }
        }
        X11::SetUp();
        home = t / "home";
        runtime_dir = t / "run";
        std::filesystem::create_directories(runtime_dir);
        chmod(runtime_dir.c_str(), 0700);
    }
    // `flatpak run` of the bundle, with folder `open` (the test's own unless named) open to
    // the sandbox and `vars` set inside it.
    std::vector<std::string> argv(const std::vector<std::string> &vars = {},
                                  const std::string &open = "") const {
        std::vector<std::string> a = {"/usr/bin/flatpak", "run",
                                      "--filesystem=" + (open.empty() ? t.path : open),
                                      "--env=SDL_VIDEO_DRIVER=x11"};
        for (const std::string &v : vars) {
            a.push_back("--env=" + v);
        }
        a.push_back("org.torvane.torvane");
        return a;
    }
    EnvChanges flatpak_env() const {
        EnvChanges e = env();
        e["FLATPAK_USER_DIR"] = FLATPAK_BUNDLE "/installation";
        e["XDG_RUNTIME_DIR"] = runtime_dir;
        e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
        // Where no user namespace can be made (a root in a container), bwrap without one.
        if (!run({"/usr/bin/unshare", "--user", "true"}).exited(0)) {
            e["FLATPAK_BWRAP"] = SOURCE_DIR "/tests/flatpak_bwrap.py";
        }
        return e;
    }
    void TearDown() override {
        X11::TearDown();
        for (auto d = made.rbegin(); d != made.rend(); ++d) {
            std::error_code ec;
            std::filesystem::remove_all(*d, ec);
        }
    }
    std::string cfg_in_sandbox() const {
        return home + "/.var/app/org.torvane.torvane/config/torvane/launcher.cfg";
    }
    // The launcher's window: its process is in the sandbox's own pid namespace, so it is
    // found by its title on the test's server, where it is the only one.
    testing::AssertionResult window(Launcher &l, std::string &win) {
        return l.until(
            [&] {
                const std::string found =
                    xdotool({"search", "--all", "--onlyvisible", "--name", "^Torvane$"});
                win = found.substr(0, found.find('\n'));
                return !win.empty();
            },
            "the launcher's window in the sandbox", 60000);
    }
};

// The sandboxed launcher's first frame equals the Debian package's, its settings go to
// ~/.var/app and are there in the next run, and its window's class is the application's id.
TEST_F(FlatpakRun, ThePictureTheSettingsAndTheClass) {
    RunResult r =
        run(argv({"LAUNCHER_SHOT=" + (t / "flatpak.bmp")}), flatpak_env(), t.path, 120000);
    ASSERT_TRUE(r.exited(0)) << r.out << r.err;
    EnvChanges deb = env();
    deb["LAUNCHER_SHOT"] = t / "deb.bmp";
    deb["HOME"] = t / "deb-home";
    r = run({PACKAGE_TREE "/root/usr/bin/torvane-launcher"}, deb, t.path, 60000);
    ASSERT_TRUE(r.exited(0)) << r.err;
    const auto a = load_bmp(t / "flatpak.bmp"), b = load_bmp(t / "deb.bmp");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->w == b->w && a->h == b->h && a->px == b->px) << "the pictures differ";

    EXPECT_EQ(read_file(cfg_in_sandbox()), DEFAULT_CFG);
    write_file(cfg_in_sandbox(), "vsync=1\n");
    Launcher l(argv(), flatpak_env(), t.path);
    std::string win;
    ASSERT_TRUE(window(l, win)) << read_file(l.err);
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(d, std::stoul(win), &hint), 0);
    EXPECT_STREQ(hint.res_class, "org.torvane.torvane");
    XFree(hint.res_name);
    XFree(hint.res_class);
    XCloseDisplay(d);
    take_focus(win);
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_EQ(read_file(cfg_in_sandbox()), DEFAULT_CFG.substr(0, DEFAULT_CFG.size() - 2) + "1\n")
        << "the next run read what the last left";
}

// PLAY starts the game that sits beside the launcher in /app/bin, with the image and the
// options; the window comes back afterwards and answers keys. Without a bus the ROM row says
// that there is no file dialog.
TEST_F(FlatpakRun, TheGameInAppBinAndNoFileDialogWithoutABus) {
    const std::string rom = t / "fixture.sfc";
    std::filesystem::copy_file(fixture_rom(), rom);
    std::filesystem::create_directories(std::filesystem::path(cfg_in_sandbox()).parent_path());
    write_file(cfg_in_sandbox(), "rom=" + rom + "\nhires=3\n");
    Launcher l(argv({"FAKE_GAME_REPORT=" + (t / "report")}), flatpak_env(), t.path);
    std::string win;
    ASSERT_TRUE(window(l, win)) << read_file(l.err);
    take_focus(win);
    HiddenAndBack game(win);
    keys({"Return"});
    ASSERT_TRUE(game.seen(l));
    const auto report = read_report(t / "report");
    ASSERT_TRUE(report) << "the game did not run";
    EXPECT_EQ(report->argv, (std::vector<std::string>{"/app/bin/torvane", "--rom", rom}));
    EXPECT_EQ(report->get("PORT_HIRES"), "4");
    EXPECT_EQ(report->count("PORT_VSYNC"), 1);
    std::string back;
    ASSERT_TRUE(window(l, back));
    take_focus(back);
    keys({"Down"}); // ROM
    keys({"Return"});
    EXPECT_TRUE(l.until(
        [&] {
            return status_shows(back, "NO FILE DIALOG: DROP THE ROM ONTO THIS WINDOW", STATUS_RED);
        },
        "NO FILE DIALOG on the status line"));
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
}

// One desktop session's portals (tests/portal_session.sh) in pid and mount namespaces of their
// own, which end with the object: the bus, the document portal's mount and everything else.
// `enter` runs a command in that session.
struct PortalSession {
    std::string dir;
    LauncherRun holder;
    PortalSession(const std::string &d, const std::string &answer, const EnvChanges &env)
        : dir((std::filesystem::create_directories(d), d)),
          holder({"/usr/bin/unshare", "--pid", "--mount-proc", "--kill-child", "--propagation",
                  "private", SOURCE_DIR "/tests/portal_session.sh", d, answer},
                 env, d) {}
    // unshare passes over SIGTERM while it waits for its child; killed, it takes the child
    // with it (--kill-child), and the namespace's every process with that.
    ~PortalSession() {
        kill(holder.pid, SIGKILL);
        holder.ended();
    }
    testing::AssertionResult ready() {
        if (poll_until([&] { return exists(dir + "/ready") || holder.gone(); }, 60000) &&
            exists(dir + "/ready")) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "the portals never came up; the session said:\n"
                                           << read_file(holder.err);
    }
    // The session's first process, which unshare started in the new namespaces.
    std::string first() const {
        const std::string p = std::to_string(holder.pid);
        return read_file("/proc/" + p + "/task/" + p + "/children");
    }
    std::vector<std::string> enter(std::vector<std::string> argv) const {
        const std::string children = first();
        const std::string pid = children.substr(0, children.find(' '));
        // -r and -w: entering a mount namespace resets the root to that namespace's, which in
        // a chroot (a container's build root) is not the session's.
        argv.insert(argv.begin(), {"/usr/bin/nsenter", "-t", pid, "-m", "-p", "-r", "-w", "--"});
        return argv;
    }
};

// A pick through the portal's file chooser reaches the sandbox as a path of the document
// portal, which the launcher checks and keeps; in the next session (new bus, new portals, the
// document store in HOME as on a desktop) the kept path still opens, so PLAY starts the game
// with it and no dialog is asked for.
TEST_F(FlatpakRun, APickThroughTheDocumentPortalOutlivesTheSession) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the portals' own /run/user needs a mount namespace, which needs root";
    }
    // Outside the one folder that the sandbox may open (for the game's report), so the
    // portal has to lend it.
    const std::string rom = t / "picked/fixture.sfc", open = t / "open";
    std::filesystem::create_directories(t / "picked");
    std::filesystem::create_directories(open);
    std::filesystem::copy_file(fixture_rom(), rom);
    EnvChanges e = flatpak_env();
    e["XDG_RUNTIME_DIR"] = user_run_dir();
    e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + user_run_dir() + "/bus";
    std::string kept;
    {
        PortalSession s(t / "session1", rom, e);
        ASSERT_TRUE(s.ready());
        Launcher l(s.enter(argv({}, open)), e, t.path);
        std::string win;
        ASSERT_TRUE(window(l, win)) << read_file(l.err);
        take_focus(win);
        keys({"Down"}); // ROM
        keys({"Return"});
        EXPECT_TRUE(
            l.until([&] { return status_shows(win, "ROM OK: TORVANE (USA) REV 1", STATUS_GREEN); },
                    "ROM OK on the status line"))
            << read_file(s.dir + "/chooser.log");
        keys({"Escape"});
        ASSERT_TRUE(l.ended()) << read_file(l.err);
        EXPECT_EQ(read_file(s.dir + "/chooser.log").substr(0, 20), "org.torvane.torvane\t")
            << "the portal did not ask for the sandboxed application";
        const std::string saved = read_file(cfg_in_sandbox());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            saved, m, std::regex("(^|\n)rom=(" + user_run_dir() + "/doc/[^/\n]+/fixture\\.sfc)\n")))
            << saved;
        kept = m[2];
    }
    PortalSession s(t / "session2", "/nonexistent", e);
    ASSERT_TRUE(s.ready());
    Launcher l(s.enter(argv({"FAKE_GAME_REPORT=" + open + "/report"}, open)), e, t.path);
    std::string win;
    ASSERT_TRUE(window(l, win)) << read_file(l.err);
    take_focus(win);
    HiddenAndBack game(win);
    keys({"Return"});
    ASSERT_TRUE(game.seen(l)) << "PLAY did not start the game with the kept pick";
    const auto report = read_report(open + "/report");
    ASSERT_TRUE(report) << "the game did not run";
    EXPECT_EQ(report->argv, (std::vector<std::string>{"/app/bin/torvane", "--rom", kept}));
    std::string back;
    ASSERT_TRUE(window(l, back));
    take_focus(back);
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_EQ(read_file(s.dir + "/chooser.log"), "");
}

} // namespace
