// The bitmap variants common readers take: version 4 and 5 headers over
// palettes, bit-field pixels of 16 and 32 bits (with and without alpha),
// RLE4, and run-length data with deltas and end-of-line codes. Each file is
// made here from one small picture, so that what it must read as is known
// without the reader; where Pillow is installed (VOST_PILLOW_PYTHON) it
// reads the same files, as the peer, and the two must agree.
#include "render/image/bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/render/image/format_fixture.h"

namespace {

constexpr int kWidth = 7, kHeight = 5; // an odd width: every row is padded

// The picture every file holds, row 0 at the top.
GrRGBA Source(int x, int y)
{
    return GrRGBA{static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * 13 + y * 71),
                  static_cast<std::uint8_t>((x * 29) ^ (y * 53)), static_cast<std::uint8_t>(x * 61 + y * 23 + 7)};
}

// Palette indices: a few zero stretches (for the deltas to skip), the rest
// spread over the palette.
std::uint8_t SourceIndex(int x, int y, int colours)
{
    if (y == 0 || (y == 1 && x >= 2) || (y == 2 && x < 4) || (y == 3 && x >= 3)) return 0;
    return static_cast<std::uint8_t>((x * 5 + y * 3 + 1) % colours);
}

GrRGBA PaletteColour(int i) { return GrRGBA{static_cast<std::uint8_t>(i * 7 + 3), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 13), 255}; }

// One channel's value as bit fields store it: its top bits (or, for masks
// wider than a byte, the byte and its top bits again below it).
std::uint32_t Pack(std::uint8_t value, std::uint32_t mask)
{
    if (mask == 0) return 0;
    int shift = 0, bits = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u) != 0) ++bits;
    const std::uint32_t v = bits >= 8 ? (std::uint32_t{value} << (bits - 8)) | (value >> (16 - bits))
                                      : value >> (8 - bits);
    return (v << shift) & mask;
}

// What the reader must make of a channel packed with `mask`: a colour's top
// bits at the top of its byte, an alpha's bits repeated down it.
std::uint8_t Expected(std::uint8_t value, std::uint32_t mask, bool alpha)
{
    if (mask == 0) return alpha ? 255 : 0;
    int bits = 0;
    for (std::uint32_t m = mask; m; m &= m - 1) ++bits;
    if (bits >= 8) return value;
    const std::uint32_t top = value >> (8 - bits);
    if (!alpha) return static_cast<std::uint8_t>(top << (8 - bits));
    std::uint32_t out = 0;
    for (int at = 8 - bits; at > -bits; at -= bits) out |= at >= 0 ? top << at : top >> -at;
    return static_cast<std::uint8_t>(out);
}

// A file: headers, masks where a 40-byte header keeps them, palette, data.
struct Layout {
    std::uint32_t headerSize = 40;
    std::int32_t height = kHeight;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t masks[4] = {}; // red, green, blue, alpha
    int colours = 0;             // palette entries written
    Bytes data;
};

