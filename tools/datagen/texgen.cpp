/*
 * Draws procedural pictures from a line-based spec and writes them as PNG, BMP or block-compressed
 * files. The parser checks each line against the pattern table, and already renders the picture
 * where a dxt1 or pal8 limit depends on its pixels. Writing renders it again from the same spec
 * entry. The pixels then go to the block compressor or into an engine image for the library's
 * writer, and either way reach a temporary file that is renamed over the target. Engine images
 * need a running engine, so one is held for the whole writing loop.
 */
#include "tools/datagen/texgen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <strings.h>
#include <unistd.h>

#include "render/core/engine.h"
#include "render/core/image.h"
#include "render/core/raster.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "tools/datagen/dxtgen.h"
#include "tools/datagen/gen.h"

namespace fs = std::filesystem;

namespace {

// Also the upper limit of N. The largest picture takes 2048 * 2048 * 4 bytes, 16 MiB, in memory.
constexpr int32_t kMaxSide = 2048;

// The argument rule of one pattern: four leading words, one more if takesSize, then the colours. A
// checker line thus has 4 + 1 + 2 = 7 words.
struct Pattern {
    const char* name;
    bool takesSize; // N or SEED before the colours
    int colours;
};

constexpr Pattern kPatterns[] = {
    {"solid", false, 1},     {"checker", true, 2}, {"stripes", true, 2},  {"hgradient", false, 2},
    {"vgradient", false, 2}, {"noise", true, 2},   {"frame", true, 2},    {"disc", false, 2},
    {"glow", false, 2},      {"star", false, 2},   {"padlock", false, 2},
};

// Inside a five-pointed star filling the square, one point up: the point at
// (dx, dy) from the centre (y down), the star's outer radius r.
bool InStar(float dx, float dy, float r)
{
    constexpr float kPi = 3.14159265f;
    const float inner = r * 0.45f;
    // The polygon's ten corners, outer and inner in turn; even-odd rule.
    float px[10], py[10];
    // Corner 0 is at -90 degrees, which is up because y grows downwards, and each next corner is
    // 36 degrees on. With r = 10, corner 0 is (0, -10) and corner 1 about (2.65, -3.64).
    for (int i = 0; i < 10; ++i) {
        const float a = -kPi * 0.5f + static_cast<float>(i) * kPi / 5.0f;
        const float d = (i & 1) ? inner : r;
        px[i] = d * std::cos(a);
        py[i] = d * std::sin(a);
    }
    bool in = false;
    // A ray towards larger x flips the result at each edge it crosses; j trails i, starting at 9,
    // which closes the polygon. The first test needs the edge's ends on different sides of dy, so
    // the division never sees two equal heights.
    for (int i = 0, j = 9; i < 10; j = i++) {
        if ((py[i] > dy) != (py[j] > dy) && dx < (px[j] - px[i]) * (dy - py[i]) / (py[j] - py[i]) + px[i]) in = !in;
    }
    return in;
}

// A padlock in a w x h picture: the body over the lower 55 %, the shackle an
// arch above it, and a keyhole in the body.
bool InPadlock(float x, float y, float w, float h)
{
    const float bodyTop = h * 0.45f, left = w * 0.12f, right = w * 0.88f;
    const float cx = w * 0.5f;
    if (y >= bodyTop && y < h * 0.97f && x >= left && x < right) {
        // The keyhole is a round hole with a slot below it. At 100 x 100 the hole has a radius of
        // about 7.7 around (50, 66), and the slot reaches 4 to each side down to 82.
        const float kx = x - cx, ky = y - h * 0.66f;
        const bool hole =
            (kx * kx + ky * ky < w * w * 0.006f) || (std::fabs(kx) < w * 0.04f && y >= h * 0.66f && y < h * 0.82f);
        return !hole;
    }
    // At 100 x 100 the arch is a ring between radii 20 and 30 around (50, 39), with straight legs
    // from there down to the body at 45. The radii follow the width alone, so in a wide picture
    // the top margin cuts the arch off.
    const float outer = w * 0.3f, thick = w * 0.1f;
    const float dx = x - cx;
    if (y < bodyTop && y >= h * 0.03f) {
        const float archY = bodyTop - outer * 0.2f;
        const float ay = y - archY;
        if (y >= archY) return std::fabs(dx) <= outer && std::fabs(dx) >= outer - thick;
        const float d = std::sqrt(dx * dx + ay * ay);
        return d <= outer && d >= outer - thick;
    }
    return false;
}

// Splits at each comma, keeping empty parts, so the count check sees them too. Parts are stored as
// they are read: after false, out may be half filled and must not be used.
bool ParseColour(const std::string& word, uint8_t out[4])
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = word.find(',', start);
        parts.push_back(word.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) return false;
    out[3] = 255;
    for (size_t i = 0; i < parts.size(); ++i) {
        long v = 0;
        if (!Gen_ParseInt(parts[i], 0, 255, &v)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// The path must be longer than the extension, which also keeps the pointer arithmetic inside the
// string; case is ignored.
bool HasExtension(const std::string& path, const char* ext)
{
    return path.size() > std::strlen(ext) && strcasecmp(path.c_str() + path.size() - std::strlen(ext), ext) == 0;
}

// Rounds to the nearest value: 0 to 255 at t = 0.5 gives 128. t must stay within 0 to 1, or the
// result can leave the byte's range.
uint8_t Mix(uint8_t a, uint8_t b, float t)
{
    return static_cast<uint8_t>(std::lround(a + (static_cast<float>(b) - a) * t));
}

// The image writers need a running rendering engine for their image records
// and streams. A private one on a display driver that accepts every request
// is started when none is open.
class ImageEngine {
public:
    ImageEngine()
    {
        // With an engine already open, owned_ stays false and ok_ true, so it is used as it is and
        // the destructor leaves it running.
        if (GrEngineGetOpenCount() > 0) return;
        // Static storage lets the lambdas reach the block without a capture, and keeps block and
        // driver alive after the constructor returns.
        static GrDeviceBlock block{};
        block.system = [](std::int32_t request, void* out, void*, std::int32_t number) -> int {
            if (request == grDEVICEREGISTER) std::memcpy(out, &block, sizeof block);
            if (request == grDEVICESTANDARDFUNCTIONS)
                for (std::int32_t i = 0; i < number; ++i) static_cast<GrStandardFunc*>(out)[i] = nullptr;
            return 1;
        };
        static const GrEngineDriver driver = {[] { return &block; }, nullptr};
        GrEngineSetDriver(&driver);
        owned_ = true;
        ok_ = GrEngineInit(nullptr, 0, 4096) && GrEngineOpen(&window_) && GrEngineStart();
    }
    ~ImageEngine()
    {
        // Takes down only what the constructor set up, in reverse order, with the driver detached
        // last.
        if (!owned_) return;
        GrEngineStop();
        GrEngineClose();
        GrEngineTerm();
        GrEngineSetDriver(nullptr);
    }
    bool Ok() const { return ok_; }

private:
    int window_ = 0;
    bool owned_ = false;
    bool ok_ = true;
};

// The distinct colours of a picture (r, g, b, a a pixel) in the order the
// rows first meet them, with each colour's place among them. Stops at 257:
// more than a palette holds.
struct PictureColours {
    std::vector<uint32_t> colours;
    std::unordered_map<uint32_t, uint8_t> index; // of the first 256
};

PictureColours ColoursOf(const std::vector<uint8_t>& px)
{
    PictureColours out;
    for (size_t i = 0; i + 3 < px.size() && out.colours.size() <= 256; i += 4) {
        uint32_t c;
        // The bytes are copied as they lie in memory, and go back into the palette the same way,
        // so byte order does not matter.
        std::memcpy(&c, &px[i], 4);
        if (out.index.count(c) != 0) continue;
        // The 257th colour enters the list but not the index, as its place would not fit in a
        // byte. The list's size alone tells a caller that there are too many.
        if (out.colours.size() < 256) out.index.emplace(c, static_cast<uint8_t>(out.colours.size()));
        out.colours.push_back(c);
    }
    return out;
}

// An 8-bit image of the picture over its own palette (at most 256 colours,
// checked by the parser); null when it cannot be made.
GrImage* PalettisedImage(const TexGenSpec& s, const std::vector<uint8_t>& px)
{
    const PictureColours pc = ColoursOf(px);
    if (pc.colours.size() > 256) return nullptr;
    // The caller owns the returned image and has to destroy it; a half-made one is destroyed here.
    GrImage* image = GrImageCreate(s.width, s.height, 8);
    if (image == nullptr || GrImageAllocatePixels(image) == nullptr) {
        if (image != nullptr) GrImageDestroy(image);
        return nullptr;
    }
    // A picture with fewer than 256 colours leaves the rest of the palette zero instead of unset.
    std::memset(image->palette, 0, 256 * sizeof(GrRGBA));
    for (size_t i = 0; i < pc.colours.size(); ++i) std::memcpy(&image->palette[i], &pc.colours[i], 4);
    for (int32_t y = 0; y < s.height; ++y) {
        uint8_t* row = image->cpPixels + static_cast<size_t>(y) * static_cast<size_t>(image->stride);
        for (int32_t x = 0; x < s.width; ++x) {
            uint32_t c;
            std::memcpy(&c, &px[(static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 4],
                        4);
            // The index was built from these same pixels and holds all their colours once the
            // count check has passed, so the lookup finds each one.
            row[x] = pc.index.at(c);
        }
    }
    return image;
}

} // namespace

bool TexGen_Parse(const std::string& text, const std::string& source, std::vector<TexGenSpec>& specs,
                  std::string* error)
{
    specs.clear();
    // Shared by all lines, since a repeated output shows only across them.
    GenOutputs outputs;
    // The words are taken by value because the storage word is removed from them below.
    for (auto [line, w] : Gen_SpecLines(text)) {
        uint8_t compression = 0;
        bool palettised = false;
        if (!w.empty()) {
            const std::string& last = w.back();
            if (last == "pal8") {
                palettised = true;
                w.pop_back();
            } else if (last == "dxt1" || last == "dxt3" || last == "dxt5") {
                // The digit is read before the pop, which leaves last referring to a removed word:
                // "dxt5" gives 5.
                compression = static_cast<uint8_t>(last[3] - '0');
                w.pop_back();
            } else if (strncasecmp(last.c_str(), "dxt", 3) == 0) {
                // Catches near misses such as "dxt2" or "DXT5", which would otherwise count as
                // pattern arguments and draw a less helpful message.
                return Gen_Fail(error, source, line, "unknown compression '" + last + "' (dxt1, dxt3 or dxt5)");
            }
        }
        if (w.size() < 4) return Gen_Fail(error, source, line, "expected <output> <width> <height> <pattern> ...");
        TexGenSpec s;
        s.line = line;
        s.compression = compression;
        s.palettised = palettised;
        std::string why;
        s.output = outputs.Take(w[0], {".png", ".bmp"}, &why);
        if (s.output.empty()) return Gen_Fail(error, source, line, why);
        long width = 0, height = 0;
        if (!Gen_ParseInt(w[1], 1, kMaxSide, &width) || !Gen_ParseInt(w[2], 1, kMaxSide, &height))
            return Gen_Fail(error, source, line, "width and height must be whole numbers from 1 to 2048");
        s.width = static_cast<int32_t>(width);
        s.height = static_cast<int32_t>(height);
        s.pattern = w[3];
        const Pattern* p = nullptr;
        for (const Pattern& candidate : kPatterns)
            if (s.pattern == candidate.name) p = &candidate;
        if (p == nullptr) return Gen_Fail(error, source, line, "unknown pattern '" + w[3] + "'");
        const size_t expected = 4 + (p->takesSize ? 1 : 0) + static_cast<size_t>(p->colours);
        if (w.size() != expected)
            return Gen_Fail(error, source, line,
                            "pattern '" + s.pattern + "' takes " + std::to_string(expected - 4) + " arguments");
        size_t at = 4;
        if (p->takesSize) {
            long v = 0;
            // A seed may be 0, but N starts at 1 because checker and stripes divide by it. The
            // seed's upper limit is the largest value an int32_t holds.
            if (!Gen_ParseInt(w[at], s.pattern == "noise" ? 0 : 1, s.pattern == "noise" ? 0x7FFFFFFF : kMaxSide, &v))
                return Gen_Fail(error, source, line, "bad size or seed '" + w[at] + "'");
            s.size = static_cast<int32_t>(v);
            ++at;
        }
        for (int c = 0; c < p->colours; ++c, ++at)
            if (!ParseColour(w[at], s.colours[c]))
                return Gen_Fail(error, source, line, "bad colour '" + w[at] + "' (want r,g,b or r,g,b,a, 0-255)");
        if (s.compression == 1) {
            // Checking the two colours would not be enough: a three-pixel hgradient from alpha 0
            // to 255 has 128 in the middle. Hence the test on rendered pixels.
            const std::vector<uint8_t> px = TexGen_Render(s);
            for (size_t i = 3; i < px.size(); i += 4)
                if (px[i] != 0 && px[i] != 255)
                    return Gen_Fail(error, source, line, "dxt1 keeps only alpha 0 or 255: use dxt3 or dxt5");
        }
        if (s.palettised && !HasExtension(s.output, ".png"))
            return Gen_Fail(error, source, line, "pal8 is for .png pictures (a .bmp is written in 24 bits)");
        if (s.palettised) {
            // Black to white gives at most 256 greys, as the channels move together. Channels with
            // different ranges step at different places and can give more, so the picture itself
            // is counted.
            if (ColoursOf(TexGen_Render(s)).colours.size() > 256)
                return Gen_Fail(error, source, line, "pal8 keeps at most 256 colours; the picture has more");
        }
        specs.push_back(s);
    }
    return true;
}

std::string TexGen_FileName(const TexGenSpec& spec)
{
    if (spec.compression == 0) return spec.output;
    // Both accepted extensions have four characters: "road.png" becomes "road.dds".
    return spec.output.substr(0, spec.output.size() - 4) + ".dds";
}

std::vector<uint8_t> TexGen_Render(const TexGenSpec& s)
{
    std::vector<uint8_t> px(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4);
    // Only noise draws from this, once a pixel in row order, so another loop order would change
    // the picture for a given seed.
    GenRandom random(static_cast<uint32_t>(s.size));
    // The centre in pixel indices: a width of 4 gives 1.5, midway between columns 1 and 2.
    const float cx = (s.width - 1) * 0.5f, cy = (s.height - 1) * 0.5f;
    const float radius = std::min(s.width, s.height) * 0.5f;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            float t = 0.0f; // 0 gives the first colour, 1 the second
            if (s.pattern == "checker") {
                // With N = 8, pixel (8, 0) gives 1 and (8, 8) gives 2, whose low bit is 0 again.
                t = static_cast<float>(((x / s.size) + (y / s.size)) & 1);
            } else if (s.pattern == "stripes") {
                t = static_cast<float>((x / s.size) & 1);
            } else if (s.pattern == "hgradient") {
                // Dividing by the width less one makes the last column reach exactly 1; a single
                // column would divide zero by zero and takes the first colour.
                t = s.width > 1 ? static_cast<float>(x) / static_cast<float>(s.width - 1) : 0.0f;
            } else if (s.pattern == "vgradient") {
                t = s.height > 1 ? static_cast<float>(y) / static_cast<float>(s.height - 1) : 0.0f;
            } else if (s.pattern == "noise") {
                t = random.Unit();
            } else if (s.pattern == "frame") {
                const bool border = x < s.size || y < s.size || x >= s.width - s.size || y >= s.height - s.size;
                t = border ? 0.0f : 1.0f;
            } else if (s.pattern == "disc") {
                const float dx = x - cx, dy = y - cy;
                t = dx * dx + dy * dy <= radius * radius ? 0.0f : 1.0f;
            } else if (s.pattern == "glow") {
                // Smooth from the centre to the rim: soft puffs, flares and shadows.
                const float dx = x - cx, dy = y - cy;
                const float r = std::min(std::sqrt(dx * dx + dy * dy) / radius, 1.0f);
                // Eases in and out, flat at both ends: r = 0.25 gives about 0.16 and r = 0.5 gives
                // 0.5.
                t = r * r * (3.0f - 2.0f * r);
            } else if (s.pattern == "star") {
                t = InStar(x - cx, y - cy, radius) ? 0.0f : 1.0f;
            } else if (s.pattern == "padlock") {
                // The padlock is measured from the picture's edges, not its centre, so the half
                // pixel moves the sample to the middle of the pixel.
                t = InPadlock(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(s.width),
                              static_cast<float>(s.height))
                        ? 0.0f
                        : 1.0f;
            }
            uint8_t* out = &px[(static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 4];
            // A solid picture matches no branch above, so t stays 0 and its unset second colour
            // has no effect.
            for (int c = 0; c < 4; ++c) out[c] = Mix(s.colours[0][c], s.colours[1][c], t);
        }
    }
    return px;
}

bool TexGen_WriteAll(const std::vector<TexGenSpec>& specs, const std::string& folder, const std::string& source,
                     std::string* error)
{
    if (specs.empty()) return true;
    // Lives until the function returns, so the images made in the loop are destroyed before the
    // engine stops.
    ImageEngine engine;
    if (!engine.Ok()) return Gen_Fail(error, source, 0, "cannot start the rendering engine for the image writers");
    for (const TexGenSpec& s : specs) {
        const fs::path target = fs::path(folder) / TexGen_FileName(s);
        std::error_code ec;
        // An error here is not reported at once: without the folder the temporary file cannot be
        // written, and that fails below.
        fs::create_directories(target.parent_path(), ec);
        // The process id keeps two runs from sharing a temporary file, and the target's own folder
        // lets the rename replace it without a copy.
        const std::string temp = target.string() + ".tmp-" + std::to_string(getpid());
        if (s.compression != 0) {
            const std::vector<uint8_t> px = TexGen_Render(s);
            const std::string name = fs::path(s.output).stem().string();
            const std::vector<uint8_t> bytes =
                DxtGen_NativeTexture(static_cast<DxtKind>(s.compression), name, s.width, s.height, px.data());
            bool written = false;
            if (FILE* f = std::fopen(temp.c_str(), "wb")) {
                written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
                // Closing flushes the last buffered bytes, so its result counts as well. The close
                // stands first in the condition so that it happens even after a short write.
                written = std::fclose(f) == 0 && written;
            }
            if (written) fs::rename(temp, target, ec);
            if (!written || ec) {
                fs::remove(temp, ec);
                return Gen_Fail(error, source, s.line, "cannot write " + target.string());
            }
            continue;
        }
        const std::vector<uint8_t> px = TexGen_Render(s);
        GrImage* image = nullptr;
        if (s.palettised) {
            image = PalettisedImage(s, px);
            if (image == nullptr) return Gen_Fail(error, source, s.line, "cannot create the image");
        } else {
            image = GrImageCreate(s.width, s.height, 32);
            if (image == nullptr || GrImageAllocatePixels(image) == nullptr) {
                if (image != nullptr) GrImageDestroy(image);
                return Gen_Fail(error, source, s.line, "cannot create the image");
            }
            // Copied row by row, because the image's stride need not equal the width times four.
            for (int32_t y = 0; y < s.height; ++y)
                std::memcpy(image->cpPixels + static_cast<size_t>(y) * static_cast<size_t>(image->stride),
                            &px[static_cast<size_t>(y) * static_cast<size_t>(s.width) * 4],
                            static_cast<size_t>(s.width) * 4);
        }
        // Written beside the target, then renamed over it.
        const bool png = HasExtension(s.output, ".png");
        const bool written =
            png ? GtPNGImageWrite(image, temp.c_str()) != nullptr : GtBMPImageWrite(image, temp.c_str()) != nullptr;
        // Destroyed before the result is looked at, so success and failure both release it.
        GrImageDestroy(image);
        if (written) fs::rename(temp, target, ec);
        if (!written || ec) {
            fs::remove(temp, ec);
            return Gen_Fail(error, source, s.line, "cannot write " + target.string());
        }
    }
    return true;
}
