// Which renderer draws: the names of OpenGL rasterisers that run on the CPU, and the choice
// that create_renderer makes on a real SDL window (offscreen driver).
#include "launcher.h"
#include "sdl_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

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
    SDL_Window *w = SDL_CreateWindow("Torvane", 1024, 640, SDL_WINDOW_HIDDEN);
    SDL_Renderer *r = create_renderer(w);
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

    // A renderer that the player names is kept, whatever draws it.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    r = create_renderer(w);
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    EXPECT_STREQ(SDL_GetRendererName(r), "opengl");
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
}

} // namespace
