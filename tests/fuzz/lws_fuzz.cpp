// Feeds arbitrary bytes as a LightWave scene text: whatever the reader
// accepts is written as scene cache bytes, read back and written again, and
// the two must agree; then the scene is posed at a few times (including
// before its start and far past its end) over every key array it holds.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/lws.h"

namespace {

volatile float g_sink;

// Reads every key, envelope and link the reader let through.
void Walk(const LwsScene& s)
{
    float sum = 0;
    for (uint32_t i = 0; i < s.itemCount; ++i) {
        const LwsChannel& c = s.channels[i];
        for (uint32_t k = 0; k < c.keyCount; ++k) sum += c.keys[k].time + c.keys[k].scale[2];
        for (uint32_t k = 0; k < c.dissolveKeyCount; ++k) sum += c.dissolveValues[k] + c.dissolveTimes[k];
        for (uint32_t k = 0; k < c.intensityKeyCount; ++k) sum += c.intensityValues[k] + c.intensityTimes[k];
        const LwsItem& item = s.items[i];
        sum += float(std::strlen(s.itemNames + item.nameOffset));
        if (item.parent) sum += float(item.parent->channel->objectIndex);
        if (c.light) sum += float(std::strlen(s.itemNames + c.light->nameOffset));
    }
    for (uint32_t b = 0; b < s.boneCount; ++b) {
        const LwsBone& bone = s.bones[b];
        sum += float(std::strlen(s.boneNames + bone.nameOffset)) + float(s.boneIndex[b]);
        for (uint32_t k = 0; k < bone.keyCount; ++k) sum += bone.keys[k].position[0];
        if (bone.child) sum += bone.child->restLength;
    }
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    LwsScene scene{};
    if (!Lws_ParseText(&scene, reinterpret_cast<const char*>(data), size)) return 0;
    Walk(scene);
    for (float t : {-1.0f, 0.0f, 0.5f, 1e6f}) Lws_SetTime(&scene, t);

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
