// The ROM check: the copier-header rule, the digest, and files that must be judged without
// being read.
#include "helpers.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests a ROM check at three depths: the SHA-1 function on known messages, the judging rule on
// bytes in memory, and the whole check on paths. The path tests go through check(), which fills
// the global rom_path, runs rom_check() and hands back the global rom_state, so the last verdict
// stays behind for whatever runs next. Good input comes from fixture_rom(); altered copies of it
// go into a temporary folder.
std::string hex(const unsigned char *d, size_t n) {
    std::string s;
    // Two hex digits and the terminating null that snprintf adds.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

TEST(Sha1, Fips180Examples) {
    // The 56-byte message needs a second 64-byte block, because padding adds at least 9 bytes; a
    // million bytes runs through thousands of blocks.
    const std::string million(1000000, 'a');
    const struct {
        std::string msg, digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases) {
        // Cut to 20 characters so that a failure doesn't print the million-byte message.
        SCOPED_TRACE(c.msg.substr(0, 20));
        unsigned char out[20];
        ASSERT_TRUE(sha1(c.msg.data(), c.msg.size(), out));
        EXPECT_EQ(hex(out, 20), c.digest);
    }
}

TEST(RomSha1, TestBuildsCarryTheFixturesDigest) {
    const std::string image = read_file(fixture_rom());
    // A multiple of 1024, so by the size rule the bare image is judged whole; 512 bytes in front
    // make 1049088, which leaves a remainder of 512.
    ASSERT_EQ(image.size(), 1048576u);
    unsigned char out[20];
    ASSERT_TRUE(sha1(image.data(), image.size(), out));
    EXPECT_EQ(std::memcmp(out, rom_sha1, 20), 0);
}

int check(const std::string &path) {
    std::snprintf(rom_path, sizeof rom_path, "%s", path.c_str());
    rom_check();
    return rom_state;
}

TEST(RomCheck, Verdicts) {
    TempDir dir;
    const std::string image = read_file(fixture_rom());
    std::string header(512, '\0');
    // The pattern is mostly non-zero, so a rule that looked for an empty header would fail the
    // case that uses it.
    for (size_t i = 0; i < header.size(); i++) {
        header[i] = static_cast<char>(i * 7 + 3); // any bytes at all
    }
    std::string changed_first = image, changed_last = image;
    changed_first[0] ^= 1;
    changed_last[image.size() - 1] ^= 1;
    // A blocking open for reading would wait here for a writer that never comes, so the verdict
    // has to be reached without one.
    mkfifo((dir / "fifo").c_str(), 0644);
    const struct {
        const char *name;
        std::optional<std::string> contents; // nullopt: prepared separately or absent
        std::string path;
        int want;
    } cases[] = {
        {"the image", image, "", ROM_VALID},
        {"with a zeroed copier header", std::string(512, '\0') + image, "", ROM_VALID},
        {"with any 512 bytes in front", header + image, "", ROM_VALID},
        {"with 1024 bytes in front", header + header + image, "", ROM_INVALID},
        {"one byte changed at the start", changed_first, "", ROM_INVALID},
        {"one byte changed at the end", changed_last, "", ROM_INVALID},
        {"one byte short", image.substr(1), "", ROM_INVALID},
        {"512 bytes: all header", std::string(512, 'h'), "", ROM_INVALID},
        {"empty file", std::string(), "", ROM_INVALID},
        {"missing file", std::nullopt, dir / "nothing-here.sfc", ROM_INVALID},
        {"a directory", std::nullopt, dir.path, ROM_INVALID},
        {"a FIFO with no writer", std::nullopt, dir / "fifo", ROM_INVALID},
        {"/dev/zero", std::nullopt, "/dev/zero", ROM_INVALID},
    };
    // Counts written files only, so each case with contents gets a path of its own.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.path;
        // Asks whether there are contents at all, not whether they are empty: the empty file is
        // written too.
        if (c.contents) {
            path = dir / ("rom" + std::to_string(n++) + ".sfc");
            write_file(path, *c.contents);
        }
        // The clock starts after the file is written and times the check alone. /dev/zero has no
        // end, so reading it through would never finish.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(check(path), c.want);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST(RomCheck, EmptyPathTouchesNothing) {
    // Starts from another verdict, so ROM_NONE can only come from the check itself.
    rom_state = ROM_INVALID;
    rom_path[0] = '\0';
    rom_check();
    EXPECT_EQ(rom_state, ROM_NONE);
}

TEST(RomCheck, LaterCheckReplacesTheVerdict) {
    TempDir dir;
    write_file(dir / "bad.sfc", "not it");
    // Bad, good, bad and no path in turn: each verdict differs from the one before, so a stale
    // state would show.
    EXPECT_EQ(check(dir / "bad.sfc"), ROM_INVALID);
    EXPECT_EQ(check(fixture_rom()), ROM_VALID);
    EXPECT_EQ(check(dir / "bad.sfc"), ROM_INVALID);
    EXPECT_EQ(check(""), ROM_NONE);
}

// rom_judge is the rule itself: header by size, digest compared in all 20 bytes.
TEST(RomJudge, EveryDigestByteCounts) {
    std::string image = read_file(fixture_rom());
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(testing::Message() << "digest byte " << i);
        unsigned char expected[20];
        std::memcpy(expected, rom_sha1, 20);
        // Flipping one bit always changes the byte, so exactly one of the 20 differs in each
        // round.
        expected[i] ^= 0x80;
        // Each round judges a fresh copy through a non-const pointer, so image is still as read
        // for the last call.
        std::string copy = image;
        EXPECT_EQ(rom_judge(reinterpret_cast<unsigned char *>(copy.data()), copy.size(), expected),
                  ROM_INVALID);
    }
    EXPECT_EQ(rom_judge(reinterpret_cast<unsigned char *>(image.data()), image.size(), rom_sha1),
              ROM_VALID);
}

TEST(RomJudge, HeaderRuleBySizeAlone) {
    // 512 bytes: the header is everything, and the empty message's digest is compared.
    static const unsigned char empty_sha1[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b,
                                                 0x0d, 0x32, 0x55, 0xbf, 0xef, 0x95, 0x60,
                                                 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
    std::string data(512, 'x');
    EXPECT_EQ(rom_judge(reinterpret_cast<unsigned char *>(data.data()), data.size(), empty_sha1),
              ROM_VALID);
    // 1536 bytes lose their first 512 even though they are no header.
    std::string body(1024, 'b');
    unsigned char body_sha1[20];
    sha1(body.data(), body.size(), body_sha1);
    // 512 + 1024 = 1536 bytes, a remainder of 512 over 1024; the digest expected is that of the
    // last 1024 alone.
    std::string with = std::string(512, 'j') + body;
    EXPECT_EQ(rom_judge(reinterpret_cast<unsigned char *>(with.data()), with.size(), body_sha1),
              ROM_VALID);
    // 1024 bytes are used whole.
    EXPECT_EQ(rom_judge(reinterpret_cast<unsigned char *>(body.data()), body.size(), body_sha1),
              ROM_VALID);
}

} // namespace
