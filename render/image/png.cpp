#include "render/image/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/stream.h"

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

png_voidp Malloc(png_structp, png_alloc_size_t size) { return GrMalloc(size); }
void Free(png_structp, png_voidp memory) { GrFree(memory); }
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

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
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        break;
    default:
        return false;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    s->image = GrImageCreate(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), depth);
    if (!s->image || !GrImageAllocatePixels(s->image)) {
        return false;
    }
    // The transformed row must fit the image row whatever the file claims.
    if (png_get_rowbytes(png, info) > static_cast<png_size_t>(s->image->stride)) {
        return false;
    }
    s->rows = RowTable(s->image);
    if (!s->rows) {
        Fail(grERROROUTOFMEMORY);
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
        if (colourType == PNG_COLOR_TYPE_PALETTE && hasKey &&
            png_get_tRNS(png, info, &alphas, &numTrans, nullptr) && alphas) {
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
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning, nullptr, Malloc, Free);
    if (s.png) {
        s.info = png_create_info_struct(s.png);
    }
    bool ok = false;
    if (s.png && s.info) {
        png_set_read_fn(s.png, stream, ReadData);
        png_set_user_limits(s.png, kGrImageMaxSide, kGrImageMaxSide);
        ok = ReadGuarded(&s);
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
