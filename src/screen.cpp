// Screen: the launcher's seven-by-seven block font with its one text operation, the frame
// painter for the menu page and the controls page, the picture and the window's icon. `draw`
// paints the whole frame through `ren`, in the SCREEN_W by SCREEN_H logical screen, whenever
// frame.cpp asks; when to paint and what to keep is frame.cpp's.
#include "launcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

// ---------------------------------------------------------------------------
// Block font
// ---------------------------------------------------------------------------

// The glyphs, rows top to bottom, cells left to right; "#" is a filled cell. There is no
// glyph for the space or for lower case (text maps those to capitals).
const Glyph font[] = {
    {'A', {" ##### ", "##   ##", "##   ##", "#######", "##   ##", "##   ##", "##   ##"}},
    {'B', {"###### ", "##   ##", "##   ##", "###### ", "##   ##", "##   ##", "###### "}},
    {'C', {" ######", "##     ", "##     ", "##     ", "##     ", "##     ", " ######"}},
    {'D', {"###### ", "##   ##", "##   ##", "##   ##", "##   ##", "##   ##", "###### "}},
    {'E', {"#######", "##     ", "##     ", "###### ", "##     ", "##     ", "#######"}},
    {'F', {"#######", "##     ", "##     ", "###### ", "##     ", "##     ", "##     "}},
    {'G', {" ######", "##     ", "##     ", "##  ###", "##   ##", "##   ##", " ######"}},
    {'H', {"##   ##", "##   ##", "##   ##", "#######", "##   ##", "##   ##", "##   ##"}},
    {'I', {"#######", "  ###  ", "  ###  ", "  ###  ", "  ###  ", "  ###  ", "#######"}},
    {'J', {"    ###", "     ##", "     ##", "     ##", "##   ##", "##   ##", " ##### "}},
    {'K', {"##   ##", "##  ## ", "## ##  ", "####   ", "## ##  ", "##  ## ", "##   ##"}},
    {'L', {"##     ", "##     ", "##     ", "##     ", "##     ", "##     ", "#######"}},
    {'M', {"##   ##", "### ###", "#######", "## # ##", "##   ##", "##   ##", "##   ##"}},
    {'N', {"##   ##", "###  ##", "#### ##", "## ####", "##  ###", "##   ##", "##   ##"}},
    {'O', {" ##### ", "##   ##", "##   ##", "##   ##", "##   ##", "##   ##", " ##### "}},
    {'P', {"###### ", "##   ##", "##   ##", "###### ", "##     ", "##     ", "##     "}},
    {'Q', {" ##### ", "##   ##", "##   ##", "##   ##", "## # ##", "##  ## ", " #### #"}},
    {'R', {"###### ", "##   ##", "##   ##", "###### ", "## ##  ", "##  ## ", "##   ##"}},
    {'S', {" ######", "##     ", "##     ", " ##### ", "     ##", "     ##", "###### "}},
    {'T', {"#######", "  ###  ", "  ###  ", "  ###  ", "  ###  ", "  ###  ", "  ###  "}},
    {'U', {"##   ##", "##   ##", "##   ##", "##   ##", "##   ##", "##   ##", " ##### "}},
    {'V', {"##   ##", "##   ##", "##   ##", "##   ##", " ## ## ", " ## ## ", "  ###  "}},
    {'W', {"##   ##", "##   ##", "##   ##", "## # ##", "#######", "### ###", "##   ##"}},
    {'X', {"##   ##", " ## ## ", "  ###  ", "  ###  ", "  ###  ", " ## ## ", "##   ##"}},
    {'Y', {"##   ##", "##   ##", " ## ## ", "  ###  ", "  ###  ", "  ###  ", "  ###  "}},
    {'Z', {"#######", "    ## ", "   ##  ", "  ##   ", " ##    ", "##     ", "#######"}},
    {'0', {" ##### ", "##  ###", "## # ##", "## # ##", "###  ##", "##   ##", " ##### "}},
    {'1', {"  ###  ", " ####  ", "  ###  ", "  ###  ", "  ###  ", "  ###  ", "#######"}},
    {'2', {" ##### ", "##   ##", "     ##", "  #### ", " ##    ", "##     ", "#######"}},
    {'3', {"###### ", "     ##", "     ##", "  #### ", "     ##", "     ##", "###### "}},
    {'4', {"   ### ", "  #### ", " ## ## ", "##  ## ", "#######", "    ## ", "    ## "}},
    {'5', {"#######", "##     ", "###### ", "     ##", "     ##", "##   ##", " ##### "}},
    {'6', {" ##### ", "##     ", "##     ", "###### ", "##   ##", "##   ##", " ##### "}},
    {'7', {"#######", "##   ##", "    ## ", "   ##  ", "  ##   ", "  ##   ", "  ##   "}},
    {'8', {" ##### ", "##   ##", "##   ##", " ##### ", "##   ##", "##   ##", " ##### "}},
    {'9', {" ##### ", "##   ##", "##   ##", " ######", "     ##", "     ##", " ##### "}},
    {':', {"       ", "  ##   ", "  ##   ", "       ", "  ##   ", "  ##   ", "       "}},
    {'.', {"       ", "       ", "       ", "       ", "       ", "  ##   ", "  ##   "}},
    {',', {"       ", "       ", "       ", "       ", "  ##   ", "  ##   ", " ##    "}},
    {'-', {"       ", "       ", "       ", " ##### ", "       ", "       ", "       "}},
    {'+', {"       ", "  ##   ", "  ##   ", "###### ", "  ##   ", "  ##   ", "       "}},
    {'(', {"   ##  ", "  ##   ", " ##    ", " ##    ", " ##    ", "  ##   ", "   ##  "}},
    {')', {"  ##   ", "   ##  ", "    ## ", "    ## ", "    ## ", "   ##  ", "  ##   "}},
    {'/', {"     ##", "    ## ", "   ##  ", "  ##   ", " ##    ", "##     ", "       "}},
    {'!', {"  ##   ", "  ##   ", "  ##   ", "  ##   ", "  ##   ", "       ", "  ##   "}},
    {'?', {" ##### ", "##   ##", "    ## ", "   ##  ", "   ##  ", "       ", "   ##  "}},
    {'>', {" ##    ", "  ##   ", "   ##  ", "    ## ", "   ##  ", "  ##   ", " ##    "}},
    {'<', {"    ## ", "   ##  ", "  ##   ", " ##    ", "  ##   ", "   ##  ", "    ## "}},
    {'\'', {"  ##   ", "  ##   ", " ##    ", "       ", "       ", "       ", "       "}},
    {'_', {"       ", "       ", "       ", "       ", "       ", "       ", "#######"}},
};

