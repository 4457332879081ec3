/*
 * Gives the launcher's tests their surroundings: private folders, child processes with a chosen
 * environment, fake companion programs, and images to compare. A constructor moves the home and
 * temporary folders before main, so later children and TempDir objects inherit them through the
 * environment. Children are started by fork from arguments prepared beforehand, each leading its
 * own process group, which is what lets a timeout or a clean-up end its descendants too. What the
 * fake game writes is parsed back into a report, while the menu is drawn into memory or loaded
 * from BMP files and compared pixel by pixel. Functions that reset or draw the menu work on the
 * launcher's own global variables, so they affect the whole test process.
 */
#include "helpers.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

// An unset or empty TMPDIR falls back to /tmp, and /dev/shm is taken only when it is writable.
// mkdtemp replaces the X characters in place, so it needs a writable copy of the template that
// ends in a null byte. Failure aborts, because no test could go on without its folder.
TempDir::TempDir(bool in_memory) {
    const char *base = std::getenv("TMPDIR");
    std::string dir = base && *base ? base : "/tmp";
    if (in_memory && access("/dev/shm", W_OK) == 0) {
        dir = "/dev/shm";
    }
    std::string tmpl = dir + "/launcher-test.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::abort();
    }
    path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The mode has to change before the iterator moves on, since that is when it opens the
        // directory to descend into it. Symbolic links are left out because chmod follows them and
        // would change a directory outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    chmod(path.c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}

