// Writes the starting corpora of the fuzz targets with the project's own
// writers (and libpng's, for the PNG forms ours does not write), and the
// crafted hostile files: fuzz_seeds <folder> fills one sub-folder of <folder>
// per target (bmp, png, chunk, wad, cfb, lwo, met, atomic, rbs, ...).
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "render/core/chunk.h"
#include "render/core/image.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "render/world/atomic.h"
#include "render/world/d3d8pipe.h"
#include "render/d3d8/nativetex.h"
#include "render/plugin/anisot.h"
#include "render/plugin/collision.h"
#include "render/plugin/matfx.h"
#include "render/world/geometry.h"
#include "render/world/material.h"
#include "render/world/world.h"
#include "engine/core/mem.h"
#include "engine/graphics/lws.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/met_pages.h"
#include "tools/hostile/hostile_files.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"
#include "tools/wadpack/wad_writer.h"
#include "tools/datagen/filmgen.h"

namespace {

namespace fs = std::filesystem;

// The stream opens in binary mode so that no byte is translated, and it truncates, so a second run
// replaces the seeds of the first. It creates no folders: the folder of the path has to exist
// before the call.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An image of the depth with a gradient of pixels (and palette).
GrImage* MakeImage(std::int32_t width, std::int32_t height, std::int32_t depth)
{
    GrImage* image = GrImageCreate(width, height, depth);
    if (!image || !GrImageAllocatePixels(image)) return image;
    // The inner loop runs over the stride and not the width, so padding bytes get defined values
    // too and the files come out the same on each run. The sum wraps at 256; byte 3 of row 2 is 21
    // + 26 = 47.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < image->stride; ++x)
            image->cpPixels[y * image->stride + x] = std::uint8_t(x * 7 + y * 13);
    if (image->palette) {
        int entries = depth == 4 ? 16 : 256;
        // The blue value wraps at 256 from entry 86 on: entry 100 gets 300 - 256 = 44. Alpha
        // follows the index, so a palette holds both transparent and opaque entries.
        for (int i = 0; i < entries; ++i)
            image->palette[i] = GrRGBA{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3), std::uint8_t(i)};
        // The gradient bytes are reduced to valid palette indices here. With 16 entries a byte of
        // 47 becomes 15; with 256 entries the remainder changes nothing.
        for (std::int32_t i = 0; i < image->stride * height; ++i)
            image->cpPixels[i] = std::uint8_t(image->cpPixels[i] % entries);
    }
    return image;
}

// Takes the format's writer as a function pointer, so the BMP and PNG corpora start from the same
// five pictures. The writer gets a file name and not a stream.
void ImageSeeds(const fs::path& dir, const char* extension, GrImageWriteFn write)
{
    fs::create_directories(dir);
    // The widths of 1, 3 and 7 matter for the formats that pad their rows: a BMP row of seven
    // 8-bit pixels is padded to 8 bytes.
    const struct {
        std::int32_t width, height, depth;
    } images[] = {{1, 1, 32}, {3, 2, 32}, {7, 5, 8}, {4, 4, 4}, {16, 3, 32}};
    int n = 0;
    for (const auto& i : images) {
        GrImage* image = MakeImage(i.width, i.height, i.depth);
        if (!image) continue;
        // The number advances only for images that were created, so the seed names have no gaps.
        std::string name = (dir / ("seed" + std::to_string(n++) + extension)).string();
        write(image, name.c_str());
        GrImageDestroy(image);
    }
}

using hostile::Bitmap;

// A bitmap whose info header is `headerSize` bytes (40, 52, 56, 108 or 124)
// with the bit masks where that header keeps them (after a 40-byte one),
// `colours` palette entries and `data` as the pixel bytes.
hostile::Bytes BitmapWithMasks(std::uint32_t headerSize, std::int32_t width, std::int32_t height, std::uint16_t bits,
                               std::uint32_t compression, std::uint32_t colours,
                               std::initializer_list<std::uint32_t> masks, const hostile::Bytes& data)
{
    // Holds the masks that follow a 40-byte header. For larger headers it stays empty and the
    // masks go into the header itself, further down.
    hostile::Bytes tail;
    if (headerSize == 40) {
        for (std::uint32_t m : masks) hostile::PutLE32(tail, m);
    }
    // The pixel data starts after the 14-byte file header, the info header, any trailing masks and
    // the palette. Three masks after a 40-byte header give 14 + 40 + 12 = 66; a 108-byte header
    // with three colours gives 14 + 108 + 12 = 134. The file size written next is this offset plus
    // the data length.
    const auto offset = static_cast<std::uint32_t>(14 + headerSize + tail.size() + 4 * colours);
    hostile::Bytes b = {'B', 'M'};
    hostile::PutLE32(b, offset + static_cast<std::uint32_t>(data.size()));
    hostile::PutLE32(b, 0);
    hostile::PutLE32(b, offset);
    hostile::PutLE32(b, headerSize);
    hostile::PutLE32(b, static_cast<std::uint32_t>(width));
    // A positive height means that the rows are stored from the bottom up.
    hostile::PutLE32(b, static_cast<std::uint32_t>(height));
    // The plane count, which the format fixes at 1.
    hostile::PutLE16(b, 1);
    hostile::PutLE16(b, bits);
    hostile::PutLE32(b, compression);
    hostile::PutLE32(b, static_cast<std::uint32_t>(data.size()));
    // Horizontal and vertical resolution in pixels per metre; 2835 is about 72 dots per inch.
    hostile::PutLE32(b, 2835);
    hostile::PutLE32(b, 2835);
    hostile::PutLE32(b, colours);
    // The number of important colours, where 0 means that all of them are.
    hostile::PutLE32(b, 0);
    // At this point 54 bytes are written, which is where the larger headers keep their masks. The
    // masks given must fit the header: a 52-byte one has room for three, and a fourth would be cut
    // off by the resize below.
    if (headerSize > 40) {
        for (std::uint32_t m : masks) hostile::PutLE32(b, m);
    }
    // Fills the rest of a version 4 or 5 header with zeros. With four masks 70 bytes are written
    // so far, and a 124-byte header takes that to 138. After a 40-byte header the size is already
    // right and nothing changes.
    b.resize(14 + headerSize, 0);
    b.insert(b.end(), tail.begin(), tail.end());
    // Palette entries are stored blue, green, red and a fourth byte, so entry 0 is blue 0x56,
    // green 0x34, red 0x12. The fourth byte is 0 up to entry 13 and becomes 1 for entries 14 and
    // 15, where the product passes 24 bits.
    for (std::uint32_t i = 0; i < colours; ++i) hostile::PutLE32(b, 0x00123456u * (i + 1));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Adds hand-built files to the ones ImageSeeds wrote in the same folder, covering header versions
// and compressions. The folder is not created here, so ImageSeeds has to run first.
void BitmapSeeds(const fs::path& dir)
{
    // 8-bit RLE: a run, an absolute run, end of line, a delta, end of bitmap.
    WriteBytes(dir / "rle8.bmp", Bitmap(6, 3, 8, 1, 4, {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1}));
    // 4-bit and 1-bit palettes, 32-bit with alpha, 16-bit.
    WriteBytes(dir / "four.bmp", Bitmap(5, 2, 4, 0, 16, {0x12, 0x34, 0x50, 0, 0xAB, 0xCD, 0xE0, 0}));
    // Nine 1-bit pixels need two bytes, padded to four. Of the second byte only the top bit is a
    // pixel, so 0x80 sets the ninth.
    WriteBytes(dir / "mono.bmp", Bitmap(9, 2, 1, 0, 2, {0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0}));
    WriteBytes(dir / "argb.bmp", Bitmap(2, 1, 32, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}));
    // Without compression 16-bit pixels are 5-5-5: 0x7C1F is full red and blue, 0x03E0 full green.
    WriteBytes(dir / "rgb16.bmp", Bitmap(2, 1, 16, 0, 0, {0x1F, 0x7C, 0xE0, 0x03}));
    // Version 4 and 5 headers over palettes and bit fields, alpha bit
    // fields after a 40-byte header, RLE4 with a literal run and a delta.
    WriteBytes(dir / "v4-eight.bmp", BitmapWithMasks(108, 3, 2, 8, 0, 3, {0, 0, 0, 0}, {0, 1, 2, 0, 2, 1, 0, 0}));
    WriteBytes(dir / "v5-mono.bmp", BitmapWithMasks(124, 9, 1, 1, 0, 2, {0, 0, 0, 0}, {0xA5, 0x80, 0, 0}));
    // Compression 3 announces bit masks. The first pixel reads as 0x04030201, which these masks
    // split into alpha 4, red 3, green 2 and blue 1.
    WriteBytes(dir / "v5-bgra.bmp",
               BitmapWithMasks(124, 2, 1, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The pixels are 0x1234 and 0xABCD, so each channel is one hex digit: the first has alpha 1,
    // red 2, green 3 and blue 4.
    WriteBytes(dir / "v4-4444.bmp",
               BitmapWithMasks(108, 2, 1, 16, 3, 0, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x34, 0x12, 0xCD, 0xAB}));
    // The first pixel is 0xF81F, full red and blue, and the second 0x07E0, full green with all six
    // bits.
    WriteBytes(dir / "rgb565.bmp",
               BitmapWithMasks(40, 2, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}, {0x1F, 0xF8, 0xE0, 0x07}));
    // Compression 6 is the bit field form with an alpha mask, so four masks follow the header and
    // the pixels start at byte 70. The first pixel, 0xFC1F, has its alpha bit set; the second,
    // 0x03E0, has it clear.
    WriteBytes(dir / "argb1555.bmp",
               BitmapWithMasks(40, 2, 1, 16, 6, 0, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x1F, 0xFC, 0xE0, 0x03}));
    // A run of four pixels alternates 1, 2, 1, 2, then three literal pixels 3, 4, 5 (padded to two
    // bytes) complete the row of seven. After the end of line the delta moves 2 right and 1 up, so
    // the two pixels of 7 land in columns 2 and 3 of the third row, followed by the end of the
    // bitmap.
    WriteBytes(dir / "rle4.bmp",
               BitmapWithMasks(40, 7, 3, 4, 2, 16, {}, {4, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 2, 0x77, 0, 1}));
    // The crafted files that once cost gigabytes.
    WriteBytes(dir / "hostile-rle8.bmp", hostile::BmpHugeRunLength());
    WriteBytes(dir / "hostile-24-rle.bmp", hostile::Bmp24BitClaimingRunLength());
}