const Glyph *find_glyph(unsigned char c) {
    for (const Glyph &g : font) {
        if (static_cast<unsigned char>(g.ch) == c) {
            return &g;
        }
    }
    return nullptr;
}

// Fills the rectangles, their edges first put on whole pixels, except on SDL's software
// renderer (which cuts every edge down to a whole pixel itself). An OpenGL rasteriser gives a
// pixel whose centre lies exactly on an edge to one side by its own coordinates, whose rows
// run upwards in the window but downwards in a texture: at a scale such as 3.375 (1920 by
// 1080) a frame composed in a texture would have rows of text one pixel taller or shorter
// than the same frame drawn in the window. An edge on whole pixels leaves no centre on it. An
// edge off a centre covers the pixels it covered; one on a centre gives it to the side that
// the window gives it to, the rectangle to its right and the one above it.
static void fill_on_pixels(SDL_FRect *rects, int n) {
    SDL_FRect out;
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    if (renderer_kind(ren) != RENDERER_SOFTWARE &&
        SDL_GetRenderLogicalPresentation(ren, &lw, &lh, &mode)) {
        // Units are pixels without the logical screen; with it, the viewport begins at the
        // whole pixel at or left of the screen's corner.
        float x0 = 0, y0 = 0, sx = 1, sy = 1;
        if (mode != SDL_LOGICAL_PRESENTATION_DISABLED && lw > 0 && lh > 0 &&
            SDL_GetRenderLogicalPresentationRect(ren, &out)) {
            x0 = SDL_floorf(out.x);
            y0 = SDL_floorf(out.y);
            sx = out.w / static_cast<float>(lw);
            sy = out.h / static_cast<float>(lh);
        }
        const auto across = [&](float v) { return (SDL_ceilf(x0 + v * sx - 0.5f) - x0) / sx; };
        const auto down = [&](float v) { return (SDL_floorf(y0 + v * sy + 0.5f) - y0) / sy; };
        for (int i = 0; i < n; i++) {
            SDL_FRect &r = rects[i];
            const float left = across(r.x), top = down(r.y);
            r = {left, top, across(r.x + r.w) - left, down(r.y + r.h) - top};
        }
    }
    SDL_RenderFillRects(ren, rects, n);
}

