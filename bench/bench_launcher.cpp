// The launcher measured against its floor, side by side in one run:
//   start-up   torvane-launcher in screenshot mode against the floor program, alternated,
//              under the offscreen driver and under X11 (when there is a display)
//   idle       CPU time for 10 s of the menu against the floor's bare vsync loop (X11)
//   rom check  rom_check on a 1 MiB image (with and without its header) from the page
//              cache against read-whole-file-and-hash-once; a 4 GiB sparse file
//   frame      draw for the menu and the controls page on the software renderer and on
//              the real window's renderer (offscreen driver), with the filled rectangles
//              issued per frame
#include "launcher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    long max_rss_kb = 0;
    bool ok = false;
};

// Runs argv with `env` added to the environment; after `stop_after_s` (when > 0) sends it
// SIGTERM, which SDL turns into a quit. Measures wall time, CPU time and peak memory.
Measured measure(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 double stop_after_s = 0) {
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
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Measured m;
    const double t0 = now_s();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
        return m;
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
    m.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    m.max_rss_kb = ru.ru_maxrss;
    m.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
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

void BM_Startup(benchmark::State &state) {
    const bool x11 = state.range(0) == 1;
    if (x11 && std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    const std::string home = scratch() + (x11 ? "/home-x11" : "/home-off");
    const std::string driver = std::string("SDL_VIDEO_DRIVER=") + (x11 ? "x11" : "offscreen");
    const std::vector<std::string> env = {
        driver, "HOME=" + home,
        "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "LAUNCHER_SHOT=" + scratch() + "/l.bmp"};
    const int runs = static_cast<int>(state.range(1));
    for (auto _ : state) {
        std::vector<double> lw, fw;
        std::vector<long> lr, fr;
        for (int i = 0; i < runs; i++) {
            const Measured l = measure({LAUNCHER_BIN}, env);
            const Measured f = measure({FLOOR_BIN, scratch() + "/f.bmp"}, {driver});
            if (!l.ok || !f.ok) {
                state.SkipWithError("a run failed");
                return;
            }
            lw.push_back(l.wall_s);
            fw.push_back(f.wall_s);
            lr.push_back(l.max_rss_kb);
            fr.push_back(f.max_rss_kb);
        }
        state.SetIterationTime(median(lw));
        state.counters["floor_ms"] = median(fw) * 1e3;
        state.counters["launcher_ms"] = median(lw) * 1e3;
        state.counters["time_ratio"] = median(lw) / median(fw);
        state.counters["floor_rss_MB"] = static_cast<double>(median(fr)) / 1024.0;
        state.counters["launcher_rss_MB"] = static_cast<double>(median(lr)) / 1024.0;
        state.counters["rss_ratio"] =
            static_cast<double>(median(lr)) / static_cast<double>(median(fr));
    }
}
BENCHMARK(BM_Startup)
    ->ArgsProduct({{0, 1}, {11}})
    ->ArgNames({"x11", "runs"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Idle(benchmark::State &state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    const int seconds = static_cast<int>(state.range(0));
    const std::vector<std::string> env = {"SDL_VIDEO_DRIVER=x11",
                                          "HOME=" + scratch() + "/home-idle",
                                          "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "LAUNCHER_SHOT"};
    // (a name without "=" is removed from the environment)
    for (auto _ : state) {
        std::vector<double> lc, fc;
        for (int i = 0; i < 2; i++) {
            const Measured l = measure({LAUNCHER_BIN}, env, seconds);
            const Measured f =
                measure({FLOOR_BIN, "--idle", std::to_string(seconds)}, {"SDL_VIDEO_DRIVER=x11"});
            lc.push_back(l.cpu_s);
            fc.push_back(f.cpu_s);
        }
        state.SetIterationTime(median(lc));
        state.counters["floor_cpu_s"] = median(fc);
        state.counters["launcher_cpu_s"] = median(lc);
        state.counters["cpu_ratio"] = median(lc) / median(fc);
    }
}
BENCHMARK(BM_Idle)->Arg(10)->ArgName("seconds")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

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

void draw_frames(benchmark::State &state, bool controls) {
    sel = 4;
    show_controls = controls;
    set_status("ROM OK: TORVANE (USA) REV 1", SUCCESS_RGB);
    std::snprintf(rom_path, sizeof rom_path, "/home/player/roms/Torvane (USA) (Rev 1).sfc");
    rom_state = ROM_VALID;
    long long frames = 0;
    fill_rects = 0;
    fill_calls = 0;
    for (auto _ : state) {
        draw(nullptr);
        SDL_FlushRenderer(ren);
        frames++;
    }
    state.counters["rects_per_frame"] =
        frames ? static_cast<double>(fill_rects) / static_cast<double>(frames) : 0;
    state.counters["fill_calls_per_frame"] =
        frames ? static_cast<double>(fill_calls) / static_cast<double>(frames) : 0;
}

void BM_DrawSoftware(benchmark::State &state) {
    SDL_Surface *s = SDL_CreateSurface(512, 320, SDL_PIXELFORMAT_XRGB8888);
    ren = SDL_CreateSoftwareRenderer(s);
    draw_frames(state, state.range(0) == 1);
    SDL_DestroyRenderer(ren);
    ren = nullptr;
    SDL_DestroySurface(s);
}
BENCHMARK(BM_DrawSoftware)->Arg(0)->Arg(1)->ArgName("controls")->Unit(benchmark::kMicrosecond);

void BM_DrawWindow(benchmark::State &state) {
    SDL_Window *w = SDL_CreateWindow("Torvane", 1024, 640, 0);
    ren = w ? SDL_CreateRenderer(w, nullptr) : nullptr;
    if (ren == nullptr) {
        state.SkipWithError("no renderer");
        return;
    }
    SDL_SetRenderLogicalPresentation(ren, 512, 320, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    draw_frames(state, state.range(0) == 1);
    state.SetLabel(SDL_GetRendererName(ren));
    SDL_DestroyRenderer(ren);
    ren = nullptr;
    SDL_DestroyWindow(w);
}
BENCHMARK(BM_DrawWindow)->Arg(0)->Arg(1)->ArgName("controls")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // The in-process benchmarks draw on the offscreen driver; the launcher runs and the
    // floor pick their own drivers.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    std::snprintf(cfg_path, sizeof cfg_path, "%s/launcher.cfg", scratch().c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SDL_Quit();
    return 0;
}
