// The launcher as it ships, on today's desktops: sway 1.10 and GNOME's mutter 48 in a Debian
// 13 root that scripts/test makes (TORVANE_DEBIAN13_ROOT), running the portable archive and
// the Debian package's tree natively, each with the test's launcher and the fake game in its
// bin folder.
#include "wayland_world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The Debian 13 root that scripts/test makes, or empty.
std::string debian13_root() {
    const char *r = std::getenv("TORVANE_DEBIAN13_ROOT");
    return r != nullptr && exists(std::string(r) + "/usr/bin/sway") ? r : "";
}

// A copy, at `copy`, of the shipped tree `tree` whose launcher (at `launcher`, relative to it)
// is the test's, which accepts the fixture image, with the shipped one's run path, and the
// fake game beside it. Returns the launcher's path.
std::string shipped_tree(const std::string &copy, const std::string &tree,
                         const std::string &launcher) {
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

// The portable archive and the Debian package's files, as the package tests make them.
struct ShippedTree {
    const char *what;
    const char *tree, *launcher;
};
constexpr ShippedTree SHIPPED[] = {
    {"the portable archive", PACKAGE_TREE "/unpacked",
     "torvane-launcher-1.0.0-x86_64/bin/torvane-launcher"},
    {"the Debian package", PACKAGE_TREE "/root", "usr/bin/torvane-launcher"},
};

// Inside the root only the test's folder is there: the fixture image goes into it.
std::string image_in(const std::string &dir) {
    std::filesystem::copy_file(fixture_rom(), dir + "/fixture.sfc",
                               std::filesystem::copy_options::overwrite_existing);
    return dir + "/fixture.sfc";
}

// Debian 13's appstreamcli (AppStream 1.0.5, as Flathub's checks) finds nothing to say of the
// Debian package's metadata, pedantic: 0.16 (Debian 12) passed files that it failed for want of
// a home page and a developer.
TEST(Debian13AppStream, ThePackagesMetadataPassesAppStream1Pedantic) {
    const std::string root = debian13_root();
    if (root.empty() || !exists(root + "/usr/bin/appstreamcli")) {
        GTEST_SKIP() << "no Debian 13 root with appstream (scripts/test makes it)";
    }
    TempDir t;
    std::filesystem::copy(PACKAGE_TREE "/root/usr", t / "usr",
                          std::filesystem::copy_options::recursive);
    const RunResult r = run({SOURCE_DIR "/tests/in_root.sh", root, t.path, "/usr/bin/appstreamcli",
                             "validate-tree", "--no-net", "--pedantic", t / "usr"});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    for (const char *said : {"E: ", "W: ", "I: ", "P: ", "failed"}) {
        EXPECT_EQ((r.out + r.err).find(said), std::string::npos) << r.out << r.err;
    }
    const RunResult version =
        run({SOURCE_DIR "/tests/in_root.sh", root, t.path, "/usr/bin/appstreamcli", "--version"});
    EXPECT_NE(version.out.find("AppStream version: 1."), std::string::npos) << version.out;
}

// Debian 13's lintian on the Debian package, informational tags too: no error, no hardening
// tag, and no warning but the one that the README explains (initial-upload-closes-no-bugs).
// Before the metadata had a home page and a developer it warned
// appstream-metadata-validation-failed.
TEST(Debian13Lintian, ThePackageHasNoTagButTheExplainedOne) {
    const std::string root = debian13_root();
    if (root.empty() || !exists(root + "/usr/bin/lintian")) {
        GTEST_SKIP() << "no Debian 13 root with lintian (scripts/test makes it)";
    }
    TempDir t;
    std::string deb;
    for (const auto &e : std::filesystem::directory_iterator(PACKAGE_TREE)) {
        if (e.path().extension() == ".deb") {
            deb = t / e.path().filename().string();
            std::filesystem::copy_file(e.path(), deb);
        }
    }
    ASSERT_FALSE(deb.empty()) << "no Debian package in " << PACKAGE_TREE;
    const RunResult l =
        run({SOURCE_DIR "/tests/in_root.sh", root, t.path, "/usr/bin/env", "TMPDIR=" + t.path,
             "/usr/bin/lintian", "--verbose", "-I", "--tag-display-limit", "0", deb},
            {}, "", 300000);
    ASSERT_TRUE(l.exited(0)) << l.out << l.err;
    EXPECT_NE((l.out + l.err).find("torvane-launcher"), std::string::npos) << l.out << l.err;
    std::istringstream lines(l.out + l.err);
    std::vector<std::string> unexplained;
    for (std::string line; std::getline(lines, line);) {
        const bool tag = line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0;
        if ((tag && line.find(": initial-upload-closes-no-bugs ") == std::string::npos) ||
            line.find(": hardening-") != std::string::npos) {
            unexplained.push_back(line);
        }
    }
    EXPECT_TRUE(unexplained.empty()) << testing::PrintToString(unexplained);
}

// Shipped tree `c`, copied in as the test's n-th, its settings naming the image and no game
// started yet (FAKE_GAME_STARTS at t/starts); returns its launcher.
std::string ready_to_play(const ShippedTree &c, int n, const TempDir &t, const std::string &cfg) {
    const std::string bin = shipped_tree(t / ("tree" + std::to_string(n)), c.tree, c.launcher);
    write_file(cfg, "rom=" + image_in(t.path) + "\n");
    std::filesystem::remove(t / "starts");
    return bin;
}

struct Debian13 : Sway {
    void SetUp() override {
        root = debian13_root();
        if (root.empty()) {
            GTEST_SKIP() << "no Debian 13 root (scripts/test makes it)";
        }
        Sway::SetUp();
    }
};

// Play, come back, play again, three times, natively on sway 1.10: the carried libdecor of
// Debian 12 destroyed the hidden window's parts in the wrong order there, sway closed the
// connection, and the launcher was gone after the first game.
TEST_F(Debian13, EachShippedTreeComesBackFromEveryGame) {
    int n = 0;
    for (const auto &c : SHIPPED) {
        SCOPED_TRACE(c.what);
        const std::string bin = ready_to_play(c, ++n, t, cfg);
        EnvChanges e = env();
        e["FAKE_GAME_STARTS"] = t / "starts";
        e["FAKE_GAME_SLEEP_MS"] = "1000"; // long enough to see the window hidden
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

// GNOME 48, headless, natively: SDL takes Wayland there (mutter offers the fifo protocol).
// Each shipped tree opens whole (maximised on this 1024x768 monitor) and plays three games,
// the keyboard back with the window each time.
struct Debian13Gnome : GnomeWayland {
    void SetUp() override {
        root = debian13_root();
        if (root.empty()) {
            GTEST_SKIP() << "no Debian 13 root (scripts/test makes it)";
        }
        GnomeWayland::SetUp();
    }
};

TEST_F(Debian13Gnome, EachShippedTreeOpensWholeAndComesBackFromEveryGame) {
    int n = 0;
    for (const auto &c : SHIPPED) {
        SCOPED_TRACE(c.what);
        const std::string bin = ready_to_play(c, ++n, t, cfg);
        EnvChanges e = env();
        e["FAKE_GAME_STARTS"] = t / "starts";
        LauncherRun l(std::vector<std::string>{SOURCE_DIR "/tests/in_root.sh", root, t.path, bin},
                      e, t.path);
        opens_whole_and_plays(l, 3);
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