// One pass over the string, offset by d for the shadow. Each glyph's filled cells go down as
// few rectangles as cover exactly them: a row's run of cells is one rectangle, and a run
// below an equal run grows that rectangle downwards. A software rasteriser pays for every
// rectangle (a frame has thousands of cells), far more than for the pixels they cover.
static void text_pass(const char *str, float x, float y, float scale, float d) {
    SDL_FRect rects[512];
    int n = 0;
    float pen = x;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(str); *p != 0; p++) {
        unsigned char c = *p;
        if (c >= 'a' && c <= 'z') {
            c = static_cast<unsigned char>(c - 0x20);
        }
        if (const Glyph *g = find_glyph(c)) {
            if (n > static_cast<int>(std::size(rects)) - GLYPH_SIZE * GLYPH_SIZE) {
                fill_on_pixels(rects, n);
                n = 0;
            }
            // By the column a run starts at: where it ends and its rectangle, for the run in
            // the row above (end 0: none).
            int above_end[GLYPH_SIZE] = {}, above_rect[GLYPH_SIZE] = {};
            for (int i = 0; i < GLYPH_SIZE; i++) {
                int end[GLYPH_SIZE] = {}, rect[GLYPH_SIZE] = {};
                for (int j = 0; j < GLYPH_SIZE;) {
                    if (g->row[i][j] != '#') {
                        j++;
                        continue;
                    }
                    const int start = j;
                    while (j < GLYPH_SIZE && g->row[i][j] == '#') {
                        j++;
                    }
                    end[start] = j;
                    if (above_end[start] == j) {
                        rect[start] = above_rect[start];
                        rects[rect[start]].h += scale;
                    } else {
                        rect[start] = n;
                        rects[n++] = {pen + static_cast<float>(start) * scale + d,
                                      y + static_cast<float>(i) * scale + d,
                                      static_cast<float>(j - start) * scale, scale};
                    }
                }
                std::memcpy(above_end, end, sizeof end);
                std::memcpy(above_rect, rect, sizeof rect);
            }
        }
        pen += (GLYPH_SIZE + 1) * scale;
    }
    if (n > 0) {
        fill_on_pixels(rects, n);
    }
}

void text(const char *str, Uint8 r, Uint8 g, Uint8 b, float x, float y, float scale) {
    // The whole shadow goes down first, so the text lies over the shadows of its neighbours.
    SDL_SetRenderDrawColor(ren, 0, 0, 16, 255);
    text_pass(str, x, y, scale, scale);
    SDL_SetRenderDrawColor(ren, r, g, b, 255);
    text_pass(str, x, y, scale, 0);
}

// The status line's text and colour, which `draw` shows under the menu.
void set_status(const char *msg, Uint8 r, Uint8 g, Uint8 b) {
    std::snprintf(status, sizeof status, "%s", msg);
    status_r = r;
    status_g = g;
    status_b = b;
}

// ---------------------------------------------------------------------------
// Layout shared by drawing and the mouse
// ---------------------------------------------------------------------------

float row_y(int i) {
    // Three groups (PLAY and ROM, the options, CONTROLS and QUIT), 6 units apart.
    return 76.0f + 18.0f * static_cast<float>(i) + (i >= ROW_FIRST_OPTION ? 6.0f : 0.0f) +
           (i >= ROW_CONTROLS ? 6.0f : 0.0f);
}

// Right of this the pointer is over no row: the option values' column ends there.
constexpr float MENU_RIGHT = 392;

