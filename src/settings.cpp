// Settings: the table of the seven game options and the file launcher.cfg that carries them
// and the chosen image from one run to the next. The menu and the game launch only read the
// table; values change here alone.
#include "launcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

static const char *const l_display[] = {"WINDOW", "FULLSCREEN"};
static const char *const l_res[] = {"ORIGINAL", "2X", "3X", "4X"};
static const char *const l_look[] = {"OFF", "1 FRAME", "2 FRAMES", "3 FRAMES"};
static const char *const l_onoff[] = {"OFF", "ON"};
static const char *const l_speed[] = {"SMOOTH 60 FPS", "ORIGINAL"};

// The option table; opt_cycle, cfg_load and the saves (which take another launcher's
// changes) set its `value` fields, nothing else does.
Option opt[] = {
    {"DISPLAY", "display", static_cast<int>(std::size(l_display)), 0, l_display},
    {"3D RESOLUTION", "hires", static_cast<int>(std::size(l_res)), 2, l_res},
    {"LOOK-AHEAD", "lookahead", static_cast<int>(std::size(l_look)), 3, l_look},
    {"FAR CARS IN 3D", "farcars", static_cast<int>(std::size(l_onoff)), 1, l_onoff},
    {"WIDE VIEW (EXPERIMENTAL)", "wide", static_cast<int>(std::size(l_onoff)), 0, l_onoff},
    {"GAME SPEED", "speed", static_cast<int>(std::size(l_speed)), 0, l_speed},
    {"VSYNC", "vsync", static_cast<int>(std::size(l_onoff)), 0, l_onoff},
};
static_assert(std::size(opt) == OPTION_COUNT, "one option for each option row");

// What the player changed that no landed save has put in yet, with its time (CLOCK_REALTIME
// nanoseconds, 0: nothing), for each key (the image's, then the options'): a step or a pick
// counts even when it comes back to the value the file holds. Set by the steps and picks on
// the main thread, cleared there as a save's result is taken; read by the saves. Guarded by
// save_mutex.
static Uint64 changed_at[CFG_KEYS];
// Counts the changes of each key, so that a save's result is not taken over a later change.
// Written on the main thread, read by the saves; guarded by save_mutex.
static unsigned generation[CFG_KEYS];
// The values that the screen shows, as the saves see them: copied from the table on the main
// thread at each change and before each save. Guarded by save_mutex.
static Settings on_screen;
// This launcher has read or written launcher.cfg; false until the first load and after
// cfg_forget, when every value counts as changed. Guarded by save_mutex.
static bool synced = false;
// Guards the four above between the main thread and a save's thread; made at first use.
static SDL_Mutex *save_mutex = nullptr;

// What a save did, for the main thread to take.
struct SaveResult {
    bool landed;                   // the file holds `written`
    bool busy;                     // another process held the lock, and nothing was written
    Settings written;              // what the file now holds
    unsigned generation[CFG_KEYS]; // the changes that `written` includes
};

// The save in progress on its own thread (null when none), set and cleared on the main
// thread; it sets `saver_done` once `saver_result` holds its result.
static SDL_Thread *saver = nullptr;
static SDL_AtomicInt saver_done;
static SaveResult saver_result;
// Set by the main thread to end a save's wait for the lock (before PLAY and at exit).
static SDL_AtomicInt stop_waiting;
// The player changed something since the last save began; set by cfg_save_later, cleared as
// a save starts. Main thread only.
static bool save_wanted = false;
// Said on standard error that a folder cannot be locked; once a run.
static SDL_AtomicInt told_unlockable;

static void lock_state() {
    if (save_mutex == nullptr) {
        save_mutex = SDL_CreateMutex(); // on the main thread, before any save's thread
    }
    SDL_LockMutex(save_mutex);
}

static void unlock_state() {
    SDL_UnlockMutex(save_mutex);
}

// Records a change of key k at this moment.
static void note_change(int k) {
    SDL_Time now = 0;
    (void)SDL_GetCurrentTime(&now);
    lock_state();
    changed_at[k] = now > 0 ? static_cast<Uint64>(now) : 1;
    generation[k]++;
    unlock_state();
}