// One PNG of the form's colour type, depth, transparency and interlacing
// through libpng's writer (a function of its own: nothing of the caller's
// lives across its setjmp).
struct PngForm {
    int colourType, bitDepth;
    bool transparency, interlaced;
};

void WritePngForm(const std::string& name, const PngForm& f)
{
    // A width of 5 leaves unused bits at the end of the rows below 8 bits: at 4 bits a row is 20
    // bits in 3 bytes, at 2 bits it is 10 bits in 2 bytes.
    const png_uint_32 width = 5, height = 3;
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when it is called here. If a later libpng call fails, control jumps back to
    // this line with another value, and the branch frees the writer and closes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, f.bitDepth, f.colourType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alphas[16];
    for (int i = 0; i < 16; ++i) {
        palette[i] = png_color{png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 7)};
        alphas[i] = png_byte(i * 17);
    }
    // The palette may not be longer than the bit depth can index, or libpng raises an error. A
    // depth of 2 gives 4 entries; depths of 4 and 8 give the 16 that the array holds.
    if (f.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 1 << (f.bitDepth < 4 ? f.bitDepth : 4));
    // A palette image gets one alpha per entry, here 0, 17 and 34 for the first three, and the
    // entries beyond them stay opaque. The grey and RGB types name one transparent colour instead.
    // The types with an alpha channel may not have this chunk, so their forms must leave the flag
    // off.
    if (f.transparency) {
        png_color_16 key{};
        key.gray = 1;
        key.red = 2;
        key.green = 3;
        key.blue = 4;
        if (f.colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, alphas, 3, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // Writes the header, palette and transparency chunks, which have to come before the image
    // data, so everything must be set on `info` by now.
    png_write_info(png, info);
    std::vector<png_byte> rows(height * png_get_rowbytes(png, info));
    // An 8-bit palette image could index 256 entries but has 16, so its bytes keep their low four
    // bits: byte 5 is 185 and becomes 9. At the lower palette depths each bit pattern is a valid
    // index, and the other types use the full byte.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = png_byte(i * 37 % 251) & (f.colourType == PNG_COLOR_TYPE_PALETTE && f.bitDepth == 8 ? 15 : 255);
    std::vector<png_bytep> table(height);
    for (png_uint_32 y = 0; y < height; ++y) table[y] = rows.data() + y * png_get_rowbytes(png, info);
    // Takes the table of all rows at once because an interlaced image is written in several passes
    // over the same rows; libpng runs those passes inside this call.
    png_write_image(png, table.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// Every colour type at its bit depths, with and without transparency, one
// interlaced, written with libpng (our writer makes palette and RGBA files
// only), and the crafted hostile files.
void PngSeeds(const fs::path& dir)
{
    // The position in this table gives the file its name, form0 to form13. Add new forms at the
    // end, or the files after them change their names.
    const PngForm forms[] = {
        {PNG_COLOR_TYPE_GRAY, 1, false, false},       {PNG_COLOR_TYPE_GRAY, 4, true, false},
        {PNG_COLOR_TYPE_GRAY, 8, false, true},        {PNG_COLOR_TYPE_GRAY, 16, true, false},
        {PNG_COLOR_TYPE_RGB, 8, false, false},        {PNG_COLOR_TYPE_RGB, 8, true, false},
        {PNG_COLOR_TYPE_RGB, 16, true, true},         {PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {PNG_COLOR_TYPE_PALETTE, 4, true, false},     {PNG_COLOR_TYPE_PALETTE, 8, true, true},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},   {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
    };
    int n = 0;
    for (const auto& f : forms) WritePngForm((dir / ("form" + std::to_string(n++) + ".png")).string(), f);
    WriteBytes(dir / "hostile-chunk.png", hostile::PngHugeAncillaryChunk());
    WriteBytes(dir / "hostile-image.png", hostile::PngHugeImageTinyData());
}

// A memory stream's bytes after `fill` wrote into it.
template <class Fill>
std::vector<std::uint8_t> StreamBytes(Fill fill)
{
    // Starts with no memory of its own; the stream allocates and grows its block as `fill` writes.
    GrMemory memory{nullptr, 0};
    GrStream* s = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, &memory);
    // With no stream the result is empty and `fill` does not run, so the caller writes a file of
    // zero bytes.
    if (!s) return {};
    fill(s);
    GrMemory out{nullptr, 0};
    // Closing hands the written block over through `out`. It belongs to this function from then
    // on, so it is copied into the vector and then freed.
    GrStreamClose(s, &out);
    std::vector<std::uint8_t> bytes(out.start, out.start + out.length);
    GrFree(out.start);
    return bytes;
}

void ChunkSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    const std::int32_t words[4] = {1, -2, 0x12345678, 7};
    // A structure chunk alone.
    WriteBytes(dir / "struct", StreamBytes([&](GrStream* s) {
                   // The size in a chunk header counts the bytes after the 12-byte header, here
                   // four 32-bit words. The size is written before the content and not patched
                   // later, so it has to be worked out by hand.
                   GrChunkWriteHeader(s, grCHUNKSTRUCT, 16, kGrLibraryVersion, kGrLibraryBuild);
                   GrChunkWriteInt32s(s, words, 16);
               }));
    // A geometry container holding a structure, a string and an extension.
    WriteBytes(dir / "tree", StreamBytes([&](GrStream* s) {
                   // A container's size covers its children with their headers: 12 + 16 for the
                   // structure, 12 + 4 for the string and 12 for the empty extension make 56. Its
                   // own header is not counted. Change a child and this sum must change with it.
                   GrChunkWriteHeader(s, grCHUNKGEOMETRY, 12 + 16 + 12 + 4 + 12, kGrLibraryVersion, kGrLibraryBuild);
                   GrChunkWriteHeader(s, grCHUNKSTRUCT, 16, kGrLibraryVersion, kGrLibraryBuild);
                   GrChunkWriteInt32s(s, words, 16);
                   GrChunkWriteHeader(s, grCHUNKSTRING, 4, kGrLibraryVersion, kGrLibraryBuild);
                   // Four bytes, as the terminating zero is part of the string chunk.
                   GrStreamWrite(s, "abc", 4);
                   GrChunkWriteHeader(s, grCHUNKEXTENSION, 0, kGrLibraryVersion, kGrLibraryBuild);
               }));
    // An old-version header (plain version stamp) before a material list.
    WriteBytes(dir / "old", StreamBytes([&](GrStream* s) {
                   // The 12 bytes of content are just the header of the empty structure written
                   // next.
                   GrChunkWriteHeader(s, grCHUNKMATLIST, 12, 0x31000, 0);
                   GrChunkWriteHeader(s, grCHUNKSTRUCT, 0, 0x31000, 0);
               }));
    // A texture: its filter word, a name, a wide (16-bit) mask name and an
    // extension holding the fuzz target's plugin data (a count and words)
    // and an unknown plugin's.
    WriteBytes(dir / "texture", StreamBytes([&](GrStream* s) {
                   // The plugin data starts with its count: 2, then the two words 7 and -9.
                   const std::int32_t filter = 0x1106, plugin[3] = {2, 7, -9};
                   const char wide[8] = {'m', 0, 'a', 0, 's', 0, 'k', 0};
                   // The sum is 16 for the structure, 20 for the name, 20 for the mask name, 12
                   // for the extension's header, 24 for the known plugin and 16 for the unknown
                   // one, 108 in all.
                   GrChunkWriteHeader(s, grCHUNKTEXTURE, 12 + 4 + 12 + 8 + 12 + 8 + 12 + 12 + 12 + 12 + 4,
                                      kGrLibraryVersion, kGrLibraryBuild);
                   GrChunkWriteHeader(s, grCHUNKSTRUCT, 4, kGrLibraryVersion, kGrLibraryBuild);
                   GrChunkWriteInt32s(s, &filter, 4);
                   GrChunkWriteHeader(s, grCHUNKSTRING, 8, kGrLibraryVersion, kGrLibraryBuild);
                   // Five letters and three zeros, which pad the name to a multiple of four bytes.
                   GrStreamWrite(s, "stone\0\0\0", 8);
                   GrChunkWriteHeader(s, 19, 8, kGrLibraryVersion, kGrLibraryBuild);
                   // The four 16-bit letters fill the chunk completely, so this name is stored
                   // without a terminating zero.
                   GrStreamWrite(s, wide, 8);
                   // The 40 bytes are two plugin chunks, 12 + 12 and 12 + 4. The sum has to match
                   // them, or the reader's position after the extension is wrong.
                   GrChunkWriteHeader(s, grCHUNKEXTENSION, 12 + 12 + 12 + 4, kGrLibraryVersion, kGrLibraryBuild);
                   GrChunkWriteHeader(s, 0xF0, 12, kGrLibraryVersion, kGrLibraryBuild);
                   GrChunkWriteInt32s(s, plugin, 12);
                   GrChunkWriteHeader(s, 0x1234, 4, kGrLibraryVersion, kGrLibraryBuild);
                   // Writes just the first word of the array, matching the size of 4 in the header
                   // before it.
                   GrChunkWriteInt32s(s, plugin, 4);
               }));
}

// Gives an empty vector when the text does not parse, and the parser's message is dropped, so a
// mistake in a text here shows up as an empty file in the archive.
std::vector<std::uint8_t> CompiledConfig(const char* text)
{
    std::vector<CfbEntry> entries;
    std::string error;
    return Cfb_Parse(text, entries, &error) ? Cfb_Build(entries) : std::vector<std::uint8_t>{};
}

void WadSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    WadBuilder b;
    b.AddFile("DATA\\Configs\\Game.cfb", CompiledConfig("Engine\n    MaxSpeed = 12.5\n    Weights = 1|2|3\n"), true);
    b.AddFile("DATA\\Text\\english.txt", "LS_A=Hello\nLS_B=World\n", false);
    // This path is added twice, with different contents and a different last argument, so the
    // archive holds two entries that share one name.
    b.AddFile("DATA\\Mixed\\Same.dat", "text form\n", false);
    b.AddFile("DATA\\Mixed\\Same.dat", std::vector<std::uint8_t>{0xB1, 0x00, 0xB2}, true);
    b.AddFile("DATA\\Deep\\A\\B\\C\\leaf.bin", std::vector<std::uint8_t>{9}, true);
    b.AddDirectory("DATA\\Empty");
    WriteBytes(dir / "archive", b.Build());
    // An archive with no entries at all, the smallest one the builder writes.
    WadBuilder empty;
    WriteBytes(dir / "empty", empty.Build());
}

// Compiled configurations of the given texts, one seed each.
void CompiledSeeds(const fs::path& dir, std::initializer_list<const char*> texts)
{
    // A text that does not parse writes no file and takes no number, so the seed numbers count the
    // parsed texts and can differ from the positions in the list.
    fs::create_directories(dir);
    int n = 0;
    for (const char* text : texts) {
        std::vector<CfbEntry> entries;
        std::string error;
        if (Cfb_Parse(text, entries, &error)) WriteBytes(dir / ("seed" + std::to_string(n++)), Cfb_Build(entries));
    }
}

void CfbSeeds(const fs::path& dir)
{
    // The first text mixes single values with lists by bar, colon and comma of different lengths,
    // puts a bar inside quotes next to a separating one, and uses MaxSpeed under two parents with
    // different values. The second is one name with neither value nor children.
    CompiledSeeds(dir, {
                           "Engine\n"
                           "    MaxSpeed = 12.5\n"
                           "    Gears = 5\n"
                           "    Boost = yes\n"
                           "    Weights = 1|2.5|3\n"
                           "    Quoted = \"1|2\"|3\n"
                           "    Grid = 1:2:3\n"
                           "    Rect = 1:2:3:4\n"
                           "    Triple = 1,2,3\n"
                           "    Wheels\n"
                           "        Radius = 0.3\n"
                           "        Offsets = 1,2,3|4,5,6\n"
                           "    Colours\n"
                           "        Sky = 255,0,0\n"
                           "        List = 10:20:30|40:50:60:70|1:2\n"
                           "Kart\n"
                           "    MaxSpeed = 99\n",
                           "Single\n",
                       });
}

// Liquids with ranged and unranged waves, a wave number past the last read,
// and a liquid of nothing but its name.
void LiquidSeeds(const fs::path& dir)
{
    // The waves differ in the values they carry: Wave0 has a Speed but no Range, Wave9 a Range but
    // no Speed, and Wave10 nothing but an Amplitude.
    CompiledSeeds(dir, {
                           "Liquid\n"
                           "    Water\n"
                           "        Depth = 2\n"
                           "        NormalResolution = 0.5\n"
                           "        Wave0\n"
                           "            Centre = 1,2\n"
                           "            Speed = 1.5\n"
                           "            Amplitude = 0.5\n"
                           "            Frequency = 2\n"
                           "        Wave9\n"
                           "            Centre = -4,0\n"
                           "            Amplitude = 1\n"
                           "            Frequency = 0.25\n"
                           "            Range = 10\n"
                           "        Wave10\n"
                           "            Amplitude = 7\n"
                           "    Still\n",
                       });
}

// Objects with every chunk kind the reader keeps: two layers with per-point
// and per-corner maps in both index widths, surfaces with texture blocks, a
// still and a sequence clip; and the old layout.
void LwoSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    // Both rounds build the same object and differ in the width of the stored indices, so the two
    // files should read back alike.
    for (bool wide : {false, true}) {
        lwo::Object o;
        o.clips = {{"maps\\Still.bmp", "", "", 0, 0, 0}, {"", "seq\\frame", ".png", 3, 5, 9}};
        lwo::Surface a;
        a.name = "Road";
        a.smoothingAngle = 1.0f;
        a.doubleSided = true;
        a.reflectionClip = 1;
        // The surface refers to the maps by name: this one and the block's "UV" must match the
        // names given to the layers' maps below.
        a.vertexColourMap = "Shade";
        lwo::TextureBlock block;
        block.clip = 2;
        block.axis = 1;
        block.uvMap = "UV";
        a.blocks = {block};
        lwo::Surface b;
        // Differs from the first surface's name in case only, so the object holds two surfaces
        // that a comparison ignoring case would merge.
        b.name = "road";
        o.surfaces = {a, b};
        for (uint16_t l = 0; l < 2; ++l) {
            lwo::Layer layer;
            layer.number = l;
            layer.wideIndices = wide;
            layer.points = {{0, float(l), 0}, {1, float(l), 0}, {1, float(l), 1}, {0, float(l), 1}};
            // A quad and a triangle over the same four points. The quad's second value follows the
            // layer, 0 and then 1, while the triangle's stays 0.
            layer.polygons = {{{0, 1, 2, 3}, l}, {{0, 2, 3}, 0}};
            // An entry with kNone is for a point as a whole; one with a polygon number is for that
            // point's corner of that polygon. Point 2 here is a corner of polygon 1, the triangle
            // 0, 2, 3, and the weight map's point 3 is one of polygon 0. The number after the
            // map's name is the count of values in each entry.
            layer.maps.push_back({"TXUV", "UV", 2, {{0, lwo::kNone, {0, 0}}, {2, 1, {1, 1}}}});
            // The tag has four characters, so the trailing space belongs to it.
            layer.maps.push_back({"RGB ", "Shade", 3, {{1, lwo::kNone, {1, 0, 0}}}});
            layer.maps.push_back({"WGHT", "Bone", 1, {{3, 0, {0.5f}}}});
            layer.maps.push_back({"MORF", "Pose", 3, {{2, lwo::kNone, {0, 1, 0}}}});
            o.layers.push_back(layer);
        }
        WriteBytes(dir / (wide ? "wide.lwo" : "narrow.lwo"), o.Build().Data());
    }
    lwo::Bytes pols;
    // In the old layout a polygon is its corner count, the corners and a signed surface number
    // counted from 1. The negative number means surface 1 with detail polygons, whose count, 1,
    // follows; the second triangle is that detail polygon, on surface 2.
    pols.U2(3).U2(0).U2(1).U2(2).I2(-1).I2(1).U2(3).U2(2).U2(1).U2(0).I2(2);
    lwo::Bytes surf;
    // Just the second of the two names in the surface list gets a surface chunk; "First" stays a
    // name without a description.
    surf.S0("Second").Raw(lwo::SubChunk("COLR", lwo::Bytes().U1(1).U1(2).U1(3).U1(4)));
    surf.Raw(lwo::SubChunk("TIMG", lwo::Bytes().S0("a\\b.bmp"))).Raw(lwo::SubChunk("TFLG", lwo::Bytes().U2(2)));
    const lwo::Bytes old = lwo::Form("LWOB", {lwo::Chunk("SRFS", lwo::Bytes().S0("First").S0("Second")),
                                              lwo::Chunk("PNTS", lwo::Bytes().Vec(0, 0, 0).Vec(1, 0, 0).Vec(1, 0, 1)),
                                              lwo::Chunk("POLS", pols), lwo::Chunk("SURF", surf)});
    WriteBytes(dir / "old.lwo", old.Data());
}

