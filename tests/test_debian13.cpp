// The launcher as it ships, on today's compositor: sway 1.10 in a Debian 13 root that
// scripts/test makes (TORVANE_DEBIAN13_ROOT), running the portable archive and the Debian
// package's tree natively, each with the test's launcher and the fake game in its bin folder.
#include "wayland_world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Debian13 : Sway {
    void SetUp() override {
        const char *r = std::getenv("TORVANE_DEBIAN13_ROOT");
        if (r == nullptr || !exists(std::string(r) + "/usr/bin/sway")) {
            GTEST_SKIP() << "no Debian 13 root (scripts/test makes it)";
        }
        root = r;
        Sway::SetUp();
    }
    // A copy of the shipped tree `tree` whose launcher (at `launcher`, relative to it) is the
    // test's, which accepts the fixture image, with the shipped one's run path, and the fake
    // game beside it. Returns the launcher's path.
    std::string shipped_tree(const std::string &tree, const std::string &launcher,
                             const std::string &name) const {
        const std::string copy = t / name;
        std::filesystem::copy(tree, copy, std::filesystem::copy_options::recursive);
        const std::string bin = copy + "/" + launcher;
        const RunResult rpath = run({"/usr/bin/patchelf", "--print-rpath", bin});
        EXPECT_TRUE(rpath.exited(0)) << rpath.err;
        std::filesystem::copy_file(fixture_launcher_bin(), bin,
                                   std::filesystem::copy_options::overwrite_existing);
        std::string path = rpath.out;
        path.erase(path.find_last_not_of('\n') + 1);
        EXPECT_TRUE(run({"/usr/bin/patchelf", "--set-rpath", path, bin}).exited(0));
        install_fake_game(std::filesystem::path(bin).parent_path());
        return bin;
    }
};

// Play, come back, play again, three times, natively on sway 1.10: the carried libdecor of
// Debian 12 destroyed the hidden window's parts in the wrong order there, sway closed the
// connection, and the launcher was gone after the first game.
TEST_F(Debian13, EachShippedTreeComesBackFromEveryGame) {
    const struct {
        const char *what;
        std::string tree, launcher;
    } trees[] = {
        {"the portable archive", PACKAGE_TREE "/unpacked",
         "torvane-launcher-1.0.0-x86_64/bin/torvane-launcher"},
        {"the Debian package", PACKAGE_TREE "/root", "usr/bin/torvane-launcher"},
    };
    int n = 0;
    for (const auto &c : trees) {
        SCOPED_TRACE(c.what);
        const std::string bin = shipped_tree(c.tree, c.launcher, "tree" + std::to_string(++n));
        // Inside the root only the test's folder is there.
        std::filesystem::copy_file(fixture_rom(), t / "fixture.sfc",
                                   std::filesystem::copy_options::overwrite_existing);
        write_file(cfg, "rom=" + (t / "fixture.sfc") + "\n");
        EnvChanges e = env();
        e["FAKE_GAME_STARTS"] = t / "starts";
        std::filesystem::remove(t / "starts");
        LauncherRun l(in_world({bin}), e, t.path);
        std::string starts;
        for (int game = 1; game <= 3; game++) {
            SCOPED_TRACE("game " + std::to_string(game));
            SwayWindow w;
            ASSERT_TRUE(shows(l, w)) << read_file(l.err);
            EXPECT_EQ(w.shell, "xdg_shell");
            keys({"Return"});
            starts += "start\n";
            ASSERT_TRUE(l.until([&] { return read_file(t / "starts") == starts; },
                                "the game started by Return"));
            ASSERT_TRUE(l.until([&] { return !window_of(l.pid).found; }, "the window hidden"));
        }
        SwayWindow back;
        ASSERT_TRUE(shows(l, back)) << "not back after the last game";
        keys({"Escape"});
        ASSERT_TRUE(l.ended());
        EXPECT_TRUE(l.exited(0)) << l.death();
        EXPECT_EQ(read_file(l.err).find("destroyed before"), std::string::npos) << read_file(l.err);
    }
}

} // namespace
