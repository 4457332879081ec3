// What the window shows while the launcher keeps its frame between refreshes: through a
// player's walk (keys, option changes, the controls page, a resize, the window hidden and
// shown again) the X server holds, capture for capture, the very pixels of the build that
// draws every frame from scratch straight into the window; and the screenshot file is the
// window's own picture. On both renderers, at the sizes players' windows have.
#include "x11_world.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

struct Size {
    int w, h;
};

// A window manager of the test's own, as small as one can be: a window is put at the top
// left at the size given here when it first asks to be shown (as a desktop shows a window at
// its saved or tiled size), and every later request is granted as it stands.
class SizingWm {
  public:
    SizingWm(int w, int h) : d_(XOpenDisplay(nullptr)), w_(w), h_(h) {
        if (d_ == nullptr) {
            ADD_FAILURE() << "no X server";
            return;
        }
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask);
        XSync(d_, False);
        loop_ = std::thread([this] { run(); });
    }
    ~SizingWm() {
        stop_ = true;
        if (loop_.joinable()) {
            loop_.join();
        }
        if (d_ != nullptr) {
            XCloseDisplay(d_);
        }
    }
    SizingWm(const SizingWm &) = delete;
    SizingWm &operator=(const SizingWm &) = delete;

  private:
    void run() {
        while (!stop_) {
            while (XPending(d_) > 0) {
                XEvent ev;
                XNextEvent(d_, &ev);
                if (ev.type == MapRequest) {
                    const Window win = ev.xmaprequest.window;
                    if (sized_.insert(win).second) {
                        XMoveResizeWindow(d_, win, 0, 0, static_cast<unsigned>(w_),
                                          static_cast<unsigned>(h_));
                    }
                    XMapWindow(d_, win);
                } else if (ev.type == ConfigureRequest) {
                    const XConfigureRequestEvent &c = ev.xconfigurerequest;
                    XWindowChanges ch{c.x,     c.y,     c.width, c.height, c.border_width,
                                      c.above, c.detail};
                    XConfigureWindow(d_, c.window, static_cast<unsigned>(c.value_mask), &ch);
                }
            }
            XFlush(d_);
            usleep(1000);
        }
    }
    Display *d_;
    int w_, h_;
    std::set<Window> sized_;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

class KeptFrames : public X11, public testing::WithParamInterface<std::tuple<const char *, Size>> {
  protected:
    KeptFrames() { screen = "2000x1200x24"; } // room for 1920 by 1080 and a pointer beside it
    const char *renderer() const { return std::get<0>(GetParam()); }
    Size size() const { return std::get<1>(GetParam()); }

