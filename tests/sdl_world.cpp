/*
 * Registers a global environment that puts the fake zenity on PATH, starts SDL and opens the
 * window and renderer before the first test runs, then undoes it after the last. The helpers below
 * talk to that zenity through files in its folder, so they work only between set-up and tear-down.
 */
#include "sdl_world.h"

#include "launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#ifndef TEST_VIDEO_DRIVER
#define TEST_VIDEO_DRIVER "offscreen"
#endif

SDL_Window *test_window = nullptr;

namespace {

TempDir *fake_bin = nullptr;

class SdlWorld : public testing::Environment {
  public:
    void SetUp() override {
        fake_bin = new TempDir;
        install_fake_zenity(fake_bin->path);
        const char *path = std::getenv("PATH");
        setenv("PATH", (fake_bin->path + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        // SDL picks its video driver during SDL_Init, so this must come first.
        setenv("SDL_VIDEO_DRIVER", TEST_VIDEO_DRIVER, 1);
        setenv("SDL_FILE_DIALOG_DRIVER", "zenity", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        pick_lock = SDL_CreateMutex();
        test_window = SDL_CreateWindow("Torvane", 1024, 640, SDL_WINDOW_RESIZABLE);
        ASSERT_NE(test_window, nullptr) << SDL_GetError();
        ren = SDL_CreateRenderer(test_window, nullptr);
        ASSERT_NE(ren, nullptr) << SDL_GetError();
        // The 1024 by 640 window shows each logical unit as 2 by 2 pixels, without bars.
        SDL_SetRenderLogicalPresentation(ren, SCREEN_W, SCREEN_H,
                                         SDL_LOGICAL_PRESENTATION_LETTERBOX);
    }
    void TearDown() override {
        SDL_Quit();
        delete fake_bin;
    }
};

// googletest owns the environment and deletes it.
const auto *world = testing::AddGlobalTestEnvironment(new SdlWorld);

} // namespace

std::string zenity_log() {
    return read_file(*fake_bin / "log");
}

// Set by zenity_answer, never cleared.
static bool answered = false;

bool zenity_ever_answered() {
    return answered;
}

bool zenity_exited() {
    return exists(*fake_bin / "exited");
}

void zenity_answer(const std::string &answer) {
    // Old traces go before the new answer is written, so a test can't take them for the next
    // dialog's; removing an absent file is no error.
    std::filesystem::remove(*fake_bin / "log");
    std::filesystem::remove(*fake_bin / "exited");
    answered = true;
    write_file(*fake_bin / "answer", answer);
}

bool wait_for(const std::function<bool()> &done, int ms) {
    return poll_until(
        [&] {
            SDL_PumpEvents();
            return done();
        },
        ms);
}
