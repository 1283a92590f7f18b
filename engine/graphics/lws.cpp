#include "engine/graphics/lws.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/namedlist.h"
#include "engine/core/stream.h"
#include "engine/core/string.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/skinweights.h"
#include "engine/physics/vhraycastvehicle.h"

namespace {

// Engine session: Lws_Open .. Lws_Close.
struct LwsModule {
    ObjectList* scenes;
    NamedList* shared;
};

LwsModule g_lws;

constexpr uint32_t kNameBlockStep = 256;
constexpr uint32_t kChannelStep = 10;
constexpr uint32_t kMaxLine = 1024;
constexpr uint32_t kMaxWords = 20;
constexpr uint32_t kMaxCount = 0xFFFF;
constexpr float kDegrees = 3.14159265358979f / 180.0f;
constexpr uint32_t kPathSize = 260;

template <typename T>
T* AllocArray(size_t count)
{
    return count ? static_cast<T*>(Mem_CallocAligned(count * sizeof(T), 8)) : nullptr;
}

template <typename T>
T* CopyArray(const std::vector<T>& v)
{
    T* out = AllocArray<T>(v.size());
    if (out) std::memcpy(static_cast<void*>(out), v.data(), v.size() * sizeof(T));
    return out;
}

// ---- Item matrices -----------------------------------------------------------------

using Mat3 = float[3][3];

void Multiply3(Mat3 out, const Mat3 a, const Mat3 b)
{
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    std::memcpy(out, r, sizeof r);
}

// Row-vector rotations: x' = x R.
void RotationZ(Mat3 out, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    const Mat3 r = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    std::memcpy(out, r, sizeof r);
}
void RotationX(Mat3 out, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    const Mat3 r = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    std::memcpy(out, r, sizeof r);
}
void RotationY(Mat3 out, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    const Mat3 r = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    std::memcpy(out, r, sizeof r);
}

// Rz(bank) Rx(pitch) Ry(heading) for a heading, pitch, bank triple.
void HeadingPitchBank(Mat3 out, const float hpb[3])
{
    Mat3 z, x, y;
    RotationZ(z, hpb[2]);
    RotationX(x, hpb[1]);
    RotationY(y, hpb[0]);
    Multiply3(out, z, x);
    Multiply3(out, out, y);
}

// ---- Name blocks -------------------------------------------------------------------

// Appends a NUL-terminated name to a block that grows by 256 bytes; the
// offset of the name, or kLwsNoLink when memory runs out.
uint32_t AddName(char*& block, uint32_t& used, uint32_t& capacity, const char* name)
{
    const uint32_t length = uint32_t(std::strlen(name)) + 1;
    if (used + length > capacity) {
        const uint32_t grown = (used + length + kNameBlockStep - 1) / kNameBlockStep * kNameBlockStep;
        // One byte beyond the capacity always holds a terminator.
        char* bigger = static_cast<char*>(Mem_ResizeZeroed(block, 8, grown + 1));
        if (!bigger) return kLwsNoLink;
        block = bigger;
        capacity = grown;
    }
    std::memcpy(block + used, name, length);
    used += length;
    return used - length;
}

// ---- Scene text ----------------------------------------------------------------------

// The text line by line: each line cut at 1023 characters and split into at
// most 20 words separated by white space.
struct Lines {
    const char* at = nullptr;
    const char* end = nullptr;
    char line[kMaxLine];
    char* words[kMaxWords];
    uint32_t count = 0;
    size_t linesLeft = 0; // lines not yet read, counted once by Start

    void Start(const char* text, size_t size)
    {
        at = text;
        end = text + size;
        linesLeft = 1;
        for (const char* p = at; p < end; ++p) linesLeft += *p == '\n';
    }

    bool Next()
    {
        if (at >= end) return false;
        --linesLeft;
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (!stop) stop = end;
        size_t length = size_t(stop - at);
        if (length > kMaxLine - 1) length = kMaxLine - 1;
        std::memcpy(line, at, length);
        line[length] = '\0';
        at = stop < end ? stop + 1 : end;
        count = 0;
        char* p = line;
        while (count < kMaxWords) {
            while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (!*p) break;
            words[count++] = p;
            while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (*p) *p++ = '\0';
        }
        return true;
    }
    // Word n, numbered from 1; an empty text when the line has fewer.
    const char* Word(uint32_t n) const { return n >= 1 && n <= count ? words[n - 1] : ""; }
    bool Is(const char* keyword) const { return count > 0 && std::strcmp(words[0], keyword) == 0; }
    float Float(uint32_t n) const
    {
        const float v = std::strtof(Word(n), nullptr);
        return std::isfinite(v) ? v : 0.0f;
    }
    long Integer(uint32_t n, int base = 10) const { return std::strtol(Word(n), nullptr, base); }
    // Lines left (an upper bound for counts read from the text).
    size_t LinesLeft() const { return linesLeft; }
};

// A parsed item before the hierarchy is linked.
struct ParsedItem {
    uint32_t nameOffset = kLwsNoLink;
    uint32_t fileOffset = kLwsNoLink; // loaded objects: the object file as the scene names it
    bool object = false;              // null or loaded object: counts in the object numbering
    long parentObject = 0;            // 1-based object number, 0 for none
};

struct ParsedBone {
    LwsBone bone{};
    uint32_t item = 0;
    uint32_t numberInObject = 0;
    long parentBone = -1; // index among the object's bones
    std::vector<LwsKey> keys;
    std::string weightMap;
};

struct ParsedChannel {
    LwsChannel channel{};
    std::vector<LwsKey> keys;
    std::vector<float> dissolveValues, dissolveTimes, intensityValues, intensityTimes;
    bool hasLight = false;
    LwsLight light{};
};

struct Parser {
    LwsScene* scene = nullptr;
    Lines lines;
    int version = 3;
    long firstFrame = 0, lastFrame = 60;
    float fps = 30.0f;
    bool fpsGiven = false;
    std::vector<ParsedChannel> channels;
    std::vector<ParsedItem> items;
    std::vector<ParsedBone> bones;
    long objectCount = 0;
    int currentBone = -1;
    bool ok = true;

    float StartTime() const { return float(firstFrame) / fps; }
    ParsedChannel* Current() { return channels.empty() ? nullptr : &channels.back(); }
    bool CurrentIs(uint32_t kind) { return Current() && (Current()->channel.kindFlags & kind); }

    uint32_t ItemName(const char* name)
    {
        const uint32_t at = AddName(scene->itemNames, scene->itemNamesUsed, scene->itemNamesCapacity, name);
        if (at == kLwsNoLink) ok = false;
        return at;
    }

