// Feeds arbitrary bytes as a scene cache file: whatever the reader accepts
// must write back to exactly the bytes read (the layout has one encoding of
// each scene), and its keys, envelopes, names and links are walked and the
// scene posed, so that a count or link the reader let through would be
// caught reading past an array.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/lws.h"

namespace {

volatile float g_sink;

void Walk(const LwsScene& s)
{
    float sum = 0;
    for (uint32_t i = 0; i < s.itemCount; ++i) {
        const LwsChannel& c = s.channels[i];
        for (uint32_t k = 0; k < c.keyCount; ++k) sum += c.keys[k].time;
        for (uint32_t k = 0; k < c.dissolveKeyCount; ++k) sum += c.dissolveValues[k] + c.dissolveTimes[k];
        for (uint32_t k = 0; k < c.intensityKeyCount; ++k) sum += c.intensityValues[k] + c.intensityTimes[k];
        const LwsItem& item = s.items[i];
        sum += float(std::strlen(s.itemNames + item.nameOffset));
        if (item.parent) sum += float(item.parent->number);
        if (c.light) sum += float(std::strlen(s.itemNames + c.light->nameOffset));
        if (c.bone) sum += c.bone->strength;
    }
    for (uint32_t b = 0; b < s.boneCount; ++b) {
        const LwsBone& bone = s.bones[b];
        sum += float(std::strlen(s.boneNames + bone.nameOffset)) + float(s.boneIndex[b]);
        for (uint32_t k = 0; k < bone.keyCount; ++k) sum += bone.keys[k].position[0];
        if (bone.weightMap) sum += float(std::strlen(bone.weightMap));
    }
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    LwsScene scene{};
    if (!Lws_DecodeCache(&scene, data, size)) return 0;
    Walk(scene);
    for (float t : {-1.0f, 0.0f, 0.5f, 1e6f}) Lws_SetTime(&scene, t);
    uint32_t bytes = 0;
    uint8_t* written = Lws_EncodeCache(&scene, &bytes);
    if (!written || bytes != size || std::memcmp(written, data, size) != 0) std::abort();
    Mem_Free(written);
    Lws_FreeParsed(&scene);
    return 0;
}