void opt_cycle(int i, int step) {
    Option &o = opt[i];
    o.value = (o.value + step + o.count) % o.count;
    note_change(i + 1);
    cfg_save_later();
}

void cfg_rom_changed() {
    note_change(0);
    cfg_save_later();
}

// The launcher's state as Settings.
static Settings current() {
    Settings s;
    std::snprintf(s.rom, sizeof s.rom, "%s", rom_path);
    for (int i = 0; i < OPTION_COUNT; i++) {
        s.value[i] = opt[i].value;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Applies one piece of the file as fgets gave it: key before the first "=", value after
// it up to the first line feed. Keys are compared byte for byte; values convert as strtol
// does and only their low 32 bits count. A path too long for rom_path is passed over:
// cut, it would name another file.
static void apply_line(char *line, Settings *s) {
    char *eq = std::strchr(line, '=');
    if (eq == nullptr) {
        return;
    }
    *eq = '\0';
    const char *key = line;
    char *value = eq + 1;
    char *lf = std::strchr(value, '\n');
    if (lf != nullptr) {
        *lf = '\0';
    }
    if (std::strcmp(key, "rom") == 0 && std::strlen(value) < sizeof s->rom) {
        std::snprintf(s->rom, sizeof s->rom, "%s", value);
    }
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (std::strcmp(key, opt[i].key) != 0) {
            continue;
        }
        const long long wide = std::strtoll(value, nullptr, 10);
        const int v = static_cast<int>(static_cast<unsigned int>(wide));
        if (v >= 0 && v < opt[i].count) {
            s->value[i] = v;
        }
    }
}

void cfg_parse(const char *data, std::size_t size, Settings *s) {
    // Pieces as fgets with a 1200-byte buffer cuts them: through a line feed, or 1199 bytes.
    char line[1200];
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t n = std::min(size - pos, sizeof line - 1);
        if (const void *lf = std::memchr(data + pos, '\n', n)) {
            n = static_cast<std::size_t>(static_cast<const char *>(lf) - (data + pos)) + 1;
        }
        std::memcpy(line, data + pos, n);
        line[n] = '\0';
        pos += n;
        apply_line(line, s);
    }
}

// The bytes of launcher.cfg at `path`, in a buffer that the next call reuses; null when it is
// not a regular file. Of a larger file, its first CFG_MAX_BYTES: a player's values before a
// long comment must not be lost to the bound.
static const char *cfg_bytes(const char *path, std::size_t *len) {
    // Static: the main thread alone reads the settings, and 64 KiB is much for a stack frame.
    static char buf[CFG_MAX_BYTES];
    *len = 0;
    return read_regular_file(path, buf, CFG_MAX_BYTES, len) ? buf : nullptr;
}

// Puts `s` into rom_path and the option table, which the screen shows.
static void show_settings(const Settings &s) {
    std::snprintf(rom_path, sizeof rom_path, "%s", s.rom);
    for (int i = 0; i < OPTION_COUNT; i++) {
        opt[i].value = s.value[i];
    }
}

// Shows `s` as what launcher.cfg now holds; a load.
static void adopt(const Settings &s) {
    show_settings(s);
    lock_state();
    on_screen = s;
    synced = true;
    std::fill(std::begin(changed_at), std::end(changed_at), 0);
    unlock_state();
}

void cfg_load() {
    Settings s = current();
    char target[PATH_SIZE];
    if (cfg_path[0] != '\0' && resolve_target(cfg_path, target, sizeof target)) {
        // The clean-up needs the lock, so that no saving launcher's temporary is taken; the
        // read does not (a save replaces the file whole), and start-up never waits for it.
        FolderLock how;
        const int lock = lock_folder(target, 0, &how);
        if (lock >= 0) {
            remove_stale_temporaries(target);
        }
        std::size_t len = 0;
        if (const char *bytes = cfg_bytes(cfg_path, &len)) {
            cfg_parse(bytes, len, &s);
        }
        unlock_folder(lock);
    }
    adopt(s);
}

