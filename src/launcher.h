// The Torvane launcher: the map of the whole program.
//
// One window shows a fixed 512 by 320 logical screen: the menu (PLAY, ROM, seven game
// options, CONTROLS, QUIT) or the controls page. The player picks a cartridge image, the
// launcher checks it, keeps the choices in launcher.cfg and starts the game `torvane`.
// Every module is plain functions over the file-scope state declared here.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// Launcher state (defined in shell.cpp)
// ---------------------------------------------------------------------------

// Every path is a NUL-terminated byte string of at most 1023 bytes.
constexpr std::size_t PATH_SIZE = 1024;

// Menu rows, by index. Rows 2 to 8 are the seven options of `opt`, option i on row 2 + i.
enum {
    ROW_PLAY = 0,
    ROW_ROM = 1,
    ROW_FIRST_OPTION = 2,
    ROW_CONTROLS = 9,
    ROW_QUIT = 10,
    ROW_COUNT = 11
};

// Rows 2 to 8, the options.
constexpr bool is_option_row(int row) {
    return row >= ROW_FIRST_OPTION && row < ROW_CONTROLS;
}

// The logical screen that everything is drawn in and every mouse position is turned into,
// in units; the window opens at twice this size.
constexpr int SCREEN_W = 512;
constexpr int SCREEN_H = 320;

// The verdict on `rom_path`; only rom_check writes it.
enum { ROM_NONE = 0, ROM_VALID = 1, ROM_INVALID = 2 };

// The launcher's own directory, ending in "/": SDL's base path, or "./".
extern char base_dir[PATH_SIZE];
// Full path of launcher.cfg, fixed at start-up.
extern char cfg_path[PATH_SIZE];
// The game's data directory: its working directory and the parent of its logs.
extern char save_dir[PATH_SIZE];
// The chosen cartridge image; empty while none is chosen.
extern char rom_path[PATH_SIZE];
// The hand-off slot from the file dialog's thread (and from drops): a path waiting to be
// taken over, valid while `picked_new` is set, and whether it was cut to fit
// (`picked_too_long`). All three are touched only under the pick lock.
extern char picked[PATH_SIZE];
extern bool picked_new;
extern bool picked_too_long;
// Set, under the pick lock, when the file dialog could not be shown; the next frame's
// take-over says so on the status line and clears it.
extern bool dialog_failed;
// The SDL mutex over `picked` and `picked_new`; null when SDL could not create it.
extern SDL_Mutex *pick_lock;
// The selected menu row, 0 to 10.
extern int sel;
// The controls page is shown instead of the menu.
extern bool show_controls;
// ROM_NONE, ROM_VALID or ROM_INVALID.
extern int rom_state;
// The renderer that all drawing goes through.
extern SDL_Renderer *ren;

// The status line under the menu, in capitals; empty when nothing is shown.
extern char status[128];
extern Uint8 status_r, status_g, status_b;

// Copies `msg` into `status` (cut to fit) and sets its colour (screen.cpp).
void set_status(const char *msg, Uint8 r, Uint8 g, Uint8 b);

// The two colours of messages.
#define ERROR_RGB 255, 96, 96
#define SUCCESS_RGB 120, 220, 120

// ---------------------------------------------------------------------------
// Shell: start-up, the folders, the window and renderer, each frame's order, the pick
// take-over, the way back from the game, shutdown (shell.cpp)
// ---------------------------------------------------------------------------

// The whole run: start-up, the frame loop, shutdown. Returns the process's exit status:
// 0 after the loop, 1 when SDL, the window or the renderer cannot be made.
int launcher_main();

// Creates `path` and each missing parent with mode 0755; every failure is ignored. A path
// of PATH_SIZE bytes or more creates nothing.
void mkdir_p(const char *path);

// Fills `config_dir` (PATH_SIZE bytes), `cfg_path` and `save_dir` from XDG_CONFIG_HOME,
// XDG_DATA_HOME and HOME. Creates nothing. A path that does not fit is left empty: the
// launcher then neither reads nor writes the settings, or has no data directory.
void find_dirs(char *config_dir);

// GL_RENDERER of the OpenGL context current on this thread; null without one.
const char *current_gl_renderer();

