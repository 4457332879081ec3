// File plumbing for launcher.cfg, on POSIX: following a linked file to the one a plain open
// would write, the lock on its folder, the bounded read, the write loop, replacing the file
// through a temporary (or in place), and the clean-up of temporaries that a killed launcher
// left. What the file says, and when it is written, is settings.cpp's.
#include "launcher.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The temporary of a save: this prefix and mkostemp's six letters or digits, hidden, as
// no name a player gives a file by hand ends up.
static const char temp_prefix[] = ".launcher.cfg.saving.";
constexpr std::size_t TEMP_RANDOM = 6;

bool resolve_target(const char *path, char *out, std::size_t size) {
    if (std::snprintf(out, size, "%s", path) >= static_cast<int>(size)) {
        return false;
    }
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        // A link that fills the buffer may have been cut: it names another file.
        char link[PATH_SIZE];
        const ssize_t n = readlink(out, link, sizeof link);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof link) {
            return false;
        }
        link[n] = '\0';
        int written;
        if (link[0] == '/') {
            written = std::snprintf(out, size, "%s", link);
        } else {
            char dir[PATH_SIZE] = "";
            std::snprintf(dir, sizeof dir, "%.*s", dir_length(out), out);
            written = std::snprintf(out, size, "%s%s", dir, link);
        }
        if (written < 0 || static_cast<std::size_t>(written) >= size) {
            return false;
        }
    }
    return false; // a loop
}

int dir_length(const char *target) {
    const char *slash = std::strrchr(target, '/');
    return slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
}

// The folder that holds `target`, opened for reading only, or -1.
static int open_folder(const char *target) {
    char dir[PATH_SIZE];
    const int n = dir_length(target);
    std::snprintf(dir, sizeof dir, "%.*s", n, target);
    return open(n > 0 ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int lock_folder(const char *target, bool *busy) {
    *busy = false;
    // The folder itself carries the lock, so that no lock file is left beside the settings
    // and a folder that the player may only read locks as well as any other.
    const int fd = open_folder(target);
    if (fd < 0) {
        return -1;
    }
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        *busy = errno == EWOULDBLOCK;
        close(fd);
        return -1;
    }
    return fd;
}

void unlock_folder(int fd) {
    if (fd >= 0) {
        close(fd); // closing releases the lock
    }
}

bool read_bounded(int fd, char *buf, std::size_t cap, std::size_t *len) {
    *len = 0;
    while (*len < cap) {
        const ssize_t n = read(fd, buf + *len, cap - *len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        *len += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_regular_file(const char *path, char *buf, std::size_t max, std::size_t *len) {
    // Opened without waiting, then judged: a FIFO with no writer would block, and a device
    // or an endless file is never read past the bound.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_bounded(fd, buf, max, len);
    close(fd);
    return ok;
}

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

// A file that the launcher may write, in a folder where it may not create the temporary:
// written in place. The new text is padded with line feeds to the old length and goes over
// the old text in one write before the rest is cut, so that a crash in between leaves the
// new lines and empty ones, never a line of the old text.
static bool write_in_place(const char *target, const char *text, std::size_t len) {
    const int fd = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Static: the main thread alone saves. Past CFG_MAX_BYTES the file is never read as
    // settings, so the padding stops there.
    static char padded[CFG_MAX_BYTES];
    std::size_t out = len;
    if (ok && len <= sizeof padded && st.st_size > static_cast<off_t>(len)) {
        out = std::min(static_cast<std::size_t>(st.st_size), sizeof padded);
        std::memcpy(padded, text, len);
        std::memset(padded + len, '\n', out - len);
        text = padded;
    }
    ok = ok && write_all(fd, text, out) && ftruncate(fd, static_cast<off_t>(len)) == 0 &&
         fsync(fd) == 0;
    return (close(fd) == 0) && ok;
}

bool replace_file(const char *target, const char *text, std::size_t len) {
    struct stat old;
    const bool exists = stat(target, &old) == 0;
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
    std::snprintf(tmp, sizeof tmp, "%.*s%sXXXXXX", dir_len, target, temp_prefix);
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        return exists && (errno == EACCES || errno == EPERM || errno == EROFS) &&
               write_in_place(target, text, len);
    }
    // Held while the temporary exists: the clean-up takes only temporaries that nobody holds.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    bool ok = fchmod(fd, mode) == 0;
    if (ok && exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Only root gets here with another's file; keep it theirs so they can save again.
        // Should that fail, the file is still written, only owned by root.
        (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    ok = ok && write_all(fd, text, len) && fsync(fd) == 0;
    ok = ok && rename(tmp, target) == 0;
    if (!ok) {
        unlink(tmp);
    }
    close(fd);
    if (!ok) {
        return false;
    }
    // The rename is durable only once the folder is; a failure here loses nothing.
    const int dfd = open_folder(target);
    if (dfd >= 0) {
        (void)fsync(dfd);
        close(dfd);
    }
    return true;
}

// Whether `name` is exactly what replace_file makes of temp_prefix.
static bool temp_name(const char *name) {
    const std::size_t n = sizeof temp_prefix - 1;
    if (std::strncmp(name, temp_prefix, n) != 0 || std::strlen(name) != n + TEMP_RANDOM) {
        return false;
    }
    for (const char *c = name + n; *c != '\0'; c++) {
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
            return false;
        }
    }
    return true;
}

void remove_stale_temporaries(const char *target) {
    const int dfd = open_folder(target);
    if (dfd < 0) {
        return;
    }
    DIR *d = fdopendir(dfd);
    if (d == nullptr) {
        close(dfd);
        return;
    }
    while (const dirent *e = readdir(d)) {
        if (!temp_name(e->d_name)) {
            continue;
        }
        // Ours and stale: a regular file of this user, no larger than a save writes, that no
        // launcher holds (a saving launcher holds its temporary until the rename).
        const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_size <= static_cast<off_t>(CFG_TEXT_SIZE) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            (void)unlinkat(dfd, e->d_name, 0);
        }
        close(fd);
    }
    closedir(d);
}
