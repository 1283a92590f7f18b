#include "render/image/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/stream.h"
#include "render/image/image_local.h"

// libpng does the coding; this file owns the glue.  libpng reports errors by
// long-jumping to the point set with setjmp, so each set of libpng calls runs
// inside a small guarded function whose caller keeps the state that cleanup
// needs: nothing that changes after setjmp lives in the guarded frame.

namespace {

void Fail(std::int32_t code)
{
    GrError error = {kGtPNGPluginID, code};
    GrErrorSet(&error);
}

// Every file handed to the reader may come from a player's folder, so what it
// may cost is bounded by what the image needs: chunks the reader never looks
// at are dropped unread (they cost no memory, and a length past the file's
// end fails at once), and no chunk may ask for more than this.  The palette
// and transparency chunks, the only ones kept, take at most 768 bytes.
constexpr png_alloc_size_t kChunkAllocationLimit = 64 * 1024;

// Deflate turns one byte into at most 1032 (258-byte matches coded in under
// two bits): image data can never decode to more than this many times the
// bytes that hold it.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// Why a read or write stopped: libpng's words, or ours.  The first message is
// kept; the read logs it once when it fails.
struct Outcome {
    char message[160] = {};
    char warning[160] = {};

    void Note(char (&into)[160], const char* text)
    {
        if (!into[0] && text) {
            std::snprintf(into, sizeof into, "%s", text);
        }
    }
};

png_voidp Malloc(png_structp, png_alloc_size_t size) { return GrMalloc(size); }
void Free(png_structp, png_voidp memory) { GrFree(memory); }
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    if (auto* outcome = static_cast<Outcome*>(png_get_error_ptr(png))) {
        outcome->Note(outcome->message, message);
    }
    png_longjmp(png, 1);
}
// Warnings do not stop a read by themselves, but one often explains the error
// that follows (a chunk longer than the limit, then a short read).
void OnWarning(png_structp png, png_const_charp message)
{
    if (auto* outcome = static_cast<Outcome*>(png_get_error_ptr(png))) {
        outcome->Note(outcome->warning, message);
    }
}

void ReadData(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<GrStream*>(png_get_io_ptr(png));
    if (!stream || length > 0xFFFFFFFFu || GrStreamRead(stream, data, static_cast<std::uint32_t>(length)) != length) {
        png_error(png, "short read");
    }
}

void WriteData(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<GrStream*>(png_get_io_ptr(png));
    if (!stream || length > 0xFFFFFFFFu || !GrStreamWrite(stream, data, static_cast<std::uint32_t>(length))) {
        png_error(png, "short write");
    }
}

void Flush(png_structp) {}

png_bytepp RowTable(GrImage* image)
{
    auto* rows = static_cast<png_bytepp>(GrMalloc(sizeof(png_bytep) * static_cast<std::size_t>(image->height)));
    if (!rows) {
        return nullptr;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
        rows[y] = image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride);
    }
    return rows;
}

// What a read holds that cleanup must release, kept outside the guarded frame.
struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    GrImage* image = nullptr;
    png_bytepp rows = nullptr;
    GrStream* stream = nullptr;
    Outcome outcome;
};

// Header, transforms, image and rows, palette, pixels.  False on any failure
// (a libpng error included).
bool ReadGuarded(ReadState* s)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    png_structp png = s->png;
    png_infop info = s->info;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > kGrImageMaxSide || height > kGrImageMaxSide) {
        s->outcome.Note(s->outcome.message, "image sides out of range");
        return false;
    }
    // The image data follows; it cannot decode to more than the deflate
    // ratio of what is left of the file, so a header declaring more is a lie
    // that would otherwise cost the whole image's memory.  Interlaced or not,
    // the data holds at least every pixel's bits.
    const std::int64_t left = GtImageFileBytesLeft(s->stream);
    const std::uint64_t pixelBits =
        static_cast<std::uint64_t>(width) * height * png_get_channels(png, info) * static_cast<std::uint64_t>(bitDepth);
    if (left >= 0 && pixelBits / 8 > kDeflateMaxRatio * (static_cast<std::uint64_t>(left) + 1)) {
        s->outcome.Note(s->outcome.message, "image larger than the file can hold");
        return false;
    }
    const bool hasKey = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    // Transforms: 16-bit samples cut to 8, then per colour type.
    png_set_strip_16(png);
    std::int32_t depth = 32;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        if (hasKey) {
            // The transparency chunk of a grey image is one key value, not
            // an alpha table: turn it into an alpha channel instead.
            png_set_tRNS_to_alpha(png);
            png_set_gray_to_rgb(png);
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        } else {
            if (bitDepth < 8) {
                png_set_expand_gray_1_2_4_to_8(png);
            }
            depth = 8;
        }
        break;
    case PNG_COLOR_TYPE_RGB:
        if (hasKey) {
            png_set_tRNS_to_alpha(png);
        }
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        if (bitDepth < 8) {
            png_set_packing(png);
            depth = 4;
        } else {
            depth = 8;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: png_set_gray_to_rgb(png); break;
    case PNG_COLOR_TYPE_RGB_ALPHA: break;
    default: s->outcome.Note(s->outcome.message, "unknown colour type"); return false;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    s->image = GrImageCreate(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), depth);
    if (!s->image || !GrImageAllocatePixels(s->image)) {
        return false;
    }
    // The transformed row must fit the image row whatever the file claims.
    if (png_get_rowbytes(png, info) > static_cast<png_size_t>(s->image->stride)) {
        s->outcome.Note(s->outcome.message, "decoded row wider than the image");
        return false;
    }
    s->rows = RowTable(s->image);
    if (!s->rows) {
        Fail(grERROROUTOFMEMORY);
        s->outcome.Note(s->outcome.message, "out of memory");
        return false;
    }

    if (depth != 32) {
        const int entries = 1 << depth;
        for (int i = 0; i < entries; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            s->image->palette[i] = GrRGBA{v, v, v, 255};
        }
        png_colorp plte = nullptr;
        int numPalette = 0;
        if (png_get_valid(png, info, PNG_INFO_PLTE) && png_get_PLTE(png, info, &plte, &numPalette)) {
            for (int i = 0; i < numPalette && i < entries; ++i) {
                s->image->palette[i].red = plte[i].red;
                s->image->palette[i].green = plte[i].green;
                s->image->palette[i].blue = plte[i].blue;
            }
        }
        png_bytep alphas = nullptr;
        int numTrans = 0;
        if (colourType == PNG_COLOR_TYPE_PALETTE && hasKey && png_get_tRNS(png, info, &alphas, &numTrans, nullptr) &&
            alphas) {
            for (int i = 0; i < numTrans && i < entries; ++i) {
                s->image->palette[i].alpha = alphas[i];
            }
        }
    }

    png_read_image(png, s->rows);
    png_read_end(png, nullptr);
    return true;
}

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytepp rows = nullptr;
};

