// What ships: the Debian package and the portable archive that cpack makes from a release
// build, unpacked where nothing else of the build is, with the private SDL3 hidden; and a build in
// Debian's games layout. Each installed launcher must start and draw its picture.
#include "helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The packages and what they unpack to, made once for all the tests: by the ctest fixture
// package-tree, or here when this program runs alone.
struct Packages : testing::Test {
    static inline std::string dir = PACKAGE_TREE;
    static inline std::string deb, tgz, made;
    static inline bool unpacked = false;
    static void SetUpTestSuite() {
        if (!exists(dir + "/complete")) {
            const RunResult r =
                run({CMAKE_COMMAND, std::string("-DSOURCE_DIR=") + SOURCE_DIR,
                     std::string("-DSDL3_DIR=") + SDL3_CMAKE_DIR, "-DOUT=" + dir, "-P",
                     std::string(SOURCE_DIR) + "/tests/make_package_tree.cmake"},
                    {}, "", 600000);
            made = r.out + r.err;
        }
        made += read_file(dir + "/made");
        unpacked = exists(dir + "/complete");
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename();
            if (name.ends_with(".deb")) {
                deb = e.path();
            } else if (name.ends_with(".tar.gz")) {
                tgz = e.path();
            }
        }
    }
    void SetUp() override {
        ASSERT_FALSE(deb.empty() || tgz.empty()) << "cpack made no packages:\n" << made;
        ASSERT_TRUE(unpacked) << "the packages could not be made or unpacked:\n" << made;
    }
    // The archive's one top directory.
    static std::string archive_top() {
        for (const auto &e : std::filesystem::directory_iterator(dir + "/unpacked")) {
            return e.path();
        }
        return "";
    }
};

