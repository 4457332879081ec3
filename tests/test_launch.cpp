// What each row does (activate), the file dialog and its callback, and the game process:
// its arguments, environment, working directory, the window while it runs, and the three
// outcomes on the status line.
#include "launcher.h"
#include "sdl_world.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the launcher's own code inside the test process and checks what each action leaves
// behind. Tests set the launcher's globals directly (rom_path, rom_state, sel, opt), call
// activate, run_game, handle_event or run_frame, then read back the status line, the saved
// configuration and the SDL event queue. A fake game writes a report of its arguments, directory
// and environment, and a fake zenity stands for the file dialog. As those globals, the environment
// and the event queue outlive a test, SetUp puts them in a known state before each one.
struct Launch : testing::Test {
    TempDir t;
    std::string report;
    void SetUp() override {
        reset_launcher_state();
        std::snprintf(cfg_path, sizeof cfg_path, "%s", (t / "cfg/launcher.cfg").c_str());
        std::filesystem::create_directories(t / "cfg");
        std::filesystem::create_directories(t / "bin");
        std::filesystem::create_directories(t / "save");
        // The trailing slash matters: the program's name is joined straight to base_dir, giving
        // bin/torvane. save_dir has none, and its log folder is expected at save_dir plus "/logs".
        std::snprintf(base_dir, sizeof base_dir, "%s/", (t / "bin").c_str());
        std::snprintf(save_dir, sizeof save_dir, "%s", (t / "save").c_str());
        install_fake_game(t / "bin");
        report = t / "report";
        setenv("FAKE_GAME_REPORT", report.c_str(), 1);
        // Tests set these and TearDown leaves them, so a value from an earlier test in the same
        // process would otherwise steer this one's fake game.
        for (const char *v : {"FAKE_GAME_EXIT", "FAKE_GAME_SIGNAL", "FAKE_GAME_COPY"}) {
            unsetenv(v);
        }
        // The starting point is an accepted image, with the verdict written by hand, so tests of
        // the game process can run it at once. Tests about a missing or wrong image overwrite both
        // values.
        std::snprintf(rom_path, sizeof rom_path, "%s", fixture_rom().c_str());
        rom_state = ROM_VALID;
        // Window events left from an earlier test would otherwise be counted by window_events.
        drain();
    }
    void TearDown() override {
        unsetenv("FAKE_GAME_REPORT");
        // ForkFailure swaps in a function that fails. Putting fork back here also covers a test
        // that ends early.
        game_fork = fork;
    }
    static void drain() {
        // Flushing discards just what is already queued, so pending events are first pumped into
        // the queue.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    // The window events that run_game left in the queue, in order.
    static std::vector<Uint32> window_events() {
        SDL_PumpEvents();
        std::vector<Uint32> seen;
        SDL_Event e;
        // Polling removes what it reads, so a second call reports only later events. Events of
        // other types are dropped on the way.
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_EVENT_WINDOW_SHOWN || e.type == SDL_EVENT_WINDOW_HIDDEN) {
                seen.push_back(e.type);
            }
        }
        return seen;
    }
};

