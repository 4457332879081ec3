// The real launcher on Wayland compositors: a headless sway, natively and through its
// Xwayland, and cage, a kiosk compositor (wayland_world.h).
#include "wayland_world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How the launcher runs on sway: natively (DISPLAY unset, SDL's Wayland driver) or through
// sway's Xwayland (DISPLAY set: SDL 3.2 prefers X11 wherever the compositor lacks the fifo
// protocol, as every compositor of Debian 12 does).
struct Way {
    const char *name;
    bool xwayland;
};
constexpr Way WAYS[] = {{"natively", false}, {"through Xwayland", true}};

// Whether the title's gold stands at its place in the window of `l` on the output.
bool title_shown(const Sway &s, const LauncherRun &l) {
    const SwayWindow w = s.window_of(l.pid);
    int x = 0, y = 0;
    Sway::to_output(w, 30, 17, &x, &y); // in the top bar of the title's T
    const Image img = grim_capture(s.wayland(), x, y, 1, 1);
    return img.w == 1 && img.at(0, 0) == 0xFFD600;
}

TEST_F(Sway, TheMenuShowsTakesKeysPicksAnImageAndLetsTheScreenBlank) {
    for (const Way &way : WAYS) {
        SCOPED_TRACE(way.name);
        // The file dialog through zenity (a stand-in on PATH that answers the fixture).
        std::filesystem::create_directories(t / "fakebin");
        install_fake_zenity(t / "fakebin");
        write_file(t / "fakebin/answer", fixture_rom());
        EnvChanges e = env(way.xwayland ? xwayland() : "");
        e["SDL_FILE_DIALOG_DRIVER"] = "zenity";
        e["PATH"] = t / "fakebin" + ":" + std::getenv("PATH");
        LauncherRun l(fixture_launcher_bin(), e, t.path);
        SwayWindow w;
        ASSERT_TRUE(shows(l, w));
        if (way.xwayland) {
            EXPECT_EQ(w.shell, "xwayland");
            EXPECT_EQ(w.wm_class, "torvane");
        } else {
            EXPECT_EQ(w.shell, "xdg_shell");
            EXPECT_EQ(w.app_id, "torvane");
        }
        EXPECT_TRUE(l.until([&] { return title_shown(*this, l); }, "the menu on the output"));
        EXPECT_FALSE(window_of(l.pid).inhibit_idle) << "the open menu keeps the screen awake";
        // DISPLAY steps; ROM picks the image through the dialog; Escape quits.
        keys({"Down", "Down", "Right"});
        EXPECT_TRUE(l.until([&] { return read_file(cfg).find("display=1\n") != std::string::npos; },
                            "display=1 saved"));
        keys({"Up", "Return"});
        EXPECT_TRUE(l.until(
            [&] { return read_file(cfg).find("rom=" + fixture_rom() + "\n") != std::string::npos; },
            "the picked image saved"));
        keys({"Escape"});
        ASSERT_TRUE(l.ended()) << "Escape did not quit";
        EXPECT_TRUE(l.exited(0)) << l.death();
        std::filesystem::remove(cfg);
    }
}

TEST_F(Sway, APointerRestingWhereTheWindowAppearsSelectsNothing) {
    // Where the window appears: sway gives the one window the whole output.
    SwayWindow w;
    {
        LauncherRun first(launcher_bin(), env(), t.path);
        ASSERT_TRUE(shows(first, w));
        keys({"Escape"});
        ASSERT_TRUE(first.ended());
    }
    // The pointer rests on QUIT, then the launcher starts under it.
    int x = 0, y = 0;
    to_output(w, COL_LABEL + 8, row_y(ROW_QUIT) + 4, &x, &y);
    point(x, y);
    const std::string bin = launcher_with_game();
    EnvChanges e = env();
    e["FAKE_GAME_REPORT"] = t / "report";
    e["FAKE_GAME_SLEEP_MS"] = "500";
    LauncherRun l(bin, e, t.path);
    for (const char *when : {"at start", "back after the game"}) {
        SCOPED_TRACE(when);
        SwayWindow now;
        ASSERT_TRUE(shows(l, now));
        ASSERT_TRUE(l.until([&] { return title_shown(*this, l); }, "the menu on the output"));
        std::filesystem::remove(t / "report");
        keys({"Return"}); // PLAY, unless the resting pointer chose QUIT
        ASSERT_TRUE(l.until([&] { return exists(t / "report"); }, "the game started by Return"));
        // The window hides while the game runs (half a second), then comes back.
        ASSERT_TRUE(l.until([&] { return !window_of(l.pid).found; }, "the window hidden"));
    }
    SwayWindow back;
    ASSERT_TRUE(shows(l, back));
    keys({"Escape"});
    ASSERT_TRUE(l.ended());
}