// Models as atomic chunks: a textured, pre-lit, two-target model with
// normals in lists and in strips (with collision trees and material
// effects), a bare one without
// materials, and a native one (its vertices only in the instance data
// written with it).
void AtomicSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    GrTexDictionary* dict = GrTexDictionaryCreate();
    // The texture has no raster. The models refer to it by name, so no pixels are needed.
    GrTexture* bricks = GrTextureCreate(nullptr);
    GrTextureSetName(bricks, "bricks");
    GrTexDictionaryAddTexture(dict, bricks);
    GpMaterial* red = GpMaterialCreate();
    GpMaterial* blue = GpMaterialCreate();
    red->color = GrRGBA{255, 0, 0, 255};
    blue->color = GrRGBA{0, 0, 255, 128};
    GpMaterialSetTexture(red, bricks);
    GpMaterialSetTexture(blue, bricks);
    // Effects on both: an environment map and a second texture.
    GpMatFXMaterialSetEffects(red, gpMATFXEFFECTENVMAP);
    GpMatFXMaterialSetupEnvMap(red, bricks, nullptr, 0, 0.5f);
    GpMatFXMaterialSetEffects(blue, gpMATFXEFFECTDUAL);
    GpMatFXMaterialSetDualTexture(blue, bricks);
    const struct {
        const char* name;
        std::uint32_t flags;
        bool materials;
        bool native;
    } models[] = {
        {"lists", gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT, true, false},
        {"strips", gpGEOMETRYTRISTRIP | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED2, true, false},
        {"bare", gpGEOMETRYPOSITIONS, false, false},
        {"native", gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT, true, true},
    };
    for (const auto& m : models) {
        GpGeometry* g = GpGeometryCreate(6, 4, m.flags);
        // A new geometry has one morph target, so this makes two. The native model keeps its
        // single one.
        if (!m.native) GpGeometryAddMorphTargets(g, 1);
        // The six vertices lie in a zigzag, vertex v at x = v / 2 and y = v % 2, and the four
        // triangles cover the band between them with the same winding throughout. Vertex 3, for
        // example, is at (1, 1).
        const std::uint16_t tris[4][3] = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}};
        for (int t = 0; t < 4; ++t) {
            GpGeometryTriangleSetVertexIndices(g, t, tris[t][0], tris[t][1], tris[t][2]);
            // Two triangles for each material, so the model splits into two parts by material.
            if (m.materials) GpGeometryTriangleSetMaterial(g, t, t < 2 ? red : blue);
        }
        for (int v = 0; v < 6; ++v) {
            for (int k = 0; k < g->numMorphTargets; ++k) {
                // The second target is the first one moved by 1 along z, so the two differ in each
                // vertex.
                g->morphTarget[k].verts[v] = GrV3d{float(v / 2), float(v % 2), float(k)};
                // The arrays for normals, pre-lit colours and texture coordinates exist only if
                // the model's flags asked for them, so each is tested before it is filled.
                if (g->morphTarget[k].normals) g->morphTarget[k].normals[v] = GrV3d{0, 0, -1};
            }
            if (g->preLitLum) g->preLitLum[v] = GrRGBA{std::uint8_t(40 * v), 7, 9, 255};
            for (int set = 0; set < g->numTexCoordSets; ++set)
                g->texCoords[set][v] = GrTexCoords{float(v) / 6, float(set)};
        }
        // The spheres are computed from the vertices, so this has to come after the loop that sets
        // them.
        for (int k = 0; k < g->numMorphTargets; ++k)
            GpGeometryCalcVertexBoundingSphere(&g->morphTarget[k], &g->morphTarget[k].boundingSphere);
        // Ends the editing of vertices and triangles. The steps below work on the finished
        // geometry, and the native branch passes on its mesh.
        GpGeometryUnlock(g);
        GpAtomic* atomic = GpAtomicCreate();
        GpAtomicSetGeometry(atomic, g, 0);
        if (m.materials) GpMatFXAtomicEnableEffects(atomic);
        // Collision trees go with the material models that keep plain vertices; the native one is
        // left out.
        if (m.materials && !m.native) GpCollisionGeometryBuildData(g);
        if (m.native) {
            // Builds the device's vertex data from the plain vertices into the geometry's
            // `repEntry`. The native flag is set after this step, since it changes how the model
            // is written.
            if (!GpD3D8InstanceCreate(atomic, g, &g->repEntry, g->mesh, GpD3D8AtomicInstance, 1))
                std::fprintf(stderr, "fuzz_seeds: the native model was not instanced\n");
            g->flags |= gpGEOMETRYNATIVE;
        }
        WriteBytes(dir / m.name, StreamBytes([&](GrStream* s) { GpAtomicStreamWrite(atomic, s); }));
        // The atomic goes before the geometry it uses. The materials are shared by the models, so
        // they and the dictionary with their texture are destroyed after the loop.
        GpAtomicDestroy(atomic);
        GpGeometryDestroy(g);
    }
    GpMaterialDestroy(red);
    GpMaterialDestroy(blue);
    GrTexDictionaryDestroy(dict);
}

