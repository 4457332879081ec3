// What ships: the Debian package and the portable archive that cpack makes from a release
// build, unpacked where nothing else of the build is, with the private SDL3 hidden; and a build in
// Debian's games layout. Each installed launcher must start and draw its picture.
#include "helpers.h"
#include "x11_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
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
        const size_t carried = c.tree == dir + "/root" ? 0 : PORTABLE_LIBRARY_COUNT;
        EXPECT_EQ(elves.size(), SDL_BUNDLED ? 2u + carried : 1u)
            << "the launcher, and SDL3 where it is bundled, and in the archive the libraries "
               "outside the baseline";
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
                    EXPECT_TRUE(path.rfind("$ORIGIN/", 0) == 0 || path == "$ORIGIN]")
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
    // Installed-Size as dpkg counts it (each file in KiB rounded up, 1 for anything else), not
    // from the folders' own sizes, which differ from one file system to the next.
    const RunResult members =
        run({"/bin/sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -tv --numeric-owner", deb});
    ASSERT_TRUE(members.exited(0)) << members.err;
    long kib = 0;
    std::istringstream listing(members.out);
    for (std::string mode, owner, name, date, time; listing >> mode >> owner;) {
        long size = 0;
        listing >> size >> date >> time >> name;
        if (name != "./") {
            kib += mode[0] == '-' ? (size + 1023) / 1024 : 1;
        }
    }
    EXPECT_EQ(field("Installed-Size"), std::to_string(kib));
    EXPECT_NE(field("Recommends").find("zenity"), std::string::npos);
    EXPECT_NE(field("Recommends").find("xdg-desktop-portal-gtk"), std::string::npos);
    EXPECT_NE(field("Recommends").find(", libdecor-0-plugin-1-cairo"), std::string::npos)
        << "title bars on Wayland compositors that draw none";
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
    const RunResult l = run(
        {"/usr/bin/lintian", "--verbose", "-I", "--tag-display-limit", "0", deb}, {}, "", 300000);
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
        // The hardening tags are only informational, but each names a build without it.
        if (line.rfind("E: ", 0) == 0 || line.find(": hardening-") != std::string::npos) {
            errors.push_back(line);
        } else if (line.rfind("W: ", 0) == 0) {
            std::printf("[ INFO     ] lintian: %s\n", line.c_str());
        }
    }
    EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
}

// Each tree's copyright file is in Debian's machine-readable form (python3-debian parses it
// strictly), every licence that it names has its text, and each ELF file that the tree ships
// falls under its own component's paragraph: the launcher's, SDL's, or its Debian package's.
TEST_F(Packages, TheCopyrightFileNamesEachShippedComponent) {
    constexpr const char *READ_COPYRIGHT = R"(
import re, sys
import debian.copyright as dc
c = dc.Copyright(open(sys.argv[1], encoding='utf-8'), strict=True)
texts = {p.license.synopsis for p in c.all_license_paragraphs() if p.license.text.strip()}
for p in c.all_files_paragraphs():
    for name in re.split(r',? and |,? or |, ', p.license.synopsis.replace('(', '').replace(')', '')):
        if not p.license.text.strip() and name.strip() not in texts:
            print('NO TEXT', name)
for f in sys.argv[2:]:
    p = c.find_files_paragraph(f)
    print('FILE', f, p.license.synopsis if p else 'NONE')
)";
    const struct {
        const char *what;
        std::string tree;
    } trees[] = {{"the Debian package", dir + "/root"}, {"the archive", archive_top()}};
    for (const auto &c : trees) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", READ_COPYRIGHT,
                                         c.tree + "/" + (c.tree == dir + "/root" ? "usr/" : "") +
                                             "share/doc/torvane-launcher/copyright"};
        for (const std::string &f : elf_files(c.tree)) {
            argv.push_back(std::filesystem::relative(f, c.tree));
        }
        const RunResult r = run(argv);
        ASSERT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(r.out.find("NO TEXT"), std::string::npos) << r.out;
        std::istringstream lines(r.out);
        int files = 0;
        for (std::string tag, path, licence; lines >> tag >> path >> licence;) {
            if (tag != "FILE") {
                continue;
            }
            SCOPED_TRACE(path);
            ++files;
            const std::string name = std::filesystem::path(path).filename();
            if (name == "torvane-launcher") {
                EXPECT_EQ(licence, "Expat");
            } else if (name == "libSDL3.so.0") {
                EXPECT_EQ(licence, "Zlib");
            } else {
                EXPECT_EQ(licence.rfind("debian-lib", 0), 0u) << licence;
            }
        }
        EXPECT_EQ(files, static_cast<int>(elf_files(c.tree).size())) << r.out;
    }
}