// True when `gl_renderer`, OpenGL's GL_RENDERER string, names a rasteriser that runs on the
// CPU (Mesa's llvmpipe, softpipe, swrast); false for null.
bool software_rasteriser(const char *gl_renderer);

// True only when the device folder `dev` ("/dev") shows no GPU at all: nothing in dri/ and
// no nvidia* node. It never answers "a GPU is usable": any device (one without a driver, a
// GPU machine seen from a remote session) answers false and leaves the choice to the probe.
bool no_gpu_device(const char *dev);

// The window's renderer: SDL's choice, unless that is OpenGL drawn by a software rasteriser
// and the player named no renderer (SDL_RENDER_DRIVER); then SDL's software renderer, drawing
// into the window's framebuffer. Where the machine has no GPU device at all, that software
// renderer is made at once, without an OpenGL renderer to ask. Null when no renderer can be
// made.
SDL_Renderer *create_renderer(SDL_Window *window);
// create_renderer with the device folder `dev` in place of "/dev"; tests ask both ways.
SDL_Renderer *choose_renderer(SDL_Window *window, const char *dev);
// What draws for renderer `r`, by SDL's name for it: the one place that names are compared.
enum RendererKind { RENDERER_SOFTWARE, RENDERER_OPENGL, RENDERER_OTHER };
RendererKind renderer_kind(SDL_Renderer *r);

// Where the window is and its size, taken before it hides for the game; `known` is false
// when SDL cannot say. A maximised window (`maximized`) comes back maximised, wherever the
// window manager puts it.
struct WindowPlace {
    int x, y, w, h;
    bool known;
    bool maximized;
};
WindowPlace window_place(SDL_Window *window);

// After the game, while the window is still hidden: drops every press queued before it hid
// or while it was hidden, shows and raises it where it was (`before`), and makes the keys
// still held and the mouse buttons whose release went elsewhere count only once let go
// (hold_what_is_down).
void back_from_game(SDL_Window *window, const WindowPlace &before);

// Takes over a delivered path: rom_path, rom_check, the save asked for (cfg_rom_changed) and
// the verdict on the status line, all under the pick lock; or refuses a path that launcher.cfg
// cannot hold as it is (too long, a line break), changing nothing; or says that the file dialog
// could not be shown.
void pick_takeover();

// One frame, in this order: the held keys' watch (input_each_frame), every waiting event
// through frame_note and handle_event, the pick take-over, the settings' saves (cfg_poll),
// then the frame shown (frame_show). Returns true when the loop must end after this frame:
// a quit, or the screenshot taken when LAUNCHER_SHOT is set.
bool run_frame(SDL_Window *window, SDL_Texture *background);

// ---------------------------------------------------------------------------
// Frame: the kept frame, the screenshot and the pacing (frame.cpp)
// ---------------------------------------------------------------------------

// What the window shows is composed again only when something that `draw` reads changed
// (the frame's key: the page, `sel`, the values, the image and its verdict, the status line,
// the output's size, the picture) or after an event that may have spoilt the window's pixels.
// On SDL's software renderer the window's framebuffer keeps the frame between presents;
// other renderers compose it in a texture of the window's size, copied whole into the window
// at every present.

// At start-up, once the renderer exists: the logical screen, and the window's size in pixels
// that later size reports are held against.
void frame_setup(SDL_Window *window);
// Every event before handle_event sees it: a window event or a render reset has the next
// frame composed again (a size change the one after it too), a device reset its texture
// made again. The one place where a frame is marked spoilt.
void frame_note(const SDL_Event *ev);
// Shows the frame: composed when needed (see above), presented, then held to the display's
// refresh where presenting does not wait. With LAUNCHER_SHOT set, saves the whole window as
// a 32-bit BMP there (not the frame of a size change: the next), without pacing; returns true
// once that screenshot is taken.
bool frame_show(SDL_Window *window, SDL_Texture *background);
// Frames presented since start-up.
Uint64 frames_presented();

// ---------------------------------------------------------------------------
// Input: keys, gamepad buttons, the mouse and drops (input.cpp)
// ---------------------------------------------------------------------------

