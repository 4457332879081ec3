// libFuzzer target: arbitrary bytes of arbitrary size as a cartridge image, through the
// copier-header rule and the digest, against a plain reference: drop the first 512 bytes
// when the size modulo 1024 is 512, then compare a straightforward SHA-1 of the rest.
#include "launcher.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

const unsigned char rom_sha1[20] = {};

namespace {

// FIPS 180-4 SHA-1, written for clarity rather than speed. It is the yardstick, not the code
// under test, so neither coverage nor the sanitizers instrument it: that keeps the target
// fast enough to try tens of thousands of inputs a second.
__attribute__((no_sanitize("address", "undefined", "coverage"))) void
reference_sha1(const unsigned char *msg, std::size_t len, unsigned char out[20]) {
    // The message, a 0x80 byte, zeros up to 56 modulo 64, then the length in bits.
    std::vector<unsigned char> m((len + 9 + 63) / 64 * 64, 0);
    std::memcpy(m.data(), msg, len);
    m[len] = 0x80;
    const std::uint64_t bits = static_cast<std::uint64_t>(len) * 8;
    for (int i = 0; i < 8; i++) {
        m[m.size() - 1 - static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
    }
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    auto rol = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[80];
        for (int t = 0; t < 16; t++) {
            w[t] = static_cast<std::uint32_t>(m[block + 4 * t]) << 24 |
                   static_cast<std::uint32_t>(m[block + 4 * t + 1]) << 16 |
                   static_cast<std::uint32_t>(m[block + 4 * t + 2]) << 8 | m[block + 4 * t + 3];
        }
        for (int t = 16; t < 80; t++) {
            w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; t++) {
            std::uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t temp = rol(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = temp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 4; j++) {
            out[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
        }
    }
}

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
    // The wrapper itself, on the whole input.
    unsigned char whole[20], want_whole[20];
    check(sha1(data, size, whole), "sha1 succeeds");
    reference_sha1(data, size, want_whole);
    check(std::memcmp(whole, want_whole, 20) == 0, "sha1 equals the reference");

    // The image rule, against the reference's own reading.
    const std::size_t skip = size % 1024 == 512 ? 512 : 0;
    unsigned char body[20];
    if (skip == 0) {
        std::memcpy(body, want_whole, 20);
    } else {
        reference_sha1(data + skip, size - skip, body);
    }
    // Judge the input against its own body digest (must pass) and against one that differs
    // in a byte chosen by the input (must fail).
    unsigned char other[20];
    std::memcpy(other, body, 20);
    other[size > 0 ? data[0] % 20 : 0] ^= static_cast<unsigned char>(size > 1 ? data[1] | 1 : 1);
    for (int pass = 0; pass < 2; pass++) {
        std::vector<unsigned char> copy(data, data + size);
        const int got = rom_judge(copy.data(), copy.size(), pass == 0 ? body : other);
        check(got == (pass == 0 ? ROM_VALID : ROM_INVALID), "rom_judge agrees with the reference");
    }
    return 0;
}
