// Frame: the kept frame. What a frame shows (its key), when it is composed again, the copy
// into the window, the screenshot and the pacing of the loop. What the frame holds is painted
// by screen.cpp's `draw`; the events come from shell.cpp's `run_frame`.
#include "launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// When the last frame was presented, in SDL's nanoseconds; 0 before the first. Set by pace.
static Uint64 last_present = 0;
// Frames presented since start-up, counted by frame_show.
static Uint64 presents = 0;

// ---------------------------------------------------------------------------
// What the window holds
// ---------------------------------------------------------------------------

// Everything that a frame shows depends on: the page, the selection, the option values, the
// image's name and verdict, the status line and its colour, the output's size in pixels and
// the picture. Zeroed before it is filled, so that two keys compare byte for byte.
struct FrameKey {
    bool controls;
    int sel;
    int value[OPTION_COUNT];
    int rom_state;
    char rom[PATH_SIZE];
    char status_text[sizeof status];
    Uint8 status_rgb[3];
    int out_w, out_h;
    SDL_Texture *background;
};

static FrameKey frame_key(SDL_Texture *background) {
    FrameKey k;
    std::memset(&k, 0, sizeof k);
    k.controls = show_controls;
    k.sel = sel;
    for (int i = 0; i < OPTION_COUNT; i++) {
        k.value[i] = opt[i].value;
    }
    k.rom_state = rom_state;
    std::snprintf(k.rom, sizeof k.rom, "%s", rom_path);
    std::snprintf(k.status_text, sizeof k.status_text, "%s", status);
    k.status_rgb[0] = status_r;
    k.status_rgb[1] = status_g;
    k.status_rgb[2] = status_b;
    (void)SDL_GetRenderOutputSize(ren, &k.out_w, &k.out_h);
    k.background = background;
    return k;
}

// What the last drawn frame showed, and the renderer it was drawn with; `drawn_valid` is
// false until a frame is drawn, and after anything that may have spoilt the window's pixels.
// Set by show_frame; spoilt by frame_note and by a change of size.
static FrameKey drawn_key;
static SDL_Renderer *drawn_by = nullptr;
static bool drawn_valid = false;

// Whether the last drawn frame is the one that `key` describes, drawn with this renderer.
static bool frame_still_drawn(const FrameKey &key) {
    return drawn_valid && drawn_by == ren && std::memcmp(&key, &drawn_key, sizeof key) == 0;
}

static void frame_drawn(const FrameKey &key) {
    drawn_key = key;
    drawn_by = ren;
    drawn_valid = true;
}

// Draws to the current target through the letterboxed logical screen, or (off) straight to
// its pixels. Each target keeps its own setting; SDL 3.2.10 sets no viewport after a change.
static void logical_screen(bool on) {
    (void)SDL_SetRenderLogicalPresentation(ren, on ? SCREEN_W : 0, on ? SCREEN_H : 0,
                                           on ? SDL_LOGICAL_PRESENTATION_LETTERBOX
                                              : SDL_LOGICAL_PRESENTATION_DISABLED);
    (void)SDL_SetRenderViewport(ren, nullptr);
}

// Other renderers' frames are composed in this texture, the size of the window's pixels, made
// by `composed_by`; null until one is made, or when none can be.
static SDL_Texture *composed = nullptr;
static SDL_Renderer *composed_by = nullptr;

// The tests' reference build draws every frame from scratch straight into the window: what
// the kept frame must show, pixel for pixel.
#ifdef LAUNCHER_DRAW_EVERY_FRAME
constexpr bool draw_every_frame = true;
#else
constexpr bool draw_every_frame = false;
#endif

