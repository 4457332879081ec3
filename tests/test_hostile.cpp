// Hostile picks through the real take-over (a path in the hand-off slot, then a frame), an
// unreadable one as an unprivileged user among them, and faults of the game; after each the
// launcher goes on drawing and answering input.
#include "launcher.h"
#include "sdl_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The launcher answers a key: Down moves the selection, and a frame is drawn.
void answers_input() {
    const int before = sel;
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = SDLK_DOWN;
    e.key.down = true;
    SDL_PushEvent(&e);
    EXPECT_FALSE(run_frame(test_window, nullptr));
    EXPECT_EQ(sel, (before + 1) % ROW_COUNT);
}

TEST(HostilePicks, EachGetsItsVerdictPromptly) {
    TempDir t;
    TempDir mem(true); // the take-over also saves the settings; the disk's speed is not ours
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", (mem / "launcher.cfg").c_str());
    mkfifo((t / "fifo").c_str(), 0644);
    write_file(t / "empty", "");
    write_file(t / "short", std::string(512, 'x'));
    {
        const int fd = open((t / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, 4LL << 30), 0) << "a 4 GiB sparse file";
        close(fd);
    }
    symlink((t / "loop-b").c_str(), (t / "loop-a").c_str());
    symlink((t / "loop-a").c_str(), (t / "loop-b").c_str());
    const std::string cases[] = {t / "missing", t.path,      t / "fifo", "/dev/zero",
                                 t / "empty",   t / "short", t / "huge", t / "loop-a"};
    // A frame before the first pick: the renderer's own first one (its texture, its shaders;
    // 120 ms under the sanitizers on a loaded machine) is not the pick's to pay.
    EXPECT_FALSE(run_frame(test_window, nullptr));
    for (const std::string &path : cases) {
        SCOPED_TRACE(path);
        status[0] = '\0';
        deliver_pick(path.c_str());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(run_frame(test_window, nullptr));
        EXPECT_LT(ms_since(t0), 100);
        EXPECT_EQ(rom_state, ROM_INVALID);
        EXPECT_STREQ(status, "NOT TORVANE (USA) REV 1");
        EXPECT_EQ(std::string(rom_path), path);
        cfg_flush();
        EXPECT_NE(read_file(cfg_path).find("rom=" + path + "\n"), std::string::npos);
        answers_input();
    }
}

TEST(HostilePicks, PathsThatLauncherCfgCannotHoldAreRefused) {
    TempDir mem(true);
    const std::string fits = "/" + std::string(1022, 'p'); // 1023 bytes, the most there is room for
    const struct {
        const char *what;
        std::string path;
        const char *status; // nullptr: taken over as usual
    } cases[] = {
        {"a line feed", "/games/a\nrom=/games/forged.sfc",
         "THAT PATH HAS A LINE BREAK: RENAME THE FILE"},
        // Only a line feed ends a line of launcher.cfg; a carriage return is a byte of the path.
        {"a carriage return", "/games/a\rvsync=1.sfc\r", nullptr},
        {"1024 bytes", fits + "p", "THAT PATH IS TOO LONG: MOVE THE FILE"},
        {"1030 bytes", fits + std::string(7, 'p'), "THAT PATH IS TOO LONG: MOVE THE FILE"},
        {"1023 bytes", fits, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        std::snprintf(cfg_path, sizeof cfg_path, "%s", (mem / "launcher.cfg").c_str());
        std::snprintf(rom_path, sizeof rom_path, "%s", fixture_rom().c_str());
        rom_check();
        ASSERT_TRUE(cfg_save());
        const std::string saved = read_file(cfg_path);
        // As a drop delivers it, and as the dialog does.
        for (const bool dropped : {true, false}) {
            SCOPED_TRACE(dropped ? "dropped" : "from the dialog");
            status[0] = '\0';
            if (dropped) {
                bool quit = false;
                for (const Uint32 type :
                     {SDL_EVENT_DROP_BEGIN, SDL_EVENT_DROP_FILE, SDL_EVENT_DROP_COMPLETE}) {
                    SDL_Event e{};
                    e.type = type;
                    e.drop.data = type == SDL_EVENT_DROP_FILE ? c.path.c_str() : nullptr;
                    handle_event(&e, test_window, &quit);
                }
            } else {
                const char *list[] = {c.path.c_str(), nullptr};
                picked_cb(nullptr, list, 0);
            }
            EXPECT_FALSE(run_frame(test_window, nullptr));
            if (c.status == nullptr) {
                EXPECT_EQ(std::string(rom_path), c.path);
                EXPECT_STREQ(status, "NOT TORVANE (USA) REV 1");
                cfg_flush();
                EXPECT_EQ(read_file(cfg_path).rfind("rom=" + c.path + "\n", 0), 0u);
                reset_launcher_state();
                std::snprintf(cfg_path, sizeof cfg_path, "%s", (mem / "launcher.cfg").c_str());
                cfg_load();
                EXPECT_EQ(std::string(rom_path), c.path) << "read back byte for byte";
                continue;
            }
            EXPECT_STREQ(status, c.status);
            EXPECT_EQ((std::vector<int>{status_r, status_g, status_b}),
                      (std::vector<int>{ERROR_RGB}));
            EXPECT_LE(std::strlen(status) * (GLYPH_SIZE + 1) + 24, static_cast<size_t>(SCREEN_W))
                << "within the status line";
            EXPECT_EQ(std::string(rom_path), fixture_rom()) << "nothing changes";
            EXPECT_EQ(rom_state, ROM_VALID);
            cfg_flush();
            EXPECT_EQ(read_file(cfg_path), saved) << "launcher.cfg gains no line";
        }
    }
}

// SDL turns a bare name in a drop's list into an empty path (or the name itself): neither
// names a local file, and neither may erase the chosen image.
TEST(HostilePicks, ADropThatNamesNoAbsolutePathChangesNothing) {
    TempDir mem(true);
    for (const char *name : {"", "A.sfc", "x", "games/torvane.sfc"}) {
        SCOPED_TRACE(testing::Message() << "\"" << name << "\"");
        reset_launcher_state();
        std::snprintf(cfg_path, sizeof cfg_path, "%s", (mem / "launcher.cfg").c_str());
        std::snprintf(rom_path, sizeof rom_path, "%s", fixture_rom().c_str());
        rom_check();
        ASSERT_TRUE(cfg_save());
        bool quit = false;
        for (const Uint32 type :
             {SDL_EVENT_DROP_BEGIN, SDL_EVENT_DROP_FILE, SDL_EVENT_DROP_COMPLETE}) {
            SDL_Event e{};
            e.type = type;
            e.drop.data = type == SDL_EVENT_DROP_FILE ? name : nullptr;
            handle_event(&e, test_window, &quit);
        }
        EXPECT_FALSE(run_frame(test_window, nullptr));
        EXPECT_EQ(std::string(rom_path), fixture_rom());
        EXPECT_EQ(rom_state, ROM_VALID);
        EXPECT_STREQ(status, "");
        EXPECT_EQ(read_file(cfg_path).rfind("rom=" + fixture_rom() + "\n", 0), 0u);
    }
}

TEST(HostilePicks, UnreadableFileAsAnotherUser) {
    TempDir t(true); // the take-over also saves the settings; the disk's speed is not ours
    chmod(t.path.c_str(), 0777);
    const std::string image = t / "unreadable.sfc";
    write_file(image, read_file(fixture_rom()));
    chmod(image.c_str(), 0);
    const std::string cfg = t / "launcher.cfg";
    const bool ok = as_unprivileged([&]() -> bool {
        reset_launcher_state();
        std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
        const auto start = std::chrono::steady_clock::now();
        deliver_pick(image.c_str());
        pick_takeover();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        cfg_flush(); // before the child ends
        return rom_state == ROM_INVALID && std::strcmp(status, "NOT TORVANE (USA) REV 1") == 0 &&
               ms < 100 && std::strcmp(rom_path, image.c_str()) == 0;
    });
    EXPECT_TRUE(ok);
    EXPECT_NE(read_file(cfg).find("rom=" + image + "\n"), std::string::npos)
        << "saved all the same";
}

// The children of this process named torvane.
std::vector<pid_t> game_children() {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (dirent *e = readdir(d)) {
        const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(torvane)") == std::string::npos) {
            continue;
        }
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid()) {
            found.push_back(std::atoi(e->d_name));
        }
    }
    closedir(d);
    return found;
}

