// The option table, cfg_load's reading rules, cfg_save's file and its failure modes, and
// opt_cycle.
#include "helpers.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <filesystem>
#include <functional>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// While set (in a child), every fsync takes this many milliseconds longer, as on a slow card.
static int slow_fsync_ms = 0;
extern "C" int fsync(int fd) noexcept {
    if (slow_fsync_ms > 0) {
        usleep(static_cast<useconds_t>(slow_fsync_ms) * 1000);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

void reset_state(const std::string &cfg) {
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
}

std::vector<int> values() {
    std::vector<int> v;
    for (const Option &o : opt) {
        v.push_back(o.value);
    }
    return v;
}

TEST(OptionTable, RowsNamesAndDefaults) {
    const struct {
        const char *label, *key;
        std::vector<std::string> names;
        int value;
    } want[] = {
        {"DISPLAY", "display", {"WINDOW", "FULLSCREEN"}, 0},
        {"3D RESOLUTION", "hires", {"ORIGINAL", "2X", "3X", "4X"}, 2},
        {"LOOK-AHEAD", "lookahead", {"OFF", "1 FRAME", "2 FRAMES", "3 FRAMES"}, 3},
        {"FAR CARS IN 3D", "farcars", {"OFF", "ON"}, 1},
        {"WIDE VIEW (EXPERIMENTAL)", "wide", {"OFF", "ON"}, 0},
        {"GAME SPEED", "speed", {"SMOOTH 60 FPS", "ORIGINAL"}, 0},
        {"VSYNC", "vsync", {"OFF", "ON"}, 0},
    };
    ASSERT_EQ(std::size(want), static_cast<size_t>(OPTION_COUNT));
    for (int i = 0; i < OPTION_COUNT; i++) {
        SCOPED_TRACE(want[i].label);
        EXPECT_STREQ(opt[i].label, want[i].label);
        EXPECT_STREQ(opt[i].key, want[i].key);
        ASSERT_EQ(opt[i].count, static_cast<int>(want[i].names.size()));
        for (int v = 0; v < opt[i].count; v++) {
            EXPECT_EQ(opt[i].names[v], want[i].names[v]);
        }
        EXPECT_EQ(initial_values[static_cast<size_t>(i)], want[i].value) << "the default";
    }
}

TEST(CfgLoad, TableOfFiles) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    const std::string long_rom(1100, 'r');
    const std::string piece_rom(1195, 'p'); // "rom=" + 1195 bytes fill one 1199-byte read
    const struct {
        const char *name;
        std::optional<std::string> file; // nullopt: no file at all
        std::string rom;
        std::map<std::string, int> changed; // by key; every other option keeps its default
    } cases[] = {
        {"no file: defaults", std::nullopt, "", {}},
        {"only a rom line", "rom=/games/t.sfc\n", "/games/t.sfc", {}},
        {"empty value reads 0", "hires=\n", "", {{"hires", 0}}},
        {"letter value reads 0", "hires=x3\nlookahead=abc\n", "", {{"hires", 0}, {"lookahead", 0}}},
        // A blank and 3 is value 3, which the table names 4X.
        {"leading blanks skipped", "hires= 3\n", "", {{"hires", 3}}},
        {"trailing text ignored", "hires=1x\n", "", {{"hires", 1}}},
        {"negative ignored", "display=-1\n", "", {}},
        {"too large ignored", "lookahead=4\nvsync=2\n", "", {}},
        {"low 32 bits of 2^32+2", "lookahead=4294967298\n", "", {{"lookahead", 2}}},
        {"low 32 bits of 2^32+1", "hires=4294967297\n", "", {{"hires", 1}}},
        {"beyond 64 bits is -1", "display=1\ndisplay=99999999999999999999\n", "", {{"display", 1}}},
        {"beyond -64 bits is 0", "farcars=-99999999999999999999\n", "", {{"farcars", 0}}},
        {"key with blanks or capitals", " vsync=1\nvsync =1\nVSYNC=1\n", "", {}},
        {"last accepted wins", "wide=1\nwide=0\nspeed=1\nspeed=7\n", "", {{"speed", 1}}},
        {"empty rom line after a full one", "rom=/a.sfc\nrom=\n", "", {}},
        {"= inside the rom path", "rom=/x=y/a=b.sfc\n", "/x=y/a=b.sfc", {}},
        {"lines without = skipped", "garbage\n\nrom\nvsync=1\n", "", {{"vsync", 1}}},
        {"CRLF line ends",
         "rom=/a.sfc\r\ndisplay=1\r\nhires=0\r\n",
         "/a.sfc\r",
         {{"display", 1}, {"hires", 0}}},
        {"no final line feed", "vsync=1", "", {{"vsync", 1}}},
        // Cut to fit rom_path, either would name another file.
        {"rom over 1023 bytes passed over", "rom=/a.sfc\nrom=" + long_rom + "\n", "/a.sfc", {}},
        {"a long line continues as a further line",
         "rom=" + piece_rom + "vsync=1\n",
         "",
         {{"vsync", 1}}},
        {"every key",
         cfg_text({.rom = "r",
                   .display = 1,
                   .hires = 0,
                   .lookahead = 1,
                   .farcars = 0,
                   .wide = 1,
                   .speed = 1,
                   .vsync = 1}),
         "r",
         {{"display", 1},
          {"hires", 0},
          {"lookahead", 1},
          {"farcars", 0},
          {"wide", 1},
          {"speed", 1},
          {"vsync", 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_state(cfg);
        unlink(cfg.c_str());
        if (c.file) {
            write_file(cfg, *c.file);
        }
        cfg_load();
        EXPECT_EQ(rom_path, c.rom);
        std::vector<int> want(default_values, default_values + OPTION_COUNT);
        for (const auto &[key, value] : c.changed) {
            int known = 0;
            for (int i = 0; i < OPTION_COUNT; i++) {
                if (key == opt[i].key) {
                    want[i] = value;
                    known++;
                }
            }
            ASSERT_EQ(known, 1) << "the table names an option that is not there: " << key;
        }
        EXPECT_EQ(values(), want);
    }
}

TEST(CfgSave, DefaultFileBytesAndRoundTrip) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    reset_state(cfg);
    ASSERT_TRUE(cfg_save());
    EXPECT_EQ(read_file(cfg), cfg_text({}));
    struct stat st;
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "a new file gets what a plain open gives";

    std::snprintf(rom_path, sizeof rom_path, "/roms/with=equals and spaces.sfc");
    const std::vector<int> set = {1, 0, 1, 0, 1, 1, 1};
    for (int i = 0; i < OPTION_COUNT; i++) {
        opt[i].value = set[i];
    }
    cfg_forget(); // set here, not stepped: every value is this launcher's to save
    ASSERT_TRUE(cfg_save());
    reset_state(cfg);
    cfg_load();
    EXPECT_STREQ(rom_path, "/roms/with=equals and spaces.sfc");
    EXPECT_EQ(values(), set);
    EXPECT_EQ(temp_files(dir.path), 0);
}

TEST(CfgSave, LineFeedInPathIsTheFormatsLimit) {
    TempDir dir;
    reset_state(dir / "launcher.cfg");
    std::snprintf(rom_path, sizeof rom_path, "/a\nvsync=1");
    ASSERT_TRUE(cfg_save());
    reset_state(dir / "launcher.cfg");
    cfg_load();
    EXPECT_STREQ(rom_path, "/a");
    // The rest of the path is read as a line of its own, and the real vsync line, which
    // comes later in the file, wins.
    EXPECT_EQ(opt[option_index("vsync")].value, 0);
}

TEST(CfgSave, KeepsSymlinkAndMode) {
    TempDir dir;
    mkdir((dir / "dotfiles").c_str(), 0755);
    mkdir((dir / "conf").c_str(), 0755);
    const std::string target = dir / "dotfiles/launcher.cfg";
    write_file(target, "rom=/old\n");
    chmod(target.c_str(), 0640);
    ASSERT_EQ(symlink("../dotfiles/launcher.cfg", (dir / "conf/launcher.cfg").c_str()), 0);
    reset_state(dir / "conf/launcher.cfg");
    std::snprintf(rom_path, sizeof rom_path, "/new.sfc");
    ASSERT_TRUE(cfg_save());
    struct stat st;
    ASSERT_EQ(lstat((dir / "conf/launcher.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link survives";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(target).rfind("rom=/new.sfc\n", 0), 0u);
    EXPECT_EQ(temp_files(dir / "dotfiles") + temp_files(dir / "conf"), 0);
}

// Each failure leaves the old file byte for byte, the values in memory, and no temporary
// file.
TEST(CfgSave, FailuresLoseNothing) {
    const std::string old = cfg_text({.rom = "/kept.sfc",
                                      .display = 1,
                                      .hires = 0,
                                      .lookahead = 1,
                                      .farcars = 0,
                                      .wide = 1,
                                      .speed = 1,
                                      .vsync = 1});
    const struct {
        const char *name;
        // Prepares the directory; returns false with a reason when the case cannot run here.
        std::function<bool(const std::string &dir, std::string *why)> setup;
        std::function<bool()> save; // runs cfg_save in whatever way the fault needs
    } cases[] = {
        // A writable file in such a folder is saved in place (SaveInPlace.*).
        {"a read-only launcher.cfg in a folder that may not be written",
         [&](const std::string &d, std::string *) {
             write_file(d + "/launcher.cfg", old);
             chmod((d + "/launcher.cfg").c_str(), 0444);
             chmod(d.c_str(), 0555);
             return true;
         },
         [] { return as_unprivileged(cfg_save); }},
        {"read-only launcher.cfg in a writable directory",
         [&](const std::string &d, std::string *) {
             write_file(d + "/launcher.cfg", old);
             chmod((d + "/launcher.cfg").c_str(), 0444);
             chown(d.c_str(), 65534, 65534);
             chown((d + "/launcher.cfg").c_str(), 65534, 65534);
             chmod(d.c_str(), 0777);
             return true;
         },
         [] { return as_unprivileged(cfg_save); }},
        {"launcher.cfg is a directory",
         [&](const std::string &d, std::string *) {
             mkdir((d + "/launcher.cfg").c_str(), 0755);
             return true;
         },
         [] { return cfg_save(); }},
        {"file-size limit",
         [&](const std::string &d, std::string *) {
             write_file(d + "/launcher.cfg", old);
             return true;
         },
         [] {
             const pid_t pid = fork();
             if (pid == 0) {
                 signal(SIGXFSZ, SIG_IGN);
                 const rlimit lim = {40, 40};
                 setrlimit(RLIMIT_FSIZE, &lim);
                 _exit(cfg_save() ? 1 : 0);
             }
             int st = 0;
             waitpid(pid, &st, 0);
             return WIFEXITED(st) && WEXITSTATUS(st) == 1;
         }},
        {"full filesystem",
         [&](const std::string &d, std::string *why) { return fill_a_filesystem(d, old, why); },
         [] { return cfg_save(); }},
    };
    std::string skipped;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        chmod(dir.path.c_str(), 0755); // reachable for the unprivileged cases
        const std::string d = dir / "conf";
        mkdir(d.c_str(), 0755);
        std::string why;
        if (!c.setup(d, &why)) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name + ": " + why;
            continue;
        }
        reset_state(d + "/launcher.cfg");
        std::snprintf(rom_path, sizeof rom_path, "/a/much/longer/path/to/the/new/image.sfc");
        opt[option_index("vsync")].value = 1;
        const std::vector<int> before = values();
        const bool was_dir = is_dir(d + "/launcher.cfg");
        EXPECT_FALSE(c.save());
        if (was_dir) {
            EXPECT_TRUE(is_dir(d + "/launcher.cfg"));
        } else {
            EXPECT_EQ(read_file(d + "/launcher.cfg"), old);
        }
        EXPECT_EQ(values(), before);
        EXPECT_STREQ(rom_path, "/a/much/longer/path/to/the/new/image.sfc");
        EXPECT_EQ(temp_files(d), 0);
        umount(d.c_str());
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "rows that cannot run on this machine (the others passed): " << skipped;
    }
}

// For one launcher the file after any save is exactly the eight lines of what it shows,
// whatever the file held before: its values read, everything else gone.
TEST(CfgSave, EveryLandedSaveWritesTheEightLines) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    const struct {
        const char *what, *file;
        std::string want;
    } cases[] = {
        {"one line", "hires=1\n", cfg_text({.hires = 1})},
        {"CRLF, comments and a repeated key",
         "# mine\r\nrom=/a.sfc\r\nvsync=1\r\nvsync=0\r\ndisplay=1\r\n",
         cfg_text({.rom = "/a.sfc\r", .display = 1})},
        {"spoilt", "spoilt\n", DEFAULT_CFG},
        {"empty", "", DEFAULT_CFG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_state(cfg);
        write_file(cfg, c.file);
        cfg_load();
        ASSERT_TRUE(cfg_save()) << "nothing changed, and the file is written all the same";
        EXPECT_EQ(read_file(cfg), c.want);
        const std::vector<std::string> left = names_in(dir.path);
        EXPECT_EQ(left, std::vector<std::string>{"launcher.cfg"}) << "no lock file, no temporary";
    }
}

// A save that would write the very bytes the file holds leaves it alone: a launcher that
// changed nothing ends without a write to the disk. A change is written as ever.
TEST(CfgSave, AFileThatHoldsTheLinesAlreadyIsLeftAlone) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    reset_state(cfg);
    write_file(cfg, DEFAULT_CFG);
    const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, cfg.c_str(), long_ago, 0), 0);
    struct stat before, after;
    ASSERT_EQ(stat(cfg.c_str(), &before), 0);
    cfg_load();
    ASSERT_TRUE(cfg_save());
    ASSERT_EQ(stat(cfg.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mtime, 1000) << "the file was written";
    EXPECT_EQ(read_file(cfg), DEFAULT_CFG);

    opt_cycle(option_index("vsync"), +1);
    cfg_flush();
    ASSERT_EQ(stat(cfg.c_str(), &after), 0);
    EXPECT_NE(after.st_mtime, 1000) << "the change was not written";
    EXPECT_NE(read_file(cfg).find("vsync=1\n"), std::string::npos);
}

// Another launcher rewrites the file between this one's load (and change) and its save: what each
// changed is kept, a key missing from the file keeps this launcher's value, and afterwards
// the screen (the values in memory) and the file agree.
TEST(CfgMerge, AnotherLauncherWritesBetweenLoadAndSave) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    const std::string x = dir / "x.sfc", y = dir / "y.sfc";
    const std::string full_x = cfg_text({.rom = x});
    const struct {
        const char *what;
        std::optional<std::string> at_start; // the file the load reads; nullopt: none
        std::function<void()> mine;          // what this launcher's player does
        std::string others;                  // what the other launcher then leaves
        std::string want;                    // the file after this launcher's save
    } cases[] = {
        {"a file that appears after an empty start", std::nullopt,
         [] { opt_cycle(1, +1); }, // hires 3X -> 4X
         cfg_text({.rom = "/theirs.sfc", .display = 1}),
         cfg_text({.rom = "/theirs.sfc", .display = 1, .hires = 3})},
        {"a spoilt file: every value stays this launcher's",
         cfg_text({.rom = "/mine.sfc", .display = 1, .hires = 0, .vsync = 1}), [] {}, "spoilt\n",
         cfg_text({.rom = "/mine.sfc", .display = 1, .hires = 0, .vsync = 1})},
        {"a key missing from the file", full_x, [] {}, "rom=" + x + "\nvsync=1\n",
         cfg_text({.rom = x, .vsync = 1})},
        {"a backup restored", cfg_text({.rom = "/mine.sfc", .display = 1, .hires = 0, .vsync = 1}),
         [] {}, cfg_text({.rom = "/old.sfc"}), cfg_text({.rom = "/old.sfc"})},
        {"a key changed by both: the later save wins", DEFAULT_CFG, [] { opt_cycle(1, +1); },
         cfg_text({.hires = 0}), cfg_text({.hires = 3})},
        {"a pick back to the image loaded", full_x,
         [&] {
             std::snprintf(rom_path, sizeof rom_path, "%s", x.c_str());
             cfg_rom_changed();
         },
         cfg_text({.rom = y}), full_x},
        {"two steps back to the value loaded", full_x,
         [] {
             opt[option_index("display")].value = 1;
             opt_cycle(0, +1); // WINDOW again, a change all the same
         },
         cfg_text({.rom = x, .display = 1}), full_x},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_state(cfg);
        unlink(cfg.c_str());
        if (c.at_start) {
            write_file(cfg, *c.at_start);
        }
        cfg_load();
        // The other launcher holds the lock meanwhile, so this one's change waits to be saved.
        const int other = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        c.mine();
        write_file(cfg, c.others);
        close(other);
        ASSERT_TRUE(cfg_save());
        EXPECT_EQ(read_file(cfg), c.want);
        Settings shown;
        std::snprintf(shown.rom, sizeof shown.rom, "%s", rom_path);
        for (int i = 0; i < OPTION_COUNT; i++) {
            shown.value[i] = opt[i].value;
        }
        char text[CFG_TEXT_SIZE];
        EXPECT_EQ(std::string(text, cfg_format(&shown, text, sizeof text)), c.want)
            << "the screen and the file agree";
    }
}