Bytes Build(const Layout& s)
{
    Bytes masks;
    const bool fields = s.compression == 3 || s.compression == 6;
    if (fields && s.headerSize == 40)
        for (int i = 0; i < (s.compression == 6 ? 4 : 3); ++i) Append32(masks, s.masks[i]);
    const std::uint32_t entry = s.headerSize == 12 ? 3 : 4;
    const auto offset = static_cast<std::uint32_t>(14 + s.headerSize + masks.size() + entry * s.colours);
    Bytes b = {'B', 'M'};
    Append32(b, offset + static_cast<std::uint32_t>(s.data.size()));
    Append32(b, 0);
    Append32(b, offset);
    Append32(b, s.headerSize);
    Append32(b, kWidth);
    Append32(b, static_cast<std::uint32_t>(s.height));
    Append16(b, 1);
    Append16(b, s.bitCount);
    Append32(b, s.compression);
    Append32(b, static_cast<std::uint32_t>(s.data.size()));
    Append32(b, 2835);
    Append32(b, 2835);
    Append32(b, static_cast<std::uint32_t>(s.colours));
    Append32(b, 0);
    if (s.headerSize >= 52)
        for (int i = 0; i < (s.headerSize >= 56 ? 4 : 3); ++i) Append32(b, s.masks[i]);
    if (s.headerSize >= 108) Append32(b, 0x73524742); // "sRGB"
    b.resize(14 + s.headerSize, 0);
    b.insert(b.end(), masks.begin(), masks.end());
    for (int i = 0; i < s.colours; ++i) {
        const GrRGBA c = PaletteColour(i);
        AppendBytes(b, {c.blue, c.green, c.red});
        if (entry == 4) b.push_back(0);
    }
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

// Plain rows from the bottom up (top-down for a negative height), each
// padded to 4 bytes; `pixel` gives a pixel's bits.
Bytes Rows(int bitCount, bool topDown, const std::function<std::uint32_t(int, int)>& pixel)
{
    Bytes out;
    for (int i = 0; i < kHeight; ++i) {
        const int y = topDown ? i : kHeight - 1 - i;
        Bytes row((static_cast<std::size_t>(bitCount) * kWidth + 31) / 32 * 4, 0);
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t v = pixel(x, y);
            if (bitCount < 8) {
                const int at = x * bitCount;
                row[at / 8] |= static_cast<std::uint8_t>(v << (8 - bitCount - at % 8));
            } else {
                for (int k = 0; k < bitCount / 8; ++k) row[x * bitCount / 8 + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Run-length codes of the index picture, bottom line first: runs of equal
// pixels, literal runs (RLE4: `oddLiterals` lets them hold an odd count)
// and end-of-line codes; with `deltas` a stretch of three zeros or more is
// skipped by a delta (across a line end too, where the next line's first
// pixel lies at or right of it) and the zero lines at the top by the end
// of the bitmap.
Bytes RunLength(bool rle4, int colours, bool deltas, bool oddLiterals)
{
    auto at = [&](int x, int up) { return SourceIndex(x, kHeight - 1 - up, colours); };
    auto zeroFrom = [&](int x, int up) {
        int n = 0;
        while (x + n < kWidth && at(x + n, up) == 0) ++n;
        return n;
    };
    auto lineIsZero = [&](int up) { return zeroFrom(0, up) == kWidth; };
    Bytes b;
    int up = 0;
    while (up < kHeight) {
        if (deltas) {
            bool restZero = true;
            for (int u = up; u < kHeight; ++u) restZero = restZero && lineIsZero(u);
            if (restZero) break;
        }
        int x = 0;
        bool moved = false;
        while (x < kWidth) {
            const int zeros = zeroFrom(x, up);
            if (deltas && zeros >= 3 && x + zeros == kWidth && up + 1 < kHeight) {
                int next = 0;
                while (next < kWidth && at(next, up + 1) == 0) ++next;
                if (next >= x && next < kWidth) { // move up a line and right
                    AppendBytes(b, {0, 2, next - x, 1});
                    x = next;
                    ++up;
                    moved = true;
                    continue;
                }
            }
            if (deltas && zeros >= 3 && x + zeros < kWidth) {
                AppendBytes(b, {0, 2, zeros, 0});
                x += zeros;
                continue;
            }
            if (deltas && x + zeros == kWidth) break; // the end of line leaves them
            int run = 1;
            while (x + run < kWidth && at(x + run, up) == at(x, up)) ++run;
            if (run >= 2 || kWidth - x < 3) {
                const int v = at(x, up);
                AppendBytes(b, {run, rle4 ? (v << 4) | v : v});
                x += run;
                continue;
            }
            int count = 0;
            while (x + count < kWidth && (count < 3 || at(x + count, up) != at(x + count - 1, up))) ++count;
            if (rle4 && !oddLiterals && (count & 1)) --count;
            if (count < 3) { // no literal run is that short: a run of one
                AppendBytes(b, {1, rle4 ? at(x, up) << 4 : at(x, up)});
                ++x;
                continue;
            }
            b.push_back(0);
            b.push_back(static_cast<std::uint8_t>(count));
            Bytes packed;
            for (int n = 0; n < count; ++n) {
                if (!rle4) packed.push_back(at(x + n, up));
                else if (n % 2 == 0) packed.push_back(static_cast<std::uint8_t>(at(x + n, up) << 4));
                else packed.back() |= at(x + n, up);
            }
            if (packed.size() & 1) packed.push_back(0);
            b.insert(b.end(), packed.begin(), packed.end());
            x += count;
        }
        if (moved && x == 0) continue;
        AppendBytes(b, {0, 0});
        ++up;
    }
    AppendBytes(b, {0, 1});
    return b;
}

struct Case {
    std::string name;
    Layout layout;
    std::function<GrRGBA(int, int)> expected;
    bool pillow; // Pillow reads this variant right
};

Layout Palettised(std::uint32_t header, std::uint16_t bits, int colours)
{
    Layout s;
    s.headerSize = header;
    s.bitCount = bits;
    s.colours = colours;
    s.data = Rows(bits, false, [colours](int x, int y) { return SourceIndex(x, y, colours); });
    return s;
}

Layout Fields(std::uint32_t header, std::uint16_t bits, std::uint32_t compression, std::uint32_t r, std::uint32_t g,
              std::uint32_t b, std::uint32_t a)
{
    Layout s;
    s.headerSize = header;
    s.bitCount = bits;
    s.compression = compression;
    s.masks[0] = r;
    s.masks[1] = g;
    s.masks[2] = b;
    s.masks[3] = a;
    s.data = Rows(bits, false, [r, g, b, a](int x, int y) {
        const GrRGBA c = Source(x, y);
        return Pack(c.red, r) | Pack(c.green, g) | Pack(c.blue, b) | Pack(c.alpha, a);
    });
    return s;
}

Layout Compressed(std::uint32_t header, bool rle4, bool deltas, bool oddLiterals)
{
    Layout s;
    s.headerSize = header;
    s.bitCount = rle4 ? 4 : 8;
    s.compression = rle4 ? 2 : 1;
    s.colours = rle4 ? 16 : 256;
    s.data = RunLength(rle4, s.colours, deltas, oddLiterals);
    return s;
}

std::vector<Case> Cases()
{
    auto indexed = [](int colours) {
        return [colours](int x, int y) { return PaletteColour(SourceIndex(x, y, colours)); };
    };
    auto fields = [](const Layout& s) {
        const std::uint32_t r = s.masks[0], g = s.masks[1], b = s.masks[2], a = s.masks[3];
        return [r, g, b, a](int x, int y) {
            const GrRGBA c = Source(x, y);
            return GrRGBA{Expected(c.red, r, false), Expected(c.green, g, false), Expected(c.blue, b, false),
                          Expected(c.alpha, a, true)};
        };
    };
    std::vector<Case> out;
    for (std::uint32_t header : {108u, 124u}) {
        const std::string v = header == 108 ? "v4" : "v5";
        out.push_back({v + " 1-bit", Palettised(header, 1, 2), indexed(2), true});
        out.push_back({v + " 4-bit", Palettised(header, 4, 16), indexed(16), true});
        out.push_back({v + " 8-bit", Palettised(header, 8, 256), indexed(256), true});
        out.push_back({v + " 8-bit of 40 colours", Palettised(header, 8, 40), indexed(40), true});
    }
    const std::vector<std::tuple<std::string, Layout, bool>> withFields = {
        {"16-bit 5-6-5 after a 40-byte header", Fields(40, 16, 3, 0xF800, 0x07E0, 0x001F, 0), true},
        {"16-bit 5-5-5 in a v4 header", Fields(108, 16, 3, 0x7C00, 0x03E0, 0x001F, 0), true},
        {"16-bit 4-4-4-4 with alpha in a v5 header", Fields(124, 16, 3, 0x0F00, 0x00F0, 0x000F, 0xF000), false},
        {"16-bit 1-5-5-5 with alpha after a 40-byte header (compression 6)",
         Fields(40, 16, 6, 0x7C00, 0x03E0, 0x001F, 0x8000), false},
        {"16-bit 5-6-5 in a 52-byte header", Fields(52, 16, 3, 0xF800, 0x07E0, 0x001F, 0), false},
        {"32-bit BGRA in a v5 header", Fields(124, 32, 3, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000), true},
        {"32-bit RGBA in a v4 header", Fields(108, 32, 3, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000), true},
        {"32-bit BGRX after a 40-byte header", Fields(40, 32, 3, 0x00FF0000, 0x0000FF00, 0x000000FF, 0), true},
        {"32-bit 10-10-10-2 in a v5 header", Fields(124, 32, 3, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000),
         false},
    };
    for (const auto& [name, layout, pillow] : withFields) out.push_back({name, layout, fields(layout), pillow});
    out.push_back({"RLE8 runs, literals and line ends", Compressed(40, false, false, false), indexed(256), true});
    out.push_back({"RLE8 with deltas and an early end", Compressed(40, false, true, false), indexed(256), false});
    out.push_back({"RLE4 runs, even literals and line ends", Compressed(40, true, false, false), indexed(16), true});
    out.push_back({"RLE4 with odd literals", Compressed(40, true, false, true), indexed(16), false});
    out.push_back({"RLE4 with deltas in a v5 header", Compressed(124, true, true, true), indexed(16), false});
    return out;
}

// Each file as Pillow reads it (converted to RGBA), by file name: its width,
// height and RGBA bytes; empty when Pillow is not installed.
std::map<std::string, std::pair<std::pair<int, int>, Bytes>> PillowReads(const std::string& folder)
{
    std::map<std::string, std::pair<std::pair<int, int>, Bytes>> out;
#ifdef VOST_PILLOW_PYTHON
    const std::string script = folder + "/read.py";
    {
        std::ofstream py(script);
        py << "import os, sys\n"
              "from PIL import Image\n"
              "d = sys.argv[1]\n"
              "for name in sorted(os.listdir(d)):\n"
              "    if not name.endswith('.bmp'):\n"
              "        continue\n"
              "    try:\n"
              "        im = Image.open(os.path.join(d, name))\n"
              "        im.load()\n"
              "        im = im.convert('RGBA')\n"
              "        print(name, im.width, im.height, im.tobytes().hex())\n"
              "    except Exception as e:\n"
              "        print(name, 0, 0, '-')\n";
    }
    const std::string command = std::string(VOST_PILLOW_PYTHON) + " " + script + " " + folder;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string name, hex;
    int w = 0, h = 0;
    while (lines >> name >> w >> h >> hex) {
        Bytes bytes;
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out[name] = {{w, h}, bytes};
    }
#else
    (void)folder;
#endif
    return out;
}

class BmpVariantsTest : public FormatTest {};

TEST_F(BmpVariantsTest, VersionFourAndFiveHeadersBitFieldsAndRunLengthsReadAsTheyAreWritten)
{
    const std::vector<Case> cases = Cases();
    std::vector<std::string> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        files.push_back("case" + std::to_string(100 + i) + ".bmp");
        Put(files.back(), Build(cases[i].layout));
    }
    const auto pillow = PillowReads(PathOf("", "b"));
#ifdef VOST_PILLOW_PYTHON
    ASSERT_EQ(pillow.size(), cases.size()) << "Pillow did not answer for every file";
#endif
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        GrImage* image = GtBMPImageRead(PathOf(files[i]).c_str());
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width, kWidth);
        ASSERT_EQ(image->height, kHeight);
        const auto seen = pillow.find(files[i]);
        const bool compare = c.pillow && seen != pillow.end();
        if (compare) {
            ASSERT_EQ(seen->second.first, std::make_pair(kWidth, kHeight)) << "Pillow refused or misread it";
        }
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const GrRGBA got = image->depth == 32 ? Pixel(image, x, y) : image->palette[Index(image, x, y)];
                const GrRGBA want = c.expected(x, y);
                EXPECT_EQ(got, want) << "pixel " << x << "," << y;
                if (!compare) continue;
                // Pillow widens a 5- or 6-bit channel to the full byte: its
                // top bits are the stored ones, as ours are.
                const std::uint8_t* p = &seen->second.second[static_cast<size_t>(4 * (y * kWidth + x))];
                const int keep = c.layout.bitCount == 16 ? 5 : 8;
                const int keepGreen = c.layout.bitCount == 16 && c.layout.masks[1] == 0x07E0 ? 6 : keep;
                auto top = [](int v, int bits) { return v >> (8 - bits); };
                EXPECT_EQ(top(got.red, keep), top(p[0], keep)) << "red against Pillow at " << x << "," << y;
                EXPECT_EQ(top(got.green, keepGreen), top(p[1], keepGreen)) << "green against Pillow at " << x << "," << y;
                EXPECT_EQ(top(got.blue, keep), top(p[2], keep)) << "blue against Pillow at " << x << "," << y;
                EXPECT_EQ(got.alpha, p[3]) << "alpha against Pillow at " << x << "," << y;
            }
        }
        GrImageDestroy(image);
    }
}

