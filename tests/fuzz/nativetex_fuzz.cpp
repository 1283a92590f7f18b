// Feeds arbitrary bytes through a memory stream to the native texture
// reader on the headless software device, with conversion allowed for
// every other input (odd first byte) so both the direct and the converted
// loads are reached.  A texture that reads is written back, read again and
// must come out the same size; one over 256 KB is only read: a memory stream
// grows 1 KB piece by piece, and under the sanitizers every growth copies
// the whole buffer, so writing a texture of a few megabytes back takes
// seconds without reaching any code a smaller one does not.  Seeds: native
// textures of several formats written by fuzz_seeds (corpus/nativetex).
#include <cstdint>
#include <cstdlib>

#include "render/core/texture.h"
#include "render/d3d8/nativetex.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

GrTexture* ReadTexture(const std::uint8_t* data, size_t size)
{
    GrMemory memory{const_cast<std::uint8_t*>(data), std::uint32_t(size)};
    GrStream* s = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    if (!s) return nullptr;
    GrTexture* texture = nullptr;
    GrD3D8NativeTextureRead(&texture, s, 0);
    GrStreamClose(s, nullptr);
    return texture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzz::StartSoftwareRenderer("NativeTexFuzz")) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    GrD3D8NativeTextureSetConversion(size > 0 && (data[0] & 1));
    if (GrTexture* texture = ReadTexture(data, size)) {
        std::int32_t bytes = 0;
        GrD3D8NativeTextureGetSize(&bytes, texture, 0);
        const bool small = bytes <= (1 << 18);
        GrStream* out = small ? GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr) : nullptr;
        const bool written = out && GrD3D8NativeTextureWrite(out, texture, 0);
        GrMemory memory{nullptr, 0};
        if (out) GrStreamClose(out, &memory);
        if (written) {
            if (memory.length != std::uint32_t(bytes)) std::abort();
            GrTexture* again = ReadTexture(memory.start, memory.length);
            std::int32_t againBytes = 0;
            if (again) GrD3D8NativeTextureGetSize(&againBytes, again, 0);
            if (!again || againBytes != bytes) std::abort();
            GrTextureDestroy(again);
        }
        GrFree(memory.start);
        GrTextureDestroy(texture);
    }
    GrError e;
    GrErrorGet(&e);
    return 0;
}
