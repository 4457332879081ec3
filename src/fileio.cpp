// File plumbing for launcher.cfg, on POSIX: following a linked file to the one a plain open
// would write, the lock on its folder (waited for within a bound), the bounded read, the write
// loop, replacing the file through a temporary (or in place) with the times of its changes
// beside it, and the clean-up of temporaries that a killed launcher left. What the file says,
// and when it is written, is settings.cpp's.
#include "launcher.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

// The temporary of a save: this prefix and sixteen random lower-case hex digits, hidden. No
// name that a player gives a file by hand has that shape ("backup" would fit six letters).
static const char temp_prefix[] = ".launcher.cfg.saving.";
constexpr std::size_t TEMP_RANDOM = 16;

// The extended attribute of launcher.cfg that holds when each of its keys was last changed
// by a player (see read_change_times).
static const char times_attr[] = "user.torvane-launcher.changed";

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

// Ends the wait of flock_within; it only has to interrupt the call.
static void lock_timer_rang(int) {}

// flock(fd, LOCK_EX) that gives up after `ms` with EWOULDBLOCK. The kernel hands the lock over
// as soon as its holder lets go, where polling would lose the race to launchers that save
// again and again. A timer of this thread's own interrupts the wait: first at the deadline,
// then every millisecond, since a signal that comes just before flock is entered is lost.
static int flock_within(int fd, int ms) {
    struct sigaction sa = {};
    sa.sa_handler = lock_timer_rang; // without SA_RESTART, so that flock returns
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGALRM, &sa, nullptr);
    sigevent ev = {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGALRM;
    ev.sigev_notify_thread_id = gettid();
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
        return flock(fd, LOCK_EX | LOCK_NB);
    }
    // SDL's threads block SIGALRM; this one takes it for the wait.
    sigset_t alarm, mask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    (void)pthread_sigmask(SIG_UNBLOCK, &alarm, &mask);
    itimerspec when = {};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L + 1;
    when.it_interval.tv_nsec = 1000000L;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    (void)timer_settime(timer, 0, &when, nullptr);
    int r;
    for (;;) {
        r = flock(fd, LOCK_EX);
        if (r == 0 || errno != EINTR) {
            break;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (waited >= ms) {
            errno = EWOULDBLOCK;
            break;
        }
    }
    const int saved = errno;
    (void)timer_delete(timer);
    // A signal still due is delivered as the mask returns, or stays blocked.
    (void)pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    errno = saved;
    return r;
}

int lock_folder(const char *target, int wait_ms, FolderLock *how) {
    // The folder itself carries the lock, so that no lock file is left beside the settings
    // and a folder that the player may only read locks as well as any other.
    const int fd = open_folder(target);
    if (fd < 0) {
        *how = FOLDER_UNLOCKABLE; // a folder that may be written and entered, but not read
        return -1;
    }
    int r;
    do {
        r = wait_ms > 0 ? flock_within(fd, wait_ms) : flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Only another holder is a reason to wait; NFS and CIFS refuse flock on a folder.
        const int err = errno;
        *how = err == EWOULDBLOCK ? FOLDER_BUSY : FOLDER_UNLOCKABLE;
        close(fd);
        errno = err;
        return -1;
    }
    *how = FOLDER_LOCKED;
    return fd;
}

