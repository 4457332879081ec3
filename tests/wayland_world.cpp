/*
 * Starts a private headless compositor for each test, sway or mutter, and lets the test act on the
 * launcher inside it and observe the result. SetUp checks the tools, makes the runtime folder,
 * spawns the compositor and polls until it answers; the environments built from that folder then
 * lead clients to its socket. Under sway, window state comes from the IPC tree and pixels from
 * grim; under mutter, everything is counted from the launcher's own event log. The pointer helper
 * and mutter's key helper are long-lived children started on first use, which acknowledge each
 * command with a line. TearDown ends the helpers before the compositor they are connected to.
 */
#include "wayland_world.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The compositors' user when the tests run as root.
constexpr uid_t COMPOSITOR_USER = 65534; // nobody

// Reads sway's tree as lines of "pid app_id shell class visible inhibit_idle x y w h" through
// python3's json, for every window.
constexpr const char *TREE_LINES = R"(
import json, sys
def walk(n):
    if n.get('pid'):
        r = n.get('rect', {})
        wp = n.get('window_properties') or {}
        print(n['pid'], n.get('app_id') or '-', n.get('shell') or '-', wp.get('class') or '-',
              int(bool(n.get('visible'))), int(bool(n.get('inhibit_idle'))),
              int(bool(n.get('focused'))), r.get('x', 0), r.get('y', 0), r.get('width', 0), r.get('height', 0))
    for c in n.get('nodes', []) + n.get('floating_nodes', []):
        walk(c)
walk(json.load(sys.stdin))
)";

// The test for a positive pid matters because kill(-1) would signal every process the user may
// signal. SetUp can skip before anything is spawned, and the pids are then still -1. Waiting reaps
// the child, and resetting the pid makes a second call do nothing.
void kill_and_wait(pid_t &pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

} // namespace

// Wraps the command from the outside: with a root set, argv becomes in_root.sh, the root, the
// test's folder, then the original command. A setpriv prefix added earlier therefore stays inside
// the wrapper, next to the program it starts.
std::vector<std::string> Sway::in_world(std::vector<std::string> argv) const {
    if (!root.empty()) {
        argv.insert(argv.begin(), {SOURCE_DIR "/tests/in_root.sh", root, t.path});
    }
    return argv;
}

// Each later step leans on an earlier one: the folders must belong to the compositor's user before
// sway is spawned, and wtype can connect only once sway's socket exists. A missing tool skips the
// test instead of failing it, and TearDown then finds nothing to stop.
void Sway::SetUp() {
    // sway in its world; the clients that drive it and look at it are this machine's.
    for (const std::string &tool :
         {root + "/usr/bin/sway", std::string("/usr/bin/wtype"), std::string("/usr/bin/grim")}) {
        if (access(tool.c_str(), X_OK) != 0) {
            GTEST_SKIP() << tool << " is missing (scripts/test installs it)";
        }
    }
    rt = t / "rt";
    // The runtime folder comes first in the list because the first one is closed to other users.
    // This call also makes the test's folder passable, which sway needs to reach its config file
    // when it runs as another user.
    ASSERT_TRUE(compositor_folders(t.path, {rt, t / "sway-home"}));
    const std::string config = t / "sway.cfg";
    // With the defaults this writes "output HEADLESS-1 resolution 1280x800 scale 1"; HEADLESS-1 is
    // the name wlroots gives its first headless output. A fixture that wants another scale must
    // set output_scale before this SetUp runs.
    write_file(config, "output HEADLESS-1 resolution " + std::to_string(OUTPUT_W) + "x" +
                           std::to_string(OUTPUT_H) + " scale " + output_scale +
                           "\nxwayland enable\n");
    EnvChanges e = headless_compositor(rt);
    e["HOME"] = t / "sway-home";
    // Unset, so that an outer sway session's IPC socket is not inherited.
    e["SWAYSOCK"] = std::nullopt;
    sway = spawn(in_world(as_compositor_user({"/usr/bin/sway", "-c", config})), e, "",
                 t / "sway.log", t / "sway.log");
    // The Wayland socket alone is not enough: the helpers also need the IPC socket to answer, so
    // both are asked for. The cheap file check comes first and spares starting swaymsg until the
    // socket is there.
    const bool up = poll_until(
        [&] {
            return exists(rt + "/wayland-1") && !swaymsg({"-t", "get_version"}).empty();
        },
        15000);
    ASSERT_TRUE(up) << "sway did not start:\n" << read_file(t / "sway.log");
    // One virtual keyboard that stays: keys from a wtype that comes and goes alone are lost.
    typist = spawn({"/usr/bin/wtype", "-s", "3000000"}, wayland());
    cfg = t / "home/.config/torvane/launcher.cfg";
    std::filesystem::create_directories(t / "home/.config/torvane");
    std::filesystem::create_directories(t / "bin");
}

