// Feeds arbitrary bytes through a memory stream to the chunk reader: walks
// the chunk tree (headers, containers entered, payloads read as 32-bit words
// or skipped) and searches it for a chunk type.
#include <vector>

#include "render/core/chunk.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

GrStream* OpenMemory(const std::uint8_t* data, size_t size)
{
    GrMemory memory{const_cast<std::uint8_t*>(data), std::uint32_t(size)};
    return GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // Walk: containers are entered, structure chunks read as words (at most
    // 4 KB of them), anything else skipped.
    if (GrStream* s = OpenMemory(data, size)) {
        std::vector<std::int32_t> words(1024);
        for (int i = 0; i < 4096; ++i) {
            GrChunkHeaderInfo info;
            if (!GrChunkReadHeaderInfo(s, &info))
                break;
            if (GrChunkIsContainer(&info))
                continue;
            if (info.type == grCHUNKSTRUCT && info.length <= 4096) {
                if (!GrChunkReadInt32s(s, words.data(), info.length & ~3u))
                    break;
                if ((info.length & 3) && !GrStreamSkip(s, info.length & 3))
                    break;
            } else if (!GrStreamSkip(s, info.length)) {
                break;
            }
        }
        GrStreamClose(s, nullptr);
    }
    // Search: the first geometry chunk, then its payload's first bytes.
    if (GrStream* s = OpenMemory(data, size)) {
        std::uint32_t length = 0, version = 0;
        if (GrChunkFind(s, grCHUNKGEOMETRY, &length, &version)) {
            std::uint8_t head[64];
            GrStreamRead(s, head, length < sizeof head ? length : std::uint32_t(sizeof head));
        }
        GrStreamClose(s, nullptr);
    }
    GrError e;
    GrErrorGet(&e);  // leave no error pending for the next input
    return 0;
}
