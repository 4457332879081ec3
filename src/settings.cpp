// Settings: the table of the seven game options and the file launcher.cfg that carries them
// and the chosen image from one run to the next. The menu and the game launch only read the
// table; values change here alone.
#include "launcher.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *const l_display[] = {"WINDOW", "FULLSCREEN"};
static const char *const l_res[] = {"ORIGINAL", "2X", "3X", "4X"};
static const char *const l_look[] = {"OFF", "1 FRAME", "2 FRAMES", "3 FRAMES"};
static const char *const l_onoff[] = {"OFF", "ON"};
static const char *const l_speed[] = {"SMOOTH 60 FPS", "ORIGINAL"};

// The option table; cfg_load and opt_cycle change its `value` fields, nothing else does.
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

void opt_cycle(int i, int step) {
    Option &o = opt[i];
    o.value = (o.value + step + o.count) % o.count;
    (void)cfg_save();
}

// The defaults: the table's values before anything has changed them.
static Settings defaults_of_table() {
    Settings s{};
    for (int i = 0; i < OPTION_COUNT; i++) {
        s.value[i] = opt[i].value;
    }
    return s;
}
static const Settings table_defaults = defaults_of_table();

// The settings as this launcher last read or wrote them: the base against which a save tells
// this launcher's own changes from another launcher's. Set by cfg_load and by each save;
// `loaded` is false until then (or after cfg_forget), and every value then counts as changed.
static Settings at_start;
static bool loaded = false;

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

// Reads `path` over `s` when it is a regular file of at most CFG_MAX_BYTES; true when it
// was. It never blocks: a FIFO is opened without waiting for a writer and then refused, and
// a device or an endless file is never read past the bound.
static bool read_settings(const char *path, Settings *s) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // One byte more than the bound, to see a file that grew past it. Static: the main thread
    // alone reads the settings, and 64 KiB is much for a stack frame.
    static char buf[CFG_MAX_BYTES + 1];
    std::size_t len = 0;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size <= static_cast<off_t>(CFG_MAX_BYTES);
    while (ok && len < sizeof buf) {
        const ssize_t n = read(fd, buf + len, sizeof buf - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        len += static_cast<std::size_t>(n);
    }
    close(fd);
    // A file that grew past the bound while it was read is not a settings file either.
    if (!ok || len > CFG_MAX_BYTES) {
        return false;
    }
    cfg_parse(buf, len, s);
    return true;
}

// ---------------------------------------------------------------------------
// The lock and the temporary files beside launcher.cfg
// ---------------------------------------------------------------------------

// Follows symbolic links from `path` to the file that a plain open would write, so that a
// linked launcher.cfg (a dotfiles checkout) stays a link. Returns false on a loop.
static bool resolve_target(const char *path, char *out, std::size_t size) {
    std::snprintf(out, size, "%s", path);
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        char link[PATH_SIZE];
        const ssize_t n = readlink(out, link, sizeof link - 1);
        if (n < 0) {
            return false;
        }
        link[n] = '\0';
        int written;
        if (link[0] == '/') {
            written = std::snprintf(out, size, "%s", link);
        } else {
            char *slash = std::strrchr(out, '/');
            char dir[PATH_SIZE] = "";
            if (slash != nullptr) {
                std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - out + 1), out);
            }
            written = std::snprintf(out, size, "%s%s", dir, link);
        }
        if (written < 0 || static_cast<std::size_t>(written) >= size) {
            return false; // cut, it would name another file
        }
    }
    return false;
}

// The directory part of `target`, with its final "/", or "" for a bare name.
static int dir_length(const char *target) {
    const char *slash = std::strrchr(target, '/');
    return slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
}

// Takes the advisory lock "launcher.cfg.lock" beside `target`, so that two launchers never
// read and write launcher.cfg at once. Returns the lock's descriptor, or -1 when there can
// be none (a folder that the launcher may not write); then the save goes on without it.
// A lock held longer than two seconds is a stuck launcher, and is not waited for.
static int take_lock(const char *target) {
    char path[PATH_SIZE + 32];
    std::snprintf(path, sizeof path, "%.*slauncher.cfg.lock", dir_length(target), target);
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return -1;
    }
    for (int waited = 0; waited < 2000; waited += 5) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return fd;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        SDL_Delay(5);
    }
    close(fd);
    return -1;
}

static void drop_lock(int fd) {
    if (fd >= 0) {
        close(fd); // closing releases the lock
    }
}

// The temporary files of a save are "launcher.cfg.tmp." and six characters from mkostemp.
static bool is_our_temporary(const char *name) {
    static const char prefix[] = "launcher.cfg.tmp.";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0 ||
        std::strlen(name) != sizeof prefix - 1 + 6) {
        return false;
    }
    for (const char *c = name + sizeof prefix - 1; *c != '\0'; c++) {
        if (!(std::isalnum(static_cast<unsigned char>(*c)) != 0)) {
            return false;
        }
    }
    return true;
}

// Removes the temporary files that a launcher killed during a save left beside `target`.
// Called under the lock, so no save of a running launcher can be using one.
static void remove_stale_temporaries(const char *target) {
    char dir[PATH_SIZE];
    const int n = dir_length(target);
    std::snprintf(dir, sizeof dir, "%.*s", n, target);
    const int dfd = open(n > 0 ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return;
    }
    DIR *d = fdopendir(dfd);
    if (d == nullptr) {
        close(dfd);
        return;
    }
    while (const dirent *e = readdir(d)) {
        struct stat st;
        if (is_our_temporary(e->d_name) && fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            (void)unlinkat(dfd, e->d_name, 0);
        }
    }
    closedir(d);
}

