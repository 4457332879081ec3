// How every world of the tests runs the real launcher: started in the background with its
// output in files, waited for with a limit, and, when it dies while a test waits, how it ended
// and what it said. The X11 world (x11_world.h) and the Wayland world (wayland_world.h) each
// add how to find its window.
#pragma once

#include "helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The launcher running in the background, its output in files.
struct LauncherRun {
    pid_t pid = -1;
    std::string out, err;
    int status = -1;
    LauncherRun(const std::string &bin, const EnvChanges &changes, const std::string &dir)
        : LauncherRun(std::vector<std::string>{bin}, changes, dir) {}
    // The launcher started through a command that ends by executing it in the same process
    // (in_root.sh), so that `pid` is the launcher's.
    LauncherRun(const std::vector<std::string> &argv, const EnvChanges &changes,
                const std::string &dir)
        : out(dir + "/stdout"), err(dir + "/stderr") {
        pid = spawn(argv, changes, dir, out, err);
    }
    ~LauncherRun() {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    // Whether the launcher has ended by now.
    bool gone() {
        if (status < 0 && waitpid(pid, &status, WNOHANG) != pid) {
            status = -1;
        }
        return status >= 0;
    }
    // Waits up to `ms` for the launcher to end; true when it has.
    bool ended(int ms = 15000) {
        return poll_until([&] { return gone(); }, ms);
    }
    bool exited(int code) const {
        return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    // How the launcher ended and what it wrote on standard error, for a failure message.
    std::string death() const {
        std::string how =
            WIFEXITED(status)     ? "exited with status " + std::to_string(WEXITSTATUS(status))
            : WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                  : "ended";
        return "the launcher " + how + "; its standard error:\n" + read_file(err);
    }
    // Waits up to `ms` for `cond`. A launcher that ends meanwhile stops the wait at once, and
    // the failure says how it ended and why.
    testing::AssertionResult until(const std::function<bool()> &cond, const char *what,
                                   int ms = 15000) {
        if (poll_until([&] { return cond() || gone(); }, ms) && !gone()) {
            return testing::AssertionSuccess();
        }
        if (!gone()) {
            return testing::AssertionFailure() << "no " << what << " within " << ms << " ms";
        }
        // It may have done the thing on its way out.
        return cond() ? testing::AssertionSuccess()
                      : testing::AssertionFailure() << "waiting for " << what << ", " << death();
    }
    // Where the launcher waits: every thread's kernel wait and system call, so that a hang
    // names its place.
    std::string where() const {
        std::string w;
        std::error_code ec;
        for (const auto &e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            w += "\n  thread " + e.path().filename().string() + ": " +
                 read_file(e.path() / "comm") + " " + read_file(e.path() / "wchan") + " " +
                 read_file(e.path() / "syscall");
        }
        return w;
    }
};

// The test launcher and the fake game side by side in `dir`, and a saved image (and `more`
// settings lines) in `cfg`; returns the launcher's path.
inline std::string launcher_with_game(const std::string &dir, const std::string &cfg,
                                      const std::string &more = "") {
    const std::string bin = install_launcher(dir, fixture_launcher_bin());
    install_fake_game(dir);
    write_file(cfg, "rom=" + fixture_rom() + "\n" + more);
    return bin;
}