// Handles one event on the page that `show_controls` selects; sets *quit on a quit action
// and never clears it. `window` is handed to activate. A key held from before the window came
// back, or pressed elsewhere before the keyboard came to it (the focus arriving), acts only
// once released; a motion of a window appearing or moving under a still pointer selects
// nothing.
void handle_event(const SDL_Event *ev, SDL_Window *window, bool *quit);
// Each frame, before its events: ends the hold on keys let go while the window had no
// keyboard, and for a moment after the keyboard came looks again for keys held elsewhere
// (Xwayland reports them late). X11 alone can tell which keys are down; elsewhere nothing
// is held.
void input_each_frame(SDL_Window *window);
// After the game, once the window is shown again: every key down now is held until
// released, and a mouse button whose release went to another window counts on its release.
void hold_what_is_down(SDL_Window *window);
// The window has just appeared (`shown`) or moved: until the pointer itself moves, a motion
// at its resting place selects nothing (on X11 its place on the screen is asked of the
// server; elsewhere the enter that comes as the window appears marks it).
void pointer_may_rest(SDL_Window *window, bool shown);

// ---------------------------------------------------------------------------
// Settings: the option table and launcher.cfg (settings.cpp)
// ---------------------------------------------------------------------------

// One game option. All fields but `value` are constant; 0 <= value < count always.
struct Option {
    const char *label;        // its name on the menu row, in capitals
    const char *key;          // its key in launcher.cfg, in lower case
    int count;                // number of values: 2 or 4
    int value;                // index of the current value
    const char *const *names; // the value names shown on the menu, indexed by value
};

// The seven options in menu order, one for each option row; the initial values are the
// defaults.
constexpr int OPTION_COUNT = ROW_CONTROLS - ROW_FIRST_OPTION;
extern Option opt[OPTION_COUNT];

// Of launcher.cfg, a regular file, at most this many bytes are read, far above its eight short
// lines; anything else leaves the defaults.
constexpr std::size_t CFG_MAX_BYTES = 65536;

// What launcher.cfg holds: the image's path and the seven option values, in table order.
struct Settings {
    char rom[PATH_SIZE];
    int value[OPTION_COUNT];
};

// The most that cfg_format writes: the longest path and seven short lines.
constexpr std::size_t CFG_TEXT_SIZE = PATH_SIZE + 256;

// The keys of launcher.cfg, for the times of their changes: the image's, then the options' in
// table order.
constexpr int CFG_KEYS = OPTION_COUNT + 1;

// Steps option i by +1 or -1, wrapping, then has the settings saved (cfg_save_later).
void opt_cycle(int i, int step);
// Notes that the player picked rom_path and has it saved (cfg_save_later): the save puts it
// in, even when another launcher chose a different image meanwhile.
void cfg_rom_changed();
// Parses `size` bytes of launcher.cfg text over `s`: each "key=value" line sets what it
// names, when the value is valid; everything else is passed over.
void cfg_parse(const char *data, std::size_t size, Settings *s);
// Writes the file's whole text for `s` into `buf` (`size` bytes, CFG_TEXT_SIZE suffice);
// returns its length.
std::size_t cfg_format(const Settings *s, char *buf, std::size_t size);
// Reads launcher.cfg: sets rom_path and the option values it holds; silent on any fault.
// Never blocks and reads at most CFG_MAX_BYTES. When no save holds the lock, also removes
// the temporaries that a launcher killed during a save left behind.
void cfg_load();
// A save writes the whole file under the lock on its folder: the file as it is now, read over
// this launcher's values, with what this launcher's player changed since its last save put
// in, unless the file holds a later change of that key (the times of changes go beside the
// file); through a temporary file, or in place when only the file, not its folder, may be
// written. Then the launcher takes what was written as its own settings, for every key not
// changed again meanwhile (an image that another launcher chose is checked). The old file
// stays as it was on any failure. A folder that cannot be locked at all is saved without the
// lock, said once on standard error.
//
// Has the settings saved on a thread of their own, so that no frame waits for the disk or the
// lock: at most one save at a time, which takes the values of the moment when it has the lock.
// Never blocks.
void cfg_save_later();
// Called each frame: takes what a finished save wrote, and starts the next save when the
// player changed something since the last one began. Never blocks.
void cfg_poll();
// Saves now, on this thread, without waiting for the lock: after a save in progress has
// stopped waiting for it or ended. Before the game starts. True when the file holds the
// settings; a save that found the lock taken goes on from the next cfg_poll.
bool cfg_save();
// The save at exit: waits up to `ms` for a lock that another process holds, then saves
// without it, said on standard error (a replace by rename cannot tear the file, and a certain
// loss is worse than a possible one). True when the file holds the settings.
bool cfg_save_within(int ms);
// Tests only: waits until the saves that cfg_save_later asked for have ended and been taken.
void cfg_flush();
// Tests only: forgets what was read and written, so that the next save writes every value
// as this launcher holds it.
void cfg_forget();