    bool NewItem(uint32_t kind, const char* name, bool object)
    {
        if (channels.size() >= kMaxCount) return ok = false;
        channels.emplace_back();
        items.emplace_back();
        channels.back().channel.kindFlags = kind;
        items.back().nameOffset = ItemName(name);
        items.back().object = object;
        if (object) ++objectCount;
        currentBone = -1;
        return ok;
    }
};

uint32_t PackColour(float r, float g, float b)
{
    auto byte = [](float v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
    return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// A colour of three integers 0..255 (version 1) or three floats 0..1.
uint32_t ReadColour(const Parser& p)
{
    const float scale = p.version == 1 ? 1.0f : 255.0f;
    return PackColour(p.lines.Float(2) * scale, p.lines.Float(3) * scale, p.lines.Float(4) * scale);
}

// The file name part of an object path, without folders and extension.
std::string BaseName(const char* path)
{
    const char* start = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':') start = c + 1;
    std::string base = start;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? std::string("Object") : base;
}

// Puts a value into channel c of a key.
void SetKeyChannel(LwsKey& key, uint32_t c, float value)
{
    float* slot = c < 3 ? &key.position[c] : c < 6 ? &key.rotation[c - 3] : &key.scale[c - 6];
    *slot = value;
    key.mask |= 1u << c;
}
float KeyChannel(const LwsKey& key, uint32_t c)
{
    return c < 3 ? key.position[c] : c < 6 ? key.rotation[c - 3] : key.scale[c - 6];
}

// (t - t0) / (t1 - t0), kept finite when the two times are equal.
float Fraction(float t, float t0, float t1)
{
    const float span = t1 - t0;
    if (!(std::fabs(span) > 0.0f)) return t >= t1 ? 1.0f : 0.0f;
    return (t - t0) / span;
}

// Merges a value of channel c at time t into keys ordered by time.
bool MergeKey(std::vector<LwsKey>& keys, uint32_t c, float value, float t)
{
    const size_t i = size_t(
        std::lower_bound(keys.begin(), keys.end(), t, [](const LwsKey& k, float time) { return k.time < time; }) -
        keys.begin());
    if (i < keys.size() && keys[i].time == t) {
        SetKeyChannel(keys[i], c, value);
        return true;
    }
    if (keys.size() >= kMaxCount) return false;
    // A new key between two others starts as a copy of the later one; only
    // the channel given here counts as given, so the others are filled by
    // interpolation afterwards.
    LwsKey key = i < keys.size() ? keys[i] : LwsKey{};
    key.time = t;
    key.mask = 0;
    SetKeyChannel(key, c, value);
    keys.insert(keys.begin() + std::ptrdiff_t(i), key);
    return true;
}

// Fills every channel a key was not given: 0 (1 for scale) on the first key,
// else interpolated between the previous key and the next one that gives the
// channel, or copied from the previous key when none does.
void FillKeys(std::vector<LwsKey>& keys)
{
    for (uint32_t c = 0; c < 9; ++c) {
        for (size_t k = 0; k < keys.size(); ++k) {
            if (keys[k].mask & (1u << c)) continue;
            if (k == 0) {
                SetKeyChannel(keys[k], c, c >= 6 ? 1.0f : 0.0f);
                continue;
            }
            size_t next = k + 1;
            while (next < keys.size() && !(keys[next].mask & (1u << c))) ++next;
            const float a = KeyChannel(keys[k - 1], c);
            float v = a;
            if (next < keys.size())
                v = a + (KeyChannel(keys[next], c) - a) * Fraction(keys[k].time, keys[k - 1].time, keys[next].time);
            SetKeyChannel(keys[k], c, v);
        }
    }
    for (LwsKey& key : keys) key.mask = kLwsChannelAll;
}

// Motion block of format version 1:
//   <skipped line: channel count>
//   <key count n>
//   n times: "x y z heading pitch bank sx sy sz" (degrees), "frame ..."
//   EndBehavior ...
bool ReadMotion1(Parser& p, std::vector<LwsKey>& keys)
{
    Lines& l = p.lines;
    if (!l.Next() || !l.Next()) return false;
    const long n = l.Integer(1);
    if (n < 0 || n > long(kMaxCount) || size_t(n) * 2 > l.LinesLeft()) return false;
    keys.assign(size_t(n), LwsKey{});
    for (LwsKey& key : keys) {
        if (!l.Next()) return false;
        for (uint32_t c = 0; c < 9; ++c) SetKeyChannel(key, c, l.Float(c + 1) * (c >= 3 && c < 6 ? kDegrees : 1.0f));
        if (!l.Next()) return false;
        key.time = l.Float(1) / p.fps - p.StartTime();
        key.mask = kLwsChannelAll;
    }
    // A block the text ends inside was cut.
    while (l.Next())
        if (l.Is("EndBehavior")) return true;
    return false;
}

// Motion block of format version 3:
//   NumChannels <count>
//   per channel: "Channel <c>", "{ Envelope", "<key count>",
//     "Key <value> <time s> ..." lines, "Behaviors ...", "}"
// Keys of all channels merge into one array ordered by time.
bool ReadMotion3(Parser& p, std::vector<LwsKey>& keys)
{
    Lines& l = p.lines;
    if (!l.Next()) return false;
    const long channelCount = l.Integer(2);
    if (channelCount < 0 || channelCount > 64) return false;
    keys.clear();
    long closed = 0;
    long channel = -1;
    bool inEnvelope = false;
    while (closed < channelCount && l.Next()) {
        if (l.Is("Channel")) {
            channel = l.Integer(2);
        } else if (l.Is("{")) {
            inEnvelope = true;
        } else if (l.Is("Key") && inEnvelope) {
            if (channel >= 0 && channel < 9 &&
                !MergeKey(keys, uint32_t(channel), l.Float(2), l.Float(3) - p.StartTime()))
                return false;
        } else if (l.Is("Behaviors")) {
            inEnvelope = false;
        } else if (l.Is("}")) {
            inEnvelope = false;
            ++closed;
        }
    }
    if (closed < channelCount) return false; // the text ends inside the block: cut
    FillKeys(keys);
    return true;
}

// Envelope of a dissolve or a light intensity, after its keyword line:
//   <skipped line>
//   <key count n>
//   version 3: n lines "Key <value> <time s> ..."
//   version 1: n pairs of lines "<value>", "<frame> ..."
// Times are kept in seconds from the scene's start. Version 1 dissolve
// values are clamped to 0..1.
bool ReadEnvelope(Parser& p, std::vector<float>& values, std::vector<float>& times, bool dissolve)
{
    Lines& l = p.lines;
    if (!l.Next() || !l.Next()) return false;
    const long n = l.Integer(1);
    const size_t linesPerKey = p.version == 1 ? 2 : 1;
    if (n < 0 || n > long(kMaxCount) || size_t(n) * linesPerKey > l.LinesLeft()) return false;
    values.assign(size_t(n), 0.0f);
    times.assign(size_t(n), 0.0f);
    for (long k = 0; k < n; ++k) {
        if (!l.Next()) return false;
        if (p.version == 1) {
            float v = l.Float(1);
            if (dissolve) v = v < 0 ? 0 : v > 1 ? 1 : v;
            values[size_t(k)] = v;
            if (!l.Next()) return false;
            times[size_t(k)] = l.Float(1) / p.fps - p.StartTime();
        } else {
            values[size_t(k)] = l.Float(2);
            times[size_t(k)] = l.Float(3) - p.StartTime();
        }
    }
    return true;
}

bool IsEnvelopeWord(const char* word) { return word[0] == '(' || strcasecmp(word, "envelope") == 0; }

// One line of the scene text outside the motion and envelope blocks.
bool ParseLine(Parser& p)
{
    Lines& l = p.lines;
    ParsedChannel* c = p.Current();
    ParsedBone* bone = p.currentBone >= 0 ? &p.bones[size_t(p.currentBone)] : nullptr;
    const bool v1 = p.version == 1;

    // ---- Scene header
    if (l.Is("PreviewFirstFrame"))
        p.firstFrame = l.Integer(2);
    else if (l.Is("PreviewLastFrame"))
        p.lastFrame = l.Integer(2);
    else if (l.Is("FramesPerSecond")) {
        p.fps = l.Float(2);
        p.fpsGiven = true;
        if (!(p.fps > 0.0f)) return false;
    } else if (l.Is("AmbientColor"))
        p.scene->ambientColour = ReadColour(p);
    else if (l.Is("AmbIntensity") || l.Is("AmbientIntensity"))
        p.scene->ambientIntensity = l.Float(2);

    // ---- Items
    // Names and files are the last word: later writers put an item id
    // before them.
    else if (l.Is("AddNullObject"))
        return p.NewItem(kLwsItemNull, l.count > 1 ? l.Word(l.count) : "Null", true);
    else if ((l.Is("LoadObject") && v1) || (l.Is("LoadObjectLayer") && !v1)) {
        const char* file = l.Word(v1 ? 2 : std::max(3u, l.count));
        if (!p.NewItem(0, BaseName(file).c_str(), true)) return false;
        p.items.back().fileOffset = p.ItemName(file);
    } else if (l.Is("AddCamera") || (l.Is("ShowCamera") && v1)) {
        if (p.scene->cameraCount == 0) p.scene->firstCameraChannel = uint32_t(p.channels.size());
        ++p.scene->cameraCount;
        return p.NewItem(kLwsItemCamera, "Camera", false);
    } else if (l.Is("CameraName") && p.CurrentIs(kLwsItemCamera)) {
        p.items.back().nameOffset = p.ItemName(l.Word(2));
    } else if (l.Is("AddLight")) {
        if (p.scene->lightCount == 0) p.scene->firstLightChannel = uint32_t(p.channels.size());
        ++p.scene->lightCount;
        if (!p.NewItem(kLwsItemLight, "Light", false)) return false;
        ParsedChannel& light = *p.Current();
        light.hasLight = true;
        light.light.nameOffset = p.items.back().nameOffset;
        light.light.colour = 0xFFFFFFFFu;
        light.light.type = 1;
        light.light.intensity = 1.0f;
    } else if (l.Is("AddBone")) {
        if (!c || c->channel.kindFlags != 0 || p.bones.size() >= kLwsMaxBones) return true;
        uint32_t number = 0;
        for (const ParsedBone& b : p.bones) number += b.item == p.channels.size() - 1;
        p.bones.emplace_back();
        ParsedBone& b = p.bones.back();
        b.item = uint32_t(p.channels.size() - 1);
        b.numberInObject = number;
        b.bone.restLength = 1.0f;
        b.bone.strength = 1.0f;
        b.bone.falloff = 2.0f;
        b.bone.flags = kLwsBoneActive;
        b.bone.nameOffset = AddName(p.scene->boneNames, p.scene->boneNamesUsed, p.scene->boneNamesCapacity, "Bone");
        if (b.bone.nameOffset == kLwsNoLink) return false;
        p.currentBone = int(p.bones.size() - 1);
    }

    // ---- Motion and envelopes
    else if (l.Is("ObjectMotion") || l.Is("CameraMotion") || l.Is("LightMotion")) {
        const uint32_t want = l.Is("CameraMotion")  ? uint32_t(kLwsItemCamera)
                              : l.Is("LightMotion") ? uint32_t(kLwsItemLight)
                                                    : 0u;
        if (!c || (want && !(c->channel.kindFlags & want)) ||
            (!want && (c->channel.kindFlags & (kLwsItemCamera | kLwsItemLight))))
            return true;
        return v1 ? ReadMotion1(p, c->keys) : ReadMotion3(p, c->keys);
    } else if (l.Is("BoneMotion")) {
        if (!bone) return true;
        return v1 ? ReadMotion1(p, bone->keys) : ReadMotion3(p, bone->keys);
    } else if (l.Is("ObjDissolve") || l.Is("ObjectDissolve")) {
        if (!c) return true;
        if (IsEnvelopeWord(l.Word(2))) return ReadEnvelope(p, c->dissolveValues, c->dissolveTimes, true);
        c->channel.value = l.Float(2);
    } else if (l.Is("LightIntensity") && c && c->hasLight) {
        if (IsEnvelopeWord(l.Word(2))) return ReadEnvelope(p, c->intensityValues, c->intensityTimes, false);
        c->light.intensity = l.Float(2);
    }

    // ---- Hierarchy and pivots
    else if (l.Is("ParentObject") && c && !bone) {
        p.items.back().parentObject = l.Integer(2);
    } else if (l.Is("ParentItem") && c) {
        const unsigned long id = std::strtoul(l.Word(2), nullptr, 16);
        if (bone) {
            if ((id >> 28) == 4) bone->parentBone = long(id & 0xFFF);
        } else if ((id >> 28) == 1) {
            p.items.back().parentObject = long((id >> 16) & 0xFFF) + 1;
        }
    } else if ((l.Is("PivotPoint") || l.Is("PivotPosition")) && c) {
        float* pivot = bone ? bone->bone.pivot : c->channel.pivotOffset;
        for (uint32_t i = 0; i < 3; ++i) pivot[i] = -l.Float(i + 2);
    } else if (l.Is("PivotRotation") && c) {
        float* rotation = bone ? bone->bone.pivotRotation : c->channel.pivotRotation;
        for (uint32_t i = 0; i < 3; ++i) rotation[i] = l.Float(i + 2) * kDegrees;
    } else if (l.Is("ZoomFactor") && p.CurrentIs(kLwsItemCamera)) {
        if (!IsEnvelopeWord(l.Word(2))) p.scene->zoomFactor = l.Float(2);
    }

    // ---- Light settings
    else if (c && c->hasLight &&
             (l.Is("LightName") || l.Is("LightColor") || l.Is("LightType") || l.Is("LightFalloff") ||
              l.Is("LightFalloffType") || l.Is("LightRange") || l.Is("ConeAngle") || l.Is("LightConeAngle") ||
              l.Is("EdgeAngle") || l.Is("LightEdgeAngle"))) {
        LwsLight& light = c->light;
        if (l.Is("LightName")) {
            light.nameOffset = p.ItemName(l.Word(2));
            p.items.back().nameOffset = light.nameOffset;
        } else if (l.Is("LightColor"))
            light.colour = ReadColour(p);
        else if (l.Is("LightType"))
            light.type = uint32_t(l.Integer(2));
        else if (l.Is("LightFalloff") || l.Is("LightFalloffType"))
            light.falloff = uint32_t(l.Integer(2));
        else if (l.Is("LightRange"))
            light.range = l.Float(2);
        else if (l.Is("ConeAngle") || l.Is("LightConeAngle"))
            light.coneAngle = l.Float(2);
        else
            light.edgeAngle = l.Float(2);
    }

    // ---- Bone settings
    else if (bone) {
        LwsBone& b = bone->bone;
        if (l.Is("BoneName")) {
            b.nameOffset = AddName(p.scene->boneNames, p.scene->boneNamesUsed, p.scene->boneNamesCapacity, l.Word(2));
            if (b.nameOffset == kLwsNoLink) return false;
        } else if (l.Is("BoneActive")) {
            b.flags = uint16_t(l.Integer(2) ? b.flags | kLwsBoneActive : b.flags & ~kLwsBoneActive);
        } else if (l.Is("BoneRestPosition")) {
            for (uint32_t i = 0; i < 3; ++i) b.restPosition[i] = l.Float(i + 2);
            b.flags |= kLwsBoneRestData;
        } else if (l.Is("BoneRestDirection")) {
            for (uint32_t i = 0; i < 3; ++i) b.restDirection[i] = l.Float(i + 2) * kDegrees;
        } else if (l.Is("BoneRestLength")) {
            b.restLength = l.Float(2);
        } else if (l.Is("ScaleBoneStrength") || l.Is("BoneStrength")) {
            b.strength = l.Float(2);
        } else if (l.Is("BoneFalloffType")) {
            static constexpr float kExponents[8] = {1.0f, 2.0f, 4.0f, 8.0f, 10.0f, 12.0f, 14.0f, 18.0f};
            const long type = l.Integer(2);
            if (type >= 1 && type <= 8) b.falloff = kExponents[type - 1];
        } else if (l.Is("BoneWeightMapName")) {
            bone->weightMap = l.Word(2);
            if (AddName(p.scene->boneNames, p.scene->boneNamesUsed, p.scene->boneNamesCapacity, l.Word(2)) ==
                kLwsNoLink)
                return false;
            b.flags |= kLwsBoneWeightMap;
        }
    }
    return p.ok;
}

} // namespace

namespace {

// True when following parents up from `start` comes back to it.
template <typename ParentOf>
bool MakesLoop(size_t start, size_t count, ParentOf parentOf)
{
    long up = parentOf(start);
    for (size_t steps = 0; up >= 0 && steps <= count; ++steps) {
        if (size_t(up) == start) return true;
        up = parentOf(size_t(up));
    }
    return false;
}

// Moves the parsed items, channels and bones into the scene's arrays and
// links the hierarchies. A parent that names no object item, the item
// itself, or closes a loop leaves the item at the top level; the same holds
// for bone parents within their object.
bool FinishParse(Parser& p)
{
    LwsScene* s = p.scene;
    const size_t n = p.channels.size();
    s->framesPerSecond = p.fps;
    s->startTime = p.StartTime();
    s->length = float(p.lastFrame - p.firstFrame) / p.fps;
    if (!std::isfinite(s->length) || !std::isfinite(s->startTime)) return false;

    // ---- Item parents
    std::vector<size_t> objectItems;
    for (size_t i = 0; i < n; ++i)
        if (p.items[i].object) objectItems.push_back(i);
    std::vector<long> parent(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const long number = p.items[i].parentObject;
        if (number < 1 || size_t(number) > objectItems.size()) continue;
        parent[i] = long(objectItems[size_t(number - 1)]);
        if (MakesLoop(i, n, [&](size_t k) { return parent[k]; })) parent[i] = -1;
    }

    // ---- Arrays
    s->itemCount = uint16_t(n);
    s->channelCapacity = uint16_t(std::min<size_t>((n + kChannelStep - 1) / kChannelStep * kChannelStep, kMaxCount));
    s->channels = AllocArray<LwsChannel>(n);
    s->items = AllocArray<LwsItem>(n);
    s->boneCount = uint16_t(p.bones.size());
    s->bones = AllocArray<LwsBone>(p.bones.size());
    s->boneIndex = AllocArray<uint32_t>(p.bones.size());
    if (n && (!s->channels || !s->items)) return false;
    if (!p.bones.empty() && (!s->bones || !s->boneIndex)) return false;
    std::unordered_map<std::string, uint32_t> sameName;
    for (size_t i = 0; i < n; ++i) {
        ParsedChannel& pc = p.channels[i];
        LwsChannel& c = s->channels[i];
        c = pc.channel;
        c.objectIndex = uint16_t(i);
        c.keyCount = uint16_t(pc.keys.size());
        c.keys = CopyArray(pc.keys);
        c.dissolveKeyCount = uint16_t(pc.dissolveValues.size());
        c.dissolveValues = CopyArray(pc.dissolveValues);
        c.dissolveTimes = CopyArray(pc.dissolveTimes);
        c.intensityKeyCount = uint16_t(pc.intensityValues.size());
        c.intensityValues = CopyArray(pc.intensityValues);
        c.intensityTimes = CopyArray(pc.intensityTimes);
        if (pc.hasLight) {
            c.light = AllocArray<LwsLight>(1);
            if (c.light) *c.light = pc.light;
        }
        if ((c.keyCount && !c.keys) || (c.dissolveKeyCount && (!c.dissolveValues || !c.dissolveTimes)) ||
            (c.intensityKeyCount && (!c.intensityValues || !c.intensityTimes)) || (pc.hasLight && !c.light))
            return false;

        LwsItem& item = s->items[i];
        item.nameOffset = p.items[i].nameOffset;
        item.value = p.items[i].fileOffset;
        item.channel = &c;
        item.parent = parent[i] >= 0 ? &s->items[parent[i]] : nullptr;
        // The number tells apart items of the same name: 0 for the first.
        item.number = sameName[s->itemNames + item.nameOffset]++;
    }

    // ---- Item hierarchy, children in list order
    std::vector<LwsItem*> lastChild(n, nullptr);
    LwsItem* lastTop = nullptr;
    for (size_t i = 0; i < n; ++i) {
        LwsItem* item = &s->items[i];
        if (item->parent) {
            const size_t up = size_t(item->parent - s->items);
            (lastChild[up] ? lastChild[up]->nextSibling : item->parent->firstChild) = item;
            lastChild[up] = item;
        } else {
            (lastTop ? lastTop->nextSibling : s->firstItem) = item;
            lastTop = item;
        }
    }

    // ---- Bones
    const size_t boneCount = p.bones.size();
    std::vector<long> boneParent(boneCount, -1);
    for (size_t b = 0; b < boneCount; ++b) {
        const ParsedBone& pb = p.bones[b];
        if (pb.parentBone < 0) continue;
        for (size_t k = 0; k < boneCount; ++k)
            if (k != b && p.bones[k].item == pb.item && long(p.bones[k].numberInObject) == pb.parentBone)
                boneParent[b] = long(k);
        if (MakesLoop(b, boneCount, [&](size_t k) { return boneParent[k]; })) boneParent[b] = -1;
    }
    std::vector<LwsBone*> lastBoneChild(boneCount, nullptr);
    std::vector<LwsBone*> lastObjectBone(n, nullptr);
    for (size_t b = 0; b < boneCount; ++b) {
        ParsedBone& pb = p.bones[b];
        LwsBone& bone = s->bones[b];
        bone = pb.bone;
        bone.item = pb.item;
        s->boneIndex[b] = pb.item;
        bone.keyCount = uint16_t(pb.keys.size());
        bone.keys = CopyArray(pb.keys);
        if (!pb.weightMap.empty()) bone.weightMap = Mem_StrDup(pb.weightMap.c_str());
        if ((bone.keyCount && !bone.keys) || (!pb.weightMap.empty() && !bone.weightMap)) return false;
        const LwsKey rest = {{bone.restPosition[0], bone.restPosition[1], bone.restPosition[2]},
                             {bone.restDirection[0], bone.restDirection[1], bone.restDirection[2]},
                             {1, 1, 1},
                             0,
                             kLwsChannelAll};
        const float none[3] = {0, 0, 0};
        Lws_BuildItemMatrix(&bone.restMatrix, &rest, none, none);
        // Siblings chain the bones of one parent bone, or the top bones of
        // one object.
        if (boneParent[b] >= 0) {
            LwsBone*& last = lastBoneChild[size_t(boneParent[b])];
            (last ? last->sibling : s->bones[boneParent[b]].child) = &bone;
            last = &bone;
        } else {
            LwsBone*& last = lastObjectBone[pb.item];
            if (last) last->sibling = &bone;
            last = &bone;
        }
    }
    return true;
}

void FreeChannel(LwsChannel& c)
{
    Mem_Free(c.keys);
    Mem_Free(c.dissolveValues);
    Mem_Free(c.dissolveTimes);
    Mem_Free(c.intensityValues);
    Mem_Free(c.intensityTimes);
    Mem_Free(c.light);
}

} // namespace

void Lws_FreeParsed(LwsScene* scene)
{
    if (!scene) return;
    for (uint32_t i = 0; scene->channels && i < scene->itemCount; ++i) FreeChannel(scene->channels[i]);
    for (uint32_t b = 0; scene->bones && b < scene->boneCount; ++b) {
        Mem_Free(scene->bones[b].keys);
        Mem_Free(scene->bones[b].weightMap);
    }
    Mem_Free(scene->channels);
    Mem_Free(scene->items);
    Mem_Free(scene->bones);
    Mem_Free(scene->boneIndex);
    Mem_Free(scene->boneNames);
    Mem_Free(scene->itemNames);
    Mem_Free(scene->name);
    std::memset(static_cast<void*>(scene), 0, sizeof *scene);
}

int32_t Lws_ParseText(LwsScene* scene, const char* text, size_t size)
{
    if (!scene || !text) return 0;
    Parser p{};
    p.scene = scene;
    p.lines.Start(text, size);
    scene->zoomFactor = 3.2f;
    // The header line "LWSC", then the format version.
    if (!p.lines.Next() || !p.lines.Is("LWSC") || !p.lines.Next()) return 0;
    const long version = p.lines.Integer(1);
    if (version != 1 && version != 3) return 0;
    p.version = int(version);
    bool ok = true;
    while (ok && p.lines.Next()) ok = ParseLine(p);
    ok = ok && FinishParse(p);
    if (!ok) Lws_FreeParsed(scene);
    return ok ? 1 : 0;
}

// ---- Scene cache ------------------------------------------------------------------
//
// Layout ("lsf"), little-endian; u16 and u32 are 2 and 4 bytes, f32 4 bytes,
// vec3 three f32, a link a u32 index into its array (0xFFFFFFFF for none), a
// string a u32 length L and then the text, a NUL and zero bytes up to
// 4 x (floor((L + 1) / 4) + 1) bytes:
//
//   u32 magic "LSF1"
//   f32 frames per second, f32 length, f32 start time
//   u32 ambient colour, f32 ambient intensity
//   u32 first camera channel, camera count, first light channel, light count
//   u32 bone names used; when > 0 the bone name block as a string of its capacity
//   u32 item names used; when > 0 the item name block as a string of its capacity
//   f32 zoom factor, u16 x 2 further counts, u32 scene flags
//   u16 item count, u16 bone count
//   item count x channel:
//     u16 object index, vec3 pivot offset, vec3 pivot rotation,
//     u16 key count, u16 dissolve count, dissolve values and times (f32 each),
//     u16 intensity count, intensity values and times, bone link,
//     f32 channel value, u16 item kind flags, key count x key,
//     u32 light present; when 1: u32 name offset, u32 colour, u32 type,
//     f32 intensity, f32 range, f32 cone angle, f32 edge angle, u32 falloff
//   item count x item: u32 name offset, u32 number, parent link, u32 value,
//     first child link, next sibling link, channel link
//   first item link
//   bone count x bone: vec3 pivot, vec3 pivot rotation, vec3 rest position,
//     vec3 rest direction, f32 rest length, f32 strength, u16 key count,
//     u32 name offset, u32 item, 16 f32 rest matrix, f32 falloff, child
//     link, sibling link, u16 flags, string weight map name, keys
//   bone count x u32 bone index table
//   key: vec3 position, vec3 rotation, vec3 scale, f32 time, u32 mask

namespace {

constexpr uint32_t kLsfMagic = 0x3146534Cu; // "LSF1"
constexpr size_t kKeyBytes = 44;
constexpr size_t kLightBytes = 32;
constexpr size_t kItemBytes = 28;
// Smallest channel and bone records (no arrays, empty weight map name).
constexpr size_t kMinChannelBytes = 2 + 24 + 2 + 2 + 2 + 4 + 4 + 2 + 4;
constexpr size_t kMinBoneBytes = 48 + 8 + 2 + 8 + 64 + 4 + 8 + 2 + 8;

struct Writer {
    std::vector<uint8_t> bytes;
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void U16(uint16_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void F32(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        U32(u);
    }
    void Floats(const float* v, size_t n)
    {
        for (size_t i = 0; i < n; ++i) F32(v[i]);
    }
    void String(const char* text, uint32_t length)
    {
        U32(length);
        const size_t at = bytes.size();
        bytes.resize(at + Stream_StringSize(length), 0);
        if (length) std::memcpy(&bytes[at], text, length);
    }
    template <typename T>
    void Link(const T* p, const T* base)
    {
        U32(p ? uint32_t(p - base) : kLwsNoLink);
    }
    void Key(const LwsKey& k)
    {
        Floats(k.position, 3);
        Floats(k.rotation, 3);
        Floats(k.scale, 3);
        F32(k.time);
        U32(k.mask);
    }
};

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool ok = true;

