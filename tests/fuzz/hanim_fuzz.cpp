// Feeds arbitrary bytes to the hierarchical-animation readers: the first
// byte picks the reader.  Even: the bytes are a frame's extension chunk
// (the hierarchy sub-chunk among others); a frame that reads writes back
// and reads again to the same size.  Odd: the rest is a standard key array
// whose key count is the second byte.
#include <cstdint>
#include <cstdlib>

#include "render/core/frame.h"
#include "render/core/plugin.h"
#include "render/plugin/hanim.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int Attach() { return GpHAnimPluginAttach() && GtAnimPluginAttach(); }

GrStream* OpenRead(const std::uint8_t* data, size_t size)
{
    static GrMemory memory;
    memory = GrMemory{const_cast<std::uint8_t*>(data), std::uint32_t(size)};
    return GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
}

bool ReadFrame(const std::uint8_t* data, size_t size, GrFrame* frame)
{
    GrStream* s = OpenRead(data, size);
    if (!s) return false;
    const bool ok = GrPluginRegistryReadDataChunks(GrFrameGetRegistry(), s, frame) != nullptr;
    GrStreamClose(s, nullptr);
    return ok;
}

void FuzzFrame(const std::uint8_t* data, size_t size)
{
    GrFrame* frame = GrFrameCreate();
    if (!frame) std::abort();
    if (ReadFrame(data, size, frame)) {
        GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
        const bool written = out && GrPluginRegistryWriteDataChunks(GrFrameGetRegistry(), out, frame);
        GrMemory memory{nullptr, 0};
        if (out) GrStreamClose(out, &memory);
        if (written) {
            GrFrame* again = GrFrameCreate();
            if (!again || !ReadFrame(memory.start, memory.length, again) ||
                GrPluginRegistryGetSize(GrFrameGetRegistry(), again) !=
                    GrPluginRegistryGetSize(GrFrameGetRegistry(), frame))
                std::abort();
            GrFrameDestroy(again);
        }
        GrFree(memory.start);
    }
    GrFrameDestroy(frame);
}

void FuzzKeys(const std::uint8_t* data, size_t size)
{
    if (size < 1) return;
    GpHAnimStdKeyFrame keys[256];
    GtAnimAnimation animation{};
    animation.numFrames = data[0];
    animation.pFrames = keys;
    if (GrStream* s = OpenRead(data + 1, size - 1)) {
        GpHAnimKeyFrameStreamRead(s, &animation);
        GrStreamClose(s, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzz::StartRenderer(Attach)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    if (data[0] & 1)
        FuzzKeys(data + 1, size - 1);
    else
        FuzzFrame(data + 1, size - 1);
    GrError e;
    GrErrorGet(&e);
    return 0;
}