// The archive's install-desktop-entry, run from folders whose names hold the characters that a
// menu entry must escape: the entry and the icon go under the player's data folder, the desktop
// tools accept the entry, GLib itself loads it and starts the program at the exact path, and
// --remove takes both away but leaves an entry of the player's own alone. A name that GLib
// cannot start (a %), or that no entry can hold (a line feed), is refused with a word.
TEST_F(Packages, TheArchivesMenuEntryGoesInAndOut) {
    const struct {
        const char *name;
        const char *refused; // what the script says when it refuses the folder, or null
    } cases[] = {
        {"Spiele & $HOME \"x\" `y` a\\b", nullptr},
        {"tab\there", nullptr},
        {"carriage\rreturn", nullptr},
        {"100% fun", "holds a %, which GNOME's menus cannot start"},
        {"line\nfeed", "holds a line break"},
    };
    const std::string top_name = std::filesystem::path(archive_top()).filename();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir w;
        const std::string top = w / (std::string(c.name) + "/" + top_name);
        std::filesystem::create_directories(w / c.name);
        std::filesystem::copy(archive_top(), top,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks);
        // The program that the entry starts reports the path it was started as.
        const std::string launcher = top + "/bin/torvane-launcher";
        write_file(launcher, "#!/bin/sh\nprintf '%s' \"$0\" >\"$STARTED\"\n");
        chmod(launcher.c_str(), 0755);
        const EnvChanges env = {
            {"HOME", w / "home"}, {"XDG_DATA_HOME", std::nullopt}, {"STARTED", w / "started"}};
        const std::string entry = w / "home/.local/share/applications/torvane.desktop";
        const std::string icon = w / "home/.local/share/icons/hicolor/scalable/apps/torvane.svg";

        RunResult r = run({top + "/install-desktop-entry"}, env);
        if (c.refused != nullptr) {
            EXPECT_FALSE(r.exited(0));
            EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
            EXPECT_FALSE(exists(entry));
            continue;
        }
        ASSERT_TRUE(r.exited(0)) << r.err;
        ASSERT_TRUE(exists(entry)) << r.err;
        EXPECT_TRUE(read_file(icon) ==
                    read_file(top + "/share/icons/hicolor/scalable/apps/torvane.svg"));
        r = run({"/usr/bin/desktop-file-validate", entry});
        EXPECT_TRUE(r.exited(0) && r.out + r.err == "") << r.out << r.err;
        // As GNOME's menus load and start it.
        r = run({"/usr/bin/python3", "-c", R"(
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is None:
    sys.exit('GLib refused the entry')
info.launch([], None)
)",
                 entry},
                env);
        ASSERT_TRUE(r.exited(0)) << r.err;
        EXPECT_TRUE(poll_until([&] { return read_file(w / "started") == launcher; }))
            << "GLib started " << read_file(w / "started");

        r = run({top + "/install-desktop-entry", "--remove"}, env);
        EXPECT_TRUE(r.exited(0)) << r.err;
        EXPECT_FALSE(exists(entry));
        EXPECT_FALSE(exists(icon));

        // An entry that the player wrote is neither replaced nor removed.
        write_file(entry, "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
        r = run({top + "/install-desktop-entry"}, env);
        EXPECT_FALSE(r.exited(0));
        EXPECT_NE(r.err.find("was not written by this script"), std::string::npos) << r.err;
        r = run({top + "/install-desktop-entry", "--remove"}, env);
        EXPECT_TRUE(r.exited(0)) << r.err;
        EXPECT_NE(read_file(entry).find("Name=Mine"), std::string::npos);
    }
}

