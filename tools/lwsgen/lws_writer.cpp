/*
 * Turns a scene held in memory into the text of a scene file in format version 1 or 3. Build
 * numbers the objects and checks the parent links first, then appends everything to one string in
 * a fixed order: header, nulls and objects with their bones, ambient light, lights, cameras. The
 * helpers above it append motion and envelope blocks in the layout of one version, and small
 * lambdas in Build choose between them. Failure is reported only as an empty string, and because
 * the checks run before any output, a caller never sees a partial scene.
 */
#include "tools/lwsgen/lws_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lws {

namespace {

// The scene keeps angles in radians, and this factor turns them into degrees where they are
// written as plain lists, so 1.570796 becomes 90.
constexpr float kDegreesPerRadian = 57.29577951308232f;

// Shortest text that reads back as the same float.
std::string Number(float v)
{
    char text[32];
    // Nine significant digits are enough to restore any finite float, so the loop needs no further
    // fallback. 0.1f passes at six digits as "0.1", while one third needs eight and becomes
    // "0.33333334".
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    return text;
}

// The scale is applied before formatting, so the shortest text is found for the scaled number and
// not for the stored one.
std::string Numbers(const float (&v)[3], float scale = 1.0f)
{
    return Number(v[0] * scale) + " " + Number(v[1] * scale) + " " + Number(v[2] * scale);
}

// Maps a flat channel number to a field: 0 to 2 position, 3 to 5 rotation, 6 to 8 scale, so
// channel 4 reads rotation[1]. c must stay within 0 to 8. Rotation comes back in radians,
// unscaled.
float ChannelValue(const Key& k, int c) { return c < 3 ? k.position[c] : c < 6 ? k.rotation[c - 3] : k.scale[c - 6]; }

// A version 3 envelope: "{ Envelope", the key count, the keys, "Behaviors", "}".
void Envelope3(std::string& out, const std::vector<EnvelopeKey>& keys)
{
    out += "{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    // The value comes before the time, the reverse of the field order in EnvelopeKey, and the time
    // stays in seconds. An empty list gives a count of 0 and no key lines.
    for (const EnvelopeKey& k : keys) out += "  Key " + Number(k.value) + " " + Number(k.time) + " 0 0 0 0 0 0 0\n";
    out += "  Behaviors 1 1\n}\n";
}

// A version 1 envelope: channel count 1, the key count, then per key its
// value and its frame line; "EndBehavior".
void Envelope1(std::string& out, const std::vector<EnvelopeKey>& keys, float fps)
{
    out += "  1\n  " + std::to_string(keys.size()) + "\n";
    // Times become frame numbers here: 0.5 seconds at 30 frames per second is written as 15.
    for (const EnvelopeKey& k : keys) out += "  " + Number(k.value) + "\n  " + Number(k.time * fps) + " 0 0 0 0\n";
    out += "EndBehavior 1\n";
}

// One version 3 motion block: the channel count, then each channel's envelope.
void Motion3(std::string& out, const char* keyword, const std::vector<Key>& given,
             const std::vector<EnvelopeKey> (*perChannel)[9], int channels)
{
    // An item without keys still gets one default key at time 0, with zero position and rotation
    // and a scale of 1, so the sampled channels are never empty.
    const std::vector<Key> keys = given.empty() ? std::vector<Key>(1) : given;
    out += keyword;
    out += "\nNumChannels " + std::to_string(channels) + "\n";
    for (int c = 0; c < channels; ++c) {
        out += "Channel " + std::to_string(c) + "\n";
        // With separate channel lists the shared keys are not read at all, and a channel whose
        // list is empty is written with a count of 0.
        if (perChannel) {
            Envelope3(out, (*perChannel)[c]);
            continue;
        }
        std::vector<EnvelopeKey> values;
        // Each shared key is split up, giving every channel an envelope with the same times.
        for (const Key& k : keys) values.push_back({k.time, ChannelValue(k, c)});
        Envelope3(out, values);
    }
}

// One version 1 motion block: nine values per key (degrees), then the key's
// frame line.
void Motion1(std::string& out, const char* keyword, const std::vector<Key>& given, float fps)
{
    const std::vector<Key> keys = given.empty() ? std::vector<Key>(1) : given;
    out += std::string(keyword) + " (unnamed)\n  9\n  " + std::to_string(keys.size()) + "\n";
    for (const Key& k : keys) {
        // Only the rotation is scaled to degrees; position and scale go out as stored.
        out += "  " + Numbers(k.position) + " " + Numbers(k.rotation, kDegreesPerRadian) + " " + Numbers(k.scale) +
               "\n  " + Number(k.time * fps) + " 0 0 0 0\n";
    }
    out += "EndBehavior 1\n";
}

// One non-empty list is enough to switch the whole item from its shared keys to the separate
// channels.
bool HasChannelKeys(const Item& item)
{
    for (const auto& c : item.channelKeys)
        if (!c.empty()) return true;
    return false;
}

} // namespace

