// The block font and the menu screen at pixel level, drawn on a software renderer into a
// 512 by 320 surface, so every logical unit is one pixel.
#include "helpers.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// A 512 by 320 surface with its own software renderer, which it makes the global `ren`
// while it lives.
struct Canvas {
    // Holds the pixels that the renderer draws into, so it has to outlive `own`.
    SDL_Surface *surface;
    SDL_Renderer *own, *before;
    // The initialiser saves the old `ren` before the body replaces it. Canvases can therefore
    // nest, as long as they end in reverse order.
    Canvas() : before(ren) {
        surface = SDL_CreateSurface(SCREEN_W, SCREEN_H, SDL_PIXELFORMAT_XRGB8888);
        own = ren = SDL_CreateSoftwareRenderer(surface);
        // Clears to 0x285078 rather than black, which lets the tests tell untouched pixels from
        // black ones.
        SDL_SetRenderDrawColor(ren, 40, 80, 120, 255);
        SDL_RenderClear(ren);
    }
    // The renderer goes first because it still refers to the surface; `ren` then points at the
    // renderer in use before this canvas.
    ~Canvas() {
        SDL_DestroyRenderer(own);
        ren = before;
        SDL_DestroySurface(surface);
    }
    // A copy would destroy the same renderer and surface a second time.
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    Uint32 at(int x, int y) const {
        // SDL queues drawing commands, so without a flush the surface could still lack the latest
        // ones.
        SDL_FlushRenderer(own);
        const auto *row = reinterpret_cast<const Uint32 *>(
            static_cast<const Uint8 *>(surface->pixels) + y * surface->pitch);
        // The top byte of XRGB8888 carries no colour, so it is masked off before comparing.
        return row[x] & 0xFFFFFF;
    }
    // Counts pixels of colour c inside [x0, x1) x [y0, y1).
    int count(Uint32 c, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                n += at(x, y) == c;
            }
        }
        return n;
    }
};