    size_t Left() const { return size_t(end - at); }
    bool Take(size_t n)
    {
        if (!ok || Left() < n) return ok = false;
        return true;
    }
    uint32_t U32()
    {
        if (!Take(4)) return 0;
        const uint32_t v = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
        at += 4;
        return v;
    }
    uint16_t U16()
    {
        if (!Take(2)) return 0;
        const uint16_t v = uint16_t(at[0] | at[1] << 8);
        at += 2;
        return v;
    }
    float F32()
    {
        const uint32_t u = U32();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    void Floats(float* v, size_t n)
    {
        for (size_t i = 0; i < n; ++i) v[i] = F32();
    }
    // A string of the given length into a new block of length + 1 bytes.
    char* String(uint32_t length)
    {
        const uint32_t padded = Stream_StringSize(length);
        if (!Take(padded)) return nullptr;
        // The terminator and the padding are zero in every file we write.
        for (uint32_t i = length; i < padded; ++i)
            if (at[i] != 0) return ok = false, nullptr;
        char* text = AllocArray<char>(size_t(length) + 1);
        if (!text) return ok = false, nullptr;
        std::memcpy(text, at, length);
        at += Stream_StringSize(length);
        return text;
    }
    template <typename T>
    T* Link(T* base, uint32_t count)
    {
        const uint32_t i = U32();
        if (i == kLwsNoLink) return nullptr;
        if (i >= count) ok = false;
        return ok ? base + i : nullptr;
    }
    void Key(LwsKey& k)
    {
        Floats(k.position, 3);
        Floats(k.rotation, 3);
        Floats(k.scale, 3);
        k.time = F32();
        k.mask = U32();
    }
    // A new array of n records of `bytes` each in the file, checked against
    // the bytes left first.
    template <typename T>
    T* Array(size_t n, size_t bytes)
    {
        if (!n || !ok) return nullptr;
        if (Left() / bytes < n) return ok = false, nullptr;
        T* out = AllocArray<T>(n);
        if (!out) ok = false;
        return out;
    }
    void Values(float*& values, float*& times, uint16_t n)
    {
        values = Array<float>(n, 8);
        times = values ? AllocArray<float>(n) : nullptr;
        if (n && !times) return void(ok = false);
        for (uint16_t i = 0; ok && i < n; ++i) values[i] = F32();
        for (uint16_t i = 0; ok && i < n; ++i) times[i] = F32();
    }
};

void NameBlock(Writer& w, const char* block, uint32_t used, uint32_t capacity)
{
    w.U32(used);
    if (used > 0) w.String(block, capacity);
}

bool ReadNameBlock(Reader& r, char*& block, uint32_t& used, uint32_t& capacity)
{
    used = r.U32();
    if (used == 0 || !r.ok) return r.ok;
    capacity = r.U32();
    if (used > capacity || capacity > r.Left()) return r.ok = false;
    block = r.String(capacity);
    return r.ok;
}

// Every item reached exactly once from the first item over child and
// sibling links, every channel and object index used once, offsets inside
// the name blocks, bones linked without loops.
bool CheckDecoded(const LwsScene* s)
{
    const uint32_t n = s->itemCount;
    if (uint64_t(s->firstCameraChannel) + s->cameraCount > n || uint64_t(s->firstLightChannel) + s->lightCount > n)
        return false;
    std::vector<uint8_t> seen(n, 0), channelSeen(n, 0), objectSeen(n, 0);
    // Items with the parent their list says they have.
    std::vector<std::pair<const LwsItem*, const LwsItem*>> stack;
    if (s->firstItem) stack.push_back({s->firstItem, nullptr});
    uint32_t visited = 0;
    while (!stack.empty()) {
        const auto [item, parent] = stack.back();
        stack.pop_back();
        const size_t i = size_t(item - s->items);
        if (seen[i]++ || item->parent != parent) return false;
        ++visited;
        if (item->nextSibling) stack.push_back({item->nextSibling, parent});
        if (item->firstChild) stack.push_back({item->firstChild, item});
        if (!item->channel) return false;
        const size_t c = size_t(item->channel - s->channels);
        if (channelSeen[c]++ || item->channel->objectIndex >= n || objectSeen[item->channel->objectIndex]++)
            return false;
        if (item->nameOffset >= s->itemNamesCapacity) return false;
    }
    if (visited != n) return false;
    for (uint32_t c = 0; c < n; ++c) {
        const LwsLight* light = s->channels[c].light;
        if (light && light->nameOffset >= s->itemNamesCapacity) return false;
    }
    for (uint32_t b = 0; b < s->boneCount; ++b) {
        const LwsBone& bone = s->bones[b];
        if (bone.item >= n || s->boneIndex[b] >= n || bone.nameOffset >= s->boneNamesCapacity) return false;
    }
    // Bone links: following child and sibling links visits no bone twice.
    std::vector<uint8_t> boneSeen(s->boneCount, 0);
    for (uint32_t b = 0; b < s->boneCount; ++b) {
        std::vector<const LwsBone*> bones{&s->bones[b]};
        std::fill(boneSeen.begin(), boneSeen.end(), 0);
        while (!bones.empty()) {
            const LwsBone* bone = bones.back();
            bones.pop_back();
            if (boneSeen[size_t(bone - s->bones)]++) return false;
            if (bone->child) bones.push_back(bone->child);
            if (bone->sibling) bones.push_back(bone->sibling);
        }
    }
    return true;
}

} // namespace

uint8_t* Lws_EncodeCache(const LwsScene* s, uint32_t* size)
{
    if (size) *size = 0;
    if (!s) return nullptr;
    Writer w;
    w.U32(kLsfMagic);
    w.F32(s->framesPerSecond);
    w.F32(s->length);
    w.F32(s->startTime);
    w.U32(s->ambientColour);
    w.F32(s->ambientIntensity);
    w.U32(s->firstCameraChannel);
    w.U32(s->cameraCount);
    w.U32(s->firstLightChannel);
    w.U32(s->lightCount);
    NameBlock(w, s->boneNames, s->boneNamesUsed, s->boneNamesCapacity);
    NameBlock(w, s->itemNames, s->itemNamesUsed, s->itemNamesCapacity);
    w.F32(s->zoomFactor);
    w.U16(s->counts[0]);
    w.U16(s->counts[1]);
    w.U32(s->flags & kLwsSceneLoop);
    w.U16(s->itemCount);
    w.U16(s->boneCount);
    for (uint32_t i = 0; i < s->itemCount; ++i) {
        const LwsChannel& c = s->channels[i];
        w.U16(c.objectIndex);
        w.Floats(c.pivotOffset, 3);
        w.Floats(c.pivotRotation, 3);
        w.U16(c.keyCount);
        w.U16(c.dissolveKeyCount);
        w.Floats(c.dissolveValues, c.dissolveKeyCount);
        w.Floats(c.dissolveTimes, c.dissolveKeyCount);
        w.U16(c.intensityKeyCount);
        w.Floats(c.intensityValues, c.intensityKeyCount);
        w.Floats(c.intensityTimes, c.intensityKeyCount);
        w.Link(c.bone, s->bones);
        w.F32(c.value);
        w.U16(uint16_t(c.kindFlags));
        for (uint32_t k = 0; k < c.keyCount; ++k) w.Key(c.keys[k]);
        w.U32(c.light ? 1 : 0);
        if (c.light) {
            const LwsLight& l = *c.light;
            w.U32(l.nameOffset);
            w.U32(l.colour);
            w.U32(l.type);
            w.F32(l.intensity);
            w.F32(l.range);
            w.F32(l.coneAngle);
            w.F32(l.edgeAngle);
            w.U32(l.falloff);
        }
    }
    for (uint32_t i = 0; i < s->itemCount; ++i) {
        const LwsItem& item = s->items[i];
        w.U32(item.nameOffset);
        w.U32(item.number);
        w.Link(item.parent, s->items);
        w.U32(item.value);
        w.Link(item.firstChild, s->items);
        w.Link(item.nextSibling, s->items);
        w.Link(item.channel, s->channels);
    }
    w.Link(s->firstItem, s->items);
    for (uint32_t b = 0; b < s->boneCount; ++b) {
        const LwsBone& bone = s->bones[b];
        w.Floats(bone.pivot, 3);
        w.Floats(bone.pivotRotation, 3);
        w.Floats(bone.restPosition, 3);
        w.Floats(bone.restDirection, 3);
        w.F32(bone.restLength);
        w.F32(bone.strength);
        w.U16(bone.keyCount);
        w.U32(bone.nameOffset);
        w.U32(bone.item);
        w.Floats(&bone.restMatrix.m[0][0], 16);
        w.F32(bone.falloff);
        w.Link(bone.child, s->bones);
        w.Link(bone.sibling, s->bones);
        w.U16(bone.flags);
        w.String(bone.weightMap, bone.weightMap ? uint32_t(std::strlen(bone.weightMap)) : 0);
        for (uint32_t k = 0; k < bone.keyCount; ++k) w.Key(bone.keys[k]);
    }
    for (uint32_t b = 0; b < s->boneCount; ++b) w.U32(s->boneIndex[b]);

    uint8_t* out = static_cast<uint8_t*>(Mem_AllocAligned(w.bytes.size(), 8));
    if (!out) return nullptr;
    std::memcpy(out, w.bytes.data(), w.bytes.size());
    if (size) *size = uint32_t(w.bytes.size());
    return out;
}

int32_t Lws_DecodeCache(LwsScene* s, const uint8_t* bytes, size_t size)
{
    if (!s || !bytes) return 0;
    Reader r{bytes, bytes + size};
    if (r.U32() != kLsfMagic) return 0;
    s->framesPerSecond = r.F32();
    s->length = r.F32();
    s->startTime = r.F32();
    s->ambientColour = r.U32();
    s->ambientIntensity = r.F32();
    s->firstCameraChannel = r.U32();
    s->cameraCount = r.U32();
    s->firstLightChannel = r.U32();
    s->lightCount = r.U32();
    ReadNameBlock(r, s->boneNames, s->boneNamesUsed, s->boneNamesCapacity);
    ReadNameBlock(r, s->itemNames, s->itemNamesUsed, s->itemNamesCapacity);
    s->zoomFactor = r.F32();
    s->counts[0] = r.U16();
    s->counts[1] = r.U16();
    // Only the loop flag is kept with a parsed scene.
    s->flags = r.U32();
    if (s->flags & ~uint32_t(kLwsSceneLoop)) r.ok = false;
    const uint16_t n = r.U16();
    const uint16_t boneCount = r.U16();
    if (boneCount > kLwsMaxBones) r.ok = false;

    // ---- Arrays first, so links can point into them
    s->channels = r.Array<LwsChannel>(n, kMinChannelBytes + kItemBytes);
    s->items = AllocArray<LwsItem>(r.ok ? n : 0);
    s->itemCount = s->channels && s->items ? n : 0;
    s->channelCapacity = s->itemCount;
    if (n && !s->itemCount) r.ok = false;
    s->bones = r.Array<LwsBone>(boneCount, kMinBoneBytes + 4);
    s->boneIndex = AllocArray<uint32_t>(r.ok ? boneCount : 0);
    s->boneCount = s->bones && s->boneIndex ? boneCount : 0;
    if (boneCount && !s->boneCount) r.ok = false;

    for (uint32_t i = 0; r.ok && i < n; ++i) {
        LwsChannel& c = s->channels[i];
        c.objectIndex = r.U16();
        r.Floats(c.pivotOffset, 3);
        r.Floats(c.pivotRotation, 3);
        const uint16_t keyCount = r.U16();
        c.dissolveKeyCount = r.U16();
        r.Values(c.dissolveValues, c.dissolveTimes, c.dissolveKeyCount);
        c.intensityKeyCount = r.U16();
        r.Values(c.intensityValues, c.intensityTimes, c.intensityKeyCount);
        c.bone = r.Link(s->bones, boneCount);
        c.value = r.F32();
        c.kindFlags = r.U16();
        c.keys = r.Array<LwsKey>(keyCount, kKeyBytes);
        c.keyCount = c.keys ? keyCount : 0;
        for (uint32_t k = 0; r.ok && k < c.keyCount; ++k) r.Key(c.keys[k]);
        const uint32_t present = r.U32();
        if (present > 1) r.ok = false;
        if (present && r.ok) {
            c.light = r.Array<LwsLight>(1, kLightBytes);
            if (!c.light) break;
            LwsLight& l = *c.light;
            l.nameOffset = r.U32();
            l.colour = r.U32();
            l.type = r.U32();
            l.intensity = r.F32();
            l.range = r.F32();
            l.coneAngle = r.F32();
            l.edgeAngle = r.F32();
            l.falloff = r.U32();
        }
    }
    for (uint32_t i = 0; r.ok && i < n; ++i) {
        LwsItem& item = s->items[i];
        item.nameOffset = r.U32();
        item.number = r.U32();
        item.parent = r.Link(s->items, n);
        item.value = r.U32();
        item.firstChild = r.Link(s->items, n);
        item.nextSibling = r.Link(s->items, n);
        item.channel = r.Link(s->channels, n);
    }
    if (r.ok) s->firstItem = r.Link(s->items, n);
    for (uint32_t b = 0; r.ok && b < boneCount; ++b) {
        LwsBone& bone = s->bones[b];
        r.Floats(bone.pivot, 3);
        r.Floats(bone.pivotRotation, 3);
        r.Floats(bone.restPosition, 3);
        r.Floats(bone.restDirection, 3);
        bone.restLength = r.F32();
        bone.strength = r.F32();
        const uint16_t keyCount = r.U16();
        bone.nameOffset = r.U32();
        bone.item = r.U32();
        r.Floats(&bone.restMatrix.m[0][0], 16);
        bone.falloff = r.F32();
        bone.child = r.Link(s->bones, boneCount);
        bone.sibling = r.Link(s->bones, boneCount);
        bone.flags = r.U16();
        const uint32_t length = r.U32();
        if (r.ok && length > r.Left()) r.ok = false;
        char* map = r.ok ? r.String(length) : nullptr;
        // A name holds no NUL of its own; an empty one is no name.
        if (map && std::strlen(map) != length) r.ok = false;
        if (map && length == 0) Mem_Free(map), map = nullptr;
        bone.weightMap = map;
        bone.keys = r.Array<LwsKey>(keyCount, kKeyBytes);
        bone.keyCount = bone.keys ? keyCount : 0;
        for (uint32_t k = 0; r.ok && k < bone.keyCount; ++k) r.Key(bone.keys[k]);
    }
    for (uint32_t b = 0; r.ok && b < boneCount; ++b) s->boneIndex[b] = r.U32();

    const bool ok = r.ok && r.Left() == 0 && std::isfinite(s->length) && CheckDecoded(s);
    if (!ok) Lws_FreeParsed(s);
    return ok ? 1 : 0;
}

// ---- Playing --------------------------------------------------------------------------

void Lws_BuildItemMatrix(Matrix4* out, const LwsKey* key, const float pivotOffset[3], const float pivotRotation[3])
{
    Mat3 rotation, pivot;
    HeadingPitchBank(rotation, key->rotation);
    HeadingPitchBank(pivot, pivotRotation);
    Multiply3(rotation, rotation, pivot);
    Maths_Matrix4Identity(out);
    float p[3];
    for (int j = 0; j < 3; ++j) p[j] = pivotOffset[j] * key->scale[j];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out->m[i][j] = key->scale[i] * rotation[i][j];
        out->m[3][i] = p[0] * rotation[0][i] + p[1] * rotation[1][i] + p[2] * rotation[2][i] + key->position[i];
    }
}

namespace {

// Index lo of the key pair around t: keys[lo] and keys[lo + 1] (n >= 2).
uint32_t FindKeyPair(const LwsKey* keys, uint32_t n, float t)
{
    uint32_t lo = 0, hi = n - 1;
    for (;;) {
        const uint32_t mid = (lo + hi) / 2;
        if (mid == lo) break;
        (t >= keys[mid].time ? lo : hi) = mid;
    }
    return lo;
}

// The value of an envelope at t: linear between the two keys around it, the
// last value after the last key.
float EnvelopeValue(const float* times, const float* values, uint32_t n, float t)
{
    for (uint32_t i = 1; i < n; ++i)
        if (t < times[i]) return values[i - 1] + (values[i] - values[i - 1]) * Fraction(t, times[i - 1], times[i]);
    return values[n - 1];
}

// Poses a frame between two keys (f may lie outside 0..1: extrapolation).
void ApplyKeys(Frame* frame, const LwsKey* keys, uint32_t n, float t, const float pivotOffset[3],
               const float pivotRotation[3])
{
    if (!frame || n < 2) return;
    const uint32_t lo = FindKeyPair(keys, n, t);
    const LwsKey& a = keys[lo];
    const LwsKey& b = keys[lo + 1];
    const float f = Fraction(t, a.time, b.time);
    LwsKey key{};
    for (int i = 0; i < 3; ++i) {
        key.position[i] = a.position[i] + (b.position[i] - a.position[i]) * f;
        key.rotation[i] = a.rotation[i] + (b.rotation[i] - a.rotation[i]) * f;
        key.scale[i] = a.scale[i] + (b.scale[i] - a.scale[i]) * f;
    }
    const bool hidden =
        std::fabs(key.scale[0]) < 1e-5f && std::fabs(key.scale[1]) < 1e-5f && std::fabs(key.scale[2]) < 1e-5f;
    Frame_SetFlags(frame, kFrameFlagSceneHidden, hidden ? 1 : 0);
    Matrix4 m;
    Lws_BuildItemMatrix(&m, &key, pivotOffset, pivotRotation);
    Frame_SetMatrix(frame, &m);
    if (Mesh* object = Frame_GetObject(frame)) object->keyFraction = f;
}

Frame* ChannelFrame(const LwsScene* s, const LwsChannel& c)
{
    return s->frames && c.objectIndex < s->itemCount ? s->frames[c.objectIndex] : nullptr;
}

} // namespace

int32_t Lws_SetTime(LwsScene* s, float t)
{
    if (!s) return 0;
    s->previousTime = s->currentTime;
    if (t >= s->length)
        s->currentTime = (s->flags & kLwsSceneLoop) && s->length > 0.0f ? std::fmod(t, s->length) : s->length;
    else
        s->currentTime = t;
    const float now = s->currentTime;
    for (uint32_t b = 0; s->frames && b < s->boneCount; ++b) {
        const LwsBone& bone = s->bones[b];
        ApplyKeys(s->frames[s->itemCount + b], bone.keys, bone.keyCount, now, bone.pivot, bone.pivotRotation);
    }
    for (uint32_t i = 0; i < s->itemCount; ++i) {
        const LwsChannel& c = s->channels[i];
        Frame* frame = ChannelFrame(s, c);
        ApplyKeys(frame, c.keys, c.keyCount, now, c.pivotOffset, c.pivotRotation);
        if (c.intensityKeyCount > 1 && s->lights && i >= s->firstLightChannel &&
            i - s->firstLightChannel < s->lightCount) {
            EngineLight* light = s->lights[i - s->firstLightChannel];
            if (light)
                Light_SetIntensity(light,
                                   EnvelopeValue(c.intensityTimes, c.intensityValues, c.intensityKeyCount, now) * 5.0f);
        }
        if (c.dissolveKeyCount > 1 && frame)
            Frame_SetOpacity(frame, 1.0f - EnvelopeValue(c.dissolveTimes, c.dissolveValues, c.dissolveKeyCount, now));
    }
    return t >= s->length ? 1 : 0;
}

int32_t Lws_Advance(LwsScene* scene, float dt) { return scene ? Lws_SetTime(scene, scene->currentTime + dt) : 0; }

float Lws_GetTime(const LwsScene* scene) { return scene ? scene->currentTime : 0.0f; }
float Lws_GetLength(const LwsScene* scene) { return scene ? scene->length : 0.0f; }

void Lws_SetTimeToKey(LwsScene* scene, uint32_t key)
{
    if (!scene) return;
    for (uint32_t i = 0; i < scene->itemCount; ++i) {
        const LwsChannel& c = scene->channels[i];
        if (c.keyCount > 1 && c.keyCount > key) {
            Lws_SetTime(scene, c.keys[key].time);
            return;
        }
    }
}

Frame* Lws_GetCamera(LwsScene* scene, uint32_t index, float* fieldOfView)
{
    if (!scene || index >= scene->cameraCount) return nullptr;
    const uint32_t c = scene->firstCameraChannel + index;
    if (c >= scene->itemCount || !(scene->channels[c].kindFlags & kLwsItemCamera)) return nullptr;
    if (fieldOfView) *fieldOfView = 2.0f * std::atan(1.0f / scene->zoomFactor);
    return ChannelFrame(scene, scene->channels[c]);
}

Frame* Lws_FindObjectNumbered(LwsScene* scene, const char* base, int32_t number)
{
    if (!scene || !scene->frames || !base) return nullptr;
    // Named as the frames are: every character but a letter or digit is
    // kept as '_' ("&T_Music_slider" is the frame "_T_Music_slider_00").
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s_%.2d", base, int(number));
    for (char* c = name; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) *c = '_';
    const uint32_t hash = String_Hash(name, 0, 1);
    const uint32_t count = uint32_t(scene->itemCount) + scene->boneCount;
    for (uint32_t i = 0; i < count; ++i) {
        Frame* frame = scene->frames[i];
        if (frame && frame->nameOffset != kFrameUnnamed && frame->nameHash == hash) return frame;
    }
    return nullptr;
}

// ---- Building and destroying scenes -------------------------------------------------

namespace {

// Calls `visit` on every item in pre-order: top-level items in list order,
// each followed by its children.
template <typename Visit>
void ForEachItem(LwsScene* s, Visit visit)
{
    std::vector<LwsItem*> stack;
    if (s->firstItem) stack.push_back(s->firstItem);
    while (!stack.empty()) {
        LwsItem* item = stack.back();
        stack.pop_back();
        visit(item);
        if (item->nextSibling) stack.push_back(item->nextSibling);
        if (item->firstChild) stack.push_back(item->firstChild);
    }
}

// "%s_%.2i" of a name and a number, characters other than letters and
// digits read as '_'.
void FrameName(char (&out)[kPathSize], const char* name, uint32_t number)
{
    std::snprintf(out, sizeof out, "%s_%.2u", name, number);
    for (char* c = out; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) *c = '_';
}

const char* ItemName(const LwsScene* s, uint32_t offset)
{
    return s->itemNames && offset < s->itemNamesCapacity ? s->itemNames + offset : "";
}

// The first key's placement of an item.
void PlaceAtFirstKey(Frame* frame, const LwsChannel& c)
{
    if (!frame || c.keyCount == 0) return;
    Matrix4 m;
    Lws_BuildItemMatrix(&m, &c.keys[0], c.pivotOffset, c.pivotRotation);
    Frame_SetMatrix(frame, &m);
}

uint32_t MeshFlags(uint32_t flags)
{
    return (flags & kLwsLoadObjectsUnshared ? uint32_t(kMeshLoadNoShare) : 0u) |
           (flags & kLwsLoadOwnLight ? uint32_t(kMeshLoadOwnLight) : 0u) | (flags & kLwsLoadPassOn);
}

// Bone frames under their parent bones, top bones under their object's
// frame, each at its rest placement.
void BuildBoneFrames(LwsScene* s)
{
    const uint32_t n = s->itemCount;
    std::vector<long> parentBone(s->boneCount, -1);
    for (uint32_t b = 0; b < s->boneCount; ++b)
        for (const LwsBone* c = s->bones[b].child; c; c = c->sibling) parentBone[size_t(c - s->bones)] = long(b);
    for (uint32_t b = 0; b < s->boneCount; ++b) {
        Frame* frame = Frame_Create(nullptr);
        s->frames[n + b] = frame;
        const LwsBone& bone = s->bones[b];
        uint32_t number = 0;
        const char* name = s->boneNames + bone.nameOffset;
        for (uint32_t k = 0; k < b; ++k) number += std::strcmp(s->boneNames + s->bones[k].nameOffset, name) == 0;
        char text[kPathSize];
        FrameName(text, name, number);
        Frame_SetName(frame, text);
        Frame_SetMatrix(frame, &bone.restMatrix);
    }
    for (uint32_t b = 0; b < s->boneCount; ++b) {
        Frame* parent = parentBone[b] >= 0 ? s->frames[n + uint32_t(parentBone[b])]
                                           : s->frames[s->items[s->bones[b].item].channel->objectIndex];
        Frame_SetParent(s->frames[n + b], parent);
    }
}

// One engine light per light item whose colour is not black.
void BuildLights(LwsScene* s)
{
    if (s->lightCount == 0) return;
    s->lights = AllocArray<EngineLight*>(s->lightCount);
    if (!s->lights) return;
    static constexpr uint32_t kEngineType[3] = {kLightDirectional, kLightPoint, kLightSoftSpot};
    for (uint32_t i = 0; i < s->lightCount; ++i) {
        const LwsChannel& c = s->channels[s->firstLightChannel + i];
        if (!c.light || !(c.kindFlags & kLwsItemLight)) continue;
        const LwsLight& l = *c.light;
        const uint8_t r = uint8_t(l.colour >> 16), g = uint8_t(l.colour >> 8), b = uint8_t(l.colour);
        // A light is dark only when all three of its channels are.
        if ((r == 0 && g == 0 && b == 0) || l.intensity == 0.0f) continue;
        const uint32_t type = kEngineType[l.type < 3 ? l.type : 1];
        EngineLight* light = Light_Create(ChannelFrame(s, c), type);
        if (!light) continue;
        Light_SetColour(light, r, g, b);
        if (l.range > 0.0f) Light_SetRadius(light, l.range);
        if (type == kLightSpot || type == kLightSoftSpot)
            Light_SetConeAngle(light, l.coneAngle / 360.0f * 2.0f * 3.14159265358979f);
        Light_SetIntensity(light, l.intensity);
        Light_SetIntensityFactor(light, 1.0f);
        s->lights[i] = light;
    }
    for (uint32_t i = 0; i < s->lightCount; ++i) Light_SetOn(s->lights[i], 1);
}

// ---- Skinned objects

// The bones of object item `item` in the order the text gave them; a bone's
// place in this list is its bone id in the object's skin.
std::vector<uint32_t> ObjectBones(const LwsScene* s, uint32_t item)
{
    std::vector<uint32_t> bones;
    for (uint32_t b = 0; b < s->boneCount; ++b)
        if (s->bones[b].item == item) bones.push_back(b);
    return bones;
}

Frame* BoneFrame(const LwsScene* s, uint32_t bone) { return s->frames ? s->frames[s->itemCount + bone] : nullptr; }

// a.world x inverse(b.world); a's world alone for a null b (the world).
Matrix4 RelativeTo(Frame* a, Frame* b)
{
    Matrix4 world, inverse, out;
    Frame_GetWorldMatrix(a, &world);
    if (!b) return world;
    Frame_GetWorldMatrix(b, &out);
    if (!Maths_Matrix4InvertAffine(&inverse, &out)) return world;
    Maths_Matrix4Multiply(&out, &world, &inverse);
    return out;
}

// The bones' node flags in the skin's hierarchy.
uint32_t BoneNodeFlags(const LwsBone& bone)
{
    return (bone.child ? uint32_t(kSkinBoneHasChildren) : 0u) | (bone.sibling ? uint32_t(kSkinBoneHasSibling) : 0u);
}

// Binds every bone of the object to the skin in depth-first order from the
// object's top bones (children before the next sibling), each with the
// inverse of its rest placement in the space of the object's frame.
void BindBones(LwsScene* s, SkinWeights* w, Frame* objectFrame, const std::vector<uint32_t>& bones)
{
    const auto idOf = [&](const LwsBone* bone) {
        const uint32_t b = uint32_t(bone - s->bones);
        return uint32_t(std::find(bones.begin(), bones.end(), b) - bones.begin());
    };
    std::vector<const LwsBone*> stack;
    // Top bones: those no other bone of the object names as child or sibling.
    std::vector<uint8_t> linked(s->boneCount, 0);
    for (uint32_t b : bones) {
        if (s->bones[b].child) linked[size_t(s->bones[b].child - s->bones)] = 1;
        if (s->bones[b].sibling) linked[size_t(s->bones[b].sibling - s->bones)] = 1;
    }
    for (auto b = bones.rbegin(); b != bones.rend(); ++b)
        if (!linked[*b]) stack.push_back(&s->bones[*b]);
    while (!stack.empty()) {
        const LwsBone* bone = stack.back();
        stack.pop_back();
        const uint32_t b = uint32_t(bone - s->bones);
        Frame* frame = BoneFrame(s, b);
        const Matrix4 rest = RelativeTo(frame, objectFrame);
        Matrix4 inverse;
        if (!Maths_Matrix4InvertAffine(&inverse, &rest)) Maths_Matrix4Identity(&inverse);
        SkinWeights_SetBone(w, idOf(bone), BoneNodeFlags(*bone), &inverse, frame);
        if (bone->sibling) stack.push_back(bone->sibling);
        if (bone->child) stack.push_back(bone->child);
    }
}

} // namespace

int32_t Lws_ComputeBoneWeights(LwsScene* s, Frame* parent, LwsChannel* channel, LwsItem* item)
{
    if (!s || !channel || !item || !s->frames || item->value == kLwsNoLink) return 0;
    const uint32_t index = uint32_t(item - s->items);
    Frame* frame = s->frames[channel->objectIndex];
    Mesh* mesh = Frame_GetObject(frame);
    const std::vector<uint32_t> bones = ObjectBones(s, index);
    if (!mesh || bones.empty()) return 0;
    SkinWeights* w = SkinWeights_New(uint32_t(bones.size()));
    if (!w) return 0;
    SkinWeights_Free(&mesh->perVertex);
    mesh->perVertex = w;

    // The object's data name without ".lwo" names both its file and its
    // weights' cache.
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s%s", s->name ? s->name : "", ItemName(s, item->value));
    const size_t length = std::strlen(name);
    if (length >= 4 && strcasecmp(name + length - 4, ".lwo") == 0) name[length - 4] = '\0';

    // A cache whose vertex count is not the geometry's is not used.
    if (!SkinWeights_Create(w, mesh)) return SkinWeights_Free(&mesh->perVertex), 0;
    if (SkinWeights_Read(w, name)) return 1;

    // Each bone's segment, from its frame's origin to (0, 0, rest length) of
    // that frame, and the vertices, all in the space of the scene's parent.
    std::vector<SkinBoneSegment> segments(bones.size());
    for (size_t k = 0; k < bones.size(); ++k) {
        const LwsBone& bone = s->bones[bones[k]];
        const Matrix4 m = RelativeTo(BoneFrame(s, bones[k]), parent);
        const GrV3d origin = {0, 0, 0}, tip = {0, 0, bone.restLength};
        Maths_Matrix4TransformPoint(&segments[k].start, &m, &origin);
        Maths_Matrix4TransformPoint(&segments[k].end, &m, &tip);
        segments[k].weightMap = bone.weightMap;
    }
    const Matrix4 meshToCommon = RelativeTo(frame, parent);
    if (SkinWeights_Compute(w, mesh, &meshToCommon, segments.data(), uint32_t(segments.size()),
                            s->bones[bones[0]].falloff, name))
        return 1;
    SkinWeights_Free(&mesh->perVertex);
    return 0;
}

void Lws_BuildBoneMatrices(LwsScene* s, LwsItem* item)
{
    if (!s || !item || !s->frames) return;
    Frame* frame = s->frames[item->channel->objectIndex];
    Mesh* mesh = Frame_GetObject(frame);
    if (!mesh || !mesh->perVertex) return;
    BindBones(s, mesh->perVertex, frame, ObjectBones(s, uint32_t(item - s->items)));
}

namespace {

// Weights, bone bindings and the skin of every object item with bones; an
// object whose skin cannot be built is drawn unskinned.
void BuildSkins(LwsScene* s, Frame* parent)
{
    for (uint32_t i = 0; i < s->itemCount; ++i) {
        LwsItem* item = &s->items[i];
        if (!Lws_ComputeBoneWeights(s, parent, item->channel, item)) continue;
        Lws_BuildBoneMatrices(s, item);
        Mesh* mesh = Frame_GetObject(s->frames[item->channel->objectIndex]);
        if (!SkinWeights_BuildSkin(mesh->perVertex, mesh)) SkinWeights_Free(&mesh->perVertex);
    }
}

// Frames, objects, lights and bones of a parsed scene under `parent`.
bool BuildScene(LwsScene* s, Frame* parent, uint32_t flags)
{
    const uint32_t n = s->itemCount;
    s->frames = AllocArray<Frame*>(size_t(n) + s->boneCount);
    if (n + s->boneCount && !s->frames) return false;
    bool ok = true;
    ForEachItem(s, [&](LwsItem* item) {
        Frame* up = item->parent ? s->frames[item->parent->channel->objectIndex] : parent;
        Frame* frame = Frame_Create(up);
        if (!frame) return void(ok = false);
        s->frames[item->channel->objectIndex] = frame;
        char name[kPathSize];
        FrameName(name, ItemName(s, item->nameOffset), item->number);
        Frame_SetName(frame, name);
    });
    if (!ok) return false;

    ForEachItem(s, [&](LwsItem* item) {
        const LwsChannel& c = *item->channel;
        Frame* frame = s->frames[c.objectIndex];
        PlaceAtFirstKey(frame, c);
        if (flags & kLwsLoadFramesOnly) return;
        if (!(c.kindFlags & kLwsItemNull) && item->value != kLwsNoLink) {
            char path[kPathSize];
            std::snprintf(path, sizeof path, "%s%s", s->name ? s->name : "", ItemName(s, item->value));
            if (Mesh* mesh = Mesh_LoadModel(path, MeshFlags(flags))) Frame_SetObject(frame, mesh);
        }
        if (c.value != 0.0f && c.dissolveKeyCount == 0) Frame_SetOpacity(frame, 1.0f - c.value);
    });
    if (flags & kLwsLoadFramesOnly) return true;
    BuildBoneFrames(s);
    BuildSkins(s, parent);
    BuildLights(s);
    return true;
}

// Lights, frames and objects of a scene; its shared data stays.
void ReleaseInstanceParts(LwsScene* s)
{
    for (uint32_t i = 0; s->lights && i < s->lightCount; ++i) Light_Destroy(s->lights[i]);
    Mem_Free(s->lights);
    s->lights = nullptr;
    const uint32_t count = uint32_t(s->itemCount) + s->boneCount;
    for (uint32_t i = 0; s->frames && i < count; ++i) {
        Frame* frame = s->frames[i];
        if (!frame) continue;
        Mesh* mesh = Frame_GetObject(frame);
        Frame_SetObject(frame, nullptr);
        Mesh_Destroy(&mesh);
        Frame_Destroy(&frame);
    }
    Mem_Free(s->frames);
    s->frames = nullptr;
}

// The folder part of a file name ("Scenes\Karts\" of "Scenes\Karts\A.lws").
char* FolderOf(const char* file)
{
    const char* end = file;
    for (const char* c = file; *c; ++c)
        if (*c == '\\' || *c == '/') end = c + 1;
    char* folder = AllocArray<char>(size_t(end - file) + 1);
    if (folder) std::memcpy(folder, file, size_t(end - file));
    return folder;
}

// The channel whose object index is `frame`, or itemCount for a bone frame.
uint32_t ItemOfFrame(const LwsScene* s, uint32_t frame)
{
    for (uint32_t i = 0; i < s->itemCount; ++i)
        if (s->channels[i].objectIndex == frame) return i;
    return s->itemCount;
}

LwsScene* NewScene() { return static_cast<LwsScene*>(List_Alloc(g_lws.scenes)); }

// An instance's object gets a copy of the skin binding with the instance's
// own bone frames, so that it is posed by them. False when out of memory.
bool CopySkin(LwsScene* s, Mesh* copy, const SkinWeights* weights, uint32_t item)
{
    copy->perVertex = SkinWeights_Clone(weights);
    if (!copy->perVertex) return false;
    const std::vector<uint32_t> bones = ObjectBones(s, item);
    for (uint32_t id = 0; id < bones.size(); ++id) SkinWeights_BindFrame(copy->perVertex, id, BoneFrame(s, bones[id]));
    if (!SkinWeights_BuildSkin(copy->perVertex, copy)) SkinWeights_Free(&copy->perVertex);
    return true;
}

} // namespace

int32_t Lws_WriteCache(LwsScene* scene, const char* path, const uint32_t* boneIndex)
{
    if (!scene || !path) return 0;
    (void)boneIndex; // the scene carries its own table
    uint32_t size = 0;
    uint8_t* bytes = Lws_EncodeCache(scene, &size);
    const bool ok = bytes && Cache_WriteFile(path, bytes, size);
    Mem_Free(bytes);
    return ok ? 1 : 0;
}

int32_t Lws_ReadCache(LwsScene* scene, const char* path, uint32_t** boneIndex)
{
    if (boneIndex) *boneIndex = nullptr;
    if (!scene || !path) return 0;
    uint32_t size = 0;
    uint8_t* bytes = static_cast<uint8_t*>(File_LoadAll(path, &size));
    if (!bytes) return 0;
    const int32_t ok = Lws_DecodeCache(scene, bytes, size);
    Mem_Free(bytes);
    if (ok && boneIndex) *boneIndex = scene->boneIndex;
    return ok;
}

LwsScene* Lws_Load(const char* name, Frame* parent, uint32_t flags)
{
    if (!name || !g_lws.scenes || std::strlen(name) + 8 > kPathSize) return nullptr;
    char file[kPathSize];
    const size_t length = std::strlen(name);
    const bool hasExtension = length >= 4 && strcasecmp(name + length - 4, ".lws") == 0;
    std::snprintf(file, sizeof file, hasExtension ? "%s" : "%s.lws", name);

    char key[kPathSize + 16];
    std::snprintf(key, sizeof key, "%s%u", file, flags);
    const bool share = !(flags & kLwsLoadNoShare);
    if (share) {
        if (auto* shared = static_cast<LwsScene*>(NamedList_Find(g_lws.shared, key, nullptr))) {
            // The table holds one reference for the whole chain of instances.
            NamedList_Release(g_lws.shared, shared);
            return Lws_Instantiate(shared, parent);
        }
    }

    LwsScene* s = NewScene();
    if (!s) return nullptr;
    // The cache, unless the text is newer; a cache that cannot be read is
    // built again from the text.
    char cache[CACHE_PATH_SIZE];
    Cache_GetPath(cache, file, 0, "lsf");
    uint32_t* boneIndex = nullptr;
    bool ok = !Cache_NeedsRebuild(file, cache) && Lws_ReadCache(s, cache, &boneIndex);
    if (!ok) {
        uint32_t size = 0;
        char* text = static_cast<char*>(File_LoadAll(file, &size));
        ok = text && Lws_ParseText(s, text, size);
        // A scene that is not there is its caller's to tell of (some are
        // only looked for); one that is there but does not parse is told here.
        if (!ok && File_Exists(file) && File_TellOnce(file))
            std::fprintf(stderr, "%s: %s is damaged (it is cut short or holds what a scene cannot); it is refused\n",
                         __func__, file);
        Mem_Free(text);
        if (ok) Lws_WriteCache(s, cache, s->boneIndex);
    }
    if (!ok) {
        List_Free(g_lws.scenes, s);
        return nullptr;
    }
    s->flags = (s->flags & ~kLwsSceneLoop) | (flags & kLwsLoadLoop ? uint32_t(kLwsSceneLoop) : 0u);
    s->name = FolderOf(file);
    const bool built = BuildScene(s, parent, flags);
    Mem_Free(s->name);
    s->name = nullptr;
    if (!built) {
        Lws_Destroy(&s);
        return nullptr;
    }
    Lws_SetTime(s, 0.0f);
    if (share) {
        s->flags |= kLwsSceneShared;
        s->shareKey = String_Hash(key, 1, 1);
        NamedList_Add(g_lws.shared, key, s, 0);
    }
    return s;
}

LwsScene* Lws_Instantiate(LwsScene* src, Frame* parent)
{
    if (!src || !src->frames) return nullptr;
    LwsScene* s = NewScene();
    if (!s) return nullptr;
    *s = *src;
    s->flags &= ~kLwsSceneShared;
    s->frames = nullptr;
    s->lights = nullptr;
    s->name = nullptr;
    s->shareKey = 0;
    // Into the chain first, so that destroying a half-built instance leaves
    // the shared data alone.
    s->previousInstance = src;
    s->nextInstance = src->nextInstance;
    if (src->nextInstance) src->nextInstance->previousInstance = s;
    src->nextInstance = s;

    const uint32_t count = uint32_t(src->itemCount) + src->boneCount;
    s->frames = AllocArray<Frame*>(count);
    bool ok = s->frames || count == 0;
    for (uint32_t i = 0; ok && i < count; ++i) {
        const Frame* from = src->frames[i];
        if (!from) continue;
        Frame* frame = Frame_Create(nullptr);
        if (!frame) {
            ok = false;
            break;
        }
        s->frames[i] = frame;
        char name[kPathSize];
        if (Frame_GetName(from, name, sizeof name)) Frame_SetName(frame, name);
        Frame_SetMatrix(frame, &from->local);
        Frame_SetFlags(frame, kFrameFlagSceneHidden, (from->flags & kFrameFlagSceneHidden) ? 1 : 0);
        frame->opacity = from->opacity;
    }
    for (uint32_t i = 0; ok && i < count; ++i) {
        if (!s->frames[i]) continue;
        const Frame* up = Frame_GetParent(src->frames[i]);
        Frame* newParent = parent;
        for (uint32_t j = 0; up && j < count; ++j)
            if (src->frames[j] == up) newParent = s->frames[j];
        Frame_AddChild(s->frames[i], newParent);
        Mesh* mesh = Frame_GetObject(src->frames[i]);
        const uint32_t item = ItemOfFrame(src, i);
        if (mesh && (item == src->itemCount || !(src->channels[item].kindFlags & kLwsItemNull))) {
            Mesh* copy = Mesh_CreateInstance(mesh);
            Frame_SetObject(s->frames[i], copy);
            if (copy && mesh->perVertex && item < src->itemCount) ok = CopySkin(s, copy, mesh->perVertex, item);
        }
    }
    if (ok && src->lights) {
        s->lights = AllocArray<EngineLight*>(src->lightCount);
        ok = s->lights != nullptr;
        for (uint32_t i = 0; ok && i < src->lightCount; ++i) {
            const EngineLight* light = src->lights[i];
            if (light) s->lights[i] = Light_Clone(light, ChannelFrame(s, src->channels[src->firstLightChannel + i]));
        }
    }
    if (!ok) {
        Lws_Destroy(&s);
        return nullptr;
    }
    Lws_SetTime(s, 0.0f);
    return s;
}

void Lws_Destroy(LwsScene** scene)
{
    if (!scene || !*scene) return;
    LwsScene* s = *scene;
    *scene = nullptr;
    LwsScene* neighbour = s->previousInstance ? s->previousInstance : s->nextInstance;
    ReleaseInstanceParts(s);
    if (s->flags & kLwsSceneShared) {
        if (neighbour) {
            NamedList_Replace(g_lws.shared, s, neighbour);
            neighbour->flags |= kLwsSceneShared;
            neighbour->shareKey = s->shareKey;
        } else {
            NamedList_Release(g_lws.shared, s);
        }
    }
    if (s->previousInstance) s->previousInstance->nextInstance = s->nextInstance;
    if (s->nextInstance) s->nextInstance->previousInstance = s->previousInstance;
    if (!neighbour) Lws_FreeParsed(s);
    List_Free(g_lws.scenes, s);
}

void Lws_DestroyAll()
{
    uint32_t count = 0;
    void** scenes = List_ToArray(g_lws.scenes, &count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* s = static_cast<LwsScene*>(scenes[i]);
        Lws_Destroy(&s);
    }
    Mem_Free(scenes);
}

ObjectList* Lws_GetPool() { return g_lws.scenes; }
ObjectList* Lws_GetSharedTable() { return g_lws.shared; }

void Lws_Open()
{
    Lws_Close();
    g_lws.scenes = List_Create(sizeof(LwsScene), 8);
    g_lws.shared = NamedList_Create();
}

void Lws_Close()
{
    if (g_lws.scenes) Lws_DestroyAll();
    NamedList_Destroy(&g_lws.shared);
    List_Destroy(&g_lws.scenes);
}

void Lws_InstallVehicleHooks()
{
    VhVehicleSceneHooks hooks;
    VhRaycastVehicle_GetSceneHooks(&hooks);
    hooks.loadScene = &Lws_Load;
    hooks.destroyScene = &Lws_Destroy;
    hooks.findObjectNumbered = &Lws_FindObjectNumbered;
    hooks.instantiateScene = &Lws_Instantiate;
    hooks.setSceneTimeToKey = &Lws_SetTimeToKey;
    hooks.getSceneCamera = &Lws_GetCamera;
    VhRaycastVehicle_SetSceneHooks(&hooks);
}
