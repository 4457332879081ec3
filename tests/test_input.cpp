// Input through the one-event handler and whole frames: keys, gamepad buttons (from SDL's
// virtual gamepad), the mouse bands in the letterboxed logical screen, the controls page,
// the quit rule, the pick take-over and dropped files.
#include "launcher.h"
#include "sdl_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

// Feeds hand-made SDL events to the launcher's handler, singly or through whole frames, and
// compares the launcher's globals (sel, opt, show_controls, status, rom_path) and the saved
// launcher.cfg with what the tables expect. Small builders make the events; handle passes one
// straight to handle_event, while SDL_PushEvent with run_frame covers queued ones. The globals
// outlive a test, so the fixture resets them, points cfg_path into a temporary folder and restores
// the 1024 by 640 window before a test body runs. Loops whose rows change options reset again for
// each row, so those rows do not depend on their order.
struct Input : testing::Test {
    TempDir t;
    void SetUp() override {
        reset_launcher_state();
        std::snprintf(cfg_path, sizeof cfg_path, "%s", (t / "launcher.cfg").c_str());
        SDL_SetWindowSize(test_window, 1024, 640);
        SDL_SyncWindow(test_window);
        flush();
    }
    // Pumping comes first: it moves what the system still holds, such as the resize events from
    // SetUp, into SDL's queue, where the flush can drop it. Without it they could turn up later in
    // a test's run_frame.
    static void flush() {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    // Whether launcher.cfg is there once the saves asked for have landed.
    bool saved() const {
        cfg_flush();
        return exists(t / "launcher.cfg");
    }
    // Goes before the event under test, so that saved() tells of that event's save and not of an
    // earlier one. A missing file is no error.
    void unsave() const { std::filesystem::remove(t / "launcher.cfg"); }
};

SDL_Event key(SDL_Keycode k, bool repeat = false, Uint32 type = SDL_EVENT_KEY_DOWN) {
    SDL_Event e{};
    e.type = type;
    e.key.key = k;
    // Follows from the type, so a key-up event cannot claim that its key is down.
    e.key.down = type == SDL_EVENT_KEY_DOWN;
    e.key.repeat = repeat;
    e.key.windowID = SDL_GetWindowID(test_window);
    return e;
}

// Mouse events at logical (x, y), given in window pixels as SDL delivers them.
SDL_Event motion(float x, float y, float zoom = 2, float left = 0) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(test_window);
    // With the defaults, logical (100, 72) becomes window pixel (200, 144). `left` shifts x alone,
    // because the windows used here have bars at the sides but none above or below.
    e.motion.x = left + x * zoom;
    e.motion.y = y * zoom;
    return e;
}

// A press unless `type` says otherwise; the coordinates scale as in motion. Zoom and left come
// last because just the letterbox test needs to set them.
SDL_Event click(float x, float y, Uint8 button = SDL_BUTTON_LEFT,
                Uint32 type = SDL_EVENT_MOUSE_BUTTON_DOWN, float zoom = 2, float left = 0) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(test_window);
    e.button.button = button;
    e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.clicks = 1;
    e.button.x = left + x * zoom;
    e.button.y = y * zoom;
    return e;
}

bool handle(const SDL_Event &e) {
    // Starts false for each event, so the result is this event's own quit request and not one
    // carried over from an earlier call.
    bool quit = false;
    handle_event(&e, test_window, &quit);
    return quit;
}