// Puts this frame into the window. SDL's software renderer draws straight into the window's
// framebuffer, which keeps the last frame between presents: presenting it again shows exactly
// the pixels that drawing it again would, so an unchanged frame is not drawn. Other renderers'
// back buffers are undefined after a present: their frame is composed into a texture of the
// window's size, again only when what it shows changes, and copied whole into the window at
// every refresh, texel for pixel. Where no such texture can be made, the frame is drawn
// into the window each time.
static void show_frame(const FrameKey &key, SDL_Texture *background) {
    if (draw_every_frame) {
        draw(background);
        return;
    }
    if (renderer_kind(ren) == RENDERER_SOFTWARE) {
        if (!frame_still_drawn(key)) {
            draw(background);
            frame_drawn(key);
        }
        return;
    }
    float tw = 0, th = 0;
    if (composed_by != ren || (composed != nullptr && (!SDL_GetTextureSize(composed, &tw, &th) ||
                                                       tw != static_cast<float>(key.out_w) ||
                                                       th != static_cast<float>(key.out_h)))) {
        if (composed_by == ren) {
            SDL_DestroyTexture(composed);
        }
        // (Another renderer's texture went with it.)
        composed = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                     key.out_w, key.out_h);
        composed_by = ren;
        drawn_valid = false;
        if (composed != nullptr) {
            (void)SDL_SetTextureBlendMode(composed, SDL_BLENDMODE_NONE);
            (void)SDL_SetTextureScaleMode(composed, SDL_SCALEMODE_NEAREST);
        }
    }
    if (composed == nullptr) {
        draw(background);
        return;
    }
    if (!frame_still_drawn(key) && SDL_SetRenderTarget(ren, composed)) {
        logical_screen(true);
        draw(background);
        (void)SDL_SetRenderTarget(ren, nullptr);
        frame_drawn(key);
    }
    // The copy goes past the logical screen, over the bars too.
    logical_screen(false);
    (void)SDL_RenderTexture(ren, composed, nullptr, nullptr);
}

// Set in the refresh in which the window's size changed. On SDL 3.2.10's OpenGL renderer
// (Mesa's, here) the frame drawn then comes out cut to the old size, and read back shifted by
// the change in height; the one after it is whole. So that one is drawn again, and a
// screenshot waits for it.
static bool size_settling = false;
// The window's size in pixels as last reported, or as it was when its renderer was made: SDL
// also reports a size that has not changed (when the window is shown).
static int window_px_w = 0, window_px_h = 0;

void frame_setup(SDL_Window *window) {
    (void)SDL_GetWindowSizeInPixels(window, &window_px_w, &window_px_h);
    logical_screen(true);
}

void frame_note(const SDL_Event *ev) {
    // A window event (shown, exposed, resized, moved to another display) or a lost render
    // target may leave other pixels in the window: the next frame is drawn again.
    if ((ev->type >= SDL_EVENT_WINDOW_FIRST && ev->type <= SDL_EVENT_WINDOW_LAST) ||
        ev->type == SDL_EVENT_RENDER_TARGETS_RESET || ev->type == SDL_EVENT_RENDER_DEVICE_RESET) {
        drawn_valid = false;
    }
    // SDL 3.2.10 rescales the logical screen to a new size but keeps the old viewport, so the
    // first frame at the new size would be cut off where the old one ended.
    if (ev->type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED) {
        logical_screen(true);
        if (ev->window.data1 != window_px_w || ev->window.data2 != window_px_h) {
            window_px_w = ev->window.data1;
            window_px_h = ev->window.data2;
            size_settling = true;
        }
    }
    // A new device: the textures must be made again.
    if (ev->type == SDL_EVENT_RENDER_DEVICE_RESET && composed_by == ren) {
        SDL_DestroyTexture(composed);
        composed = nullptr;
        composed_by = nullptr;
    }
}

Uint64 frames_presented() {
    return presents;
}

// ---------------------------------------------------------------------------
// The screenshot and the pacing
// ---------------------------------------------------------------------------

