// Draws the launcher's background picture, a night race: a road running to the horizon on
// the right under a starry sky, lamps along it and tail lights ahead. The left part, behind
// the menu panel, is kept calm. Writes a 1024 by 640, 24-bit BMP.
//
// Only integer arithmetic, + - * / and sqrt are used, all exactly rounded, so the same
// bytes come out on every build.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int W = 1024;
constexpr int H = 640;
constexpr int HORIZON = 392;
constexpr float VX = 780.0f; // vanishing point of the road
constexpr float VY = HORIZON;

struct Rgb {
    float r, g, b;
};

std::vector<Rgb> img(W *H);

uint32_t seed = 20261231u;
uint32_t next_random() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

float clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
void add(int x, int y, Rgb c, float k) {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return;
    }
    Rgb &p = img[y * W + x];
    p.r += c.r * k;
    p.g += c.g * k;
    p.b += c.b * k;
}

// A soft round light: a bright core and a wide falloff, both without exp().
void glow(float cx, float cy, float radius, Rgb c, float strength) {
    const int r = static_cast<int>(radius * 4) + 2;
    for (int y = static_cast<int>(cy) - r; y <= static_cast<int>(cy) + r; y++) {
        for (int x = static_cast<int>(cx) - r; x <= static_cast<int>(cx) + r; x++) {
            const float dx = (x - cx) / radius, dy = (y - cy) / radius;
            const float d2 = dx * dx + dy * dy;
            add(x, y, c, strength / (1.0f + d2 * d2));
        }
    }
}

void sky_and_ground() {
    const Rgb top = {6, 8, 26}, low = {58, 30, 78}, haze = {120, 60, 90};
    const Rgb ground_far = {18, 14, 30}, ground_near = {5, 6, 12};
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            Rgb c;
            if (y < HORIZON) {
                const float t = static_cast<float>(y) / HORIZON;
                c = mix(top, low, t * t);
                // A city haze glowing on the horizon behind the road.
                const float dx = (x - VX) / 420.0f, dy = (HORIZON - y) / 90.0f;
                c = mix(c, haze, clamp01(0.55f / (1.0f + dx * dx + dy * dy)) * t);
            } else {
                const float t = static_cast<float>(y - HORIZON) / (H - HORIZON);
                c = mix(ground_far, ground_near, std::sqrt(t));
            }
            img[y * W + x] = c;
        }
    }
}

void stars() {
    for (int i = 0; i < 420; i++) {
        const int x = static_cast<int>(next_random() % W);
        const int y = static_cast<int>(next_random() % (HORIZON - 60));
        const float b = 60.0f + static_cast<float>(next_random() % 160);
        // Fewer and fainter stars behind the menu, on the left.
        const float k = x < 440 ? 0.45f : 1.0f;
        add(x, y, {b, b, b + 20}, k);
        if (next_random() % 9 == 0) {
            glow(static_cast<float>(x), static_cast<float>(y), 1.2f, {b, b, b + 30}, 0.35f * k);
        }
    }
}

// A low skyline on the horizon, darker than the haze behind it.
void skyline() {
    int x = 0;
    while (x < W) {
        const int w = 14 + static_cast<int>(next_random() % 40);
        int h = 6 + static_cast<int>(next_random() % 26);
        if (x > 600 && x < 960) {
            h += static_cast<int>(next_random() % 30);
        }
        for (int yy = HORIZON - h; yy < HORIZON; yy++) {
            for (int xx = x; xx < x + w && xx < W; xx++) {
                img[yy * W + xx] = {14, 10, 26};
                // Lit windows, only right of the menu.
                if (xx > 470 && (xx - x) % 5 == 2 && (yy - (HORIZON - h)) % 6 == 3 &&
                    next_random() % 7 == 0) {
                    img[yy * W + xx] = {200, 160, 90};
                }
            }
        }
        x += w;
    }
}

// Road edges in screen space, at row y below the horizon.
float road_left(float y) {
    return VX + (540.0f - VX) * (y - VY) / (H - VY);
}
float road_right(float y) {
    return VX + (1180.0f - VX) * (y - VY) / (H - VY);
}

