// The real launcher under the window managers of the desktops that most players run, on the
// test's own X server: GNOME's mutter and KDE's KWin, as GNOME and Plasma on Xorg run them.
// What each desktop does to the window (placing, maximising, framing it) is theirs; the
// launcher must open whole and come back from the game as it was.
#include "x11_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Plays `games` games in a row from window `win`, each with Return on PLAY, and expects the
// window back after each as it was before the first: the same place, size and state.
void play_and_come_back(Launcher &l, const std::string &win, int games, const std::string &cfg,
                        const std::string &starts, bool pointer) {
    const WindowManager::Geometry before = WindowManager::geometry(win);
    const bool was_maximized = maximized(win);
    for (int n = 1; n <= games; n++) {
        SCOPED_TRACE("game " + std::to_string(n));
        std::filesystem::remove(starts);
        xdotool({"windowactivate", "--sync", win});
        if (pointer) {
            X11::take_focus(win);
        } else {
            EXPECT_TRUE(frames_shown(win, 3));
        }
        HiddenAndBack game(win);
        X11::keys({"Return"});
        ASSERT_TRUE(game.seen(l)) << "settings:\n" << read_file(cfg);
        EXPECT_TRUE(exists(starts));
        std::string back;
        ASSERT_TRUE(l.shows(back));
        l.until(
            [&] {
                return WindowManager::geometry(win) == before && maximized(win) == was_maximized;
            },
            "the window as it was", 3000);
        ASSERT_EQ(WindowManager::geometry(win), before);
        EXPECT_EQ(maximized(win), was_maximized);
    }
}

// Opens the launcher, expects its window at least at its first size, then plays three games
// and expects the window back as it was after each.
void opens_whole_and_comes_back(WindowManager &w, bool pointer = true) {
    const std::string bin = w.launcher_with_game();
    EnvChanges e = w.env();
    e["FAKE_GAME_STARTS"] = w.t / "starts";
    Launcher l(bin, e, w.t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    // Whatever the window manager does as it maps the window is done by the tenth frame.
    ASSERT_TRUE(frames_shown(win, 10));
    const WindowManager::Geometry g = WindowManager::geometry(win);
    EXPECT_GE(g.w, 2 * SCREEN_W) << g;
    EXPECT_GE(g.h, 2 * SCREEN_H) << g;
    play_and_come_back(l, win, 3, w.cfg, w.t / "starts", pointer);
    xdotool({"windowactivate", "--sync", win});
    if (pointer) {
        X11::take_focus(win);
    }
    X11::keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

// On a 1024x768 screen mutter maximises the window as it maps it, since it nearly fills the
// work area. It must stay maximised, not be restored to a size that nobody asked for
// (768x640, where the menu is drawn at uneven strokes), and come back maximised after each
// game, not fullscreen.
TEST_F(Gnome, TheWindowOpensWholeOnASmallScreenAndComesBackAsItWas) {
    opens_whole_and_comes_back(*this);
}

// The same through mutter's Xwayland, as GNOME on Wayland runs the launcher: SDL takes X11
// there, since mutter 43 offers no fifo protocol.
TEST_F(GnomeXwayland, TheWindowOpensWholeOnASmallScreenAndComesBackAsItWas) {
    opens_whole_and_comes_back(*this, false);
}

// On a larger screen it is an ordinary window, and comes back exactly where it was.
struct GnomeOnALargerScreen : Gnome {
    GnomeOnALargerScreen() { screen = "1280x800x24"; }
};
TEST_F(GnomeOnALargerScreen, TheWindowOpensAtItsSizeAndComesBackWhereItWas) {
    opens_whole_and_comes_back(*this);
}

// Under KWin through Xwayland the window came back lower by the title bar's height after
// each game (SDL moved it before KWin had told it the frame's extents), and the moves of the
// window under a pointer that rested on it changed the row.
// Four games; where KWin's pointer can be moved (nested), it rests over LOOK-AHEAD from the
// first game on. Return starts the game each time, and the window is back exactly where it
// was.
void kde_games(Kde &k) {
    const std::string bin = k.launcher_with_game();
    EnvChanges e = k.env();
    e["FAKE_GAME_STARTS"] = k.t / "starts";
    e["FAKE_GAME_SLEEP_MS"] = "1000";
    Launcher l(bin, e, k.t.path);
    std::string win;
    ASSERT_TRUE(l.shows(win));
    ASSERT_TRUE(frames_shown(win, 10));
    const WindowManager::Geometry g = WindowManager::geometry(win);
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE("game " + std::to_string(n));
        std::filesystem::remove(k.t / "starts");
        xdotool({"windowactivate", "--sync", win});
        ASSERT_TRUE(frames_shown(win, 3));
        HiddenAndBack game(win);
        X11::keys({"Return"});
        if (n == 1 && k.nested) {
            // The player leaves the pointer over LOOK-AHEAD while the game runs.
            ASSERT_TRUE(game.hidden_seen(l)) << "Return did not start the game";
            k.host_pointer(g.x + 2 * static_cast<int>(COL_LABEL) + 8,
                           g.y + 2 * static_cast<int>(row_y(option_row("lookahead")) + 4));
        }
        ASSERT_TRUE(game.seen(l)) << "Return did not start the game; settings:\n"
                                  << read_file(k.cfg);
        std::string back;
        ASSERT_TRUE(l.shows(back));
        l.until([&] { return WindowManager::geometry(win) == g; }, "the window where it was", 3000);
        ASSERT_EQ(WindowManager::geometry(win), g);
    }
    EXPECT_TRUE(k.cfg_has("lookahead=3")) << read_file(k.cfg);
    xdotool({"windowactivate", "--sync", win});
    X11::keys({"Escape"});
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0));
}

TEST_F(Kde, TheWindowComesBackWhereItWasUnderAStillPointer) {
    kde_games(*this);
}
TEST_F(KdeVirtual, TheWindowComesBackWhereItWas) {
    kde_games(*this);
}

} // namespace