// Interfaces with every element key, both page kinds, templates, groups,
// docking and the built-in callbacks that change pages and states.
void ViSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    // The parts of the first text refer to each other by name, so a renamed part has to be renamed
    // everywhere. One and Two take Look as their template, Two docks to One and Text to Two,
    // PlaySound names the Click entry of the sound list, and the page callbacks name Main, Sub and
    // Other. The second text has an empty logo list and a page with no elements, only a data file.
    const char* const texts[] = {
        "ViFrontEnd\n"
        "  Sounds\n"
        "    SoundList\n"
        "      Click = Sounds\\click.wav\n"
        "  Pages\n"
        "    Main\n"
        "      Callbacks\n"
        "        CallbackEnter = ViCallback_PlayMusic,Theme\n"
        "        CallbackUpdate = ViCallback_SetDefaultElement,Two\n"
        "      Elements\n"
        "        Look\n"
        "          Type = ViElement_Type_None\n"
        "          DefaultData\n"
        "            Size = 60,40|64,44\n"
        "            PulseTime = 0.5\n"
        "            Visual = 255:255:255:255\n"
        "            Colour = 96:96:96|100:100:100:200\n"
        "            Transition = Linear,0.3\n"
        "          StateData\n"
        "            ViElement_State_Highlighted\n"
        "              Colour = 255:255:0\n"
        "              CallbackStateIn = ViCallback_PlaySound,Click\n"
        "        One\n"
        "          Type = ViElement_Type_PushButton\n"
        "          Template = Look\n"
        "          Group = Row\n"
        "          Callbacks\n"
        "            CallbackPressIn = ViCallback_SetNewSubPage,Sub\n"
        "          DefaultData\n"
        "            Offset = 100,100\n"
        "        Two\n"
        "          Type = ViElement_Type_ToggleButton\n"
        "          Template = Look\n"
        "          Dock = One,Right,TopIn\n"
        "          Action = FeRight\n"
        "          StateData\n"
        "            ViElement_State_Pressed\n"
        "              CallbackStateIn = ViCallback_SetNewPage,Other\n"
        "        Text\n"
        "          Type = ViElement_Type_DynamicText\n"
        "          Dock = Two,Centre,Bottom\n"
        "          DefaultData\n"
        "            TextCallback = ViCallback_RegisterVariable,Name|Value\n"
        "            TextAlign = Right\n"
        "            TextHeight = 12|14\n"
        "            TextSpacing = 1,0\n"
        "            Z-Depth = 3\n"
        "            Area = yes\n"
        "            BlendMode = Additive\n"
        "            PageFade = 1\n"
        "    Sub\n"
        "      Elements\n"
        "        Close\n"
        "          Type = ViElement_Type_PushButton\n"
        "          DefaultData\n"
        "            Visual = scene.lws\n"
        "          StateData\n"
        "            ViElement_State_Pressed\n"
        "              CallbackStateIn = ViCallback_PreviousPage\n"
        "    Other\n"
        "      Callbacks\n"
        "        CallbackInitialise = ViCallback_QuitRequest\n"
        "      Elements\n"
        "        Fire\n"
        "          Type = ViElement_Type_Action\n"
        "          Action = FeAction\n"
        "          DefaultData\n"
        "            CallbackStateOut = ViCallback_SetPageNoHistory,Main\n",
        "ViFrontEnd\n"
        "  LogoList\n"
        "  Pages\n"
        "    Empty\n"
        "      DataFile = x.dat\n",
    };
    int n = 0;
    for (const char* text : texts) {
        std::vector<CfbEntry> entries;
        std::string error;
        if (Cfb_Parse(text, entries, &error)) WriteBytes(dir / ("seed" + std::to_string(n++)), Cfb_Build(entries));
    }
}