// The same source gives the same bytes: made again from scratch elsewhere, under the umask
// 0002 of many desktops (the first were made under the suite's, 0022 in CI), both packages
// are identical, and their files carry the last commit's time (or SOURCE_DATE_EPOCH's).
TEST_F(Packages, MadeAgainTheyAreTheSameBytes) {
    TempDir again;
    const RunResult r = run({"/bin/sh", "-c", "umask 0002 && exec \"$0\" \"$@\"", CMAKE_COMMAND,
                             std::string("-DSOURCE_DIR=") + SOURCE_DIR,
                             std::string("-DSDL3_DIR=") + SDL3_CMAKE_DIR, "-DOUT=" + again.path,
                             "-P", std::string(SOURCE_DIR) + "/tests/make_package_tree.cmake"},
                            {}, "", 600000);
    ASSERT_TRUE(r.exited(0)) << r.out << r.err;
    // Where they differ: the members' listings, and the files of the archive one by one.
    const auto differences = [&](const std::string &name) {
        const RunResult a = run({"/usr/bin/tar", "-tvzf", tgz});
        const RunResult b = run({"/usr/bin/tar", "-tvzf", again / name});
        std::string out = a.out == b.out ? "" : "listings:\n" + a.out + "---\n" + b.out;
        for (const auto &e : std::filesystem::recursive_directory_iterator(archive_top())) {
            if (!e.is_regular_file()) {
                continue;
            }
            const std::string f = e.path();
            const std::string there =
                again / ("unpacked/" + std::filesystem::relative(f, dir + "/unpacked").string());
            if (read_file(f) != read_file(there)) {
                out += "differs: " + f + "\n";
            }
        }
        return out;
    };
    for (const std::string &package : {deb, tgz}) {
        const std::string name = std::filesystem::path(package).filename();
        EXPECT_TRUE(read_file(package) == read_file(again / name))
            << name << " differs\n"
            << differences(std::filesystem::path(tgz).filename());
    }
    // In the order of their names: the order in which a file system lists a folder differs
    // from one build folder to the next.
    for (const auto &list :
         {std::vector<std::string>{"/usr/bin/tar", "-tzf", tgz},
          std::vector<std::string>{"/bin/sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -t",
                                   deb}}) {
        const RunResult names = run(list);
        ASSERT_TRUE(names.exited(0)) << names.err;
        std::vector<std::string> members;
        std::istringstream in(names.out);
        for (std::string m; std::getline(in, m);) {
            members.push_back(m);
        }
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end())) << names.out;
        EXPECT_GT(members.size(), 10u);
    }
    RunResult commit = run({"/usr/bin/git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct"});
    if (const char *set = std::getenv("SOURCE_DATE_EPOCH")) {
        commit.out = set; // the builder's choice comes first
    } else if (!commit.exited(0)) {
        GTEST_SKIP() << "the source is no git checkout: " << commit.err;
    }
    const RunResult list =
        run({"/usr/bin/tar", "--list", "--verbose", "--full-time", "--utc", "-zf", tgz});
    ASSERT_TRUE(list.exited(0)) << list.err;
    const RunResult when =
        run({"/usr/bin/date", "-u", "-d", "@" + commit.out.substr(0, commit.out.find('\n')),
             "+%Y-%m-%d %H:%M:%S"});
    EXPECT_NE(list.out.find(" " + when.out.substr(0, when.out.find('\n')) + " "), std::string::npos)
        << "the files' time is the commit's, " << when.out << list.out.substr(0, 400);
}

// What the archive may take from the system: glibc, libstdc++ and libgcc, libX11 and libxcb
// with what they link, libwayland-client with libffi, and the GL stack. docs/packaging.md
// gives the same list.
constexpr const char *BASELINE[] = {"ld-linux",      "libc.so",
                                    "libm.so",       "libdl.so",
                                    "libpthread.so", "librt.so",
                                    "libresolv.so",  "libstdc++.so",
                                    "libgcc_s.so",   "libxkbcommon.so",
                                    "libX11.so",     "libX11-xcb.so",
                                    "libxcb",        "libXau.so",
                                    "libXdmcp.so",   "libbsd.so",
                                    "libmd.so",      "libwayland-client.so",
                                    "libffi.so",     "libGL",
                                    "libEGL",        "libOpenGL",
                                    "libglapi",      "libgbm",
                                    "libdrm",        "dri"};

