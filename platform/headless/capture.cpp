// Frame captures of the headless back end: named by the script, every n-th
// frame, and the last frame when the process ends.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/headless/headless_local.h"

namespace plat::detail {
namespace {

void Capture(const LayerState& s, HeadlessLog& log, const std::string& name, std::uint32_t number, const Frame& frame)
{
    test::FrameCapture c{name, number, FrameHash(frame), {}};
    if (!s.options.captureDir.empty()) {
        std::error_code ignored; // a folder that cannot be made fails the write below
        std::filesystem::create_directories(s.options.captureDir, ignored);
        const std::string file = s.options.captureDir + "/" + name + ".png";
        if (WriteFramePng(file, frame))
            c.file = file;
        else
            std::fprintf(stderr, "capture: cannot write \"%s\"\n", file.c_str());
    }
    std::fprintf(stderr, "[capture] %s frame %u hash %016llx%s%s\n", name.c_str(), c.frame,
                 static_cast<unsigned long long>(c.hash), c.file.empty() ? "" : " ", c.file.c_str());
    log.captures.push_back(std::move(c));
}

} // namespace

void CaptureFrame(LayerState& s, HeadlessLog& log, const Frame& frame)
{
    std::vector<std::string> names;
    names.swap(s.pendingCaptures);
    if (s.options.captureEvery && s.framesPresented % s.options.captureEvery == 0)
        names.push_back("frame" + std::to_string(s.framesPresented));
    for (const std::string& name : names) Capture(s, log, name, s.framesPresented, frame);
}

void CaptureLastFrame(LayerState& s, HeadlessLog& log)
{
    if (s.options.captureDir.empty() || !log.lastFrame || log.lastFrame->pixels.empty()) return;
    Capture(s, log, "last", s.framesPresented - 1, *log.lastFrame);
}

} // namespace plat::detail