    // `bin` with the picture beside it in a folder of its own, the saved image valid, and its
    // environment: the renderer under test, the screenshot when `shot` is given.
    std::string install(const std::string &bin, const std::string &name) const {
        const std::string dir = t / name;
        const std::string installed = install_launcher(dir, bin);
        std::filesystem::copy_file(background_bmp(), dir + "/launcher-bg.bmp");
        return installed;
    }
    EnvChanges run_env(const std::string &shot = "") const {
        EnvChanges e = env();
        e["SDL_RENDER_DRIVER"] = renderer();
        if (std::string(renderer()) == SDL_SOFTWARE_RENDERER) {
            e["SDL_FRAMEBUFFER_ACCELERATION"] = "0"; // into the window's framebuffer
        }
        if (!shot.empty()) {
            e["LAUNCHER_SHOT"] = shot;
        }
        return e;
    }
    // The window once it has shown `n` frames since now, when it has shown them.
    static testing::AssertionResult settled(const std::string &win, Image &img) {
        if (!frames_shown(win, 3)) {
            return testing::AssertionFailure() << "the launcher showed no frames";
        }
        img = window_image(win);
        return testing::AssertionSuccess();
    }
    // The player's walk with `bin`, first shown at size(); what the window showed after each
    // step.
    std::vector<Step> walk(const std::string &bin) {
        write_file(cfg, "rom=" + fixture_rom() + "\n");
        std::vector<Step> steps;
        SizingWm wm(size().w, size().h);
        Launcher l(bin, run_env(), t.path);
        std::string win;
        EXPECT_TRUE(l.shows(win));
        if (win.empty()) {
            return steps;
        }
        EXPECT_TRUE(l.until(
            [&] {
                int w = 0, h = 0;
                window_size(win, &w, &h);
                return w == size().w && h == size().h;
            },
            "the window at its size"));
        take_focus(win);
        // The pointer rests outside the window from now on, so only keys select.
        xdotool({"mousemove", "1999", "1199"});
        const auto look = [&](const std::string &what) {
            Step s{what, {}};
            EXPECT_TRUE(settled(win, s.shown)) << what;
            steps.push_back(s);
        };
        const auto press = [&](const std::vector<std::string> &names, const std::string &what) {
            keys(names);
            look(what);
        };
        look("the first frame");
        walk_the_menu(press);
        xdotool({"windowsize", "--sync", win, "800", "600"});
        look("resized to 800x600");
        xdotool({"windowsize", "--sync", win, std::to_string(size().w), std::to_string(size().h)});
        look("resized back");
        xdotool({"windowunmap", "--sync", win});
        xdotool({"windowmap", "--sync", win});
        // A desktop gives the keyboard back to the window that it shows again.
        xdotool({"windowfocus", "--sync", win});
        look("hidden and shown again");
        press({"Up", "Up", "Right"}, "an option stepped on after it");
        keys({"Escape"});
        EXPECT_TRUE(l.ended());
        EXPECT_TRUE(l.exited(0)) << l.death();
        return steps;
    }
};

TEST_P(KeptFrames, TheWindowShowsWhatDrawingEachFrameAnewShows) {
    const std::vector<Step> kept = walk(install(fixture_launcher_bin(), "kept"));
    const std::vector<Step> anew = walk(install(drawn_anew_launcher_bin(), "anew"));
    ASSERT_NO_FATAL_FAILURE(expect_same_walks(kept, anew));
    // The walk sees the frames change: a capture of a window that never changed would pass.
    const Image first = shown_at(kept, "the first frame");
    EXPECT_TRUE(first.px != shown_at(kept, "ROM selected").px) << "a key changed nothing";
    EXPECT_TRUE(shown_at(kept, "CONTROLS selected").px != shown_at(kept, "the controls page").px)
        << "the controls page looked like the menu";

    // The screenshot file of the first frame at this size is what the window showed.
    const std::string shot = t / "shot.bmp";
    write_file(cfg, "rom=" + fixture_rom() + "\n");
    {
        SizingWm wm(size().w, size().h);
        Launcher l(install(fixture_launcher_bin(), "shot"), run_env(shot), t.path);
        ASSERT_TRUE(l.ended());
        ASSERT_TRUE(l.exited(0)) << l.death();
    }
    const auto file = load_bmp(shot);
    ASSERT_TRUE(file.has_value()) << "no screenshot";
    Image saved = *file;
    for (Uint32 &p : saved.px) {
        p &= 0xFFFFFF;
    }
    EXPECT_TRUE(same_pixels(saved, first)) << first_difference(saved, first);
}

std::string size_name(const testing::TestParamInfo<std::tuple<const char *, Size>> &p) {
    const Size s = std::get<1>(p.param);
    return std::string(std::get<0>(p.param)) + "_" + std::to_string(s.w) + "x" +
           std::to_string(s.h);
}

INSTANTIATE_TEST_SUITE_P(RenderersAndSizes, KeptFrames,
                         testing::Combine(testing::Values(SDL_SOFTWARE_RENDERER, "opengl"),
                                          testing::Values(Size{512, 320}, Size{1024, 640},
                                                          Size{1366, 768}, Size{1920, 1080})),
                         size_name);

} // namespace