TEST(GameFaults, WindowComesBackAndAnswers) {
    TempDir t;
    std::filesystem::create_directories(t / "bin");
    std::filesystem::create_directories(t / "save");
    const struct {
        const char *what;
        bool game;
        const char *exit_code; // nullptr: the game sleeps until it is killed
        const char *status;
    } cases[] = {
        {"killed mid-run", true, nullptr, "THE GAME STOPPED WITH AN ERROR"},
        {"exits at once", true, "0", ""},
        {"never exec'd", false, "0", "THE GAME IS MISSING"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        std::snprintf(cfg_path, sizeof cfg_path, "%s", (t / "launcher.cfg").c_str());
        std::snprintf(base_dir, sizeof base_dir, "%s/", (t / "bin").c_str());
        std::snprintf(save_dir, sizeof save_dir, "%s", (t / "save").c_str());
        std::filesystem::remove(t / "bin/torvane");
        if (c.game) {
            install_fake_game(t / "bin");
        }
        setenv("FAKE_GAME_SLEEP_MS", c.exit_code ? "0" : "60000", 1);
        setenv("FAKE_GAME_EXIT", c.exit_code ? c.exit_code : "0", 1);
        std::thread killer;
        if (c.exit_code == nullptr) {
            killer = std::thread([] {
                for (int i = 0; i < 500; i++) {
                    for (pid_t p : game_children()) {
                        kill(p, SIGKILL);
                        return;
                    }
                    usleep(10000);
                }
            });
        }
        std::snprintf(rom_path, sizeof rom_path, "%s", fixture_rom().c_str());
        rom_state = ROM_VALID;
        {
            // The missing game's line goes to standard error; keep it out of the test log.
            const int saved = dup(2);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(null);
            const auto t0 = std::chrono::steady_clock::now();
            run_game(test_window);
            EXPECT_LT(ms_since(t0), 10000);
            dup2(saved, 2);
            close(saved);
        }
        if (killer.joinable()) {
            killer.join();
        }
        EXPECT_STREQ(status, c.status);
        EXPECT_FALSE(SDL_GetWindowFlags(test_window) & SDL_WINDOW_HIDDEN) << "the window is back";
        answers_input();
    }
    unsetenv("FAKE_GAME_SLEEP_MS");
    unsetenv("FAKE_GAME_EXIT");
}

} // namespace
