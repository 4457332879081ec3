// Every file that the launcher opens, as a hostile user or a crash leaves it: settings files
// that are no files, a FIFO swapped in after a look, a screenshot path that is a FIFO, kills
// during saves, and directory paths too long to hold. Through the real program where the
// behaviour is the program's; through the functions where that is sharper.
#include "helpers.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// While `swap_on_stat` is set, the first stat of that path renames `swap_in` over it, right
// after the real stat has looked: the window in which a look-then-open check is fooled.
static std::string swap_on_stat, swap_in;
extern "C" int stat(const char *path, struct stat *st) noexcept {
    const int r = static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
    if (!swap_on_stat.empty() && swap_on_stat == path) {
        rename(swap_in.c_str(), path);
        swap_on_stat.clear();
    }
    return r;
}

// While set, ftruncate fails as a crash between the write and the cut would leave the file.
static bool ftruncate_fails = false;
extern "C" int ftruncate(int fd, off_t len) noexcept {
    if (ftruncate_fails) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_ftruncate, fd, len));
}

// While set, every pwrite reaches the file a page at a time, with this many microseconds
// between pages: the points at which Linux lets a kill cut a write, held open long enough
// for a kill to be aimed at them.
static int split_writes_us = 0;
extern "C" ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) noexcept {
    if (split_writes_us == 0) {
        return syscall(SYS_pwrite64, fd, buf, n, at);
    }
    const size_t page = 4096;
    size_t done = 0;
    while (done < n) {
        const size_t from = static_cast<size_t>(at) + done;
        const size_t chunk = std::min(n - done, page - from % page);
        const ssize_t w = syscall(SYS_pwrite64, fd, static_cast<const char *>(buf) + done, chunk,
                                  static_cast<off_t>(from));
        if (w <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : w;
        }
        done += static_cast<size_t>(w);
        if (done < n) {
            usleep(static_cast<useconds_t>(split_writes_us));
        }
    }
    return static_cast<ssize_t>(n);
}

