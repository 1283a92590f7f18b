// icongen: the program's icon, drawn from shapes: a kart seen from behind on
// a road running to the horizon under an evening sky, a chequered banner
// above, all on a rounded square.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kHelp = "usage: icongen <output.png> <size>\n"
                          "\n"
                          "Draws the program's icon (a kart on a road under a chequered banner, on a\n"
                          "rounded square with transparent corners) as a <size> x <size> RGBA PNG,\n"
                          "16 to 1024 pixels. Each pixel averages 4 x 4 samples; the output is the\n"
                          "same on every run. The file is written aside and renamed on success.\n";

struct Colour {
    float r, g, b, a;
};

Colour Mix(Colour x, Colour y, float t)
{
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// Inside a rectangle [x0, x1] x [y0, y1] with corners rounded by radius r.
bool InRoundRect(float x, float y, float x0, float y0, float x1, float y1, float r)
{
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool InCircle(float x, float y, float cx, float cy, float r)
{
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// One sample at (x, y) in [0, 1] x [0, 1], y downward; the later shapes
// cover the earlier ones.
Colour Sample(float x, float y)
{
    const Colour clear{0, 0, 0, 0};
    if (!InRoundRect(x, y, 0.0f, 0.0f, 1.0f, 1.0f, 0.18f)) return clear;
    constexpr float horizon = 0.42f;

    // Sky: orange at the top fading to violet at the horizon; grass below.
    Colour c = y < horizon ? Mix({1.0f, 0.62f, 0.25f, 1}, {0.45f, 0.25f, 0.62f, 1}, y / horizon)
                           : Mix({0.18f, 0.55f, 0.25f, 1}, {0.10f, 0.40f, 0.16f, 1}, (y - horizon) / (1 - horizon));

    // The road narrows to the horizon; its edges are kerbs of red and white.
    if (y >= horizon) {
        const float t = (y - horizon) / (1.0f - horizon); // 0 at the horizon, 1 at the bottom
        const float half = 0.04f + 0.50f * t;
        const float d = std::fabs(x - 0.5f);
        if (d <= half) {
            c = {0.30f, 0.30f, 0.34f, 1};
            if (d > half * 0.88f) {
                // Stripes at even steps of depth (1 / distance grows with t).
                const int stripe = static_cast<int>(std::floor(6.0f / (1.05f - t)));
                c = stripe % 2 ? Colour{0.85f, 0.12f, 0.12f, 1} : Colour{0.95f, 0.95f, 0.95f, 1};
            } else if (d < 0.006f + 0.012f * t && static_cast<int>(std::floor(5.0f / (1.05f - t))) % 2 == 0) {
                c = {0.95f, 0.95f, 0.80f, 1};
            }
        }
    }

    // The banner over the track: a chequered strip on two posts.
    if ((std::fabs(x - 0.14f) < 0.025f || std::fabs(x - 0.86f) < 0.025f) && y > 0.10f && y < 0.50f)
        c = {0.20f, 0.20f, 0.24f, 1};
    if (x > 0.12f && x < 0.88f && y > 0.10f && y < 0.24f) {
        const int col = static_cast<int>(std::floor((x - 0.12f) / 0.076f));
        const int row = static_cast<int>(std::floor((y - 0.10f) / 0.07f));
        c = (col + row) % 2 ? Colour{0.08f, 0.08f, 0.10f, 1} : Colour{0.97f, 0.97f, 0.97f, 1};
    }

    // The kart from behind: wheels, body, spoiler, the driver's helmet.
    const Colour tyre{0.07f, 0.07f, 0.08f, 1};
    if (InRoundRect(x, y, 0.20f, 0.63f, 0.36f, 0.88f, 0.04f) || InRoundRect(x, y, 0.64f, 0.63f, 0.80f, 0.88f, 0.04f))
        c = tyre;
    if (InRoundRect(x, y, 0.30f, 0.60f, 0.70f, 0.84f, 0.05f))
        c = Mix({0.95f, 0.18f, 0.15f, 1}, {0.65f, 0.06f, 0.06f, 1}, (y - 0.60f) / 0.24f);
    if (InRoundRect(x, y, 0.41f, 0.76f, 0.59f, 0.82f, 0.015f)) c = {0.15f, 0.15f, 0.17f, 1}; // exhaust panel
    if (InRoundRect(x, y, 0.22f, 0.55f, 0.78f, 0.61f, 0.015f)) c = {0.12f, 0.12f, 0.14f, 1}; // spoiler
    if (InCircle(x, y, 0.5f, 0.47f, 0.10f) && y < 0.555f) {
        c = Mix({1.0f, 0.88f, 0.20f, 1}, {0.90f, 0.60f, 0.05f, 1}, (y - 0.37f) / 0.18f);
        if (std::fabs(y - 0.45f) < 0.022f) c = {0.15f, 0.25f, 0.45f, 1}; // visor band
    }
    return c;
}

bool WriteIcon(const std::string& path, int size)
{
    constexpr int kSub = 4;
    std::vector<unsigned char> rgba(static_cast<std::size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            // Colours are averaged weighted by coverage, so edges against
            // the transparent corners keep their colour.
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const Colour s = Sample((px + (sx + 0.5f) / kSub) / size, (py + (sy + 0.5f) / kSub) / size);
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            }
            unsigned char* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            const auto byte = [](float v) {
                return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            };
            out[0] = a > 0 ? byte(r / a) : 0;
            out[1] = a > 0 ? byte(g / a) : 0;
            out[2] = a > 0 ? byte(b / a) : 0;
            out[3] = byte(a / (kSub * kSub));
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    const std::string temporary = path + ".tmp";
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "icongen: cannot write %s: %s\n", temporary.c_str(), image.message);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "icongen: cannot rename %s to %s\n", temporary.c_str(), path.c_str());
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || size < 16 || size > 1024) {
        std::fprintf(stderr, "icongen: the size must be 16 to 1024, not \"%s\"\n", argv[2]);
        return 2;
    }
    return WriteIcon(argv[1], static_cast<int>(size)) ? 0 : 1;
}
