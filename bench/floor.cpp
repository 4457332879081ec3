// The frame floor: the least that showing the launcher's picture costs. It shows a finished
// frame of the launcher (a LAUNCHER_SHOT capture) as one texture, without filtering or
// blending, through the renderer SDL picks (SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION
// choose another), with the calls the launcher's start-up needs: the app-id hint, SDL_Init
// with video and gamepad, the window, the renderer, vertical sync, one frame, its read-back
// and BMP save, SDL_Quit.
//   floor FRAME.bmp SHOT.bmp          one frame of FRAME.bmp, saved to SHOT.bmp
//   floor FRAME.bmp --idle SECONDS [W H]
//                                     FRAME.bmp presented every frame for SECONDS, paced to
//                                     the display as the launcher paces itself; in a window
//                                     of W by H, FRAME.bmp scaled to it once beforehand
// Prints the renderer's name on standard output.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Waits out the rest of the refresh period when presenting did not.
void pace(SDL_Window *window, Uint64 *last) {
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
    const float hz = mode != nullptr && mode->refresh_rate > 0 ? mode->refresh_rate : 60.0f;
    const auto period = static_cast<Uint64>(1e9f / hz);
    const Uint64 now = SDL_GetTicksNS();
    if (*last != 0 && now < *last + period - period / 8) {
        SDL_DelayPrecise(*last + period - now);
    }
    *last = SDL_GetTicksNS();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: floor FRAME.bmp SHOT.bmp | floor FRAME.bmp --idle SECONDS\n");
        return 2;
    }
    SDL_SetHint(SDL_HINT_APP_ID, "torvane");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        return 1;
    }
    SDL_Surface *frame = SDL_LoadBMP(argv[1]);
    if (frame == nullptr) {
        std::fprintf(stderr, "floor: %s\n", SDL_GetError());
        return 1;
    }
    if (argc == 6 && std::strcmp(argv[2], "--idle") == 0) {
        SDL_Surface *sized =
            SDL_CreateSurface(std::atoi(argv[4]), std::atoi(argv[5]), frame->format);
        if (sized == nullptr ||
            !SDL_BlitSurfaceScaled(frame, nullptr, sized, nullptr, SDL_SCALEMODE_NEAREST)) {
            std::fprintf(stderr, "floor: %s\n", SDL_GetError());
            return 1;
        }
        SDL_DestroySurface(frame);
        frame = sized;
    }
    SDL_Window *window = SDL_CreateWindow("Floor", frame->w, frame->h,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    SDL_Renderer *ren = window != nullptr ? SDL_CreateRenderer(window, nullptr) : nullptr;
    SDL_Texture *tex = ren != nullptr ? SDL_CreateTextureFromSurface(ren, frame) : nullptr;
    if (tex == nullptr) {
        return 1;
    }
    std::printf("%s\n", SDL_GetRendererName(ren));
    std::fflush(stdout);
    SDL_SetRenderVSync(ren, 1);
    SDL_SetTextureScaleMode(tex, SDL_SCALEMODE_NEAREST);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
    if (std::strcmp(argv[2], "--idle") == 0 && (argc == 4 || argc == 6)) {
        const Uint64 end = SDL_GetTicks() + static_cast<Uint64>(std::atoi(argv[3])) * 1000;
        Uint64 last = 0;
        bool quit = false;
        while (!quit && SDL_GetTicks() < end) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                quit = quit || ev.type == SDL_EVENT_QUIT;
            }
            SDL_RenderTexture(ren, tex, nullptr, nullptr);
            SDL_RenderPresent(ren);
            pace(window, &last);
        }
    } else {
        SDL_RenderTexture(ren, tex, nullptr, nullptr);
        if (SDL_Surface *shot = SDL_RenderReadPixels(ren, nullptr)) {
            SDL_SaveBMP(shot, argv[2]);
            SDL_DestroySurface(shot);
        }
        SDL_RenderPresent(ren);
    }
    SDL_Quit();
    return 0;
}
