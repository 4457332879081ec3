// Shared by the tests: temporary directories, files, running a program with a chosen
// environment, the built binaries and fixtures, and reading BMP screenshots.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "launcher.h"

// A fresh directory under TMPDIR, removed with everything in it at the end of the scope.
// `in_memory` puts it in /dev/shm where there is one, for timings that a slow disk's fsync
// must not decide.
struct TempDir {
    std::string path;
    explicit TempDir(bool in_memory = false);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// The lock files of the X servers on this machine (/tmp/.XN-lock), by name.
std::vector<std::string> x_server_locks();
// Removes the lock files not in `before` whose server (the pid that each names) has ended,
// and their sockets (/tmp/.X11-unix/XN), as an X server does with a stale lock at start.
void remove_stale_x_server_files(const std::vector<std::string> &before);

// Where the launcher's logical screen lies, letterboxed, in an output of w by h pixels: output
// pixels a unit, and its top-left corner; `x` and `y` give the pixel under a logical x and y.
struct Letterbox {
    float scale, left, top;
    int x(float lx) const { return static_cast<int>(left + lx * scale); }
    int y(float ly) const { return static_cast<int>(top + ly * scale); }
};
Letterbox letterbox(int w, int h);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool exists(const std::string &path);
// The temporary files of a save (".launcher.cfg.saving.*") in `dir`.
int temp_files(const std::string &dir);
bool is_dir(const std::string &path);
// The names of the entries of `dir`, sorted.
std::vector<std::string> names_in(const std::string &dir);

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The current environment changed by `env`, as NAME=VALUE entries.
std::vector<std::string> environment_with(const EnvChanges &env);

// Mounts a 64 KiB tmpfs on `dir`, writes `cfg_text` to its launcher.cfg and fills the rest,
// so that the next write there fails for want of space. False, with the reason in *why,
// where that cannot be done (it needs root); unmount it with umount(dir) afterwards.
bool fill_a_filesystem(const std::string &dir, const std::string &cfg_text, std::string *why);

// Makes `t`/conf/launcher.cfg holding `text`, writable by anyone, in a folder that nobody but
// root may write (so the save goes in place); returns the file's path.
std::string writable_cfg_in_read_only_folder(const TempDir &t, const std::string &text);

// Runs `fn` in a forked child without root's rights (as nobody when the tests run as
// root), so that file modes hold; returns fn's result.
bool as_unprivileged(const std::function<bool()> &fn);

struct RunResult {
    int status = -1; // raw wait status
    bool timed_out = false;
    std::string out, err;
    bool exited(int code) const;
};

// Runs argv[0] (a path) with the current environment changed by `env`, in `cwd` when not
// empty; kills it after `timeout_ms`. Standard input is /dev/null.
RunResult run(const std::vector<std::string> &argv, const EnvChanges &env = {},
              const std::string &cwd = "", int timeout_ms = 20000);

// Starts argv[0] (a path) in the background, as run does, with its standard output and error
// in the files `out` and `err` (/dev/null when empty); `fd3`, when not -1, is its descriptor
// 3. Returns its pid; the caller waits for it.
pid_t spawn(const std::vector<std::string> &argv, const EnvChanges &env = {},
            const std::string &cwd = "", const std::string &out = "", const std::string &err = "",
            int fd3 = -1);

// Whether process `pid` has a thread whose name begins with `name` (names are cut to 15
// bytes): SDL names the thread that runs zenity and calls the dialog's callback
// "SDL_ZenityFileDialog", so its end is the callback's end.
bool has_thread(pid_t pid, const std::string &name);
constexpr const char *ZENITY_THREAD = "SDL_ZenityFileD";
// Writes a session bus's configuration into `dir` whose socket is made in `dir` too, not in
// /tmp, and returns the option that gives it to dbus-run-session ("--config-file=...").
std::string session_bus_in(const std::string &dir);
// Ends the process group that spawn gave `leader` (a compositor, its session bus and what it
// started) and waits until every process of it is gone, so that none writes into a folder
// that is being removed.
void end_group(pid_t leader);
// Whether process `pid` still runs: it exists and is not a zombie.
bool process_runs(pid_t pid);

// Milliseconds since `t0`.
long long ms_since(std::chrono::steady_clock::time_point t0);

// Asks `cond` every 20 ms until it holds (true) or `ms` have passed (false).
bool poll_until(const std::function<bool()> &cond, int ms = 15000);

// The launcher's colours, as 0xRRGGBB in the pixels of its frames.
constexpr Uint32 rgb(int r, int g, int b) {
    return static_cast<Uint32>(r) << 16 | static_cast<Uint32>(g) << 8 | static_cast<Uint32>(b);
}
constexpr Uint32 SHADOW = rgb(0, 0, 16);
constexpr Uint32 GOLD = rgb(255, 214, 0);
constexpr Uint32 ROW = rgb(235, 235, 235);
constexpr Uint32 VALUE = rgb(140, 200, 255);
constexpr Uint32 FOOTER = rgb(150, 150, 170);
constexpr Uint32 STATUS_RED = rgb(ERROR_RGB);
constexpr Uint32 STATUS_GREEN = rgb(SUCCESS_RGB);

// The built programs and fixtures (paths set by CMake).
std::string launcher_bin();            // the shipped launcher (the real digest)
std::string fixture_launcher_bin();    // the same launcher with the fixture's digest
std::string drawn_anew_launcher_bin(); // and the same drawing every frame from scratch
std::string fixture_rom();             // 1,048,576 bytes whose digest the test builds accept
std::string background_bmp();          // the generated background picture

// Copies `bin` into `dir` as torvane-launcher and returns its path.
std::string install_launcher(const std::string &dir, const std::string &bin);
// Copies the fake game into `dir` as torvane.
void install_fake_game(const std::string &dir);

// Writes `dir`/zenity, a stand-in for the desktop's dialog program that SDL runs: it writes
// its arguments, one per line, to `dir`/log (whole, once it has them all) and answers with
// the contents of `dir`/answer; an answer of "!cancel" prints nothing and exits 1, as
// zenity does when the player cancels, and "!fail" exits 2, as zenity does on an error;
// both make `dir`/exited just before they exit. "!wait" writes its pid to `dir`/pid and
// stays open until it is ended, with the signal mask that it was started with.
void install_fake_zenity(const std::string &dir);

// The usual environment of a launcher run: HOME in `home`, no XDG variables, the offscreen
// video driver, and a screenshot to `shot` when it is not empty.
EnvChanges launcher_env(const std::string &home, const std::string &shot = "");
// Makes every fsync of the launcher run with `e` take `ms` longer (tests/slow_fsync.cpp,
// preloaded; AddressSanitizer told that it is not first).
void slow_fsync(EnvChanges &e, int ms);

// A BMP read through SDL, as 0xRRGGBB per pixel.
struct Image {
    int w = 0, h = 0;
    std::vector<Uint32> px;
    Uint32 at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};
std::optional<Image> load_bmp(const std::string &path);

// Whether two pictures have the same size and pixels; and where they part, for a failure
// message.
bool same_pixels(const Image &a, const Image &b);
std::string first_difference(const Image &a, const Image &b);

// One step of a player's walk through the launcher, and what its window showed after it.
struct Step {
    std::string what;
    Image shown;
};

// The keys of a player's walk through the menu, alike in every world: options stepped both
// ways, the controls page and back. `press` types the keys and records the step.
using Press = std::function<void(const std::vector<std::string> &keys, const std::string &what)>;
void walk_the_menu(const Press &press);

// What the step called `what` showed in `walk`; an empty image, and a failure, when the walk
// has no such step.
Image shown_at(const std::vector<Step> &walk, const std::string &what);

// Each step of the walk `kept` showed what the same step of `anew` showed.
void expect_same_walks(const std::vector<Step> &kept, const std::vector<Step> &anew);

// The current state drawn by `draw` on a 512 by 320 software canvas, without a picture.
Image draw_menu();

// Writes a w by h 24-bit BMP of one colour.
void write_solid_bmp(const std::string &path, int w, int h, Uint32 rgb);

// Parsed report of the fake game.
struct GameReport {
    std::vector<std::string> argv, env;
    std::string cwd, copy;
    int visible = -1;
    int count(const std::string &name) const;                      // entries named `name`
    std::optional<std::string> get(const std::string &name) const; // its first value
};
std::optional<GameReport> read_report(const std::string &path);

// The values of launcher.cfg, the defaults unless named: cfg_text({.rom = "/a.sfc", .vsync =
// 1}) is the whole file that a launcher holding them writes, in its order.
struct CfgValues {
    std::string rom = "";
    int display = 0, hires = 2, lookahead = 3, farcars = 1, wide = 0, speed = 0, vsync = 0;
};
std::string cfg_text(const CfgValues &v);
// launcher.cfg as a launcher with the defaults and no image writes it.
inline const std::string DEFAULT_CFG = cfg_text({});

// The index in `opt` of the option stored under `key` ("vsync"), and its menu row.
int option_index(const std::string &key);
inline int option_row(const std::string &key) {
    return ROW_FIRST_OPTION + option_index(key);
}

// The option values a fresh start has.
extern const int default_values[OPTION_COUNT];
// The values that `opt` held when the test program started, before any test ran.
extern const std::vector<int> initial_values;
// Puts the launcher's state back as a fresh start has it: default options, no image, the
// menu with PLAY selected, no status, nothing waiting in the hand-off slot.
void reset_launcher_state();

// Counts the filled cells of `s` (drawn by `text` at logical x, y and `scale`) whose pixel
// in `img` is not colour c, where the image shows `zoom` pixels per logical unit.
int text_misses(const Image &img, const std::string &s, int x, int y, int scale, Uint32 c,
                int zoom = 1);