// Every ELF file below `dir`.
std::vector<std::string> elf_files(const std::string &dir) {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && !e.is_symlink() &&
            read_file(e.path()).rfind("\x7f"
                                      "ELF",
                                      0) == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

// Whether the private SDL3 of the build must be hidden from an installed tree's run, and can
// be: that needs a mount of the run's own, which only root may make.
bool cache_to_hide() {
    return SDL_BUNDLED && std::filesystem::is_directory(SDL_LIBRARY_DIR);
}
constexpr const char *CANNOT_HIDE =
    "the private SDL3 of the build could not be hidden (that needs root): the installed "
    "trees were run with it in reach";

// Runs the launcher at `bin` in the screenshot mode, with the private SDL3 of the build
// hidden behind an empty directory (a mount of this process alone) where that can be done.
RunResult shot_without_the_cache(const std::string &bin, const std::string &home,
                                 const std::string &shot) {
    EnvChanges env = launcher_env(home, shot);
    env["LD_LIBRARY_PATH"] = std::nullopt;
    if (cache_to_hide() && geteuid() == 0) {
        return run({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                    "mount -t tmpfs tmpfs \"$0\" && exec \"$1\"", SDL_LIBRARY_DIR, bin},
                   env);
    }
    return run({bin}, env);
}

// The picture shows right of the panel (at 110/255 of its brightness).
bool picture_drawn(const std::string &shot) {
    const auto img = load_bmp(shot);
    const auto pic = load_bmp(background_bmp());
    if (!img || !pic || img->w != pic->w || img->h != pic->h) {
        return false;
    }
    int lit = 0, wrong = 0;
    for (int y = 8; y < 640; y += 37) {
        for (int x = 890; x < 1024; x += 13) {
            for (int shift : {16, 8, 0}) {
                const int want = static_cast<int>((pic->at(x, y) >> shift & 0xFF) * 110 / 255);
                const int got = static_cast<int>(img->at(x, y) >> shift & 0xFF);
                wrong += std::abs(got - want) > 2;
                lit += got > 4;
            }
        }
    }
    return wrong == 0 && lit > 20;
}

TEST_F(Packages, EachTreeRunsOnItsOwnAndDrawsItsPicture) {
    TempDir w; // the runs' homes and screenshots, apart from the shared tree
    const struct {
        const char *what;
        std::string tree, launcher;
    } trees[] = {
        {"the Debian package", dir + "/root", dir + "/root/usr/bin/torvane-launcher"},
        {"the archive", archive_top(), archive_top() + "/bin/torvane-launcher"},
    };
    for (const auto &c : trees) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> elves = elf_files(c.tree);
        EXPECT_EQ(elves.size(), SDL_BUNDLED ? 2u : 1u)
            << "the launcher, and SDL3 where it is bundled";
        for (const std::string &f : elves) {
            SCOPED_TRACE(f);
            const RunResult d = run({"/usr/bin/readelf", "-d", f});
            ASSERT_TRUE(d.exited(0)) << "readelf: " << d.err;
            ASSERT_NE(d.out.find("Dynamic section"), std::string::npos) << d.out;
            std::istringstream lines(d.out);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("(RUNPATH)") != std::string::npos ||
                    line.find("(RPATH)") != std::string::npos) {
                    const std::string path = line.substr(line.find('[') + 1);
                    EXPECT_EQ(path.rfind("$ORIGIN/", 0), 0u)
                        << "a run path relative to the file: " << line;
                }
            }
            const RunResult l = run({"/usr/bin/ldd", f}, {{"LD_LIBRARY_PATH", std::nullopt}});
            ASSERT_TRUE(l.exited(0)) << "ldd: " << l.err;
            ASSERT_NE(l.out.find("libc.so.6 => "), std::string::npos) << l.out;
            EXPECT_EQ(l.out.find("not found"), std::string::npos) << l.out;
            if (SDL_BUNDLED && f == c.launcher) {
                EXPECT_NE(l.out.find("libSDL3.so.0 => " + c.tree), std::string::npos)
                    << "SDL3 from the tree itself:\n"
                    << l.out;
            }
        }
        const std::string shot = w / "shot.bmp";
        std::filesystem::remove(shot);
        const RunResult r = shot_without_the_cache(c.launcher, w / "home", shot);
        EXPECT_TRUE(r.exited(0)) << r.out << r.err;
        EXPECT_TRUE(picture_drawn(shot)) << "the installed picture is found and drawn";
    }
    EXPECT_TRUE(exists(dir + "/root/usr/share/applications/torvane.desktop"));
    EXPECT_TRUE(exists(dir + "/root/usr/share/doc/torvane-launcher/copyright"));
    if (cache_to_hide() && geteuid() != 0) {
        GTEST_SKIP() << CANNOT_HIDE;
    }
}