// ---------------------------------------------------------------------------
// Writing: the whole file every time, under the lock, with another launcher's changes kept
// ---------------------------------------------------------------------------

std::size_t cfg_format(const Settings *s, char *buf, std::size_t size) {
    std::size_t len = static_cast<std::size_t>(std::snprintf(buf, size, "rom=%s\n", s->rom));
    for (int i = 0; i < OPTION_COUNT; i++) {
        len += static_cast<std::size_t>(
            std::snprintf(buf + len, size - len, "%s=%d\n", opt[i].key, s->value[i]));
    }
    return len;
}

// One key's value in Settings: the image for k 0, option k - 1 otherwise.
static void take_key(Settings *to, const Settings &from, int k) {
    if (k == 0) {
        std::snprintf(to->rom, sizeof to->rom, "%s", from.rom);
    } else {
        to->value[k - 1] = from.value[k - 1];
    }
}

// The file as it is now (`file`, null when it cannot be read, with the change times `file_at`
// recorded beside it), read over this launcher's values `mine` (so that a key it lacks keeps
// this launcher's), with what this launcher changed (`at`) put in where the file holds no
// later change of that key. `times` gets the change time of each key written.
static Settings merged_with_file(const char *file, std::size_t len, const Uint64 *file_at,
                                 const Settings &mine, const Uint64 *at, bool all_mine,
                                 Uint64 *times) {
    Settings out = mine;
    if (file != nullptr) {
        cfg_parse(file, len, &out);
    }
    for (int k = 0; k < CFG_KEYS; k++) {
        times[k] = file_at[k];
        if (file == nullptr || all_mine || (at[k] != 0 && at[k] >= file_at[k])) {
            take_key(&out, mine, k);
            times[k] = std::max(at[k], file_at[k]);
        }
    }
    return out;
}

// Says once a run, on standard error, that a save goes without the lock, and why.
static void tell_unlockable(const char *target, int err) {
    if (SDL_CompareAndSwapAtomicInt(&told_unlockable, 0, 1)) {
        std::fprintf(stderr,
                     "launcher: cannot lock the folder of %s (%s): saving without the lock\n",
                     target, std::strerror(err));
    }
}

// One save, on any thread: the lock, then the values of that moment, merged and written.
// `wait_ms` bounds the wait for another holder; `stoppable` lets stop_waiting end it sooner;
// `unlocked` writes anyway once the wait is over (the exit save).
static SaveResult save_once(int wait_ms, bool stoppable, bool unlocked) {
    SaveResult r = {};
    char target[PATH_SIZE];
    if (cfg_path[0] == '\0' || !resolve_target(cfg_path, target, sizeof target)) {
        return r;
    }
    FolderLock how;
    const int lock = lock_folder_unless(target, wait_ms, stoppable ? &stop_waiting : nullptr, &how);
    if (how == FOLDER_UNLOCKABLE) {
        tell_unlockable(target, errno);
    }
    if (how == FOLDER_BUSY) {
        if (!unlocked) {
            r.busy = true;
            return r;
        }
        std::fprintf(
            stderr, "launcher: the folder of %s stayed locked for %d ms: saving without the lock\n",
            target, wait_ms);
    }
    // The values of this moment: a change made while the save waited for the lock goes in.
    lock_state();
    const Settings mine = on_screen;
    Uint64 at[CFG_KEYS];
    std::copy(std::begin(changed_at), std::end(changed_at), at);
    std::copy(std::begin(generation), std::end(generation), r.generation);
    const bool all_mine = !synced;
    unlock_state();
    // Looked at under the lock: another launcher may have saved since. A file that the
    // launcher may not write stays as it is, as an in-place rewrite would have left it; so
    // does anything that is not a regular file.
    struct stat old;
    const bool exists = stat(target, &old) == 0;
    bool ok = !exists || (S_ISREG(old.st_mode) && access(target, W_OK) == 0);
    if (ok) {
        std::size_t file_len = 0;
        const char *file = cfg_bytes(target, &file_len);
        Uint64 file_at[CFG_KEYS];
        (void)read_change_times(target, file_at);
        Uint64 times[CFG_KEYS];
        r.written = merged_with_file(file, file_len, file_at, mine, at, all_mine, times);
        char contents[CFG_TEXT_SIZE];
        const std::size_t len = cfg_format(&r.written, contents, sizeof contents);
        // A file that holds these very bytes, and the same times, is left alone: a launcher
        // that changed nothing ends without writing to the disk, or waiting for it.
        const bool same = file != nullptr && file_len == len &&
                          std::memcmp(file, contents, len) == 0 &&
                          std::equal(times, times + CFG_KEYS, file_at);
        ok = same || replace_file(target, contents, len, times);
    }
    unlock_folder(lock);
    r.landed = ok;
    return r;
}

