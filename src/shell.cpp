// Shell: start-up (SDL, the per-user folders, the window and the renderer's choice), each
// frame's order, the pick take-over, the way back from the game, and shutdown. What input
// does is input.cpp's, what a row does launch.cpp's, what the window holds frame.cpp's.
#include "launcher.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <sys/stat.h>

char base_dir[PATH_SIZE]; // set once at start-up
char cfg_path[PATH_SIZE]; // set once at start-up
char save_dir[PATH_SIZE]; // set once at start-up
// cfg_load, each pick take-over, and a save that takes the image another launcher chose
char rom_path[PATH_SIZE];
char picked[PATH_SIZE];       // deliver_pick, under the pick lock
bool picked_new = false;      // set by deliver_pick, cleared by the take-over
bool picked_too_long = false; // set by deliver_pick, read by the take-over, with `picked`
bool dialog_failed = false;   // set by deliver_dialog_failure, cleared by the take-over
SDL_Mutex *pick_lock;         // created at start-up, never destroyed before SDL_Quit
int sel = ROW_PLAY;           // moved by input and by activate
bool show_controls = false;   // set by activate, cleared by input
int rom_state = ROM_NONE;     // rom_check alone
SDL_Renderer *ren;            // created at start-up; tests point it at their own renderer
char status[128];             // set_status alone
Uint8 status_r = 255, status_g = 255, status_b = 255; // set_status alone

// Set by on_hangup when the terminal closes or the session ends (SIGHUP); the next frame
// ends the run, as SDL's own handler does for SIGTERM and SIGINT.
static volatile std::sig_atomic_t hung_up = 0;

// ---------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------

void mkdir_p(const char *path) {
    char buf[PATH_SIZE];
    // Cut, the path would name other directories, which must not be created.
    if (std::snprintf(buf, sizeof buf, "%s", path) >= static_cast<int>(sizeof buf)) {
        return;
    }
    // The first byte is never a separator, so "/home/x" starts with "/home", not "".
    for (char *p = buf + 1; *p != '\0'; p++) {
        if (*p == '/') {
            *p = '\0';
            mkdir(buf, 0755);
            *p = '/';
        }
    }
    mkdir(buf, 0755);
}

// An XDG variable counts only when set and not empty.
static const char *xdg(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// Formats into a PATH_SIZE buffer; a result that does not fit leaves it empty, for a cut
// path would name another file or directory.
[[gnu::format(printf, 2, 3)]] static void path_printf(char *out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, PATH_SIZE, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(PATH_SIZE)) {
        out[0] = '\0';
    }
}

void find_dirs(char *config_dir) {
    // HOME counts even when empty (the directories then sit under the root).
    const char *home = std::getenv("HOME");
    if (home == nullptr) {
        home = ".";
    }
    if (const char *c = xdg("XDG_CONFIG_HOME")) {
        path_printf(config_dir, "%s/torvane", c);
    } else {
        path_printf(config_dir, "%s/.config/torvane", home);
    }
    path_printf(cfg_path, "%s/launcher.cfg", config_dir);
    if (cfg_path[0] == '\0') {
        config_dir[0] = '\0'; // no settings file, so no folder for it either
    }
    if (const char *d = xdg("XDG_DATA_HOME")) {
        path_printf(save_dir, "%s/Torvane", d);
    } else {
        path_printf(save_dir, "%s/.local/share/Torvane", home);
    }
}

// ---------------------------------------------------------------------------
// The pick take-over
// ---------------------------------------------------------------------------

void pick_takeover() {
    // Held across the check and the save's request, so a delivery meanwhile waits for the
    // next frame.
    pick_acquire();
    if (dialog_failed) {
        // Without a word the player would press ROM again and again; a drop always works.
        dialog_failed = false;
        set_status("NO FILE DIALOG: DROP THE ROM ONTO THIS WINDOW", ERROR_RGB);
    }
    if (picked_new && (picked_too_long || std::strchr(picked, '\n') != nullptr)) {
        // Cut, the path would name another file; a line feed in it would end the line of
        // launcher.cfg that holds it and begin one that the player never chose. A carriage
        // return is only a byte of the path, which the file keeps.
        picked_new = false;
        set_status(picked_too_long ? "THAT PATH IS TOO LONG: MOVE THE FILE"
                                   : "THAT PATH HAS A LINE BREAK: RENAME THE FILE",
                   ERROR_RGB);
    }
    if (picked_new) {
        picked_new = false;
        std::snprintf(rom_path, sizeof rom_path, "%s", picked);
        rom_check();
        cfg_rom_changed();
        if (rom_state == ROM_VALID) {
            set_status("ROM OK: TORVANE (USA) REV 1", SUCCESS_RGB);
        } else {
            set_status("NOT TORVANE (USA) REV 1", ERROR_RGB);
        }
    }
    pick_release();
}

