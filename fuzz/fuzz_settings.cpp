// libFuzzer target: arbitrary bytes as launcher.cfg, all in memory. cfg_parse must agree with
// a plain reference reader (fgets over the same bytes, as the launcher once read the file),
// leave every value in range and the path terminated; and formatting what it read, then
// parsing that from the defaults, must give back exactly the same settings.
#include "launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const unsigned char rom_sha1[20] = {};

namespace {

Settings defaults;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// strcmp(a, b) == 0 without the fuzzer's hook on strcmp, which would make the yardstick's
// compares cost as much as the parser's own.
__attribute__((no_sanitize("address", "undefined", "coverage"))) bool equal(const char *a,
                                                                            const char *b) {
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// The reference: fgets with a 1200-byte buffer over the bytes, each piece split at its
// first "=" and first line feed, values through strtoll's low 32 bits. It is the yardstick,
// not the code under test, so neither coverage nor the sanitizers instrument it.
__attribute__((no_sanitize("address", "undefined", "coverage"))) Settings
reference(const unsigned char *data, std::size_t size) {
    Settings s = defaults;
    FILE *f = fmemopen(const_cast<unsigned char *>(data), size, "rb");
    if (f == nullptr) {
        return s;
    }
    char line[1200];
    while (size > 0 && std::fgets(line, sizeof line, f) != nullptr) {
        char *eq = std::strchr(line, '=');
        if (eq == nullptr) {
            continue;
        }
        *eq = '\0';
        char *value = eq + 1;
        if (char *lf = std::strchr(value, '\n')) {
            *lf = '\0';
        }
        if (equal(line, "rom") && std::strlen(value) < PATH_SIZE) {
            std::strcpy(s.rom, value);
        }
        for (int i = 0; i < OPTION_COUNT; i++) {
            if (!equal(line, opt[i].key)) {
                continue;
            }
            const int v =
                static_cast<int>(static_cast<unsigned int>(std::strtoll(value, nullptr, 10)));
            if (v >= 0 && v < opt[i].count) {
                s.value[i] = v;
            }
        }
    }
    std::fclose(f);
    return s;
}

bool same(const Settings &a, const Settings &b) {
    return equal(a.rom, b.rom) && std::memcmp(a.value, b.value, sizeof a.value) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    defaults.rom[0] = '\0';
    for (int i = 0; i < OPTION_COUNT; i++) {
        defaults.value[i] = opt[i].value;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
    Settings s = defaults;
    cfg_parse(reinterpret_cast<const char *>(data), size, &s);
    check(same(s, reference(data, size)), "the parser reads as the reference does");
    check(std::memchr(s.rom, '\0', PATH_SIZE) != nullptr, "the path is terminated");
    for (int i = 0; i < OPTION_COUNT; i++) {
        check(s.value[i] >= 0 && s.value[i] < opt[i].count, "every value within 0 to count - 1");
    }
    char text[PATH_SIZE + 256];
    const std::size_t len = cfg_format(&s, text, sizeof text);
    check(len < sizeof text, "the text fits");
    Settings again = defaults;
    cfg_parse(text, len, &again);
    check(same(again, s), "the settings survive a format and a parse");
    return 0;
}