TEST_F(Input, MenuKeys) {
    // A row with option -1 expects all options to keep their defaults. Otherwise `start` is put
    // into that option before the key and `value` is expected after it, so a wrap can be tested
    // from either end: 0 goes left to 3, and 3 goes right to 0.
    const struct {
        const char *what;
        int from;
        SDL_Event ev;
        int to;
        bool quit = false, saves = false;
        int option = -1, start = -1, value = -1; // the option that changes: from, to
    } cases[] = {
        {.what = "up wraps", .from = ROW_PLAY, .ev = key(SDLK_UP), .to = ROW_QUIT},
        {.what = "down wraps", .from = ROW_QUIT, .ev = key(SDLK_DOWN), .to = ROW_PLAY},
        {.what = "up",
         .from = ROW_FIRST_OPTION + 3,
         .ev = key(SDLK_UP),
         .to = ROW_FIRST_OPTION + 2},
        {.what = "a repeat acts like a press",
         .from = ROW_FIRST_OPTION + 3,
         .ev = key(SDLK_DOWN, true),
         .to = ROW_FIRST_OPTION + 4},
        {.what = "key up does nothing",
         .from = ROW_FIRST_OPTION + 3,
         .ev = key(SDLK_DOWN, false, SDL_EVENT_KEY_UP),
         .to = ROW_FIRST_OPTION + 3},
        {.what = "left from 0 wraps to the last",
         .from = ROW_FIRST_OPTION + 1,
         .ev = key(SDLK_LEFT),
         .to = ROW_FIRST_OPTION + 1,
         .saves = true,
         .option = 1,
         .start = 0,
         .value = 3},
        {.what = "right from the last wraps to 0",
         .from = ROW_FIRST_OPTION + 1,
         .ev = key(SDLK_RIGHT),
         .to = ROW_FIRST_OPTION + 1,
         .saves = true,
         .option = 1,
         .start = 3,
         .value = 0},
        {.what = "right",
         .from = ROW_FIRST_OPTION,
         .ev = key(SDLK_RIGHT),
         .to = ROW_FIRST_OPTION,
         .saves = true,
         .option = 0,
         .start = 0,
         .value = 1},
        {.what = "left",
         .from = ROW_FIRST_OPTION + 2,
         .ev = key(SDLK_LEFT),
         .to = ROW_FIRST_OPTION + 2,
         .saves = true,
         .option = 2,
         .start = 3,
         .value = 2},
        {.what = "left on vsync",
         .from = ROW_FIRST_OPTION + 6,
         .ev = key(SDLK_LEFT),
         .to = ROW_FIRST_OPTION + 6,
         .saves = true,
         .option = 6,
         .start = 0,
         .value = 1},
        {.what = "left on PLAY", .from = ROW_PLAY, .ev = key(SDLK_LEFT), .to = ROW_PLAY},
        {.what = "right on ROM", .from = ROW_ROM, .ev = key(SDLK_RIGHT), .to = ROW_ROM},
        {.what = "left on CONTROLS",
         .from = ROW_CONTROLS,
         .ev = key(SDLK_LEFT),
         .to = ROW_CONTROLS},
        {.what = "right on QUIT", .from = ROW_QUIT, .ev = key(SDLK_RIGHT), .to = ROW_QUIT},
        {.what = "Return on QUIT",
         .from = ROW_QUIT,
         .ev = key(SDLK_RETURN),
         .to = ROW_QUIT,
         .quit = true},
        {.what = "Space on QUIT",
         .from = ROW_QUIT,
         .ev = key(SDLK_SPACE),
         .to = ROW_QUIT,
         .quit = true},
        {.what = "keypad Enter on QUIT",
         .from = ROW_QUIT,
         .ev = key(SDLK_KP_ENTER),
         .to = ROW_QUIT,
         .quit = true},
        {.what = "Return on an option steps it",
         .from = ROW_FIRST_OPTION + 2,
         .ev = key(SDLK_RETURN),
         .to = ROW_FIRST_OPTION + 2,
         .saves = true,
         .option = 2,
         .start = 3,
         .value = 0},
        {.what = "Return on PLAY without an image",
         .from = ROW_PLAY,
         .ev = key(SDLK_RETURN),
         .to = ROW_ROM},
        {.what = "Escape quits",
         .from = ROW_FIRST_OPTION + 4,
         .ev = key(SDLK_ESCAPE),
         .to = ROW_FIRST_OPTION + 4,
         .quit = true},
        {.what = "another key",
         .from = ROW_FIRST_OPTION + 4,
         .ev = key(SDLK_A),
         .to = ROW_FIRST_OPTION + 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        // The test for -1 keeps rows without an option from writing in front of the array.
        if (c.option >= 0) {
            opt[c.option].value = c.start;
        }
        unsave();
        sel = c.from;
        EXPECT_EQ(handle(c.ev), c.quit);
        EXPECT_EQ(sel, c.to);
        EXPECT_EQ(saved(), c.saves);
        // Looks at all the options, not just the stepped one, so a key that changes a neighbour
        // fails too. With c.option at -1 no index matches and the defaults are expected
        // throughout.
        for (int i = 0; i < OPTION_COUNT; i++) {
            EXPECT_EQ(opt[i].value, i == c.option ? c.value : default_values[i]) << "option " << i;
        }
        // Option 1 stands for the rest in checking what lands in the file: stepping left from 0
        // must write "hires=3". The newline in the search text makes the value match whole and not
        // as the start of a longer one.
        if (c.option == 1) {
            cfg_flush();
            const char *hires[] = {"0", "1", "2", "3"};
            EXPECT_NE(
                read_file(t / "launcher.cfg").find(std::string("hires=") + hires[c.value] + "\n"),
                std::string::npos);
        }
    }
    // Return on CONTROLS opens the page.
    reset_launcher_state();
    sel = ROW_CONTROLS;
    EXPECT_FALSE(handle(key(SDLK_RETURN)));
    EXPECT_TRUE(show_controls);
}

TEST_F(Input, ControlsPage) {
    // The page swallows the press that closes it, so sel stays at 4 even for a click at y 270,
    // which on the menu would hit QUIT. Motion still selects beneath the page: y 250 lies in row
    // 9's band, while y 109 falls in the gap between rows 1 and 2.
    const struct {
        const char *what;
        SDL_Event ev;
        bool closes;
        int sel_after;
    } cases[] = {
        {"Escape closes, no quit", key(SDLK_ESCAPE), true, 4},
        {"any key closes", key(SDLK_A), true, 4},
        {"Return closes and activates nothing", key(SDLK_RETURN), true, 4},
        {"a click over QUIT only closes", click(100, 270), true, 4},
        {"a right click only closes", click(100, 120, SDL_BUTTON_RIGHT), true, 4},
        {"motion moves sel", motion(100, 250), false, ROW_CONTROLS},
        {"motion into a gap", motion(100, 109), false, 4},
        {"key up", key(SDLK_A, false, SDL_EVENT_KEY_UP), false, 4},
        {"button up", click(100, 120, SDL_BUTTON_LEFT, SDL_EVENT_MOUSE_BUTTON_UP), false, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        unsave();
        // Row 4 is an option row, the third one. If Return got through to the menu it would step
        // that option, which the checks below would notice.
        sel = 4;
        show_controls = true;
        EXPECT_FALSE(handle(c.ev));
        EXPECT_EQ(show_controls, !c.closes);
        EXPECT_EQ(sel, c.sel_after);
        EXPECT_EQ(opt[option_index("lookahead")].value, default_values[2]);
        // Covers the other options as well: stepping one asks for a save, so no file means that
        // nothing was stepped.
        EXPECT_FALSE(saved());
    }
    // Closing the window ends the run on this page too.
    show_controls = true;
    // A window close differs from Escape here: Escape closes the page and the run goes on, while
    // this must ask to quit although the page is open.
    SDL_Event q{};
    q.type = SDL_EVENT_QUIT;
    EXPECT_TRUE(handle(q));
}

TEST_F(Input, MouseBands) {
    // Logical positions; the window is 1024 by 640, two pixels a unit.
    const struct {
        float x, y;
        int row; // -1: sel stays where it was
    } cases[] = {
        {100, 71.5f, -1}, {100, 72, 0},     {100, 87.5f, 0},   {100, 88, -1},     {100, 89.5f, -1},
        {100, 90, 1},     {100, 105.5f, 1}, {100, 106, -1},    {100, 113.5f, -1}, {100, 114, 2},
        {100, 130, -1},   {100, 132, 3},    {100, 150, 4},     {100, 168, 5},     {100, 186, 6},
        {100, 204, 7},    {100, 222, 8},    {100, 237.5f, 8},  {100, 238, -1},    {100, 245.5f, -1},
        {100, 246, 9},    {100, 264, 10},   {100, 279.5f, 10}, {100, 280, -1},    {0, 150, 4},
        {391.5f, 150, 4}, {392, 150, -1},   {450, 150, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        // Starts on a row other than the expected one, so a hit has to move sel to pass. Row 7
        // itself is tested from 0.
        sel = 7 == c.row ? 0 : 7;
        const int before = sel;
        EXPECT_FALSE(handle(motion(c.x, c.y)));
        EXPECT_EQ(sel, c.row < 0 ? before : c.row);
    }
}

TEST_F(Input, Clicks) {
    // Each starts with ROW_FIRST_OPTION + 3 selected.
    const struct {
        const char *what;
        SDL_Event ev;
        int sel_after;
        bool quit = false;
        int option = -1, value = -1; // the option that changes, and to what
    } cases[] = {
        {.what = "left click steps an option forward",
         .ev = click(100, 120),
         .sel_after = ROW_FIRST_OPTION,
         .option = 0,
         .value = 1},
        {.what = "right click steps it back",
         .ev = click(100, 140, SDL_BUTTON_RIGHT),
         .sel_after = ROW_FIRST_OPTION + 1,
         .option = 1,
         .value = 1},
        {.what = "middle click steps forward",
         .ev = click(100, 156, SDL_BUTTON_MIDDLE),
         .sel_after = ROW_FIRST_OPTION + 2,
         .option = 2,
         .value = 0},
        {.what = "left click on QUIT", .ev = click(100, 270), .sel_after = ROW_QUIT, .quit = true},
        {.what = "right click on QUIT",
         .ev = click(100, 270, SDL_BUTTON_RIGHT),
         .sel_after = ROW_QUIT,
         .quit = true},
        {.what = "click in a gap", .ev = click(100, 110), .sel_after = ROW_FIRST_OPTION + 3},
        {.what = "click right of the menu",
         .ev = click(400, 120),
         .sel_after = ROW_FIRST_OPTION + 3},
        {.what = "button up",
         .ev = click(100, 120, SDL_BUTTON_LEFT, SDL_EVENT_MOUSE_BUTTON_UP),
         .sel_after = ROW_FIRST_OPTION + 3},
        {.what = "click on PLAY without an image", .ev = click(100, 80), .sel_after = ROW_ROM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        // Row 5 is not the target of any click in the table, so a sel that is still 5 afterwards
        // means that the event selected nothing.
        sel = ROW_FIRST_OPTION + 3;
        EXPECT_EQ(handle(c.ev), c.quit);
        EXPECT_EQ(sel, c.sel_after);
        for (int i = 0; i < OPTION_COUNT; i++) {
            EXPECT_EQ(opt[i].value, i == c.option ? c.value : default_values[i]) << i;
        }
    }
    // The wheel does nothing.
    SDL_Event w{};
    w.type = SDL_EVENT_MOUSE_WHEEL;
    w.wheel.windowID = SDL_GetWindowID(test_window);
    w.wheel.y = 1;
    // Window pixel (200, 240) is logical (100, 120), on the first option row: the wheel has to be
    // ignored even where a click would act.
    w.wheel.mouse_x = 200;
    w.wheel.mouse_y = 240;
    sel = 5;
    EXPECT_FALSE(handle(w));
    EXPECT_EQ(sel, 5);
}

TEST_F(Input, LetterboxBarCountsAsNegativeX) {
    // 1280 by 640 keeps two pixels a unit and leaves a 128-pixel bar on each side.
    SDL_SetWindowSize(test_window, 1280, 640);
    SDL_SyncWindow(test_window);
    SDL_PumpEvents();
    int w = 0, h = 0;
    SDL_GetRenderOutputSize(ren, &w, &h);
    // Stops the test here if the window did not take the size, since the positions below are
    // worked out from it.
    ASSERT_EQ(w, 1280);
    // The click below passes x 0 and left 64, so it lands at window x 64, and (64 - 128) / 2 =
    // -32. The menu has no left limit at 0, so the bar beside it still counts as the row at that
    // height.
    sel = ROW_PLAY;
    // Window x 64 is logical -32: row 9 is selected and activated.
    EXPECT_FALSE(handle(click(0, 250, SDL_BUTTON_LEFT, SDL_EVENT_MOUSE_BUTTON_DOWN, 2, 64)));
    EXPECT_EQ(sel, ROW_CONTROLS);
    EXPECT_TRUE(show_controls);
    // In the bar right of the screen x is past 392: nothing.
    show_controls = false;
    sel = ROW_PLAY;
    // Window x is 1280 - 64 = 1216, which is logical (1216 - 128) / 2 = 544.
    EXPECT_FALSE(handle(motion(0, 250, 2, 1280 - 64)));
    EXPECT_EQ(sel, ROW_PLAY);
}

// The virtual gamepad's events, polled and handled as a frame would.
struct Gamepad : Input {
    SDL_JoystickID id = 0;
    SDL_Joystick *joy = nullptr;
    // Runs the base SetUp first, because its flush would throw away the added event that the
    // handler needs to open the pad.
    void SetUp() override {
        Input::SetUp();
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        // Declares as many buttons as SDL_GamepadButton has values, because press uses such a
        // value directly as the virtual joystick's button index.
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.name = "test pad";
        id = SDL_AttachVirtualJoystick(&desc);
        ASSERT_NE(id, 0u) << SDL_GetError();
        // The added event arrives and the handler opens the gamepad.
        ASSERT_TRUE(drain_until(SDL_EVENT_GAMEPAD_ADDED));
        // SDL finds a joystick by id only once it has been opened, so a null here means that the
        // handler did not open the pad. The pointer is borrowed from that opening and is not
        // closed by the fixture.
        joy = SDL_GetJoystickFromID(id);
        ASSERT_NE(joy, nullptr) << "opened when added";
    }
    void TearDown() override { SDL_DetachVirtualJoystick(id); }
    // Handles events until one of `type` has been handled. Returns the quit request.
    bool drain_until(Uint32 type, bool *quit = nullptr) {
        // `seen` is the return value and tells whether the awaited event came; the quit request
        // leaves through the `quit` pointer, which may be null.
        bool q = false, seen = false;
        wait_for([&] {
            SDL_Event e;
            // Empties the queue instead of stopping at the awaited type, so events behind it are
            // handled too and do not leak into the next step. q is shared by all of them, which
            // keeps a request made by an earlier one.
            while (SDL_PollEvent(&e)) {
                handle_event(&e, test_window, &q);
                seen = seen || e.type == type;
            }
            return seen;
        });
        if (quit != nullptr) {
            *quit = q;
        }
        return seen;
    }
    // A full press and release, both handled, so the button is up again for the next table row and
    // a release that acted by mistake would show in the results.
    bool press(SDL_GamepadButton b) {
        bool quit = false;
        SDL_SetJoystickVirtualButton(joy, b, true);
        // Setting the virtual button just stores its state; the update turns the change into an
        // event.
        SDL_UpdateJoysticks();
        EXPECT_TRUE(drain_until(SDL_EVENT_GAMEPAD_BUTTON_DOWN, &quit));
        SDL_SetJoystickVirtualButton(joy, b, false);
        SDL_UpdateJoysticks();
        // drain_until overwrites what it is given, so a second variable is needed: reusing `quit`
        // would lose the request made by the press.
        bool q2 = false;
        drain_until(SDL_EVENT_GAMEPAD_BUTTON_UP, &q2);
        return quit || q2;
    }
};

TEST_F(Gamepad, ButtonTable) {
    // Options start from their defaults here, with no start value as in MenuKeys. Option 2
    // defaults to 3, its last value, so left gives 2 and right wraps to 0.
    const struct {
        const char *what;
        SDL_GamepadButton button;
        int from, to;
        bool controls_before = false, controls_after = false, quit = false;
        int option = -1, value = -1; // the option that changes, and to what
    } cases[] = {
        {.what = "d-pad up wraps",
         .button = SDL_GAMEPAD_BUTTON_DPAD_UP,
         .from = ROW_PLAY,
         .to = ROW_QUIT},
        {.what = "d-pad down",
         .button = SDL_GAMEPAD_BUTTON_DPAD_DOWN,
         .from = ROW_FIRST_OPTION + 1,
         .to = ROW_FIRST_OPTION + 2},
        {.what = "d-pad left steps back",
         .button = SDL_GAMEPAD_BUTTON_DPAD_LEFT,
         .from = ROW_FIRST_OPTION + 2,
         .to = ROW_FIRST_OPTION + 2,
         .option = 2,
         .value = 2},
        {.what = "d-pad right steps",
         .button = SDL_GAMEPAD_BUTTON_DPAD_RIGHT,
         .from = ROW_FIRST_OPTION + 2,
         .to = ROW_FIRST_OPTION + 2,
         .option = 2,
         .value = 0},
        {.what = "south confirms",
         .button = SDL_GAMEPAD_BUTTON_SOUTH,
         .from = ROW_CONTROLS,
         .to = ROW_CONTROLS,
         .controls_after = true},
        {.what = "start confirms",
         .button = SDL_GAMEPAD_BUTTON_START,
         .from = ROW_QUIT,
         .to = ROW_QUIT,
         .quit = true},
        {.what = "east quits on the menu",
         .button = SDL_GAMEPAD_BUTTON_EAST,
         .from = ROW_FIRST_OPTION + 1,
         .to = ROW_FIRST_OPTION + 1,
         .quit = true},
        {.what = "east only closes the page",
         .button = SDL_GAMEPAD_BUTTON_EAST,
         .from = ROW_FIRST_OPTION + 1,
         .to = ROW_FIRST_OPTION + 1,
         .controls_before = true},
        {.what = "any button closes the page",
         .button = SDL_GAMEPAD_BUTTON_DPAD_DOWN,
         .from = ROW_FIRST_OPTION + 1,
         .to = ROW_FIRST_OPTION + 1,
         .controls_before = true},
        {.what = "another button",
         .button = SDL_GAMEPAD_BUTTON_WEST,
         .from = ROW_FIRST_OPTION + 1,
         .to = ROW_FIRST_OPTION + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        sel = c.from;
        // Rows that begin with the page open expect it closed and nothing else done: east must not
        // quit there, and d-pad down must not move sel.
        show_controls = c.controls_before;
        EXPECT_EQ(press(c.button), c.quit);
        EXPECT_EQ(sel, c.to);
        EXPECT_EQ(show_controls, c.controls_after);
        for (int i = 0; i < OPTION_COUNT; i++) {
            EXPECT_EQ(opt[i].value, i == c.option ? c.value : default_values[i]) << i;
        }
    }
}

TEST_F(Input, AnIdleLoopIsNeverFasterThanTheDisplay) {
    // The offscreen driver presents without waiting for any display: the loop paces itself.
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(test_window));
    // SDL reports a refresh rate of 0 when it does not know one, and the mode itself may be null;
    // 60 stands in for both.
    const double hz = mode != nullptr && mode->refresh_rate > 0 ? mode->refresh_rate : 60.0;
    // One frame runs before the clock starts, so one-time work and leftover events stay out of the
    // measurement.
    run_frame(test_window, nullptr);
    constexpr int frames = 30;
    const Uint64 t0 = SDL_GetTicksNS();
    for (int i = 0; i < frames; i++) {
        EXPECT_FALSE(run_frame(test_window, nullptr));
    }
    const double fps = frames / (static_cast<double>(SDL_GetTicksNS() - t0) / 1e9);
    std::printf("[ INFO     ] %.1f frames a second at %.0f Hz\n", fps, hz);
    // An upper limit alone, so a slow machine cannot fail it. At 60 Hz the limit is 63 frames a
    // second, which means that the 30 frames must take at least about 476 ms.
    EXPECT_LE(fps, hz * 1.05);
}

TEST_F(Input, QuitFinishesTheFrame) {
    // Escape, then Return on CONTROLS, in one batch: the Return is still handled.
    sel = ROW_CONTROLS;
    SDL_Event esc = key(SDLK_ESCAPE), ret = key(SDLK_RETURN);
    // SDL_PushEvent copies the event into the queue, and run_frame then takes both in the order
    // pushed.
    SDL_PushEvent(&esc);
    SDL_PushEvent(&ret);
    EXPECT_TRUE(run_frame(test_window, nullptr));
    EXPECT_TRUE(show_controls);

    // Nothing later in the batch withdraws the request; a frame without one goes on.
    reset_launcher_state();
    SDL_Event q{};
    q.type = SDL_EVENT_QUIT;
    SDL_Event down = key(SDLK_DOWN);
    SDL_PushEvent(&q);
    SDL_PushEvent(&down);
    EXPECT_TRUE(run_frame(test_window, nullptr));
    // The key after the quit event still moved sel from 0 to 1, so the frame worked through its
    // whole batch before it reported the quit.
    EXPECT_EQ(sel, 1);
    // The request belongs to the frame that met it: with the queue now empty, the next one starts
    // without it.
    EXPECT_FALSE(run_frame(test_window, nullptr));
}

TEST_F(Input, PickTakeOverInTheNextFrame) {
    const std::string other = t / "other.sfc";
    write_file(other, std::string(1048576, 'x'));
    const struct {
        std::string path;
        const char *status;
        int state;
    } cases[] = {
        {fixture_rom(), "ROM OK: TORVANE (USA) REV 1", ROM_VALID},
        {other, "NOT TORVANE (USA) REV 1", ROM_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        reset_launcher_state();
        unsave();
        // Hands the path over but leaves the launcher's own state alone; the frame does the rest.
        // That is why rom_path is checked both before and after it.
        deliver_pick(c.path.c_str());
        EXPECT_EQ(rom_path[0], '\0') << "nothing happens before the frame";
        EXPECT_FALSE(run_frame(test_window, nullptr));
        EXPECT_EQ(std::string(rom_path), c.path);
        EXPECT_EQ(rom_state, c.state);
        EXPECT_STREQ(status, c.status);
        // The red part of the status colour tells the two outcomes apart: 120 for a valid image,
        // 255 for a rejected one.
        EXPECT_EQ(status_r, c.state == ROM_VALID ? 120 : 255);
        cfg_flush();
        // A rejected file is saved as well: the path is remembered whatever its state.
        EXPECT_NE(read_file(t / "launcher.cfg").find("rom=" + c.path + "\n"), std::string::npos);
        EXPECT_FALSE(picked_new);
    }
    // Two deliveries before a frame: the later one is taken over, once.
    reset_launcher_state();
    deliver_pick(other.c_str());
    deliver_pick(fixture_rom().c_str());
    run_frame(test_window, nullptr);
    EXPECT_EQ(std::string(rom_path), fixture_rom());
    // Blanked so that a second take-over would give itself away by writing the status again.
    status[0] = '\0';
    run_frame(test_window, nullptr);
    EXPECT_STREQ(status, "") << "taken over only once";
}

SDL_Event drop(Uint32 type, const char *data) {
    SDL_Event e{};
    e.type = type;
    e.drop.windowID = SDL_GetWindowID(test_window);
    e.drop.x = 300;
    e.drop.y = 150;
    // Just the pointer is stored, so the string behind it must live until the event has been
    // handled. The tests keep their paths in locals for that reason.
    e.drop.data = data;
    return e;
}

TEST_F(Input, DroppedFiles) {
    const std::string rom = fixture_rom();
    const std::string other = t / "notes.txt";
    write_file(other, "not an image");
    // This file is not created: with three files in one drop the first is taken, and the later
    // ones are not needed on disk.
    const std::string third = t / "third.sfc";
    const struct {
        const char *what;
        // The events of one drop in SDL's order, begin to complete. The text row carries the path
        // of a file that exists, so it would be taken over if text were treated like a file.
        std::vector<SDL_Event> events;
        bool controls;
        std::string taken; // empty: nothing is taken over
        const char *status;
    } cases[] = {
        {"the supported image",
         {drop(SDL_EVENT_DROP_BEGIN, nullptr), drop(SDL_EVENT_DROP_FILE, rom.c_str()),
          drop(SDL_EVENT_DROP_COMPLETE, nullptr)},
         false,
         rom,
         "ROM OK: TORVANE (USA) REV 1"},
        {"another file",
         {drop(SDL_EVENT_DROP_BEGIN, nullptr), drop(SDL_EVENT_DROP_FILE, other.c_str()),
          drop(SDL_EVENT_DROP_COMPLETE, nullptr)},
         false,
         other,
         "NOT TORVANE (USA) REV 1"},
        {"three files: the first",
         {drop(SDL_EVENT_DROP_BEGIN, nullptr), drop(SDL_EVENT_DROP_FILE, rom.c_str()),
          drop(SDL_EVENT_DROP_FILE, other.c_str()), drop(SDL_EVENT_DROP_FILE, third.c_str()),
          drop(SDL_EVENT_DROP_COMPLETE, nullptr)},
         false,
         rom,
         "ROM OK: TORVANE (USA) REV 1"},
        {"on the controls page, which stays",
         {drop(SDL_EVENT_DROP_BEGIN, nullptr), drop(SDL_EVENT_DROP_FILE, other.c_str()),
          drop(SDL_EVENT_DROP_COMPLETE, nullptr)},
         true,
         other,
         "NOT TORVANE (USA) REV 1"},
        {"text and positions do nothing",
         {drop(SDL_EVENT_DROP_BEGIN, nullptr), drop(SDL_EVENT_DROP_POSITION, nullptr),
          drop(SDL_EVENT_DROP_TEXT, other.c_str()), drop(SDL_EVENT_DROP_COMPLETE, nullptr)},
         true,
         "",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_launcher_state();
        unsave();
        sel = 6;
        show_controls = c.controls;
        for (const SDL_Event &e : c.events) {
            EXPECT_FALSE(handle(e));
        }
        // Called directly in place of run_frame: the events went to the handler one by one, and
        // this is the step that acts on the path they left behind.
        pick_takeover();
        EXPECT_EQ(std::string(rom_path), c.taken);
        EXPECT_STREQ(status, c.status);
        // A save is asked for exactly when a path was taken over, and that includes a rejected
        // file.
        EXPECT_EQ(saved(), !c.taken.empty());
        if (!c.taken.empty()) {
            EXPECT_NE(read_file(t / "launcher.cfg").find("rom=" + c.taken + "\n"),
                      std::string::npos);
        }
        EXPECT_EQ(show_controls, c.controls) << "a drop is no key";
        EXPECT_EQ(sel, 6);
    }
    // Two separate drops in a row each count.
    reset_launcher_state();
    // The rule that the first file wins must start afresh with each drop. If it carried over, the
    // second path here would be ignored as a later file of the first drop.
    for (const char *p : {other.c_str(), rom.c_str()}) {
        handle(drop(SDL_EVENT_DROP_BEGIN, nullptr));
        handle(drop(SDL_EVENT_DROP_FILE, p));
        handle(drop(SDL_EVENT_DROP_COMPLETE, nullptr));
        pick_takeover();
        EXPECT_EQ(std::string(rom_path), p);
    }
}

TEST_F(Input, DropAndDialogInOneFrame) {
    const std::string rom = fixture_rom();
    const std::string other = t / "other.bin";
    write_file(other, "x");
    // A dialog delivery, then a drop, then a frame: the drop is the later one.
    reset_launcher_state();
    // Shaped like the list that SDL gives a file dialog callback: an array of paths that ends with
    // a null.
    const char *list[] = {other.c_str(), nullptr};
    // Delivers at once, while the drop pushed below is not handled until run_frame polls the
    // queue. That makes the drop the later of the two.
    picked_cb(nullptr, list, 0);
    SDL_Event b = drop(SDL_EVENT_DROP_BEGIN, nullptr);
    SDL_Event f = drop(SDL_EVENT_DROP_FILE, rom.c_str());
    SDL_Event e = drop(SDL_EVENT_DROP_COMPLETE, nullptr);
    SDL_PushEvent(&b);
    SDL_PushEvent(&f);
    SDL_PushEvent(&e);
    run_frame(test_window, nullptr);
    EXPECT_EQ(std::string(rom_path), rom);
    // A drop, then a dialog delivery before the next frame: the dialog's wins.
    reset_launcher_state();
    // Here the drop goes to the handler right away, so the dialog call after it is the later one
    // and replaces the path.
    for (const SDL_Event &ev : {b, f, e}) {
        handle(ev);
    }
    picked_cb(nullptr, list, 0);
    run_frame(test_window, nullptr);
    EXPECT_EQ(std::string(rom_path), other);
    // Nothing is left to take over twice.
    EXPECT_FALSE(picked_new);
    cfg_flush();
    // Blanked after the save has landed; a second take-over in the next frame would fill it again.
    rom_path[0] = '\0';
    run_frame(test_window, nullptr);
    EXPECT_EQ(rom_path[0], '\0');
}

} // namespace
