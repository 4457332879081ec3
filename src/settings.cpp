// Settings: the table of the seven game options and the file launcher.cfg that carries them
// and the chosen image from one run to the next. The menu and the game launch only read the
// table; values change here alone.
#include "launcher.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

static const char *const l_display[] = {"WINDOW", "FULLSCREEN"};
static const char *const l_res[] = {"ORIGINAL", "2X", "3X", "4X"};
static const char *const l_look[] = {"OFF", "1 FRAME", "2 FRAMES", "3 FRAMES"};
static const char *const l_onoff[] = {"OFF", "ON"};
static const char *const l_speed[] = {"SMOOTH 60 FPS", "ORIGINAL"};

// The option table; cfg_load and opt_cycle change its `value` fields, nothing else does.
Option opt[7] = {
    {"DISPLAY", "display", static_cast<int>(std::size(l_display)), 0, l_display},
    {"3D RESOLUTION", "hires", static_cast<int>(std::size(l_res)), 2, l_res},
    {"LOOK-AHEAD", "lookahead", static_cast<int>(std::size(l_look)), 3, l_look},
    {"FAR CARS IN 3D", "farcars", static_cast<int>(std::size(l_onoff)), 1, l_onoff},
    {"WIDE VIEW (EXPERIMENTAL)", "wide", static_cast<int>(std::size(l_onoff)), 0, l_onoff},
    {"GAME SPEED", "speed", static_cast<int>(std::size(l_speed)), 0, l_speed},
    {"VSYNC", "vsync", static_cast<int>(std::size(l_onoff)), 0, l_onoff},
};

void opt_cycle(int i, int step) {
    Option &o = opt[i];
    o.value = (o.value + step + o.count) % o.count;
    (void)cfg_save();
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Applies one piece of the file as fgets gave it: key before the first "=", value after
// it up to the first line feed. Keys are compared byte for byte; values convert as strtol
// does and only their low 32 bits count.
static void apply_line(char *line) {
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
    if (std::strcmp(key, "rom") == 0) {
        std::snprintf(rom_path, sizeof rom_path, "%s", value);
    }
    for (Option &o : opt) {
        if (std::strcmp(key, o.key) != 0) {
            continue;
        }
        const long long wide = std::strtoll(value, nullptr, 10);
        const int v = static_cast<int>(static_cast<unsigned int>(wide));
        if (v >= 0 && v < o.count) {
            o.value = v;
        }
    }
}

void cfg_load() {
    FILE *f = std::fopen(cfg_path, "re");
    if (f == nullptr) {
        return;
    }
    char line[1200];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        apply_line(line);
    }
    std::fclose(f);
}

// ---------------------------------------------------------------------------
// Writing: the new file is complete on disk before it replaces the old one, so a full
// disk, a size limit or a crash never leaves a short launcher.cfg behind.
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
        if (link[0] == '/') {
            std::snprintf(out, size, "%s", link);
        } else {
            char *slash = std::strrchr(out, '/');
            char dir[PATH_SIZE] = "";
            if (slash != nullptr) {
                std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - out + 1), out);
            }
            std::snprintf(out, size, "%s%s", dir, link);
        }
    }
    return false;
}

static bool write_all(int fd, const char *buf, std::size_t len) {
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

// The file's whole text; at most 1023 bytes of path plus seven short lines.
static std::size_t format_cfg(char *buf, std::size_t size) {
    std::size_t len = static_cast<std::size_t>(std::snprintf(buf, size, "rom=%s\n", rom_path));
    for (const Option &o : opt) {
        len += static_cast<std::size_t>(
            std::snprintf(buf + len, size - len, "%s=%d\n", o.key, o.value));
    }
    return len;
}

bool cfg_save() {
    char target[PATH_SIZE];
    if (!resolve_target(cfg_path, target, sizeof target)) {
        return false;
    }
    // A file that the launcher may not write stays as it is, as an in-place rewrite would
    // have left it; so does anything that is not a regular file.
    struct stat old;
    const bool exists = stat(target, &old) == 0;
    if (exists && (!S_ISREG(old.st_mode) || access(target, W_OK) != 0)) {
        return false;
    }
    mode_t mode;
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    const char *slash = std::strrchr(target, '/');
    const int dir_len = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    char tmp[PATH_SIZE + 32];
    std::snprintf(tmp, sizeof tmp, "%.*slauncher.cfg.tmp.XXXXXX", dir_len, target);
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[PATH_SIZE + 256];
    const std::size_t len = format_cfg(text, sizeof text);
    bool ok = fchmod(fd, mode) == 0;
    if (ok && exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Only root gets here with another's file; keep it theirs so they can save again.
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
