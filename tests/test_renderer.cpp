// Which renderer draws: the names of OpenGL rasterisers that run on the CPU, and the choice
// that create_renderer makes on a real SDL window (offscreen driver).
#include "launcher.h"
#include "helpers.h"
#include "sdl_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <optional>
#include <filesystem>
#include <vector>
#include <string>

// Counts what the launcher draws: every frame it draws begins with a clear, then fills
// rectangles. The calls go on to SDL's own functions.
static int clears = 0, rects = 0;
extern "C" bool SDL_RenderClear(SDL_Renderer *r) {
    clears++;
    static const auto real =
        reinterpret_cast<bool (*)(SDL_Renderer *)>(dlsym(RTLD_NEXT, "SDL_RenderClear"));
    return real(r);
}
extern "C" bool SDL_RenderFillRect(SDL_Renderer *r, const SDL_FRect *rect) {
    rects++;
    static const auto real = reinterpret_cast<bool (*)(SDL_Renderer *, const SDL_FRect *)>(
        dlsym(RTLD_NEXT, "SDL_RenderFillRect"));
    return real(r, rect);
}
extern "C" bool SDL_RenderFillRects(SDL_Renderer *r, const SDL_FRect *rect, int count) {
    rects += count;
    static const auto real = reinterpret_cast<bool (*)(SDL_Renderer *, const SDL_FRect *, int)>(
        dlsym(RTLD_NEXT, "SDL_RenderFillRects"));
    return real(r, rect, count);
}