// Every test process, and so every program that a test starts, gets a home, XDG folders and
// a TMPDIR of its own, removed when the process ends: what a child writes there (lintian's
// caches, a window manager's log) leaves nothing behind in the user's home or in /tmp. Mesa's
// shader cache goes to the build folder instead, shared, so that each test does not compile
// the same shaders again. Before main, so that no test sees the real ones.
static TempDir *process_home = nullptr;
[[gnu::constructor]] static void own_home_for_this_process() {
    process_home = new TempDir();
    for (const char *d : {"/home", "/home/.cache", "/home/.config", "/home/.local/share",
                          "/home/.local/state", "/tmp"}) {
        std::filesystem::create_directories(process_home->path + d);
    }
    const std::string &p = process_home->path;
    // As open as the real ones: some tests run programs as another user in there.
    chmod(p.c_str(), 0755);
    // Set with chmod because the umask would take bits away from a mode given at creation. The
    // sticky bit lets every user create files here but delete only their own, as in the usual
    // /tmp.
    chmod((p + "/tmp").c_str(), 01777);
    setenv("HOME", (p + "/home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (p + "/home/.cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (p + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (p + "/home/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (p + "/home/.local/state").c_str(), 1);
    setenv("TMPDIR", (p + "/tmp").c_str(), 1);
    // The final 0 keeps a value that is already set, unlike the calls above, which replace theirs.
    setenv("MESA_SHADER_CACHE_DIR", BUILD_DIR "/mesa-shader-cache", 0);
    // Runs on a normal exit only. Forked children leave through _exit or exec, so they do not
    // delete the folder that their parent still uses.
    std::atexit([] { delete process_home; });
}

// Numbers are written as given, without a range check, so a test can also produce settings that
// are out of range.
std::string cfg_text(const CfgValues &v) {
    return "rom=" + v.rom + "\ndisplay=" + std::to_string(v.display) +
           "\nhires=" + std::to_string(v.hires) + "\nlookahead=" + std::to_string(v.lookahead) +
           "\nfarcars=" + std::to_string(v.farcars) + "\nwide=" + std::to_string(v.wide) +
           "\nspeed=" + std::to_string(v.speed) + "\nvsync=" + std::to_string(v.vsync) + "\n";
}

// The fixed parts, .X and -lock, take 7 characters, so a longer name has at least one character
// for the display number. If /tmp cannot be read, the list is empty.
std::vector<std::string> x_server_locks() {
    std::vector<std::string> locks;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string name = e.path().filename();
        if (name.rfind(".X", 0) == 0 && name.size() > 7 &&
            name.compare(name.size() - 5, 5, "-lock") == 0) {
            locks.push_back(name);
        }
    }
    return locks;
}

// Takes the list that x_server_locks gave earlier and leaves those locks alone, so only servers
// that appeared since are considered. A lock is removed only when its process is proven gone: kill
// with signal 0 must fail with ESRCH, as EPERM would mean a live process of another user. An empty
// lock reads as pid 0 and stays.
void remove_stale_x_server_files(const std::vector<std::string> &before) {
    for (const std::string &name : x_server_locks()) {
        if (std::find(before.begin(), before.end(), name) != before.end()) {
            continue;
        }
        const std::string lock = "/tmp/" + name;
        const long pid = std::strtol(read_file(lock).c_str(), nullptr, 10);
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue; // its server runs, or it says nothing that can be checked
        }
        // For .X99-lock the size is 9, so 2 characters are taken from position 2, giving 99 and
        // the socket X99.
        const std::string number = name.substr(2, name.size() - 7);
        std::remove(lock.c_str());
        std::remove(("/tmp/.X11-unix/X" + number).c_str());
    }
}

// The smaller ratio makes the whole screen fit, and the space left over is halved between the two
// sides. A window of twice SCREEN_W by exactly SCREEN_H gives scale 1, a horizontal offset of
// SCREEN_W / 2 and a vertical one of 0.
Letterbox letterbox(int w, int h) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float scale = std::min(fw / SCREEN_W, fh / SCREEN_H);
    return {scale, (fw - SCREEN_W * scale) / 2, (fh - SCREEN_H * scale) / 2};
}

// A file that is missing or unreadable gives an empty string, which several callers here take as
// absence. It reads to the end of the stream instead of asking for the size, which matters under
// /proc, where files report a size of 0.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the old contents and reports no error; fill_a_filesystem counts on a write that runs
// out of space being tolerated.
void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// lstat does not follow links, so a dangling symbolic link counts as existing, whereas is_dir
// below follows them.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Sorted because a directory is listed in no particular order, so tests can compare the result
// with a fixed list.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int temp_files(const std::string &dir) {
    int n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        n += e.path().filename().string().rfind(".launcher.cfg.saving.", 0) == 0;
    }
    return n;
}

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A run that hit its time limit never counts as exited, whatever status was collected afterwards.
bool RunResult::exited(int code) const {
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

static long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Starts from this process's environment and applies the changes: a value sets the variable,
// nullopt removes it. The map leaves one entry for each name, the last one if there were
// duplicates, and sorts them. Splitting at the first equals sign keeps later ones in the value, so
// A=b=c is A with b=c. Entries without the sign are dropped.
std::vector<std::string> environment_with(const EnvChanges &env) {
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; e++) {
        const char *eq = std::strchr(*e, '=');
        if (eq) {
            vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
    }
    for (const auto &[k, v] : env) {
        if (v) {
            vars[k] = *v;
        } else {
            vars.erase(k);
        }
    }
    std::vector<std::string> envs;
    for (const auto &[k, v] : vars) {
        envs.push_back(k + "=" + v);
    }
    return envs;
}

// The settings go in first, while there is room; the 256 KiB filler then uses up what remains of
// the 64 KiB. On false, why holds a reason that a test can give for skipping. The mount is left in
// place, so the caller has to unmount it before the folder can be removed.
bool fill_a_filesystem(const std::string &dir, const std::string &cfg_text, std::string *why) {
    if (geteuid() != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
        *why = "needs root and a tmpfs mount to fill a filesystem";
        return false;
    }
    write_file(dir + "/launcher.cfg", cfg_text);
    write_file(dir + "/filler", std::string(256 * 1024, 'f'));
    return true;
}

// The file is created before its folder loses write permission, and its mode is set by chmod
// because the umask would narrow it. The result can be rewritten in place, but nothing can be
// created beside it or renamed over it. Root ignores these modes, so the check belongs inside
// as_unprivileged.
std::string writable_cfg_in_read_only_folder(const TempDir &t, const std::string &text) {
    chmod(t.path.c_str(), 0755); // reachable for an unprivileged user
    const std::string dir = t / "conf", cfg = dir + "/launcher.cfg";
    mkdir(dir.c_str(), 0755);
    write_file(cfg, text);
    chmod(cfg.c_str(), 0666);
    chmod(dir.c_str(), 0555);
    return cfg;
}

// Runs fn in a child, so its changes to memory are lost and only the truth value returns, as exit
// status 1 for true and 0 for false. Status 99 is kept for a failed change of user. A child that
// crashes also gives false. When the tests do not run as root, the user stays as it is.
bool as_unprivileged(const std::function<bool()> &fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first: after setuid the process no longer has the right to
        // change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(99);
        }
        _exit(fn() ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 99) << "could not drop privileges";
    return WIFEXITED(st) && WEXITSTATUS(st) == 1;
}