void cfg_load() {
    Settings s = current();
    char target[PATH_SIZE];
    if (cfg_path[0] != '\0' && resolve_target(cfg_path, target, sizeof target)) {
        const int lock = take_lock(target);
        if (lock >= 0) {
            remove_stale_temporaries(target);
        }
        (void)read_settings(cfg_path, &s);
        drop_lock(lock);
    }
    std::snprintf(rom_path, sizeof rom_path, "%s", s.rom);
    for (int i = 0; i < OPTION_COUNT; i++) {
        opt[i].value = s.value[i];
    }
    at_start = s;
    loaded = true;
}

// ---------------------------------------------------------------------------
// Writing: the new file is complete on disk before it replaces the old one, so a full
// disk, a size limit or a crash never leaves a short launcher.cfg behind.
// ---------------------------------------------------------------------------

bool write_all(int fd, const void *data, std::size_t len) {
    const char *buf = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t cfg_format(const Settings *s, char *buf, std::size_t size) {
    std::size_t len = static_cast<std::size_t>(std::snprintf(buf, size, "rom=%s\n", s->rom));
    for (int i = 0; i < OPTION_COUNT; i++) {
        len += static_cast<std::size_t>(
            std::snprintf(buf + len, size - len, "%s=%d\n", opt[i].key, s->value[i]));
    }
    return len;
}

// Whether this launcher has changed anything since cfg_load.
static bool changed_since_start() {
    if (!loaded || std::strcmp(rom_path, at_start.rom) != 0) {
        return true;
    }
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (opt[i].value != at_start.value[i]) {
            return true;
        }
    }
    return false;
}

// The file as it is now (`now`) with only what this launcher changed since start put in, so
// that another launcher's changes meanwhile are kept.
static Settings merged_with(const Settings &now) {
    if (!loaded) {
        return current();
    }
    Settings out = now;
    if (std::strcmp(rom_path, at_start.rom) != 0) {
        std::snprintf(out.rom, sizeof out.rom, "%s", rom_path);
    }
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (opt[i].value != at_start.value[i]) {
            out.value[i] = opt[i].value;
        }
    }
    return out;
}

// A launcher.cfg that the launcher may write, in a folder where it may not create the
// temporary file: written in place, as a program without a temporary file would. The new
// text goes over the old before the rest is cut, so a crash leaves whole lines.
static bool write_in_place(const char *target, const char *text, std::size_t len) {
    const int fd = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && write_all(fd, text, len) && ftruncate(fd, static_cast<off_t>(len)) == 0 &&
         fsync(fd) == 0;
    return (close(fd) == 0) && ok;
}

// Writes `text` through a temporary file in the target's folder and renames it into place.
static bool replace_file(const char *target, bool exists, const struct stat &old, const char *text,
                         std::size_t len) {
    mode_t mode;
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const int dir_len = dir_length(target);
    char tmp[PATH_SIZE + 32];
    std::snprintf(tmp, sizeof tmp, "%.*slauncher.cfg.tmp.XXXXXX", dir_len, target);
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        return exists && (errno == EACCES || errno == EPERM) && write_in_place(target, text, len);
    }
    bool ok = fchmod(fd, mode) == 0;
    if (ok && exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Only root gets here with another's file; keep it theirs so they can save again.
        // Should that fail, the file is still written, only owned by root.
        (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    ok = ok && write_all(fd, text, len) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(tmp, target) == 0;
    if (!ok) {
        unlink(tmp);
        return false;
    }
    // The rename is durable only once the directory is; a failure here loses nothing.
    char dir[PATH_SIZE];
    std::snprintf(dir, sizeof dir, "%.*s", dir_len, target);
    const int dfd = open(dir_len > 0 ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync(dfd);
        close(dfd);
    }
    return true;
}

bool cfg_save() {
    char target[PATH_SIZE];
    if (cfg_path[0] == '\0' || !resolve_target(cfg_path, target, sizeof target)) {
        return false;
    }
    // Nothing of this launcher's to keep: the file stays as it is, whoever wrote it last.
    struct stat old;
    if (stat(target, &old) == 0 && !changed_since_start()) {
        return S_ISREG(old.st_mode);
    }
    const int lock = take_lock(target);
    // Looked at, and read again over the defaults as start-up reads, under the lock: another
    // launcher may have saved since. A file that the launcher may not write stays as it is,
    // as an in-place rewrite would have left it; so does anything that is not a regular file.
    const bool exists = stat(target, &old) == 0;
    bool ok = !exists || (S_ISREG(old.st_mode) && access(target, W_OK) == 0);
    if (ok) {
        Settings now = table_defaults;
        const bool readable = exists && read_settings(target, &now);
        const Settings next = readable ? merged_with(now) : current();
        char contents[PATH_SIZE + 256];
        const std::size_t len = cfg_format(&next, contents, sizeof contents);
        ok = replace_file(target, exists, old, contents, len);
    }
    drop_lock(lock);
    if (ok) {
        // The file now agrees with this launcher on everything that it changed; what it did
        // not change stays another launcher's to change.
        at_start = current();
        loaded = true;
    }
    return ok;
}

void cfg_forget() {
    loaded = false;
}
