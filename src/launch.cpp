// Launch: what each menu row does, the desktop's file dialog, its callback and the hand-off
// slot that it and drops leave a path in, and the game as a child process. Input is
// input.cpp's; the pick take-over stays in the shell.
#include "launcher.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

pid_t (*game_fork)() = fork; // replaced only by tests

// True on the main thread while it is inside SDL_ShowOpenFileDialog; false on every other
// thread, each of which has its own copy. Set and cleared by activate, read by picked_cb.
static thread_local bool asking_for_dialog = false;

static const SDL_DialogFileFilter filters[] = {
    {"SNES ROM", "sfc;smc"},
    {"All files", "*"},
};

void activate(SDL_Window *window, int direction) {
    if (is_option_row(sel)) {
        opt_cycle(sel - ROW_FIRST_OPTION, direction == 0 ? +1 : direction);
        return;
    }
    if (direction != 0) {
        return;
    }
    if (sel == ROW_CONTROLS) {
        show_controls = true;
    } else if (sel == ROW_ROM) {
        asking_for_dialog = true;
        SDL_ShowOpenFileDialog(picked_cb, nullptr, window, filters,
                               static_cast<int>(std::size(filters)),
                               rom_path[0] != '\0' ? rom_path : nullptr, false);
        asking_for_dialog = false;
    } else if (sel == ROW_PLAY) {
        if (rom_state == ROM_VALID) {
            (void)cfg_save();
            run_game(window);
        } else {
            set_status(rom_path[0] == '\0' ? "CHOOSE YOUR ROM FILE FIRST"
                                           : "THAT ROM IS NOT TORVANE (USA) REV 1",
                       ERROR_RGB);
            sel = ROW_ROM;
        }
    }
}

// ---------------------------------------------------------------------------
// The file dialog and the hand-off slot
// ---------------------------------------------------------------------------

// Stands in for the pick lock when SDL could not create a mutex, so that the dialog's
// thread and the take-over still never touch the hand-off slot together.
static SDL_SpinLock pick_spin;

void pick_acquire() {
    if (pick_lock != nullptr) {
        SDL_LockMutex(pick_lock);
    } else {
        SDL_LockSpinlock(&pick_spin);
    }
}

void pick_release() {
    if (pick_lock != nullptr) {
        SDL_UnlockMutex(pick_lock);
    } else {
        SDL_UnlockSpinlock(&pick_spin);
    }
}

void deliver_pick(const char *path) {
    pick_acquire();
    picked_too_long =
        std::snprintf(picked, sizeof picked, "%s", path) >= static_cast<int>(sizeof picked);
    picked_new = true;
    pick_release();
}

void deliver_dialog_failure() {
    pick_acquire();
    dialog_failed = true;
    pick_release();
}

void SDLCALL picked_cb(void *userdata, const char *const *filelist, int filter) {
    (void)userdata;
    (void)filter;
    // A null list is a dialog that failed, an empty one a cancel. SDL answers at once, on
    // the thread that asked, only when it found no dialog to run (no portal, no zenity):
    // that alone is worth a word. A dialog that ran and failed changes nothing. Zenity's
    // cancel arrives as a list whose first path is empty: taken over, it would erase the
    // chosen image.
    if (filelist == nullptr) {
        if (asking_for_dialog) {
            deliver_dialog_failure();
        }
        return;
    }
    if (filelist[0] == nullptr || filelist[0][0] == '\0') {
        return;
    }
    deliver_pick(filelist[0]);
}

// The parent's process id in /proc/PID/stat: the fourth field, after the command's name in
// parentheses, which may itself hold spaces and parentheses. 0 when it cannot be read.
static pid_t parent_of(const char *pid) {
    char path[64], line[512];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        return 0;
    }
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char *end = read ? std::strrchr(line, ')') : nullptr;
    char state = 0;
    int ppid = 0;
    if (end == nullptr || std::sscanf(end + 1, " %c %d", &state, &ppid) != 2) {
        return 0;
    }
    return static_cast<pid_t>(ppid);
}

void close_dialog() {
    // SDL starts zenity from its dialog thread and keeps no handle that could end it. The
    // game never runs here (run_game returns only once it has ended), so every child that
    // is still there is such a dialog.
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    const pid_t self = getpid();
    while (const dirent *e = readdir(proc)) {
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && parent_of(e->d_name) == self) {
            (void)kill(static_cast<pid_t>(std::atoi(e->d_name)), SIGTERM);
        }
    }
    closedir(proc);
}

// ---------------------------------------------------------------------------
// The game process
// ---------------------------------------------------------------------------

// What the game is told of each option, in the option table's order: the variable, and the
// text of each of the option's values, by value.
static const char *const w_off_on[] = {"0", "1"};
static const char *const w_hires[] = {"0", "2", "3", "4"};
static const char *const w_lookahead[] = {"0", "1", "2", "3"};
static const char *const w_far_cars[] = {"4500", "18000"};
static const char *const w_speed[] = {"10", "original"};
static const struct {
    const char *name;
    const char *const *written; // indexed by the option's value
} option_vars[] = {
    {"PORT_FULLSCREEN", w_off_on}, {"PORT_HIRES", w_hires}, {"PORT_LOOKAHEAD", w_lookahead},
    {"PORT_FAR_CARS", w_far_cars}, {"PORT_WIDE", w_off_on}, {"PORT_SPEED", w_speed},
    {"PORT_VSYNC", w_off_on},
};
static_assert(std::size(option_vars) == OPTION_COUNT, "one variable for each option, in order");
// Besides those, the game is told where its logs go.
static const char log_dir_var[] = "PORT_LOG_DIR";
// Every variable that the launcher sets; inherited ones are replaced.
constexpr std::size_t GAME_VAR_COUNT = std::size(option_vars) + 1;
// The game's paths (its executable, its logs directory) are formatted into 1200 bytes; a
// variable or a line that holds one of them and a short name or prefix has 100 bytes more.
constexpr std::size_t GAME_PATH_SIZE = 1200;
constexpr std::size_t GAME_LINE_SIZE = GAME_PATH_SIZE + 100;