// Another launcher, in a child: loads, steps option `i` by `step` (its save then waits for the
// lock), says so on `said`, and at a byte on `quit` makes its exit save and ends.
struct ChildLauncher {
    pid_t pid = -1;
    int quit = -1;
    ChildLauncher(const std::string &cfg, int i, int step) {
        int said[2], q[2];
        EXPECT_EQ(pipe(said), 0);
        EXPECT_EQ(pipe(q), 0);
        pid = fork();
        if (pid == 0) {
            close(said[0]);
            close(q[1]);
            reset_state(cfg);
            cfg_load();
            opt_cycle(i, step);
            cfg_poll();
            (void)!write(said[1], "x", 1);
            char byte;
            (void)!read(q[0], &byte, 1);
            _exit(cfg_save_within(5000) ? 0 : 1);
        }
        close(said[1]);
        close(q[0]);
        quit = q[1];
        char byte = 0;
        EXPECT_EQ(read(said[0], &byte, 1), 1) << "the child stepped";
        close(said[0]);
    }
    bool ends() {
        (void)!write(quit, "x", 1);
        close(quit);
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
};

// Two launchers step LOOK-AHEAD opposite ways while a third process holds the lock, B after A:
// B's later change stays in the file whichever of them gets the lock last (the one that
// lands first is stopped until the other has landed).
TEST(CfgMerge, TheLaterChangeWinsWhicheverLauncherSavesLast) {
    for (const bool older_lands_last : {true, false}) {
        SCOPED_TRACE(older_lands_last ? "A's older change lands last" : "B's lands last");
        TempDir dir;
        const std::string cfg = dir / "launcher.cfg";
        write_file(cfg, DEFAULT_CFG); // lookahead=3
        // The third process: a child of its own, since the launchers' children would inherit
        // (and so hold) a lock taken here; its end lets go.
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        const pid_t third = fork();
        if (third == 0) {
            const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
            (void)!write(held[1], flock(fd, LOCK_EX | LOCK_NB) == 0 ? "y" : "n", 1);
            pause();
            _exit(0);
        }
        close(held[1]);
        char locked = 0;
        ASSERT_EQ(read(held[0], &locked, 1), 1);
        close(held[0]);
        ASSERT_EQ(locked, 'y');
        ChildLauncher a(cfg, option_index("lookahead"), -1); // 2 FRAMES
        usleep(2000);                                        // later by the clock
        ChildLauncher b(cfg, option_index("lookahead"), +1); // OFF
        ChildLauncher &last = older_lands_last ? a : b, &first = older_lands_last ? b : a;
        // Stopped before the lock is let go: a stop still on its way could catch it holding
        // the lock it had just taken.
        kill(last.pid, SIGSTOP);
        int st = 0;
        ASSERT_EQ(waitpid(last.pid, &st, WUNTRACED), last.pid);
        ASSERT_TRUE(WIFSTOPPED(st));
        kill(third, SIGKILL);
        waitpid(third, nullptr, 0);
        const std::string firsts = older_lands_last ? "lookahead=0\n" : "lookahead=2\n";
        EXPECT_TRUE(poll_until([&] { return read_file(cfg).find(firsts) != std::string::npos; }))
            << "the first lands";
        kill(last.pid, SIGCONT);
        EXPECT_TRUE(first.ends());
        EXPECT_TRUE(last.ends());
        EXPECT_NE(read_file(cfg).find("\nlookahead=0\n"), std::string::npos) << read_file(cfg);
    }
}

// The exit save while two other launchers save again and again: it has the lock as soon as
// one lets go, rather than losing the race to them, each of 20 times.
TEST(CfgLock, TheExitSaveGetsTheLockAmongBusyLaunchers) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    write_file(cfg, DEFAULT_CFG);
    std::vector<pid_t> busy;
    for (const int i : {0, 6}) { // DISPLAY and VSYNC, stepped for ever, on a slow disk
        const pid_t pid = fork();
        if (pid == 0) {
            slow_fsync_ms = 20;
            reset_state(cfg);
            cfg_load();
            for (;;) {
                opt_cycle(i, +1);
                cfg_flush();
            }
        }
        busy.push_back(pid);
    }
    reset_state(cfg);
    cfg_load();
    long long longest = 0;
    for (int exit = 0; exit < 20; exit++) {
        opt_cycle(option_index("lookahead"), +1);
        testing::internal::CaptureStderr();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(cfg_save_within(2000));
        longest = std::max(longest, ms_since(t0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "saved under the lock";
        const std::string want = "\nlookahead=" + std::to_string(opt[2].value) + "\n";
        EXPECT_NE(read_file(cfg).find(want), std::string::npos) << "exit " << exit;
    }
    for (const pid_t pid : busy) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::printf("[ INFO     ] the longest exit save among busy launchers: %lld ms\n", longest);
    EXPECT_LT(longest, 1000);
}

// An image that another launcher chose is judged once this one takes it over, so that the
// name's colour and PLAY go by the image in the file.
TEST(CfgMerge, AnotherLaunchersImageIsJudged) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    reset_state(cfg);
    write_file(cfg, "rom=" + fixture_rom() + "\n");
    cfg_load();
    rom_check();
    ASSERT_EQ(rom_state, ROM_VALID);
    set_status("ROM OK: TORVANE (USA) REV 1", SUCCESS_RGB);
    write_file(cfg, "rom=" + (dir / "missing.sfc") + "\n");
    opt_cycle(6, +1);
    cfg_flush();
    EXPECT_EQ(std::string(rom_path), dir / "missing.sfc");
    EXPECT_EQ(rom_state, ROM_INVALID);
    EXPECT_STREQ(status, "") << "the verdict of before is not shown for another image";
}

// The lock is the folder's. Held elsewhere, a step returns at once and shows, its save waits
// on its own thread and lands as soon as the lock is free; the save at exit waits a bounded
// time for a lock held for ever, then saves without it and says so, and lands at once when
// the holder lets go meanwhile.
TEST(CfgLock, HeldElsewhereTheSaveWaitsOffTheFrameLoop) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    const std::string vsync_on = DEFAULT_CFG.substr(0, DEFAULT_CFG.size() - 2) + "1\n";
    reset_state(cfg);
    write_file(cfg, DEFAULT_CFG);
    cfg_load();
    // Another open of the folder is another lock holder, as another launcher is.
    int other = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const auto t0 = std::chrono::steady_clock::now();
    opt_cycle(6, +1);
    for (int frame = 0; frame < 10; frame++) {
        cfg_poll();
    }
    EXPECT_LT(ms_since(t0), 50) << "neither the step nor a frame waits for the lock";
    EXPECT_EQ(opt[option_index("vsync")].value, 1) << "the screen shows the new value at once";
    usleep(100000);
    cfg_poll();
    EXPECT_EQ(read_file(cfg), DEFAULT_CFG) << "nothing written while another holds the lock";
    close(other);
    EXPECT_TRUE(poll_until([&] {
        cfg_poll();
        return read_file(cfg) == vsync_on;
    })) << "the waiting save lands once the lock is free";
    cfg_flush();
    EXPECT_EQ(temp_files(dir.path), 0);

