// A stand-in for the game: reports what it was started with and ends as asked.
//   FAKE_GAME_REPORT  file to write: argv, working directory, the raw environment (each
//                     entry as "LEN:BYTES\n", so duplicates and odd bytes survive)
//   FAKE_GAME_COPY    a file whose contents go into the report (the settings at start)
//   FAKE_GAME_PROBE   when set, runs `xdotool search --onlyvisible --name ^Torvane$` and
//                     records how many launcher windows were visible
//   FAKE_GAME_KEYDOWN when set, runs `xdotool keydown KEY` just before ending, so that the
//                     key is still held when the launcher comes back
//   FAKE_GAME_POINTER file holding "X Y": runs `xdotool mousemove X Y` just before ending, so
//                     that the launcher's window comes back under a pointer resting there
//   FAKE_GAME_STARTS  file to which each start appends one line, so that starts can be counted
//   FAKE_GAME_SLEEP_MS, FAKE_GAME_EXIT (status), FAKE_GAME_SIGNAL (number to raise)
// Written in C++ rather than shell: a shell would merge duplicated variables.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static void put(FILE *f, const char *s, size_t n) {
    std::fprintf(f, "%zu:", n);
    std::fwrite(s, 1, n, f);
    std::fputc('\n', f);
}

// Runs xdotool with `args`; returns its exit status, or -1.
static int xdotool(const char *const *args, int out_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    }
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", &fa, nullptr, const_cast<char **>(args), environ) != 0) {
        return -1;
    }
    if (out_fd >= 0) {
        close(out_fd);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

static int visible_launchers() {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const char *argv[] = {"xdotool", "search", "--onlyvisible", "--name", "^Torvane$", nullptr};
    // The search's exit status is 1 when nothing is found; only the lines count.
    const pid_t reader = fork();
    if (reader < 0) {
        return -1;
    }
    if (reader == 0) {
        close(fds[0]);
        xdotool(argv, fds[1]);
        _exit(0);
    }
    close(fds[1]);
    char buf[4096];
    int lines = 0;
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; i++) {
            lines += buf[i] == '\n';
        }
    }
    close(fds[0]);
    int st;
    waitpid(reader, &st, 0);
    return lines;
}

int main(int argc, char **argv) {
    if (const char *starts = std::getenv("FAKE_GAME_STARTS")) {
        if (FILE *f = std::fopen(starts, "a")) {
            std::fputs("start\n", f);
            std::fclose(f);
        }
    }
    if (const char *ms = std::getenv("FAKE_GAME_SLEEP_MS")) {
        usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000u);
    }
    if (const char *report = std::getenv("FAKE_GAME_REPORT")) {
        FILE *f = std::fopen(report, "wb");
        if (f == nullptr) {
            return 3;
        }
        std::fprintf(f, "ARGV %d\n", argc);
        for (int i = 0; i < argc; i++) {
            put(f, argv[i], std::strlen(argv[i]));
        }
        char cwd[4096];
        const char *c = getcwd(cwd, sizeof cwd) ? cwd : "?";
        std::fprintf(f, "CWD\n");
        put(f, c, std::strlen(c));
        int n = 0;
        while (environ[n] != nullptr) {
            n++;
        }
        std::fprintf(f, "ENV %d\n", n);
        for (int i = 0; i < n; i++) {
            put(f, environ[i], std::strlen(environ[i]));
        }
        if (const char *copy = std::getenv("FAKE_GAME_COPY")) {
            std::fprintf(f, "COPY\n");
            char data[8192];
            size_t len = 0;
            if (FILE *in = std::fopen(copy, "rb")) {
                len = std::fread(data, 1, sizeof data, in);
                std::fclose(in);
            }
            put(f, data, len);
        }
        if (std::getenv("FAKE_GAME_PROBE") != nullptr) {
            std::fprintf(f, "VISIBLE %d\n", visible_launchers());
        }
        std::fclose(f);
    }
    if (const char *key = std::getenv("FAKE_GAME_KEYDOWN")) {
        const char *args[] = {"xdotool", "keydown", key, nullptr};
        xdotool(args, -1);
    }
    if (const char *place = std::getenv("FAKE_GAME_POINTER")) {
        char x[16] = "", y[16] = "";
        FILE *f = std::fopen(place, "r");
        const bool read = f != nullptr && std::fscanf(f, "%15s %15s", x, y) == 2;
        if (f != nullptr) {
            std::fclose(f);
        }
        if (read) {
            // The query after the move is a round trip: the server has moved the pointer when
            // it returns (--sync would wait for ever on a pointer already there).
            const char *args[] = {"xdotool", "mousemove", x, y, "getmouselocation", nullptr};
            xdotool(args, -1);
        }
    }
    if (const char *sig = std::getenv("FAKE_GAME_SIGNAL")) {
        std::signal(std::atoi(sig), SIG_DFL);
        raise(std::atoi(sig));
    }
    const char *code = std::getenv("FAKE_GAME_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