static bool names_var(const char *entry, const char *name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

static bool is_game_var(const char *entry) {
    for (const auto &v : option_vars) {
        if (names_var(entry, v.name)) {
            return true;
        }
    }
    return names_var(entry, log_dir_var);
}

// The game's environment: the launcher's own without any of the game's names, then the
// game's variables (written into `vars`: each option by its value, then the logs directory),
// so that each appears exactly once (getenv in the game takes the first). Made before the
// fork, on the heap, freed by the caller; null when there is no memory for it.
static char **game_environment(char vars[GAME_VAR_COUNT][GAME_LINE_SIZE], const char *logs) {
    for (int i = 0; i < OPTION_COUNT; i++) {
        std::snprintf(vars[i], GAME_LINE_SIZE, "%s=%s", option_vars[i].name,
                      option_vars[i].written[opt[i].value]);
    }
    std::snprintf(vars[OPTION_COUNT], GAME_LINE_SIZE, "%s=%s", log_dir_var, logs);
    std::size_t inherited = 0;
    while (environ[inherited] != nullptr) {
        inherited++;
    }
    char **envp =
        static_cast<char **>(std::malloc((inherited + GAME_VAR_COUNT + 1) * sizeof(char *)));
    if (envp == nullptr) {
        return nullptr;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < inherited; i++) {
        if (!is_game_var(environ[i])) {
            envp[n++] = environ[i];
        }
    }
    for (std::size_t i = 0; i < GAME_VAR_COUNT; i++) {
        envp[n++] = vars[i];
    }
    envp[n] = nullptr;
    return envp;
}

// Copies `src` to `dst`, stopping before `end`; returns the new end. Signal-safe.
static char *put(char *dst, const char *end, const char *src) {
    while (*src != '\0' && dst < end) {
        *dst++ = *src++;
    }
    return dst;
}

// Runs in the child between fork and exec. The launcher has other threads by now, so only
// async-signal-safe calls may run here: everything else was prepared before the fork.
[[noreturn]] static void exec_game(const char *exe, char *const argv[], char *const envp[],
                                   const char *fail_prefix) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(save_dir) != 0) {
        // The folder has gone: the game starts in the launcher's own, as before.
    }
    execve(exe, argv, envp);
    const int err = errno;
    // The prefix (GAME_LINE_SIZE) and the reason, a short text.
    char line[GAME_LINE_SIZE + 300];
    char *end = line + sizeof line - 1;
    char *p = put(line, end, fail_prefix);
    // strerror may allocate or lock, which a child of a threaded process must not;
    // glibc's strerrordesc_np only looks the text up. Elsewhere the reason stays unnamed.
#ifdef __GLIBC__
    const char *reason = strerrordesc_np(err);
#else
    const char *reason = nullptr;
#endif
    p = put(p, end, reason != nullptr ? reason : "Unknown error");
    *p++ = '\n';
    // Should even this line fail to reach standard error, nothing is left to tell it to.
    (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(p - line));
    _exit(127);
}

void run_game(SDL_Window *window) {
    // Without its data directory (a path too long to hold) the game has no place to run.
    if (save_dir[0] == '\0') {
        set_status("THE GAME COULD NOT START", ERROR_RGB);
        return;
    }
    int wstatus = 0;
    char exe[GAME_PATH_SIZE];
    char logs[GAME_PATH_SIZE];
    std::snprintf(exe, sizeof exe, "%storvane", base_dir);
    std::snprintf(logs, sizeof logs, "%s/logs", save_dir);
    mkdir_p(logs);

    char vars[GAME_VAR_COUNT][GAME_LINE_SIZE];
    char **envp = game_environment(vars, logs);
    if (envp == nullptr) {
        set_status("THE GAME COULD NOT START", ERROR_RGB);
        return;
    }
    char rom_flag[] = "--rom";
    char *argv[] = {exe, rom_flag, rom_path, nullptr};
    char fail_prefix[GAME_LINE_SIZE];
    std::snprintf(fail_prefix, sizeof fail_prefix, "launcher: cannot start %s: ", exe);

    const pid_t pid = game_fork();
    if (pid == 0) {
        exec_game(exe, argv, envp, fail_prefix);
    }
    std::free(envp);
    if (pid < 0) {
        set_status("THE GAME COULD NOT START", ERROR_RGB);
        return;
    }

    const WindowPlace before = window_place(window);
    SDL_HideWindow(window);
    // Poll rather than block, so the window system is still served while the game runs.
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    while (done == 0) {
        SDL_PumpEvents();
        SDL_Delay(50);
        done = waitpid(pid, &wstatus, WNOHANG);
    }
    back_from_game(window, before);

    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 127) {
        set_status("THE GAME IS MISSING", ERROR_RGB);
    } else if (WIFSIGNALED(wstatus)) {
        set_status("THE GAME STOPPED WITH AN ERROR", ERROR_RGB);
    } else {
        set_status("", 255, 255, 255);
    }
}