// A program's arguments and environment, made before the fork: the test programs have
// other threads, so the child may not allocate.
struct Exec {
    // The pointer lists refer to the strings held here, so the object has to live until exec and
    // must not be copied, as a copy's pointers would still lead to the first object's strings. The
    // null entry at the end of each list is what execve needs to find its end.
    std::vector<std::string> args, envs;
    std::vector<char *> argp, envp;
    Exec(const std::vector<std::string> &argv, const EnvChanges &env)
        : args(argv), envs(environment_with(env)) {
        for (auto &s : args) {
            argp.push_back(s.data());
        }
        argp.push_back(nullptr);
        for (auto &s : envs) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
    }
};

// What a child of run and spawn does: its own process group, the descriptors given (-1
// leaves that one to /dev/null), the working directory, then exec.
[[noreturn]] static void exec_child(const Exec &e, const std::string &cwd, int out, int err,
                                    int fd3) {
    // Makes the child's pid the number of its group too, which the kill(-pid) calls in run and
    // end_group depend on.
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    // dup2 clears close-on-exec on the new descriptor, so the pipes of run survive as 1 and 2
    // while their original numbers close at exec.
    dup2(out >= 0 ? out : null, 1);
    dup2(err >= 0 ? err : null, 2);
    if (fd3 >= 0) {
        dup2(fd3, 3);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        _exit(126);
    }
    // There is no search through PATH, so the first argument must be a path. execve returns only
    // on failure; 125 then tells that apart from 126, a working directory that could not be
    // entered.
    execve(e.argp[0], e.argp.data(), e.envp.data());
    _exit(125);
}

// Does not wait: the caller has to reap the pid, for instance with end_group, which ignores the -1
// of a failed fork. The output files are opened before the change of directory, so relative names
// count from the test's own one. An empty name, or a file that cannot be opened, sends that output
// to /dev/null.
pid_t spawn(const std::vector<std::string> &argv, const EnvChanges &env, const std::string &cwd,
            const std::string &out, const std::string &err, int fd3) {
    const Exec e(argv, env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = out.empty() ? -1 : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int r = err.empty() ? -1 : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        exec_child(e, cwd, o, r, fd3);
    }
    return pid;
}