int row_at(float x, float y) {
    if (x >= MENU_RIGHT) {
        return -1;
    }
    for (int i = 0; i < ROW_COUNT; i++) {
        if (y >= row_y(i) - 4.0f && y < row_y(i) + 12.0f) {
            return i;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

// The lines of the controls page; line 0 is its title.
static const char *const controls_lines[] = {
    "CONTROLS",
    "",
    "STEER       ARROWS / D-PAD / STICK",
    "ACCELERATE  Z / A",
    "BRAKE       X / B",
    "BOOST       A / X",
    "VIEW        S / Y",
    "SHIFT       Q W / SHOULDERS",
    "START       RETURN / MENU",
    "SELECT      TAB / VIEW",
    "",
    "IN GAME:",
    "F3 SPEED  F4 LOOK-AHEAD  F5 3D RES",
    "F7 FAR CARS  F8 WIDE  ALT+ENTER FULL",
    "QUIT: HOLD ESC / VIEW+MENU (1 SEC)",
    "",
    "PRESS ANY KEY",
};

#define GOLD 255, 214, 0

// The picture covers the screen; it is centred vertically but kept flush right, so a wide
// picture loses its left part (where the panel is) rather than its right.
static void draw_background(SDL_Texture *background) {
    float w = 0, h = 0;
    SDL_GetTextureSize(background, &w, &h);
    constexpr float sw = SCREEN_W, sh = SCREEN_H;
    const float s = SDL_max(sw / w, sh / h);
    const SDL_FRect dst = {sw - w * s, (sh - h * s) * 0.5f, w * s, h * s};
    // Where each texel lands on one window pixel (the picture drawn at its own size, as at
    // the window's first size), linear filtering samples exactly that texel: nearest gives
    // the same pixels for a good part of the cost of a software rasteriser's frame.
    SDL_FRect out;
    if (!SDL_GetRenderLogicalPresentationRect(ren, &out) || out.w <= 0 || out.h <= 0) {
        out = {0, 0, sw, sh}; // no logical presentation: a unit is a pixel
    }
    const float px = out.w / sw, py = out.h / sh;
    const float x0 = out.x + dst.x * px, y0 = out.y + dst.y * py;
    const bool one_to_one =
        dst.w * px == w && dst.h * py == h && x0 == SDL_floorf(x0) && y0 == SDL_floorf(y0);
    (void)SDL_SetTextureScaleMode(background,
                                  one_to_one ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
    SDL_RenderTexture(ren, background, nullptr, &dst);
}

// Black, 130/255 over most of the panel, fading out towards x 440 in strips 4 units wide.
// Neighbouring strips of one alpha are one rectangle: every rectangle is blended, pixel by
// pixel, into what lies under it.
static void draw_panel() {
    const auto alpha = [](int x) { return x < 300 ? 130 : (130 * (440 - x)) / 140; };
    for (int x = 0; x < 440;) {
        const int a = alpha(x);
        int end = x + 4;
        while (end < 440 && alpha(end) == a) {
            end += 4;
        }
        SDL_SetRenderDrawColor(ren, 0, 0, 0, static_cast<Uint8>(a));
        SDL_FRect strip = {static_cast<float>(x), 0.0f, static_cast<float>(end - x),
                           static_cast<float>(SCREEN_H)};
        fill_on_pixels(&strip, 1);
        x = end;
    }
}

// What follows "ROM": the file's name after the last "/", long names cut to 27 bytes and
// three dots.
static void rom_text(char *out, std::size_t size) {
    if (rom_path[0] == '\0') {
        std::snprintf(out, size, "%s", "CHOOSE YOUR ROM FILE");
        return;
    }
    const char *slash = std::strrchr(rom_path, '/');
    const char *name = slash != nullptr ? slash + 1 : rom_path;
    if (std::strlen(name) < 31) {
        std::snprintf(out, size, "%s", name);
    } else {
        std::snprintf(out, size, "%.27s...", name);
    }
}

static void draw_menu() {
    for (int i = 0; i < ROW_COUNT; i++) {
        const float y = row_y(i);
        const bool selected = i == sel;
        const Uint8 c = selected ? 255 : 235;
        const Uint8 g = selected ? 214 : 235;
        const Uint8 b = selected ? 0 : 235;
        if (selected) {
            text(">", GOLD, 10, y, 1);
        }
        if (i == ROW_PLAY) {
            text("PLAY", c, g, b, COL_LABEL, y, 1);
        } else if (i == ROW_ROM) {
            char name[64];
            rom_text(name, sizeof name);
            text("ROM", c, g, b, COL_LABEL, y, 1);
            if (rom_state == ROM_VALID) {
                text(name, SUCCESS_RGB, COL_ROM_NAME, y, 1);
            } else if (rom_state == ROM_INVALID) {
                text(name, ERROR_RGB, COL_ROM_NAME, y, 1);
            } else {
                text(name, 160, 200, 255, COL_ROM_NAME, y, 1);
            }
        } else if (is_option_row(i)) {
            const Option &o = opt[i - ROW_FIRST_OPTION];
            char value[48];
            std::snprintf(value, sizeof value, "< %s >", o.names[o.value]);
            text(o.label, c, g, b, COL_LABEL, y, 1);
            text(value, 140, 200, 255, COL_VALUE, y, 1);
        } else if (i == ROW_CONTROLS) {
            text("CONTROLS", c, g, b, COL_LABEL, y, 1);
        } else {
            text("QUIT", c, g, b, COL_LABEL, y, 1);
        }
    }
    if (status[0] != '\0') {
        text(status, status_r, status_g, status_b, COL_LABEL, 286, 1);
    }
    text("ARROWS / D-PAD   RETURN / A   ESC / B", 150, 150, 170, COL_LABEL, 304, 1);
}

void draw(SDL_Texture *background) {
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    if (background != nullptr) {
        draw_background(background);
    }
    SDL_SetRenderDrawBlendMode(ren, SDL_BLENDMODE_BLEND);
    draw_panel();
    // The text is opaque: blending it would only read back what it covers.
    SDL_SetRenderDrawBlendMode(ren, SDL_BLENDMODE_NONE);
    text("TORVANE", GOLD, 20, 16, 3);
    text("NATIVE PC PORT  -  BETA", 230, 64, 64, 22, 46, 1);
    if (show_controls) {
        for (std::size_t i = 0; i < std::size(controls_lines); i++) {
            const float y = 74.0f + 14.0f * static_cast<float>(i);
            if (i == 0) {
                text(controls_lines[i], GOLD, COL_LABEL, y, 1);
            } else {
                text(controls_lines[i], 230, 230, 230, COL_LABEL, y, 1);
            }
        }
        return;
    }
    draw_menu();
}

// torvane.svg is drawn on a 256-unit square; the icon is a quarter of it in pixels, each
// pixel sampled at its centre.
static Uint32 icon_pixel(const SDL_PixelFormatDetails *fmt, float x, float y) {
    const auto in = [&](float l, float t, float r, float b) {
        return x >= l && x < r && y >= t && y < b;
    };
    // The tile: 240 units square from (8, 8), corners rounded by 40.
    const float cx = std::clamp(x, 48.0F, 208.0F), cy = std::clamp(y, 48.0F, 208.0F);
    if (!in(8, 8, 248, 248) || (x - cx) * (x - cx) + (y - cy) * (y - cy) > 40.0F * 40.0F) {
        return SDL_MapRGBA(fmt, nullptr, 0, 0, 0, 0);
    }
    const auto rgb = [&](int r, int g, int b) {
        return SDL_MapRGBA(fmt, nullptr, static_cast<Uint8>(r), static_cast<Uint8>(g),
                           static_cast<Uint8>(b), 255);
    };
    // The yellow T over its shadow, seven units down and right.
    if (in(89, 26, 166, 37) || in(111, 37, 144, 103)) {
        return rgb(0xff, 0xd6, 0x00);
    }
    if (in(96, 33, 173, 44) || in(118, 44, 151, 110)) {
        return rgb(0x00, 0x00, 0x10);
    }
    if (in(8, 154, 248, 158)) {
        return rgb(0xff, 0x7a, 0x30); // the horizon
    }
    // The road, from 112..144 at y 158 to 20..236 at the bottom, with its centre line.
    const float t = (y - 158) / 90;
    if (y >= 158 && x >= 112 - 92 * t && x < 144 + 92 * t) {
        return in(124, 162, 132, 180) || in(118, 192, 138, 216) ? rgb(0xe8, 0xe0, 0xb0)
                                                                : rgb(0x22, 0x22, 0x2e);
    }
    // The sky: #070a24 at the top, #1b1850 at 62% of the height, #0b0b14 at the bottom.
    const float f = (y - 8) / 240;
    const auto mix = [](int a, int b, float k) {
        return static_cast<int>(static_cast<float>(a) + static_cast<float>(b - a) * k + 0.5F);
    };
    if (f < 0.62F) {
        const float k = f / 0.62F;
        return rgb(mix(0x07, 0x1b, k), mix(0x0a, 0x18, k), mix(0x24, 0x50, k));
    }
    const float k = (f - 0.62F) / 0.38F;
    return rgb(mix(0x1b, 0x0b, k), mix(0x18, 0x0b, k), mix(0x50, 0x14, k));
}

SDL_Surface *make_icon() {
    SDL_Surface *icon = SDL_CreateSurface(ICON_SIZE, ICON_SIZE, SDL_PIXELFORMAT_ARGB8888);
    if (icon == nullptr) {
        return nullptr;
    }
    const SDL_PixelFormatDetails *fmt = SDL_GetPixelFormatDetails(icon->format);
    constexpr float UNITS = 256.0F / ICON_SIZE;
    for (int y = 0; y < ICON_SIZE; y++) {
        auto *row =
            reinterpret_cast<Uint32 *>(static_cast<Uint8 *>(icon->pixels) + y * icon->pitch);
        for (int x = 0; x < ICON_SIZE; x++) {
            row[x] = icon_pixel(fmt, (static_cast<float>(x) + 0.5F) * UNITS,
                                (static_cast<float>(y) + 0.5F) * UNITS);
        }
    }
    return icon;
}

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
