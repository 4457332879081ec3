// Input: what a key, a gamepad button, a click, a motion or a drop does on either page, and
// which do not count: keys held from before or pressed elsewhere, buttons whose release went
// elsewhere, motions of a window appearing under a still pointer. What a row does is
// launch.cpp's; the events come from shell.cpp's `run_frame`.
#include "launcher.h"

#include <cstring>
#include <iterator>

// ---------------------------------------------------------------------------
// X11 probes: what only the X server can tell. Other drivers get "cannot know".
// ---------------------------------------------------------------------------

// SDL's X11 driver gives a key event the X key code as its raw code, always below 256 (the 32
// bytes of XQueryKeymap): the size of every table of keys here. No higher code is held back.
constexpr int X11_KEY_CODES = 256;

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
// (Wayland, offscreen), which then holds nothing back.
static bool keys_down(SDL_Window *window, bool down[X11_KEY_CODES]) {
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
        for (int code = 0; code < X11_KEY_CODES; code++) {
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

// ---------------------------------------------------------------------------
// Keys held from before, or pressed elsewhere
// ---------------------------------------------------------------------------

// Keys (by X11 key code, the event's raw code) that were down when the window came back or
// that went down elsewhere; each is ignored until it is released.
static bool held_back[X11_KEY_CODES];
// Some entry of held_back may be set, so each frame looks whether its key is up yet.
static bool held_back_any = false;
// Keys (by X11 key code) pressed since the window was last shown, and not yet released.
static bool press_seen[X11_KEY_CODES];

// Which keys (by X11 key code) have an event of `type` waiting in SDL's queue: releases, or
// fresh presses (not repeats). Called just after the keymap's round trip, which has brought in
// every event sent before it; the pump puts them in SDL's queue, where they can be seen.
static void keys_queued(SDL_EventType type, bool queued[X11_KEY_CODES]) {
    SDL_PumpEvents();
    std::memset(queued, 0, X11_KEY_CODES * sizeof queued[0]);
    SDL_Event ev[64];
    const int n = SDL_PeepEvents(ev, static_cast<int>(std::size(ev)), SDL_PEEKEVENT, type, type);
    for (int i = 0; i < n; i++) {
        if (ev[i].key.raw < X11_KEY_CODES && !(type == SDL_EVENT_KEY_DOWN && ev[i].key.repeat)) {
            queued[ev[i].key.raw] = true;
        }
    }
}

// Until this time (SDL's ticks, in ms), each frame looks for keys that went down elsewhere.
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
static void hold_keys_pressed_elsewhere(SDL_Window *window) {
    bool down[X11_KEY_CODES];
    if (!keys_down(window, down)) {
        return;
    }
    bool press_queued[X11_KEY_CODES];
    keys_queued(SDL_EVENT_KEY_DOWN, press_queued);
    for (int code = 0; code < X11_KEY_CODES; code++) {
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
static void end_holds_of_released_keys(SDL_Window *window) {
    bool down[X11_KEY_CODES];
    if (!held_back_any || !keys_down(window, down)) {
        return;
    }
    bool release_queued[X11_KEY_CODES];
    keys_queued(SDL_EVENT_KEY_UP, release_queued);
    held_back_any = false;
    for (int code = 0; code < X11_KEY_CODES; code++) {
        held_back[code] = held_back[code] && (down[code] || release_queued[code]);
        held_back_any = held_back_any || held_back[code];
    }
}

// A key held since before the window came back reaches SDL as a fresh press once the X
// server repeats it; it must not act (a held Escape that quit the game would quit the
// launcher too). Returns true when the event is such a key's, and swallows it: its release
// ends the hold. Every other key event is noted in press_seen.
static bool swallow_held_key(const SDL_Event *ev) {
    if ((ev->type != SDL_EVENT_KEY_DOWN && ev->type != SDL_EVENT_KEY_UP) ||
        ev->key.raw >= X11_KEY_CODES) {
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

// The keyboard came: a key down whose press went elsewhere is held back, now and for a while.
static void keyboard_arrived(SDL_Window *window) {
    hold_keys_pressed_elsewhere(window);
    watch_keys_until = SDL_GetTicks() + WATCH_KEYS_MS;
}

void input_each_frame(SDL_Window *window) {
    end_holds_of_released_keys(window);
    if (SDL_GetTicks() < watch_keys_until) {
        hold_keys_pressed_elsewhere(window);
    }
}

// ---------------------------------------------------------------------------
// Mouse buttons whose release went elsewhere
// ---------------------------------------------------------------------------

// Mouse buttons that SDL holds down though they are up; see note_stale_buttons.
static SDL_MouseButtonFlags stale_buttons = 0;

// Notes the mouse buttons that SDL holds down though they are up: pressed just before the
// window hid for the game, their release went to another window. SDL ignores the next press
// of such a button and reports only its release, which then counts as the press.
static void note_stale_buttons() {
    stale_buttons =
        SDL_GetMouseState(nullptr, nullptr) & ~SDL_GetGlobalMouseState(nullptr, nullptr);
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

void hold_what_is_down(SDL_Window *window) {
    std::memset(press_seen, 0, sizeof press_seen);
    std::memset(held_back, 0, sizeof held_back);
    held_back_any = keys_down(window, held_back);
    note_stale_buttons();
}

// ---------------------------------------------------------------------------
// The pointer resting under a window that appears or moves
// ---------------------------------------------------------------------------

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
// frames_presented() when the window was last shown.
static Uint64 shown_at_frame = 0;

// How many frames after the window is shown an enter still comes from the window appearing
// under the pointer, where nothing says where the pointer is on the screen: the compositor
// sends that enter in answer to the window's first frame, and presents are paced by it.
constexpr int APPEARING_FRAMES = 30;

void pointer_may_rest(SDL_Window *window, bool shown) {
    pointer_settling = true;
    if (shown) {
        shown_at_frame = frames_presented();
        rest_known = false;
    }
    rest_on_screen = pointer_on_screen(window, &rest_sx, &rest_sy);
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
    } else if (entered && frames_presented() - shown_at_frame < APPEARING_FRAMES) {
        rest_known = true;
        rest_x = ev->motion.x;
        rest_y = ev->motion.y;
        return false;
    }
    pointer_settling = false;
    return true;
}

// ---------------------------------------------------------------------------
// Keys, buttons, clicks and drops
// ---------------------------------------------------------------------------

// A file of the drop in progress has been taken; cleared when a drop begins or completes.
static bool drop_taken = false;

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
        keyboard_arrived(window);
    }
    if (swallow_held_key(ev) || stale_button_event(ev, window, quit)) {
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
