// Settings: the table of the seven game options and the file launcher.cfg that carries them
// and the chosen image from one run to the next. The menu and the game launch only read the
// table; values change here alone.
#include "launcher.h"

#include <algorithm>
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

// What the player changed since this launcher's last save that landed: a step or a pick
// counts even when it comes back to the value the file holds. Set by opt_cycle and
// cfg_rom_changed, cleared by each save that lands.
static bool rom_changed = false;
static bool option_changed[OPTION_COUNT];

// This launcher has read or written launcher.cfg; false until the first load and after
// cfg_forget, when every value counts as changed.
static bool synced = false;

// A save found the lock taken by another launcher; cfg_retry tries again.
static bool save_waiting = false;

void opt_cycle(int i, int step) {
    Option &o = opt[i];
    o.value = (o.value + step + o.count) % o.count;
    option_changed[i] = true;
    (void)cfg_save();
}

void cfg_rom_changed() {
    rom_changed = true;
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

// Reads launcher.cfg at `path` over `s` (see cfg_bytes); false when it is not a regular file
// (then `s` is as it was).
static bool read_settings(const char *path, Settings *s) {
    std::size_t len = 0;
    const char *bytes = cfg_bytes(path, &len);
    if (bytes == nullptr) {
        return false;
    }
    cfg_parse(bytes, len, s);
    return true;
}

// Puts `s` into rom_path and the option table as what launcher.cfg now holds.
static void adopt(const Settings &s) {
    std::snprintf(rom_path, sizeof rom_path, "%s", s.rom);
    for (int i = 0; i < OPTION_COUNT; i++) {
        opt[i].value = s.value[i];
    }
    synced = true;
    rom_changed = false;
    std::fill(std::begin(option_changed), std::end(option_changed), false);
}

void cfg_load() {
    Settings s = current();
    char target[PATH_SIZE];
    if (cfg_path[0] != '\0' && resolve_target(cfg_path, target, sizeof target)) {
        // The clean-up needs the lock, so that no saving launcher's temporary is taken; the
        // read does not (a save replaces the file whole), and start-up never waits for it.
        bool busy = false;
        const int lock = lock_folder(target, &busy);
        if (lock >= 0) {
            remove_stale_temporaries(target);
        }
        (void)read_settings(cfg_path, &s);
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

// The file as it is now (`file`, null when it cannot be read), read over this launcher's
// values (so that a key it lacks keeps this launcher's), with what this launcher changed since
// its last landed save put in.
static Settings merged_with_file(const char *file, std::size_t len) {
    const Settings mine = current();
    if (file == nullptr) {
        return mine;
    }
    Settings out = mine;
    cfg_parse(file, len, &out);
    if (!synced || rom_changed) {
        std::snprintf(out.rom, sizeof out.rom, "%s", mine.rom);
    }
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (!synced || option_changed[i]) {
            out.value[i] = mine.value[i];
        }
    }
    return out;
}

// One try: false, with *busy set, when another launcher holds the lock.
static bool save_once(bool *busy) {
    *busy = false;
    char target[PATH_SIZE];
    if (cfg_path[0] == '\0' || !resolve_target(cfg_path, target, sizeof target)) {
        return false;
    }
    const int lock = lock_folder(target, busy);
    if (lock < 0) {
        return false; // never written without the lock
    }
    // Looked at under the lock: another launcher may have saved since. A file that the
    // launcher may not write stays as it is, as an in-place rewrite would have left it; so
    // does anything that is not a regular file.
    struct stat old;
    const bool exists = stat(target, &old) == 0;
    bool ok = !exists || (S_ISREG(old.st_mode) && access(target, W_OK) == 0);
    Settings next{};
    if (ok) {
        std::size_t file_len = 0;
        const char *file = cfg_bytes(target, &file_len);
        next = merged_with_file(file, file_len);
        char contents[CFG_TEXT_SIZE];
        const std::size_t len = cfg_format(&next, contents, sizeof contents);
        // A file that holds these very bytes is left alone: a launcher that changed nothing
        // ends without writing to the disk, or waiting for it.
        const bool same =
            file != nullptr && file_len == len && std::memcmp(file, contents, len) == 0;
        ok = same || replace_file(target, contents, len);
    }
    unlock_folder(lock);
    if (ok) {
        // The launcher takes what the file now holds, so that the screen, the game's
        // variables and the file agree. An image that another launcher chose is judged.
        const bool new_rom = std::strcmp(rom_path, next.rom) != 0;
        adopt(next);
        if (new_rom) {
            rom_check();
            status[0] = '\0'; // a verdict shown was about the image of before
        }
    }
    return ok;
}

bool cfg_save() {
    bool busy = false;
    const bool ok = save_once(&busy);
    // The values stay in memory; a later frame saves them once the lock is free.
    save_waiting = busy;
    return ok;
}

void cfg_retry() {
    if (save_waiting) {
        (void)cfg_save();
    }
}

bool cfg_save_within(int ms) {
    const Uint64 until = SDL_GetTicks() + static_cast<Uint64>(ms);
    for (;;) {
        bool busy = false;
        if (save_once(&busy)) {
            save_waiting = false;
            return true;
        }
        if (!busy || SDL_GetTicks() >= until) {
            save_waiting = busy;
            return false;
        }
        SDL_Delay(5);
    }
}

void cfg_forget() {
    synced = false;
}
