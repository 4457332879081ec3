// The launcher measured against its floors, side by side in one run. The frame floor is
// bench-floor showing the launcher's own first frame (captured with LAUNCHER_SHOT) as one
// texture. Every row names the renderer and the video driver it ran on.
//   start-up   torvane-launcher in screenshot mode against the frame floor, alternated, under
//              the offscreen driver and X11: peak memory too
//   idle       cores used by the menu under X11 against the frame floor's loop, at 1024x640,
//              1920x1080 and 3840x2160, and under the offscreen driver against X11; on native
//              Wayland (a headless sway) against the floor there; alternated
//   rom check  rom_check on a 1 MiB image (with and without its header) from the page
//              cache against read-whole-file-and-hash-once; a 4 GiB sparse file
//   frame      draw of the real window (1024 by 640, the picture on) for the menu and the
//              controls page, until the frame is finished (one pixel read back), with the
//              filled rectangles issued per frame
//   key        milliseconds from a key's press to the frame that shows it, under X11
// The idle rows count the display server's CPU beside each program's (BENCH_XSERVER_PID,
// BENCH_WAYLAND_SERVER_PID, which scripts/bench sets for the servers it starts): a window
// that presents an unchanged frame still has the server copy it.
#include "launcher.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <openssl/evp.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Filled rectangles issued through SDL, and the calls that issue them, counted by wrapping
// SDL_RenderFillRect and SDL_RenderFillRects at link time.
static long long fill_rects = 0, fill_calls = 0;
extern "C" bool __real_SDL_RenderFillRect(SDL_Renderer *r, const SDL_FRect *rect);
extern "C" bool __wrap_SDL_RenderFillRect(SDL_Renderer *r, const SDL_FRect *rect) {
    fill_rects++;
    fill_calls++;
    return __real_SDL_RenderFillRect(r, rect);
}
extern "C" bool __real_SDL_RenderFillRects(SDL_Renderer *r, const SDL_FRect *rects, int count);
extern "C" bool __wrap_SDL_RenderFillRects(SDL_Renderer *r, const SDL_FRect *rects, int count) {
    fill_rects += count;
    fill_calls++;
    return __real_SDL_RenderFillRects(r, rects, count);
}

namespace {

std::string scratch() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/launcher-bench.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir;
}

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Measured {
    double wall_s = 0, cpu_s = 0;
    double server_s = 0; // CPU of the display server meanwhile, where it is known
    long max_rss_kb = 0;
    bool ok = false;
};