// Root hands the folders to the compositor's user, with the same number as group; any other user
// keeps its own uid. The test's folder gets 0755 so that user can pass through it, while the first
// of the folders ends as 0700, as a runtime folder must be private to its owner. An empty list is
// allowed and changes only the folder itself.
testing::AssertionResult compositor_folders(const std::string &dir,
                                            const std::vector<std::string> &folders) {
    const uid_t user = geteuid() == 0 ? COMPOSITOR_USER : geteuid();
    if (chmod(dir.c_str(), 0755) != 0) {
        return testing::AssertionFailure() << "cannot open " << dir << " to the compositor";
    }
    for (const std::string &f : folders) {
        std::filesystem::create_directories(f);
        if (chown(f.c_str(), user, user) != 0) {
            return testing::AssertionFailure() << "cannot give " << f << " to uid " << user;
        }
    }
    if (!folders.empty() && chmod(folders[0].c_str(), 0700) != 0) {
        return testing::AssertionFailure() << "cannot close " << folders[0];
    }
    return testing::AssertionSuccess();
}

// For root the command gains a setpriv prefix that sets uid and gid and drops the supplementary
// groups, which would otherwise stay root's. The "--" ends setpriv's options, so those of the
// command pass through untouched. For other users argv returns unchanged.
std::vector<std::string> as_compositor_user(std::vector<std::string> argv) {
    if (geteuid() == 0) {
        const std::string id = std::to_string(COMPOSITOR_USER);
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    return argv;
}

// Pixman renders in software and the headless backend needs no screen, so no GPU is required; the
// libinput setting lets wlroots start with no input devices. Both display variables are unset so
// that the compositor does not inherit the display of the session running the tests.
EnvChanges headless_compositor(const std::string &rt) {
    return {{"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"},
            {"WLR_RENDERER", "pixman"},   {"XDG_RUNTIME_DIR", rt},
            {"DISPLAY", std::nullopt},    {"WAYLAND_DISPLAY", std::nullopt}};
}

void Sway::TearDown() {
    if (pointer_in != nullptr) {
        std::fclose(pointer_in);
        pointer_in = nullptr;
    }
    if (pointer_out != nullptr) {
        std::fclose(pointer_out);
        pointer_out = nullptr;
    }
    // The clients go before sway, while their connection still exists.
    kill_and_wait(pointer);
    kill_and_wait(typist);
    kill_and_wait(sway); // its Xwayland goes with it
}

EnvChanges Sway::wayland() const {
    return {{"XDG_RUNTIME_DIR", rt},
            {"WAYLAND_DISPLAY", "wayland-1"},
            {"DISPLAY", std::nullopt},
            {"SWAYSOCK", std::nullopt}};
}

// The Wayland settings are laid over the launcher's own, and DISPLAY is put back last because
// wayland() unsets it. With x_display given, WAYLAND_DISPLAY stays set too, so both ways are open
// to SDL.
EnvChanges Sway::env(const std::string &x_display) const {
    EnvChanges e = launcher_env(t / "home");
    for (const auto &[k, v] : wayland()) {
        e[k] = v;
    }
    e["SDL_VIDEO_DRIVER"] = std::nullopt; // SDL chooses, as on a player's desktop
    if (!x_display.empty()) {
        e["DISPLAY"] = x_display;
    }
    return e;
}

// An empty result means no socket yet, or that swaymsg failed, so pollers can treat it as "not
// ready". Callers that need to tell a failure from a command without output cannot do so here.
std::string Sway::swaymsg(const std::vector<std::string> &args) const {
    std::string sock;
    std::error_code ec;
    // The socket's name is found by its prefix, since the rest of it varies. With the error code
    // passed in, a runtime folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto &e : std::filesystem::directory_iterator(rt, ec)) {
        if (e.path().filename().string().rfind("sway-ipc.", 0) == 0) {
            sock = e.path();
        }
    }
    if (sock.empty()) {
        return "";
    }
    std::vector<std::string> argv = {"/usr/bin/swaymsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, {{"SWAYSOCK", sock}});
    return r.exited(0) ? r.out : "";
}

std::string Sway::xwayland() {
    // sway puts DISPLAY in what it runs once its Xwayland is ready: ask until it has.
    const std::string file = rt + "/x-display";
    std::string display;
    poll_until(
        [&] {
            // The old answer is removed before each try; otherwise a file left by the last one
            // would be read as the new answer.
            std::filesystem::remove(file);
            swaymsg({"exec", "echo $DISPLAY > " + file});
            // The shell creates the file before echo fills it, so the newline is what marks a
            // complete answer. An unset DISPLAY leaves just a newline, which gives an empty string
            // and another try.
            poll_until([&] { return read_file(file).find('\n') != std::string::npos; }, 2000);
            display = read_file(file);
            display = display.substr(0, display.find('\n'));
            return !display.empty();
        },
        15000);
    if (geteuid() == 0 && !display.empty()) {
        // Xwayland admits only sway's user; the launcher runs as this one.
        const std::string done = rt + "/xhost-done";
        // sway's exec does not wait for the command, so a marker file tells when it is done; the
        // && creates it only if xhost succeeded.
        swaymsg({"exec", "xhost +SI:localuser:root && touch " + done});
        poll_until([&] { return exists(done); });
    }
    return display;
}

// Returns the first window in the tree with this pid, or a default SwayWindow when sway does not
// answer or has no such window. Check found before the other fields: in the default, inhibit_idle
// is true.
SwayWindow Sway::window_of(pid_t pid) const {
    SwayWindow w;
    const std::string tree = swaymsg({"-t", "get_tree"});
    if (tree.empty()) {
        return w;
    }
    const std::string list = t / "tree.json";
    // The script and this file's path reach the shell as $0 and $1, so the quotes inside the
    // script need no escaping.
    write_file(list, tree);
    // run() keeps standard input at /dev/null: the shell gives python3 the file instead.
    const RunResult lines =
        run({"/bin/sh", "-c", "exec /usr/bin/python3 -c \"$0\" < \"$1\"", TREE_LINES, list});
    std::istringstream in(lines.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        long id = 0;
        SwayWindow c;
        int visible = 0, inhibit = 0, focused = 0;
        // The order must match the print in TREE_LINES, where focused stands between inhibit_idle
        // and x. Missing names are printed as "-", which keeps the columns in place: "4242 -
        // xwayland Foo 1 0 1 0 0 1280 800" gives app_id "-", visible, not inhibiting idle,
        // focused, at 0,0 and 1280x800.
        f >> id >> c.app_id >> c.shell >> c.wm_class >> visible >> inhibit >> focused >> c.x >>
            c.y >> c.w >> c.h;
        if (f && id == pid) {
            c.found = true;
            c.visible = visible != 0;
            c.inhibit_idle = inhibit != 0;
            c.focused = focused != 0;
            return c;
        }
    }
    return w;
}

// Each poll overwrites w, so after a timeout it holds the last state seen. The logs are added only
// while the launcher still runs, when the question is what it waits for.
testing::AssertionResult Sway::shows(LauncherRun &l, SwayWindow &w, int ms) const {
    testing::AssertionResult r = l.until(
        [&] {
            w = window_of(l.pid);
            return w.found && w.visible && w.w > 0;
        },
        "the launcher's window on sway", ms);
    if (!r && !l.gone()) {
        r << "; the launcher waits in:" << l.where()
          << "\n  its standard error: " << read_file(l.err)
          << "\n  sway's log: " << read_file(t / "sway.log");
    }
    return r;
}

testing::AssertionResult Sway::has_keyboard(LauncherRun &l) const {
    return l.until([&] { return window_of(l.pid).focused; }, "the keyboard on its window");
}

// Each name becomes its own "-k name" pair, so {"Down", "Return"} runs wtype -k Down -k Return in
// one process, in that order.
void Sway::keys(const std::vector<std::string> &names) const {
    std::vector<std::string> argv = {"/usr/bin/wtype"};
    for (const std::string &n : names) {
        argv.push_back("-k");
        argv.push_back(n);
    }
    const RunResult r = run(argv, wayland());
    EXPECT_TRUE(r.exited(0)) << "wtype: " << r.err;
}

// Reads exactly one line and blocks until it comes; the end of the pipe, when the helper has
// exited, counts as a refusal. Each command must be matched by one call, or later answers would be
// taken for the wrong command.
bool Sway::pointer_says_ok() {
    char line[64];
    return pointer_out != nullptr && std::fgets(line, sizeof line, pointer_out) != nullptr &&
           (std::string(line) == "ok\n" || std::string(line) == "ready\n");
}

// The first call forks the helper with two pipes, its standard input and output, and waits for
// "ready". Each call then sends one "move x y" line and returns only after "ok", so the helper has
// handled the move before the test goes on.
void Sway::point(int x, int y) {
    if (pointer < 0) {
        // Started once: the seat keeps its pointer only while the device lives.
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const std::vector<std::string> envs = environment_with(wayland());
        const std::string bin = WL_POINTER_BIN;
        pointer = fork();
        if (pointer == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::string w = std::to_string(OUTPUT_W), h = std::to_string(OUTPUT_H);
            std::vector<char *> argv = {const_cast<char *>(bin.c_str()), w.data(), h.data(),
                                        nullptr};
            std::vector<char *> envp;
            for (const std::string &e : envs) {
                envp.push_back(const_cast<char *>(e.c_str()));
            }
            envp.push_back(nullptr);
            // The pointers in argv and envp refer to strings held by bin, w, h and envs, which
            // must live until this call.
            execve(bin.c_str(), argv.data(), envp.data());
            // Reached only if execve failed. _exit leaves without running the test process's exit
            // handlers or flushing its copied stdio buffers a second time.
            _exit(127);
        }
        close(in[0]);
        // The parent must drop its copy of the write end, or reading would never see end of file
        // after the helper dies and the test would hang.
        close(out[1]);
        pointer_in = fdopen(in[1], "w");
        pointer_out = fdopen(out[0], "r");
        ASSERT_TRUE(pointer_says_ok()) << "wl-pointer did not start";
    }
    std::fprintf(pointer_in, "move %d %d\n", x, y);
    // A stream on a pipe is fully buffered: without the flush the command would stay here while
    // both sides wait for each other.
    std::fflush(pointer_in);
    ASSERT_TRUE(pointer_says_ok()) << "wl-pointer did not move";
}

void Sway::to_output(const SwayWindow &w, float x, float y, int *ox, int *oy) {
    // The letterbox is worked out for the window's size and gives positions within the window; the
    // window's origin then moves them onto the output. A point that falls at (20, 30) in a window
    // at (100, 50) becomes (120, 80).
    const Letterbox box = letterbox(w.w, w.h);
    *ox = w.x + box.x(x);
    *oy = w.y + box.y(y);
}

// The area goes to grim as "x,y wxh", such as "10,20 300x200". The image's size is read from the
// header grim writes, not taken from w and h, so use img.w and img.h for indexing. Without a valid
// header, as when grim fails, the image is empty.
Image grim_capture(const EnvChanges &wayland, int x, int y, int w, int h) {
    Image img;
    const RunResult r = run({"/usr/bin/grim", "-t", "ppm", "-g",
                             std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                                 "x" + std::to_string(h),
                             "-"},
                            wayland);
    // P6, width, height, 255, then RGB bytes.
    std::istringstream in(r.out);
    std::string magic;
    int max = 0;
    in >> magic >> img.w >> img.h >> max;
    // Exactly one whitespace byte separates the header from the pixels. It is taken with get(), as
    // are the pixels, because >> would also skip pixel bytes that happen to equal whitespace.
    in.get();
    if (magic != "P6" || img.w <= 0 || img.h <= 0) {
        img = {};
        return img;
    }
    img.px.resize(static_cast<size_t>(img.w) * img.h);
    for (auto &p : img.px) {
        // Bytes 0x12, 0x34, 0x56 become 0x123456. Separate declarators fix the reading order as
        // red, green, blue.
        const int rr = in.get(), gg = in.get(), bb = in.get();
        p = static_cast<Uint32>(rr << 16 | gg << 8 | bb);
    }
    return img;
}

// Runs mutter under dbus-run-session through a small script, since the bus address is known only
// inside that session. The script passes it out in a file, which keys() needs to reach mutter's
// remote desktop.
void GnomeWayland::SetUp() {
    for (const std::string &f : {root + "/usr/bin/mutter", root + "/usr/bin/dbus-run-session",
                                 std::string("/usr/bin/python3")}) {
        if (access(f.c_str(), X_OK) != 0) {
            GTEST_SKIP() << f << " is missing (scripts/test installs it)";
        }
    }
    rt = t / "rt";
    for (const std::string &d : {rt, t / "mutter-home", t / "tmp"}) {
        std::filesystem::create_directories(d);
    }
    // Replaces the mode with 0700, private to the owner as a runtime folder must be.
    std::filesystem::permissions(rt, std::filesystem::perms::owner_all);
    // The session's bus address, for the keys; then mutter for as long as the session.
    write_file(t / "session", "#!/bin/sh\necho \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0.bus.tmp\" && "
                              "mv \"$0.bus.tmp\" \"$0.bus\"\nexec /usr/bin/mutter --headless "
                              "--wayland --no-x11 --virtual-monitor 1024x768\n");
    chmod((t / "session").c_str(), 0755);
    std::vector<std::string> argv = {"/usr/bin/dbus-run-session", session_bus_in(t.path), "--",
                                     t / "session"};
    if (!root.empty()) {
        argv.insert(argv.begin(), {SOURCE_DIR "/tests/in_root.sh", root, t.path});
    }
    mutter = spawn(argv,
                   {{"HOME", t / "mutter-home"},
                    {"XDG_RUNTIME_DIR", rt},
                    {"XDG_CONFIG_HOME", t / "mutter-home/config"},
                    {"XDG_CACHE_HOME", t / "mutter-home/cache"},
                    {"TMPDIR", t / "tmp"},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt}},
                   "", t / "mutter.log", t / "mutter.log");
    ASSERT_TRUE(poll_until(
        [&] { return exists(rt + "/wayland-0") && !read_file(t / "session.bus").empty(); }, 30000))
        << read_file(t / "mutter.log");
    bus = read_file(t / "session.bus");
    // Strips the trailing newline that echo wrote, which would otherwise become part of the
    // address. For a text of newlines alone, npos + 1 wraps to 0 and everything is erased.
    bus.erase(bus.find_last_not_of('\n') + 1);
    cfg = t / "home/.config/torvane/launcher.cfg";
    std::filesystem::create_directories(t / "home/.config/torvane");
    std::filesystem::create_directories(t / "bin");
}

