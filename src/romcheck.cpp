// ROM check: is the file named by rom_path the one supported cartridge image? Reads it
// whole, drops a copier header when the size shows one, and compares the SHA-1 of the
// rest. The expected digest (rom_sha1) is linked in separately, see rom_digest.cpp.
#include "launcher.h"

#include <cstring>
#include <openssl/evp.h>

bool sha1(const void *data, std::size_t size, unsigned char out[20]) {
    unsigned int len = 0;
    return EVP_Digest(data, size, out, &len, EVP_sha1(), nullptr) == 1 && len == 20;
}

int rom_judge(unsigned char *data, std::size_t size, const unsigned char expected[20]) {
    // The header is recognised by the size alone; its bytes are never looked at.
    if (size % 1024 == 512) {
        size -= 512;
        std::memmove(data, data + 512, size);
    }
    unsigned char digest[20];
    if (!sha1(data, size, digest)) {
        return ROM_INVALID;
    }
    return std::memcmp(digest, expected, sizeof digest) == 0 ? ROM_VALID : ROM_INVALID;
}

void rom_check() {
    rom_state = ROM_NONE;
    if (rom_path[0] == '\0') {
        return;
    }
    rom_state = ROM_INVALID;
    // Look before reading: a FIFO would block the launcher forever, /dev/zero and /proc
    // files read as empty, and a mistaken multi-gigabyte pick would take seconds and
    // gigabytes. Only a regular file of the image's size, with or without its header, can
    // have the right digest.
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(rom_path, &info) || info.type != SDL_PATHTYPE_FILE) {
        return;
    }
    const Uint64 seen = info.size;
    if (seen != static_cast<Uint64>(ROM_SIZE) &&
        seen != static_cast<Uint64>(ROM_SIZE + COPIER_HEADER)) {
        return;
    }
    std::size_t size = 0;
    auto *data = static_cast<unsigned char *>(SDL_LoadFile(rom_path, &size));
    if (data == nullptr) {
        return;
    }
    // A file that changed size while it was read is not the image that was looked at.
    if (size == seen) {
        rom_state = rom_judge(data, size, rom_sha1);
    }
    SDL_free(data);
}