// Writes `frame` as a BMP to `path` when that names a regular file or none yet. It is opened
// without waiting, since a FIFO with no reader would block the run forever, and judged
// before anything is written.
static void save_shot(SDL_Surface *frame, const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    struct stat st;
    SDL_IOStream *mem = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (mem = SDL_IOFromDynamicMem()) != nullptr &&
        // Room for the whole file at once: grown a row at a time, a big frame is copied over
        // and over.
        SDL_SetNumberProperty(SDL_GetIOProperties(mem), SDL_PROP_IOSTREAM_DYNAMIC_CHUNKSIZE_NUMBER,
                              static_cast<Sint64>(frame->pitch) * frame->h + 4096) &&
        SDL_SaveBMP_IO(frame, mem, false)) {
        const void *bmp = SDL_GetPointerProperty(SDL_GetIOProperties(mem),
                                                 SDL_PROP_IOSTREAM_DYNAMIC_MEMORY_POINTER, nullptr);
        const Sint64 len = SDL_TellIO(mem);
        if (bmp != nullptr && len > 0 && ftruncate(fd, 0) == 0) {
            (void)write_all(fd, bmp, static_cast<std::size_t>(len));
        }
    }
    if (mem != nullptr) {
        SDL_CloseIO(mem);
    }
    close(fd);
}

// Saves the whole window as it shows, bars included, to `path`. With the logical screen off:
// with it on, SDL 3.2.10 reads the letterboxed area shifted by the bar's width once more.
static void save_window_shot(const char *path) {
    SDL_Surface *frame = SDL_RenderReadPixels(ren, nullptr);
    // In one pixel format whichever renderer drew it (OpenGL reads back ARGB, the software
    // renderer XRGB), so the file is a 32-bit BMP everywhere. XRGB is ARGB with its unused
    // byte made opaque, done in place.
    SDL_Surface *argb = nullptr;
    if (frame != nullptr && frame->format == SDL_PIXELFORMAT_XRGB8888) {
        for (int y = 0; y < frame->h; y++) {
            auto *row = reinterpret_cast<Uint32 *>(static_cast<Uint8 *>(frame->pixels) +
                                                   static_cast<std::ptrdiff_t>(y) * frame->pitch);
            for (int x = 0; x < frame->w; x++) {
                row[x] |= 0xFF000000u;
            }
        }
        argb = SDL_CreateSurfaceFrom(frame->w, frame->h, SDL_PIXELFORMAT_ARGB8888, frame->pixels,
                                     frame->pitch);
    } else if (frame != nullptr && frame->format != SDL_PIXELFORMAT_ARGB8888) {
        argb = SDL_ConvertSurface(frame, SDL_PIXELFORMAT_ARGB8888);
    }
    if (SDL_Surface *out = argb != nullptr ? argb : frame;
        out != nullptr && out->format == SDL_PIXELFORMAT_ARGB8888) {
        save_shot(out, path);
    }
    SDL_DestroySurface(argb);
    SDL_DestroySurface(frame);
}

// Holds the loop to the display's refresh rate where presenting does not: vertical sync
// refused or not honoured (the offscreen driver, some X servers and compositors), where an
// idle menu would otherwise draw as fast as the machine can. A frame that comes more than an
// eighth of a period early waits out the rest of it; with working vertical sync the present
// has already waited, and this waits nothing (the jitter of a paced present stays well
// inside the eighth).
static void pace(SDL_Window *window) {
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
    const float hz = mode != nullptr && mode->refresh_rate > 0 ? mode->refresh_rate : 60.0f;
    const auto period = static_cast<Uint64>(1e9f / hz);
    const Uint64 now = SDL_GetTicksNS();
    if (last_present != 0 && now < last_present + period - period / 8) {
        SDL_DelayPrecise(last_present + period - now);
    }
    last_present = SDL_GetTicksNS();
}

bool frame_show(SDL_Window *window, SDL_Texture *background) {
    show_frame(frame_key(background), background);
    // Presented with the logical screen off: the frame already holds the bars, black, and
    // with it on SDL fills them again at every present (on OpenGL one more draw of a tenth of
    // a 1920x1080 window, every refresh). On again afterwards, for the pointer's coordinates.
    logical_screen(false);
    const char *shot = std::getenv("LAUNCHER_SHOT");
    // Of the frame after the window's size changed (see size_settling).
    const bool shot_taken = shot != nullptr && !size_settling;
    if (shot_taken) {
        save_window_shot(shot);
    }
    SDL_RenderPresent(ren);
    logical_screen(true);
    presents++;
    if (shot == nullptr) {
        pace(window);
    }
    // The frame after a change of size is drawn again, whatever it shows.
    if (size_settling) {
        drawn_valid = false;
        size_settling = false;
    }
    return shot_taken;
}
