// The real executable, without a display: directories, the fatal start-up failures, the
// command line, the background picture, the screenshot mode and the start-up status line.
// Directory rules that need the file system's root are tested on the functions, with
// mkdir interposed so that no real directory is made.
#include "helpers.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// While `mkdir_log` is set, every mkdir of this test program is recorded and refused
// instead of made, so that paths under the root can be tried safely. A mode other than 0755
// is recorded with the path, so that it shows as a difference.
static std::vector<std::string> *mkdir_log = nullptr;
extern "C" int mkdir(const char *path, mode_t mode) {
    if (mkdir_log != nullptr) {
        // The suffix stays empty for mode 0755, so the recorded string is then the bare path and
        // compares equal to the expected list. With mode 0700, "/x" is recorded as "/x (mode
        // 0700)" and the comparison fails.
        char shown[32] = "";
        if (mode != 0755) {
            std::snprintf(shown, sizeof shown, " (mode 0%o)", static_cast<unsigned>(mode));
        }
        mkdir_log->push_back(std::string(path) + shown);
        // Failing with errno set, as a real refusal does, also puts the caller on its failure
        // path: the expected lists hold the deeper directories too, so mkdir_p has to go on after
        // a parent was refused.
        errno = EACCES;
        return -1;
    }
    // The kernel is asked directly because a call to mkdir here would come back to this function
    // without end. AT_FDCWD resolves relative paths against the working directory, as mkdir does,
    // and syscall() already returns -1 with errno set on failure.
    return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

namespace {

// Sets or removes environment variables for the scope, restoring them afterwards.
struct ScopedEnv {
    // An empty optional records that the variable was not set, which differs from being set to the
    // empty string. The cases below use both states, so the restoring must keep them apart.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    explicit ScopedEnv(const EnvChanges &env) {
        for (const auto &[k, v] : env) {
            const char *old = std::getenv(k.c_str());
            // The old value is copied into a string before setenv or unsetenv runs, because the
            // pointer from getenv may no longer be valid once the environment changes.
            saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
            if (v) {
                setenv(k.c_str(), v->c_str(), 1);
            } else {
                unsetenv(k.c_str());
            }
        }
    }
    ~ScopedEnv() {
        for (const auto &[k, v] : saved) {
            if (v) {
                setenv(k.c_str(), v->c_str(), 1);
            } else {
                unsetenv(k.c_str());
            }
        }
    }
};

TEST(Directories, PathsAndTheMkdirCalls) {
    // 1006 bytes plus the 21 of "/torvane/launcher.cfg" is 1027, too long by four. The folder
    // alone, 1014 bytes, would still fit, so this length shows that no folder is made when the
    // file in it cannot be named.
    const std::string long_dir = "/" + std::string(1005, 'x');
    // 1002 + "/torvane/launcher.cfg" is 1023 bytes, the most that a path may hold.
    const std::string fits = "/" + std::string(1001, 'x');
    const struct {
        const char *what;
        // No value means the variable is removed for the case, while "" sets it to the empty
        // string. For HOME the two lead to different places: "./.config" when it is unset,
        // "/.config" when it is empty.
        std::optional<std::string> xdg_config, xdg_data, home;
        std::string cfg, save;
        // The mkdir calls in order, the settings folder's first and then the data folder's. Each
        // path is tried from its first component down without asking what exists, so a shared
        // parent such as "/x" is listed twice, and "/c//torvane" gives "/c", "/c/" and
        // "/c//torvane".
        std::vector<std::string> mkdirs;
    } cases[] = {
        {"XDG variables set",
         "/x/c",
         "/x/d",
         "/h",
         "/x/c/torvane/launcher.cfg",
         "/x/d/Torvane",
         {"/x", "/x/c", "/x/c/torvane", "/x", "/x/d", "/x/d/Torvane"}},
        {"XDG variables empty",
         "",
         "",
         "/h",
         "/h/.config/torvane/launcher.cfg",
         "/h/.local/share/Torvane",
         {"/h", "/h/.config", "/h/.config/torvane", "/h", "/h/.local", "/h/.local/share",
          "/h/.local/share/Torvane"}},
        {"HOME empty: under the root",
         std::nullopt,
         std::nullopt,
         "",
         "/.config/torvane/launcher.cfg",
         "/.local/share/Torvane",
         {"/.config", "/.config/torvane", "/.local", "/.local/share", "/.local/share/Torvane"}},
        {"HOME unset: under the working directory",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "./.config/torvane/launcher.cfg",
         "./.local/share/Torvane",
         {".", "./.config", "./.config/torvane", ".", "./.local", "./.local/share",
          "./.local/share/Torvane"}},
        {"XDG_CONFIG_HOME=/a/b",
         "/a/b",
         "/a/d",
         "/h",
         "/a/b/torvane/launcher.cfg",
         "/a/d/Torvane",
         {"/a", "/a/b", "/a/b/torvane", "/a", "/a/d", "/a/d/Torvane"}},
        {"relative values",
         "rel/c",
         "d",
         "/h",
         "rel/c/torvane/launcher.cfg",
         "d/Torvane",
         {"rel", "rel/c", "rel/c/torvane", "d", "d/Torvane"}},
        {"trailing slash",
         "/c/",
         "/d/",
         "/h",
         "/c//torvane/launcher.cfg",
         "/d//Torvane",
         {"/c", "/c/", "/c//torvane", "/d", "/d/", "/d//Torvane"}},
        // Cut, a path would name another file ("launcher.cf") or make stray directories.
        {"launcher.cfg's path too long: no settings file, no folder for it",
         long_dir,
         "/d",
         "/h",
         "",
         "/d/Torvane",
         {"/d", "/d/Torvane"}},
        {"the data path too long: none",
         "/c",
         "/" + std::string(1020, 'x'),
         "/h",
         "/c/torvane/launcher.cfg",
         "",
         {"/c", "/c/torvane"}},
        {"the longest settings path that fits",
         fits,
         "/d",
         "/h",
         fits + "/torvane/launcher.cfg",
         "/d/Torvane",
         {fits, fits + "/torvane", "/d", "/d/Torvane"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env(
            {{"XDG_CONFIG_HOME", c.xdg_config}, {"XDG_DATA_HOME", c.xdg_data}, {"HOME", c.home}});
        char config_dir[PATH_SIZE];
        // Fills the local config_dir as well as cfg_path and save_dir, which outlive the call and
        // so must be set afresh for each case. A path that does not fit is left as an empty
        // string, which is what the two length cases expect.
        find_dirs(config_dir);
        EXPECT_EQ(std::string(cfg_path), c.cfg);
        EXPECT_EQ(std::string(save_dir), c.save);
        std::vector<std::string> log;
        mkdir_log = &log;
        for (const char *dir :
             {static_cast<const char *>(config_dir), static_cast<const char *>(save_dir)}) {
            if (dir[0] != '\0') { // as start-up calls it
                mkdir_p(dir);
            }
        }
        // Logging ends before the comparison and before `log` goes out of scope. Otherwise the
        // next mkdir of this program would be refused and written to a vector that no longer
        // exists.
        mkdir_log = nullptr;
        EXPECT_EQ(log, c.mkdirs);
    }
}

TEST(Directories, MkdirRefusesWhatItCannotHoldAndGoesOnAfterFailures) {
    std::vector<std::string> log;
    mkdir_log = &log;
    // The slash and 1022 letters form a single component, so exactly one call is expected. The
    // size check after it shows that the path arrived uncut at the greatest length.
    mkdir_p(("/" + std::string(1022, 'a')).c_str()); // 1023 bytes: made
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].size(), 1023u);
    mkdir_p(("/b/" + std::string(1100, 'a')).c_str()); // cut, it would make other directories
    // From here on directories are really made, which the temporary directory and the p/q/r check
    // need.
    mkdir_log = nullptr;
    EXPECT_EQ(log.size(), 1u) << "nothing of a path too long is made, not even /b";

    TempDir t;
    write_file(t / "file", "x");
    // "file" is a regular file, so the kernel refuses to make anything beneath it. mkdir_p has no
    // result to look at here; the test can only see that nothing appeared.
    mkdir_p((t / "file/sub").c_str()); // a parent that cannot be made: silently nothing
    EXPECT_FALSE(exists(t / "file/sub"));
    mkdir_p((t / "p/q/r").c_str());
    EXPECT_TRUE(is_dir(t / "p/q/r"));
    struct stat st;
    ASSERT_EQ(stat((t / "p/q").c_str(), &st), 0);
    // Only permission bits beyond 0755 are looked for, since the umask may take some away. A
    // directory with 0750 passes, while 0775 leaves 020 and fails.
    EXPECT_EQ(st.st_mode & 0777 & ~0755u, 0u);
}

TEST(Program, CreatesItsDirectoriesAtStart) {
    const struct {
        const char *what;
        // A value that starts with "@" is completed with the temporary directory's path in the
        // loop, because that path is not known when the table is built.
        EnvChanges env;
        std::string cfg_dir, data_dir; // relative to the temporary directory
        // Set where the expected directories come from a relative path. The launcher then runs
        // inside the temporary directory, so they appear there and not wherever the tests were
        // started.
        bool cwd_is_temp;
    } cases[] = {
        {"XDG set",
         {{"XDG_CONFIG_HOME", "@/c"}, {"XDG_DATA_HOME", "@/d"}},
         "c/torvane",
         "d/Torvane",
         false},
        {"XDG empty",
         {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
         "home/.config/torvane",
         "home/.local/share/Torvane",
         false},
        {"XDG unset", {}, "home/.config/torvane", "home/.local/share/Torvane", false},
        {"HOME unset", {{"HOME", std::nullopt}}, ".config/torvane", ".local/share/Torvane", true},
        {"relative XDG",
         {{"XDG_CONFIG_HOME", "rel"}},
         "rel/torvane",
         "home/.local/share/Torvane",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        EnvChanges env = launcher_env(t / "home");
        env["LAUNCHER_SHOT"] = ""; // one frame, no file
        // Each pair is taken by copy because v is rewritten: "@/c" becomes the temporary path
        // followed by "/c". The case's entries are applied last, so they win over those of
        // launcher_env, and an entry without a value stands for an unset variable.
        for (auto [k, v] : c.env) {
            if (v && v->rfind("@", 0) == 0) {
                v = t.path + v->substr(1);
            }
            env[k] = v;
        }
        const RunResult r = run({launcher_bin()}, env, c.cwd_is_temp ? t.path : "");
        EXPECT_TRUE(r.exited(0)) << r.err;
        EXPECT_TRUE(is_dir(t / c.cfg_dir));
        EXPECT_TRUE(is_dir(t / c.data_dir));
        EXPECT_TRUE(exists(t / c.cfg_dir + "/launcher.cfg")) << "saved at the end";
    }
}

TEST(Program, FatalStartFailures) {
    TempDir t;
    EnvChanges env = launcher_env(t / "home", "");
    env["SDL_VIDEO_DRIVER"] = "nonexistent";
    // This run has to come before the one with the bad renderer. That one does create the
    // directories under the same home, and the checks that they are absent would then fail.
    RunResult r = run({launcher_bin()}, env);
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err, "launcher: SDL could not start: nonexistent not available\n");
    EXPECT_FALSE(exists(t / "home/.config")) << "nothing happens before SDL starts";
    EXPECT_FALSE(exists(t / "home/.local"));

    env = launcher_env(t / "home", "");
    env["SDL_RENDER_DRIVER"] = "no-such-renderer";
    // Here the video driver starts and the failure comes later, when the window is made. By then
    // the directories exist, but the settings file, which is written at a normal end, does not.
    r = run({launcher_bin()}, env);
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err.rfind("launcher: no window: ", 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), std::string("launcher: no window: \n").size()) << "SDL's reason";
    EXPECT_EQ(r.err.back(), '\n');
    // Together with the check of the last character, a count of one means that the message is a
    // single complete line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_TRUE(is_dir(t / "home/.config/torvane"));
    EXPECT_TRUE(is_dir(t / "home/.local/share/Torvane"));
    EXPECT_FALSE(exists(t / "home/.config/torvane/launcher.cfg")) << "no save on this path";
}

TEST(Program, ScreenshotMode) {
    TempDir t;
    // A writable path: one frame, a 1024 by 640 BMP, exit 0.
    RunResult r = run({launcher_bin()}, launcher_env(t / "home", t / "shot.bmp"));
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.err, "");
    const auto img = load_bmp(t / "shot.bmp");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 1024);
    EXPECT_EQ(img->h, 640);
    EXPECT_EQ(img->at(40, 32), 0xFFD600u) << "the title's first cell, twice the logical size";

    // The empty string and an unwritable path end the same way, without a file.
    for (const std::string &shot : {std::string(""), t / "no-such-dir/shot.bmp"}) {
        SCOPED_TRACE(shot);
        EnvChanges env = launcher_env(t / "home");
        env["LAUNCHER_SHOT"] = shot;
        r = run({launcher_bin()}, env);
        EXPECT_TRUE(r.exited(0)) << r.err;
        // The launcher must not create the missing parent directory in order to save its picture.
        EXPECT_FALSE(exists(t / "no-such-dir"));
    }
}