// ---------------------------------------------------------------------------
// Platform probes: what only one video driver or renderer can tell. Each says what the
// others get.
// ---------------------------------------------------------------------------

const char *current_gl_renderer() {
    using GetString = const unsigned char *(*)(unsigned int);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int GL_RENDERER = 0x1F01;
    if (get_string == nullptr || SDL_GL_GetCurrentContext() == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const char *>(get_string(GL_RENDERER));
}

bool software_rasteriser(const char *gl_renderer) {
    if (gl_renderer == nullptr) {
        return false;
    }
    // Mesa's names; zink over lavapipe names llvmpipe in its own. Radeon's names hold "LLVM"
    // too, so that word alone says nothing.
    for (const char *soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (SDL_strcasestr(gl_renderer, soft) != nullptr) {
            return true;
        }
    }
    return false;
}

bool no_gpu_device(const char *dev) {
    char path[PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/dri", dev);
    if (DIR *dri = opendir(path)) {
        bool any = false;
        while (const dirent *e = readdir(dri)) {
            any = any || e->d_name[0] != '.';
        }
        closedir(dri);
        if (any) {
            return false;
        }
    }
    DIR *d = opendir(dev);
    if (d == nullptr) {
        return false; // nothing to go by: let the probe decide
    }
    bool nvidia = false;
    while (const dirent *e = readdir(d)) {
        nvidia = nvidia || std::strncmp(e->d_name, "nvidia", 6) == 0;
    }
    closedir(d);
    return !nvidia;
}

RendererKind renderer_kind(SDL_Renderer *r) {
    const char *name = SDL_GetRendererName(r);
    if (std::strcmp(name, SDL_SOFTWARE_RENDERER) == 0) {
        return RENDERER_SOFTWARE;
    }
    const bool gl = std::strcmp(name, "opengl") == 0 || std::strcmp(name, "opengles2") == 0;
    return gl ? RENDERER_OPENGL : RENDERER_OTHER;
}

// libwayland's messages, as its own handler writes them, but for the one that SDL's probe for
// a compositor brings out of a session that has no runtime folder (a bare X session, a
// console): "error: XDG_RUNTIME_DIR is invalid or not set", about nothing the player can act on.
[[gnu::format(printf, 1, 0)]] static void wayland_log(const char *fmt, va_list args) {
    if (std::strstr(fmt, "XDG_RUNTIME_DIR") == nullptr) {
        std::vfprintf(stderr, fmt, args);
    }
}

// Before SDL_Init. On Wayland, decorations through libdecor from the start: it takes the
// compositor's own where there are any and draws them where there are none. Left to itself,
// SDL 3.2.10 starts without libdecor and switches to it when the compositor asks for
// client-side decorations (cage, for one), and that switch never returns from SDL_ShowWindow.
// The message handler only in a session without a runtime folder, the one that brings that
// message out; libwayland then stays loaded, for the handler.
static void wayland_before_init() {
    (void)SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_PREFER_LIBDECOR, "1");
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (run != nullptr && run[0] == '/') {
        return;
    }
    using SetHandler = void (*)(void (*)(const char *, va_list));
    if (SDL_SharedObject *wl = SDL_LoadObject("libwayland-client.so.0")) {
        const auto set =
            reinterpret_cast<SetHandler>(SDL_LoadFunction(wl, "wl_log_set_handler_client"));
        if (set != nullptr) {
            set(wayland_log);
        }
    }
}

// Below one window pixel a unit the block font's cells merge and the text cannot be read.
// Not on Wayland: there SDL keeps the window's buffer at least this large whatever size the
// compositor gives it, and a tiling compositor's smaller tile then cuts the menu off. The
// screen is letterboxed into any size it gets instead.
static void limit_window_size(SDL_Window *window) {
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") != 0) {
        (void)SDL_SetWindowMinimumSize(window, SCREEN_W, SCREEN_H);
    }
}

