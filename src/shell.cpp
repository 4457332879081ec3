// Shell: start-up (SDL, the per-user directories, the window, renderer and background),
// the frame loop with all input handling and the pick take-over, the screenshot mode, and
// shutdown. What a row does is launch.cpp's; what a frame shows is screen.cpp's.
#include "launcher.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char base_dir[PATH_SIZE];   // set once at start-up
char cfg_path[PATH_SIZE];   // set once at start-up
char save_dir[PATH_SIZE];   // set once at start-up
char rom_path[PATH_SIZE];   // cfg_load, then each pick take-over
char picked[PATH_SIZE];     // deliver_pick, under the pick lock
bool picked_new = false;    // set by deliver_pick, cleared by the take-over
bool dialog_failed = false; // set by deliver_dialog_failure, cleared by the take-over
// The path waiting in the hand-off slot did not fit in it; under the pick lock, with `picked`.
static bool picked_too_long = false;
SDL_Mutex *pick_lock;       // created at start-up, never destroyed before SDL_Quit
int sel = ROW_PLAY;         // moved by input and by activate
bool show_controls = false; // set by activate, cleared by input
int rom_state = ROM_NONE;   // rom_check alone
SDL_Renderer *ren;          // created at start-up; tests point it at their own renderer
char status[128];           // set_status alone
Uint8 status_r = 255, status_g = 255, status_b = 255;

// Stands in for the pick lock when SDL could not create a mutex, so that the dialog's
// thread and the take-over still never touch the hand-off slot together.
static SDL_SpinLock pick_spin;

// A file of the drop in progress has been taken; cleared when a drop begins or completes.
static bool drop_taken = false;

// The window has just appeared or moved, and the pointer may rest under it (see
// player_moved_pointer): set by pointer_may_rest, cleared by the first motion of the pointer
// itself.
static bool pointer_settling = false;
// X11: where the pointer was on the screen at that moment (`rest_on_screen` set), which every
// motion is held against while the pointer settles.
static bool rest_on_screen = false;
static int rest_sx = 0, rest_sy = 0;
// Elsewhere (Wayland tells no client where the pointer is on the screen): the place, in window
// coordinates, of the enter that came as the window appeared, once it has come.
static bool rest_known = false;
static float rest_x = 0, rest_y = 0;
// The event before was the pointer entering the window: the motion after it is the enter's.
// Set and cleared by handle_event.
static bool pointer_entered = false;
// Frames presented since the window was last shown, counted by run_frame up to
// APPEARING_FRAMES.
static int frames_since_shown = 0;

// Set by on_hangup when the terminal closes or the session ends (SIGHUP); the next frame
// ends the run, as SDL's own handler does for SIGTERM and SIGINT.
static volatile std::sig_atomic_t hung_up = 0;

// When the last frame was presented, in SDL's nanoseconds; 0 before the first. Set by pace.
static Uint64 last_present = 0;

void set_status(const char *msg, Uint8 r, Uint8 g, Uint8 b) {
    std::snprintf(status, sizeof status, "%s", msg);
    status_r = r;
    status_g = g;
    status_b = b;
}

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
// The hand-off slot
// ---------------------------------------------------------------------------

void pick_acquire() {
    if (pick_lock != nullptr) {
        SDL_LockMutex(pick_lock);
    } else {
        SDL_LockSpinlock(&pick_spin);
    }
}

void pick_release() {
    if (pick_lock != nullptr) {
        SDL_UnlockMutex(pick_lock);
    } else {
        SDL_UnlockSpinlock(&pick_spin);
    }
}

void deliver_pick(const char *path) {
    pick_acquire();
    picked_too_long =
        std::snprintf(picked, sizeof picked, "%s", path) >= static_cast<int>(sizeof picked);
    picked_new = true;
    pick_release();
}

void deliver_dialog_failure() {
    pick_acquire();
    dialog_failed = true;
    pick_release();
}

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