// LightWave scene texts of both versions (nulls, an object with bones, a
// light with an intensity envelope, a camera, parents, pivots and
// dissolves) for lws, and the scene cache bytes of each for lsf.
void SceneSeeds(const fs::path& textDir, const fs::path& cacheDir)
{
    fs::create_directories(textDir);
    fs::create_directories(cacheDir);
    for (int version : {1, 3}) {
        lws::Scene s;
        s.version = version;
        s.firstFrame = 10;
        s.lastFrame = 70;
        s.parentItems = version == 3;
        // Key `a` keeps the writer's defaults and `b` changes the time, one position, one rotation
        // and a scale; the scale of 0 flattens the item along that axis.
        lws::Key a, b;
        b.time = 1.0f;
        b.position[0] = 2;
        b.rotation[0] = 1.5f;
        b.scale[2] = 0;
        lws::Item body;
        body.kind = lws::Item::Object;
        body.objectFile = "Models\\Body.lwo";
        body.keys = {a, b};
        body.pivot[1] = 1;
        body.pivotRotation[2] = 0.5f;
        body.dissolveKeys = {{0, 0}, {1, 1}};
        lws::Bone root;
        root.name = "Root";
        root.weightMap = "RootMap";
        root.falloffType = 4;
        // The tip starts as a copy of the root, so it shares the weight map and falloff type. Its
        // parent 0 is the root's place in the list of bones.
        lws::Bone tip = root;
        tip.name = "Tip";
        tip.parent = 0;
        tip.keys = {a, b};
        body.bones = {root, tip};
        lws::Item marker;
        marker.name = "Marker";
        // Parents are positions in `s.items`, so 0 is the body. Reordering that list changes what
        // this refers to.
        marker.parent = 0;
        marker.dissolve = 0.5f;
        marker.keys = {a};
        lws::Item lamp;
        lamp.kind = lws::Item::Light;
        lamp.name = "Lamp";
        lamp.light.type = 2;
        lamp.light.range = 5;
        lamp.light.intensityKeys = {{0, 0.5f}, {2, 1}};
        lws::Item eye;
        eye.kind = lws::Item::Camera;
        eye.name = "Eye";
        eye.keys = {a, b};
        s.items = {body, marker, lamp, eye};
        // Item 1 is the marker. It gets keys for a single channel of its own in the version 3
        // scene only.
        if (version == 3) s.items[1].channelKeys[0] = {{0.5f, 1}, {0.25f, 2}};
        const std::string text = s.Build();
        const std::string name = "scene" + std::to_string(version);
        // The text is saved before it is parsed, so a text the parser refuses still becomes a seed
        // for lws and just has no cache file for lsf.
        WriteBytes(textDir / (name + ".lws"), std::vector<std::uint8_t>(text.begin(), text.end()));
        LwsScene scene{};
        if (!Lws_ParseText(&scene, text.data(), text.size())) continue;
        std::uint32_t size = 0;
        // The cache is encoded from the parsed scene and not from `s`, so it holds what the parser
        // kept of the text. The returned block is the caller's and goes back through Mem_Free.
        std::uint8_t* bytes = Lws_EncodeCache(&scene, &size);
        if (bytes) WriteBytes(cacheDir / (name + ".lsf"), std::vector<std::uint8_t>(bytes, bytes + size));
        Mem_Free(bytes);
        Lws_FreeParsed(&scene);
    }
}

} // namespace

