// Which renderer draws: the names of OpenGL rasterisers that run on the CPU, and the choice
// that create_renderer makes on a real SDL window (offscreen driver).
#include "launcher.h"
#include "helpers.h"
#include "sdl_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>
#include <string>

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

} // namespace