TEST_F(Packages, DebianMetadataAndLintian) {
    const auto field = [](const std::string &name) {
        const RunResult r = run({"/usr/bin/dpkg-deb", "-f", deb, name});
        EXPECT_TRUE(r.exited(0)) << "dpkg-deb -f " << name << ": " << r.err;
        return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    };
    EXPECT_EQ(field("Package"), "torvane-launcher");
    EXPECT_EQ(field("Version"), "1.0.0-1");
    EXPECT_NE(field("Recommends").find("zenity"), std::string::npos);
    EXPECT_NE(field("Recommends").find("xdg-desktop-portal-gtk"), std::string::npos);
    // Every library that the launcher links and that SDL3 opens at run time for X11,
    // Wayland, GL, D-Bus and udev comes from a package that Depends names.
    const std::string depends = ", " + field("Depends") + ",";
    std::vector<std::string> libs = {"libc.so.6", "libcrypto.so.3"};
    if (SDL_BUNDLED) {
        for (const char *l : {"libX11.so.6",
                              "libX11-xcb.so.1",
                              "libXext.so.6",
                              "libXcursor.so.1",
                              "libXi.so.6",
                              "libXfixes.so.3",
                              "libXrandr.so.2",
                              "libXss.so.1",
                              "libxkbcommon.so.0",
                              "libwayland-client.so.0",
                              "libwayland-cursor.so.0",
                              "libwayland-egl.so.1",
                              "libdecor-0.so.0",
                              "libGL.so.1",
                              "libEGL.so.1",
                              "libGLESv2.so.2",
                              "libdbus-1.so.3",
                              "libudev.so.1",
                              "libdrm.so.2",
                              "libgbm.so.1"}) {
            libs.push_back(l);
        }
    }
    for (const std::string &lib : libs) {
        SCOPED_TRACE(lib);
        const RunResult s = run({"/usr/bin/dpkg", "-S", "*/" + lib});
        ASSERT_TRUE(s.exited(0)) << "no package of this machine holds it";
        const std::string package = s.out.substr(0, s.out.find_first_of(":,"));
        EXPECT_TRUE(depends.find(", " + package + ",") != std::string::npos ||
                    depends.find(", " + package + " (") != std::string::npos)
            << package << " is missing from Depends: " << depends;
    }
    // --verbose: lintian names the package it checked, so a run that checked nothing shows.
    const RunResult l =
        run({"/usr/bin/lintian", "--verbose", "--tag-display-limit", "0", deb}, {}, "", 300000);
    ASSERT_FALSE(l.timed_out) << "lintian hung";
    ASSERT_TRUE(WIFEXITED(l.status)) << "lintian did not run: " << l.err;
    EXPECT_TRUE(l.exited(0)) << "lintian failed (status " << WEXITSTATUS(l.status) << "):\n"
                             << l.out << l.err;
    EXPECT_NE((l.out + l.err).find("torvane-launcher"), std::string::npos)
        << "lintian checked no package:\n"
        << l.out << l.err;
    std::istringstream lines(l.out + l.err);
    std::vector<std::string> errors;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("E: ", 0) == 0) {
            errors.push_back(line);
        } else if (line.rfind("W: ", 0) == 0) {
            std::printf("[ INFO     ] lintian: %s\n", line.c_str());
        }
    }
    EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
}

// Debian's games layout: the launcher in games/, its data in share/games/; what desktops
// read stays in share/.
TEST(GamesLayout, ThePictureIsFoundAndTheDesktopFilesStayInShare) {
    TempDir t;
    const std::string build = t / "build";
    RunResult r = run({CMAKE_COMMAND, "-S", SOURCE_DIR, "-B", build, "-G", "Ninja",
                       "-DLAUNCHER_TESTS=OFF", std::string("-DSDL3_DIR=") + SDL3_CMAKE_DIR,
                       "-DCMAKE_INSTALL_BINDIR=games", "-DCMAKE_INSTALL_DATADIR=share/games"},
                      {}, "", 120000);
    ASSERT_TRUE(r.exited(0)) << r.out << r.err;
    r = run({CMAKE_COMMAND, "--build", build}, {}, "", 300000);
    ASSERT_TRUE(r.exited(0)) << r.out << r.err;
    r = run({CMAKE_COMMAND, "--install", build, "--prefix", t / "usr"}, {}, "", 120000);
    ASSERT_TRUE(r.exited(0)) << r.out << r.err;
    for (const char *f :
         {"games/torvane-launcher", "share/games/torvane/launcher-bg.bmp",
          "share/applications/torvane.desktop", "share/icons/hicolor/scalable/apps/torvane.svg",
          "share/metainfo/torvane.metainfo.xml"}) {
        EXPECT_TRUE(exists(t / "usr/" + f)) << f;
    }
    r = shot_without_the_cache(t / "usr/games/torvane-launcher", t / "home", t / "shot.bmp");
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_TRUE(picture_drawn(t / "shot.bmp"));
    if (cache_to_hide() && geteuid() != 0) {
        GTEST_SKIP() << CANNOT_HIDE;
    }
}

} // namespace