namespace {

// A screenshot run of the real launcher with HOME in `home`; its time in *ms.
RunResult shot_run(const std::string &home, const std::string &shot, long long *ms,
                   EnvChanges extra = {}) {
    EnvChanges env = launcher_env(home, shot);
    for (const auto &[k, v] : extra) {
        env[k] = v;
    }
    const auto t0 = std::chrono::steady_clock::now();
    RunResult r = run({launcher_bin()}, env, "", 5000);
    *ms = ms_since(t0);
    return r;
}

TEST(HostileSettings, NeverHangAndGiveTheDefaults) {
    TempDir t;
    long long ms = 0;
    // The first frame of a start without any settings file.
    std::filesystem::create_directories(t / "plain/.config/torvane");
    ASSERT_TRUE(shot_run(t / "plain", t / "want.bmp", &ms).exited(0));
    const std::string want = read_file(t / "want.bmp");
    ASSERT_FALSE(want.empty());

    const struct {
        const char *what;
        std::function<void(const std::string &cfg)> make;
    } cases[] = {
        {"a FIFO", [](const std::string &cfg) { mkfifo(cfg.c_str(), 0644); }},
        {"a link to /dev/zero", [](const std::string &cfg) { symlink("/dev/zero", cfg.c_str()); }},
        {"a link to /dev/urandom",
         [](const std::string &cfg) { symlink("/dev/urandom", cfg.c_str()); }},
        {"a link to /dev/full", [](const std::string &cfg) { symlink("/dev/full", cfg.c_str()); }},
        {"a directory", [](const std::string &cfg) { mkdir(cfg.c_str(), 0755); }},
        {"a socket",
         [](const std::string &cfg) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", cfg.c_str());
             bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
             close(fd);
         }},
        {"1 GB",
         [](const std::string &cfg) {
             const int fd = open(cfg.c_str(), O_WRONLY | O_CREAT, 0644);
             (void)!ftruncate(fd, 1LL << 30);
             close(fd);
         }},
        {"a 100 MB line",
         [](const std::string &cfg) { write_file(cfg, "vsync=1" + std::string(100 << 20, '1')); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = t / "h";
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home + "/.config/torvane");
        const std::string cfg = home + "/.config/torvane/launcher.cfg";
        c.make(cfg);
        struct stat before;
        ASSERT_EQ(lstat(cfg.c_str(), &before), 0);
        const RunResult r = shot_run(home, t / "shot.bmp", &ms);
        EXPECT_TRUE(r.exited(0)) << (r.timed_out ? "hung" : r.err);
        EXPECT_LT(ms, 3000) << "the first frame comes at once";
        EXPECT_EQ(read_file(t / "shot.bmp"), want) << "the defaults are shown";
        struct stat after;
        ASSERT_EQ(lstat(cfg.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "left as it was";
        if (S_ISREG(before.st_mode)) {
            // A file with no valid line in its first bytes: the exit save writes the settings
            // shown.
            EXPECT_EQ(read_file(cfg), DEFAULT_CFG);
        } else {
            EXPECT_EQ(after.st_size, before.st_size) << "left as it was";
        }
        std::printf("[ INFO     ] %s: %lld ms\n", c.what, ms);
    }
    // A regular file counts up to the bound, and a larger one in its first bytes: the player's
    // values before a long comment are shown and kept.
    const std::string pad = "# " + std::string(97, '-') + "\n"; // a hand-written comment line
    const struct {
        const char *what;
        std::string text;
    } counted[] = {
        {"at the bound", "vsync=1\n" + std::string(CFG_MAX_BYTES - 8, '\n')},
        {"one byte over the bound", "vsync=1\n" + std::string(CFG_MAX_BYTES - 7, '\n')},
        {"comments far past the bound",
         [&] {
             std::string text = "vsync=1\n";
             while (text.size() <= 3 * CFG_MAX_BYTES) {
                 text += pad;
             }
             return text;
         }()},
    };
    const std::string cfg = t / "plain/.config/torvane/launcher.cfg";
    for (const auto &c : counted) {
        SCOPED_TRACE(c.what);
        write_file(cfg, c.text);
        ASSERT_TRUE(shot_run(t / "plain", t / "shot.bmp", &ms).exited(0));
        EXPECT_NE(read_file(t / "shot.bmp"), want) << "VSYNC shows ON";
        EXPECT_EQ(read_file(cfg), cfg_text({.vsync = 1}));
    }
}

TEST(HostileSettings, AFifoSwappedInAfterTheLookIsNeverOpened) {
    TempDir t;
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", (t / "launcher.cfg").c_str());
    const std::string image = t / "image.sfc";
    std::filesystem::copy_file(fixture_rom(), image);
    mkfifo((t / "fifo").c_str(), 0644);
    // In a child, so that a hang is a failure and not the end of the test program.
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        std::snprintf(rom_path, sizeof rom_path, "%s", image.c_str());
        swap_on_stat = image;
        swap_in = t / "fifo";
        rom_check();
        _exit(rom_state == ROM_VALID ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_FALSE(WIFSIGNALED(st)) << "the check blocked on the FIFO";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the file that was opened was judged";
}

TEST(HostileSettings, AScreenshotPathThatIsAFifoEndsTheRunWithoutAFile) {
    TempDir t;
    mkfifo((t / "fifo").c_str(), 0644);
    long long ms = 0;
    const RunResult r = shot_run(t / "home", t / "fifo", &ms);
    EXPECT_TRUE(r.exited(0)) << (r.timed_out ? "hung" : r.err);
    struct stat st;
    ASSERT_EQ(lstat((t / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(HostileSettings, PathsTooLongToHoldAreNeverUsed) {
    TempDir t;
    long long ms = 0;
    // XDG_CONFIG_HOME fits, its launcher.cfg does not: nothing is read, written or made.
    const std::string config = t / ("c" + std::string(1010 - t.path.size(), 'c'));
    const std::string data = t / ("d" + std::string(1020 - t.path.size(), 'd'));
    const RunResult r = shot_run(t / "home", t / "shot.bmp", &ms,
                                 {{"XDG_CONFIG_HOME", config}, {"XDG_DATA_HOME", data}});
    EXPECT_TRUE(r.exited(0)) << r.err;
    const std::vector<std::string> made = names_in(t.path);
    EXPECT_EQ(made, std::vector<std::string>{"shot.bmp"}) << "no stray file or directory";
}

// A save in a child, killed at a random moment, many times: launcher.cfg is always whole,
// and the next start leaves no temporary file behind.
TEST(KilledDuringSaves, TheFileIsWholeAndNoTemporaryOutlivesTheNextStart) {
    TempDir t;
    const std::string cfg = t / "launcher.cfg";
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
    ASSERT_TRUE(cfg_save());
    std::mt19937 rng(12345);
    int left_behind = 0;
    for (int kill_no = 0; kill_no < 300; kill_no++) {
        const int temps_before = temp_files(t.path);
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0;; i++) {
                opt[i % OPTION_COUNT].value =
                    (opt[i % OPTION_COUNT].value + 1) % opt[i % OPTION_COUNT].count;
                std::snprintf(rom_path, sizeof rom_path, "/images/%d.sfc", i);
                cfg_forget(); // set here, not stepped
                (void)cfg_save();
            }
        }
        usleep(std::uniform_int_distribution<useconds_t>(200, 5000)(rng));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string text = read_file(cfg);
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
        ASSERT_EQ(text.rfind("rom=", 0), 0u) << text;
        ASSERT_NE(text.find("\nvsync="), std::string::npos) << text;
        left_behind += temp_files(t.path) - temps_before;
        if (kill_no % 50 == 49) {
            cfg_load(); // what the next start does
            ASSERT_EQ(temp_files(t.path), 0);
        }
    }
    std::printf("[ INFO     ] kills that left a temporary file: %d of 300\n", left_behind);
    EXPECT_GT(left_behind, 0) << "no kill fell inside a save, so this showed nothing";
}

TEST(KilledDuringSaves, TheRealLauncherRemovesOnlyItsOwnStaleTemporaries) {
    TempDir t;
    const std::string dir = t / "home/.config/torvane";
    std::filesystem::create_directories(dir);
    write_file(dir + "/launcher.cfg", "vsync=1\n");
    // Stale and ours: the exact name a save makes, and no launcher holds it.
    for (const char *name :
         {".launcher.cfg.saving.0123456789abcdef", ".launcher.cfg.saving.ffffffffffffffff"}) {
        write_file(dir + "/" + name, "rom=/half");
    }
    // Not ours, or not stale: a user's backups (six letters fit the scheme of old), a name of
    // another shape, a directory, a file too large for a save, one that a saving launcher
    // holds, a temporary's name hard-linked to a file that someone keeps.
    const std::vector<std::string> kept = {".launcher.cfg.saving.0123456789abcde",
                                           ".launcher.cfg.saving.0123456789ABCDEF",
                                           ".launcher.cfg.saving.0123456789abcdef0",
                                           ".launcher.cfg.saving.Ab12Cd",
                                           ".launcher.cfg.saving.backup",
                                           ".launcher.cfg.saving.b1b1b1b1b1b1b1b1",
                                           ".launcher.cfg.saving.d1d1d1d1d1d1d1d1",
                                           ".launcher.cfg.saving.eeeeeeeeeeeeeeee",
                                           ".launcher.cfg.saving.ffff0000ffff0000",
                                           "kept-by-someone",
                                           "launcher.cfg.tmp.backup",
                                           "other.tmp.Ab12Cd"};
    for (const std::string &name : kept) {
        write_file(dir + "/" + name, "rom=/half");
    }
    std::filesystem::remove(dir + "/.launcher.cfg.saving.d1d1d1d1d1d1d1d1");
    mkdir((dir + "/.launcher.cfg.saving.d1d1d1d1d1d1d1d1").c_str(), 0755);
    std::filesystem::remove(dir + "/.launcher.cfg.saving.ffff0000ffff0000");
    ASSERT_EQ(link((dir + "/kept-by-someone").c_str(),
                   (dir + "/.launcher.cfg.saving.ffff0000ffff0000").c_str()),
              0);
    write_file(dir + "/.launcher.cfg.saving.b1b1b1b1b1b1b1b1",
               std::string(CFG_TEXT_SIZE + 1, '\n'));
    const int held = open((dir + "/.launcher.cfg.saving.eeeeeeeeeeeeeeee").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    long long ms = 0;
    const RunResult r = shot_run(t / "home", t / "shot.bmp", &ms);
    close(held);
    ASSERT_TRUE(r.exited(0)) << r.err;
    const std::vector<std::string> left = names_in(dir);
    std::vector<std::string> want = kept;
    want.push_back("launcher.cfg");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want) << "no lock file, no temporary of a save, nothing of anyone else's";
    EXPECT_EQ(read_file(dir + "/launcher.cfg"),
              DEFAULT_CFG.substr(0, DEFAULT_CFG.size() - 2) + "1\n")
        << "the exit save writes the whole file";
    EXPECT_EQ(read_file(dir + "/.launcher.cfg.saving.backup"), "rom=/half");
    EXPECT_EQ(read_file(dir + "/kept-by-someone"), "rom=/half");
}

// A launcher that saves again and again while others start: no start's clean-up takes the
// temporary of a save in progress, so every save lands.
TEST(KilledDuringSaves, AStartsCleanUpNeverTakesASaveInProgress) {
    TempDir t;
    const std::string cfg = t / "launcher.cfg";
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
    ASSERT_TRUE(cfg_save());
    // The saver saves until told to stop (a byte on `stop`), then reports its saves and its
    // failures on `report`: however fast the disk, the starts and the saves overlap.
    int stop[2], report[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t saver = fork();
    if (saver == 0) {
        close(stop[1]);
        close(report[0]);
        int counts[2] = {0, 0}; // saves, failures
        for (int i = 0;; i++) {
            pollfd p = {stop[0], POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                break;
            }
            opt[i % OPTION_COUNT].value =
                (opt[i % OPTION_COUNT].value + 1) % opt[i % OPTION_COUNT].count;
            cfg_forget(); // set here, not stepped
            counts[1] += cfg_save_within(2000) ? 0 : 1;
            counts[0]++;
        }
        (void)!write(report[1], counts, sizeof counts);
        _exit(0);
    }
    close(stop[0]);
    close(report[1]);
    const int starts = 300;
    for (int i = 0; i < starts; i++) {
        const pid_t starter = fork();
        if (starter == 0) {
            cfg_load(); // what each start does first
            _exit(0);
        }
        waitpid(starter, nullptr, 0);
    }
    (void)!write(stop[1], "x", 1);
    int counts[2] = {-1, -1};
    ASSERT_EQ(read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    waitpid(saver, nullptr, 0);
    close(stop[1]);
    close(report[0]);
    std::printf("[ INFO     ] %d saves during %d starts\n", counts[0], starts);
    EXPECT_GT(counts[0], 20) << "the saves ran alongside the starts";
    EXPECT_EQ(counts[1], 0) << "saves whose temporary a start removed";
    EXPECT_EQ(temp_files(t.path), 0);
}

// The temporaries of a save in `dir`, by name.
std::set<std::string> temporaries(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(".launcher.cfg.saving.", 0) == 0) {
            names.insert(e.path().filename());
        }
    }
    return names;
}

// Waits up to `ms` for a save's temporary to be made in the folder that `inotify_fd` watches.
bool temporary_made(int inotify_fd, int ms) {
    const auto t0 = std::chrono::steady_clock::now();
    alignas(inotify_event) char buf[4096];
    while (ms_since(t0) < ms) {
        pollfd p = {inotify_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(ms - ms_since(t0))) <= 0) {
            return false;
        }
        const ssize_t n = read(inotify_fd, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            if (e->len > 0 && std::string(e->name).rfind(".launcher.cfg.saving.", 0) == 0) {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return false;
}

// The real launcher killed at random moments of its run, which ends with the save of a new
// settings file: never a partial file, and nothing left once the next launcher has started.
// Half the kills fall anywhere in the run; the other half at a random moment from the making
// of the save's temporary on, its fsyncs made slow, so that many land inside the save: those
// leave their temporary behind, and are counted.
TEST(KilledDuringSaves, TheRealLauncherKilledAtAnyMoment) {
    TempDir t;
    const std::string dir = t / "home/.config/torvane";
    std::filesystem::create_directories(dir);
    EnvChanges env = launcher_env(t / "home", t / "shot.bmp");
    slow_fsync(env, 60);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(run({launcher_bin()}, env).exited(0));
    const long long run_ms = ms_since(t0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    std::mt19937 rng(777);
    int inside = 0, timed = 0;
    for (int i = 0; i < 60; i++) {
        std::filesystem::remove(dir + "/launcher.cfg");
        const std::set<std::string> before = temporaries(dir);
        char drain[4096];
        while (read(watch, drain, sizeof drain) > 0) {
        }
        const pid_t pid = spawn({launcher_bin()}, env);
        if (i % 2 == 0) {
            usleep(std::uniform_int_distribution<useconds_t>(
                0, static_cast<useconds_t>(run_ms * 1000))(rng));
        } else if (temporary_made(watch, static_cast<int>(std::max(2000LL, 10 * run_ms)))) {
            timed++;
            usleep(std::uniform_int_distribution<useconds_t>(0, 100000)(rng));
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "the launcher's run made no temporary: it never saved";
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string text = read_file(dir + "/launcher.cfg");
        EXPECT_TRUE(text.empty() || text == DEFAULT_CFG) << text;
        for (const std::string &name : temporaries(dir)) {
            inside += before.count(name) == 0 ? 1 : 0;
        }
    }
    close(watch);
    std::printf("[ INFO     ] kills inside a save: %d of 60 (a run: %lld ms; %d timed from the "
                "save's start)\n",
                inside, run_ms, timed);
    EXPECT_EQ(timed, 30) << "every timed run reached its save";
    EXPECT_GE(inside, 5) << "too few kills fell inside a save to show anything";
    long long ms = 0;
    ASSERT_TRUE(shot_run(t / "home", t / "shot.bmp", &ms).exited(0));
    EXPECT_EQ(temp_files(dir), 0);
}

TEST(SaveInPlace, AWritableFileInAFolderThatMayNotBeWritten) {
    TempDir t;
    const std::string cfg = writable_cfg_in_read_only_folder(t, "rom=/old.sfc\n");
    const std::string dir = t / "conf";
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
    opt[option_index("vsync")].value = 1;
    EXPECT_TRUE(as_unprivileged(cfg_save));
    EXPECT_EQ(read_file(cfg), cfg_text({.vsync = 1}));
    EXPECT_EQ(temp_files(dir), 0);
}

// The old text was longer (comments, CRLF, old values): a crash after the in-place write and
// before the cut must leave no line of it for the next start to read.
TEST(SaveInPlace, ACrashBeforeTheCutBringsNoOldValueBack) {
    TempDir t;
    const std::string old = "# written by hand, long ago, with many words in it\r\n"
                            "rom=/a/rather/long/path/to/an/old/image.sfc\r\n"
                            "display=1\r\nhires=0\r\nlookahead=0\r\nfarcars=0\r\nwide=1\r\n"
                            "speed=1\r\nvsync=1\r\n";
    const std::string cfg = writable_cfg_in_read_only_folder(t, old);
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
    ftruncate_fails = true;
    const bool saved = as_unprivileged(cfg_save);
    ftruncate_fails = false;
    EXPECT_FALSE(saved) << "the cut failed";
    const std::string left = read_file(cfg);
    EXPECT_EQ(left.size(), old.size()) << "padded to the old length";
    EXPECT_EQ(left.substr(0, DEFAULT_CFG.size()), DEFAULT_CFG);
    EXPECT_EQ(left.find_first_not_of('\n', DEFAULT_CFG.size()), std::string::npos)
        << "nothing of the old text survives";
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
    cfg_load();
    for (int i = 0; i < OPTION_COUNT; i++) {
        EXPECT_EQ(opt[i].value, default_values[i]) << opt[i].key;
    }
    EXPECT_STREQ(rom_path, "");
}

// What `text` reads as, from the defaults, as a start reads launcher.cfg.
std::string values_of(const std::string &text) {
    Settings got{};
    std::copy(default_values, default_values + OPTION_COUNT, got.value);
    cfg_parse(text.data(), std::min(text.size(), CFG_MAX_BYTES), &got);
    char out[CFG_TEXT_SIZE];
    return std::string(out, cfg_format(&got, out, sizeof out));
}

// A hand-edited file of 59,068 bytes, its keys spread through it (the display's line near its
// end), saved in place while kills are aimed at the writes: each kill leaves the old values or
// the new ones, never old lines read over new ones.
TEST(SaveInPlace, AKillAtAnyMomentLeavesTheOldValuesOrTheNew) {
    TempDir t;
    std::string old = "# my settings, by hand\nrom=/old/image.sfc\nhires=0\n";
    for (int i = 0; old.size() < 30000; i++) {
        old += "# a long note on why these are the settings I like, number " + std::to_string(i) +
               "\n";
    }
    old += "lookahead=1\nfarcars=0\n";
    while (old.size() < 59068 - 120) {
        old += "# more words, more words, more words, more words\n";
    }
    old += "display=1\nwide=1\nspeed=1\nvsync=1\n";
    old += std::string(59068 - old.size() - 1, '#') + "\n";
    ASSERT_EQ(old.size(), 59068u);
    const std::string cfg = writable_cfg_in_read_only_folder(t, old);
    const std::string old_values = values_of(old);
    const std::string new_text = cfg_text({.rom = "/new.sfc", .hires = 3, .lookahead = 2});
    ASSERT_NE(old_values, new_text);
    // One save of the child below: its pid, once it is about to save.
    const auto start_save = [&] {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(99);
            }
            reset_launcher_state();
            std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
            std::snprintf(rom_path, sizeof rom_path, "/new.sfc");
            const int values[] = {0, 3, 2, 1, 0, 0, 0};
            for (int i = 0; i < OPTION_COUNT; i++) {
                opt[i].value = values[i];
            }
            split_writes_us = 300;
            (void)!write(ready[1], "x", 1);
            _exit(cfg_save() ? 0 : 1);
        }
        close(ready[1]);
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        return pid;
    };
    // How long a save takes: the median of five that nothing cuts, since one save alone timed
    // on a loaded machine may take several times as long, and kills spread over that time
    // then mostly come after the write.
    std::vector<long long> saves;
    for (int i = 0; i < 5; i++) {
        write_file(cfg, old);
        const auto t0 = std::chrono::steady_clock::now();
        int st = 0;
        waitpid(start_save(), &st, 0);
        saves.push_back(ms_since(t0) * 1000 + 1000);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        ASSERT_EQ(read_file(cfg), new_text) << "a save that nothing cut";
    }
    std::sort(saves.begin(), saves.end());
    const long long save_us = saves[saves.size() / 2];
    std::mt19937 rng(4242);
    // Until 200 kills have cut the save, or 1,000 have been tried.
    int cut = 0, kills = 0;
    for (int i = 0; cut < 200 && i < 1000; i++, kills++) {
        write_file(cfg, old);
        const pid_t pid = start_save();
        usleep(std::uniform_int_distribution<useconds_t>(0, static_cast<useconds_t>(save_us))(rng));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string text = read_file(cfg);
        cut += text != old && text != new_text ? 1 : 0;
        const std::string got = values_of(text);
        ASSERT_TRUE(got == old_values || got == new_text) << "kill " << i << " left a mixture:\n"
                                                          << got;
    }
    std::printf("[ INFO     ] kills inside the write: %d of %d (a save: %lld us)\n", cut, kills,
                save_us);
    EXPECT_GE(cut, 200) << "too few kills fell inside the write to show anything";
}

// What the player sees of the settings file through the real program.
TEST(ExitSave, ARunThatChangedNothingWritesTheEightLines) {
    TempDir t;
    const std::string dir = t / "home/.config/torvane";
    std::filesystem::create_directories(dir);
    write_file(dir + "/launcher.cfg", "hires=1\n");
    long long ms = 0;
    const RunResult r = shot_run(t / "home", t / "shot.bmp", &ms);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(read_file(dir + "/launcher.cfg"), cfg_text({.hires = 1}));
}

// launcher.cfg a link whose target is longer than a path may be: cut, the target would name
// another file beside the real one (".../launc"), which must never be written.
TEST(ExitSave, ALinkToATargetTooLongToHoldIsNeverWrittenThrough) {
    TempDir t;
    std::string deep = t.path;
    while (deep.size() < 1017) {
        const std::size_t n = std::min<std::size_t>(200, 1017 - deep.size() - 1);
        deep += "/" + std::string(n, 'd');
    }
    ASSERT_EQ(deep.size(), 1017u);
    std::filesystem::create_directories(deep);
    const std::string target = deep + "/launcher.cfg";
    ASSERT_EQ(target.size(), 1030u);
    write_file(target, "vsync=1\n");
    write_file(deep + "/launc", "a file of the user's\n");
    const std::string conf = t / "home/.config/torvane";
    std::filesystem::create_directories(conf);
    ASSERT_EQ(symlink(target.c_str(), (conf + "/launcher.cfg").c_str()), 0);
    long long ms = 0;
    const RunResult r = shot_run(t / "home", t / "shot.bmp", &ms);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(read_file(deep + "/launc"), "a file of the user's\n");
    EXPECT_EQ(read_file(target), "vsync=1\n");
    const std::vector<std::string> left = names_in(deep);
    EXPECT_EQ(left, (std::vector<std::string>{"launc", "launcher.cfg"}));
}

} // namespace