TEST(Program, EveryRendererDrawsTheSameFrame) {
    // Where OpenGL runs on the CPU the launcher draws with SDL's software renderer. Both
    // draw the same frame; only the picture's linear scaling may differ, by a level or two.
    TempDir t;
    const std::string alone = install_launcher(t / "bin", launcher_bin()); // no picture
    for (const bool picture : {false, true}) {
        SCOPED_TRACE(picture ? "with the picture" : "without a picture");
        std::optional<Image> shot[2];
        for (const int gl : {0, 1}) {
            const std::string file = t / ("shot" + std::to_string(gl) + ".bmp");
            EnvChanges env = launcher_env(t / "home", file);
            if (gl == 1) {
                env["SDL_RENDER_DRIVER"] = "opengl";
            }
            const RunResult r = run({picture ? launcher_bin() : alone}, env);
            ASSERT_TRUE(r.exited(0)) << r.err;
            shot[gl] = load_bmp(file);
            ASSERT_TRUE(shot[gl]);
        }
        // The loop below indexes both pictures with the same i, so the sizes must agree first; the
        // assertion leaves the test if they do not.
        ASSERT_EQ(shot[0]->px.size(), shot[1]->px.size());
        int worst = 0;
        for (std::size_t i = 0; i < shot[0]->px.size(); i++) {
            for (const int bits : {0, 8, 16}) {
                // Each 8-bit channel is compared by itself, since a small step in red would be a
                // huge one in the whole number: 0x6E0000 against 0x6C0000 counts as 2 here. The
                // casts to int keep the difference signed, as unsigned values would wrap round
                // before abs.
                worst = std::max(worst, std::abs(static_cast<int>(shot[0]->px[i] >> bits & 0xFF) -
                                                 static_cast<int>(shot[1]->px[i] >> bits & 0xFF)));
            }
        }
        EXPECT_LE(worst, picture ? 2 : 0);
        // The tolerance above would let a text colour drift by two levels, so three points of the
        // interface are also held to their exact colours, with the picture too.
        for (const auto &img : shot) {
            EXPECT_EQ(img->at(40, 32), GOLD) << "the title, exactly";
            EXPECT_EQ(img->at(50, 500), ROW) << "CONTROLS, exactly";
            EXPECT_EQ(img->at(480, 236), VALUE) << "the first option's value, exactly";
        }
    }
}

