// Feeds arbitrary bytes as a LightWave scene text: whatever the reader
// accepts is walked and posed (lws_walk.h), written as scene cache bytes,
// read back and written again, and the two writes must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/lws.h"
#include "tests/fuzz/lws_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    LwsScene scene{};
    if (!Lws_ParseText(&scene, reinterpret_cast<const char*>(data), size)) return 0;
    fuzz::WalkScene(scene);

    uint32_t bytes = 0;
    uint8_t* written = Lws_EncodeCache(&scene, &bytes);
    if (!written) std::abort();
    LwsScene back{};
    if (!Lws_DecodeCache(&back, written, bytes)) std::abort();
    uint32_t again = 0;
    uint8_t* rewritten = Lws_EncodeCache(&back, &again);
    if (!rewritten || again != bytes || std::memcmp(written, rewritten, bytes) != 0) std::abort();
    Mem_Free(written);
    Mem_Free(rewritten);
    Lws_FreeParsed(&back);
    Lws_FreeParsed(&scene);
    return 0;
}