// SDL's software renderer drawing straight into the window's own framebuffer (for which SDL
// must be told not to put a GL texture behind the window); null where the video driver has
// no framebuffer to give.
static SDL_Renderer *framebuffer_renderer(SDL_Window *window) {
    (void)SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
}

SDL_Renderer *create_renderer(SDL_Window *window) {
    return choose_renderer(window, "/dev");
}

SDL_Renderer *choose_renderer(SDL_Window *window, const char *dev) {
    // A renderer the player chose (SDL_RENDER_DRIVER) is kept whatever it draws with.
    const bool chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr;
    // Without any GPU device, OpenGL can only run on the CPU: the probe below would make an
    // OpenGL renderer only to learn that, at the cost of tens of milliseconds and of the
    // rasteriser's memory and threads, which stay until SDL_Quit.
    if (!chosen && no_gpu_device(dev)) {
        if (SDL_Renderer *soft = framebuffer_renderer(window)) {
            return soft;
        }
    }
    SDL_Renderer *r = SDL_CreateRenderer(window, nullptr);
    if (r == nullptr || chosen) {
        return r;
    }
    if (renderer_kind(r) != RENDERER_OPENGL) {
        return r;
    }
    // The renderer's context is current, so GL_RENDERER names what draws.
    if (!software_rasteriser(current_gl_renderer())) {
        return r;
    }
    // OpenGL on the CPU spends its threads and its shader compiler on a few rectangles and a
    // picture, and presents through one more full-window texture: several times what SDL's
    // software renderer costs, drawing straight into the window's own framebuffer.
    SDL_DestroyRenderer(r);
    r = framebuffer_renderer(window);
    return r != nullptr ? r : SDL_CreateRenderer(window, nullptr);
}

// ---------------------------------------------------------------------------
// After the game: the window comes back, and nothing pressed before counts
// ---------------------------------------------------------------------------

// Drops the key, mouse-button and gamepad-button presses that wait in SDL's queue: what was
// pressed before the window hid for the game, or while it was hidden, must not act on the
// menu that comes back. Mouse-button releases go too: one of before must not stand for a
// press (see input.cpp's stale buttons).
static void drop_queued_presses() {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_EVENT_KEY_DOWN);
    SDL_FlushEvent(SDL_EVENT_MOUSE_BUTTON_DOWN);
    SDL_FlushEvent(SDL_EVENT_MOUSE_BUTTON_UP);
    SDL_FlushEvent(SDL_EVENT_GAMEPAD_BUTTON_DOWN);
}

// Puts the window that came back at position (x, y) and size w by h, where it was before
// the game. A window manager that reparents may map it again elsewhere, and place a window
// that SDL moves off by its frame's extents, or not at all (openbox put it 20 pixels higher
// after every game), so each request is corrected by the error that the last one left.
static void put_back(SDL_Window *window, int x, int y, int w, int h) {
    (void)SDL_SetWindowSize(window, w, h);
    int ask_x = x, ask_y = y;
    for (int tries = 0; tries < 3; tries++) {
        (void)SDL_SetWindowPosition(window, ask_x, ask_y);
        (void)SDL_SyncWindow(window);
        int now_x = x, now_y = y;
        if (!SDL_GetWindowPosition(window, &now_x, &now_y) || (now_x == x && now_y == y)) {
            return;
        }
        ask_x += x - now_x;
        ask_y += y - now_y;
    }
}

WindowPlace window_place(SDL_Window *window) {
    WindowPlace p{};
    p.known = SDL_GetWindowPosition(window, &p.x, &p.y) && SDL_GetWindowSize(window, &p.w, &p.h);
    p.maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    return p;
}

void back_from_game(SDL_Window *window, const WindowPlace &before) {
    // An unmapped window is sent no presses, so what is queued now was pressed before the
    // window hid or while it was hidden: dropped while it is still hidden. Dropping after
    // the map instead would also drop a press on the window that the player already sees.
    drop_queued_presses();
    SDL_ShowWindow(window);
    pointer_may_rest(window, true);
    // SDL maximises a window shown again that was maximised when it hid; put at its old
    // place and size, it would be a plain window that a window manager may take for one
    // that fills the screen (mutter made it fullscreen).
    if (before.known && !before.maximized) {
        put_back(window, before.x, before.y, before.w, before.h);
    }
    SDL_RaiseWindow(window);
    hold_what_is_down(window);
}