bool WriteGuarded(WriteState* s, GrImage* image)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    png_structp png = s->png;
    png_infop info = s->info;
    const bool palettised = image->depth != 32;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height),
                 palettised ? image->depth : 8, palettised ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palettised) {
        const int entries = 1 << image->depth;
        png_color colours[256];
        png_byte alphas[256];
        for (int i = 0; i < entries; ++i) {
            colours[i] = png_color{image->palette[i].red, image->palette[i].green, image->palette[i].blue};
            alphas[i] = image->palette[i].alpha;
        }
        png_set_PLTE(png, info, colours, entries);
        png_set_tRNS(png, info, alphas, entries, nullptr);
    }
    png_write_info(png, info);
    png_set_packing(png);
    png_write_image(png, s->rows);
    png_write_end(png, info);
    return true;
}

} // namespace

GrImage* GtPNGImageRead(const char* fileName)
{
    if (!fileName) {
        Fail(grERRORBADARGUMENT);
        return nullptr;
    }
    GrStream* stream = GrStreamOpen(grSTREAMFILENAME, grSTREAMREAD, fileName);
    if (!stream) {
        return nullptr;
    }
    ReadState s;
    s.stream = stream;
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s.outcome, OnError, OnWarning, nullptr, Malloc, Free);
    if (s.png) {
        s.info = png_create_info_struct(s.png);
    }
    bool ok = false;
    if (s.png && s.info) {
        png_set_read_fn(s.png, stream, ReadData);
        png_set_user_limits(s.png, kGrImageMaxSide, kGrImageMaxSide);
        png_set_chunk_malloc_max(s.png, kChunkAllocationLimit);
        // Every chunk but the header, palette, transparency, image data and
        // end is skipped unread.
        png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        ok = ReadGuarded(&s);
    } else {
        s.outcome.Note(s.outcome.message, "out of memory");
    }
    if (!ok) {
        std::fprintf(stderr, "%s: %s: %s%s%s\n", __func__, fileName,
                     s.outcome.message[0] ? s.outcome.message : "read failed", s.outcome.warning[0] ? " after: " : "",
                     s.outcome.warning);
    }
    if (s.png) {
        png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    }
    GrFree(s.rows);
    GrStreamClose(stream, nullptr);
    if (!ok && s.image) {
        GrImageDestroy(s.image);
        s.image = nullptr;
    }
    return ok ? s.image : nullptr;
}

GrImage* GtPNGImageWrite(GrImage* image, const char* fileName)
{
    if (!image || !fileName) {
        return image;
    }
    if (!image->cpPixels || (image->depth != 4 && image->depth != 8 && image->depth != 32) ||
        (image->depth != 32 && !image->palette)) {
        Fail(grERRORBADARGUMENT);
        return nullptr;
    }
    GrStream* stream = GrStreamOpen(grSTREAMFILENAME, grSTREAMWRITE, fileName);
    if (!stream) {
        return nullptr;
    }
    WriteState s;
    s.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning, nullptr, Malloc, Free);
    if (s.png) {
        s.info = png_create_info_struct(s.png);
    }
    s.rows = RowTable(image);
    bool ok = false;
    if (s.png && s.info && s.rows) {
        png_set_write_fn(s.png, stream, WriteData, Flush);
        ok = WriteGuarded(&s, image);
    }
    if (s.png) {
        png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
    }
    GrFree(s.rows);
    if (!GrStreamClose(stream, nullptr)) {
        ok = false;
    }
    return ok ? image : nullptr;
}