// Takes a save's result on the main thread: every key not changed again since the save took
// its values shows what the file now holds, so that the screen, the game's variables and the
// file agree. An image that another launcher chose is judged.
static void take_result(const SaveResult &r) {
    if (!r.landed) {
        return;
    }
    Settings shown = current();
    lock_state();
    for (int k = 0; k < CFG_KEYS; k++) {
        if (generation[k] == r.generation[k]) {
            take_key(&shown, r.written, k);
            changed_at[k] = 0;
        }
    }
    on_screen = shown;
    synced = true;
    unlock_state();
    const bool new_rom = std::strcmp(rom_path, shown.rom) != 0;
    show_settings(shown);
    if (new_rom) {
        rom_check();
        set_status("", 255, 255, 255); // a verdict shown was about the image of before
    }
}

static int save_thread(void *) {
    saver_result = save_once(INT32_MAX, true, false);
    SDL_SetAtomicInt(&saver_done, 1);
    return 0;
}

// The table's values, for the saves.
static void publish_screen() {
    lock_state();
    on_screen = current();
    unlock_state();
}

// Ends the save in progress, if any: its wait for the lock is cut short when `stop`; takes
// its result when `take`.
static void end_saver(bool stop, bool take = true) {
    if (saver == nullptr) {
        return;
    }
    if (stop) {
        SDL_SetAtomicInt(&stop_waiting, 1);
    }
    SDL_WaitThread(saver, nullptr);
    saver = nullptr;
    SDL_SetAtomicInt(&stop_waiting, 0);
    if (!take) {
        return;
    }
    if (saver_result.busy) {
        save_wanted = true; // stopped before it had the lock: the next frame goes on
    }
    take_result(saver_result);
}

void cfg_save_later() {
    save_wanted = true;
    publish_screen();
}

void cfg_poll() {
    if (saver != nullptr && SDL_GetAtomicInt(&saver_done) != 0) {
        end_saver(false);
    }
    if (saver == nullptr && save_wanted) {
        save_wanted = false; // the change that set it published the screen's values
        SDL_SetAtomicInt(&saver_done, 0);
        saver = SDL_CreateThread(save_thread, "cfg-save", nullptr);
        if (saver == nullptr) {
            // No thread to be had: saved here, as ever.
            take_result(save_once(0, false, false));
        }
    }
}

bool cfg_save() {
    end_saver(true);
    save_wanted = false;
    publish_screen();
    const SaveResult r = save_once(0, false, false);
    // The values stay in memory; a later frame saves them once the lock is free.
    save_wanted = r.busy;
    take_result(r);
    return r.landed;
}

bool cfg_save_within(int ms) {
    end_saver(true);
    save_wanted = false;
    publish_screen();
    const SaveResult r = save_once(ms, false, true);
    take_result(r);
    return r.landed;
}

void cfg_flush() {
    while (saver != nullptr || save_wanted) {
        cfg_poll();
        end_saver(false);
    }
}

void cfg_forget() {
    end_saver(true, false);
    save_wanted = false;
    lock_state();
    synced = false;
    std::fill(std::begin(changed_at), std::end(changed_at), 0);
    unlock_state();
    SDL_SetAtomicInt(&told_unlockable, 0);
}