// A run-length picture reads the same whether its zero stretches are coded
// as runs or skipped by deltas and line ends: two encodings of one image.
TEST_F(BmpVariantsTest, DeltasAndEarlyEndsReadAsTheRunsTheyStandFor)
{
    for (bool rle4 : {false, true}) {
        SCOPED_TRACE(rle4 ? "RLE4" : "RLE8");
        GrImage* plain = GtBMPImageRead(Put("plain.bmp", Build(Compressed(40, rle4, false, true))).c_str());
        GrImage* skipped = GtBMPImageRead(Put("skipped.bmp", Build(Compressed(40, rle4, true, true))).c_str());
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(skipped, nullptr);
        EXPECT_GT(Build(Compressed(40, rle4, false, true)).size(), Build(Compressed(40, rle4, true, true)).size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) EXPECT_EQ(Index(skipped, x, y), Index(plain, x, y)) << x << "," << y;
        GrImageDestroy(plain);
        GrImageDestroy(skipped);
    }
}

// What the reader still refuses names the feature, on one line.
TEST_F(BmpVariantsTest, RefusalsNameWhatIsWrong)
{
    Layout jpeg = Fields(40, 16, 3, 0xF800, 0x07E0, 0x001F, 0);
    jpeg.compression = 4;
    const struct {
        const char* what;
        Layout layout;
        const char* reason;
    } cases[] = {
        {"masks that overlap", Fields(124, 16, 3, 0xFC00, 0x07E0, 0x001F, 0), "its bit masks overlap"},
        {"a mask of two runs", Fields(124, 32, 3, 0x00FF00FF, 0x0000FF00, 0, 0), "not one run"},
        {"no colour mask", Fields(124, 32, 3, 0, 0, 0, 0xFF000000), "give no colour"},
        {"a 16-bit mask past the pixel", Fields(124, 16, 3, 0x1F0000, 0x07E0, 0x001F, 0), "reach past the pixel"},
        {"a JPEG inside", jpeg, "JPEG or PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout& layout = c.layout;
        TakeError();
        ::testing::internal::CaptureStderr();
        GrImage* image = GtBMPImageRead(Put("refused.bmp", Build(layout)).c_str());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(TakeError().errorCode, grERRORINVALIDDEPTH);
        EXPECT_NE(said.find("refused.bmp: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

} // namespace
