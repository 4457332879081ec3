// ROM check: is the file named by rom_path the one supported cartridge image? Reads it
// whole, drops a copier header when the size shows one, and compares the SHA-1 of the
// rest. The expected digest (rom_sha1) is linked in separately, see rom_digest.cpp.
#include "launcher.h"

#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

bool sha1(const void *data, std::size_t size, unsigned char out[20]) {
    unsigned int len = 0;
    return EVP_Digest(data, size, out, &len, EVP_sha1(), nullptr) == 1 && len == 20;
}

int rom_judge(unsigned char *data, std::size_t size, const unsigned char expected[20]) {
    // The header is recognised by the size alone; its bytes are never looked at.
    if (size % (2 * COPIER_HEADER) == COPIER_HEADER) {
        size -= COPIER_HEADER;
        std::memmove(data, data + COPIER_HEADER, size);
    }
    unsigned char digest[20];
    if (!sha1(data, size, digest)) {
        return ROM_INVALID;
    }
    return std::memcmp(digest, expected, sizeof digest) == 0 ? ROM_VALID : ROM_INVALID;
}

// Reads exactly `size` bytes of `fd` into `data`; false when the file holds fewer or more.
static bool read_exactly(int fd, unsigned char *data, std::size_t size) {
    std::size_t got = 0, more = 0;
    char byte;
    return read_bounded(fd, reinterpret_cast<char *>(data), size, &got) && got == size &&
           read_bounded(fd, &byte, 1, &more) && more == 0;
}

void rom_check() {
    rom_state = ROM_NONE;
    if (rom_path[0] == '\0') {
        return;
    }
    rom_state = ROM_INVALID;
    // Open without waiting, then judge what was opened: a FIFO would block the launcher
    // forever, /dev/zero and /proc files read as empty or endless, and a mistaken
    // multi-gigabyte pick would take seconds and gigabytes. Only a regular file of the
    // image's size, with or without its header, can have the right digest. Looking at the
    // path first and opening it after would let a FIFO be renamed into place between the two.
    const int fd = open(rom_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_size != ROM_SIZE && st.st_size != ROM_SIZE + COPIER_HEADER)) {
        close(fd);
        return;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    auto *data = static_cast<unsigned char *>(SDL_malloc(size));
    // A file that changed size while it was read is not the image that was looked at.
    if (data != nullptr && read_exactly(fd, data, size)) {
        rom_state = rom_judge(data, size, rom_sha1);
    }
    SDL_free(data);
    close(fd);
}
