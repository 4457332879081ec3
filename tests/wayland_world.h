// The Wayland world of the tests: a headless sway of each test's own (run as another user
// when the tests run as root, since sway refuses root), the launcher on it natively or through
// sway's Xwayland, keys typed by wtype, a pointer moved by wl-pointer, the window's state read
// with swaymsg and its pixels with grim; and cage, a kiosk compositor. test_wayland.cpp holds
// the tests.
#pragma once

#include "helpers.h"
#include "launcher_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// What sway says of a window (`swaymsg -t get_tree`), and where it is on the output.
struct SwayWindow {
    bool found = false;
    std::string app_id, shell, wm_class;
    bool visible = false, inhibit_idle = true;
    bool focused = false;           // sway gives it the keyboard
    int x = 0, y = 0, w = 0, h = 0; // the client's area, in output pixels
};

// sway and cage refuse root: as root the tests run them, and cage's program, as "nobody".
// Gives the folders (made in the test's folder `dir`, which it makes reachable) to that user;
// the first is the compositor's runtime folder, for it alone.
testing::AssertionResult compositor_folders(const std::string &dir,
                                            const std::vector<std::string> &folders);
// `argv` as that user runs it.
std::vector<std::string> as_compositor_user(std::vector<std::string> argv);
// The environment of a headless wlroots compositor whose runtime folder is `rt`.
EnvChanges headless_compositor(const std::string &rt);

// The output's pixels as grim captures them, 0xRRGGBB.
Image grim_capture(const EnvChanges &wayland, int x, int y, int w, int h);

struct Sway : testing::Test {
    static constexpr int OUTPUT_W = 1280, OUTPUT_H = 800;
    TempDir t;
    // A Debian root that sway runs in (in_root.sh), or empty for this machine's own sway.
    std::string root;
    std::string output_scale = "1"; // the output's scale, which a fixture may change
    std::string rt, cfg;
    pid_t sway = -1, typist = -1, pointer = -1;
    FILE *pointer_in = nullptr, *pointer_out = nullptr;
    void SetUp() override;
    void TearDown() override;
    // The environment of a Wayland client of this sway (DISPLAY unset).
    EnvChanges wayland() const;
    // The launcher's environment here: natively, or through Xwayland with `x_display`.
    EnvChanges env(const std::string &x_display = "") const;
    // sway's own Xwayland display (":N"), which it starts on demand, open to this user too.
    std::string xwayland();
    std::string swaymsg(const std::vector<std::string> &args) const;
    // The window of process `pid`, as sway sees it now.
    SwayWindow window_of(pid_t pid) const;
    // Waits for `l`'s window to be visible; puts its state in `w`.
    testing::AssertionResult shows(LauncherRun &l, SwayWindow &w, int ms = 30000) const;
    // Waits until sway has given the window of `l` the keyboard: a window that has just
    // appeared is shown before it is focused, and keys typed meanwhile go to the one before.
    testing::AssertionResult has_keyboard(LauncherRun &l) const;
    // Types the keys (xkb names: Down, Return, Escape) through the virtual keyboard.
    void keys(const std::vector<std::string> &names) const;
    // Moves the pointer to output pixel (x, y).
    void point(int x, int y);
    // Output pixel under logical (x, y) of the launcher's letterboxed screen in window `w`.
    static void to_output(const SwayWindow &w, float x, float y, int *ox, int *oy);
    std::string launcher_with_game(const std::string &more = "") const {
        return ::launcher_with_game(t / "bin", cfg, more);
    }

    // `argv` as it runs in the world of this sway: inside `root` when there is one.
    std::vector<std::string> in_world(std::vector<std::string> argv) const;

  private:
    bool pointer_says_ok();
};

// GNOME's mutter, headless, as the Wayland compositor (a virtual monitor of 1024x768), with a
// session bus of its own; keys come through its remote-desktop interface (mutter_keys.py).
// The launcher runs natively there; what it does is read from SDL's own event log
// (SDL_EVENT_LOGGING), since nothing outside GNOME's shell lists a Wayland client's windows.
struct GnomeWayland : testing::Test {
    TempDir t;
    // A Debian root that mutter runs in (in_root.sh), or empty for this machine's own mutter.
    std::string root;
    std::string rt, cfg, bus;
    pid_t mutter = -1, typist = -1;
    FILE *typist_in = nullptr, *typist_out = nullptr;
    void SetUp() override;
    void TearDown() override;
    // The launcher's environment here, SDL's event log on.
    EnvChanges env() const;
    // Presses and releases each X keysym (0xff0d: Return) in turn.
    void keys(const std::vector<unsigned> &keysyms);
    // How many times the launcher's event log says `event` (SDL_EVENT_WINDOW_FOCUS_GAINED).
    static int seen(const LauncherRun &l, const std::string &event);
    // Types Shift, which the menu passes over, until the launcher's event log shows it come:
    // mutter's remote desktop brings its keyboard only with a first key, and drops a key typed
    // just as a client gets the keyboard. After this a key reaches the launcher.
    testing::AssertionResult keyboard_reaches(const LauncherRun &l);
    // With the launcher `l` started (FAKE_GAME_STARTS in the test's "starts"): its window
    // opens at least at its first size, `games` games start with Return and the window comes
    // back with the keyboard after each, then Escape ends the run with 0.
    void opens_whole_and_plays(LauncherRun &l, int games);
    // Whether every size that the event log reports for the window is at least w by h.
    static bool window_sizes_at_least(const LauncherRun &l, int w, int h);
};