// Runs `fn` with standard error going to a file; returns what was written there.
template <typename Fn>
std::string capture_stderr(Fn fn) {
    TempDir d;
    // The redirection is done on descriptor 2 rather than on a C++ stream, so it also catches what
    // a forked child writes there. The duplicate keeps the real standard error for the way back.
    const int saved = dup(2);
    const int fd = open((d / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the file as well, so this one is no longer needed.
    close(fd);
    fn();
    dup2(saved, 2);
    close(saved);
    return read_file(d / "err");
}

// Expected values are counted from the defaults. hires starts at 2, so forward gives 3 and back
// gives 1; lookahead starts at 3, its last value, so forward wraps to 0 and back gives 2. A
// two-value option such as farcars goes from 1 to 0 either way.
TEST_F(Launch, ActivateByRowAndDirection) {
    // Each option row steps its own option (forward for 0 and back for -1, which for a
    // two-value option is the same); CONTROLS opens its page; nothing else acts.
    const struct {
        int row, direction;
        const char *option = nullptr; // the option that changes; nullptr: none
        // Read only in rows that name an option; the others leave it at -1.
        int value = -1;
        bool controls = false;
    } cases[] = {
        {.row = option_row("display"), .direction = 0, .option = "display", .value = 1},
        {.row = option_row("display"), .direction = -1, .option = "display", .value = 1},
        {.row = option_row("hires"), .direction = 0, .option = "hires", .value = 3},
        {.row = option_row("hires"), .direction = -1, .option = "hires", .value = 1},
        {.row = option_row("lookahead"), .direction = 0, .option = "lookahead", .value = 0},
        {.row = option_row("lookahead"), .direction = -1, .option = "lookahead", .value = 2},
        {.row = option_row("farcars"), .direction = 0, .option = "farcars", .value = 0},
        {.row = option_row("farcars"), .direction = -1, .option = "farcars", .value = 0},
        {.row = option_row("wide"), .direction = 0, .option = "wide", .value = 1},
        {.row = option_row("wide"), .direction = -1, .option = "wide", .value = 1},
        {.row = option_row("speed"), .direction = 0, .option = "speed", .value = 1},
        {.row = option_row("speed"), .direction = -1, .option = "speed", .value = 1},
        {.row = option_row("vsync"), .direction = 0, .option = "vsync", .value = 1},
        {.row = option_row("vsync"), .direction = -1, .option = "vsync", .value = 1},
        {.row = ROW_CONTROLS, .direction = 0, .controls = true},
        {.row = ROW_CONTROLS, .direction = -1},
        {.row = ROW_PLAY, .direction = -1},
        {.row = ROW_ROM, .direction = -1},
        {.row = ROW_QUIT, .direction = 0},
        {.row = ROW_QUIT, .direction = -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " direction " << c.direction);
        // Each case starts again from the defaults, as the expected values assume; otherwise the
        // second display step would go from 1 back to 0.
        reset_launcher_state();
        // With the old file gone, finding one after the step proves that this case saved it.
        std::filesystem::remove(cfg_path);
        // Should a row open the dialog by mistake, it gets a cancel and no path that could change
        // the launcher's state.
        zenity_answer("!cancel");
        sel = c.row;
        activate(test_window, c.direction);
        EXPECT_EQ(sel, c.row);
        EXPECT_EQ(show_controls, c.controls);
        EXPECT_STREQ(status, "");
        // Flushing first means that a save still pending counts too, both where one is expected
        // and where none may happen.
        cfg_flush();
        EXPECT_EQ(exists(cfg_path), c.option != nullptr) << "a step saves, nothing else does";
        // -1 equals no index in the loop below, so for a row without an option all the values must
        // still be the defaults.
        const int changed = c.option != nullptr ? option_index(c.option) : -1;
        for (int i = 0; i < OPTION_COUNT; i++) {
            EXPECT_EQ(opt[i].value, i == changed ? c.value : default_values[i]) << opt[i].key;
        }
        EXPECT_FALSE(exists(report)) << "no game";
    }
    // SDL starts the dialog's thread before SDL_ShowOpenFileDialog returns, and the fake zenity
    // writes its log before it ends: a dialog opened by any row would show in one or the other.
    EXPECT_FALSE(has_thread(getpid(), ZENITY_THREAD) || !zenity_log().empty())
        << "no row but ROM with direction 0 opens the dialog";
}

// Path and verdict are set separately, which allows the third case: an empty path with ROM_INVALID
// must still ask for a file.
TEST_F(Launch, PlayRefusedWithoutAValidImage) {
    const struct {
        std::string path;
        int state;
        const char *msg;
    } cases[] = {
        {"", ROM_NONE, "CHOOSE YOUR ROM FILE FIRST"},
        {"/no/such.sfc", ROM_INVALID, "THAT ROM IS NOT TORVANE (USA) REV 1"},
        // The message looks at the path, not at the verdict.
        {"", ROM_INVALID, "CHOOSE YOUR ROM FILE FIRST"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        std::filesystem::remove(cfg_path);
        std::snprintf(rom_path, sizeof rom_path, "%s", c.path.c_str());
        rom_state = c.state;
        sel = ROW_PLAY;
        activate(test_window, 0);
        EXPECT_STREQ(status, c.msg);
        EXPECT_EQ(status_r, 255);
        EXPECT_EQ(status_g, 96);
        EXPECT_EQ(status_b, 96);
        // The refusal moves the selection from PLAY to the row where the player can put it right.
        EXPECT_EQ(sel, ROW_ROM);
        // The refusal comes before both the save and the start, so there is neither a
        // configuration file nor a report.
        EXPECT_FALSE(exists(cfg_path));
        EXPECT_FALSE(exists(report));
    }
}

TEST_F(Launch, PlaySavesThenRunsTheGame) {
    // Set directly rather than by a step, so nothing but PLAY itself can bring vsync=1 into the
    // file.
    opt[option_index("vsync")].value = 1;
    // The report then carries the configuration as the fake game found it. Reading the file after
    // activate would not show whether the save came before the start.
    setenv("FAKE_GAME_COPY", cfg_path, 1);
    sel = ROW_PLAY;
    activate(test_window, 0);
    const auto r = read_report(report);
    ASSERT_TRUE(r);
    EXPECT_NE(r->copy.find("vsync=1\n"), std::string::npos) << "saved before the game started";
    EXPECT_NE(r->copy.find("rom=" + fixture_rom() + "\n"), std::string::npos);
}

// A PLAY that changed nothing writes the whole file all the same, and the game gets what the
// file now says: a value another launcher saved since this one's load is taken, not
// overwritten.
TEST_F(Launch, PlayWritesTheWholeFileAndTheGameGetsWhatItSays) {
    write_file(cfg_path, "rom=" + fixture_rom() + "\n");
    cfg_load();
    // From here memory and disk disagree: the launcher loaded the file without a display line, and
    // the file now says 1.
    write_file(cfg_path, "rom=" + fixture_rom() + "\ndisplay=1\n"); // another launcher's
    setenv("FAKE_GAME_COPY", cfg_path, 1);
    sel = ROW_PLAY;
    activate(test_window, 0);
    const auto r = read_report(report);
    ASSERT_TRUE(r);
    // Comparing the whole text also catches an option line that is missing, doubled or out of
    // place.
    EXPECT_EQ(r->copy, cfg_text({.rom = fixture_rom(), .display = 1}));
    EXPECT_EQ(r->get("PORT_FULLSCREEN"), "1") << "the screen, the game and the file agree";
    EXPECT_EQ(opt[option_index("display")].value, 1);
}

TEST_F(Launch, GameArgumentsDirectoryAndEnvironment) {
    // These are set beforehand so that the launcher has something to replace. Had it merely added
    // its own, the game would see two entries of one name and the count below would be 2.
    setenv("PORT_VSYNC", "inherited", 1);
    setenv("PORT_LOG_DIR", "inherited", 1);
    const struct {
        const char *what;
        // One position per option, in the order of opt, and not the value that the game receives.
        // For hires, positions 0, 1, 2 and 3 become "0", "2", "3" and "4"; for farcars, 0 becomes
        // "4500" and 1 becomes "18000".
        std::vector<int> values;
        // Only the variables listed are checked. The last two cases name just hires and lookahead,
        // whose middle positions the first two cases don't cover.
        std::map<std::string, std::string> env;
    } cases[] = {
        {"defaults",
         {0, 2, 3, 1, 0, 0, 0},
         {{"PORT_FULLSCREEN", "0"},
          {"PORT_HIRES", "3"},
          {"PORT_LOOKAHEAD", "3"},
          {"PORT_FAR_CARS", "18000"},
          {"PORT_WIDE", "0"},
          {"PORT_SPEED", "10"},
          {"PORT_VSYNC", "0"}}},
        {"the other values",
         {1, 0, 0, 0, 1, 1, 1},
         {{"PORT_FULLSCREEN", "1"},
          {"PORT_HIRES", "0"},
          {"PORT_LOOKAHEAD", "0"},
          {"PORT_FAR_CARS", "4500"},
          {"PORT_WIDE", "1"},
          {"PORT_SPEED", "original"},
          {"PORT_VSYNC", "1"}}},
        {"2X and 1 frame", {0, 1, 1, 1, 0, 0, 0}, {{"PORT_HIRES", "2"}, {"PORT_LOOKAHEAD", "1"}}},
        {"4X and 2 frames", {0, 3, 2, 1, 0, 0, 0}, {{"PORT_HIRES", "4"}, {"PORT_LOOKAHEAD", "2"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A report left by the previous case would hide a game that did not start.
        std::filesystem::remove(report);
        for (int i = 0; i < OPTION_COUNT; i++) {
            opt[i].value = c.values[static_cast<size_t>(i)];
        }
        run_game(test_window);
        const auto r = read_report(report);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->argv, (std::vector<std::string>{t / "bin/torvane", "--rom", fixture_rom()}));
        EXPECT_EQ(r->cwd, t / "save");
        for (const auto &[k, v] : c.env) {
            // With a name present twice, which value counts would depend on how the game looks it
            // up, so the right value alone is not enough.
            EXPECT_EQ(r->count(k), 1) << k;
            EXPECT_EQ(r->get(k), v) << k;
        }
        EXPECT_EQ(r->count("PORT_LOG_DIR"), 1);
        EXPECT_EQ(r->get("PORT_LOG_DIR"), t / "save" + "/logs");
        EXPECT_EQ(r->get("FAKE_GAME_REPORT"), report) << "the rest is inherited";
        // SetUp makes the save folder but not logs, so the run has to create it.
        EXPECT_TRUE(is_dir(t / "save/logs"));
    }
    EXPECT_STREQ(std::getenv("PORT_VSYNC"), "inherited") << "the launcher's own is unchanged";
    EXPECT_STREQ(std::getenv("PORT_LOG_DIR"), "inherited");
    // TearDown doesn't know these two, and they would be inherited by the games of later tests.
    unsetenv("PORT_VSYNC");
    unsetenv("PORT_LOG_DIR");
}

TEST_F(Launch, ImagePathArrivesAsOneArgument) {
    for (const std::string name :
         {"with spaces.sfc", "quote's \"here\".sfc", "-leading-dash.sfc", "$(touch pwned).sfc",
          "semi;colon && |pipe|.sfc", "line\nfeed.sfc"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(report);
        // No such file is created: run_game hands the path on as it stands, and rom_state is still
        // the ROM_VALID from SetUp.
        std::snprintf(rom_path, sizeof rom_path, "%s", (t / name).c_str());
        run_game(test_window);
        const auto r = read_report(report);
        ASSERT_TRUE(r);
        // The program, --rom and the path. A path split at a space or a line feed would make more.
        ASSERT_EQ(r->argv.size(), 3u);
        EXPECT_EQ(r->argv[2], t / name);
    }
    // Had a shell seen the path, its $(touch pwned) would have made this file, either in the
    // game's working directory or in the test's own, so both places are checked.
    EXPECT_FALSE(exists(t / "save/pwned"));
    EXPECT_FALSE(exists("pwned"));
}

// An ordinary exit, even with 1 or 3, clears the line, and a death by signal reports an error. 127
// is the exception: it is read as a game that could not be executed, so a game that ends with 127
// itself gets the same message.
TEST_F(Launch, OutcomesOnTheStatusLine) {
    const struct {
        const char *what;
        const char *var, *value;
        const char *status;
    } cases[] = {
        {"exit 0", "FAKE_GAME_EXIT", "0", ""},
        {"exit 1", "FAKE_GAME_EXIT", "1", ""},
        {"exit 3", "FAKE_GAME_EXIT", "3", ""},
        {"the game's own 127", "FAKE_GAME_EXIT", "127", "THE GAME IS MISSING"},
        {"killed", "FAKE_GAME_SIGNAL", "9", "THE GAME STOPPED WITH AN ERROR"},
        {"crashed", "FAKE_GAME_SIGNAL", "11", "THE GAME STOPPED WITH AN ERROR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets one of the two, so both are cleared first; otherwise the 127 would still
        // be set when the signal cases run.
        unsetenv("FAKE_GAME_EXIT");
        unsetenv("FAKE_GAME_SIGNAL");
        setenv(c.var, c.value, 1);
        // Starting from a text of its own shows that the empty line after a normal exit comes from
        // run_game and was not simply empty before.
        set_status("ROM OK: TORVANE (USA) REV 1", SUCCESS_RGB);
        drain();
        run_game(test_window);
        EXPECT_STREQ(status, c.status);
        if (c.status[0] != '\0') {
            EXPECT_EQ(status_r, 255);
            EXPECT_EQ(status_g, 96);
        }
        // The comparison is exact: one hide, then one show, whatever the outcome. A window left
        // hidden after a crash would leave the player with nothing to see.
        EXPECT_EQ(window_events(),
                  (std::vector<Uint32>{SDL_EVENT_WINDOW_HIDDEN, SDL_EVENT_WINDOW_SHOWN}))
            << "hidden while the game runs, shown after";
        EXPECT_FALSE(SDL_GetWindowFlags(test_window) & SDL_WINDOW_HIDDEN);
    }
}

TEST_F(Launch, GameThatCannotBeExecuted) {
    const struct {
        const char *what;
        std::function<void(const std::string &)> make;
        const char *reason;
    } cases[] = {
        {"missing", [](const std::string &) {}, "No such file or directory"},
        {"not executable",
         [](const std::string &p) {
             write_file(p, "#!/bin/sh\nexit 0\n");
             // With no execute bit for anyone, exec is refused even to root, so the case gives the
             // same result under any user.
             chmod(p.c_str(), 0644);
         },
         "Permission denied"},
        {"a directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }, "Permission denied"},
        {"not a program",
         [](const std::string &p) {
             // The length is given by hand: 2 control bytes, 7 letters and a line feed make 10.
             // The content is neither an ELF header nor a #! line, so the kernel rejects the
             // format. The exec variants that search PATH would pass such a file to a shell
             // instead, and this message would not appear.
             write_file(p, std::string("\x01\x02garbage\n", 10));
             chmod(p.c_str(), 0755);
         },
         "Exec format error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string game = t / "bin/torvane";
        // Clears the fake game from SetUp or what the last case made, which may be a directory,
        // hence remove_all.
        std::filesystem::remove_all(game);
        c.make(game);
        const std::string err = capture_stderr([] { run_game(test_window); });
        // All of standard error is compared, so the reason must appear exactly once, with the full
        // path of the game.
        EXPECT_EQ(err, "launcher: cannot start " + game + ": " + c.reason + "\n");
        EXPECT_STREQ(status, "THE GAME IS MISSING");
        EXPECT_FALSE(exists(report));
    }
}

TEST_F(Launch, ForkFailure) {
    game_fork = [] {
        // Behaves as a failing fork does: errno is set and -1 returned, with no child to wait for.
        errno = EAGAIN;
        return static_cast<pid_t>(-1);
    };
    run_game(test_window);
    EXPECT_STREQ(status, "THE GAME COULD NOT START");
    EXPECT_EQ(status_r, 255);
    // The window may be hidden only once there is a child; hiding it earlier would make it flicker
    // here.
    EXPECT_EQ(window_events(), std::vector<Uint32>{}) << "never hidden";
    EXPECT_FALSE(exists(report));
}

TEST_F(Launch, RelativeBaseDirLooksInSaveDir) {
    // The program becomes "./torvane", which is looked up from the directory that the child is in
    // when it executes. The child has already changed to save_dir, so the game is found there and
    // not beside the launcher.
    std::snprintf(base_dir, sizeof base_dir, "./");
    // With this copy gone, the report can only come from the one in the save folder.
    std::filesystem::remove(t / "bin/torvane");
    install_fake_game(t / "save");
    run_game(test_window);
    const auto r = read_report(report);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->argv[0], "./torvane");
    EXPECT_EQ(r->cwd, t / "save");
}

// Calls the callback directly with the lists that SDL could pass, so no dialog or thread is
// involved and the result can be read at once.
TEST(PickedCb, WhatADialogDelivers) {
    // 1101 characters, more than picked holds: 1023 are kept, which leaves room for the
    // terminating null in 1024 bytes.
    const std::string longpath = "/" + std::string(1100, 'p');
    const struct {
        const char *what;
        std::vector<const char *> list; // without the terminating null
        bool null_list;
        std::string delivered; // empty: nothing
        bool failed;           // the take-over will say that there is no dialog
    } cases[] = {
        // Said only when SDL answers at once that it has no dialog to run (see
        // NoDialogSaysSoAndADropStillWorks); a dialog that ran and failed says nothing.
        {"a dialog that ran and failed", {}, true, "", false},
        {"a cancel", {}, false, "", false},
        {"zenity's cancel: an empty first entry", {""}, false, "", false},
        {"an empty first entry before a path", {"", "/x.sfc"}, false, "", false},
        {"one path", {"/a b.sfc"}, false, "/a b.sfc", false},
        {"only the first of two", {"/1.sfc", "/2.sfc"}, false, "/1.sfc", false},
        {"a long path is cut", {longpath.c_str()}, false, longpath.substr(0, 1023), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        std::vector<const char *> list = c.list;
        // SDL ends its list with a null pointer. A cancel is therefore a list holding just that
        // null, while a failure is no list at all.
        list.push_back(nullptr);
        picked_cb(nullptr, c.null_list ? nullptr : list.data(), 0);
        // The results are read between acquire and release, as the callback normally runs on the
        // dialog's thread.
        pick_acquire();
        EXPECT_EQ(picked_new, !c.delivered.empty());
        EXPECT_EQ(c.delivered.empty() ? std::string() : std::string(picked), c.delivered);
        EXPECT_EQ(dialog_failed, c.failed);
        pick_release();
    }
}

// Only looks: picked_new stays set, so the next run_frame still finds the pick and acts on it.
// This makes it fit for repeated polling by wait_for.
bool pick_waiting() {
    pick_acquire();
    const bool got = picked_new;
    pick_release();
    return got;
}

// One sequence in which each step needs the one before: the first pick gives the second dialog its
// starting place, the refused file is what the cancel must keep, and the failure comes last.
TEST_F(Launch, TheRealDialog) {
    // No image yet: no default location, both filters.
    rom_path[0] = '\0';
    rom_state = ROM_NONE;
    const std::string other = t / "other.smc";
    // The name passes the dialog's filter but the content is no valid image, so the refusal comes
    // from the launcher's own check.
    write_file(other, "not it");
    zenity_answer(fixture_rom());
    sel = ROW_ROM;
    activate(test_window, 0);
    ASSERT_TRUE(wait_for(pick_waiting));
    std::string log = zenity_log();
    EXPECT_NE(log.find("--file-selection\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("--filename"), std::string::npos) << log;
    EXPECT_NE(log.find("--file-filter=SNES ROM | *.sfc *.smc\n"), std::string::npos) << log;
    EXPECT_NE(log.find("--file-filter=All files | *"), std::string::npos) << log;
    // Until a frame runs, the pick only waits in the hand-off. This frame takes it, which sets the
    // path and the status.
    run_frame(test_window, nullptr);
    EXPECT_EQ(std::string(rom_path), fixture_rom());
    EXPECT_STREQ(status, "ROM OK: TORVANE (USA) REV 1");
    cfg_flush();
    EXPECT_NE(read_file(cfg_path).find("rom=" + fixture_rom() + "\n"), std::string::npos);

    // With an image: the dialog opens there; another file is refused and saved all the same.
    zenity_answer(other);
    activate(test_window, 0);
    ASSERT_TRUE(wait_for(pick_waiting));
    log = zenity_log();
    // The log has one argument per line, so the path must follow directly after its option.
    EXPECT_NE(log.find("--filename\n" + fixture_rom() + "\n"), std::string::npos) << log;
    run_frame(test_window, nullptr);
    EXPECT_EQ(std::string(rom_path), other);
    EXPECT_STREQ(status, "NOT TORVANE (USA) REV 1");
    cfg_flush();
    EXPECT_NE(read_file(cfg_path).find("rom=" + other + "\n"), std::string::npos);

    // A cancel changes nothing.
    const std::string before = read_file(cfg_path);
    zenity_answer("!cancel");
    activate(test_window, 0);
    // The callback has returned once the thread that called it is gone.
    ASSERT_TRUE(wait_for([] { return zenity_exited() && !has_thread(getpid(), ZENITY_THREAD); }));
    run_frame(test_window, nullptr);
    EXPECT_EQ(std::string(rom_path), other);
    EXPECT_STREQ(status, "NOT TORVANE (USA) REV 1");
    cfg_flush();
    EXPECT_EQ(read_file(cfg_path), before);

    // A dialog that ran and failed (zenity's status 2) shows nothing: the status line keeps
    // what it said. A pick after it is the end signal, as the failure's answer comes first.
    set_status("THE SAVED ROM IS NOT VALID: CHOOSE AGAIN", ERROR_RGB);
    zenity_answer("!fail");
    activate(test_window, 0);
    // The first dialog must be over before the answer is changed, or it could read the second
    // answer and never fail.
    ASSERT_TRUE(wait_for(zenity_exited));
    zenity_answer(fixture_rom());
    activate(test_window, 0);
    ASSERT_TRUE(wait_for(pick_waiting));
    pick_acquire();
    // Copied out so that the hand-off is released before the checks.
    const bool failure_said = dialog_failed;
    pick_release();
    EXPECT_FALSE(failure_said) << "a dialog that ran is no missing dialog";
    EXPECT_STREQ(status, "THE SAVED ROM IS NOT VALID: CHOOSE AGAIN");
}

TEST_F(Launch, NoDialogSaysSoAndADropStillWorks) {
    // Neither back end: no zenity on PATH, and the portal is not asked for.
    if (zenity_ever_answered()) {
        GTEST_SKIP() << "SDL keeps the dialog it found earlier in this process; ctest runs "
                        "this test alone";
    }
    TempDir empty;
    // Copied into a string, because the pointer from getenv may no longer hold the old value after
    // setenv.
    const std::string path = std::getenv("PATH");
    setenv("PATH", empty.path.c_str(), 1);
    rom_path[0] = '\0';
    rom_state = ROM_NONE;
    sel = ROW_ROM;
    activate(test_window, 0);
    // The result is kept and asserted only after PATH is back: an assertion that fails here would
    // leave the test at once, and later tests would run with an empty search path.
    const bool failed = wait_for([] {
        pick_acquire();
        const bool f = dialog_failed;
        pick_release();
        return f;
    });
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(failed) << "the dialog's failure reaches the hand-off";
    run_frame(test_window, nullptr);
    EXPECT_STREQ(status, "NO FILE DIALOG: DROP THE ROM ONTO THIS WINDOW");
    // ERROR_RGB stands for three values separated by commas, so the braces make a vector of three,
    // compared as a whole with the line's colour.
    EXPECT_EQ((std::vector<int>{status_r, status_g, status_b}), (std::vector<int>{ERROR_RGB}));
    EXPECT_EQ(text_misses(draw_menu(), status, 24, 286, 1, STATUS_RED), 0) << "all of it is drawn";
    run_frame(test_window, nullptr);
    EXPECT_STREQ(status, "NO FILE DIALOG: DROP THE ROM ONTO THIS WINDOW") << "said once, kept";

    SDL_Event e{};
    e.type = SDL_EVENT_DROP_FILE;
    const std::string rom = fixture_rom();
    // The event holds only a pointer, so the string has to live until handle_event has returned.
    e.drop.data = rom.c_str();
    bool quit = false;
    handle_event(&e, test_window, &quit);
    run_frame(test_window, nullptr);
    EXPECT_EQ(std::string(rom_path), rom);
    EXPECT_STREQ(status, "ROM OK: TORVANE (USA) REV 1");
}

} // namespace