namespace {

// The device folders of machines: only one without any GPU node answers "no GPU".
TEST(Renderer, NoGpuDeviceOnlyWhereThereIsNone) {
    const struct {
        const char *what;
        std::vector<std::string> nodes; // files under the device folder
        bool no_gpu;
    } cases[] = {
        {"no dri folder, no nvidia node", {"null", "tty0"}, true},
        {"an empty dri folder", {"dri/"}, true},
        {"a card", {"dri/card0"}, false},
        {"only a render node", {"dri/renderD128"}, false},
        {"nvidia's nodes without dri", {"nvidia0", "nvidiactl"}, false},
        {"nvidia's control node alone", {"nvidiactl"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dev;
        for (const std::string &n : c.nodes) {
            if (n.back() == '/') {
                std::filesystem::create_directories(dev / n);
            } else {
                std::filesystem::create_directories(std::filesystem::path(dev / n).parent_path());
                write_file(dev / n, "");
            }
        }
        EXPECT_EQ(no_gpu_device(dev.path.c_str()), c.no_gpu);
    }
    EXPECT_FALSE(no_gpu_device("/no/such/folder")) << "nothing to go by: the probe decides";
}

TEST(Renderer, SoftwareRasteriserNames) {
    const struct {
        const char *gl_renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Gallium 0.4 on llvmpipe (LLVM 3.4, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"AMD Custom GPU 0405 (radeonsi, vangogh, LLVM 15.0.7, DRM 3.54)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gl_renderer != nullptr ? c.gl_renderer : "(null)");
        EXPECT_EQ(software_rasteriser(c.gl_renderer), c.software);
    }
}

// GL_RENDERER of a renderer of SDL's own choosing on a new hidden window; empty when SDL
// chooses no OpenGL renderer.
std::string gl_renderer_here() {
    SDL_Window *w = SDL_CreateWindow("probe", 64, 64, SDL_WINDOW_HIDDEN);
    SDL_Renderer *r = w != nullptr ? SDL_CreateRenderer(w, nullptr) : nullptr;
    std::string name;
    if (r != nullptr && std::strncmp(SDL_GetRendererName(r), "opengl", 6) == 0) {
        const char *gl = current_gl_renderer();
        name = gl != nullptr ? gl : "";
    }
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    return name;
}

TEST(Renderer, OpenGlOnTheCpuGivesWayToTheSoftwareRenderer) {
    const std::string gl = gl_renderer_here();
    if (gl.empty()) {
        GTEST_SKIP() << "SDL picks no OpenGL renderer here";
    }
    std::printf("[ INFO     ] OpenGL here: %s\n", gl.c_str());
    // Asked through the probe (a device folder with a card, as on a GPU machine) and where
    // the folder shows no GPU at all (the software renderer at once), the answer is the same.
    TempDir with_card, without;
    std::filesystem::create_directories(with_card / "dri");
    write_file(with_card / "dri/card0", "");
    SDL_Window *w = SDL_CreateWindow("Torvane", 1024, 640, SDL_WINDOW_HIDDEN);
    for (const std::string &dev : {with_card.path, without.path}) {
        SCOPED_TRACE(dev == with_card.path ? "through the probe" : "without a GPU device");
        SDL_Renderer *r = choose_renderer(w, dev.c_str());
        ASSERT_NE(r, nullptr) << SDL_GetError();
        if (software_rasteriser(gl.c_str())) {
            EXPECT_STREQ(SDL_GetRendererName(r), SDL_SOFTWARE_RENDERER);
            SDL_SetRenderDrawColor(r, 1, 2, 3, 255);
            SDL_RenderClear(r);
            SDL_RenderPresent(r);
            EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr)
                << "the frame reaches the window without OpenGL, not through a GL texture";
        } else {
            EXPECT_STRNE(SDL_GetRendererName(r), SDL_SOFTWARE_RENDERER) << "SDL's choice is kept";
        }
        SDL_DestroyRenderer(r);
    }

    // A renderer that the player names is kept, whatever draws it.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Renderer *r = create_renderer(w);
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    EXPECT_STREQ(SDL_GetRendererName(r), "opengl");
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
}

// A window of its own, with a renderer `name` in `ren` set up as the launcher's (the logical
// screen letterboxed, SDL's software renderer drawing straight into the window), and the
// launcher's state as at start-up; the test's own renderer comes back at the end of the scope.
struct OwnRenderer {
    SDL_Renderer *saved = ren;
    SDL_Window *w = nullptr;
    OwnRenderer(int width, int height, const char *name, SDL_WindowFlags flags = 0) {
        (void)SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        w = SDL_CreateWindow("Torvane", width, height, flags);
        ren = w != nullptr ? SDL_CreateRenderer(w, name) : nullptr;
        if (ren != nullptr) {
            SDL_SetRenderLogicalPresentation(ren, SCREEN_W, SCREEN_H,
                                             SDL_LOGICAL_PRESENTATION_LETTERBOX);
            SDL_SetRenderViewport(ren, nullptr);
        }
        reset_launcher_state();
    }
    ~OwnRenderer() {
        SDL_DestroyRenderer(ren);
        SDL_DestroyWindow(w);
        ren = saved;
        reset_launcher_state();
    }
    OwnRenderer(const OwnRenderer &) = delete;
    OwnRenderer &operator=(const OwnRenderer &) = delete;
    testing::AssertionResult made() const {
        return ren != nullptr ? testing::AssertionSuccess()
                              : testing::AssertionFailure() << SDL_GetError();
    }
};

// A small picture of one colour (0x336699) for `ren`.
SDL_Texture *solid_picture() {
    SDL_Surface *pic = SDL_CreateSurface(64, 40, SDL_PIXELFORMAT_XRGB8888);
    SDL_FillSurfaceRect(pic, nullptr, 0x336699);
    SDL_Texture *tex = SDL_CreateTextureFromSurface(ren, pic);
    SDL_DestroySurface(pic);
    return tex;
}

std::vector<Uint32> window_pixels() {
    std::vector<Uint32> px;
    SDL_Surface *s = SDL_RenderReadPixels(ren, nullptr);
    SDL_Surface *c = s != nullptr ? SDL_ConvertSurface(s, SDL_PIXELFORMAT_XRGB8888) : nullptr;
    if (c != nullptr) {
        for (int y = 0; y < c->h; y++) {
            const auto *row = reinterpret_cast<const Uint32 *>(
                static_cast<const Uint8 *>(c->pixels) + static_cast<size_t>(y) * c->pitch);
            px.insert(px.end(), row, row + c->w);
        }
    }
    SDL_DestroySurface(c);
    SDL_DestroySurface(s);
    return px;
}

// On SDL's software renderer, drawing into the window's framebuffer, an idle menu draws
// nothing and presents the frame that the window holds; each change to what a frame shows
// draws it again, with exactly the pixels of a frame drawn from scratch.
// On the software renderer the window keeps the frame; on OpenGL a texture does, copied to
// the window at every refresh. Either way nothing is drawn while nothing changes, each change
// is drawn once, and the window then shows what drawing the frame anew would.
class FrameCache : public testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Renderers, FrameCache, testing::Values(SDL_SOFTWARE_RENDERER, "opengl"));

TEST_P(FrameCache, DrawnOnlyWhenWhatItShowsChanges) {
    const OwnRenderer own(1024, 640, GetParam(), SDL_WINDOW_RESIZABLE);
    ASSERT_TRUE(own.made());
    SDL_Window *w = own.w;
    SDL_Texture *bg = solid_picture();
    SDL_Texture *other_bg = solid_picture();
    SDL_Texture *background = bg;
    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"the page", [] { show_controls = !show_controls; }},
        {"the selection", [] { sel = (sel + 1) % ROW_COUNT; }},
        {"an option's value", [] { opt[1].value = (opt[1].value + 1) % opt[1].count; }},
        {"the image's name", [] { std::snprintf(rom_path, sizeof rom_path, "/games/a.sfc"); }},
        {"the image's verdict (its colour)", [] { rom_state = ROM_INVALID; }},
        {"the status line", [] { set_status("NOT TORVANE (USA) REV 1", ERROR_RGB); }},
        {"the status line's text alone", [] { set_status("THE GAME IS MISSING", ERROR_RGB); }},
        {"the status line's colour alone", [] { set_status("THE GAME IS MISSING", SUCCESS_RGB); }},
        {"the window's size", [&] { SDL_SetWindowSize(w, 1366, 768); }},
        {"the picture", [&] { background = other_bg; }},
        {"a lost render target",
         [] {
             SDL_Event e{};
             e.type = SDL_EVENT_RENDER_TARGETS_RESET;
             SDL_PushEvent(&e);
         }},
        {"the window shown again",
         [&] {
             SDL_Event e{};
             e.type = SDL_EVENT_WINDOW_EXPOSED;
             e.window.windowID = SDL_GetWindowID(w);
             SDL_PushEvent(&e);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; i++) { // settle whatever the last row left
            run_frame(w, background);
        }
        clears = rects = 0;
        for (int i = 0; i < 10; i++) {
            run_frame(w, background);
        }
        EXPECT_EQ(clears + rects, 0) << "an idle frame drew something";
        c.change();
        SDL_PumpEvents();
        run_frame(w, background);
        EXPECT_EQ(clears, 1) << "the change was not drawn";
        EXPECT_GT(rects, 0);
        const std::vector<Uint32> shown = window_pixels();
        draw(background); // the same frame from scratch
        EXPECT_TRUE(shown == window_pixels()) << "the frame shown differs from one drawn anew";
        SDL_RenderPresent(ren);
    }
}

// A window shown at another size than it was made at (as a desktop shows it maximised or
// tiled) has its first frame whole. SDL 3.2.10 rescales the logical screen on a size change
// but keeps the old viewport, which cut that frame off where the old size ended. (The
// software renderer: the offscreen driver's OpenGL surface keeps the size it was made with.)
TEST(Resize, TheFirstFrameAtANewSizeIsWhole) {
    const OwnRenderer own(1024, 640, SDL_SOFTWARE_RENDERER,
                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(own.made());
    SDL_Window *w = own.w;
    SDL_Texture *bg = solid_picture();
    SDL_SetWindowSize(w, 1366, 768);
    SDL_ShowWindow(w);
    run_frame(w, bg); // the first frame, at the new size
    SDL_SetRenderLogicalPresentation(ren, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_Surface *s = SDL_RenderReadPixels(ren, nullptr);
    SDL_Surface *px = s != nullptr ? SDL_ConvertSurface(s, SDL_PIXELFORMAT_XRGB8888) : nullptr;
    ASSERT_NE(px, nullptr) << SDL_GetError();
    EXPECT_EQ(px->w, 1366);
    // The picture reaches the letterboxed screen's bottom right corner (below the panel):
    // 2.4 window pixels a unit, the screen 1228 pixels wide from x 69.
    const auto at = [&](int x, int y) {
        return *reinterpret_cast<const Uint32 *>(static_cast<const Uint8 *>(px->pixels) +
                                                 static_cast<size_t>(y) * px->pitch + 4 * x) &
               0xFFFFFF;
    };
    EXPECT_EQ(at(1294, 765), 0x336699u) << "the picture's corner";
    EXPECT_EQ(at(1360, 765), 0u) << "the right bar";
    SDL_DestroySurface(px);
    SDL_DestroySurface(s);
    SDL_DestroyTexture(bg);
}

// LAUNCHER_SHOT holds exactly what the window shows, at every size: the whole window, its
// letterbox bars included, on both renderers. (A window of each size: the offscreen driver's
// OpenGL surface keeps the size that it was made with.)
TEST(Screenshot, IsTheWholeWindowAtEverySize) {
    TempDir t;
    const std::string shot = t / "shot.bmp";
    setenv("LAUNCHER_SHOT", shot.c_str(), 1);
    const struct {
        int w, h;
    } sizes[] = {{1024, 640}, {1366, 768}, {1920, 1080}, {700, 700}, {512, 320}};
    for (const char *renderer : {SDL_SOFTWARE_RENDERER, "opengl"}) {
        for (const auto &size : sizes) {
            SCOPED_TRACE(std::string(renderer) + " at " + std::to_string(size.w) + "x" +
                         std::to_string(size.h));
            std::optional<Image> img;
            {
                const OwnRenderer own(size.w, size.h, renderer);
                ASSERT_TRUE(own.made());
                // A picture of one colour, so that the screen's edges show against the bars.
                SDL_Texture *bg = solid_picture();
                std::filesystem::remove(shot);
                // The screenshot ends the run, a frame later when the window has just changed
                // size.
                bool ended = false;
                for (int i = 0; i < 3 && !ended; i++) {
                    ended = run_frame(own.w, bg);
                }
                EXPECT_TRUE(ended) << "the screenshot run goes on";
                SDL_DestroyTexture(bg);
                img = load_bmp(shot);
            }
            ASSERT_TRUE(img.has_value()) << "no screenshot";
            ASSERT_EQ(img->w, size.w);
            ASSERT_EQ(img->h, size.h);
            // Where the letterboxed screen lies in the window, and what shows there.
            const Letterbox box = letterbox(size.w, size.h);
            const float scale = box.scale, left = box.left, top = box.top;
            // Gold in the logical unit square at (x, y), wherever a fractional scale rounds
            // its edges.
            const auto gold_at = [&](float x, float y) {
                for (int py = static_cast<int>(top + y * scale);
                     py <= static_cast<int>(top + (y + 1) * scale) && py < size.h; py++) {
                    for (int px = static_cast<int>(left + x * scale);
                         px <= static_cast<int>(left + (x + 1) * scale) && px < size.w; px++) {
                        if ((img->at(px, py) & 0xFFFFFF) == 0xFFD600u) {
                            return true;
                        }
                    }
                }
                return false;
            };
            EXPECT_TRUE(gold_at(30, 17)) << "the title's T";
            EXPECT_TRUE(gold_at(COL_LABEL, row_y(ROW_PLAY))) << "PLAY, selected";
            EXPECT_FALSE(gold_at(COL_LABEL, row_y(ROW_ROM))) << "ROM, not selected";
            // The picture reaches the screen's edges and no further (at the bottom right,
            // below the panel).
            const int right = static_cast<int>(left + SCREEN_W * scale) - 2;
            const int bottom = static_cast<int>(top + SCREEN_H * scale) - 2;
            EXPECT_EQ(img->at(right, bottom) & 0xFFFFFF, 0x336699u) << "the picture's corner";
            if (left >= 2) {
                EXPECT_EQ(img->at(0, size.h / 2) & 0xFFFFFF, 0u) << "the left bar";
                EXPECT_EQ(img->at(size.w - 1, size.h / 2) & 0xFFFFFF, 0u) << "the right bar";
                EXPECT_EQ(img->at(right + 3, bottom) & 0xFFFFFF, 0u) << "the bar beside it";
            }
        }
    }
    unsetenv("LAUNCHER_SHOT");
}

} // namespace