// libX11 and the X display that SDL opened for `window`, for the questions that only the X
// server can answer; null (and no display) on every other video driver. SDL has libX11
// loaded already: this only finds it again. The caller unloads it.
static SDL_SharedObject *x11_of(SDL_Window *window, void **display) {
    *display = SDL_GetPointerProperty(SDL_GetWindowProperties(window),
                                      SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    return *display != nullptr ? SDL_LoadObject("libX11.so.6") : nullptr;
}

// Which keys (by X11 key code) are physically down now, through libX11's XQueryKeymap on the
// display that SDL opened. False when that cannot be known: on every other video driver
// (Wayland, offscreen), which then holds nothing back after the game.
static bool keys_down(SDL_Window *window, bool down[256]) {
    void *display = nullptr;
    SDL_SharedObject *x11 = x11_of(window, &display);
    if (x11 == nullptr) {
        return false;
    }
    using QueryKeymap = int (*)(void *, char *);
    const auto query = reinterpret_cast<QueryKeymap>(SDL_LoadFunction(x11, "XQueryKeymap"));
    char keys[32];
    const bool ok = query != nullptr && query(display, keys) != 0;
    if (ok) {
        for (int code = 0; code < 256; code++) {
            down[code] = (keys[code / 8] >> (code % 8) & 1) != 0;
        }
    }
    SDL_UnloadObject(x11);
    return ok;
}

// Where the pointer is on the screen, in the X server's pixels, asked of the server itself
// (SDL's own answer is a copy that only the pointer's raw motion renews). False where that
// cannot be known: on every other video driver (Wayland tells no client).
static bool pointer_on_screen(SDL_Window *window, int *x, int *y) {
    void *display = nullptr;
    SDL_SharedObject *x11 = x11_of(window, &display);
    if (x11 == nullptr) {
        return false;
    }
    using DefaultRoot = unsigned long (*)(void *);
    using QueryPointer = int (*)(void *, unsigned long, unsigned long *, unsigned long *, int *,
                                 int *, int *, int *, unsigned int *);
    const auto root_of = reinterpret_cast<DefaultRoot>(SDL_LoadFunction(x11, "XDefaultRootWindow"));
    const auto query = reinterpret_cast<QueryPointer>(SDL_LoadFunction(x11, "XQueryPointer"));
    bool ok = false;
    if (root_of != nullptr && query != nullptr) {
        unsigned long root = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned int mask = 0;
        ok = query(display, root_of(display), &root, &child, x, y, &wx, &wy, &mask) != 0;
    }
    SDL_UnloadObject(x11);
    return ok;
}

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
    const char *name = SDL_GetRendererName(r);
    if (std::strcmp(name, "opengl") != 0 && std::strcmp(name, "opengles2") != 0) {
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

// Keys (by X11 key code, the event's raw code) that were held when the window came back
// after the game; each is ignored until it is released.
static bool held_back[256];
// Some entry of held_back may be set, so each frame looks whether its key is up yet.
static bool held_back_any = false;
// Keys (by X11 key code) whose press the launcher has seen since the window was last shown,
// and not yet their release.
static bool press_seen[256];

// Mouse buttons that SDL holds down though they are up; see note_stale_buttons.
static SDL_MouseButtonFlags stale_buttons = 0;

// Drops the key, mouse-button and gamepad-button presses that wait in SDL's queue: what was
// pressed before the window hid for the game, or while it was hidden, must not act on the
// menu that comes back. Mouse-button releases go too: one of before must not stand for a
// press (see note_stale_buttons).
static void drop_queued_presses() {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_EVENT_KEY_DOWN);
    SDL_FlushEvent(SDL_EVENT_MOUSE_BUTTON_DOWN);
    SDL_FlushEvent(SDL_EVENT_MOUSE_BUTTON_UP);
    SDL_FlushEvent(SDL_EVENT_GAMEPAD_BUTTON_DOWN);
}

// Remembers which keys are held down right now, so that none of them acts until it has been
// released. Only X11 replays a key held since before as a fresh press (the server's
// auto-repeat); elsewhere nothing is held back.
static void hold_back_held_keys(SDL_Window *window) {
    std::memset(held_back, 0, sizeof held_back);
    held_back_any = keys_down(window, held_back);
}

// Which keys (by X11 key code) have an event of `type` waiting in SDL's queue: releases, or
// fresh presses (not repeats). Called just after the keymap's round trip, which has brought in
// every event sent before it; the pump puts them in SDL's queue, where they can be seen.
static void keys_queued(SDL_EventType type, bool queued[256]) {
    SDL_PumpEvents();
    std::memset(queued, 0, 256 * sizeof queued[0]);
    SDL_Event ev[64];
    const int n = SDL_PeepEvents(ev, static_cast<int>(std::size(ev)), SDL_PEEKEVENT, type, type);
    for (int i = 0; i < n; i++) {
        if (ev[i].key.raw < 256 && !(type == SDL_EVENT_KEY_DOWN && ev[i].key.repeat)) {
            queued[ev[i].key.raw] = true;
        }
    }
}

// Until this time (SDL's ticks, in ms), each frame looks for keys that went down elsewhere;
// see hold_back_unseen_keys.
static Uint64 watch_keys_until = 0;
// How long after the keyboard comes that a key held elsewhere may still turn up as down:
// less than any auto-repeat delay (sway's is 600 ms, X's 660), past which its repeats come.
constexpr Uint64 WATCH_KEYS_MS = 500;

// A key that is down but whose press the launcher did not see was pressed elsewhere (in the
// game, in another window), and its repeats must not act: it is held back until released.
// Under Xwayland such a key turns up as down only a moment after the keyboard comes to the
// window (Xwayland learns of it from the compositor separately from the focus), and its
// auto-repeat then sends it as fresh presses; so this runs when the keyboard comes, and on
// every frame for WATCH_KEYS_MS after. A press that waits in the queue is a fresh one.
static void hold_back_unseen_keys(SDL_Window *window) {
    bool down[256];
    if (!keys_down(window, down)) {
        return;
    }
    bool press_queued[256];
    keys_queued(SDL_EVENT_KEY_DOWN, press_queued);
    for (int code = 0; code < 256; code++) {
        if (down[code] && !press_seen[code] && !press_queued[code]) {
            held_back[code] = true;
            held_back_any = true;
        }
    }
}

// A held-back key that was let go while the window had no keyboard never sends its
// release to the launcher; forget it as soon as it is up, so its next press counts. A key
// whose release waits in the queue stays held back: in front of that release there may be
// one last auto-repeated press, which must not act, and the release itself ends the hold.
static void release_held_back(SDL_Window *window) {
    bool down[256];
    if (!held_back_any || !keys_down(window, down)) {
        return;
    }
    bool release_queued[256];
    keys_queued(SDL_EVENT_KEY_UP, release_queued);
    held_back_any = false;
    for (int code = 0; code < 256; code++) {
        held_back[code] = held_back[code] && (down[code] || release_queued[code]);
        held_back_any = held_back_any || held_back[code];
    }
}

// A key held since before the window came back reaches SDL as a fresh press once the X
// server repeats it; it must not act (a held Escape that quit the game would quit the
// launcher too). Returns true when the event is such a key's, which it then swallows.
static bool held_back_key(const SDL_Event *ev) {
    if ((ev->type != SDL_EVENT_KEY_DOWN && ev->type != SDL_EVENT_KEY_UP) || ev->key.raw >= 256) {
        return false;
    }
    if (held_back[ev->key.raw]) {
        if (ev->type == SDL_EVENT_KEY_UP) {
            held_back[ev->key.raw] = false;
        }
        return true;
    }
    // A repeat counts only after its own press, seen while the window was shown.
    if (ev->type == SDL_EVENT_KEY_DOWN && ev->key.repeat && !press_seen[ev->key.raw]) {
        return true;
    }
    press_seen[ev->key.raw] = ev->type == SDL_EVENT_KEY_DOWN;
    return false;
}

// Notes the mouse buttons that SDL holds down though they are up: pressed just before the
// window hid for the game, their release went to another window. SDL ignores the next press
// of such a button and reports only its release, which then counts as the press.
static void note_stale_buttons() {
    stale_buttons =
        SDL_GetMouseState(nullptr, nullptr) & ~SDL_GetGlobalMouseState(nullptr, nullptr);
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

// The release of a stale button stands for the press that SDL did not report. Returns true
// when the event was such a release, handled as that press.
static bool stale_button_event(const SDL_Event *ev, SDL_Window *window, bool *quit) {
    if (ev->type != SDL_EVENT_MOUSE_BUTTON_DOWN && ev->type != SDL_EVENT_MOUSE_BUTTON_UP) {
        return false;
    }
    const SDL_MouseButtonFlags mask = SDL_BUTTON_MASK(ev->button.button);
    if ((stale_buttons & mask) == 0) {
        return false;
    }
    stale_buttons &= ~mask;
    if (ev->type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
        return false; // SDL knew better: an ordinary press
    }
    SDL_Event press = *ev;
    press.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    press.button.down = true;
    handle_event(&press, window, quit);
    return true;
}

WindowPlace window_place(SDL_Window *window) {
    WindowPlace p{};
    p.known = SDL_GetWindowPosition(window, &p.x, &p.y) && SDL_GetWindowSize(window, &p.w, &p.h);
    p.maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    return p;
}

// How many frames after the window is shown an enter still comes from the window appearing
// under the pointer, where nothing says where the pointer is on the screen: the compositor
// sends that enter in answer to the window's first frame, and presents are paced by it.
constexpr int APPEARING_FRAMES = 30;

// The window has just appeared (`shown`) or moved: a pointer that stays where it is on the
// screen must select nothing. On X11 its place on the screen is kept to compare each motion
// with; elsewhere only the enter that comes as the window appears is a resting place.
static void pointer_may_rest(SDL_Window *window, bool shown) {
    pointer_settling = true;
    if (shown) {
        frames_since_shown = 0;
        rest_known = false;
    }
    rest_on_screen = pointer_on_screen(window, &rest_sx, &rest_sy);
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
    std::memset(press_seen, 0, sizeof press_seen);
    hold_back_held_keys(window);
    note_stale_buttons();
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

enum Action { ACT_NONE, ACT_UP, ACT_DOWN, ACT_BACK, ACT_FORWARD, ACT_CONFIRM, ACT_QUIT };

// Keys by key code (the layout's key, not the scan code).
static const struct {
    SDL_Keycode key;
    Action action;
} key_map[] = {
    {SDLK_UP, ACT_UP},
    {SDLK_DOWN, ACT_DOWN},
    {SDLK_LEFT, ACT_BACK},
    {SDLK_RIGHT, ACT_FORWARD},
    {SDLK_RETURN, ACT_CONFIRM},
    {SDLK_SPACE, ACT_CONFIRM},
    {SDLK_KP_ENTER, ACT_CONFIRM},
    {SDLK_ESCAPE, ACT_QUIT},
};

static const struct {
    Uint8 button;
    Action action;
} button_map[] = {
    {SDL_GAMEPAD_BUTTON_DPAD_UP, ACT_UP},     {SDL_GAMEPAD_BUTTON_DPAD_DOWN, ACT_DOWN},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, ACT_BACK}, {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, ACT_FORWARD},
    {SDL_GAMEPAD_BUTTON_SOUTH, ACT_CONFIRM},  {SDL_GAMEPAD_BUTTON_START, ACT_CONFIRM},
    {SDL_GAMEPAD_BUTTON_EAST, ACT_QUIT},
};

static void do_action(Action a, SDL_Window *window, bool *quit) {
    const bool on_option = is_option_row(sel);
    switch (a) {
    case ACT_UP:
        sel = (sel + ROW_COUNT - 1) % ROW_COUNT;
        break;
    case ACT_DOWN:
        sel = (sel + 1) % ROW_COUNT;
        break;
    case ACT_BACK:
    case ACT_FORWARD:
        if (on_option) {
            opt_cycle(sel - ROW_FIRST_OPTION, a == ACT_BACK ? -1 : +1);
        }
        break;
    case ACT_CONFIRM:
        if (sel == ROW_QUIT) {
            *quit = true;
        } else {
            activate(window, 0);
        }
        break;
    case ACT_QUIT:
        *quit = true;
        break;
    case ACT_NONE:
        break;
    }
}

// Whether a motion is the player's: not the window appearing, coming back or moving under a
// pointer that stays where it is, which SDL reports as motions too (at the pointer's place in
// the window that has just appeared, or at the places that a still pointer takes in a window
// that a window manager moves). Any move of the pointer itself is, the first one included,
// even a single jump from outside the window.
static bool player_moved_pointer(const SDL_Event *ev, SDL_Window *window) {
    const bool entered = pointer_entered;
    pointer_entered = false;
    if (!pointer_settling) {
        return true;
    }
    int x = 0, y = 0;
    if (rest_on_screen && pointer_on_screen(window, &x, &y)) {
        if (x == rest_sx && y == rest_sy) {
            return false;
        }
    } else if (rest_known) {
        if (ev->motion.x == rest_x && ev->motion.y == rest_y) {
            return false;
        }
    } else if (entered && frames_since_shown < APPEARING_FRAMES) {
        rest_known = true;
        rest_x = ev->motion.x;
        rest_y = ev->motion.y;
        return false;
    }
    pointer_settling = false;
    return true;
}

// Moves `sel` to the row under the pointer; false when the pointer is over no row.
static bool point_at_row(const SDL_Event *ev) {
    SDL_Event e = *ev;
    (void)SDL_ConvertEventToRenderCoordinates(ren, &e);
    const int row = e.type == SDL_EVENT_MOUSE_MOTION ? row_at(e.motion.x, e.motion.y)
                                                     : row_at(e.button.x, e.button.y);
    if (row < 0) {
        return false;
    }
    sel = row;
    return true;
}

static void handle_controls_page(const SDL_Event *ev) {
    switch (ev->type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        show_controls = false;
        break;
    default:
        break;
    }
}

static void handle_menu(const SDL_Event *ev, SDL_Window *window, bool *quit) {
    switch (ev->type) {
    case SDL_EVENT_KEY_DOWN:
        for (const auto &k : key_map) {
            if (k.key == ev->key.key) {
                do_action(k.action, window, quit);
            }
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        for (const auto &b : button_map) {
            if (b.button == ev->gbutton.button) {
                do_action(b.action, window, quit);
            }
        }
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (point_at_row(ev)) {
            if (sel == ROW_QUIT) {
                *quit = true;
            } else {
                activate(window, ev->button.button == SDL_BUTTON_RIGHT ? -1 : 0);
            }
        }
        break;
    default:
        break;
    }
}

void handle_event(const SDL_Event *ev, SDL_Window *window, bool *quit) {
    if (ev->type == SDL_EVENT_WINDOW_FOCUS_GAINED) {
        hold_back_unseen_keys(window);
        watch_keys_until = SDL_GetTicks() + WATCH_KEYS_MS;
    }
    if (held_back_key(ev) || stale_button_event(ev, window, quit)) {
        return;
    }
    if (ev->type != SDL_EVENT_MOUSE_MOTION) {
        pointer_entered = ev->type == SDL_EVENT_WINDOW_MOUSE_ENTER;
    }
    if (ev->type == SDL_EVENT_WINDOW_MOVED) {
        pointer_may_rest(window, false);
    }
    if (ev->type == SDL_EVENT_QUIT) {
        *quit = true;
    } else if (ev->type == SDL_EVENT_DROP_BEGIN || ev->type == SDL_EVENT_DROP_COMPLETE) {
        drop_taken = false;
    } else if (ev->type == SDL_EVENT_DROP_FILE) {
        // A file dropped on either page is a pick, as if the dialog had delivered it; of
        // several dropped at once only the first counts. Only an absolute path names a
        // local file: SDL turns a bare name in the drop's list into an empty path.
        if (!drop_taken && ev->drop.data != nullptr && ev->drop.data[0] == '/') {
            deliver_pick(ev->drop.data);
            drop_taken = true;
        }
    } else if (ev->type == SDL_EVENT_GAMEPAD_ADDED) {
        // On either page; the gamepad is never closed, SDL_Quit does that.
        (void)SDL_OpenGamepad(ev->gdevice.which);
    } else if (ev->type == SDL_EVENT_MOUSE_MOTION) {
        // On either page the selection follows the pointer when the player moves it; motion
        // never acts.
        if (player_moved_pointer(ev, window)) {
            (void)point_at_row(ev);
        }
    } else if (show_controls) {
        handle_controls_page(ev);
    } else {
        handle_menu(ev, window, quit);
    }
}

// ---------------------------------------------------------------------------
// Frame loop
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
// Set by run_frame.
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
    if (std::strcmp(SDL_GetRendererName(ren), SDL_SOFTWARE_RENDERER) == 0) {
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
    // The window keeps the logical screen for the pointer's coordinates; the copy goes past it.
    logical_screen(false);
    (void)SDL_RenderTexture(ren, composed, nullptr, nullptr);
    logical_screen(true);
}

// Set in the refresh in which the window's size changed. On SDL 3.2.10's OpenGL renderer
// (Mesa's, here) the frame drawn then comes out cut to the old size, and read back shifted by
// the change in height; the one after it is whole. So that one is drawn again, and a
// screenshot waits for it.
static bool size_settling = false;
// The window's size in pixels as last reported, or as it was when its renderer was made: SDL
// also reports a size that has not changed (when the window is shown).
static int window_px_w = 0, window_px_h = 0;

// Saves the whole window as it shows, bars included, to `path`.
static void save_window_shot(const char *path) {
    // With the logical screen on, SDL 3.2.10 reads the letterboxed area shifted by the bar's
    // width once more.
    logical_screen(false);
    SDL_Surface *frame = SDL_RenderReadPixels(ren, nullptr);
    logical_screen(true);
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

bool run_frame(SDL_Window *window, SDL_Texture *background) {
    // A hang-up is a quit like any other: the frame is finished and the settings saved.
    bool quit = hung_up != 0;
    if (size_settling) {
        drawn_valid = false;
        size_settling = false;
    }
    release_held_back(window);
    if (SDL_GetTicks() < watch_keys_until) {
        hold_back_unseen_keys(window);
    }
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        // A window event (shown, exposed, resized, moved to another display) or a lost render
        // target may leave other pixels in the window: the next frame is drawn again.
        if ((ev.type >= SDL_EVENT_WINDOW_FIRST && ev.type <= SDL_EVENT_WINDOW_LAST) ||
            ev.type == SDL_EVENT_RENDER_TARGETS_RESET || ev.type == SDL_EVENT_RENDER_DEVICE_RESET) {
            drawn_valid = false;
        }
        // SDL 3.2.10 rescales the logical screen to a new size but keeps the old viewport,
        // so the first frame at the new size would be cut off where the old one ended.
        if (ev.type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED) {
            logical_screen(true);
            if (ev.window.data1 != window_px_w || ev.window.data2 != window_px_h) {
                window_px_w = ev.window.data1;
                window_px_h = ev.window.data2;
                size_settling = true;
            }
        }
        // A new device: the textures must be made again.
        if (ev.type == SDL_EVENT_RENDER_DEVICE_RESET && composed_by == ren) {
            SDL_DestroyTexture(composed);
            composed = nullptr;
            composed_by = nullptr;
        }
        handle_event(&ev, window, &quit);
    }
    pick_takeover();
    cfg_poll();
    show_frame(frame_key(background), background);
    if (const char *shot = std::getenv("LAUNCHER_SHOT")) {
        // Of the frame after the window's size changed (see size_settling).
        if (!size_settling) {
            save_window_shot(shot);
        }
        SDL_RenderPresent(ren);
        return quit || !size_settling;
    }
    SDL_RenderPresent(ren);
    pace(window);
    if (frames_since_shown < APPEARING_FRAMES) {
        frames_since_shown++;
    }
    return quit;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown
// ---------------------------------------------------------------------------

SDL_Texture *load_background() {
    char path[1200];
    std::snprintf(path, sizeof path, "%slauncher-bg.bmp", base_dir);
    SDL_Surface *pic = SDL_LoadBMP(path);
    if (pic == nullptr) {
        // DATA_FROM_BIN: the installed data directory seen from the installed launcher's,
        // "../share" unless a packager moved them (a Debian games layout: "../share/games").
        std::snprintf(path, sizeof path, "%s" DATA_FROM_BIN "/torvane/launcher-bg.bmp", base_dir);
        pic = SDL_LoadBMP(path);
    }
    if (pic == nullptr) {
        return nullptr;
    }
    SDL_Texture *tex = SDL_CreateTextureFromSurface(ren, pic);
    SDL_DestroySurface(pic);
    if (tex != nullptr) {
        (void)SDL_SetTextureColorMod(tex, 110, 110, 110);
    }
    return tex;
}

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
    // On Wayland, decorations through libdecor from the start: it takes the compositor's own
    // where there are any and draws them where there are none. Left to itself, SDL 3.2.10
    // starts without libdecor and switches to it when the compositor asks for client-side
    // decorations (cage, for one), and that switch never returns from SDL_ShowWindow.
    (void)SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_PREFER_LIBDECOR, "1");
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
    (void)SDL_GetWindowSizeInPixels(window, &window_px_w, &window_px_h);
    // The desktop shows the menu entry's icon where one is installed; this one shows in a
    // taskbar and the window switcher even where none is (the portable archive).
    if (SDL_Surface *icon = make_icon()) {
        (void)SDL_SetWindowIcon(window, icon);
        SDL_DestroySurface(icon);
    }
    // Below one window pixel a unit the block font's cells merge and the text cannot be read.
    // Not on Wayland: there SDL keeps the window's buffer at least this large whatever size
    // the compositor gives it, and a tiling compositor's smaller tile then cuts the menu off.
    // The screen is letterboxed into any size it gets instead.
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") != 0) {
        (void)SDL_SetWindowMinimumSize(window, SCREEN_W, SCREEN_H);
    }
    (void)SDL_SetRenderVSync(ren, 1);
    logical_screen(true);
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