// Compares the beginning only, since comm ends in a newline and the kernel cuts thread names to 15
// characters. A process that has gone has no task folder and gives false.
bool has_thread(pid_t pid, const std::string &name) {
    std::error_code ec;
    for (const auto &e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (read_file(e.path() / "comm").rfind(name, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Writes a configuration for a private session bus whose socket is created in dir, and returns the
// argument that makes dbus-daemon read it. The policy lets every client own names, send anywhere
// and eavesdrop, so a test can watch the traffic.
std::string session_bus_in(const std::string &dir) {
    const std::string conf = dir + "/session-bus.conf";
    write_file(conf, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                     "busconfig.dtd\">\n<busconfig>\n  <type>session</type>\n  <keep_umask/>\n"
                     "  <listen>unix:dir=" +
                         dir +
                         "</listen>\n  <auth>EXTERNAL</auth>\n"
                         "  <standard_session_servicedirs/>\n  <policy context=\"default\">\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                         "  </policy>\n</busconfig>\n");
    return "--config-file=" + conf;
}

// Expects a child that leads its own group, as spawn makes it. Zero or less is refused because
// kill would then reach this process's own group or an unrelated process. The leader is reaped
// first, without a time limit, since as a zombie it would keep the group from looking empty; it
// therefore has to end on SIGTERM. The rest get 5 seconds before SIGKILL.
void end_group(pid_t leader) {
    if (leader <= 0) {
        return;
    }
    kill(-leader, SIGTERM);
    waitpid(leader, nullptr, 0);
    // The others are not this process's children: they are gone when the group is empty.
    if (!poll_until([&] { return kill(-leader, 0) != 0; }, 5000)) {
        kill(-leader, SIGKILL);
        poll_until([&] { return kill(-leader, 0) != 0; }, 5000);
    }
}

// The state letter stands two characters after the last closing bracket. Searching from the end
// matters because a program's name may contain brackets: in "42 (a) b) S 1" the last one is at 8
// and the S at 10. A zombie, or a pid without a stat file, does not count as running.
bool process_runs(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

// Tries the condition before the first sleep, so even 0 ms gives one attempt, and 5000 ms gives
// 251. Only the sleeps are counted, so a slow condition makes the real wait longer than ms.
bool poll_until(const std::function<bool()> &cond, int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
        if (cond()) {
            return true;
        }
        usleep(20000);
    }
    return false;
}

// Collects both outputs until they close or the time is up, then reaps the child. Both pipes are
// served by one poll, because a child blocked on a full error pipe would never finish its output
// if they were read in turn.
RunResult run(const std::vector<std::string> &argv, const EnvChanges &env, const std::string &cwd,
              int timeout_ms) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::abort();
    }
    const Exec e(argv, env);
    const pid_t pid = fork();
    if (pid == 0) {
        exec_child(e, cwd, out[1], err[1], -1);
    }
    // The parent's copies of the write ends must go, or the reads below would never see the end of
    // the output.
    close(out[1]);
    close(err[1]);
    RunResult r;
    const long long deadline = now_ms() + timeout_ms;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        const long long left = deadline - now_ms();
        if (left <= 0) {
            r.timed_out = true;
            // Ends the whole group, so that helpers started by the child do not outlive the run.
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the closed pipe is not reported again
                    // while the other is still being read.
                    fds[i].fd = -1;
                    open_fds--;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    for (auto &f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    waitpid(pid, &r.status, 0);
    return r;
}

std::string launcher_bin() {
    return LAUNCHER_BIN;
}
std::string fixture_launcher_bin() {
    return FIXTURE_LAUNCHER_BIN;
}
std::string drawn_anew_launcher_bin() {
    return DRAWN_ANEW_LAUNCHER_BIN;
}
static std::string fake_game_bin() {
    return FAKE_GAME_BIN;
}
std::string fixture_rom() {
    return FIXTURE_ROM;
}
std::string background_bmp() {
    return BACKGROUND_BMP;
}

// Creates the folder if needed and returns the path of the copy. Whichever binary is given, it
// gets the same name, so the rest of a test need not know which build it runs.
std::string install_launcher(const std::string &dir, const std::string &bin) {
    std::filesystem::create_directories(dir);
    const std::string dst = dir + "/torvane-launcher";
    std::filesystem::copy_file(bin, dst, std::filesystem::copy_options::overwrite_existing);
    return dst;
}

// The folder must exist already, because copy_file creates none and throws when it fails.
void install_fake_game(const std::string &dir) {
    std::filesystem::copy_file(fake_game_bin(), dir + "/torvane",
                               std::filesystem::copy_options::overwrite_existing);
}

// The script keeps its files beside itself: it logs its arguments and takes its reply from the
// file answer. There !cancel ends it with status 1, !fail with 2, and !wait stores its pid and
// sleeps; other text is printed as the choice. The log and the pid are renamed into place when
// complete, so a test that waits for them never reads half a file.
void install_fake_zenity(const std::string &dir) {
    const std::string script = dir + "/zenity";
    // In Perl, not in sh: dash unblocks every signal when it starts, and the fake must keep
    // the signal mask that it was started with, as the real zenity does.
    write_file(script, R"(#!/usr/bin/perl
use strict;
use warnings;
use File::Basename;
if (@ARGV && $ARGV[0] eq '--version') { print "3.44.0\n"; exit 0; }
my $dir = dirname($0);
open(my $log, '>', "$dir/log.tmp") or die;
print $log "$_\n" for @ARGV;
close $log;
rename "$dir/log.tmp", "$dir/log" or die;
my $answer = '';
if (open(my $in, '<', "$dir/answer")) { local $/; $answer = <$in> // ''; close $in; }
$answer =~ s/\n+\z//;
unlink "$dir/exited";
sub ended { open(my $f, '>', "$dir/exited") or die; close $f; exit $_[0]; }
ended(1) if $answer eq '!cancel';
ended(2) if $answer eq '!fail';
if ($answer eq '!wait') {
    # A dialog that the player leaves open: it ends only when it is ended.
    open(my $f, '>', "$dir/pid.tmp") or die;
    print $f "$$\n";
    close $f;
    rename "$dir/pid.tmp", "$dir/pid" or die;
    sleep 1 while 1;
}
print "$answer\n";
)");
    chmod(script.c_str(), 0755);
}

// The XDG entries are nullopt so that the launcher does not inherit the folders which the
// constructor above set for the test process. An empty shot leaves LAUNCHER_SHOT unset even if the
// tests themselves were started with it.
EnvChanges launcher_env(const std::string &home, const std::string &shot) {
    EnvChanges env = {{"HOME", home},
                      {"XDG_CONFIG_HOME", std::nullopt},
                      {"XDG_DATA_HOME", std::nullopt},
                      {"SDL_VIDEO_DRIVER", "offscreen"},
                      {"SDL_RENDER_DRIVER", std::nullopt},
                      {"LAUNCHER_SHOT", std::nullopt}};
    // In the sanitizer build the launcher's GL and D-Bus libraries leak at exit from code
    // that SDL has already unloaded, so the leak cannot be traced; valgrind checks the
    // launcher's own leaks instead.
    if (const char *asan = std::getenv("ASAN_OPTIONS")) {
        env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    }
    if (!shot.empty()) {
        env["LAUNCHER_SHOT"] = shot;
    }
    return env;
}

// Changes an environment made by launcher_env, which has already copied the sanitizer options of
// this process; an entry created here instead would replace them. The link order check is off
// because AddressSanitizer refuses to start when a preloaded library comes before its runtime.
void slow_fsync(EnvChanges &e, int ms) {
    e["LD_PRELOAD"] = SLOW_FSYNC_LIB;
    e["SLOW_FSYNC_MS"] = std::to_string(ms);
    e["ASAN_OPTIONS"] = e["ASAN_OPTIONS"].value_or("") + ":verify_asan_link_order=0";
}

// Converts to one known format, so surfaces of different kinds can be compared. A failed
// conversion returns an image of width 0, which load_bmp turns into nullopt.
static Image image_of(SDL_Surface *surface) {
    Image img;
    SDL_Surface *c = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_XRGB8888);
    if (c == nullptr) {
        return img;
    }
    img.w = c->w;
    img.h = c->h;
    img.px.resize(static_cast<size_t>(c->w) * c->h);
    for (int y = 0; y < c->h; y++) {
        // Rows are found by pitch, in bytes, because a surface may pad them beyond w pixels. The
        // mask below drops the unused top byte, which would otherwise make equal colours differ.
        const auto *row = reinterpret_cast<const Uint32 *>(static_cast<const Uint8 *>(c->pixels) +
                                                           static_cast<size_t>(y) * c->pitch);
        for (int x = 0; x < c->w; x++) {
            img.px[static_cast<size_t>(y) * c->w + x] = row[x] & 0xFFFFFF;
        }
    }
    SDL_DestroySurface(c);
    return img;
}

std::optional<Image> load_bmp(const std::string &path) {
    SDL_Surface *s = SDL_LoadBMP(path.c_str());
    if (s == nullptr) {
        return std::nullopt;
    }
    Image img = image_of(s);
    SDL_DestroySurface(s);
    if (img.w == 0) {
        return std::nullopt;
    }
    return img;
}

// Puts a software renderer in the global ren while draw runs, and restores the old one afterwards.
// The flush has to come before the pixels are read, since SDL queues drawing commands. The
// renderer goes before the surface that it draws on.
Image draw_menu() {
    SDL_Surface *s = SDL_CreateSurface(SCREEN_W, SCREEN_H, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer *keep = ren;
    ren = SDL_CreateSoftwareRenderer(s);
    draw(nullptr);
    SDL_FlushRenderer(ren);
    Image img = image_of(s);
    SDL_DestroyRenderer(ren);
    ren = keep;
    SDL_DestroySurface(s);
    return img;
}

void write_solid_bmp(const std::string &path, int w, int h, Uint32 rgb) {
    SDL_Surface *s = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGB24);
    // The casts keep the low 8 bits, so 0x12AB34 splits into 0x12, 0xAB and 0x34.
    SDL_FillSurfaceRect(s, nullptr,
                        SDL_MapSurfaceRGB(s, static_cast<Uint8>(rgb >> 16),
                                          static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb)));
    SDL_SaveBMP(s, path.c_str());
    SDL_DestroySurface(s);
}

// Counts duplicates, which the report preserves. Comparing the equals sign as well keeps PATH from
// matching an entry such as PATHEXT=x. With duplicates, get returns the first.
int GameReport::count(const std::string &name) const {
    int n = 0;
    for (const auto &e : env) {
        n += e.compare(0, name.size() + 1, name + "=") == 0;
    }
    return n;
}

std::optional<std::string> GameReport::get(const std::string &name) const {
    for (const auto &e : env) {
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            return e.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// Needs a finished report: a missing or empty file gives nullopt, but one cut short is not
// detected as such and can make the number parsing throw.
std::optional<GameReport> read_report(const std::string &path) {
    const std::string data = read_file(path);
    if (data.empty()) {
        return std::nullopt;
    }
    size_t pos = 0;
    auto word = [&]() {
        const size_t end = data.find('\n', pos);
        std::string w = data.substr(pos, end - pos);
        pos = end + 1;
        return w;
    };
    // The length decides where an item ends, so its bytes may include newlines. With a 3-byte item
    // a, newline, b at position 0, the colon is at 1, the text is taken from 2, and pos becomes 6,
    // past the closing newline.
    auto item = [&]() {
        const size_t colon = data.find(':', pos);
        const size_t n = std::stoul(data.substr(pos, colon - pos));
        std::string s = data.substr(colon + 1, n);
        pos = colon + 1 + n + 1;
        return s;
    };
    GameReport r;
    const int argc = std::stoi(word().substr(5));
    for (int i = 0; i < argc; i++) {
        r.argv.push_back(item());
    }
    word(); // CWD
    r.cwd = item();
    const int envc = std::stoi(word().substr(4));
    for (int i = 0; i < envc; i++) {
        r.env.push_back(item());
    }
    // These parts are optional, so they are recognised by their heading and not by position.
    while (pos < data.size()) {
        const std::string w = word();
        if (w == "COPY") {
            r.copy = item();
        } else if (w.rfind("VISIBLE ", 0) == 0) {
            r.visible = std::stoi(w.substr(8));
        }
    }
    return r;
}

// Values go by index, in the order of opt. An option added without its value here would silently
// default to 0.
const int default_values[OPTION_COUNT] = {0, 2, 3, 1, 0, 0, 0};

// opt is constant-initialised, so this sees its initial values whatever runs first.
const std::vector<int> initial_values = [] {
    std::vector<int> v;
    for (const Option &o : opt) {
        v.push_back(o.value);
    }
    return v;
}();

// An unknown key fails the test but still returns a valid index, so the caller does not read
// outside opt.
int option_index(const std::string &key) {
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (key == opt[i].key) {
            return i;
        }
    }
    ADD_FAILURE() << "no option is stored as " << key;
    return 0;
}

// The launcher keeps its state in globals, so tests in one process would otherwise see what the
// last one left. The picked file and its flags are cleared between pick_acquire and pick_release,
// which must stay paired.
void reset_launcher_state() {
    for (int i = 0; i < OPTION_COUNT; i++) {
        opt[i].value = default_values[i];
    }
    rom_path[0] = '\0';
    rom_state = ROM_NONE;
    sel = ROW_PLAY;
    show_controls = false;
    status[0] = '\0';
    pick_acquire();
    picked[0] = '\0';
    picked_new = false;
    dialog_failed = false;
    pick_release();
    cfg_forget();
}

// Returns how many lit glyph cells do not show colour c, so 0 means that the text is there; pixels
// around the letters are not checked. Characters without a glyph are skipped but still take up
// their width. One pixel is sampled for each cell, at its top left: with y 20, glyph row 3, scale
// 2 and zoom 2, that is (20 + 6) * 2 = 52.
int text_misses(const Image &img, const std::string &s, int x, int y, int scale, Uint32 c,
                int zoom) {
    int misses = 0;
    for (size_t k = 0; k < s.size(); k++) {
        const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(s[k])));
        const Glyph *g = find_glyph(static_cast<unsigned char>(ch));
        if (g == nullptr) {
            continue;
        }
        for (int i = 0; i < GLYPH_SIZE; i++) {
            for (int j = 0; j < GLYPH_SIZE; j++) {
                if (g->row[i][j] != '#') {
                    continue;
                }
                const int px = (x + ((GLYPH_SIZE + 1) * static_cast<int>(k) + j) * scale) * zoom;
                const int py = (y + i * scale) * zoom;
                misses += img.at(px, py) != c;
            }
        }
    }
    return misses;
}

bool same_pixels(const Image &a, const Image &b) {
    return a.w == b.w && a.h == b.h && a.px == b.px;
}

std::string first_difference(const Image &a, const Image &b) {
    if (a.w != b.w || a.h != b.h) {
        return std::to_string(a.w) + "x" + std::to_string(a.h) + " against " + std::to_string(b.w) +
               "x" + std::to_string(b.h);
    }
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < a.px.size(); i++) {
        // differ is raised only for unequal pixels, and its old value of 0 marks the first. An
        // index of 250 in an image 100 wide is reported as (50, 2).
        if (a.px[i] != b.px[i] && differ++ == 0) {
            first = i;
        }
    }
    if (differ == 0) {
        return "no pixel differs";
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "%zu pixels differ, the first at (%zu, %zu): %06X against %06X", differ,
                  first % static_cast<size_t>(a.w), first / static_cast<size_t>(a.w), a.px[first],
                  b.px[first]);
    return line;
}

// Each press continues from the selection that the last one left, so the walk must begin on the
// top row. CONTROLS is reached after 1 + 1 + 1 + 6 = 9 steps down; a row added above it changes
// that count. The descriptions also serve as the keys for shown_at.
void walk_the_menu(const Press &press) {
    press({"Down"}, "ROM selected");
    press({"Down", "Right"}, "DISPLAY stepped on");
    press({"Down", "Left"}, "the next option stepped back");
    press({"Down", "Down", "Down", "Down", "Down", "Down"}, "CONTROLS selected");
    press({"Return"}, "the controls page");
    press({"Left"}, "back on the menu");
}

Image shown_at(const std::vector<Step> &walk, const std::string &what) {
    for (const Step &s : walk) {
        if (s.what == what) {
            return s.shown;
        }
    }
    ADD_FAILURE() << "the walk has no step \"" << what << "\"";
    return {};
}

void expect_same_walks(const std::vector<Step> &kept, const std::vector<Step> &anew) {
    // Equal lengths are required first because the loop indexes both walks with the same i.
    ASSERT_EQ(kept.size(), anew.size());
    for (size_t i = 0; i < kept.size(); i++) {
        SCOPED_TRACE(kept[i].what);
        // Two captures that both failed would be equally empty and pass as the same picture, so an
        // empty one stops the comparison.
        ASSERT_GT(kept[i].shown.w, 0) << "no capture";
        EXPECT_TRUE(same_pixels(kept[i].shown, anew[i].shown))
            << first_difference(kept[i].shown, anew[i].shown);
    }
}