// The writer's fonts (their pages are the fuzz target's), and a few files
// it does not write.
void MetSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    // A folder for the time of the call: the font writer puts its fonts and their pages there, the
    // four .met files are copied out, and the rest goes when the folder is removed.
    const fs::path pages = dir / "pages";
    fs::create_directories(pages);
    if (fuzz::WriteMetFonts(pages.string())) {
        // Copying overwrites, because copy_file would otherwise fail on the files of an earlier
        // run.
        for (const char* name : {"a", "b", "w", "o"}) {
            fs::copy_file(pages / (std::string(name) + ".met"), dir / (std::string(name) + ".met"),
                          fs::copy_options::overwrite_existing);
        }
    }
    fs::remove_all(pages);
    // The first font has codes outside 0 to 65535 (0x10000 and -5) and the second a negative
    // number after its page names. The third uses the old long forms of UTF-8: a five-byte
    // sequence for 0x200000, then the lead byte of a six-byte one with a single byte after it. The
    // fourth is an outline that draws on after closepath, with very large coordinates.
    const std::string hand[] = {
        "METRICS1\nt.bmp\n1\n65 0 0 2 2\n0x10000 0 0 1 1\n-5 0 0 1 1\n66 1 1 1 1\n",
        "METRICS1\na_a.bmp ma_a.bmp\n-3\n200 0 0 8 10\n",
        "METRICS2\nw_a.bmp mw_a.bmp\n2\n\xF8\x88\x80\x80\x80\xFD\xBF\n",
        "METRICS3\nx\n'A\nbegin\nmoveto 0 0\ncurveto 1 1 -1 1 0 0\nclosepath\nlineto 1e5 -1e5\nend\n",
    };
    int n = 0;
    for (const std::string& text : hand) {
        WriteBytes(dir / ("hand" + std::to_string(n++) + ".met"), std::vector<std::uint8_t>(text.begin(), text.end()));
    }
}

// Texts for the font text target: its first byte picks the font, the flow's
// format and the height (see fonttext_fuzz.cpp); the rest is the text.
void FontTextSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    // The texts with zero bytes need their length spelled out, or the string would end at the
    // first one: 1 + 10 = 11 for the first, and 1 + 6 * 2 = 13 for the 16-bit one. The leading
    // byte often stands in a literal of its own because a hex escape takes in all hex digits that
    // follow, so "\x42caf" would read the c, a and f as part of the number.
    const std::string texts[] = {
        std::string("\x00"
                    "LOADING...",
                    11),
        std::string("\x29PRESS START"),
        std::string("\x42"
                    "caf\xE9 \xE9t\xE9"), // Latin-1
        std::string("\x63"
                    "caf\xC3\xA9 \xE2\x82\xAC 5"), // UTF-8
        // 16-bit: 'A', e-acute, the euro sign, a CJK character, a space, a newline.
        std::string("\x8B"
                    "A\x00\xE9\x00\xAC\x20\x00\x4E \x00\n\x00",
                    13),
        std::string("\xF7"
                    "AB AB  AB\nA"),
    };
    int n = 0;
    for (const std::string& text : texts) {
        WriteBytes(dir / ("text" + std::to_string(n++)), std::vector<std::uint8_t>(text.begin(), text.end()));
    }
}

// Little-endian fields of the body caches.
void PutLe(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes)
{
    // Lowest byte first, whatever the machine's own order: 0x1234 in two bytes becomes 34 12.
    // `bytes` may be at most 4, as a shift by 32 is not defined for this type.
    for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Keeps the low 16 bits and drops the rest.
void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) { PutLe(b, v, 2); }
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) { PutLe(b, v, 4); }
void PutF32(std::vector<std::uint8_t>& b, float f)
{
    std::uint32_t v;
    // Copies the bits of the float without converting the value: 0.5 is 0x3F000000 and is stored
    // as 00 00 00 3F.
    std::memcpy(&v, &f, 4);
    Put32(b, v);
}

// Body caches: restitution, friction, the collidable count, then per
// collidable its kind and mass and its points (and, for a triangle mesh,
// its triangles of 16-bit corners).
void RbsSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    // The unit cube, numbered so that bit 0 of the index is x, bit 1 is y and bit 2 is z: corner 5
    // is (1, 0, 1). The first four are therefore the face at z = 0, which the mesh uses alone.
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    // The count has to equal the number of collidables appended afterwards; nothing checks it
    // here.
    auto header = [](std::uint32_t count) {
        std::vector<std::uint8_t> b;
        PutF32(b, 0.5f);
        PutF32(b, 1.0f);
        Put32(b, count);
        return b;
    };
    // Kind, mass, point count and triangle count come before the data. Four points of 12 bytes and
    // six 16-bit corners make this collidable 16 + 48 + 12 = 76 bytes, and the file 88 with its
    // header.
    auto mesh = [&](std::vector<std::uint8_t>& b) {
        Put32(b, 4);
        PutF32(b, 2.0f);
        Put32(b, 4);
        Put32(b, 2);
        for (int i = 0; i < 4; ++i)
            for (float c : corners[i]) PutF32(b, c);
        for (std::uint16_t i : {0, 1, 2, 2, 1, 3}) Put16(b, i);
    };
    // A hull has no triangle count, so its points follow directly after the point count: 12 + 96 =
    // 108 bytes. Two of them and the header make a file of 228 bytes.
    auto hull = [&](std::vector<std::uint8_t>& b) {
        Put32(b, 1024);
        PutF32(b, 1.0f);
        Put32(b, 8);
        for (const auto& p : corners)
            for (float c : p) PutF32(b, c);
    };
    std::vector<std::uint8_t> one = header(1);
    mesh(one);
    WriteBytes(dir / "mesh.rbs", one);
    std::vector<std::uint8_t> two = header(2);
    hull(two);
    hull(two);
    WriteBytes(dir / "hulls.rbs", two);
}

// Native textures as the device holds them: a mip-mapped 8888 texture, a
// palettised one and a 565 one, each with a few bytes of pattern.
void NativeTextureSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    const struct {
        const char* name;
        std::int32_t flags;
    } kinds[] = {
        {"mipmapped", grRASTERFORMAT8888 | grRASTERFORMATMIPMAP},
        {"palettised", grRASTERFORMAT8888 | grRASTERFORMATPAL8},
        {"rgb565", grRASTERFORMAT565},
    };
    for (const auto& k : kinds) {
        GrRaster* r = GrRasterCreate(8, 8, 0, grRASTERTYPETEXTURE | k.flags);
        if (!r) continue;
        // Locks level 0 alone, so the pattern goes into the top level of the mip-mapped texture.
        // The stride is read while the raster is locked, and the loop fills whole rows with any
        // padding.
        if (std::uint8_t* p = GrRasterLock(r, 0, grRASTERLOCKWRITE)) {
            for (std::int32_t i = 0; i < r->stride * r->height; ++i) p[i] = std::uint8_t(i * 13 + 5);
            GrRasterUnlock(r);
        }
        // The texture takes the raster over, so destroying the texture below is the only clean-up.
        GrTexture* t = GrTextureCreate(r);
        GrTextureSetName(t, k.name);
        WriteBytes(dir / k.name, StreamBytes([&](GrStream* s) { GrD3D8NativeTextureWrite(s, t, 0); }));
        GrTextureDestroy(t);
    }
}

// Passed to the renderer's start as a callback. The chain stops at the first plugin that does not
// attach and then returns 0. The seeds below rely on these plugins for their effects, skins,
// hierarchies and collision trees.
int AttachPlugins()
{
    return GpWorldPluginAttach() && GpMatFXPluginAttach() && GpSkinPluginAttach() && GpHAnimPluginAttach() &&
           GpCollisionPluginAttach() && GpAnisotPluginAttach() && GtAnimPluginAttach();
}