TEST_F(Sway, EscapeHeldFromTheGameIntoTheMenuDoesNotQuit) {
    // The player presses Escape in the game's window and holds it while the game ends and
    // the launcher's window comes back with the keyboard: Xwayland learns of the held key only
    // then, and repeats it 600 ms later (sway's delay). The game's window here is a second
    // launcher, natively, which Escape's press ends.
    for (const Way &way : WAYS) {
        SCOPED_TRACE(way.name);
        const std::string bin = launcher_with_game();
        EnvChanges e = env(way.xwayland ? xwayland() : "");
        e["FAKE_GAME_REPORT"] = t / "report";
        e["FAKE_GAME_SLEEP_MS"] = "2500";
        std::filesystem::remove(t / "report");
        LauncherRun l(bin, e, t.path);
        SwayWindow w;
        ASSERT_TRUE(shows(l, w));
        ASSERT_TRUE(l.until([&] { return title_shown(*this, l); }, "the menu on the output"));
        keys({"Return"});
        ASSERT_TRUE(l.until([&] { return exists(t / "report"); }, "the game running"));
        std::filesystem::create_directories(t / "game");
        EnvChanges g = env();
        g["HOME"] = t / "game";
        LauncherRun game(launcher_bin(), g, t / "game");
        SwayWindow gw;
        ASSERT_TRUE(shows(game, gw));
        ASSERT_TRUE(has_keyboard(game));
        // Held 3.5 s: past the game's end and 1.5 s past the window's return.
        const RunResult hold = run({"/usr/bin/wtype", "-P", "Escape", "-s", "3500", "-p", "Escape"},
                                   wayland(), "", 20000);
        EXPECT_TRUE(hold.exited(0)) << "wtype: " << hold.err;
        EXPECT_TRUE(game.ended()) << "the game's window had the keyboard";
        EXPECT_FALSE(l.gone()) << "the launcher quit on Escape held from the game: " << l.death();
        SwayWindow back;
        ASSERT_TRUE(shows(l, back));
        keys({"Escape"});
        ASSERT_TRUE(l.ended()) << "a fresh Escape did not quit";
        EXPECT_TRUE(l.exited(0));
    }
}

TEST_F(Sway, ATileSmallerThanTheScreenShowsAllOfIt) {
    // Four windows side by side: each tile is 320 output pixels wide, less than the logical
    // screen's 512. The menu is letterboxed into the tile, not cut off at its edge.
    std::vector<std::unique_ptr<LauncherRun>> others;
    for (int i = 0; i < 3; i++) {
        const std::string home = t / ("other" + std::to_string(i));
        std::filesystem::create_directories(home);
        EnvChanges e = env();
        e["HOME"] = home;
        others.push_back(std::make_unique<LauncherRun>(launcher_bin(), e, home));
        SwayWindow w;
        ASSERT_TRUE(shows(*others.back(), w));
    }
    LauncherRun l(launcher_bin(), env(), t.path);
    SwayWindow w;
    ASSERT_TRUE(shows(l, w));
    ASSERT_TRUE(l.until([&] { return window_of(l.pid).w <= OUTPUT_W / 4; }, "a narrow tile"));
    EXPECT_TRUE(l.until([&] { return title_shown(*this, l); }, "the menu scaled into its tile"));
}

// cage runs one program full-screen and ends with it.
struct Cage : testing::Test {
    TempDir t;
    void TearDown() override {
        // A launcher that hung is cage's child; when cage is gone it stays, busy.
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
            std::error_code ec2;
            if (std::filesystem::read_symlink(e.path() / "exe", ec2).string().rfind(t.path, 0) ==
                0) {
                kill(std::stoi(e.path().filename()), SIGKILL);
            }
        }
    }
};

TEST_F(Cage, AKioskRunShowsItsFrameAndEnds) {
    if (access("/usr/bin/cage", X_OK) != 0) {
        GTEST_SKIP() << "/usr/bin/cage is missing (scripts/test installs it)";
    }
    // cage will not run as root, and runs the launcher as its own user: the launcher and SDL3
    // are copied where that user can read them.
    const std::string rt = t / "rt", home = t / "home", lib = t / "lib";
    ASSERT_TRUE(compositor_folders(t.path, {rt, home, lib}));
    const std::string bin = install_launcher(t / "bin", launcher_bin());
    if (SDL_BUNDLED) {
        std::filesystem::copy_file(std::string(SDL_LIBRARY_DIR) + "/libSDL3.so.0",
                                   lib + "/libSDL3.so.0");
    }
    EnvChanges e = launcher_env(home, t / "home/shot.bmp");
    for (const auto &[k, v] : headless_compositor(rt)) {
        e[k] = v;
    }
    e["SDL_VIDEO_DRIVER"] = "wayland";
    e["LD_LIBRARY_PATH"] = lib;
    const std::vector<std::string> argv = as_compositor_user({"/usr/bin/cage", "--", bin});
    const RunResult r = run(argv, e, "", 30000);
    ASSERT_FALSE(r.timed_out) << "the launcher never showed its first frame:\n" << r.err;
    EXPECT_TRUE(r.exited(0)) << r.err;
    const auto shot = load_bmp(t / "home/shot.bmp");
    ASSERT_TRUE(shot.has_value()) << "no frame written:\n" << r.err;
    // The title's gold where the letterboxed screen puts it in the full-screen window.
    const Letterbox box = letterbox(shot->w, shot->h);
    EXPECT_EQ(shot->at(box.x(30), box.y(17)) & 0xFFFFFF, 0xFFD600u);
}