// ---------------------------------------------------------------------------
// The frame's order
// ---------------------------------------------------------------------------

bool run_frame(SDL_Window *window, SDL_Texture *background) {
    // A hang-up is a quit like any other: the frame is finished and the settings saved.
    bool quit = hung_up != 0;
    input_each_frame(window);
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        frame_note(&ev);
        handle_event(&ev, window, &quit);
    }
    pick_takeover();
    cfg_poll();
    const bool shot_taken = frame_show(window, background);
    return quit || shot_taken;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown
// ---------------------------------------------------------------------------

static void on_hangup(int) {
    hung_up = 1;
}

int launcher_main() {
    // The window's Wayland app id and X11 class name the desktop entry, whose icon and name the
    // desktop shows for it. A Flatpak's entry is named after the application's id, which the
    // sandbox passes in FLATPAK_ID.
    const char *flatpak_id = std::getenv("FLATPAK_ID");
    (void)SDL_SetHint(SDL_HINT_APP_ID,
                      flatpak_id != nullptr && flatpak_id[0] != '\0' ? flatpak_id : "torvane");
    // A menu left open lets the screen blank; the game decides for itself while it runs.
    (void)SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    wayland_before_init();
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        std::fprintf(stderr, "launcher: SDL could not start: %s\n", SDL_GetError());
        return 1;
    }
    // SIGHUP would end the launcher at once, without the exit save and with the game left
    // running. The game gets the default back when it is executed.
    struct sigaction hangup {};
    hangup.sa_handler = on_hangup;
    hangup.sa_flags = SA_RESTART;
    sigemptyset(&hangup.sa_mask);
    (void)sigaction(SIGHUP, &hangup, nullptr);
    const char *base = SDL_GetBasePath();
    std::snprintf(base_dir, sizeof base_dir, "%s", base != nullptr ? base : "./");

    char config_dir[PATH_SIZE];
    find_dirs(config_dir);
    if (config_dir[0] != '\0') {
        mkdir_p(config_dir);
    }
    if (save_dir[0] != '\0') {
        mkdir_p(save_dir);
    }
    cfg_load();
    rom_check();
    pick_lock = SDL_CreateMutex();

    // Hidden until the renderer exists: a renderer may need another kind of window, and SDL
    // then replaces the first one, which the desktop would have shown for a moment.
    SDL_Window *window =
        SDL_CreateWindow("Torvane", 2 * SCREEN_W, 2 * SCREEN_H,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY | SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        std::fprintf(stderr, "launcher: no window: %s\n", SDL_GetError());
        return 1;
    }
    ren = create_renderer(window);
    if (ren == nullptr) {
        // Where the window has no framebuffer of its own (Wayland), every renderer draws
        // through OpenGL, and SDL's "Couldn't find matching render driver" then means that
        // the machine has no OpenGL driver, which says nothing to a player.
        char why[512];
        std::snprintf(why, sizeof why, "%s", SDL_GetError());
        const bool framebuffer = SDL_GetWindowSurface(window) != nullptr;
        std::fprintf(
            stderr, "launcher: no window: %s%s\n",
            framebuffer ? "" : "no OpenGL driver (Mesa's EGL and DRI drivers are missing): ", why);
        return 1;
    }
    // The desktop shows the menu entry's icon where one is installed; this one shows in a
    // taskbar and the window switcher even where none is (the portable archive).
    if (SDL_Surface *icon = make_icon()) {
        (void)SDL_SetWindowIcon(window, icon);
        SDL_DestroySurface(icon);
    }
    limit_window_size(window);
    (void)SDL_SetRenderVSync(ren, 1);
    frame_setup(window);
    SDL_Texture *background = load_background();
    SDL_ShowWindow(window);
    pointer_may_rest(window, true);
    if (rom_state == ROM_INVALID) {
        set_status("THE SAVED ROM IS NOT VALID: CHOOSE AGAIN", ERROR_RGB);
    }

    while (!run_frame(window, background)) {
    }
    close_dialog();

    // A lock that another launcher holds is waited for a moment, never for long: a stuck
    // launcher must not keep this one from ending.
    (void)cfg_save_within(2000);
    SDL_Quit();
    return 0;
}