// Hierarchical animation: a frame heading a three-node hierarchy and a
// node-only frame (first byte 0), and a key array of three keys (first
// byte 1, then the key count).
void HAnimSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    const std::int32_t ids[3] = {1, 2, 3};
    const std::int32_t flags[3] = {0, 1, 2};
    for (int n = 0; n < 2; ++n) {
        GrFrame* frame = GrFrameCreate();
        GpHAnimFrameGetExtension(frame)->nodeID = 40 + n;
        if (n == 0) {
            // Just the first frame gets a hierarchy. The link is set in both directions, from the
            // frame's extension to the hierarchy and from the hierarchy back to the frame.
            GpHAnimHierarchy* h = GpHAnimHierarchyCreate(3, flags, ids, 0, sizeof(GpHAnimStdKeyFrame));
            GpHAnimFrameGetExtension(frame)->hierarchy = h;
            h->parentFrame = frame;
        }
        std::vector<std::uint8_t> bytes = {0};
        // Writes the frame's plugin chunks alone, without a frame chunk around them; they follow
        // the leading selector byte.
        const std::vector<std::uint8_t> chunk =
            StreamBytes([&](GrStream* s) { GrPluginRegistryWriteDataChunks(GrFrameGetRegistry(), s, frame); });
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        WriteBytes(dir / ("frame" + std::to_string(n)), bytes);
        GrFrameDestroy(frame);
    }
    // Zeroed first, so that with a real part of 1 each rotation is the identity and no translation
    // is left undefined.
    GpHAnimStdKeyFrame keys[3] = {};
    for (int i = 0; i < 3; ++i) {
        keys[i].time = float(i);
        keys[i].q.real = 1;
        // Each key points to the one before it and the first to none, so the three form one chain
        // at the times 0, 1 and 2.
        keys[i].prevFrame = i ? &keys[i - 1] : nullptr;
    }
    GtAnimAnimation animation{};
    animation.numFrames = 3;
    animation.pFrames = keys;
    // The second byte is the key count and has to agree with `animation.numFrames`.
    std::vector<std::uint8_t> bytes = {1, 3};
    const std::vector<std::uint8_t> array =
        StreamBytes([&](GrStream* s) { GpHAnimKeyFrameStreamWrite(&animation, s); });
    bytes.insert(bytes.end(), array.begin(), array.end());
    WriteBytes(dir / "keys", bytes);
}

// Skinned models: a strip of six vertices over two bones (weights 1, and
// half and half at the joint), with and without split data.
void SkinSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    for (int split = 0; split < 2; ++split) {
        GpGeometry* g = GpGeometryCreate(6, 4, gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT);
        const std::uint16_t tris[4][3] = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}};
        GpSkinWeights weights[6];
        std::uint32_t bones[6];
        for (int v = 0; v < 6; ++v) {
            g->morphTarget[0].verts[v] = GrV3d{float(v / 2), float(v % 2), 0};
            g->morphTarget[0].normals[v] = GrV3d{0, 0, -1};
            g->preLitLum[v] = GrRGBA{200, 100, 50, 255};
            // The vertices 2 and 3, the middle column at x = 1, are the joint and follow both
            // bones equally. The outer ones follow a single bone.
            weights[v] = v / 2 == 1 ? GpSkinWeights{{0.5f, 0.5f, 0, 0}} : GpSkinWeights{{1, 0, 0, 0}};
            // One byte for each bone index, lowest first, in step with the weights: 0x0100 is bone
            // 0 and then bone 1. The other vertices get v / 4, so 0 and 1 use bone 0, and 4 and 5
            // use bone 1.
            bones[v] = v / 2 == 1 ? 0x0100u : std::uint32_t(v / 4);
        }
        for (int t = 0; t < 4; ++t) GpGeometryTriangleSetVertexIndices(g, t, tris[t][0], tris[t][1], tris[t][2]);
        GpGeometryCalcVertexBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
        GpGeometryUnlock(g);
        GrMatrix inverse[2] = {};
        for (int b = 0; b < 2; ++b) {
            inverse[b].right.x = inverse[b].up.y = inverse[b].at.z = 1;
            // Bone 1 stands at x = 1, where the joint is, so its inverse moves by -1; bone 0 is at
            // the origin. Rotation is the identity for both, which makes the orthonormal flag
            // true.
            inverse[b].pos.x = -float(b);
            inverse[b].flags = grMATRIXORTHONORMAL;
        }
        GpSkin* skin = GpSkinCreate(6, 2, weights, bones, inverse);
        GpSkinGeometrySetSkin(g, skin);
        if (split) {
            skin->boneLimit = 2;
            skin->numMeshes = 1;
            skin->numRLE = 1;
            // One zeroed block of 6 bytes serves three arrays: two single bytes, then a 16-bit
            // value at offset 2 and another at offset 4. The two pointers set next lie inside it,
            // so `splitBlock` is the only one that can be freed.
            skin->splitBlock = static_cast<std::uint8_t*>(GrCalloc(1, 2 + 4));
            skin->meshBoneRLECount = reinterpret_cast<std::uint16_t*>(skin->splitBlock + 2);
            skin->meshBoneRLE = skin->meshBoneRLECount + 1;
        }
        GpAtomic* atomic = GpAtomicCreate();
        GpAtomicSetGeometry(atomic, g, 0);
        WriteBytes(dir / (split ? "split" : "plain"),
                   StreamBytes([&](GrStream* s) { GpAtomicStreamWrite(atomic, s); }));
        GpAtomicDestroy(atomic);
        GpGeometryDestroy(g);
    }
}

// Files of text, one seed each.
void TextSeeds(const fs::path& dir, std::initializer_list<const char*> texts)
{
    fs::create_directories(dir);
    int n = 0;
    for (const char* text : texts) {
        // The text ends at its first zero byte, so a seed given here cannot contain one. Bytes
        // above 0x7F and CR LF pairs reach the file unchanged.
        const std::string t = text;
        WriteBytes(dir / ("seed" + std::to_string(n++)), std::vector<std::uint8_t>(t.begin(), t.end()));
    }
}

// A PCM RIFF/WAVE file of `frames` frames of a ramp.
std::vector<std::uint8_t> Wave(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t frames)
{
    std::vector<std::uint8_t> data;
    // Bytes in one frame over all channels: 4 for 16-bit stereo, 1 for 8-bit mono.
    const std::uint32_t block = channels * bits / 8u;
    for (std::uint32_t i = 0; i < frames * block; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
    std::vector<std::uint8_t> b;
    auto id = [&](const char* four) { b.insert(b.end(), four, four + 4); };
    id("RIFF");
    // The RIFF size is the file length less the first 8 bytes: 4 for "WAVE", 8 + 16 for the format
    // chunk, 8 for the data header, and the data. 64 frames of 16-bit mono have 128 data bytes, so
    // the field is 164 and the file 172 bytes long.
    Put32(b, 4 + 8 + 16 + 8 + static_cast<std::uint32_t>(data.size()));
    id("WAVE");
    id("fmt ");
    Put32(b, 16);
    // Format tag 1 is uncompressed PCM.
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * block);
    Put16(b, block);
    Put16(b, bits);
    id("data");
    // RIFF chunks are aligned to two bytes. The frame counts in use are even, so the data size is
    // even too and no padding byte is needed.
    Put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The frame count is the same for the three files, so they last differently: 22050 frames are one
// second at 22050 Hz, half a second at 44100 Hz and two at 11025 Hz.
void WaveSeeds(const fs::path& dir, std::uint32_t frames)
{
    fs::create_directories(dir);
    WriteBytes(dir / "mono16", Wave(1, 22050, 16, frames));
    WriteBytes(dir / "stereo16", Wave(2, 44100, 16, frames));
    WriteBytes(dir / "mono8", Wave(1, 11025, 8, frames));
}

// Short films of the generator's three kinds, small enough to mutate.
void FilmSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    for (const char* kind : {"title", "credits", "attract"}) {
        FilmGenSpec spec;
        spec.output = std::string(kind) + ".mpg";
        spec.kind = kind;
        spec.seconds = 0.2;
        // MPEG codes pictures in blocks of 16 by 16 pixels, so each picture is just two blocks
        // wide and one high.
        spec.width = 32;
        spec.height = 16;
        spec.lines = {"V"};
        std::string error;
        // A film that fails is reported by its kind and the loop goes on with the next one.
        if (!FilmGen_Write(spec, (dir / spec.output).string(), &error))
            std::fprintf(stderr, "fuzz_seeds: film %s not written: %s\n", kind, error.c_str());
    }
}