std::string Scene::Build() const
{
    const bool v1 = version == 1;
    if (version != 1 && version != 3) return {};
    // Object numbers: nulls and objects in order, from 1.
    std::vector<int> objectNumber(items.size(), 0);
    // Lights and cameras keep number 0, which also marks them as unfit to be a parent. Null,
    // camera, object gives 1, 0, 2.
    int objects = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == Item::Null || items[i].kind == Item::Object) objectNumber[i] = ++objects;
    for (size_t i = 0; i < items.size(); ++i) {
        const int p = items[i].parent;
        // The range tests must come before the objectNumber lookup, which would otherwise index
        // outside the vector. The walk further down relies on every parent being -1 or a valid
        // index after this loop.
        if (p != -1 && (p < 0 || size_t(p) >= items.size() || size_t(p) == i || objectNumber[size_t(p)] == 0))
            return {};
        const std::vector<Bone>& bones = items[i].bones;
        for (size_t b = 0; b < bones.size(); ++b)
            if (bones[b].parent != -1 &&
                (bones[b].parent < 0 || size_t(bones[b].parent) >= bones.size() || size_t(bones[b].parent) == b))
                return {};
    }
    // A chain of parents longer than the items is a loop.
    for (const Item& item : items) {
        // Without a loop, n items allow at most n - 1 steps upwards. Two items that name each
        // other as parent reach 3 steps, which is more than 2, and the scene is refused. The bound
        // in the loop condition is what ends the walk in that case.
        size_t steps = 0;
        for (int up = item.parent; up != -1 && steps <= items.size(); up = items[size_t(up)].parent) ++steps;
        if (steps > items.size()) return {};
    }

    std::string out = "LWSC\n" + std::to_string(version) + "\n\n";
    out += "FirstFrame " + std::to_string(firstFrame) + "\nLastFrame " + std::to_string(lastFrame) +
           "\nFrameStep 1\nPreviewFirstFrame " + std::to_string(firstFrame) + "\nPreviewLastFrame " +
           std::to_string(lastFrame) + "\nPreviewFrameStep 1\nCurrentFrame " + std::to_string(firstFrame) +
           "\nFramesPerSecond " + Number(framesPerSecond) + "\n\n";

    auto parentLine = [&](const Item& item) -> std::string {
        if (item.parent < 0) return "";
        const int number = objectNumber[size_t(item.parent)];
        if (!parentItems || v1) return "ParentObject " + std::to_string(number) + "\n";
        char id[16];
        // The id counts objects from 0 while the object numbers count from 1, so object 3 becomes
        // 10020000.
        std::snprintf(id, sizeof id, "%08X", 0x10000000u | uint32_t(number - 1) << 16);
        return std::string("ParentItem ") + id + "\n";
    };
    // The channel count and the separate channel lists matter for version 3 only; version 1 writes
    // nine values from the shared keys.
    auto motion = [&](const char* keyword, const Item& item, int channels) {
        if (v1)
            Motion1(out, keyword, item.keys, framesPerSecond);
        else
            Motion3(out, keyword, item.keys, HasChannelKeys(item) ? &item.channelKeys : nullptr, channels);
    };
    auto pivots = [&](const Item& item) {
        if (item.pivot[0] != 0 || item.pivot[1] != 0 || item.pivot[2] != 0)
            out += std::string(v1 ? "PivotPoint " : "PivotPosition ") + Numbers(item.pivot) + "\n";
        if (item.pivotRotation[0] != 0 || item.pivotRotation[1] != 0 || item.pivotRotation[2] != 0)
            out += "PivotRotation " + Numbers(item.pivotRotation, kDegreesPerRadian) + "\n";
    };
    auto envelope = [&](const std::vector<EnvelopeKey>& keys) {
        if (v1)
            Envelope1(out, keys, framesPerSecond);
        else
            Envelope3(out, keys);
    };

    // This loop must pick the same kinds in the same order as the numbering loop above, because
    // the parent lines refer to an object by its place in this output.
    for (const Item& item : items) {
        if (item.kind != Item::Null && item.kind != Item::Object) continue;
        if (item.kind == Item::Null)
            out += "AddNullObject " + item.name + "\n";
        else
            out += (v1 ? "LoadObject " : "LoadObjectLayer 1 ") + item.objectFile + "\n";
        motion("ObjectMotion", item, 9);
        out += parentLine(item);
        pivots(item);
        // Keys win over the constant, and a dissolve of 0 without keys writes no line.
        if (!item.dissolveKeys.empty()) {
            out += v1 ? "ObjDissolve (envelope)\n" : "ObjectDissolve (envelope)\n";
            envelope(item.dissolveKeys);
        } else if (item.dissolve != 0) {
            out += std::string(v1 ? "ObjDissolve " : "ObjectDissolve ") + Number(item.dissolve) + "\n";
        }
        for (const Bone& bone : item.bones) {
            out += "AddBone\nBoneName " + bone.name + "\nBoneActive 1\nBoneRestPosition " + Numbers(bone.restPosition) +
                   "\nBoneRestDirection " + Numbers(bone.restDirection, kDegreesPerRadian) + "\nBoneRestLength " +
                   Number(bone.restLength) + "\n";
            if (bone.falloffType) out += "BoneFalloffType " + std::to_string(bone.falloffType) + "\n";
            if (!bone.weightMap.empty()) out += "BoneWeightMapName " + bone.weightMap + "\n";
            // Bones have no separate channel lists, hence the null pointer, and they use all nine
            // channels.
            if (v1)
                Motion1(out, "BoneMotion", bone.keys, framesPerSecond);
            else
                Motion3(out, "BoneMotion", bone.keys, nullptr, 9);
            if (bone.parent >= 0) {
                char id[16];
                // The low digits hold the parent's index within this item's own bone list, counted
                // from 0, so parent 2 becomes 40000002.
                std::snprintf(id, sizeof id, "%08X", 0x40000000u | uint32_t(bone.parent));
                out += std::string("ParentItem ") + id + "\n";
            }
        }
        out += "\n";
    }
    // Used for the ambient colour and for the light colours below: a component of 0.5 is written
    // as 127.5 in version 1 and as 0.5 in version 3.
    const float ambientScale = v1 ? 255.0f : 1.0f;
    out += "AmbientColor " + Numbers(ambient, ambientScale) + (v1 ? "\nAmbIntensity " : "\nAmbientIntensity ") +
           Number(ambientIntensity) + "\n\n";
    for (const Item& item : items) {
        if (item.kind != Item::Light) continue;
        const struct Light& l = item.light;
        out += "AddLight\nLightName " + item.name + "\n";
        motion("LightMotion", item, 9);
        out += parentLine(item);
        out += "LightColor " + Numbers(l.colour, ambientScale) + "\n";
        if (!l.intensityKeys.empty()) {
            out += "LightIntensity (envelope)\n";
            envelope(l.intensityKeys);
        } else {
            out += "LightIntensity " + Number(l.intensity) + "\n";
        }
        out += "LightType " + std::to_string(l.type) + "\nLightFalloffType " + std::to_string(l.falloff) + "\n";
        if (l.range > 0) out += "LightRange " + Number(l.range) + "\n";
        out += std::string(v1 ? "ConeAngle " : "LightConeAngle ") + Number(l.coneAngle) +
               (v1 ? "\nEdgeAngle " : "\nLightEdgeAngle ") + Number(l.edgeAngle) + "\n\n";
    }
    for (const Item& item : items) {
        if (item.kind != Item::Camera) continue;
        out += v1 ? "ShowCamera 1 2\n" : "AddCamera\nCameraName " + item.name + "\n";
        // Version 3 cameras write position and rotation only, so the scale of their keys is left
        // out.
        motion("CameraMotion", item, v1 ? 9 : 6);
        out += parentLine(item);
        pivots(item);
        out += "ZoomFactor " + Number(item.zoom) + "\n\n";
    }
    return out;
}

} // namespace lws
