// Presented frames: the blocks presents fill, the present step, and the frame
// hash and PNG writer.
#include "platform/port/frame.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "platform/port/port_local.h"

namespace plat {
namespace {

// Frames the pool keeps for reuse.  A device holds its last frame and the
// headless back end the one it shows, so two blocks take turns; the rest
// cover a second device or a test holding one.
constexpr std::size_t kPooledFrames = 4;

// The pitch is divided rather than the width multiplied, so a huge width cannot overflow an int.
// With a pitch of 10 bytes a width of 2 passes and 3 fails; a negative pitch always fails.
bool ValidView(const std::uint32_t* pixels, int width, int height, int pitchBytes)
{
    return pixels && width > 0 && height > 0 && pitchBytes / 4 >= width;
}

const std::uint32_t* Row(const std::uint32_t* pixels, int pitchBytes, int y)
{
    // The pitch counts bytes, so the step is taken on a byte pointer, and in ptrdiff_t so that y *
    // pitchBytes is not limited to the range of int.
    return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const unsigned char*>(pixels) +
                                                  static_cast<std::ptrdiff_t>(y) * pitchBytes);
}

} // namespace

std::shared_ptr<Frame> NewFrame(int width, int height)
{
    // One bad side empties both: 640 x 0 becomes 0 x 0.
    if (width <= 0 || height <= 0) width = height = 0;
    auto& pool = detail::State().framePool;
    std::shared_ptr<Frame> frame;
    // The loop variable is a reference because a copy would raise the use count to 2 and no block
    // would ever look free.
    for (const auto& f : pool)
        if (f.use_count() == 1) frame = f; // nobody but the pool holds it
    if (!frame) {
        frame = std::make_shared<Frame>();
        // When the pool is full and every block in it is held, the new frame stays outside it and
        // is freed with its last holder.
        if (pool.size() < kPooledFrames) pool.push_back(frame);
    }
    frame->width = width;
    frame->height = height;
    frame->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return frame;
}

std::uint64_t FrameHash(const std::uint32_t* pixels, int width, int height, int pitchBytes)
{
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](std::uint32_t byte) {
        h ^= byte & 0xFFu;
        h *= 1099511628211ull;
    };
    // A view that fails the check hashes like an empty frame, and its pixels are never read.
    if (!ValidView(pixels, width, height, pitchBytes)) width = height = 0;
    // Low byte first: a width of 640 (0x280) goes in as 80 02 00 00.
    for (const std::uint32_t word : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        for (int b = 0; b < 4; ++b) mix(word >> (8 * b));
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = Row(pixels, pitchBytes, y);
        for (int x = 0; x < width; ++x) {
            // mix keeps only the low eight bits, so the shifts need no masks: 0xFF102030 feeds 10,
            // 20, 30.
            mix(row[x] >> 16);
            mix(row[x] >> 8);
            mix(row[x]);
        }
    }
    return h;
}

std::uint64_t FrameHash(const Frame& frame)
{
    return FrameHash(frame.pixels.data(), frame.width, frame.height, frame.width * 4);
}

bool WriteFramePng(const std::string& path, const std::uint32_t* pixels, int width, int height, int pitchBytes)
{
    if (!ValidView(pixels, width, height, pitchBytes)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Allocated before setjmp, so an error jump does not skip its destructor.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    volatile bool ok = false; // read after a libpng error jumps back
    // With no error handler of our own, libpng reports a failure by jumping back here; setjmp then
    // returns nonzero, the block is skipped and ok stays false.
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* row = Row(pixels, pitchBytes, y);
            for (int x = 0; x < width; ++x) {
                rgb[3 * x + 0] = static_cast<unsigned char>(row[x] >> 16);
                rgb[3 * x + 1] = static_cast<unsigned char>(row[x] >> 8);
                rgb[3 * x + 2] = static_cast<unsigned char>(row[x]);
            }
            png_write_row(png, rgb.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
    // write.
    const bool closed = std::fclose(f) == 0;
    if (!(ok && closed)) std::remove(path.c_str());
    return ok && closed;
}

bool WriteFramePng(const std::string& path, const Frame& frame)
{
    return WriteFramePng(path, frame.pixels.data(), frame.width, frame.height, frame.width * 4);
}

void PresentFrame(HWND window, FramePtr frame, bool vsync)
{
    detail::LayerState& s = detail::State();
    if (!frame) frame = NewFrame(0, 0);
    Backend& backend = CurrentBackend();
    backend.Present(window, frame, vsync);
    // Counted after Present, so while the back end takes the first frame the count is still 0;
    // FramePresented and the hooks already see 1.
    ++s.framesPresented;
    backend.FramePresented();
    // A hook may add another; the list is read afresh each step.
    for (std::size_t i = 0; i < s.presentHooks.size(); ++i) s.presentHooks[i].first(s.presentHooks[i].second);
}

void PresentFrame(HWND window, const std::uint32_t* pixels, int width, int height, int pitchBytes, bool vsync)
{
    const bool valid = ValidView(pixels, width, height, pitchBytes);
    // A bad view gives a 0 x 0 frame, so the copy loop never touches the pixels. For a good one,
    // copying row by row drops any padding the pitch adds.
    std::shared_ptr<Frame> frame = NewFrame(valid ? width : 0, valid ? height : 0);
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(&frame->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)],
                    Row(pixels, pitchBytes, y), static_cast<std::size_t>(width) * 4);
    PresentFrame(window, std::move(frame), vsync);
}

void AddPresentHook(PresentHook hook, void* user)
{
    // A null hook is ignored; one added twice runs twice per present.
    if (hook) detail::State().presentHooks.emplace_back(hook, user);
}

std::uint32_t PresentedFrameCount() { return detail::State().framesPresented; }

std::vector<std::string> DrawCapturesDue(std::string* dir)
{
    const detail::LayerState& s = detail::State();
    std::vector<std::string> names;
    if (!s.options.captureDraws || s.options.captureDir.empty()) return names;
    // A copy: asking does not use up the pending names.
    names = s.pendingCaptures;
    // Asked before the present, the count is the next frame's number from 0: with captureEvery 10,
    // frames 0, 10 and 20 are named. Zero is tested first, as it cannot be a divisor.
    if (s.options.captureEvery && s.framesPresented % s.options.captureEvery == 0)
        names.push_back("frame" + std::to_string(s.framesPresented));
    if (dir) *dir = s.options.captureDir;
    return names;
}

} // namespace plat