// ---------------------------------------------------------------------------
// File plumbing for launcher.cfg (fileio.cpp)
// ---------------------------------------------------------------------------

// Follows symbolic links from `path` to the file that a plain open would write, so that a
// linked launcher.cfg (a dotfiles checkout) stays a link. False on a loop, or a link or a
// path too long to hold: cut, it would name another file.
bool resolve_target(const char *path, char *out, std::size_t size);
// The length of the directory part of `target`, with its final "/"; 0 for a bare name.
int dir_length(const char *target);
// What lock_folder found.
enum FolderLock {
    FOLDER_LOCKED,     // the lock is this caller's
    FOLDER_BUSY,       // another process held it for the whole wait
    FOLDER_UNLOCKABLE, // no lock to be had: an unreadable folder, NFS or CIFS (errno says why)
};
// Takes the advisory lock on the folder that holds `target`, waiting up to `wait_ms` for
// another holder (0: not at all). Returns its descriptor, or -1 with *how saying why.
int lock_folder(const char *target, int wait_ms, FolderLock *how);
// lock_folder for the saves: waits up to `wait_ms` in all, ending sooner once `stop` (when not
// null) is set, which a save's own thread is told through.
int lock_folder_unless(const char *target, int wait_ms, SDL_AtomicInt *stop, FolderLock *how);
void unlock_folder(int fd);
// Reads `fd` into `buf` until its end or `cap` bytes, going on after interruptions; the
// count in *len. False on a read error.
bool read_bounded(int fd, char *buf, std::size_t cap, std::size_t *len);
// Reads `path` into `buf` up to its end or `max` bytes, when it is a regular file; never
// blocks. False for anything else.
bool read_regular_file(const char *path, char *buf, std::size_t max, std::size_t *len);
// Writes all `len` bytes to `fd` (from offset `at` for pwrite_all, or at the file's own
// offset when `at` is negative), going on after short writes; false on any failure.
bool write_all(int fd, const void *data, std::size_t len);
bool pwrite_all(int fd, const void *data, std::size_t len, off_t at);
// The times (CLOCK_REALTIME nanoseconds) of the last change of each key that launcher.cfg at
// `path` holds, as the saves that wrote them recorded; all 0 (false) when none are recorded.
bool read_change_times(const char *path, Uint64 times[CFG_KEYS]);
// Replaces the regular file `target` (or makes it) with `len` bytes of `text`, and `times`
// (CFG_KEYS of them, or null) as its change times: complete and synced in a temporary beside
// it before the rename, keeping the old file's mode and owner; written in place when only the
// file may be written, in an order that a kill leaves the old values or the new. False, the
// old values in the file, on any failure.
bool replace_file(const char *target, const char *text, std::size_t len, const Uint64 *times);
// Removes the temporaries that a killed save left beside `target`: exactly the name that
// replace_file makes, a regular file of this user no larger than a save writes, and held by
// no process. Called under the folder lock.
void remove_stale_temporaries(const char *target);

// ---------------------------------------------------------------------------
// ROM check (romcheck.cpp)
// ---------------------------------------------------------------------------

// Size of the supported image without a copier header, and of a copier header.
constexpr long long ROM_SIZE = 1048576;
constexpr long long COPIER_HEADER = 512;

// The SHA-1 digest of the supported image. The shipped launcher links the real one; the
// tests link a second definition for their own generated fixture image.
extern const unsigned char rom_sha1[20];