int lock_folder_unless(const char *target, int wait_ms, SDL_AtomicInt *stop, FolderLock *how) {
    // A blocked flock sees no flag: where one may end the wait, it waits in steps.
    const Uint64 until = SDL_GetTicks() + static_cast<Uint64>(wait_ms);
    for (;;) {
        const Uint64 now = SDL_GetTicks();
        const int left = now < until ? static_cast<int>(until - now) : 0;
        const int lock = lock_folder(target, stop != nullptr ? std::min(100, left) : left, how);
        if (*how != FOLDER_BUSY || left == 0 || (stop != nullptr && SDL_GetAtomicInt(stop) != 0)) {
            return lock;
        }
    }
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

bool pwrite_all(int fd, const void *data, std::size_t len, off_t at) {
    const char *buf = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t n = at < 0 ? write(fd, buf, len) : pwrite(fd, buf, len, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
        at = at < 0 ? at : at + n;
    }
    return true;
}

bool write_all(int fd, const void *data, std::size_t len) {
    return pwrite_all(fd, data, len, -1);
}

bool read_change_times(const char *path, Uint64 times[CFG_KEYS]) {
    std::fill(times, times + CFG_KEYS, 0);
    char text[CFG_KEYS * 21 + 1];
    const ssize_t n = getxattr(path, times_attr, text, sizeof text - 1);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    const char *at = text;
    for (int k = 0; k < CFG_KEYS; k++) {
        char *end = nullptr;
        times[k] = std::strtoull(at, &end, 10);
        if (end == at) {
            std::fill(times, times + CFG_KEYS, 0);
            return false;
        }
        at = end;
    }
    return true;
}

// The change times on an open launcher.cfg (or its temporary). Where the file system keeps no
// user attributes, nothing is kept: the save that lands last then wins.
static void put_change_times(int fd, const Uint64 *times) {
    if (times == nullptr) {
        return;
    }
    char text[CFG_KEYS * 21 + 1];
    std::size_t len = 0;
    for (int k = 0; k < CFG_KEYS; k++) {
        len += static_cast<std::size_t>(std::snprintf(text + len, sizeof text - len, "%s%llu",
                                                      k > 0 ? " " : "",
                                                      static_cast<unsigned long long>(times[k])));
    }
    (void)fsetxattr(fd, times_attr, text, len, 0);
}

// A file that the launcher may write, in a folder where it may not create the temporary:
// written in place, in an order that a kill at any moment leaves the old values or the new
// ones. Linux copies a write into the file page by page and stops only between pages for a
// kill, so a write within one page lands whole or not at all. The text of a save is shorter
// than a page, and the reader takes the last line of a key within its first CFG_MAX_BYTES.
static bool write_in_place(const char *target, const char *text, std::size_t len,
                           const Uint64 *times) {
    const int fd = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = ok ? static_cast<std::size_t>(st.st_size) : 0;
    // Static: a save runs on one thread at a time. Past CFG_MAX_BYTES nothing is read as
    // settings, so nothing past it is written.
    static char buf[CFG_MAX_BYTES];
    ok = ok && len < page && page <= sizeof buf;
    if (ok && std::max(size, len) <= page) {
        // All of it in the first page: the new text, then line feeds over the old rest.
        const std::size_t n = std::max(size, len);
        std::memcpy(buf, text, len);
        std::memset(buf + len, '\n', n - len);
        ok = pwrite_all(fd, buf, n, 0) && fsync(fd) == 0;
    } else if (ok) {
        // First a copy of the new text after the old, alone in a page: at the first page
        // boundary after the old end, or in the last page that is read when the old text
        // reaches that far. Read after every old line, it wins over them; a cut before it
        // is only line feeds.
        std::size_t at = (size + page - 1) / page * page;
        if (at + page > CFG_MAX_BYTES) {
            at = CFG_MAX_BYTES - page;
        }
        const std::size_t from = std::min(size, at);
        std::memset(buf, '\n', at + page - from);
        std::memcpy(buf + (at - from) + 1, text, len);
        ok = pwrite_all(fd, buf, at + page - from, static_cast<off_t>(from)) && fsync(fd) == 0;
        // Then the new text at the front and line feeds over the old text up to that copy;
        // cut anywhere, the copy still comes last.
        std::memcpy(buf, text, len);
        std::memset(buf + len, '\n', at - len);
        ok = ok && pwrite_all(fd, buf, at, 0) && fsync(fd) == 0;
    }
    // Last the cut, which leaves the eight lines alone.
    ok = ok && ftruncate(fd, static_cast<off_t>(len)) == 0 && fsync(fd) == 0;
    if (ok) {
        put_change_times(fd, times);
    }
    return (close(fd) == 0) && ok;
}

// Makes the temporary of a save beside `target` in `tmp`, open for writing; -1 on failure.
static int make_temporary(const char *target, char *tmp, std::size_t size) {
    for (int tries = 0; tries < 100; tries++) {
        unsigned long long r = 0;
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            r = (static_cast<unsigned long long>(now.tv_nsec) << 20) ^
                static_cast<unsigned long long>(now.tv_sec) ^
                (static_cast<unsigned long long>(getpid()) << 44) ^
                static_cast<unsigned long long>(tries);
        }
        std::snprintf(tmp, size, "%.*s%s%016llx", dir_length(target), target, temp_prefix, r);
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool replace_file(const char *target, const char *text, std::size_t len, const Uint64 *times) {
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
    char tmp[PATH_SIZE + 64];
    const int fd = make_temporary(target, tmp, sizeof tmp);
    if (fd < 0) {
        return exists && (errno == EACCES || errno == EPERM || errno == EROFS) &&
               write_in_place(target, text, len, times);
    }
    // Held while the temporary exists: the clean-up takes only temporaries that nobody holds.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    bool ok = fchmod(fd, mode) == 0;
    if (ok && exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Only root gets here with another's file; keep it theirs so they can save again.
        // Should that fail, the file is still written, only owned by root.
        (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    ok = ok && write_all(fd, text, len);
    if (ok) {
        put_change_times(fd, times);
    }
    ok = ok && fsync(fd) == 0;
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
        if ((*c < '0' || *c > '9') && (*c < 'a' || *c > 'f')) {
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
        // Ours and stale: a regular file of this user with no other name, no larger than a
        // save writes, that no launcher holds (a saving launcher holds its temporary until
        // the rename). A hard link to it would be a file that someone keeps.
        const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            st.st_uid == geteuid() && st.st_size <= static_cast<off_t>(CFG_TEXT_SIZE) &&
            flock(fd, LOCK_EX | LOCK_NB) == 0) {
            (void)unlinkat(dfd, e->d_name, 0);
        }
        close(fd);
    }
    closedir(d);
}