void GnomeWayland::TearDown() {
    for (FILE **f : {&typist_in, &typist_out}) {
        if (*f != nullptr) {
            std::fclose(*f);
            *f = nullptr;
        }
    }
    kill_and_wait(typist);
    end_group(mutter); // the session's bus goes too
}

EnvChanges GnomeWayland::env() const {
    EnvChanges e = launcher_env(t / "home");
    e["SDL_VIDEO_DRIVER"] = std::nullopt;
    e["XDG_RUNTIME_DIR"] = rt;
    e["WAYLAND_DISPLAY"] = "wayland-0";
    e["DISPLAY"] = std::nullopt;
    // seen() and window_sizes_at_least() read these log lines; without them both would find
    // nothing.
    e["SDL_EVENT_LOGGING"] = "1";
    return e;
}

// Starts the key helper on the first call, in the same way as Sway::point(), and waits for its
// "ready". Keysyms then go one per line, Return as "0xff0d", and each waits for its "ok" before
// the next is sent, which keeps them in order.
void GnomeWayland::keys(const std::vector<unsigned> &keysyms) {
    char line[64];
    if (typist < 0) {
        // Started once: the remote-desktop session lasts as long as its client.
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const std::vector<std::string> envs = environment_with({{"DBUS_SESSION_BUS_ADDRESS", bus}});
        const std::string py = "/usr/bin/python3", script = SOURCE_DIR "/tests/mutter_keys.py";
        typist = fork();
        if (typist == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char *> argv = {const_cast<char *>(py.c_str()),
                                        const_cast<char *>(script.c_str()), nullptr};
            std::vector<char *> envp;
            for (const std::string &e : envs) {
                envp.push_back(const_cast<char *>(e.c_str()));
            }
            envp.push_back(nullptr);
            execve(py.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        typist_in = fdopen(in[1], "w");
        typist_out = fdopen(out[0], "r");
        ASSERT_TRUE(std::fgets(line, sizeof line, typist_out) != nullptr &&
                    std::string(line) == "ready\n")
            << "mutter_keys.py did not start";
    }
    for (const unsigned k : keysyms) {
        std::fprintf(typist_in, "0x%x\n", k);
        std::fflush(typist_in);
        ASSERT_TRUE(std::fgets(line, sizeof line, typist_out) != nullptr &&
                    std::string(line) == "ok\n")
            << "mutter_keys.py did not type";
    }
}

// Counts over the whole run, so callers compare with an earlier count or an expected total. The "
// (" after the name keeps a longer event name that begins the same from matching, and the prefix
// leaves out the "event=NAME" field of the same line.
int GnomeWayland::seen(const LauncherRun &l, const std::string &event) {
    // SDL logs to standard output or error, by version: both are read.
    const std::string log = read_file(l.out) + read_file(l.err);
    // One line an event: "SDL EVENT: NAME (timestamp=... event=NAME ...)".
    const std::string line = "SDL EVENT: " + event + " (";
    int n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        n++;
    }
    return n;
}

// One smaller size, or one that cannot be parsed, makes the answer false, and so does a log
// without any size. A log line can hold the name twice, so the counter only tells none from some.
bool GnomeWayland::window_sizes_at_least(const LauncherRun &l, int w, int h) {
    const std::string log = read_file(l.out) + read_file(l.err);
    const std::string event = "SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED ";
    int sizes = 0;
    for (std::size_t at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) {
        int data1 = 0, data2 = 0;
        const std::size_t d = log.find("data1=", at);
        if (d == std::string::npos ||
            std::sscanf(log.c_str() + d, "data1=%d data2=%d", &data1, &data2) != 2 || data1 < w ||
            data2 < h) {
            return false;
        }
        sizes++;
    }
    return sizes > 0;
}

testing::AssertionResult GnomeWayland::keyboard_reaches(const LauncherRun &l) {
    constexpr unsigned SHIFT = 0xffe1;
    for (int tries = 0; tries < 20; tries++) {
        // Taken before typing, so that only a key arriving after this point counts. Twenty tries
        // of up to 500 ms allow about ten seconds.
        const int before = seen(l, "SDL_EVENT_KEY_DOWN");
        keys({SHIFT});
        if (poll_until([&] { return seen(l, "SDL_EVENT_KEY_DOWN") > before; }, 500)) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "no key typed through mutter reached the launcher";
}

void GnomeWayland::opens_whole_and_plays(LauncherRun &l, int games) {
    constexpr unsigned RETURN = 0xff0d, ESCAPE = 0xff1b;
    // Focus gains add up over the run: one for the opening and one for each return from a game, so
    // after game 1 the total must reach 2.
    const auto focused = [&](int n) {
        return l.until([&] { return seen(l, "SDL_EVENT_WINDOW_FOCUS_GAINED") >= n; },
                       "the window with the keyboard");
    };
    ASSERT_TRUE(l.until([&] { return seen(l, "SDL_EVENT_WINDOW_SHOWN") >= 1; }, "the window"));
    // Comes before the wait for focus because mutter has no keyboard to give until a first key is
    // typed.
    ASSERT_TRUE(keyboard_reaches(l)) << read_file(t / "mutter.log");
    ASSERT_TRUE(focused(1));
    EXPECT_TRUE(window_sizes_at_least(l, 2 * SCREEN_W, 2 * SCREEN_H)) << read_file(l.err);
    std::string starts;
    for (int game = 1; game <= games; game++) {
        SCOPED_TRACE("game " + std::to_string(game));
        keys({RETURN});
        // The whole file is compared, so after two games it must read "start" on two lines, one
        // for each Return.
        starts += "start\n";
        ASSERT_TRUE(l.until([&] { return read_file(t / "starts") == starts; },
                            "the game started by Return"));
        ASSERT_TRUE(focused(game + 1)) << "not back after the game";
        ASSERT_TRUE(keyboard_reaches(l));
    }
    keys({ESCAPE});
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(l.exited(0)) << l.death();
}
