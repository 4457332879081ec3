// Preloaded into the launcher by the tests of shared settings: every fsync takes
// SLOW_FSYNC_MS longer (20 by default, some three times what this machine's disk takes), as on a
// slow disk or a busy network share.
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int fsync(int fd) {
    const char *ms = std::getenv("SLOW_FSYNC_MS");
    usleep(static_cast<useconds_t>((ms != nullptr ? std::atoi(ms) : 20) * 1000));
    return static_cast<int>(syscall(SYS_fsync, fd));
}
