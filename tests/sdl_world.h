// A real SDL video setup for the tests that need one: the offscreen driver, a 1024 by 640
// window with the launcher's letterboxed 512 by 320 renderer in `ren`, and a fake zenity
// first on PATH so that the file dialog's real code runs without a desktop.
#pragma once

#include "helpers.h"

#include <SDL3/SDL.h>

#include <string>

extern SDL_Window *test_window;

// The fake zenity's files (see install_fake_zenity): what it was asked, and what it will
// answer next; setting the answer forgets the last log.
std::string zenity_log();
void zenity_answer(const std::string &answer);
// The fake zenity ended on a cancel or a failure (and the answer forgets it).
bool zenity_exited();
// An answer was ever set in this process: SDL has then found zenity, and keeps it as its
// dialog for the rest of the process, even once it is gone.
bool zenity_ever_answered();

// Pumps events until `done` returns true or `ms` pass; handles none of them.
bool wait_for(const std::function<bool()> &done, int ms = 5000);
