// Feeds arbitrary bytes as a scene cache file: whatever the reader accepts
// is walked and posed (lws_walk.h) and must write back to exactly the bytes
// read, the layout having one encoding of each scene.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/lws.h"
#include "tests/fuzz/lws_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    LwsScene scene{};
    if (!Lws_DecodeCache(&scene, data, size)) return 0;
    fuzz::WalkScene(scene);
    uint32_t bytes = 0;
    uint8_t* written = Lws_EncodeCache(&scene, &bytes);
    if (!written || bytes != size || std::memcmp(written, data, size) != 0) std::abort();
    Mem_Free(written);
    Lws_FreeParsed(&scene);
    return 0;
}