TEST(Program, ArgumentsChangeNothing) {
    TempDir t;
    // The output file of the second run already exists and is empty, so the comparison below also
    // shows that an existing file is replaced.
    write_file(t / "args.bmp", "");
    // Each run has its own home, so neither starts from settings that the other has saved, and the
    // two settings files can be compared at the end.
    const RunResult plain = run({launcher_bin()}, launcher_env(t / "h1", t / "plain.bmp"));
    const RunResult args = run({launcher_bin(), "--help", "-v", "--rom", t / "x.sfc", "junk"},
                               launcher_env(t / "h2", t / "args.bmp"));
    EXPECT_TRUE(plain.exited(0));
    EXPECT_TRUE(args.exited(0));
    EXPECT_EQ(args.out + args.err, "");
    EXPECT_EQ(read_file(t / "plain.bmp"), read_file(t / "args.bmp"));
    // If "--rom" were taken up, its path could show in the saved settings even where the picture
    // is the same.
    EXPECT_EQ(read_file(t / "h1/.config/torvane/launcher.cfg"),
              read_file(t / "h2/.config/torvane/launcher.cfg"));
}

TEST(Program, BackgroundFromEitherPlace) {
    // Pure colours, darkened to 110/255 on screen: red 255 shows as 110.
    const struct {
        const char *what;
        bool beside, shared;
        Uint32 seen;
    } cases[] = {
        {"beside the launcher", true, false, 0x6E0000},
        {"only in ../share/torvane", false, true, 0x006E00},
        {"both: the launcher's own", true, true, 0x6E0000},
        {"none", false, false, 0x000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        // The launcher is installed in "bin" under the temporary directory, so that
        // "../share/torvane" leads to a folder which the case controls.
        const std::string bin = install_launcher(t / "bin", launcher_bin());
        if (c.beside) {
            // One solid colour makes the result independent of scaling. The two places get
            // different colours, so the pixel tells which file was used: 0x6E0000 for the one
            // beside the launcher, 0x006E00 for the shared one.
            write_solid_bmp(t / "bin/launcher-bg.bmp", 64, 40, 0xFF0000);
        }
        if (c.shared) {
            std::filesystem::create_directories(t / "share/torvane");
            write_solid_bmp(t / "share/torvane/launcher-bg.bmp", 64, 40, 0x00FF00);
        }
        const RunResult r = run({bin}, launcher_env(t / "home", t / "shot.bmp"));
        EXPECT_TRUE(r.exited(0));
        EXPECT_EQ(r.err, "") << "a missing picture is not reported";
        const auto img = load_bmp(t / "shot.bmp");
        ASSERT_TRUE(img);
        EXPECT_EQ(img->at(1000, 600), c.seen); // right of the panel
        EXPECT_EQ(img->at(900, 20), c.seen);
    }
}

TEST(Program, StartupStatusForTheSavedImage) {
    const struct {
        const char *what;
        std::string rom; // "@" is replaced by the fixture image
        bool red;
    } cases[] = {
        {"missing file", "/no/such/image.sfc", true},
        {"a directory", "/", true},
        {"the supported image", "@", false},
        {"no saved image", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::filesystem::create_directories(t / "home/.config/torvane");
        // The settings are written before the launcher runs, as the status line under test comes
        // from the saved path. With no saved image the line is just "rom=".
        write_file(t / "home/.config/torvane/launcher.cfg",
                   "rom=" + (c.rom == "@" ? fixture_rom() : c.rom) + "\n");
        const RunResult r = run({fixture_launcher_bin()}, launcher_env(t / "home", t / "s.bmp"));
        EXPECT_TRUE(r.exited(0));
        const auto img = load_bmp(t / "s.bmp");
        ASSERT_TRUE(img);
        const std::string msg = "THE SAVED ROM IS NOT VALID: CHOOSE AGAIN";
        if (c.red) {
            // Zero misses means that the whole message stands at this place in the status red.
            EXPECT_EQ(text_misses(*img, msg, 24, 286, 1, STATUS_RED, 2), 0);
        } else {
            // 0x1000000 lies just above the 24-bit colours, so no pixel matches it and the second
            // call counts every cell as a miss. Equal counts therefore mean that red matched
            // nowhere; asking only for more than zero would also accept a message that is partly
            // red.
            EXPECT_EQ(text_misses(*img, msg, 24, 286, 1, STATUS_RED, 2),
                      text_misses(*img, msg, 24, 286, 1, 0x1000000, 2))
                << "no cell of the line is red";
        }
    }
}

} // namespace
