// What the scene fuzz targets do with a scene record a reader accepted:
// read every key, envelope value, name and link it holds, so that a count,
// offset or link the reader let through is caught reading past its array,
// then pose it at times before its start, inside it and far past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engine/graphics/lws.h"

namespace fuzz {

inline volatile float g_sceneSink;

inline void WalkScene(LwsScene& s)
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
        if (c.bone) sum += c.bone->strength;
    }
    for (uint32_t b = 0; b < s.boneCount; ++b) {
        const LwsBone& bone = s.bones[b];
        sum += float(std::strlen(s.boneNames + bone.nameOffset)) + float(s.boneIndex[b]);
        for (uint32_t k = 0; k < bone.keyCount; ++k) sum += bone.keys[k].position[0];
        if (bone.child) sum += bone.child->restLength;
        if (bone.weightMap) sum += float(std::strlen(bone.weightMap));
    }
    g_sceneSink = sum;
    for (float t : {-1.0f, 0.0f, 0.5f, 1e6f}) Lws_SetTime(&s, t);
}

} // namespace fuzz