// Sets rom_state from rom_path: ROM_NONE for an empty path, ROM_VALID for the supported
// image, ROM_INVALID for anything else. Never blocks on a FIFO or reads a wrong-size file.
void rom_check();
// Drops a copier header in place when size % 1024 == 512, then compares the SHA-1 of the
// rest with `expected`. Returns ROM_VALID or ROM_INVALID.
int rom_judge(unsigned char *data, std::size_t size, const unsigned char expected[20]);
// SHA-1 of `size` bytes through libcrypto. Returns false only when libcrypto fails.
bool sha1(const void *data, std::size_t size, unsigned char out[20]);

// ---------------------------------------------------------------------------
// Launch: menu actions, the file dialog, the game process (launch.cpp)
// ---------------------------------------------------------------------------

// Carries out row `sel`: steps an option (+1 for direction 0, else `direction`), opens the
// controls page, opens the file dialog, or starts the game (PLAY with a valid image).
void activate(SDL_Window *window, int direction);
// The file dialog's completion callback; may run on any thread.
void SDLCALL picked_cb(void *userdata, const char *const *filelist, int filter);
// Exclusion over the hand-off slot: the pick lock, or a spin lock when SDL gave no mutex.
void pick_acquire();
void pick_release();
// Leaves `path` for the next frame's take-over, replacing a path that is still waiting. A
// path longer than 1023 bytes is refused there, as is one with a line break. Safe on any
// thread.
void deliver_pick(const char *path);
// Tells the next frame's take-over that the file dialog could not be shown. Safe on any
// thread.
void deliver_dialog_failure();
// Ends a file dialog that this launcher opened and that is still open (zenity, a process of
// its own), so that it does not outlive the launcher; at shutdown.
void close_dialog();
// Starts `torvane` beside the launcher and waits for it with the window hidden, then sets
// the status line from how it ended.
void run_game(SDL_Window *window);
// What run_game calls to create the child; tests replace it to make fork fail.
extern pid_t (*game_fork)();

// ---------------------------------------------------------------------------
// Screen: block font and drawing (screen.cpp). All coordinates are in the SCREEN_W by
// SCREEN_H logical screen, origin top left, y downwards.
// ---------------------------------------------------------------------------

// One glyph of the block font: GLYPH_SIZE rows of GLYPH_SIZE cells, "#" filled. Each glyph
// is drawn GLYPH_SIZE + 1 cells apart.
constexpr int GLYPH_SIZE = 7;
struct Glyph {
    char ch;
    const char *row[GLYPH_SIZE];
};
// The font: capitals, digits and some punctuation.
extern const Glyph font[];
// The glyph of character c (a capital), or null.
const Glyph *find_glyph(unsigned char c);

// The menu's columns in logical x: the row labels, the ROM's file name, the option values.
constexpr float COL_LABEL = 24;
constexpr float COL_ROM_NAME = 104;
constexpr float COL_VALUE = 236;

// Draws `str` with its top-left cell at (x, y), each cell `scale` units square: first a
// shadow pass in (0, 0, 16) offset by one cell, then the text in (r, g, b). Leaves the draw
// colour at (r, g, b, 255); keeps the blend mode.
void text(const char *str, Uint8 r, Uint8 g, Uint8 b, float x, float y, float scale);
// Logical y of menu row i; its mouse band runs from y - 4 to y + 12.
float row_y(int i);
// The menu row under logical (x, y), or -1: the band that holds y, left of x 392 (a negative
// x, in a letterbox bar, still counts).
int row_at(float x, float y);
// Paints the menu or the controls page into `ren` over `background` (or black); does not
// present.
void draw(SDL_Texture *background);
// The picture beside the launcher (in `base_dir`), or in torvane/ of the installed data
// directory, as a texture of `ren` darkened to 110/255 so the menu reads over it (draw
// picks its scaling). Null when there is none.
SDL_Texture *load_background();
// The window's icon, ICON_SIZE pixels square, drawn as the desktop icon (torvane.svg) is:
// the night sky on a rounded tile, the road and the yellow T. Null when SDL has no memory.
constexpr int ICON_SIZE = 64;
SDL_Surface *make_icon();