// Pixel-shader token streams: a textured and lit colour, a reflection mixed
// by a constant, texcoord and texkill, and a paired alpha instruction.
void ShaderSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    constexpr std::uint32_t kPs11 = 0xFFFF0101u, kPs10 = 0xFFFF0100u, kEnd = 0x0000FFFFu, kPaired = 0x40000000u;
    // A destination has bit 31 set, the register type from bit 28, the write mask from bit 16 and
    // the register number at the bottom: dst(3, 0) is 0xB00F0000. A mask of 0x7 writes the colour
    // and 0x8 the alpha.
    auto dst = [](std::uint32_t type, std::uint32_t n, std::uint32_t mask = 0xF) {
        return 0x80000000u | type << 28 | mask << 16 | n;
    };
    // A source keeps its swizzle from bit 16 and its modifier from bit 24. The default 0xE4 leaves
    // the components in order, 0xFF repeats alpha in all of them, and src(3, 0) is 0xB0E40000.
    auto src = [](std::uint32_t type, std::uint32_t n, std::uint32_t swizzle = 0xE4, std::uint32_t mod = 0) {
        return 0x80000000u | type << 28 | swizzle << 16 | mod << 24 | n;
    };
    // Each stream is a version token, instructions with their operands, and the end token. In the
    // third, 0xFFFE with 2 in its upper half is a comment whose two words follow and must be
    // skipped; opcode 81 then defines constant 3 as 0.5, 1, 0 and 0.25. In the fourth, the
    // multiply has the pairing bit and writes alpha alone, next to the move that writes the
    // colour.
    const std::vector<std::vector<std::uint32_t>> streams = {
        {kPs11, 66, dst(3, 0), 5, dst(0, 0), src(3, 0), src(1, 0), kEnd},
        {kPs11, 66, dst(3, 0), 66, dst(3, 1), 5, dst(0, 1), src(3, 1), src(2, 0), 5, dst(0, 0), src(3, 0), src(1, 0), 4,
         dst(0, 0, 0x7), src(0, 1), src(3, 1, 0xFF), src(0, 0), kEnd},
        {kPs10, 64, dst(3, 0), 65, dst(3, 1), 0xFFFE | 2u << 16, 0x12345678u, 0x9abcdef0u, 81, dst(2, 3), 0x3f000000u,
         0x3f800000u, 0, 0x3e800000u, 2, dst(0, 0), src(3, 0, 0xE4, 4), src(2, 3), kEnd},
        {kPs11, 1, dst(0, 0, 0x7), src(1, 0), 5 | kPaired, dst(0, 0, 0x8), src(1, 1, 0xFF, 6), src(2, 1, 0xFF), 80,
         dst(0, 0), src(0, 0, 0xFF), src(1, 0), src(1, 1), kEnd},
    };
    int n = 0;
    for (const auto& tokens : streams) {
        std::vector<std::uint8_t> bytes(tokens.size() * 4);
        for (size_t i = 0; i < tokens.size(); ++i)
            for (int b = 0; b < 4; ++b) bytes[i * 4 + size_t(b)] = std::uint8_t(tokens[i] >> (8 * b));
        // The tokens were split into bytes lowest first, so the files are the same on machines of
        // either byte order.
        WriteBytes(dir / ("shader" + std::to_string(n++) + ".tok"), bytes);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    // Made absolute once, so the paths below stay valid even if the current folder changes.
    fs::path root = fs::absolute(argv[1]);
    // The images, streams, rasters and models below belong to the engine, so nothing is written
    // before it has started with its plugins.
    if (!fuzz::StartSoftwareRenderer("FuzzSeeds", AttachPlugins)) {
        std::fprintf(stderr, "fuzz_seeds: the rendering engine did not start\n");
        return 1;
    }
    fuzz::InstallPlatformFileFunctions();
    // The order matters within each image format: ImageSeeds creates the bmp and png folders, and
    // BitmapSeeds and PngSeeds write into them without creating them.
    ImageSeeds(root / "bmp", ".bmp", GtBMPImageWrite);
    BitmapSeeds(root / "bmp");
    ImageSeeds(root / "png", ".png", GtPNGImageWrite);
    PngSeeds(root / "png");
    ChunkSeeds(root / "chunk");
    WadSeeds(root / "wad");
    CfbSeeds(root / "cfb");
    LiquidSeeds(root / "liquid");
    LwoSeeds(root / "lwo");
    MetSeeds(root / "met");
    FontTextSeeds(root / "fonttext");
    AtomicSeeds(root / "atomic");
    ViSeeds(root / "vi");
    RbsSeeds(root / "rbs");
    NativeTextureSeeds(root / "nativetex");
    HAnimSeeds(root / "hanim");
    SkinSeeds(root / "skin");
    SceneSeeds(root / "lws", root / "lsf");
    // The first text has an id given twice (LS_LAP), a name in angle brackets that is set and
    // used, one that is used without being set (<SIZE>), and a CR LF line end. The last has an
    // equals sign inside a value, a line without an id and one without an equals sign.
    TextSeeds(root / "text", {"LS_TITLE=VOST KART RACING\nLS_LAP=Lap\nLS_LAP=Round\n<NAME>=Ann\nLS_HI=Hello <NAME>\n"
                              "LS_SIZE=<SIZE> KB\r\n",
                              "German\n", "LS_A=a=b\n=no id\nno equals\n"});
    WaveSeeds(root / "wav", 64);
    WaveSeeds(root / "streamsound", 22050);
    // The lines vary in their number of words: no mode, a mode, extra words after it, and a blank
    // line. The second list starts with a byte that is not ASCII.
    TextSeeds(root / "videolist", {"logo 1\r\nintro 0 PAL\r\n\r\na 1 NTSC extra words\n", "\xffintro 0 PAL50\n"});
    // The bindings have two, three or four comma-separated parts or fewer alternatives, one has a
    // number in brackets, and one puts quotes around an alternative that contains a comma.
    CompiledSeeds(root / "controller", {"ViController\n"
                                        "    Actions\n"
                                        "        TurnLeft = Keyboard,Left|Pad,Left[0.25],-1|Pad,DigitalLeft\n"
                                        "        Accelerate = Keyboard,Up|Pad,Cross\n"
                                        "        Handbrake = \"Keyboard,Space\"|Pad,R2\n"
                                        "        FeAction = Mouse,Left\n"});
    // MissionSettings appears twice on purpose: as a value inside TrackConfig and as a section of
    // its own at the top level.
    CompiledSeeds(root / "level", {"TrackConfig\n"
                                   "    MapFilename = Levels\\L01\\L01.lws\n"
                                   "    ConfigRoot = Configs\\Levels\\L01\n"
                                   "    numLaps = 3\n"
                                   "    NearClipDistance = 0.5\n"
                                   "    FarClipDistance2 = 300\n"
                                   "    FogColourRGB = 0.5,0.6,0.7\n"
                                   "    Weather = Rain,Snow\n"
                                   "    MissionSettings = Fuzz\n"
                                   "MissionSettings\n"
                                   "    R01\n"
                                   "        timeAllowed = 30\n"
                                   "        fare = 12.5\n"});
    FilmSeeds(root / "film");
    ShaderSeeds(root / "shader");
    return 0;
}