// On an output of scale 1.5 the launcher draws at twice the window's size in pixels and sway
// scales that down: through a player's walk (keys, option changes, the controls page, a
// resize, the window hidden on another workspace and shown again) the output shows, capture
// for capture, what the build that draws every frame from scratch shows. On both renderers.
class ScaledSway : public Sway, public testing::WithParamInterface<const char *> {
  protected:
    ScaledSway() { output_scale = "1.5"; }
    // The window's picture once it has changed from `before` and then held still for a
    // tenth of a second.
    Image settled(const LauncherRun &l, const Image &before, const std::string &what) const {
        Image last, now;
        const bool ok = poll_until(
            [&] {
                const SwayWindow w = window_of(l.pid);
                now = grim_capture(wayland(), w.x, w.y, w.w, w.h);
                const bool still = now.w > 0 && now.w == last.w && now.h == last.h &&
                                   now.px == last.px && now.px != before.px;
                last = now;
                usleep(100000);
                return still;
            },
            10000);
        EXPECT_TRUE(ok) << what << ": the output did not change, or never held still";
        // Captured at the output's scale: 1.5 output pixels to each of the window's.
        const SwayWindow w = window_of(l.pid);
        EXPECT_NEAR(now.w, w.w * 1.5, 1.0) << what;
        return now;
    }
    std::vector<Step> walk(const std::string &bin) {
        write_file(cfg, "rom=" + fixture_rom() + "\n");
        EnvChanges e = env();
        if (*GetParam() != 0) {
            e["SDL_RENDER_DRIVER"] = GetParam();
        }
        std::vector<Step> steps;
        LauncherRun l(bin, e, t.path);
        SwayWindow w;
        EXPECT_TRUE(shows(l, w));
        if (!w.found) {
            return steps;
        }
        const auto look = [&](const std::string &what) {
            steps.push_back({what, settled(l, steps.empty() ? Image{} : steps.back().shown, what)});
        };
        const auto press = [&](const std::vector<std::string> &names, const std::string &what) {
            keys(names);
            look(what);
        };
        const std::string me = "[pid=" + std::to_string(l.pid) + "]";
        look("the first frame");
        walk_the_menu(press);
        swaymsg({me, "floating", "enable,", "resize", "set", "600", "400"});
        look("floating at 600x400");
        swaymsg({me, "floating", "disable"});
        look("tiled again");
        swaymsg({"workspace", "2"});
        swaymsg({"workspace", "1"});
        keys({"Up"});
        look("shown again, and a key");
        keys({"Escape"});
        EXPECT_TRUE(l.ended());
        EXPECT_TRUE(l.exited(0)) << l.death();
        return steps;
    }
};

TEST_P(ScaledSway, TheOutputShowsWhatDrawingEachFrameAnewShows) {
    const std::vector<Step> kept = walk(install_launcher(t / "kept", fixture_launcher_bin()));
    const std::vector<Step> anew = walk(install_launcher(t / "anew", drawn_anew_launcher_bin()));
    ASSERT_NO_FATAL_FAILURE(expect_same_walks(kept, anew));
}

INSTANTIATE_TEST_SUITE_P(Renderers, ScaledSway, testing::Values("", "opengl"),
                         [](const testing::TestParamInfo<const char *> &p) {
                             return std::string(*p.param != 0 ? p.param : "own_choice");
                         });

// Without OpenGL drivers there is no renderer for a Wayland window (SDL has no window
// framebuffer there). The launcher cannot start, and its line says what is missing.
TEST_F(Sway, NoOpenGLDriversSaySoAtStart) {
    EnvChanges e = env();
    e["__EGL_VENDOR_LIBRARY_DIRS"] = t / "no-egl-vendors";
    e["LIBGL_DRIVERS_PATH"] = t / "no-dri-drivers";
    const RunResult r = run({launcher_bin()}, e, t.path, 30000);
    EXPECT_TRUE(r.exited(1)) << r.err;
    EXPECT_EQ(r.err, "launcher: no window: no OpenGL driver (Mesa's EGL and DRI drivers are "
                     "missing): Couldn't find matching render driver\n");
}

// GNOME natively: the window opens at least at its size (maximised on this 1024x768
// monitor), and the loop of play, come back, play again holds, the keyboard back with the
// window each time. Keys come as GNOME's remote desktop types them.
TEST_F(GnomeWayland, TheWindowOpensWholeAndComesBackFromEachGame) {
    const std::string bin = launcher_with_game(t / "bin", cfg);
    EnvChanges e = env();
    e["FAKE_GAME_STARTS"] = t / "starts";
    LauncherRun l(bin, e, t.path);
    opens_whole_and_plays(l, 3);
}

} // namespace
