// The installed tree: cmake --install into a temporary prefix lays out the launcher, the
// picture, the desktop file, the icon and the metainfo; the desktop tools accept them; the
// installed launcher finds its picture under share/torvane/.
#include "helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Installs the build into a fresh prefix; returns false when cmake --install failed.
bool install_into(const std::string &prefix, std::string *log) {
    const RunResult r =
        run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix}, {}, "", 60000);
    *log = r.out + r.err;
    return r.exited(0);
}

TEST(Install, LayoutAndDesktopFiles) {
    TempDir t;
    std::string log;
    ASSERT_TRUE(install_into(t / "usr", &log)) << log;
    for (const char *f :
         {"bin/torvane-launcher", "share/torvane/launcher-bg.bmp",
          "share/applications/torvane.desktop", "share/icons/hicolor/scalable/apps/torvane.svg",
          "share/metainfo/org.torvane.torvane.metainfo.xml"}) {
        EXPECT_TRUE(exists(t / "usr/" + f)) << f;
    }
    EXPECT_FALSE(exists(t / "usr/bin/torvane-launcher-fixture")) << "the test build stays out";
    EXPECT_FALSE(exists(t / "usr/bin/launcher-bg.bmp"));

    RunResult r =
        run({"/usr/bin/desktop-file-validate", t / "usr/share/applications/torvane.desktop"});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "") << "not even a hint";
    // The whole tree, as a software centre's indexer reads it; it exits 0 on warnings too.
    // Debian 12's appstreamcli (0.16) does not know AppStream 1.0's developer tag, which
    // Flathub asks for, and says only that (test_debian13.cpp checks with 1.0).
    r = run({"/usr/bin/appstreamcli", "validate-tree", "--no-net", "--pedantic", t / "usr"});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    std::string said;
    std::istringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);) {
        const std::string developer = ": unknown-tag developer";
        if (line.size() < developer.size() ||
            line.compare(line.size() - developer.size(), developer.size(), developer) != 0) {
            said += line + "\n";
        }
    }
    for (const char *bad : {"E: ", "W: ", "I: ", "P: ", "failed"}) {
        EXPECT_EQ(said.find(bad), std::string::npos) << r.out << r.err;
    }
    const std::string desktop = read_file(t / "usr/share/applications/torvane.desktop");
    EXPECT_NE(desktop.find("\nExec=torvane-launcher\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=torvane\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nStartupWMClass=torvane\n"), std::string::npos);
    EXPECT_NE(read_file(t / "usr/share/metainfo/org.torvane.torvane.metainfo.xml")
                  .find("<launchable type=\"desktop-id\">torvane.desktop</launchable>"),
              std::string::npos);
}

TEST(Install, InstalledLauncherUsesTheSharedPicture) {
    TempDir t;
    std::string log;
    ASSERT_TRUE(install_into(t / "usr", &log)) << log;
    install_fake_game(t / "usr/bin");
    const auto pic = load_bmp(t / "usr/share/torvane/launcher-bg.bmp");
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->w, 1024);
    ASSERT_EQ(pic->h, 640);

    RunResult r = run({t / "usr/bin/torvane-launcher"}, launcher_env(t / "home", t / "a.bmp"));
    ASSERT_TRUE(r.exited(0)) << r.err;
    const auto shot = load_bmp(t / "a.bmp");
    ASSERT_TRUE(shot);
    // Right of the panel the picture shows pixel for pixel at 110/255 of its brightness.
    int compared = 0, lit = 0;
    for (int y = 8; y < 640; y += 37) {
        for (int x = 890; x < 1024; x += 13) {
            const Uint32 p = pic->at(x, y), s = shot->at(x, y);
            for (int shift : {16, 8, 0}) {
                const int want = static_cast<int>((p >> shift & 0xFF) * 110 / 255);
                const int got = static_cast<int>(s >> shift & 0xFF);
                EXPECT_NEAR(got, want, 2) << x << "," << y;
                lit += got > 4;
            }
            compared++;
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_GT(lit, 20) << "the picture is not black there";

    // Without that picture the same place is black: it came from share/torvane/.
    std::filesystem::remove(t / "usr/share/torvane/launcher-bg.bmp");
    r = run({t / "usr/bin/torvane-launcher"}, launcher_env(t / "home", t / "b.bmp"));
    ASSERT_TRUE(r.exited(0));
    const auto black = load_bmp(t / "b.bmp");
    ASSERT_TRUE(black);
    EXPECT_EQ(black->at(1000, 600), 0u);
    EXPECT_EQ(black->at(950, 100), 0u);
}

TEST(Background, GeneratorIsDeterministic) {
    TempDir t;
    const RunResult r = run({MAKE_BACKGROUND_BIN, t / "again.bmp"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    const std::string again = read_file(t / "again.bmp");
    EXPECT_EQ(again.size(), 54u + 1024u * 640u * 3u);
    EXPECT_TRUE(again == read_file(background_bmp())) << "the same bytes on every build";
}

// The Flathub manifest, as flatpak-builder reads it: the four permissions that the launcher
// needs and no more (the image comes through the file chooser portal, so no folder is opened to
// the sandbox), the desktop entry and icon renamed after the application's id, and every patch
// that the private SDL3 gets, so that the Flatpak's SDL3 behaves as the packages' does.
TEST(Flatpak, TheManifestAsksForLittleAndCarriesEveryPatch) {
    if (!exists("/usr/bin/flatpak-builder")) {
        GTEST_SKIP() << "no flatpak-builder (scripts/test installs it)";
    }
    // In a folder of its own: flatpak-builder leaves its state (.flatpak-builder) where it runs.
    const TempDir cwd;
    const RunResult r = run({"/bin/sh", "-c",
                             "flatpak-builder --show-manifest \"$0\" | /usr/bin/python3 -c '"
                             "import json, sys\n"
                             "m = json.load(sys.stdin)\n"
                             "print(m[\"id\"] if \"id\" in m else m[\"app-id\"])\n"
                             "print(\" \".join(m[\"finish-args\"]))\n"
                             "print(m[\"rename-desktop-file\"], m[\"rename-icon\"])\n"
                             "sdl = [x for x in m[\"modules\"] if x[\"name\"] == \"SDL3\"][0]\n"
                             "for s in sdl[\"sources\"]:\n"
                             "    for p in s.get(\"paths\", []): print(p)\n"
                             "'",
                             std::string(SOURCE_DIR) + "/flatpak/org.torvane.torvane.yml"},
                            {}, cwd.path);
    ASSERT_TRUE(r.exited(0)) << r.err;
    std::string want = "org.torvane.torvane\n"
                       "--socket=wayland --socket=fallback-x11 --share=ipc --device=dri\n"
                       "torvane.desktop torvane\n";
    std::vector<std::string> patches;
    for (const auto &e :
         std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/scripts/sdl-patches")) {
        patches.push_back(e.path().filename());
    }
    std::sort(patches.begin(), patches.end());
    for (const std::string &p : patches) {
        want += "../scripts/sdl-patches/" + p + "\n";
    }
    EXPECT_EQ(r.out, want);
}

} // namespace