// Every filled cell of every character of `s` at scale 1 shows colour c.
void expect_text(const Canvas &cv, const std::string &s, int x, int y, Uint32 c) {
    SCOPED_TRACE("text \"" + s + "\"");
    for (size_t k = 0; k < s.size(); k++) {
        // The inner cast keeps bytes from 0x80 up from reaching toupper as negative values, which
        // it doesn't accept.
        const Glyph *g =
            find_glyph(static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(s[k]))));
        // A character without a glyph is skipped but still takes up its place, since k goes on
        // counting.
        if (g == nullptr) {
            continue;
        }
        for (int i = 0; i < GLYPH_SIZE; i++) {
            for (int j = 0; j < GLYPH_SIZE; j++) {
                if (g->row[i][j] == '#') {
                    // Characters stand 8 units apart, 7 cells and a gap: with x 24, character 2
                    // starts at 40. Only filled cells are compared, not shadows or gaps. A failed
                    // ASSERT leaves this helper only; the calling test goes on.
                    ASSERT_EQ(cv.at(x + (GLYPH_SIZE + 1) * static_cast<int>(k) + j, y + i), c)
                        << "char " << k << " cell " << j << "," << i;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

TEST(Text, HyphenShadowThenMainCells) {
    Canvas cv;
    const Uint32 bg = cv.at(0, 0);
    text("-", 200, 100, 50, 10, 20, 2);
    const Uint32 main = rgb(200, 100, 50);
    // The scan begins 2 units left of and above the text's origin, so stray pixels there fail too.
    // The hyphen is row 3 of its glyph from column 1, which at scale 2 gives x 10 + 2 = 12 and y
    // 20 + 6 = 26; the shadow lies one cell, 2 units, right and down.
    for (int y = 18; y < 34; y++) {
        for (int x = 8; x < 30; x++) {
            Uint32 want = bg;
            if (x >= 12 && x < 22 && y >= 26 && y < 28) {
                want = main; // five 2x2 cells from x 12, y 26
            } else if (x >= 14 && x < 24 && y >= 28 && y < 30) {
                want = SHADOW; // five from x 14, y 28
            }
            ASSERT_EQ(cv.at(x, y), want) << x << "," << y;
        }
    }
    // The text's own colour, fully opaque, is what text() leaves set on the renderer.
    Uint8 r, g, b, a;
    SDL_GetRenderDrawColor(ren, &r, &g, &b, &a);
    EXPECT_EQ(rgb(r, g, b), main);
    EXPECT_EQ(a, 255);
}

TEST(Text, GlyphsDrawnExactly) {
    const struct {
        const char *str;
        std::vector<std::string> rows; // main cells at scale 1
    } cases[] = {
        {"+", {"       ", "  ##   ", "  ##   ", "###### ", "  ##   ", "  ##   ", "       "}},
        {"/", {"     ##", "    ## ", "   ##  ", "  ##   ", " ##    ", "##     ", "       "}},
        {"0", {" ##### ", "##  ###", "## # ##", "## # ##", "###  ##", "##   ##", " ##### "}},
        {"?", {" ##### ", "##   ##", "    ## ", "   ##  ", "   ##  ", "       ", "   ##  "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.str);
        Canvas cv;
        const Uint32 bg = cv.at(0, 0);
        text(c.str, 255, 255, 255, 100, 50, 1);
        for (int i = 0; i < GLYPH_SIZE; i++) {
            for (int j = 0; j < GLYPH_SIZE; j++) {
                const bool filled = c.rows[i][j] == '#';
                // A shadow cell lies one right and one down from a filled cell. In "+", row 1
                // fills columns 2 and 3, so row 2 is shaded at 3 and 4, but column 3 is filled
                // itself and shows the text's colour.
                const bool shadow = i > 0 && j > 0 && c.rows[i - 1][j - 1] == '#';
                EXPECT_EQ(cv.at(100 + j, 50 + i), filled   ? rgb(255, 255, 255)
                                                  : shadow ? SHADOW
                                                           : bg)
                    << j << "," << i;
            }
        }
    }
}

TEST(Text, MainPassCoversItsOwnShadow) {
    // In "I" the shadow of row 0 falls on row 1's filled cells; the text wins there.
    Canvas cv;
    text("I", 255, 0, 0, 0, 0, 1);
    EXPECT_EQ(cv.at(3, 1), rgb(255, 0, 0));
    // Shadow cast by column 5 of row 0, at a place where row 1 has no cell to cover it.
    EXPECT_EQ(cv.at(6, 1), SHADOW);
}

TEST(Text, LowerCaseAndBytesWithoutGlyph) {
    // Becomes `ren` again whenever the loop's canvases are gone, so the calls after the loop draw
    // here.
    Canvas b;
    const Uint32 bg = b.at(0, 0);
    // Draw each string on its own canvas and compare them pixel by pixel.
    const struct {
        // Some literals are split after a hex escape because B is a hex digit and would be read as
        // part of it. Each byte without a glyph leaves one blank place: the two bytes \xC3\xA9
        // match two spaces.
        const char *str, *same_as;
    } cases[] = {
        {"torvane rev", "TORVANE REV"},
        {"A B", "A\x01"
                "B"},
        {"A[B", "A B"},
        {"A\xC3\xA9"
         "B",
         "A  B"},
        {"A\x80~%B", "A   B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.str);
        Canvas x;
        text(c.str, 255, 255, 255, 10, 10, 2);
        // Has to come before y is made, since `ren` then points at y's renderer, and memcmp reads
        // the surfaces directly without the flush that at() does.
        SDL_FlushRenderer(ren);
        Canvas y;
        text(c.same_as, 255, 255, 255, 10, 10, 2);
        SDL_FlushRenderer(ren);
        EXPECT_EQ(std::memcmp(x.surface->pixels, y.surface->pixels, SCREEN_H * x.surface->pitch),
                  0);
    }
    // A space alone draws nothing at all, shadow included.
    text(" ", 255, 255, 255, 10, 10, 2);
    EXPECT_EQ(b.count(bg, 0, 0, SCREEN_W, SCREEN_H), SCREEN_W * SCREEN_H);
    // An empty string draws no cell but still sets the draw colour.
    text("", 1, 2, 3, 10, 10, 2);
    Uint8 r, g, bl, al;
    SDL_GetRenderDrawColor(ren, &r, &g, &bl, &al);
    EXPECT_EQ(rgb(r, g, bl), rgb(1, 2, 3));
}

TEST(Text, TitleAtScaleThree) {
    Canvas cv;
    const Uint32 bg = cv.at(0, 0);
    // Seven characters of 8 cells at 3 units make the string's box 168 wide; its height of 24 is 7
    // rows and the shadow's extra cell.
    text("TORVANE", 255, 214, 0, 20, 16, 3);
    // The T's bar: seven cells of 3 units from x 20, y 16 to 18; its shadow below the bar.
    EXPECT_EQ(cv.count(GOLD, 20, 16, 41, 19), 21 * 3);
    EXPECT_EQ(cv.at(41, 19), SHADOW); // the shadow's right end, one cell past the bar
    // The bar's shadow begins one cell in, at x 23, so its left end stays background.
    EXPECT_EQ(cv.at(20, 19), bg);
    // The second character starts 24 units on.
    EXPECT_EQ(cv.at(44, 16), bg);   // "O" row 0 leaves column 0 empty
    EXPECT_EQ(cv.at(47, 16), GOLD); // and fills column 1
    // Nothing outside the string's box.
    EXPECT_EQ(cv.count(bg, 0, 0, SCREEN_W, SCREEN_H) + cv.count(GOLD, 20, 16, 20 + 168, 16 + 24) +
                  cv.count(SHADOW, 20, 16, 20 + 168, 16 + 24),
              SCREEN_W * SCREEN_H);
}

// ---------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------

SDL_Texture *solid_texture(int w, int h, Uint32 c) {
    SDL_Surface *s = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
    SDL_FillSurfaceRect(s, nullptr, c);
    // The texture has its own copy of the pixels, so the surface can go. It belongs to the current
    // `ren` and can't be used on another canvas.
    SDL_Texture *t = SDL_CreateTextureFromSurface(ren, s);
    SDL_DestroySurface(s);
    return t;
}

// GoogleTest builds a new fixture for each test, so each one gets a freshly cleared canvas. The
// canvas exists before SetUp runs, so the launcher's state is reset with `ren` already pointing at
// it.
struct Frame : testing::Test {
    Canvas cv;
    void SetUp() override { reset_launcher_state(); }
};

TEST_F(Frame, PanelAlphaOverWhite) {
    // Not destroyed by hand: SDL frees a renderer's textures along with the renderer.
    SDL_Texture *white = solid_texture(SCREEN_W, SCREEN_H, 0xFFFFFF);
    draw(white);
    // y 316 is below every text; each strip is measured inside it.
    const struct {
        // Up to x 300 the alpha is 130; from there to 440 it is 130 * (440 - x) / 140 rounded
        // down. At x 340 that is 13000 / 140 = 92.
        int x, alpha;
    } cases[] = {{0, 130},  {100, 130}, {296, 130}, {300, 130}, {304, 126}, {320, 111},
                 {340, 92}, {360, 74},  {380, 55},  {400, 37},  {420, 18},  {432, 7},
                 {436, 3},  {440, 0},   {500, 0},   {511, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x);
        // Left of 440 all four columns of a strip must agree. Beyond it one is enough, and four
        // from x 511 would run off the surface.
        for (int dx = 0; dx < (c.x < 440 ? 4 : 1); dx++) {
            const Uint32 p = cv.at(c.x + dx, 316);
            // Black at alpha a over white leaves 255 - a in every channel, so the distance from
            // 255 is the alpha.
            const int measured = 255 - static_cast<int>(p >> 16);
            EXPECT_NEAR(measured, c.alpha, 1) << "blending rounds by at most one";
            EXPECT_EQ(p >> 16, p & 0xFF) << "black over white stays grey";
        }
    }
    EXPECT_NE(cv.at(303, 316), cv.at(304, 316)) << "strips change every 4 units";
}

TEST_F(Frame, BackgroundPlacement) {
    const struct {
        // The picture is scaled to cover the screen, set against its right edge and centred
        // vertically. 1024 wide gives dx 512 - 1024 = -512; 128x100 at scale 4 is 400 high, so dy
        // is (320 - 400) / 2 = -40.
        int w, h;
        float scale, dx, dy;
    } cases[] = {
        {512, 320, 1, 0, 0},    {256, 160, 2, 0, 0},   {1024, 320, 1, -512, 0},
        {512, 640, 1, 0, -160}, {128, 100, 4, 0, -40}, // the larger of 512 / 128 and 320 / 100
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Each source pixel's colour encodes its position, in blocks of 4 by 4.
        SDL_Surface *s = SDL_CreateSurface(c.w, c.h, SDL_PIXELFORMAT_XRGB8888);
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                // Block numbers fit their bytes: the widest picture ends at 1023 / 4 = 255. The
                // constant low byte keeps block (0, 0) from being black.
                reinterpret_cast<Uint32 *>(static_cast<Uint8 *>(s->pixels) + y * s->pitch)[x] =
                    static_cast<Uint32>((x / 4) << 16 | (y / 4) << 8 | 0x55);
            }
        }
        SDL_Texture *t = SDL_CreateTextureFromSurface(ren, s);
        SDL_DestroySurface(s);
        draw(t);
        // Starts as invalid, so a query that failed couldn't pass for either mode.
        SDL_ScaleMode mode = SDL_SCALEMODE_INVALID;
        SDL_GetTextureScaleMode(t, &mode);
        EXPECT_EQ(mode, c.scale == 1 ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR)
            << "scaled pictures are filtered; at one texel a pixel that is nearest's work";
        // Right of the panel nothing covers the picture. Where both texels that linear
        // filtering mixes lie in one block, the block's colour shows unmixed.
        int seen = 0;
        for (int py : {0, 5, 100, 150, 319}) {
            for (int px = 440; px < SCREEN_W; px += 3) {
                // Maps the centre of a screen pixel back to texel positions, where a whole number
                // is a texel's centre. At scale 2, px 440 gives 440.5 / 2 - 0.5 = 219.75, a mix of
                // texels 219 and 220.
                const float u = (static_cast<float>(px) + 0.5f - c.dx) / c.scale - 0.5f;
                const float v = (static_cast<float>(py) + 0.5f - c.dy) / c.scale - 0.5f;
                const int sx = static_cast<int>(std::floor(u)),
                          sy = static_cast<int>(std::floor(v));
                // A whole u takes one texel and needs no check. Texels 219 and 220 lie in blocks
                // 54 and 55, so px 440 is skipped; px 443 mixes 221 and 222, both in block 55, and
                // is compared.
                if (u != std::floor(u) && (sx < 0 || sx / 4 != (sx + 1) / 4)) {
                    continue;
                }
                // The test for a negative sy is needed because -1 / 4 is 0 in C++, which would
                // pass for block 0. It applies at py 0 when the picture is enlarged without a
                // vertical offset.
                if (v != std::floor(v) && (sy < 0 || sy / 4 != (sy + 1) / 4)) {
                    continue;
                }
                seen++;
                EXPECT_EQ(cv.at(px, py), static_cast<Uint32>((sx / 4) << 16 | (sy / 4) << 8 | 0x55))
                    << "screen " << px << "," << py;
            }
        }
        // Keeps the test from passing with nearly every sample skipped; at scale 1 all 120 count.
        EXPECT_GE(seen, 20);
        SDL_DestroyTexture(t);
    }
}

TEST_F(Frame, NoBackgroundIsBlack) {
    draw(nullptr);
    EXPECT_EQ(cv.at(500, 300), 0u);
    // Under the panel: black blended over black stays black.
    EXPECT_EQ(cv.at(5, 316), 0u);
    EXPECT_EQ(cv.at(20, 16), GOLD);
}

TEST_F(Frame, MenuRowsMarkerAndValues) {
    const struct {
        int row;
        const char *label;
        int y;
    } rows[] = {{0, "PLAY", 76},
                {1, "ROM", 94},
                {2, "DISPLAY", 118},
                {3, "3D RESOLUTION", 136},
                {4, "LOOK-AHEAD", 154},
                {5, "FAR CARS IN 3D", 172},
                {6, "WIDE VIEW (EXPERIMENTAL)", 190},
                {7, "GAME SPEED", 208},
                {8, "VSYNC", 226},
                {9, "CONTROLS", 250},
                {10, "QUIT", 268}};
    // The first row, one in the middle that has a value, and the last.
    for (int selected : {0, 4, 10}) {
        SCOPED_TRACE(testing::Message() << "sel " << selected);
        sel = selected;
        draw(nullptr);
        for (const auto &r : rows) {
            SCOPED_TRACE(r.label);
            // Rows are 18 units apart, with 24 before DISPLAY and before CONTROLS.
            EXPECT_EQ(row_y(r.row), static_cast<float>(r.y));
            const bool on = r.row == selected;
            expect_text(cv, r.label, 24, r.y, on ? GOLD : ROW);
            // The marker ">" fills columns 1 and 2 of its first row.
            EXPECT_EQ(cv.at(11, r.y) == GOLD, on);
            // One line of pixels over the marker's columns, just above the row.
            EXPECT_EQ(cv.count(GOLD, 10, r.y - 1, 18, r.y), 0) << "nothing above the row";
        }
        // The values that the reset state holds. They keep their colour even when their row is
        // selected, as LOOK-AHEAD is in the second round.
        expect_text(cv, "< WINDOW >", 236, 118, VALUE);
        expect_text(cv, "< 3X >", 236, 136, VALUE);
        expect_text(cv, "< 3 FRAMES >", 236, 154, VALUE);
        expect_text(cv, "< ON >", 236, 172, VALUE);
        expect_text(cv, "< SMOOTH 60 FPS >", 236, 208, VALUE);
        expect_text(cv, "ARROWS / D-PAD   RETURN / A   ESC / B", 24, 304, FOOTER);
    }
    // Set by the option's name; value 0 reads ORIGINAL on the 3D RESOLUTION row.
    opt[option_index("hires")].value = 0;
    draw(nullptr);
    expect_text(cv, "< ORIGINAL >", 236, 136, VALUE);
}

TEST_F(Frame, ImageTextNameCutAndColour) {
    // Thirty characters, the longest name shown whole. One more is cut to its first 27 and three
    // dots, which makes 30 again.
    const std::string n30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    const struct {
        std::string path;
        int state;
        // Only what follows the last slash is shown, in capitals, so a path that ends in a slash
        // shows nothing.
        std::string shown; // empty: no image text at all
        Uint32 colour;
    } cases[] = {
        {"", ROM_NONE, "CHOOSE YOUR ROM FILE", rgb(160, 200, 255)},
        {"/roms/" + n30, ROM_VALID, n30, rgb(120, 220, 120)},
        {"/roms/" + n30 + "5", ROM_INVALID, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1...", rgb(255, 96, 96)},
        {"plain.sfc", ROM_NONE, "PLAIN.SFC", rgb(160, 200, 255)},
        {"/roms/dir/", ROM_INVALID, "", 0},
        {"/roms/torvane (usa) rev 1.sfc", ROM_VALID, "TORVANE (USA) REV 1.SFC", rgb(120, 220, 120)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::snprintf(rom_path, sizeof rom_path, "%s", c.path.c_str());
        // Set directly, without a check, so none of these files has to exist and path and state
        // can be paired freely.
        rom_state = c.state;
        sel = ROW_ROM;
        draw(nullptr);
        expect_text(cv, "ROM", 24, 94, GOLD);
        // The name starts at x 104 with 8 units a character: 30 of them end at 344. With nothing
        // shown, end stays 104 and the whole strip must be free of the three colours.
        const int end = 104 + 8 * static_cast<int>(c.shown.size());
        if (!c.shown.empty()) {
            expect_text(cv, c.shown, 104, 94, c.colour);
        }
        // Nothing of the name's colour beyond its last character.
        for (Uint32 colour : {rgb(160, 200, 255), rgb(120, 220, 120), rgb(255, 96, 96)}) {
            EXPECT_EQ(cv.count(colour, end, 90, 440, 104), 0);
        }
    }
}

TEST_F(Frame, StatusLineOnlyWhenSet) {
    draw(nullptr);
    // Taken from the status line's own strip. The panel's alpha is the same from x 0 to 303, so
    // one pixel stands for the whole area counted.
    const Uint32 panel = cv.at(300, 290);
    // The area is 280 by 12 and includes y 286 to 292, where a status line would be drawn.
    EXPECT_EQ(cv.count(panel, 20, 284, 300, 296), 280 * 12) << "empty status draws nothing";
    set_status("THE GAME IS MISSING", 255, 96, 96);
    draw(nullptr);
    expect_text(cv, "THE GAME IS MISSING", 24, 286, rgb(255, 96, 96));
    expect_text(cv, "ARROWS / D-PAD   RETURN / A   ESC / B", 24, 304, FOOTER);
}

TEST_F(Frame, ControlsPageHasNoneOfTheMenu) {
    show_controls = true;
    // A selected row and a status are set on purpose: on the menu both would show, so their
    // absence below means something.
    sel = ROW_ROM;
    set_status("ROM OK: TORVANE (USA) REV 1", 120, 220, 120);
    draw(nullptr);
    const char *lines[] = {"CONTROLS",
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
                           "PRESS ANY KEY"};
    for (int i = 0; i < static_cast<int>(std::size(lines)); i++) {
        // Lines are 14 units apart, the last at 74 + 14 * 16 = 298. Empty strings have nothing to
        // compare but keep their place.
        expect_text(cv, lines[i], 24, 74 + 14 * i, i == 0 ? GOLD : rgb(230, 230, 230));
    }
    EXPECT_EQ(cv.at(20, 16), GOLD);
    expect_text(cv, "NATIVE PC PORT  -  BETA", 22, 46, rgb(230, 64, 64));
    // The box is the word CONTROLS, 8 characters of 8 units by 7 rows. Equal counts mean that no
    // gold lies outside it; starting at y 70 leaves out the big title above.
    EXPECT_EQ(cv.count(GOLD, 0, 70, SCREEN_W, SCREEN_H), cv.count(GOLD, 24, 74, 24 + 64, 81))
        << "gold only in the page's title: no marker, no selected row";
    // The footer with the menu's keys has this colour, so it must be missing from the whole
    // canvas.
    EXPECT_EQ(cv.count(FOOTER, 0, 0, SCREEN_W, SCREEN_H), 0);
    EXPECT_EQ(cv.count(rgb(120, 220, 120), 0, 0, SCREEN_W, SCREEN_H), 0) << "no status line";
    EXPECT_EQ(cv.count(VALUE, 0, 0, SCREEN_W, SCREEN_H), 0) << "no option values";
}

} // namespace
