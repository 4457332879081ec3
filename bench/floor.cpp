// The floor for the launcher's start-up and idle cost: the smallest SDL3 program that makes
// the calls that the launcher's start-up needs (the app-id hint, SDL_Init with video and
// gamepad, the window, the renderer, vsync, logical presentation, one cleared frame, its
// read-back and BMP save, SDL_Quit) and nothing else.
//   floor SHOT.bmp          one frame, saved to SHOT.bmp
//   floor --idle SECONDS    a bare vsync-paced clear-and-present loop for SECONDS
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    SDL_SetHint(SDL_HINT_APP_ID, "torvane");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        return 1;
    }
    SDL_Window *window =
        SDL_CreateWindow("Floor", 1024, 640, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    SDL_Renderer *ren = window ? SDL_CreateRenderer(window, nullptr) : nullptr;
    if (ren == nullptr) {
        return 1;
    }
    SDL_SetRenderVSync(ren, 1);
    SDL_SetRenderLogicalPresentation(ren, 512, 320, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    if (argc == 3 && std::strcmp(argv[1], "--idle") == 0) {
        const Uint64 end = SDL_GetTicks() + static_cast<Uint64>(std::atoi(argv[2])) * 1000;
        bool quit = false;
        while (!quit && SDL_GetTicks() < end) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                quit = quit || ev.type == SDL_EVENT_QUIT;
            }
            SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
            SDL_RenderClear(ren);
            SDL_RenderPresent(ren);
        }
    } else {
        SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
        SDL_RenderClear(ren);
        if (SDL_Surface *frame = SDL_RenderReadPixels(ren, nullptr)) {
            SDL_SaveBMP(frame, argc > 1 ? argv[1] : "floor.bmp");
        }
        SDL_RenderPresent(ren);
    }
    SDL_Quit();
    return 0;
}