    // Held for ever: the exit save writes without the lock after its wait, and says so.
    other = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    opt_cycle(6, +1);
    cfg_poll();
    testing::internal::CaptureStderr();
    const auto t1 = std::chrono::steady_clock::now();
    const bool saved = cfg_save_within(300);
    const long long waited = ms_since(t1);
    const std::string said = testing::internal::GetCapturedStderr();
    close(other);
    EXPECT_TRUE(saved);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 1500);
    EXPECT_EQ(read_file(cfg), DEFAULT_CFG) << "the change is kept";
    EXPECT_EQ(said, "launcher: the folder of " + cfg +
                        " stayed locked for 300 ms: saving without the lock\n");

    // Let go while the exit save waits: it has the lock at once.
    int let_go[2];
    ASSERT_EQ(pipe(let_go), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
        flock(fd, LOCK_EX);
        usleep(200000);
        (void)!write(let_go[1], "x", 1);
        close(fd);
        _exit(0);
    }
    close(let_go[1]);
    ASSERT_TRUE(poll_until([&] {
        FolderLock how;
        const int fd = lock_folder(cfg.c_str(), 0, &how);
        unlock_folder(fd);
        return how == FOLDER_BUSY;
    }));
    opt_cycle(6, +1);
    testing::internal::CaptureStderr();
    const auto t2 = std::chrono::steady_clock::now();
    EXPECT_TRUE(cfg_save_within(5000));
    EXPECT_LT(ms_since(t2), 1000) << "the exit save lands as soon as the holder lets go";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "saved under the lock";
    char byte = 0;
    EXPECT_EQ(read(let_go[0], &byte, 1), 1) << "the holder let go first";
    EXPECT_EQ(read_file(cfg), vsync_on);
    waitpid(holder, nullptr, 0);
    close(let_go[0]);
}

