// libFuzzer target: arbitrary bytes as launcher.cfg. After cfg_load every option value is in
// range and rom_path is a terminated string of at most 1023 bytes, and a cfg_save followed
// by a cfg_load from the defaults gives back exactly the same state.
#include "launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

const unsigned char rom_sha1[20] = {};

namespace {

int defaults[OPTION_COUNT];
std::string dir;

void to_defaults() {
    for (int i = 0; i < OPTION_COUNT; i++) {
        opt[i].value = defaults[i];
    }
    rom_path[0] = '\0';
}

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (int i = 0; i < OPTION_COUNT; i++) {
        defaults[i] = opt[i].value;
    }
    char tmpl[] = "/tmp/fuzz-settings.XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "a scratch directory");
    dir = tmpl;
    std::snprintf(cfg_path, sizeof cfg_path, "%s/launcher.cfg", dir.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
    FILE *f = std::fopen(cfg_path, "wb");
    check(f != nullptr && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0,
          "the input written");
    to_defaults();
    cfg_load();

    check(std::memchr(rom_path, '\0', PATH_SIZE) != nullptr, "rom_path is terminated");
    for (const Option &o : opt) {
        check(o.value >= 0 && o.value < o.count, "every value within 0 to count - 1");
    }
    char path[PATH_SIZE];
    std::memcpy(path, rom_path, sizeof path);
    int values[OPTION_COUNT];
    for (int i = 0; i < OPTION_COUNT; i++) {
        values[i] = opt[i].value;
    }

    check(cfg_save(), "the save succeeds");
    to_defaults();
    cfg_load();
    check(std::strcmp(path, rom_path) == 0, "rom_path survives a save and a load");
    for (int i = 0; i < OPTION_COUNT; i++) {
        check(opt[i].value == values[i], "the values survive a save and a load");
    }
    return 0;
}
