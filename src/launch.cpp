// Launch: what each menu row does, the desktop's file dialog and its callback, and the
// game as a child process. Input handling and the pick take-over stay in the shell.
#include "launcher.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    (void)chdir(save_dir);
    execve(exe, argv, envp);
    const int err = errno;
    char line[1600];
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

// Puts the window that came back at position (x, y) and size w by h, where it was before
// the game. A window manager that reparents may map it again elsewhere, and place a window
// that SDL moves off by its frame's extents, or not at all (openbox put it 20 pixels higher
// after every game), so each request is corrected by the error that the last one left.
static void put_back(SDL_Window *window, int x, int y, int w, int h) {
    (void)SDL_SetWindowSize(window, w, h);
    int ask_x = x, ask_y = y;
    for (int tries = 0; tries < 3; tries++) {
        (void)SDL_SetWindowPosition(window, ask_x, ask_y);
        (void)SDL_SyncWindow(window);
        int now_x = x, now_y = y;
        if (!SDL_GetWindowPosition(window, &now_x, &now_y) || (now_x == x && now_y == y)) {
            return;
        }
        ask_x += x - now_x;
        ask_y += y - now_y;
    }
}

void run_game(SDL_Window *window) {
    // Without its data directory (a path too long to hold) the game has no place to run.
    if (save_dir[0] == '\0') {
        set_status("THE GAME COULD NOT START", ERROR_RGB);
        return;
    }
    int wstatus = 0;
    char exe[1200];
    char logs[1200];
    std::snprintf(exe, sizeof exe, "%storvane", base_dir);
    std::snprintf(logs, sizeof logs, "%s/logs", save_dir);
    mkdir_p(logs);

    // The game's variables, by option value, then the logs directory.
    char vars[GAME_VAR_COUNT][1300];
    for (int i = 0; i < OPTION_COUNT; i++) {
        std::snprintf(vars[i], sizeof vars[i], "%s=%s", option_vars[i].name,
                      option_vars[i].written[opt[i].value]);
    }
    std::snprintf(vars[OPTION_COUNT], sizeof vars[OPTION_COUNT], "%s=%s", log_dir_var, logs);

    // The child's environment: the launcher's own without any of the game's names, then
    // the game's, so each appears exactly once (getenv in the game takes the first).
    std::size_t inherited = 0;
    while (environ[inherited] != nullptr) {
        inherited++;
    }
    char **envp =
        static_cast<char **>(std::malloc((inherited + GAME_VAR_COUNT + 1) * sizeof(char *)));
    if (envp == nullptr) {
        set_status("THE GAME COULD NOT START", ERROR_RGB);
        return;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < inherited; i++) {
        if (!is_game_var(environ[i])) {
            envp[n++] = environ[i];
        }
    }
    for (char *v : vars) {
        envp[n++] = v;
    }
    envp[n] = nullptr;
    char rom_flag[] = "--rom";
    char *argv[] = {exe, rom_flag, rom_path, nullptr};
    char fail_prefix[1300];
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

    // A second click or Return already queued behind the one that started the game would
    // start it again once the player has quit it.
    drop_queued_presses();
    int x = 0, y = 0, w = 0, h = 0;
    const bool placed = SDL_GetWindowPosition(window, &x, &y) && SDL_GetWindowSize(window, &w, &h);
    SDL_HideWindow(window);
    // Poll rather than block, so the window system is still served while the game runs.
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    while (done == 0) {
        SDL_PumpEvents();
        SDL_Delay(50);
        done = waitpid(pid, &wstatus, WNOHANG);
    }
    // An unmapped window is sent no presses, so what is queued now was pressed before the
    // window came back: dropped while it is still hidden. Dropping after the map instead
    // would also drop a press on the window that the player already sees.
    drop_queued_presses();
    SDL_ShowWindow(window);
    if (placed) {
        put_back(window, x, y, w, h);
    }
    SDL_RaiseWindow(window);
    hold_back_held_keys(window);
    note_stale_buttons();

    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 127) {
        set_status("THE GAME IS MISSING", ERROR_RGB);
    } else if (WIFSIGNALED(wstatus)) {
        set_status("THE GAME STOPPED WITH AN ERROR", ERROR_RGB);
    } else {
        set_status("", 255, 255, 255);
    }
}
