// The real launcher in a real X server, driven by xdotool as a player would drive it:
// keys, clicks, the window's close request, the file dialog, PLAY with the window hidden
// while the game runs, and a key still held when the window comes back.
#include "x11_world.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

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
        // The icon is on the window that is shown, whichever renderer made it: width,
        // height, then ARGB pixels, row by row.
        const Atom icon_atom = XInternAtom(d, "_NET_WM_ICON", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::vector<unsigned long> icon;
        if (XGetWindowProperty(d, std::stoul(win), icon_atom, 0, 1 << 16, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            const auto *longs = reinterpret_cast<const unsigned long *>(data);
            icon.assign(longs, longs + count);
            XFree(data);
        }
        XCloseDisplay(d);
        EXPECT_EQ(mapped, std::vector<unsigned long>{std::stoul(win)});
        ASSERT_EQ(icon.size(), 2u + ICON_SIZE * ICON_SIZE) << "no icon of 64 by 64 pixels";
        EXPECT_EQ(icon[0], static_cast<unsigned long>(ICON_SIZE));
        const auto pixel = [&](int x, int y) { return icon[2 + y * ICON_SIZE + x] & 0xFFFFFFFF; };
        EXPECT_EQ(pixel(0, 0) >> 24, 0u) << "the tile's rounded corner is clear";
        EXPECT_EQ(pixel(32, 7), 0xFFFFD600u) << "the yellow T";
        EXPECT_EQ(pixel(32, 60), 0xFF22222Eu) << "the road";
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
    click_row(win, option_row("lookahead")); // 3 FRAMES -> OFF
    ASSERT_TRUE(l.until([&] { return cfg_has("lookahead=0"); }, "lookahead=0 saved"))
        << read_file(cfg);
    click_row(win, option_row("lookahead"), "3"); // a right click steps back
    ASSERT_TRUE(l.until([&] { return cfg_has("lookahead=3"); }, "lookahead=3 saved"))
        << read_file(cfg);
    click_row(win, ROW_QUIT);
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

TEST_F(X11, TheWindowsCloseRequestEndsTheRun) {
    Launcher l(launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    close_request(win);
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

// A closed terminal or a logout (SIGHUP), SIGTERM and Ctrl+C (SIGINT) end the run as a quit
// does: exit status 0, and the exit save has written the settings whole (the file held one
// line of the eight).
TEST_F(X11, SignalsEndTheRunWithTheExitSave) {
    for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        write_file(cfg, "display=1\n");
        Launcher l(launcher_bin(), env(), t.path);
        std::string win;
        ASSERT_TRUE(l.shows(win));
        kill(l.pid, sig);
        ASSERT_TRUE(l.ended());
        EXPECT_TRUE(l.exited(0)) << l.death();
        EXPECT_TRUE(cfg_has("display=1")) << read_file(cfg);
        EXPECT_TRUE(cfg_has("vsync=0")) << read_file(cfg);
    }
}

// Another process holds the settings folder's lock for ever (a launcher stuck in fsync on a
// dead mount): a step stays on the screen, unsaved, and SIGTERM's exit save writes it without
// the lock after its bounded wait, saying so.
TEST_F(X11, ALockHeldForEverCostsTheExitSaveNothing) {
    write_file(cfg, DEFAULT_CFG);
    const int lock = open((t / "home/.config/torvane").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    Launcher l(launcher_bin(), env(), t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    click_row(win, option_row("vsync"));
    ASSERT_TRUE(frames_shown(win, 2));
    EXPECT_EQ(read_file(cfg), DEFAULT_CFG) << "nothing written while the lock is held";
    const auto t0 = std::chrono::steady_clock::now();
    kill(l.pid, SIGTERM);
    ASSERT_TRUE(l.ended());
    const long long ms = ms_since(t0);
    close(lock);
    EXPECT_TRUE(l.exited(0)) << l.death();
    EXPECT_GE(ms, 2000) << "the exit save waited for the lock first";
    EXPECT_TRUE(cfg_has("vsync=1")) << read_file(cfg);
    EXPECT_NE(read_file(l.err).find("launcher: the folder of " + cfg +
                                    " stayed locked for 2000 ms: saving without the lock\n"),
              std::string::npos)
        << read_file(l.err);
}

// The window's class names the desktop entry: torvane.desktop, or in a Flatpak the entry
// named after the application's id, which the sandbox passes in FLATPAK_ID.
TEST_F(X11, TheWindowsClassNamesItsDesktopEntry) {
    for (const char *flatpak_id : {"", "org.torvane.torvane"}) {
        SCOPED_TRACE(flatpak_id);
        EnvChanges e = env();
        e["FLATPAK_ID"] = std::string(flatpak_id);
        Launcher l(launcher_bin(), e, t.path);
        std::string win;
        ASSERT_TRUE(l.shows(win));
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        XClassHint hint{};
        ASSERT_NE(XGetClassHint(d, std::stoul(win), &hint), 0);
        EXPECT_STREQ(hint.res_class, flatpak_id[0] != '\0' ? flatpak_id : "torvane");
        XFree(hint.res_name);
        XFree(hint.res_class);
        XCloseDisplay(d);
        quit_by_escape(l, win);
    }
}

// Started from a session with no runtime folder (a bare X session), the launcher finds no
// Wayland compositor without a word: libwayland's complaint about XDG_RUNTIME_DIR, which SDL's
// probe brings out, is no message for the player.
TEST_F(X11, ABareSessionStartsWithoutAWord) {
    EnvChanges e = env();
    e["XDG_RUNTIME_DIR"] = std::nullopt;
    e["WAYLAND_DISPLAY"] = std::nullopt;
    e["XDG_SESSION_TYPE"] = std::nullopt;
    e["SDL_VIDEO_DRIVER"] = std::nullopt;
    e["LAUNCHER_SHOT"] = t / "shot.bmp";
    const RunResult r = run({launcher_bin()}, e, t.path, 30000);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_TRUE(exists(t / "shot.bmp")) << "no window on the X server";
    EXPECT_EQ(r.err, "");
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
    // Entries that name no local file: a bare name, a scheme with nothing after it, an encoded
    // NUL (which would cut the path to the image's), an escape cut short. Each comes first in a
    // list whose second entry is a real path: only the first file of a drop counts, so that
    // path is taken only when the entry before it named nothing. Under AddressSanitizer too:
    // SDL 3.2.10 read out of bounds on most of these.
    const char *no_file[] = {"A.sfc",
                             "x",
                             "games/torvane.sfc",
                             "file:",
                             "file://",
                             "A.sfc\r\nx.sfc",
                             "file:///tmp/a%",
                             "file:///tmp/a%4"};
    std::vector<std::string> entries(std::begin(no_file), std::end(no_file));
    entries.push_back("file://" + fixture_rom() + "%00.txt");
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(entries[i]);
        const std::string next = t / ("next-" + std::to_string(i) + ".sfc");
        ASSERT_TRUE(xdnd_drop(win, entries[i] + "\r\nfile://" + next));
        EXPECT_TRUE(l.until([&] { return cfg_has("rom=" + next); },
                            "the list's real path taken, the entry before it passed over"))
            << read_file(cfg);
    }
    // A carriage return is only a byte of the path, kept through the file.
    ASSERT_TRUE(xdnd_drop(win, "file:///games/a%0Drom=/games/x.sfc"));
    EXPECT_TRUE(l.until([&] { return cfg_has("rom=/games/a\rrom=/games/x.sfc"); },
                        "the path saved byte for byte"));
    // The file is saved before the frame that shows the verdict is presented.
    EXPECT_TRUE(l.until([&] { return status_shows(win, "NOT TORVANE (USA) REV 1", STATUS_RED); },
                        "the verdict on the image"));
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
        click_row(win, row);
    }
    ASSERT_TRUE(l.until([&] { return cfg_has("vsync=1"); }, "the last step saved"));
    ASSERT_TRUE(xdnd_drop(win, "file://" + fixture_rom()));
    ASSERT_TRUE(l.until([&] { return cfg_has("rom=" + fixture_rom()); }, "the pick saved"));
    quit_by_escape(l, win);
    EXPECT_EQ(read_file(cfg), cfg_text({.rom = fixture_rom(),
                                        .display = 1,
                                        .hires = 3,
                                        .lookahead = 0,
                                        .farcars = 0,
                                        .wide = 1,
                                        .speed = 1,
                                        .vsync = 1}));
    const std::vector<std::string> left = names_in(t / "home/.config/torvane");
    EXPECT_EQ(left, std::vector<std::string>{"launcher.cfg"});
}

// A pointer resting where the window appears, over QUIT, selects nothing: at start and each
// time the window comes back after the game, Return starts the game, PLAY still selected.
// Moved by the player, it selects as always.
TEST_F(X11, APointerRestingWhereTheWindowAppearsSelectsNothing) {
    const std::string bin = launcher_with_game();
    EnvChanges e = env();
    e["FAKE_GAME_REPORT"] = t / "report";
    // SDL centres the window on the screen, at two pixels a unit; the pointer rests on QUIT.
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const int left = (DisplayWidth(d, DefaultScreen(d)) - 2 * SCREEN_W) / 2;
    const int top = (DisplayHeight(d, DefaultScreen(d)) - 2 * SCREEN_H) / 2;
    XCloseDisplay(d);
    xdotool({"mousemove", std::to_string(left + 2 * static_cast<int>(COL_LABEL) + 8),
             std::to_string(top + 2 * static_cast<int>(row_y(ROW_QUIT) + 4))});
    Launcher l(bin, e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    for (const char *when : {"at start", "back after the game"}) {
        SCOPED_TRACE(when);
        xdotool({"windowfocus", "--sync", win});
        ASSERT_TRUE(frames_shown(win, 3));
        std::filesystem::remove(t / "report");
        HiddenAndBack game(win);
        keys({"Return"});
        ASSERT_TRUE(game.seen(l)) << "Return did not start the game";
        EXPECT_TRUE(exists(t / "report"));
        std::string back;
        ASSERT_TRUE(l.shows(back));
    }
    xdotool({"windowfocus", "--sync", win});
    point_at(win, COL_LABEL + 20, row_y(ROW_QUIT) + 4);
    ASSERT_TRUE(frames_shown(win, 3));
    keys({"Return"});
    ASSERT_TRUE(l.ended()) << "a pointer moved onto QUIT selects it";
    EXPECT_TRUE(l.exited(0));
}

// The pointer starts outside the window, so SDL reports no motion when it appears; the
// player's first move, one jump onto QUIT as a tablet or a remote desktop sends it, selects
// QUIT, on the menu and behind the controls page alike.
TEST_F(X11, TheFirstMoveOntoARowSelectsItEvenAsOneJump) {
    const struct {
        const char *page;
        std::vector<std::string> before; // keys before the jump
        std::vector<std::string> after;  // keys after it, the last one confirming
    } cases[] = {
        {"the menu", {}, {"Return"}},
        {"the controls page", {"Up", "Up", "Return"}, {"x", "Return"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        xdotool({"mousemove", "0", "0"});
        Launcher l(launcher_bin(), env(), t.path);
        std::string win;
        ASSERT_TRUE(l.shows(win));
        xdotool({"windowfocus", "--sync", win});
        ASSERT_TRUE(frames_shown(win, 3));
        if (!c.before.empty()) {
            keys(c.before);
        }
        point_at(win, COL_LABEL + 8, row_y(ROW_QUIT) + 4);
        keys(c.after);
        ASSERT_TRUE(l.ended()) << "the jump onto QUIT did not select it";
        EXPECT_TRUE(l.exited(0));
    }
}

// The window moving under a pointer that stays where it is selects nothing: here the window
// comes back after each game under a pointer on its leftmost column, over QUIT, and a window
// manager places it again. Return still starts the game each time.
TEST_F(WindowManager, TheWindowBackUnderAStillPointerSelectsNothing) {
    const std::string bin = launcher_with_game();
    EnvChanges e = env();
    e["FAKE_GAME_STARTS"] = t / "starts";
    e["FAKE_GAME_POINTER"] = t / "pointer";
    Launcher l(bin, e, t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    // The player leaves the pointer there in the game.
    const Geometry g = geometry(win);
    write_file(t / "pointer", std::to_string(g.x) + " " +
                                  std::to_string(g.y + 2 * static_cast<int>(row_y(ROW_QUIT) + 4)));
    std::string expected;
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE("game " + std::to_string(n));
        xdotool({"windowactivate", "--sync", win});
        ASSERT_TRUE(keyboard_on(win));
        ASSERT_TRUE(frames_shown(win, 3));
        HiddenAndBack game(win);
        keys({"Return"});
        ASSERT_TRUE(game.seen(l)) << "Return did not start the game; settings:\n"
                                  << read_file(cfg) << read_file(l.err);
        expected += "start\n";
        EXPECT_EQ(read_file(t / "starts"), expected);
        std::string back;
        ASSERT_TRUE(l.shows(back));
    }
    xdotool({"windowactivate", "--sync", win});
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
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
        point_at(win, COL_LABEL, row_y(ROW_PLAY) + 4);
        HiddenAndBack game(win);
        xdotool(c.presses);
        ASSERT_TRUE(game.seen(l));
        std::string back;
        ASSERT_TRUE(l.shows(back));
        // A click on LOOK-AHEAD after the game: once it has acted, every press queued before
        // it has been handled too.
        take_focus(back);
        const std::string before = read_file(cfg);
        click_row(back, option_row("lookahead"));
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
    point_at(win, COL_LABEL, row_y(ROW_PLAY) + 4);
    HiddenAndBack game(win);
    xdotool({"mousedown", "1"});
    usleep(150000); // the player's hold, not a wait for the launcher
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(game.seen(l));
    std::string back;
    ASSERT_TRUE(l.shows(back));
    take_focus(back);
    const std::string before = read_file(cfg);
    click_row(back, option_row("lookahead"));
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
    void click_in(const std::string &win, int row) {
        xdotool({"windowraise", win});
        take_focus(win);
        click_row(win, row);
    }
};

TEST_F(TwoLaunchers, EachKeepsWhatTheOtherChanged) {
    for (const bool a_quits_first : {true, false}) {
        SCOPED_TRACE(a_quits_first ? "A quits first" : "B quits first");
        write_file(cfg, cfg_text({.rom = fixture_rom()}));
        ASSERT_NO_FATAL_FAILURE(start_both());
        click_in(wa, option_row("display")); // WINDOW -> FULLSCREEN
        ASSERT_TRUE(a->until([&] { return cfg_has("display=1"); }, "A's display=1 saved"));
        click_in(wa, option_row("hires")); // 3X -> 4X
        ASSERT_TRUE(a->until([&] { return cfg_has("hires=3"); }, "A's hires=3 saved"));
        click_in(wb, option_row("vsync")); // OFF -> ON
        ASSERT_TRUE(b->until([&] { return cfg_has("vsync=1"); }, "B's vsync=1 saved"));
        EXPECT_TRUE(cfg_has("display=1") && cfg_has("hires=3")) << "B's save kept A's changes";
        Launcher &first = a_quits_first ? *a : *b, &second = a_quits_first ? *b : *a;
        click_in(a_quits_first ? wa : wb, ROW_QUIT);
        ASSERT_TRUE(first.ended());
        click_in(a_quits_first ? wb : wa, ROW_QUIT);
        ASSERT_TRUE(second.ended());
        EXPECT_TRUE(first.exited(0) && second.exited(0));
        EXPECT_EQ(read_file(cfg),
                  cfg_text({.rom = fixture_rom(), .display = 1, .hires = 3, .vsync = 1}));
    }
}

TEST_F(TwoLaunchers, AnIdleLauncherKeepsWhatTheOtherSaved) {
    write_file(cfg, "vsync=1\n");
    ASSERT_NO_FATAL_FAILURE(start_both());
    // A picks an image (dropped onto it) and steps DISPLAY, then quits.
    xdotool({"windowraise", wa});
    ASSERT_TRUE(xdnd_drop(wa, "file://" + fixture_rom()));
    ASSERT_TRUE(a->until([&] { return cfg_has("rom=" + fixture_rom()); }, "A's pick saved"));
    click_in(wa, option_row("display"));
    ASSERT_TRUE(a->until([&] { return cfg_has("display=1"); }, "A's display=1 saved"));
    click_in(wa, ROW_QUIT);
    ASSERT_TRUE(a->ended());
    const std::string after_a = read_file(cfg);
    EXPECT_EQ(after_a, cfg_text({.rom = fixture_rom(), .display = 1, .vsync = 1}));
    click_in(wb, ROW_QUIT);
    ASSERT_TRUE(b->ended());
    EXPECT_TRUE(b->exited(0));
    EXPECT_EQ(read_file(cfg), after_a) << "B's exit save changed nothing of A's";
}

// Two and three real launchers on one settings file, each stepping its own option while
// one of them picks an image each round; every other round another process holds the lock
// for a while, and every fsync is slow. No change is lost and no frame waits.
struct SharedSettings : X11 {
    void rounds(int launchers) {
        const char *asked = std::getenv("SETTINGS_ROUNDS");
        const int rounds = asked != nullptr ? std::atoi(asked) : 8;
        write_file(cfg, DEFAULT_CFG);
        EnvChanges e = env();
        slow_fsync(e, 20);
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
                click_row(win[k], ROW_FIRST_OPTION + i);
                value[i] = (value[i] + 1) % opt[i].count;
            }
            rom = "/picks/round-" + std::to_string(r) + ".sfc";
            ASSERT_TRUE(xdnd_drop(win[r % launchers], "file://" + rom));
            if (lock_held) {
                // The other process's hold, the scenario itself: every launcher's save of this
                // round meets the lock taken.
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

// The launcher on a disk whose every fsync takes `fsync_ms` longer (0: this machine's own), with
// 3D RESOLUTION selected; one band of its window, row 3D RESOLUTION at 1024 by 640, is read
// cheaply to see each frame that changes the row.
struct SlowDisk : X11 {
    std::unique_ptr<Launcher> l;
    std::string win;
    Display *d = nullptr;
    void TearDown() override {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
        X11::TearDown();
    }
    void start(int fsync_ms) {
        write_file(cfg, DEFAULT_CFG);
        EnvChanges e = env();
        if (fsync_ms > 0) {
            slow_fsync(e, fsync_ms);
        }
        l = std::make_unique<Launcher>(launcher_bin(), e, t.path);
        ASSERT_TRUE(l->shows(win));
        take_focus(win);
        keys({"Down", "Down", "Down"});
        ASSERT_TRUE(frames_shown(win, 2));
        if (d == nullptr) {
            d = XOpenDisplay(nullptr);
        }
        ASSERT_NE(d, nullptr);
    }
    std::string row_pixels() {
        XImage *img = XGetImage(d, std::stoul(win), 0, 2 * 134, 1024, 2 * 12, AllPlanes, ZPixmap);
        if (img == nullptr) {
            return "";
        }
        std::string px(img->data, static_cast<size_t>(img->bytes_per_line) * 2 * 12);
        XDestroyImage(img);
        return px;
    }
    // The 3D RESOLUTION value that the window shows, -1 when none can be read.
    int shown_hires() {
        const Image img = window_image(win);
        for (int v = 0; v < opt[1].count; v++) {
            if (img.w == 1024 && text_misses(img, std::string("< ") + opt[1].names[v] + " >", 236,
                                             136, 1, VALUE, 2) == 0) {
                return v;
            }
        }
        return -1;
    }
    // Milliseconds from the key to the first frame that changes the row.
    long long shows_after(const std::string &key) {
        const std::string before = row_pixels();
        const auto t0 = std::chrono::steady_clock::now();
        xdotool({"key", key});
        while (row_pixels() == before && ms_since(t0) < 5000) {
        }
        return ms_since(t0);
    }
};

// A key held on an option row while every fsync is slow, as on a handheld's microSD card: no
// frame waits for the disk, the stepping ends with the key, and the file ends holding what the
// screen shows.
TEST_F(SlowDisk, AHeldStepNeverWaitsForTheDiskAndEndsWithTheKey) {
    for (const int fsync_ms : {20, 100}) {
        SCOPED_TRACE(testing::Message() << "fsync " << fsync_ms << " ms slower");
        ASSERT_NO_FATAL_FAILURE(start(fsync_ms));
        // A repeat every 50 ms after 150: a step a frame at most, so each shows.
        ASSERT_TRUE(XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 150, 50));
        XSync(d, False);
        FrameGaps gaps;
        gaps.watch(win);
        std::string last = row_pixels();
        int steps = 0;
        auto last_step = std::chrono::steady_clock::now();
        const auto watch = [&](long long ms) {
            const auto t0 = std::chrono::steady_clock::now();
            while (ms_since(t0) < ms) {
                const std::string px = row_pixels();
                if (px != last) {
                    last = px;
                    steps++;
                    last_step = std::chrono::steady_clock::now();
                }
                gaps.pump();
            }
        };
        xdotool({"keydown", "Right"});
        watch(1500);
        xdotool({"keyup", "Right"});
        const auto released = std::chrono::steady_clock::now();
        watch(1000);
        gaps.pump();
        const long long after =
            std::chrono::duration_cast<std::chrono::milliseconds>(last_step - released).count();
        std::printf("[ INFO     ] fsync +%d ms: %d steps, the longest frame gap %lu ms, the last "
                    "step %lld ms after the release\n",
                    fsync_ms, steps, static_cast<unsigned long>(gaps.longest), after);
        EXPECT_GE(steps, 10) << "the key repeated";
        EXPECT_LT(gaps.longest, 100u) << "a frame waited";
        EXPECT_LT(after, 200) << "the stepping went on after the release";
        const int shown = shown_hires();
        EXPECT_EQ(shown, (2 + steps) % 4) << "every step showed";
        EXPECT_TRUE(l->until([&] { return cfg_has("hires=" + std::to_string(shown)); },
                             "the file holds what the screen shows"))
            << read_file(cfg);
        quit_by_escape(*l, win);
        EXPECT_NE(read_file(cfg).find("\nhires=" + std::to_string(shown) + "\n"),
                  std::string::npos);
    }
}

// An option step shows as soon as a move does, on this machine's disk and on a slow one: the
// save never comes between the key and its frame.
TEST_F(SlowDisk, AStepShowsAsSoonAsAMove) {
    for (const int fsync_ms : {0, 20}) {
        SCOPED_TRACE(testing::Message() << "fsync " << fsync_ms << " ms slower");
        ASSERT_NO_FATAL_FAILURE(start(fsync_ms));
        std::vector<long long> step, move;
        for (int i = 0; i < 12; i++) {
            step.push_back(shows_after("Right"));
            ASSERT_TRUE(frames_shown(win, 2));
            move.push_back(shows_after("Down")); // off the row
            keys({"Up"});
            ASSERT_TRUE(frames_shown(win, 2));
        }
        std::sort(step.begin(), step.end());
        std::sort(move.begin(), move.end());
        const long long step_ms = step[step.size() / 2], move_ms = move[move.size() / 2];
        std::printf("[ INFO     ] fsync +%d ms: a step shows after %lld ms, a move after %lld ms "
                    "(medians of 12)\n",
                    fsync_ms, step_ms, move_ms);
        EXPECT_LE(step_ms, move_ms + 8) << "the step waited for the disk";
        quit_by_escape(*l, win);
    }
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
    // Another client's window on the test's server, to have the keyboard instead of the
    // launcher's.
    Display *other_d = nullptr;
    Window other = 0;
    // The launcher shown and answering, then that other window opened with the keyboard.
    void start_beside_another_window() {
        l = std::make_unique<Launcher>(launcher_bin(), env(), t.path);
        ASSERT_TRUE(l->shows(win));
        take_focus(win);
        other_d = XOpenDisplay(nullptr);
        ASSERT_NE(other_d, nullptr);
        other = XCreateSimpleWindow(other_d, DefaultRootWindow(other_d), 0, 0, 100, 100, 0, 0, 0);
        XMapWindow(other_d, other);
        XSync(other_d, False);
        ASSERT_TRUE(focus_on(other));
    }
    // Gives window `w` the keyboard; true once the server says it has it.
    bool focus_on(Window w) const {
        return poll_until([&] {
            XSetInputFocus(other_d, w, RevertToParent, CurrentTime);
            Window now = 0;
            int revert = 0;
            XGetInputFocus(other_d, &now, &revert);
            return now == w;
        });
    }
    // Counts the presses of Escape, repeats included, that the server delivers to window
    // `w` (the launcher's) from now on, through a connection of the test's own: so a hold
    // whose key-down was lost, and which then proves nothing, fails.
    struct EscapeWatch {
        Display *d = XOpenDisplay(nullptr);
        Window w;
        explicit EscapeWatch(const std::string &win) : w(std::stoul(win)) {
            if (d != nullptr) {
                XSelectInput(d, w, KeyPressMask);
                XSync(d, False);
            }
        }
        ~EscapeWatch() {
            if (d != nullptr) {
                XCloseDisplay(d);
            }
        }
        EscapeWatch(const EscapeWatch &) = delete;
        EscapeWatch &operator=(const EscapeWatch &) = delete;
        int presses() const {
            if (d == nullptr) {
                return -1;
            }
            XSync(d, False);
            int n = 0;
            const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                n += ev.type == KeyPress && ev.xkey.window == w && ev.xkey.keycode == escape;
            }
            return n;
        }
    };
    // Lets go of an Escape held elsewhere, which must have done nothing: the launcher still
    // answers keys (one that quit may take a moment to end): DISPLAY steps. Then a fresh
    // Escape quits.
    void let_go_and_see_it_answer() {
        xdotool({"keyup", "Escape"});
        keys({"Down", "Down", "Right"});
        ASSERT_TRUE(l->until([&] { return cfg_has("display=1"); }, "display=1 saved"))
            << "the launcher quit on a key pressed elsewhere";
        keys({"Escape"});
        ASSERT_TRUE(l->ended());
        EXPECT_TRUE(l->exited(0));
    }
    void TearDown() override {
        xdotool({"keyup", "Escape"});
        if (other_d != nullptr) {
            XCloseDisplay(other_d);
        }
        X11::TearDown(); // the test's X server goes too
    }
};

TEST_F(HeldKey, AKeyHeldThroughTheGamesEndDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(play_until_back());
    const EscapeWatch watch(win);
    take_focus(win);
    // The player's hold, long past the server's auto-repeat delay: the held Escape repeats
    // all this time.
    usleep(4 * DELAY * 1000);
    const bool ended_while_held = l->ended(0);
    const int repeats = watch.presses();
    xdotool({"keyup", "Escape"});
    EXPECT_GE(repeats, 2) << "the held Escape's repeats never reached the launcher";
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
    usleep(300000); // the player's hold, then the player's pause before clicking the window
    xdotool({"keyup", "Escape"});
    usleep(300000);
    take_focus(win);
    keys({"Escape"});
    ASSERT_TRUE(l->ended());
    EXPECT_TRUE(l->exited(0));
}

TEST_F(HeldKey, AKeyPressedInAnotherWindowDoesNothingWhenTheKeyboardComes) {
    // Escape pressed in another window and held while the keyboard moves to the launcher, as
    // when a player holds it through a switch of windows, or as Xwayland reports a key held in
    // the game: the server's auto-repeat sends it on to the launcher as fresh presses.
    ASSERT_NO_FATAL_FAILURE(start_beside_another_window());
    const EscapeWatch watch(win);
    xdotool({"keydown", "Escape"});
    usleep(2 * DELAY * 1000); // repeating in the other window by now
    ASSERT_TRUE(focus_on(std::stoul(win)));
    ASSERT_TRUE(frames_shown(win, 3));
    usleep(4 * DELAY * 1000);
    EXPECT_GE(watch.presses(), 2) << "the held Escape's repeats never reached the launcher";
    let_go_and_see_it_answer();
}

TEST_F(HeldKey, AKeyThatTurnsUpDownJustAfterTheKeyboardComesDoesNothing) {
    // As under Xwayland, which learns of a key held in the game only a moment after the
    // keyboard has come to the window: here another client's grab takes Escape's press just
    // after the launcher has the keyboard (SDL ignores the grab's focus notices), and the
    // server's auto-repeat then sends it on to the launcher.
    ASSERT_NO_FATAL_FAILURE(start_beside_another_window());
    ASSERT_TRUE(frames_shown(win, 2));
    ASSERT_TRUE(focus_on(std::stoul(win)));
    ASSERT_TRUE(frames_shown(win, 2)); // the launcher has seen the keyboard come
    const EscapeWatch watch(win);
    ASSERT_EQ(XGrabKeyboard(other_d, other, False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(other_d, False);
    xdotool({"keydown", "Escape"});
    XUngrabKeyboard(other_d, CurrentTime);
    XSync(other_d, False);
    usleep(4 * DELAY * 1000); // repeating at the launcher by now
    EXPECT_GE(watch.presses(), 2) << "the held Escape's repeats never reached the launcher";
    let_go_and_see_it_answer();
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
        std::filesystem::remove(t / "fakebin/exited");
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
            // The end signal: the thread that hands the answer over has ended, and frames
            // were shown since, so a take-over of a delivered path would have run.
            ASSERT_TRUE(l.until(
                [&] { return exists(t / "fakebin/exited") && !has_thread(l.pid, ZENITY_THREAD); },
                "the dialog's answer handed over"));
            EXPECT_TRUE(frames_shown(win, 3));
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

// A dialog left open ends with the launcher, however the launcher is ended: a dialog whose
// pick nobody takes any more must not stay on the screen.
TEST_F(Dialog, ADialogLeftOpenEndsWithTheLauncher) {
    const struct {
        const char *how;
        bool by_signal; // SIGTERM, else the window's close request
    } cases[] = {{"the window closed", false}, {"SIGTERM", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove(t / "fakebin/pid");
        Launcher l(fixture_launcher_bin(), dialog_env("!wait"), t.path);
        std::string win;
        ASSERT_TRUE(l.shows(win));
        take_focus(win);
        keys({"Down", "Return"});
        ASSERT_TRUE(l.until([&] { return !read_file(t / "fakebin/pid").empty(); }, "the dialog"));
        const pid_t dialog = std::stoi(read_file(t / "fakebin/pid"));
        if (c.by_signal) {
            kill(l.pid, SIGTERM);
        } else {
            close_request(win);
        }
        ASSERT_TRUE(l.ended());
        EXPECT_TRUE(l.exited(0));
        EXPECT_TRUE(poll_until([&] { return !process_runs(dialog); }))
            << "the dialog outlived the launcher";
        if (process_runs(dialog)) {
            kill(dialog, SIGKILL);
        }
    }
}

} // namespace