// CPU seconds that process `pid` has used so far (utime and stime of /proc/PID/stat); 0 for
// pid 0 or a process that cannot be read.
double cpu_of(pid_t pid) {
    if (pid <= 0) {
        return 0;
    }
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    char line[1024] = "";
    const bool read = f != nullptr && std::fgets(line, sizeof line, f) != nullptr;
    if (f != nullptr) {
        std::fclose(f);
    }
    const char *end = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long utime = 0, stime = 0;
    // After the name: state, then ten fields, then utime and stime.
    if (end == nullptr ||
        std::sscanf(end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2) {
        return 0;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The display server that a program with environment `env` (SDL_VIDEO_DRIVER) talks to, when
// scripts/bench started it and said so; 0 otherwise.
pid_t server_for(const std::vector<std::string> &env) {
    const char *var = nullptr;
    for (const std::string &e : env) {
        if (e == "SDL_VIDEO_DRIVER=x11") {
            var = "BENCH_XSERVER_PID";
        } else if (e == "SDL_VIDEO_DRIVER=wayland") {
            var = "BENCH_WAYLAND_SERVER_PID";
        }
    }
    const char *pid = var != nullptr ? std::getenv(var) : nullptr;
    return pid != nullptr ? static_cast<pid_t>(std::atoi(pid)) : 0;
}

// Runs argv with `env` added to the environment; after `stop_after_s` (when > 0) sends it
// SIGTERM, which SDL turns into a quit. Measures wall time, CPU time and peak memory.
Measured measure(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 double stop_after_s = 0, std::string *out = nullptr,
                 const std::function<void(pid_t)> &started = nullptr) {
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
        envs.emplace_back(*e);
    }
    for (const auto &e : env) {
        const size_t eq = e.find('=');
        const std::string name = (eq == std::string::npos ? e : e.substr(0, eq)) + "=";
        std::erase_if(envs, [&](const std::string &s) { return s.rfind(name, 0) == 0; });
        if (eq != std::string::npos) {
            envs.push_back(e);
        }
    }
    std::vector<char *> envp, args;
    for (auto &s : envs) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> a = argv;
    for (auto &s : a) {
        args.push_back(s.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out_file = scratch() + "/stdout";
    posix_spawn_file_actions_addopen(&fa, 1, out != nullptr ? out_file.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Measured m;
    const pid_t server = server_for(env);
    const double server_before = cpu_of(server);
    const double t0 = now_s();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
        return m;
    }
    if (started) {
        started(pid);
    }
    if (stop_after_s > 0) {
        while (now_s() - t0 < stop_after_s) {
            usleep(10000);
        }
        kill(pid, SIGTERM);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    m.wall_s = now_s() - t0;
    m.server_s = cpu_of(server) - server_before;
    m.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    m.max_rss_kb = ru.ru_maxrss;
    m.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (out != nullptr) {
        out->clear();
        if (FILE *f = std::fopen(out_file.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                *out += line;
            }
            std::fclose(f);
        }
        while (!out->empty() && out->back() == '\n') {
            out->pop_back();
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    return m;
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---------------------------------------------------------------------------
// Start-up and idle: whole processes
// ---------------------------------------------------------------------------

const char *driver_name(bool x11) {
    return x11 ? "x11" : "offscreen";
}

// The renderer that the launcher's create_renderer picks under `driver` (this program run
// again with --which-renderer), or under SDL_RENDER_DRIVER=opengl when `gl`.
std::string launcher_renderer(bool x11, bool gl) {
    std::string name;
    std::vector<std::string> env = {std::string("SDL_VIDEO_DRIVER=") + driver_name(x11)};
    env.push_back(gl ? "SDL_RENDER_DRIVER=opengl" : "SDL_RENDER_DRIVER");
    measure({"/proc/self/exe", "--which-renderer"}, env, 0, &name);
    return name;
}

// The environment of the launcher: its own renderer, or OpenGL when `gl`; a home of its own.
std::vector<std::string> launcher_env(bool x11, bool gl, const std::string &shot) {
    return {std::string("SDL_VIDEO_DRIVER=") + driver_name(x11),
            gl ? "SDL_RENDER_DRIVER=opengl" : "SDL_RENDER_DRIVER",
            "SDL_FRAMEBUFFER_ACCELERATION",
            "HOME=" + scratch() + "/home-" + driver_name(x11),
            "XDG_CONFIG_HOME=",
            "XDG_DATA_HOME=",
            shot.empty() ? "LAUNCHER_SHOT" : "LAUNCHER_SHOT=" + shot};
    // (a name without "=" is removed from the environment)
}

// The floor's environment: SDL's own choice of renderer, or the software renderer drawing
// into the window's framebuffer, as the launcher draws where OpenGL runs on the CPU.
std::vector<std::string> floor_env(bool x11, bool software) {
    return {std::string("SDL_VIDEO_DRIVER=") + driver_name(x11),
            software ? "SDL_RENDER_DRIVER=software" : "SDL_RENDER_DRIVER",
            software ? "SDL_FRAMEBUFFER_ACCELERATION=0" : "SDL_FRAMEBUFFER_ACCELERATION"};
}

// The launcher's first frame, the picture the frame floor shows.
const std::string &frame_bmp() {
    static std::string path;
    if (path.empty()) {
        path = scratch() + "/frame.bmp";
        measure({LAUNCHER_BIN}, launcher_env(false, false, path));
    }
    return path;
}

// The goals, each against the floor that SDL and the machine set (BENCHMARKS.md):
//   1. an idle menu costs at most IDLE_RATIO of the frame floor on the same renderer, and at
//      most IDLE_CORES cores, the display server's share counted;
//   2. start-up takes at most STARTUP_RATIO of the floor's time, and MEMORY_RATIO of its
//      peak memory;
//   3. a key shows in the window within KEY_MEDIAN_MS (one refresh at 60 Hz) at the median,
//      and within KEY_SLOWEST_MS every time;
//   4. goals 1 and 2 against the cheapest floor, whichever renderer it draws with.
constexpr double IDLE_RATIO = 1.25, IDLE_CORES = 0.10, STARTUP_RATIO = 1.15, MEMORY_RATIO = 1.25;
constexpr double KEY_MEDIAN_MS = 1000.0 / 60, KEY_SLOWEST_MS = 50;

// Each goal's measured ratio beside its target, printed after the table.
std::vector<std::string> &goals() {
    static std::vector<std::string> lines;
    return lines;
}

void goal(int n, const std::string &what, double value, double target) {
    char line[256];
    std::snprintf(line, sizeof line, "goal %d  %-62s %6.2f  target <= %4.2f  %s", n, what.c_str(),
                  value, target, value <= target ? "met" : "MISSED");
    goals().emplace_back(line);
}

bool no_display(benchmark::State &state, bool x11) {
    if (x11 && std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X server");
        return true;
    }
    return false;
}

// Start-up and peak memory. The launcher draws with its own renderer (or OpenGL, when
// gl = 1); the frame floor with SDL's default renderer, and, when the launcher chose another,
// with that one as well.
void BM_Startup(benchmark::State &state) {
    const bool x11 = state.range(0) == 1, gl = state.range(1) == 1;
    if (no_display(state, x11)) {
        return;
    }
    const std::string chosen = launcher_renderer(x11, gl);
    const std::string shot = scratch() + "/l.bmp", floor_shot = scratch() + "/f.bmp";
    const int runs = static_cast<int>(state.range(2));
    for (auto _ : state) {
        std::vector<double> lw, fw, sw;
        std::vector<long> lr, fr, sr;
        std::string floor_renderer, same_renderer;
        for (int i = 0; i < runs; i++) {
            const Measured l = measure({LAUNCHER_BIN}, launcher_env(x11, gl, shot));
            const Measured f = measure({FLOOR_BIN, frame_bmp(), floor_shot}, floor_env(x11, false),
                                       0, &floor_renderer);
            const Measured s =
                measure({FLOOR_BIN, frame_bmp(), floor_shot},
                        floor_env(x11, chosen == SDL_SOFTWARE_RENDERER), 0, &same_renderer);
            if (!l.ok || !f.ok || !s.ok) {
                state.SkipWithError("a run failed");
                return;
            }
            lw.push_back(l.wall_s);
            fw.push_back(f.wall_s);
            sw.push_back(s.wall_s);
            lr.push_back(l.max_rss_kb);
            fr.push_back(f.max_rss_kb);
            sr.push_back(s.max_rss_kb);
        }
        state.SetIterationTime(median(lw));
        const double time_ratio = median(lw) / median(fw);
        const double rss_ratio = static_cast<double>(median(lr)) / static_cast<double>(median(fr));
        state.counters["launcher_ms"] = median(lw) * 1e3;
        state.counters["floor_ms"] = median(fw) * 1e3;
        state.counters["time_ratio"] = time_ratio;
        state.counters["launcher_MB"] = static_cast<double>(median(lr)) / 1024.0;
        state.counters["floor_MB"] = static_cast<double>(median(fr)) / 1024.0;
        state.counters["rss_ratio"] = rss_ratio;
        std::string label =
            std::string(driver_name(x11)) + ", launcher " + chosen + ", floor " + floor_renderer;
        if (same_renderer != floor_renderer) {
            state.counters["floor2_ms"] = median(sw) * 1e3;
            state.counters["time_ratio2"] = median(lw) / median(sw);
            state.counters["floor2_MB"] = static_cast<double>(median(sr)) / 1024.0;
            state.counters["rss_ratio2"] =
                static_cast<double>(median(lr)) / static_cast<double>(median(sr));
            label += " (floor2 " + same_renderer + ")";
        }
        if (x11) {
            // Beside the floor on the renderer that the launcher really uses, and beside the
            // cheaper of the two floors: no goal is met against a costlier floor.
            const std::string on = gl ? "opengl (forced)" : "own choice, " + chosen;
            const double same_t = median(lw) / median(sw);
            const double same_r = static_cast<double>(median(lr)) / static_cast<double>(median(sr));
            const double cheap_t = median(lw) / std::min(median(fw), median(sw));
            const double cheap_r = static_cast<double>(median(lr)) /
                                   static_cast<double>(std::min(median(fr), median(sr)));
            goal(2, "start-up / floor on " + same_renderer + ", x11, " + on, same_t, STARTUP_RATIO);
            goal(2, "peak memory / floor on " + same_renderer + ", x11, " + on, same_r,
                 MEMORY_RATIO);
            goal(4, "start-up / cheapest floor, x11, " + on, cheap_t, STARTUP_RATIO);
            goal(4, "peak memory / cheapest floor, x11, " + on, cheap_r, MEMORY_RATIO);
        }
        state.SetLabel(label);
    }
}
BENCHMARK(BM_Startup)
    ->ArgsProduct({{0, 1}, {0, 1}, {11}})
    ->ArgNames({"x11", "gl", "runs"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The window sizes of the idle rows.
struct WindowSize {
    int w, h;
};
constexpr WindowSize IDLE_SIZES[] = {{2 * SCREEN_W, 2 * SCREEN_H}, {1920, 1080}, {3840, 2160}};

std::string size_name(const WindowSize &s) {
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

// Gives the launcher's window (process `pid`) the size `s` once it shows, as a player
// maximising it would; the launcher starts at 1024 by 640.
// The launcher's window on the X server (process `pid`), once it shows; 0 when it never does.
Window launcher_window(pid_t pid) {
    std::string out;
    measure({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid),
             "--name", "^Torvane$"},
            {}, 0, &out);
    return std::strtoul(out.c_str(), nullptr, 10);
}

void resize_launcher(pid_t pid, const WindowSize &s) {
    if (s.w == 2 * SCREEN_W && s.h == 2 * SCREEN_H) {
        return;
    }
    const Window w = launcher_window(pid);
    if (w == 0 || !measure({"/usr/bin/xdotool", "windowsize", "--sync", std::to_string(w),
                            std::to_string(s.w), std::to_string(s.h)},
                           {})
                       .ok) {
        std::fprintf(stderr, "bench: could not resize the launcher's window\n");
    }
}

// Whether the X server's screen holds a window of size `s`.
bool screen_holds(const WindowSize &s) {
    std::string out;
    measure({"/usr/bin/xdotool", "getdisplaygeometry"}, {}, 0, &out);
    int w = 0, h = 0;
    return std::sscanf(out.c_str(), "%d %d", &w, &h) == 2 && w >= s.w && h >= s.h;
}

// Cores used by an idle menu: the launcher under X11 against the frame floor's loop on the
// same renderer, at each window size, alternated; at the first size the launcher under the
// offscreen driver too.
void BM_Idle(benchmark::State &state) {
    const bool gl = state.range(0) == 1;
    if (no_display(state, true)) {
        return;
    }
    const int seconds = static_cast<int>(state.range(1)), runs = static_cast<int>(state.range(2));
    const WindowSize size = IDLE_SIZES[state.range(3)];
    const bool first_size = state.range(3) == 0;
    if (!screen_holds(size)) {
        static std::string why;
        why = "the X server's screen is smaller than " + size_name(size);
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string chosen = launcher_renderer(true, gl);
    const std::string off_chosen = launcher_renderer(false, gl);
    for (auto _ : state) {
        // Cores of the program, and of the program with the X server beside it.
        std::vector<double> lc, fc, sc, oc, lt, ft, st;
        std::string floor_renderer;
        const bool same_is_software = chosen == SDL_SOFTWARE_RENDERER;
        const std::vector<std::string> floor_argv = {FLOOR_BIN,
                                                     frame_bmp(),
                                                     "--idle",
                                                     std::to_string(seconds),
                                                     std::to_string(size.w),
                                                     std::to_string(size.h)};
        for (int i = 0; i < runs; i++) {
            const Measured l = measure({LAUNCHER_BIN}, launcher_env(true, gl, ""), seconds, nullptr,
                                       [&](pid_t pid) { resize_launcher(pid, size); });
            const Measured f =
                measure(floor_argv, floor_env(true, same_is_software), 0, &floor_renderer);
            lc.push_back(l.cpu_s / l.wall_s);
            fc.push_back(f.cpu_s / f.wall_s);
            lt.push_back((l.cpu_s + l.server_s) / l.wall_s);
            ft.push_back((f.cpu_s + f.server_s) / f.wall_s);
            // The software floor too, where the launcher draws with another renderer: the
            // cheapest floor may be that one.
            if (!same_is_software) {
                const Measured sf = measure(floor_argv, floor_env(true, true));
                sc.push_back(sf.cpu_s / sf.wall_s);
                st.push_back((sf.cpu_s + sf.server_s) / sf.wall_s);
            }
            if (first_size) {
                const Measured o = measure({LAUNCHER_BIN}, launcher_env(false, gl, ""), seconds);
                oc.push_back(o.cpu_s / o.wall_s);
            }
        }
        // With the X server's share: what the machine spends on each.
        const double floor_ratio = median(lt) / median(ft);
        state.SetIterationTime(median(lc));
        state.counters["launcher_cores"] = median(lc);
        state.counters["with_server"] = median(lt);
        state.counters["floor_cores"] = median(fc);
        state.counters["floor_with_server"] = median(ft);
        state.counters["floor_ratio"] = floor_ratio;
        std::string label =
            "x11 " + size_name(size) + ", launcher " + chosen + ", floor " + floor_renderer;
        if (first_size) {
            state.counters["offscreen_cores"] = median(oc);
            state.counters["offscreen_ratio"] = median(oc) / median(lc);
            label += "; offscreen, launcher " + off_chosen;
        }
        state.SetLabel(label);
        // The floor draws on the launcher's own renderer here, the cheapest floor for it.
        const std::string on = gl ? "opengl (forced)" : "own choice, " + chosen;
        goal(1, "idle / floor on " + floor_renderer + ", x11 " + size_name(size) + ", " + on,
             floor_ratio, IDLE_RATIO);
        goal(1, "idle cores with the X server's, x11 " + size_name(size) + ", " + on, median(lt),
             IDLE_CORES);
        const double cheapest = st.empty() ? median(ft) : std::min(median(ft), median(st));
        if (!sc.empty()) {
            state.counters["software_floor_cores"] = median(sc);
            state.counters["software_floor_with_server"] = median(st);
        }
        goal(4, "idle / cheapest floor, x11 " + size_name(size) + ", " + on, median(lt) / cheapest,
             IDLE_RATIO);
    }
}
BENCHMARK(BM_Idle)
    ->ArgsProduct({{0, 1}, {5}, {3}, {0, 1, 2}})
    ->ArgNames({"gl", "seconds", "runs", "size"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// `env` moved onto the headless sway that scripts/bench starts (BENCH_WAYLAND_RUNTIME_DIR and
// BENCH_WAYLAND_DISPLAY): SDL's Wayland driver, no X server.
std::vector<std::string> on_wayland(std::vector<std::string> env) {
    std::erase_if(env, [](const std::string &e) { return e.rfind("SDL_VIDEO_DRIVER", 0) == 0; });
    env.insert(env.end(),
               {"SDL_VIDEO_DRIVER=wayland", "DISPLAY",
                std::string("XDG_RUNTIME_DIR=") + std::getenv("BENCH_WAYLAND_RUNTIME_DIR"),
                std::string("WAYLAND_DISPLAY=") + std::getenv("BENCH_WAYLAND_DISPLAY")});
    return env;
}

// Cores used by an idle menu on native Wayland (the window tiled to sway's output), against
// the frame floor on the renderer the launcher takes there and against the cheaper floor,
// alternated. The floor shows the launcher's first frame stretched to the window.
void BM_IdleWayland(benchmark::State &state) {
    if (std::getenv("BENCH_WAYLAND_RUNTIME_DIR") == nullptr ||
        std::getenv("BENCH_WAYLAND_DISPLAY") == nullptr) {
        state.SkipWithError("no headless sway (scripts/bench starts one where sway is installed)");
        return;
    }
    const int seconds = static_cast<int>(state.range(0)), runs = static_cast<int>(state.range(1));
    std::string chosen;
    measure({"/proc/self/exe", "--which-renderer"}, on_wayland({"SDL_RENDER_DRIVER"}), 0, &chosen);
    // On Wayland SDL 3.2 has no window framebuffer: its software renderer draws into a surface
    // that SDL puts through a texture of its own.
    const std::vector<std::string> same = {"SDL_RENDER_DRIVER=" + chosen,
                                           "SDL_FRAMEBUFFER_ACCELERATION"};
    const std::vector<std::string> software = {"SDL_RENDER_DRIVER=software",
                                               "SDL_FRAMEBUFFER_ACCELERATION"};
    const std::vector<std::string> floor_argv = {FLOOR_BIN, frame_bmp(), "--idle",
                                                 std::to_string(seconds)};
    for (auto _ : state) {
        // With sway's share, where scripts/bench said which process it is.
        std::vector<double> lc, fc, sc;
        for (int i = 0; i < runs; i++) {
            const Measured l =
                measure({LAUNCHER_BIN}, on_wayland(launcher_env(false, false, "")), seconds);
            const Measured f = measure(floor_argv, on_wayland(same));
            const Measured sf = measure(floor_argv, on_wayland(software));
            if (!l.ok || !f.ok || !sf.ok) {
                state.SkipWithError("a run failed");
                return;
            }
            lc.push_back((l.cpu_s + l.server_s) / l.wall_s);
            fc.push_back((f.cpu_s + f.server_s) / f.wall_s);
            sc.push_back((sf.cpu_s + sf.server_s) / sf.wall_s);
        }
        state.SetIterationTime(median(lc));
        state.counters["launcher_cores"] = median(lc);
        state.counters["floor_cores"] = median(fc);
        state.counters["floor_ratio"] = median(lc) / median(fc);
        state.counters["software_floor_cores"] = median(sc);
        const int v = SDL_GetVersion();
        state.SetLabel("wayland (sway), launcher " + chosen + ", floor " + chosen +
                       " and software; SDL " + std::to_string(SDL_VERSIONNUM_MAJOR(v)) + "." +
                       std::to_string(SDL_VERSIONNUM_MINOR(v)) + "." +
                       std::to_string(SDL_VERSIONNUM_MICRO(v)));
        const std::string on = "own choice, " + chosen;
        goal(1, "idle / floor on " + chosen + ", wayland, " + on, median(lc) / median(fc),
             IDLE_RATIO);
        goal(1, "idle cores with sway's, wayland, " + on, median(lc), IDLE_CORES);
        goal(4, "idle / cheapest floor, wayland, " + on,
             median(lc) / std::min(median(fc), median(sc)), IDLE_RATIO);
    }
}
BENCHMARK(BM_IdleWayland)
    ->ArgsProduct({{5}, {3}})
    ->ArgNames({"seconds", "runs"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The window's pixels as the X server holds them.
std::string window_pixels(Display *d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    XImage *img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (img == nullptr) {
        return "";
    }
    std::string px(img->data, static_cast<size_t>(img->bytes_per_line) * img->height);
    XDestroyImage(img);
    return px;
}

// Milliseconds from a key's press (XTest, on the launcher's X server) to the first frame in
// which the window shows it: each of `presses` Downs (the selection moves), then as many
// Rights on an option row (a step, which also asks for a save). Each press is let go 50 ms
// later, and the next comes 50 ms after that.
void BM_KeyToFrame(benchmark::State &state) {
    const bool gl = state.range(0) == 1;
    if (no_display(state, true)) {
        return;
    }
    const int presses = static_cast<int>(state.range(1));
    const std::string chosen = launcher_renderer(true, gl);
    for (auto _ : state) {
        std::vector<double> down, step;
        bool shown = false;
        const auto keys = [&](pid_t pid) {
            Display *d = XOpenDisplay(nullptr);
            const Window w = d != nullptr ? launcher_window(pid) : 0;
            if (w == 0) {
                return;
            }
            shown = true;
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            usleep(300000); // the first frames, and the keyboard's arrival
            const auto press = [&](KeySym sym, std::vector<double> *into) {
                const KeyCode code = XKeysymToKeycode(d, sym);
                const std::string before = window_pixels(d, w);
                const double t0 = now_s();
                XTestFakeKeyEvent(d, code, True, 0);
                XFlush(d);
                while (into != nullptr && window_pixels(d, w) == before && now_s() - t0 < 1) {
                }
                if (into != nullptr) {
                    into->push_back((now_s() - t0) * 1e3);
                }
                usleep(50000);
                XTestFakeKeyEvent(d, code, False, 0);
                XFlush(d);
                usleep(50000);
            };
            for (int i = 0; i < presses; i++) {
                press(XK_Down, &down);
            }
            // From wherever the Downs left it to the first option row, DISPLAY.
            const int at = presses % ROW_COUNT;
            for (int i = 0; i < (ROW_FIRST_OPTION - at + ROW_COUNT) % ROW_COUNT; i++) {
                press(XK_Down, nullptr);
            }
            for (int i = 0; i < presses; i++) {
                press(XK_Right, &step);
            }
            XCloseDisplay(d);
        };
        (void)measure({LAUNCHER_BIN}, launcher_env(true, gl, ""), 0.1, nullptr, keys);
        if (!shown || down.empty() || step.empty()) {
            state.SkipWithError("the launcher's window never showed");
            return;
        }
        state.SetIterationTime(median(down) * 1e-3);
        state.counters["down_ms"] = median(down);
        state.counters["down_max_ms"] = *std::max_element(down.begin(), down.end());
        state.counters["step_ms"] = median(step);
        state.counters["step_max_ms"] = *std::max_element(step.begin(), step.end());
        state.SetLabel("x11, launcher " + chosen);
        const std::string on = gl ? "opengl (forced)" : "own choice, " + chosen;
        goal(3, "key to frame, median ms, Down, x11, " + on, median(down), KEY_MEDIAN_MS);
        goal(3, "key to frame, median ms, a step, x11, " + on, median(step), KEY_MEDIAN_MS);
        goal(3, "key to frame, slowest ms, x11, " + on,
             std::max(*std::max_element(down.begin(), down.end()),
                      *std::max_element(step.begin(), step.end())),
             KEY_SLOWEST_MS);
    }
}
BENCHMARK(BM_KeyToFrame)
    ->ArgsProduct({{0, 1}, {20}})
    ->ArgNames({"gl", "presses"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// ROM check
// ---------------------------------------------------------------------------

std::string image_file(long long header) {
    const std::string path = scratch() + "/image-" + std::to_string(header) + ".sfc";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::vector<unsigned char> data(static_cast<size_t>(ROM_SIZE + header));
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

void BM_RomCheck(benchmark::State &state) {
    const std::string path = image_file(state.range(0));
    std::snprintf(rom_path, sizeof rom_path, "%s", path.c_str());
    rom_check(); // into the page cache
    for (auto _ : state) {
        rom_check();
        benchmark::DoNotOptimize(rom_state);
    }
    state.SetBytesProcessed(state.iterations() * (ROM_SIZE + state.range(0)));
}
BENCHMARK(BM_RomCheck)
    ->Arg(0)
    ->Arg(COPIER_HEADER)
    ->ArgName("header")
    ->Unit(benchmark::kMicrosecond);

// The floor: read the whole file into memory and hash it with one libcrypto call.
void BM_RomFloor(benchmark::State &state) {
    const std::string path = image_file(state.range(0));
    std::vector<unsigned char> buf(static_cast<size_t>(ROM_SIZE + state.range(0)));
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        size_t got = 0;
        ssize_t n;
        while ((n = read(fd, buf.data() + got, buf.size() - got)) > 0) {
            got += static_cast<size_t>(n);
        }
        close(fd);
        unsigned char md[20];
        unsigned int len = 0;
        EVP_Digest(buf.data(), got, md, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(state.iterations() * (ROM_SIZE + state.range(0)));
}
BENCHMARK(BM_RomFloor)
    ->Arg(0)
    ->Arg(COPIER_HEADER)
    ->ArgName("header")
    ->Unit(benchmark::kMicrosecond);

void BM_RomCheckSparse4GiB(benchmark::State &state) {
    const std::string path = scratch() + "/huge.sfc";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, 4LL << 30) != 0) {
        state.SkipWithError("cannot make a sparse file");
        return;
    }
    close(fd);
    std::snprintf(rom_path, sizeof rom_path, "%s", path.c_str());
    for (auto _ : state) {
        rom_check();
        benchmark::DoNotOptimize(rom_state);
    }
}
BENCHMARK(BM_RomCheckSparse4GiB)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// One frame of drawing
// ---------------------------------------------------------------------------

// CPU time of this process, all its threads.
double process_cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Frames of the real window on the offscreen driver: 1024 by 640, the picture on, with SDL's
// own renderer (own = 0) or the launcher's choice; each until it is finished, which reading
// one pixel back waits for.
void BM_DrawWindow(benchmark::State &state) {
    SDL_Window *w = SDL_CreateWindow("Torvane", 2 * SCREEN_W, 2 * SCREEN_H, SDL_WINDOW_HIDDEN);
    ren = w == nullptr          ? nullptr
          : state.range(0) == 1 ? create_renderer(w)
                                : SDL_CreateRenderer(w, nullptr);
    if (ren == nullptr) {
        state.SkipWithError("no renderer");
        return;
    }
    SDL_SetRenderLogicalPresentation(ren, SCREEN_W, SCREEN_H, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    SDL_Texture *background = load_background();
    if (background == nullptr) {
        state.SkipWithError("no picture");
        return;
    }
    sel = 4;
    show_controls = state.range(1) == 1;
    set_status("ROM OK: TORVANE (USA) REV 1", SUCCESS_RGB);
    std::snprintf(rom_path, sizeof rom_path, "/home/player/roms/Torvane (USA) (Rev 1).sfc");
    rom_state = ROM_VALID;
    long long frames = 0;
    fill_rects = 0;
    fill_calls = 0;
    const SDL_Rect one = {0, 0, 1, 1};
    const double cpu0 = process_cpu_s();
    for (auto _ : state) {
        draw(background);
        SDL_Surface *px = SDL_RenderReadPixels(ren, &one);
        SDL_DestroySurface(px);
        frames++;
    }
    // A rasteriser's own threads do much of the work: the time of all of them.
    state.counters["all_threads_cpu_ms"] =
        frames ? (process_cpu_s() - cpu0) * 1e3 / static_cast<double>(frames) : 0;
    state.counters["rects_per_frame"] =
        frames ? static_cast<double>(fill_rects) / static_cast<double>(frames) : 0;
    state.counters["fill_calls_per_frame"] =
        frames ? static_cast<double>(fill_calls) / static_cast<double>(frames) : 0;
    state.SetLabel(std::string("offscreen, ") + SDL_GetRendererName(ren));
    SDL_DestroyTexture(background);
    SDL_DestroyRenderer(ren);
    ren = nullptr;
    SDL_DestroyWindow(w);
}
BENCHMARK(BM_DrawWindow)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"chosen", "controls"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

// --which-renderer: prints the name of the renderer that create_renderer picks under the
// environment's video driver.
int which_renderer() {
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        return 1;
    }
    SDL_Window *w = SDL_CreateWindow("Torvane", 2 * SCREEN_W, 2 * SCREEN_H, SDL_WINDOW_HIDDEN);
    ren = w != nullptr ? create_renderer(w) : nullptr;
    std::printf("%s\n", ren != nullptr ? SDL_GetRendererName(ren) : "none");
    SDL_Quit();
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--which-renderer") == 0) {
        return which_renderer();
    }
    // The in-process benchmarks draw on the offscreen driver; the launcher runs and the
    // floor pick their own drivers.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    // The picture beside the launcher in the build tree, as load_background finds it.
    std::snprintf(base_dir, sizeof base_dir, "%s/", LAUNCHER_DIR);
    std::snprintf(cfg_path, sizeof cfg_path, "%s/launcher.cfg", scratch().c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!goals().empty()) {
        std::printf("\nGoals (medians of alternated runs):\n");
        for (const std::string &line : goals()) {
            std::printf("%s\n", line.c_str());
        }
    }
    benchmark::Shutdown();
    SDL_Quit();
    return 0;
}
