// Faults around the player's settings, end to end: the option steps on screen while its
// save fails, the old launcher.cfg stays byte for byte, and the next start of the real
// launcher shows what was saved before.
#include "helpers.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Steps 3D RESOLUTION from ORIGINAL to 2X; true when the menu shows "< 2X >" afterwards.
bool step_shows_on_screen() {
    cfg_load();
    if (opt[option_index("hires")].value != 0) {
        return false;
    }
    opt_cycle(1, +1);
    cfg_flush();
    return opt[option_index("hires")].value == 1 &&
           text_misses(draw_menu(), "< 2X >", 236, 136, 1, VALUE) == 0;
}

TEST(SaveFaults, StepsShowAndNothingIsLost) {
    const std::string saved = cfg_text({.rom = "/kept.sfc", .hires = 0});
    const struct {
        const char *what;
        // Breaks the configuration directory; false with a reason when it cannot here.
        std::function<bool(const std::string &conf, std::string *why)> fault;
        bool as_user;           // the step runs without root's rights
        const char *next_start; // the value the next start shows
    } cases[] = {
        // Only the file's own mode keeps it: a writable file in a read-only folder is saved
        // in place (SaveInPlace.*).
        {"a read-only launcher.cfg in a read-only configuration directory",
         [&](const std::string &conf, std::string *) {
             write_file(conf + "/launcher.cfg", saved);
             chmod((conf + "/launcher.cfg").c_str(), 0444);
             chmod(conf.c_str(), 0555);
             return true;
         },
         true, "< ORIGINAL >"},
        {"launcher.cfg is a directory",
         [&](const std::string &conf, std::string *) {
             return mkdir((conf + "/launcher.cfg").c_str(), 0755) == 0;
         },
         false, "< 3X >"},
        {"full filesystem",
         [&](const std::string &conf, std::string *why) {
             return fill_a_filesystem(conf, saved, why);
         },
         false, "< ORIGINAL >"},
    };
    std::string skipped;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        chmod(t.path.c_str(), 0755);
        const std::string conf = t / "home/.config/torvane";
        std::filesystem::create_directories(conf);
        std::filesystem::create_directories(t / "home/.local/share/Torvane");
        chmod((t / "home").c_str(), 0755);
        std::string why;
        if (!c.fault(conf, &why)) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.what + ": " + why;
            continue;
        }
        const bool was_dir = is_dir(conf + "/launcher.cfg");
        reset_launcher_state();
        std::snprintf(cfg_path, sizeof cfg_path, "%s/launcher.cfg", conf.c_str());
        if (was_dir) {
            // Nothing to read: the default 3X steps to 4X.
            opt_cycle(1, +1);
            cfg_flush();
            EXPECT_EQ(text_misses(draw_menu(), "< 4X >", 236, 136, 1, VALUE), 0);
            EXPECT_TRUE(is_dir(conf + "/launcher.cfg"));
        } else {
            EXPECT_TRUE(c.as_user ? as_unprivileged(step_shows_on_screen) : step_shows_on_screen());
            EXPECT_EQ(read_file(conf + "/launcher.cfg"), saved) << "byte for byte";
        }
        for (const auto &e : std::filesystem::directory_iterator(conf)) {
            EXPECT_EQ(e.path().filename().string().rfind("launcher.cfg.tmp", 0), std::string::npos);
        }

        // The next start shows what was saved before.
        const RunResult r = run({launcher_bin()}, launcher_env(t / "home", t / "next.bmp"));
        EXPECT_TRUE(r.exited(0)) << r.err;
        const auto shot = load_bmp(t / "next.bmp");
        ASSERT_TRUE(shot);
        EXPECT_EQ(text_misses(*shot, c.next_start, 236, 136, 1, VALUE, 2), 0);
        if (!was_dir) {
            EXPECT_EQ(read_file(conf + "/launcher.cfg"), saved);
        }
        umount(conf.c_str());
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "rows that cannot run on this machine (the others passed): " << skipped;
    }
}

} // namespace