void road() {
    for (int y = HORIZON; y < H; y++) {
        const float fy = static_cast<float>(y);
        const float l = road_left(fy), r = road_right(fy);
        const float width = r - l;
        // Distance along the road grows as 1 / (y - horizon): dashes shrink with depth.
        const float depth = 4000.0f / (fy - VY + 1.0f);
        for (int x = static_cast<int>(l); x <= static_cast<int>(r) && x < W; x++) {
            if (x < 0) {
                continue;
            }
            const float u = (x - l) / width; // 0 at the left edge, 1 at the right
            const float near = clamp01((fy - VY) / (H - VY));
            Rgb c = mix({26, 24, 36}, {46, 44, 56}, near);
            const float line = 0.012f + 0.004f * near;
            if (u < line || u > 1 - line) {
                c = mix(c, {210, 210, 220}, 0.85f);
            }
            const bool dash = static_cast<int>(depth) % 40 < 20;
            if (dash && u > 0.5f - line * 0.7f && u < 0.5f + line * 0.7f) {
                c = mix(c, {240, 190, 40}, 0.9f);
            }
            img[y * W + x] = c;
        }
    }
}

// Lamps on posts along the left edge of the road and the tail lights of two cars ahead.
void lights() {
    for (int i = 0; i < 9; i++) {
        // Lamps evenly spaced in depth: screen y from 1 / depth.
        const float z = 1.0f + 1.35f * i;
        const float base = VY + (H - VY) / z;
        const float x = road_left(base) - 26.0f / z;
        const float top = base - 150.0f / z;
        for (int y = static_cast<int>(top); y < static_cast<int>(base); y++) {
            const int half = static_cast<int>(2.0f / z) + 1;
            for (int dx = -half / 2; dx <= half / 2; dx++) {
                img[y * W + static_cast<int>(x) + dx] = {20, 18, 28};
            }
        }
        glow(x + 10.0f / z, top, 3.0f / z + 1.0f, {255, 170, 70}, 1.0f);
        glow(x + 10.0f / z, top, 14.0f / z + 2.0f, {255, 140, 60}, 0.25f);
        // The lamp's pool of light on the road.
        glow(x + 40.0f / z, base, 30.0f / z + 3.0f, {120, 80, 40}, 0.18f);
    }
    const struct { float y, offset; } cars[] = {{452.0f, -0.18f}, {418.0f, 0.16f}};
    for (const auto &c : cars) {
        const float l = road_left(c.y), r = road_right(c.y);
        const float cx = (l + r) * 0.5f + (r - l) * c.offset;
        const float spread = (r - l) * 0.07f;
        const float size = (c.y - VY) / 40.0f + 0.6f;
        glow(cx - spread, c.y, size, {255, 40, 40}, 1.0f);
        glow(cx + spread, c.y, size, {255, 40, 40}, 1.0f);
        glow(cx, c.y + size, spread * 1.4f, {120, 10, 20}, 0.25f);
    }
}

bool write_bmp(const char *path) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    const uint32_t row = W * 3;
    const uint32_t data = row * H;
    const uint32_t header[] = {0, 0, 54, 40, W, H, 0, 0, data, 2835, 2835, 0, 0};
    unsigned char h[54] = {'B', 'M'};
    const uint32_t file_size = 54 + data;
    for (int i = 0; i < 4; i++) {
        h[2 + i] = static_cast<unsigned char>(file_size >> (8 * i));
        h[10 + i] = static_cast<unsigned char>(header[2] >> (8 * i));
        h[14 + i] = static_cast<unsigned char>(header[3] >> (8 * i));
        h[18 + i] = static_cast<unsigned char>(header[4] >> (8 * i));
        h[22 + i] = static_cast<unsigned char>(header[5] >> (8 * i));
        h[34 + i] = static_cast<unsigned char>(header[8] >> (8 * i));
        h[38 + i] = static_cast<unsigned char>(header[9] >> (8 * i));
        h[42 + i] = static_cast<unsigned char>(header[10] >> (8 * i));
    }
    h[26] = 1;  // planes
    h[28] = 24; // bits per pixel
    std::fwrite(h, 1, sizeof h, f);
    std::vector<unsigned char> line(row);
    for (int y = H - 1; y >= 0; y--) { // BMP rows run bottom up
        for (int x = 0; x < W; x++) {
            const Rgb &p = img[y * W + x];
            line[x * 3 + 0] = static_cast<unsigned char>(clamp01(p.b / 255.0f) * 255.0f + 0.5f);
            line[x * 3 + 1] = static_cast<unsigned char>(clamp01(p.g / 255.0f) * 255.0f + 0.5f);
            line[x * 3 + 2] = static_cast<unsigned char>(clamp01(p.r / 255.0f) * 255.0f + 0.5f);
        }
        std::fwrite(line.data(), 1, line.size(), f);
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-background OUT.bmp\n");
        return 2;
    }
    sky_and_ground();
    stars();
    skyline();
    road();
    lights();
    if (!write_bmp(argv[1])) {
        std::fprintf(stderr, "make-background: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