// Folders that the user may write and enter but not read, and so not lock (as NFS and CIFS
// homes refuse flock on a folder), and one that may only be entered: every save lands without
// the lock, said once on standard error.
TEST(CfgLock, AFolderWithNoLockToBeHadIsSavedWithoutIt) {
    const struct {
        mode_t mode;
        bool linked; // launcher.cfg a link into that folder
    } cases[] = {{0300, false}, {0333, false}, {0100, false}, {0300, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.linked ? " linked" : ""));
        TempDir t;
        const std::string d = t / "conf";
        std::filesystem::create_directories(d);
        write_file(d + "/launcher.cfg", "vsync=1\n");
        ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((d + "/launcher.cfg").c_str(), 65534, 65534), 0);
        std::string cfg = d + "/launcher.cfg";
        if (c.linked) {
            const std::string home = t / "home";
            std::filesystem::create_directories(home);
            ASSERT_EQ(symlink(cfg.c_str(), (home + "/launcher.cfg").c_str()), 0);
            ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
            cfg = home + "/launcher.cfg";
        }
        ASSERT_EQ(chmod(d.c_str(), c.mode), 0);
        ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
        reset_state(cfg);
        const std::string err = t / "err";
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(err_fd, 0);
        const bool ok = as_unprivileged([&] {
            dup2(err_fd, 2);
            cfg_load();
            opt_cycle(0, +1);
            cfg_flush();
            opt_cycle(1, -1);
            cfg_flush();
            return opt[0].value == 1 && opt[1].value == 1;
        });
        close(err_fd);
        EXPECT_TRUE(ok);
        chmod(d.c_str(), 0700);
        EXPECT_EQ(read_file(d + "/launcher.cfg"), cfg_text({.display = 1, .hires = 1, .vsync = 1}));
        char real[PATH_SIZE];
        ASSERT_TRUE(resolve_target(cfg.c_str(), real, sizeof real));
        EXPECT_EQ(read_file(err), "launcher: cannot lock the folder of " + std::string(real) +
                                      " (Permission denied): saving without the lock\n")
            << "said once, for two saves";
        EXPECT_EQ(names_in(d), std::vector<std::string>{"launcher.cfg"});
    }
}

TEST(OptCycle, WrapsBothWaysAndSavesEveryStep) {
    TempDir dir;
    const std::string cfg = dir / "launcher.cfg";
    reset_state(cfg);
    const struct {
        int option, start, step, want;
    } cases[] = {
        {1, 3, +1, 0}, {1, 0, -1, 3}, {1, 1, +1, 2}, {2, 0, -1, 3},
        {0, 1, +1, 0}, {0, 0, -1, 1}, {6, 0, +1, 1}, {5, 1, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " from " << c.start);
        opt[c.option].value = c.start;
        unlink(cfg.c_str());
        opt_cycle(c.option, c.step);
        cfg_flush();
        EXPECT_EQ(opt[c.option].value, c.want);
        const std::string line = std::string(opt[c.option].key) + "=" + std::to_string(c.want);
        EXPECT_NE(read_file(cfg).find("\n" + line + "\n"), std::string::npos);
    }
}

} // namespace