// The archive on an X server, in a private mount namespace whose system library directory
// holds only the baseline (less the names in `drop`), with the archive's own files in `hide`
// made empty. Needs root, for the mounts.
struct BaselineDesktop : X11 {
    int runs = 0;
    static void SetUpTestSuite() { Packages::SetUpTestSuite(); }
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "hiding the system's libraries needs root, for a private mount";
        }
        X11::SetUp();
        ASSERT_FALSE(Packages::tgz.empty() || !Packages::unpacked) << Packages::made;
    }
    // The folder of the system's libc, where Debian keeps every library.
    static std::string system_libdir() {
        Dl_info info{};
        dladdr(reinterpret_cast<void *>(&std::printf), &info);
        return std::filesystem::canonical(info.dli_fname).parent_path();
    }
    RunResult run_archive(const std::string &shot, const std::vector<std::string> &drop,
                          const std::vector<std::string> &hide) {
        const std::string libdir = system_libdir();
        const std::string root = t / ("root" + std::to_string(++runs));
        const std::string orig = root + "/system", kept = root + "/baseline";
        std::filesystem::create_directories(orig);
        std::filesystem::create_directories(kept);
        for (const auto &e : std::filesystem::directory_iterator(libdir)) {
            const std::string name = e.path().filename();
            const auto starts = [&](const std::string &p) { return name.rfind(p, 0) == 0; };
            if (std::any_of(std::begin(BASELINE), std::end(BASELINE), starts) &&
                std::none_of(drop.begin(), drop.end(), starts)) {
                std::filesystem::create_symlink(orig + "/" + name, kept + "/" + name);
            }
        }
        std::string hides;
        for (const std::string &h : hide) {
            hides += " '" + h + "'";
        }
        EnvChanges e = launcher_env(t / "home", shot);
        e["SDL_VIDEO_DRIVER"] = std::nullopt; // as a desktop starts it: SDL chooses
        e["LD_LIBRARY_PATH"] = std::nullopt;
        // The covering mount comes last: after it, only the launcher can still start.
        return run({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                    "set -e; for f in" + hides +
                        "; do mount --bind /dev/null \"$f\"; done; "
                        "mount --bind \"$0\" \"$1\"; mount --bind \"$2\" \"$0\"; exec \"$3\"",
                    libdir, orig, kept, Packages::archive_top() + "/bin/torvane-launcher"},
                   e);
    }
    static std::string archive_lib(const std::string &name) {
        for (const auto &f : elf_files(Packages::archive_top())) {
            if (std::filesystem::path(f).filename() == name) {
                return f;
            }
        }
        return "";
    }
};

TEST_F(BaselineDesktop, TheArchiveStartsWithOnlyTheBaselineAndNeverCrashes) {
    // Everything else it needs, it carries.
    RunResult r = run_archive(t / "shot.bmp", {}, {});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_TRUE(picture_drawn(t / "shot.bmp"));

    // Without libXi, X11 start-up goes on without XInput2 (this SDL 3.2.10 crashed there).
    ASSERT_FALSE(archive_lib("libXi.so.6").empty()) << "the archive carries libXi";
    r = run_archive(t / "no-xi.bmp", {"libXi.so"}, {archive_lib("libXi.so.6")});
    EXPECT_TRUE(r.exited(0)) << (WIFSIGNALED(r.status) ? "killed by signal " : "status ")
                             << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : r.status) << "\n"
                             << r.err;
    EXPECT_TRUE(picture_drawn(t / "no-xi.bmp"));

    // Without a library that no display can do without, it says so and fails; no signal.
    r = run_archive(t / "no-x11.bmp", {"libX11.so", "libwayland-client.so"}, {});
    ASSERT_TRUE(WIFEXITED(r.status)) << "killed by signal " << WTERMSIG(r.status) << "\n" << r.err;
    EXPECT_NE(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.err.find("launcher: SDL could not start: "), std::string::npos) << r.err;
    EXPECT_FALSE(exists(t / "no-x11.bmp"));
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
          "share/metainfo/org.torvane.torvane.metainfo.xml"}) {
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
