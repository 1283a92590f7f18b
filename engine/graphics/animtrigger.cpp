/*
 * Turns text definitions such as "&AnimCommonTriggerType_Flare_glow,2" into sound, particle, flare
 * and rumble effects attached to frames. AnimTrigger_Add parses a definition into a record of a
 * set, keyed by the hash of the whole text; AnimTrigger_Fire finds the record by that same text
 * and ties an instance of it to a frame. AnimTrigger_UpdateAll then measures how far the frame of
 * a running instance has moved and plays, emits or draws from that. Sets live in the pool g_sets,
 * so AnimTrigger_Init has to come before the first set is made, and AnimTrigger_Close ends them
 * together.
 */
#include "engine/graphics/animtrigger.h"

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/shell/sound.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

// Itself an entry of g_sets. An instance points back to its record, so a record has to keep its
// address while it has instances.
struct AnimTriggerSet {
    ObjectList* records; // AnimTrigger
};

namespace {

// AnimTrigger_Add refuses longer texts, so the fixed buffers below hold a whole definition and its
// terminator.
constexpr size_t kMaxText = 1023;
constexpr int32_t kMaxTokens = 10;
constexpr float kPi = 3.14159265358979f;
constexpr int32_t kFlareMode = 0; // additive: a flare brightens what is behind it
constexpr uint32_t kBaseFrequency = 24000;
constexpr float kFrequencySpread = 750.0f;
// Particles one fountain update may make: far more than any detail setting
// keeps alive, so only an absurd density (or one that is not a number) is
// held back from an endless emission.
constexpr float kMaxEmitted = 4096.0f;

// The index is the type value itself, so the order here must follow the kAnimTrigger type
// constants.
constexpr const char* kTypeNames[kAnimTriggerTypeCount] = {
    "AnimCommonTriggerType_Sound",
    "AnimCommonTriggerType_Particle",
    "AnimCommonTriggerType_Flare",
    "AnimCommonTriggerType_Rumble",
};

// Engine session: AnimTrigger_Init .. AnimTrigger_Close.
ObjectList* g_sets;

struct SoundMode {
    const char* name;
    uint32_t flags;
};
// Matched without regard to case against the second token of a sound definition; a word that is
// not listed adds no flag.
constexpr SoundMode kSoundModes[] = {
    {"True", kAnimTriggerLooping},
    {"Looping3D", kAnimTriggerLooping},
    {"Looping3DLarge", kAnimTriggerLooping | kAnimTriggerLarge},
    {"Looping2D", kAnimTriggerLooping | kAnimTrigger2D},
    {"Large", kAnimTriggerLarge},
};

float ParseFloat(const char* text) { return text != nullptr ? std::strtof(text, nullptr) : 0.0f; }

// "a-b"; a lone number gives both. Negative values keep their sign: the
// separator is the first '-' after the first number.
AnimTriggerRange ParsePair(const char* text)
{
    // "0.2-1.5" gives {0.2, 1.5}, "-3--1" gives {-3, -1} and "5" gives {5, 5}. Text that is no
    // number gives {0, 0}. The '-' must follow the first number directly: "2 -5" reads as a lone
    // 2.
    char* end = nullptr;
    const float low = std::strtof(text, &end);
    if (end == text || *end != '-') return {low, low};
    return {low, std::strtof(end + 1, nullptr)};
}

// ---- releasing -----------------------------------------------------------------

int32_t FreeInstance(void* entry, void*)
{
    // Lets go of what the instance holds but leaves the entry in its list. Callers remove it
    // afterwards: AnimTrigger_Fire frees the one entry, AnimTrigger_ReleaseInstances destroys the
    // whole list.
    auto* instance = static_cast<AnimTriggerInstance*>(entry);
    Sound_Destroy(&instance->channel);
    Sound_Destroy(&instance->sound);
    return 0;
}

// A record's list of instances, made with the record (at load) rather than
// when its trigger first fires in the middle of a race.
void MakeInstanceList(AnimTrigger& trigger)
{
    // An existing list is kept, so AnimTrigger_Fire can call this again without losing running
    // instances.
    if (trigger.instances == nullptr)
        trigger.instances = List_Create(sizeof(AnimTriggerInstance), alignof(AnimTriggerInstance));
}

// What a record holds: its instances, sounds and images.
void ReleaseRecord(AnimTrigger& trigger)
{
    // The record itself stays allocated, which lets AnimTrigger_Add refill it in place when the
    // same definition is added again.
    AnimTrigger_ReleaseInstances(&trigger);
    for (SoundBuffer*& sound : trigger.sounds) Sound_Destroy(&sound);
    trigger.soundCount = 0;
    Sprite3d_Release(&trigger.fountain.image);
    Sprite3d_Release(&trigger.flareImage);
}

int32_t ReleaseEntry(void* entry, void*)
{
    ReleaseRecord(*static_cast<AnimTrigger*>(entry));
    return 0;
}

void DestroySetRecord(AnimTriggerSet* set)
{
    // The sounds and images are reachable only through the records, so they are released before
    // the list goes.
    List_ForEach(set->records, ReleaseEntry, nullptr);
    List_Destroy(&set->records);
    List_Free(g_sets, set);
}

int32_t DestroyEntry(void* entry, void*)
{
    // Removes the very entry the walk is on, so AnimTrigger_Close relies on List_ForEach coping
    // with that.
    DestroySetRecord(static_cast<AnimTriggerSet*>(entry));
    return 0;
}

// ---- reading definitions -------------------------------------------------------

// Loads the sounds of a name, with "<N>" standing for 1 to 5.
void LoadSounds(AnimTrigger& trigger, const char* name)
{
    // "horn<N>.wav" tries "horn1.wav", "horn2.wav" and so on; a name without the mark loads one
    // sound at most.
    const char* slot = std::strstr(name, "<N>");
    if (slot == nullptr) {
        if (SoundBuffer* sound = Sound_Load(name, 0)) trigger.sounds[trigger.soundCount++] = sound;
        return;
    }
    // Length of the text in front of the mark. With slot + 3, the text behind it, the digit takes
    // the place of the three characters "<N>".
    const int before = static_cast<int>(slot - name);
    for (int32_t n = 1; n <= kAnimTriggerMaxSounds; ++n) {
        char file[kMaxText + 8];
        std::snprintf(file, sizeof file, "%.*s%d%s", before, name, n, slot + 3);
        SoundBuffer* sound = Sound_Load(file, 0);
        // The first number that fails ends the search, so a gap in the numbering hides the files
        // after it. The loaded sounds fill the array from 0 without holes, as the random pick in
        // AnimTrigger_Fire expects.
        if (sound == nullptr) break;
        trigger.sounds[trigger.soundCount++] = sound;
    }
}

void ReadSound(AnimTrigger& trigger, const char* name, char* const* tokens, int32_t count)
{
    if (count > 1) {
        for (const SoundMode& mode : kSoundModes)
            if (strcasecmp(tokens[1], mode.name) == 0) trigger.flags |= mode.flags;
    }
    // Tokens 2, 3 and 4 fill pairs 0, 1 and 2: the speed range for the scale, the speed range for
    // the frequency, and the base and span of that frequency. The third has no flag because
    // UpdateSound reads it only along with the second.
    const uint32_t pairFlags[3] = {kAnimTriggerScalePair, kAnimTriggerFrequencyPair, 0};
    for (int32_t i = 0; i < 3 && 2 + i < count; ++i) {
        trigger.pairs[i] = ParsePair(tokens[2 + i]);
        trigger.flags |= pairFlags[i];
    }
    LoadSounds(trigger, name);
}

/*
 * A particle fountain configuration, read from its compiled form:
 *
 *   ParticleFountain
 *       Image = <camera-facing sprite texture>
 *       AlphaType = <integer load mode>
 *       Fade = <boolean>
 *       Inertia = <float>            InitialStep = <float>      Density = <float>
 *       InitialSize = <low>|<high>   Lifespan = <low>|<high>
 *       Scaling = <low>|<high>       Rotation = <low>|<high>
 *       InitialVelocity = <x>,<y>,<z>|<x>,<y>,<z>
 *       Gravity = <x>,<y>,<z>|<x>,<y>,<z>
 *       InitialColour = <r>:<g>:<b>[:<a>]|<r>:<g>:<b>[:<a>]
 *       SpeedRange = <low>|<high>    AccnForce = <low>|<high>
 *
 * A single value in a range gives both ends; Density is 1 and everything
 * else 0 when not given. Returns false when the image is missing or cannot
 * be loaded.
 */
bool ReadFountain(ParticleFountain& f, const char* path)
{
    ConfigNode* root = Config_Load(path);
    if (root == nullptr) return false;
    Config_SetSection(root, "ParticleFountain");
    f.density = 1.0f;
    char image[256] = "";
    Config_GetString(root, "Image", image, sizeof image);
    Config_GetInt(root, "AlphaType", &f.alphaType);
    Config_GetBool(root, "Fade", &f.fade);
    Config_GetFloat(root, "Inertia", &f.inertia);
    Config_GetFloat(root, "InitialStep", &f.initialStep);
    Config_GetFloat(root, "Density", &f.density);
    // Each row ties a key to the field it fills, so a further range needs only one more row. A key
    // that gives no value leaves its field as it was.
    const struct {
        const char* key;
        AnimTriggerRange* range;
    } ranges[] = {{"InitialSize", &f.initialSize}, {"Lifespan", &f.lifespan},     {"Scaling", &f.scaling},
                  {"Rotation", &f.rotation},       {"SpeedRange", &f.speedRange}, {"AccnForce", &f.accnForce}};
    for (const auto& r : ranges) {
        float pair[2] = {0.0f, 0.0f};
        if (Config_GetFloatArray(root, r.key, pair, 2) > 0) *r.range = {pair[0], pair[1]};
    }
    const struct {
        const char* key;
        GrV3d* vectors;
    } vectors[] = {{"InitialVelocity", f.velocity}, {"Gravity", f.gravity}};
    for (const auto& v : vectors) {
        float six[6] = {};
        if (Config_GetVector3List(root, v.key, six, 2) > 0) {
            v.vectors[0] = {six[0], six[1], six[2]};
            v.vectors[1] = {six[3], six[4], six[5]};
        }
    }
    Config_GetColourList(root, "InitialColour", &f.colour[0][0], 2);
    // The image name was copied into a local buffer, so the configuration can be closed before the
    // missing-image return and the load; both ways out then leave nothing open.
    Config_Close(root);
    if (image[0] == '\0') return false;
    f.image = Sprite3d_LoadSprite(image, nullptr, f.alphaType);
    return f.image != nullptr;
}

bool ReadRumble(AnimTrigger& trigger, const char* first, char* const* tokens, int32_t count)
{
    trigger.duration = ParseFloat(first);
    // A lone duration selects mode 0. Three or four tokens select mode 1 with a second value, a
    // strength and an optional boolean; other counts drop the record.
    if (count == 1) {
        trigger.rumbleMode = 0;
        return true;
    }
    if (count != 3 && count != 4) return false;
    trigger.rumbleMode = 1;
    trigger.secondValue = ParseFloat(tokens[1]);
    float strength = ParseFloat(tokens[2]);
    // A strength up to 1 is taken as a fraction and a larger one as already on the scale to 255:
    // 0.5 becomes 127.5, 1 becomes 255, 2 stays 2. The clamp then cuts negative values to 0 and
    // large ones to 255.
    if (strength <= 1.0f) strength *= 255.0f;
    trigger.strength = std::clamp(strength, 0.0f, 255.0f);
    if (count == 4) trigger.option = String_ParseBool(tokens[3]);
    return true;
}

// Fills a record from a definition; false drops it.
bool ReadDefinition(AnimTrigger& trigger, const char* text)
{
    int32_t type = 0;
    const char* rest = nullptr;
    // Leaves rest pointing into text, just behind the type prefix. For
    // "&AnimCommonTriggerType_Flare_glow,2" that is offset 29, where "glow" begins.
    if (!AnimTrigger_TypeFromKey(text, &type, &rest)) return false;
    char buffer[kMaxText + 1];
    // Tokenizing works on a copy because the caller's text is const. The copy has the same layout,
    // so the offset of rest in text also finds the name in the first token.
    std::snprintf(buffer, sizeof buffer, "%s", text);
    char* tokens[kMaxTokens] = {};
    // Capped so that the readers, which index tokens by count, stay inside the array.
    const int32_t count = std::min(String_Tokenize(buffer, tokens, kMaxTokens, ",", 0), kMaxTokens);
    if (count < 1) return false;
    // The first token's text after the prefix: the name the type reads.
    const char* name = tokens[0] + (rest - text);
    trigger.type = type;
    switch (type) {
    // A sound record is kept even when none of its files loaded; AnimTrigger_Fire checks
    // soundCount before it picks one.
    case kAnimTriggerSound: ReadSound(trigger, name, tokens, count); return true;
    case kAnimTriggerParticle: return ReadFountain(trigger.fountain, name);
    case kAnimTriggerFlare:
        trigger.flareSize = count > 1 ? ParseFloat(tokens[1]) : 0.0f;
        // A size that is absent, zero or not a number parses as 0 and drops the record before an
        // image is loaded.
        if (trigger.flareSize == 0.0f) return false;
        trigger.flareImage = Sprite3d_LoadSprite(name, nullptr, kFlareMode);
        return trigger.flareImage != nullptr;
    case kAnimTriggerRumble: return ReadRumble(trigger, name, tokens, count);
    default: return false;
    }
}

struct KeyQuery {
    uint32_t key;
    AnimTrigger* found;
};

int32_t MatchKey(void* entry, void* data)
{
    auto* query = static_cast<KeyQuery*>(data);
    auto* trigger = static_cast<AnimTrigger*>(entry);
    // Records are told apart by the hash alone; the definition text is not stored for a second
    // comparison.
    if (trigger->key != query->key) return 0;
    query->found = trigger;
    return 1;
}

AnimTrigger* FindByKey(AnimTriggerSet* set, uint32_t key)
{
    if (set == nullptr) return nullptr;
    KeyQuery query{key, nullptr};
    List_ForEach(set->records, MatchKey, &query);
    return query.found;
}

// Carries the target into the list walk and brings a failed allocation back out, since the
// callback's own return value does not reach AnimTrigger_CopySet.
struct CopyJob {
    AnimTriggerSet* destination;
    bool failed;
};

int32_t CopyEntry(void* entry, void* data)
{
    auto* job = static_cast<CopyJob*>(data);
    const auto& source = *static_cast<const AnimTrigger*>(entry);
    auto* copy = static_cast<AnimTrigger*>(List_Alloc(job->destination->records));
    if (copy == nullptr) {
        job->failed = true;
        return 1;
    }
    *copy = source;
    // The assignment above also copied the source's pointers and running state. What the copy will
    // release itself must now become its own: a fresh instance list, an added reference per sound
    // and cloned images. Otherwise destroying one set would release what the other still uses.
    copy->state = 0;
    copy->emission = 0.0f;
    // Must be cleared before MakeInstanceList, which does nothing when a list is present; the copy
    // would then go on sharing the source's instances.
    copy->instances = nullptr;
    MakeInstanceList(*copy);
    for (int32_t i = 0; i < copy->soundCount; ++i) Sound_AddRef(copy->sounds[i]);
    copy->fountain.image = Sprite3d_Clone(source.fountain.image);
    copy->flareImage = Sprite3d_Clone(source.flareImage);
    return 0;
}

// ---- instances -------------------------------------------------------------------

struct FrameQuery {
    const Frame* frame;
    AnimTriggerInstance* found;
};

int32_t MatchFrame(void* entry, void* data)
{
    auto* query = static_cast<FrameQuery*>(data);
    auto* instance = static_cast<AnimTriggerInstance*>(entry);
    // Compared by address, so two frames of the same name still get separate instances.
    if (instance->frame != query->frame) return 0;
    query->found = instance;
    return 1;
}

// The instances of frames of one family ("Exhaust1", "Exhaust2") share a
// name: the frame's name less its last character, when longer than three.
uint32_t FrameFamilyHash(const Frame* frame)
{
    char name[256];
    // A frame whose name cannot be read gets hash 0.
    if (!Frame_GetName(frame, name, sizeof name)) return 0;
    const size_t length = std::strlen(name);
    // The last character goes whether or not it is a digit: "Exhaust1" becomes "Exhaust", but
    // "Wheel" becomes "Whee", while "Car" stays whole. AnimTrigger_SetActive hashes the name it is
    // given without this cut, so its callers pass the shortened name.
    if (length > 3) name[length - 1] = '\0';
    return String_Hash(name, 0, 1);
}

float Length(const GrV3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// clamp(speed, low, high) / high: 0 at no speed, 1 from the top of the range.
float RangeFactor(float speed, const AnimTriggerRange& range)
{
    // Avoids dividing by a zero top.
    if (!(range.high != 0.0f)) return 0.0f;
    // With a range of 10 to 40 a speed of 25 gives 0.625, and a speed of 5 is first raised to 10
    // and gives 0.25. The ends are sorted because std::clamp requires its lower bound not to
    // exceed the upper one.
    return std::clamp(speed, std::min(range.low, range.high), std::max(range.low, range.high)) / range.high;
}

void UpdateSound(AnimTriggerInstance& instance, const AnimTrigger& trigger, float speed, float dt)
{
    const bool large = (trigger.flags & kAnimTriggerLarge) != 0;
    // AnimTrigger_Fire only marks the sound as pending; it starts here, once per firing, at the
    // next update.
    if (instance.startPending && instance.sound != nullptr) {
        instance.startPending = 0;
        if (instance.looping) {
            // Firing again while the loop has a channel keeps that channel, so the loop is not
            // restarted or doubled.
            if (instance.channel == nullptr) {
                instance.channel = Sound_PlayDuplicate(instance.sound, instance.soundFrame);
                if (instance.channel != nullptr) {
                    // Loops start somewhere from 24000 to 24750. With a frequency pair the block
                    // further down replaces this value in the same call.
                    const auto spread = static_cast<uint32_t>(Maths_RandomRange(0.0f, kFrequencySpread));
                    Sound_SetFrequency(instance.channel, kBaseFrequency + spread);
                    if (large) Sound_SetScale3D(instance.channel, 3.0f);
                }
            }
        } else {
            // One-shot sounds play on the buffer shared with the record and its other instances,
            // so the larger scale is set just for this start and then put back to 1.
            if (large) Sound_SetScale3D(instance.sound, 3.0f);
            Sound_Play(instance.sound, instance.soundFrame);
            if (large) Sound_SetScale3D(instance.sound, 1.0f);
        }
    }
    if (trigger.flags & kAnimTriggerScalePair) {
        const float value = RangeFactor(speed, trigger.pairs[0]);
        // Moves the factor part of the way to its target: at dt 0.02 it closes a tenth of the gap,
        // and at dt 0.2 it arrives in one step. The result replaces the fixed scale that a large
        // loop received above.
        instance.factors[0] += (value - instance.factors[0]) * dt * 5.0f;
        if (instance.channel != nullptr) Sound_SetScale3D(instance.channel, instance.factors[0]);
    }
    if (trigger.flags & kAnimTriggerFrequencyPair) {
        const float value = RangeFactor(speed, trigger.pairs[1]);
        instance.factors[1] += (value - instance.factors[1]) * dt * 5.0f;
        if (instance.channel != nullptr) {
            // The third pair is a base and a span, not two ends: for "20000-8000" a factor of 0.5
            // gives 20000 + 4000 = 24000.
            const float base = trigger.pairs[2].low;
            const float span = std::trunc(instance.factors[1] * trigger.pairs[2].high);
            const float hertz = std::trunc(base + span);
            // Converting a float outside the range of uint32_t is undefined, so the value is
            // capped at 4.0e9 first, and negatives or a value that is not a number become 0.
            Sound_SetFrequency(instance.channel, hertz > 0.0f ? static_cast<uint32_t>(std::min(hertz, 4.0e9f)) : 0u);
        }
    }
}

float Draw(const AnimTriggerRange& range) { return Maths_RandomRange(range.low, range.high); }

// A turn by `angle` about the unit axis as the fountain's axes take it:
// v cos t + (v x a) sin t + a (a . v)(1 - cos t), the opposite sense of the
// engine's right-handed turn.
GrV3d Turn(const GrV3d& v, const GrV3d& axis, float angle)
{
    GrV3d out{};
    Maths_Vec3RotateAxisAngle(&out, &v, &axis, -angle);
    return out;
}

// The emission factor before a particle: from the speed measure through
// SpeedRange, else from the change of speed through AccnForce.
float NextEmission(float emission, float speed, float lastSpeed, const ParticleFountain& f, float frameTime)
{
    // SpeedRange wins when both ranges are given, and it replaces the old factor outright, so
    // nothing carries over from earlier particles.
    if (f.speedRange.low != 0.0f || f.speedRange.high != 0.0f) {
        emission = RangeFactor(speed, f.speedRange);
    } else if (f.accnForce.low != 0.0f || f.accnForce.high != 0.0f) {
        const float change = std::fabs(speed - lastSpeed);
        float x = 0.0f;
        if (change > f.accnForce.low) {
            const float span = f.accnForce.high - f.accnForce.low;
            // With AccnForce 2 to 10, a change of 6 gives x = 4 / 8 = 0.5. The span check covers
            // equal or reversed ends, where passing the low end counts as full force.
            x = span > 0.0f ? std::min(change - f.accnForce.low, span) / span : 1.0f;
            emission = std::min(std::max(emission, x), 1.0f);
        }
        // After a jolt the factor sinks back towards x, ten times slower while it is above 0.5, so
        // a strong burst lingers and then dies away. Changes at or below the low end leave x at 0.
        const float rate = emission > 0.5f ? 0.1f : 1.0f;
        emission += (x - emission) * frameTime * rate;
    }
    return std::clamp(emission, 0.0f, 1.0f);
}

void Emit(AnimTriggerInstance& instance, AnimTrigger& trigger, const GrV3d& position, const GrV3d& at, float speed)
{
    // Needs lastPosition and lastSpeed from the previous update, so AnimTrigger_UpdateInstance
    // overwrites them only after this call.
    const ParticleFountain& f = trigger.fountain;
    if (f.image == nullptr) return;
    const GrV3d d = {position.x - instance.lastPosition.x, position.y - instance.lastPosition.y,
                     position.z - instance.lastPosition.z};
    const float moved = Length(d);

    // Counted in floats and bounded before the conversion: a frame that
    // leapt far or a density out of all proportion must not overflow it.
    float count = 1.0f;
    // Movement adds particles so that the trail has fewer gaps: 0.5 units give ceil(1.5) = 2, and
    // from there up the count stops at 3.
    if (moved > 1.0f / 3.0f) count = std::min(std::ceil(3.0f * moved), 3.0f);
    if (f.density < 1.0f) {
        // Below 1 the density is a chance for the whole update rather than a multiplier: at 0.25
        // about three updates in four emit nothing.
        if (Maths_RandomRange(0.0f, 1.0f) > f.density) return;
    } else {
        // Two particles at density 2.5 become 5.
        count = std::nearbyint(std::min(count * f.density, kMaxEmitted));
        if (!(count >= 1.0f)) // also a density that is not a number
            count = 1.0f;
    }
    const int32_t made = static_cast<int32_t>(count);

    const float frameTime = State_GetFrameTime();
    const float pitch = Maths_Vec3Pitch(&at);
    const float yaw = Maths_Vec3Yaw(&at);
    const GrV3d xAxis = {1.0f, 0.0f, 0.0f}, yAxis = {0.0f, 1.0f, 0.0f};
    for (int32_t i = 0; i < made; ++i) {
        const float width = Draw(f.initialSize);
        const float height = Draw(f.initialSize);
        // Braced initialisers are evaluated from left to right, so x, y and z are drawn in that
        // order. Regrouping these draws would change what later ones receive from the game's
        // random sequence.
        GrV3d velocity = {Maths_RandomRange(f.velocity[0].x, f.velocity[1].x),
                          Maths_RandomRange(f.velocity[0].y, f.velocity[1].y),
                          Maths_RandomRange(f.velocity[0].z, f.velocity[1].z)};
        const GrV3d gravity = {Maths_RandomRange(f.gravity[0].x, f.gravity[1].x),
                               Maths_RandomRange(f.gravity[0].y, f.gravity[1].y),
                               Maths_RandomRange(f.gravity[0].z, f.gravity[1].z)};
        float rgba[4];
        for (int c = 0; c < 4; ++c) rgba[c] = Maths_RandomRange(f.colour[0][c], f.colour[1][c]) / 255.0f;
        float lifetime = Draw(f.lifespan);

        // Turns the velocity from the fountain's axes to the frame's direction, pitch first and
        // yaw second; swapping the two gives another direction. At pitch 0 the quarter turn
        // carries +y to -z before the yaw applies.
        velocity = Turn(velocity, xAxis, kPi * 0.5f - pitch);
        velocity = Turn(velocity, yAxis, -yaw);
        if (f.inertia != 0.0f) {
            // Share of the frame's movement added to the velocity: inertia 0.01 at a frame time of
            // 0.02 adds half of d. It never exceeds the whole movement, and a frame time of 0
            // takes all of it instead of dividing by zero.
            const float keep = frameTime > 0.0f ? std::min(f.inertia / frameTime, 1.0f) : 1.0f;
            velocity = {velocity.x + d.x * keep, velocity.y + d.y * keep, velocity.z + d.z * keep};
        }

        GrV3d start = position;
        if (made > 1) {
            // Spreads the particles along the path just travelled: three of them sit at 1/3, 2/3
            // and the full way, so the last one is at the current position.
            const float t = static_cast<float>(i + 1) / count;
            Maths_Vec3Lerp(&start, &instance.lastPosition, &position, t);
        }
        if (f.initialStep != 0.0f)
            start = {start.x + d.x * f.initialStep, start.y + d.y * f.initialStep, start.z + d.z * f.initialStep};

        // The factor is kept on the record, not the instance, so frames firing the same trigger
        // share it. It also advances once per particle, so the fading takes more steps in an
        // update that makes more of them.
        trigger.emission = NextEmission(trigger.emission, speed, instance.lastSpeed, f, frameTime);
        const float e = trigger.emission;
        velocity = {velocity.x * e, velocity.y * e, velocity.z * e};
        // At factor 0 a particle still has half its drawn size, while its speed, alpha and
        // lifetime scale all the way down to 0.
        const GrV2d size = {width * (0.5f + 0.5f * e), height * (0.5f + 0.5f * e)};
        rgba[3] *= e;
        lifetime *= e;
        // Drops particles too brief or too small to matter: a lifespan of 1 at factor 0.05 lasts
        // 0.05 and is skipped. Written as a negation so that values that are not numbers are
        // dropped as well.
        if (!(lifetime > 0.1f && size.x > 0.1f && size.y > 0.1f)) continue;
        const GrV3d raised = {start.x, start.y + 0.25f, start.z};
        // Drawn whether or not the pool takes the particle: a full pool
        // (many effects at once, or a lower detail) must not shift the
        // game's random sequence, which the race's drivers draw from too.
        const float growth = Draw(f.scaling);
        // The starting angle and the turning speed are separate draws from the same Rotation
        // range.
        const float rotation = Draw(f.rotation);
        const float spin = Draw(f.rotation);
        Particle* p =
            Particle_Create(nullptr, f.image, &raised, &velocity, size, rgba[0], rgba[1], rgba[2], rgba[3], lifetime);
        if (p == nullptr) continue;
        Particle_SetStreak(p, 1);
        Particle_SetGrowth(p, growth);
        Particle_SetRotation(p, rotation);
        Particle_SetRotationSpeed(p, spin);
        Particle_SetAcceleration(p, &gravity);
        Particle_SetDrag(p, 0.96f);
        Particle_SetFlag1(p, f.fade);
        if (f.alphaType == 0 || f.alphaType == 1) Particle_SetFlag64(p, f.fade);
    }
}

struct UpdateJob {
    float dt;
};

int32_t UpdateEntry(void* entry, void* data)
{
    AnimTrigger_UpdateInstance(static_cast<AnimTriggerInstance*>(entry), static_cast<UpdateJob*>(data)->dt);
    return 0;
}

int32_t UpdateTrigger(void* entry, void* data)
{
    // The job pointer is handed on untouched, so UpdateEntry receives the same UpdateJob that
    // AnimTrigger_UpdateAll made.
    List_ForEach(static_cast<AnimTrigger*>(entry)->instances, UpdateEntry, data);
    return 0;
}

struct ActiveJob {
    uint32_t hash;
    bool on;
};

int32_t SwitchInstance(void* entry, void* data)
{
    auto* instance = static_cast<AnimTriggerInstance*>(entry);
    const auto* job = static_cast<const ActiveJob*>(data);
    if (instance->frameNameHash != job->hash) return 0;
    // Both directions ask for a fresh first update. The frame may travel far while the instance is
    // stopped, and without this the whole distance would count as one step when it resumes.
    if (job->on)
        instance->flags = (instance->flags & ~kAnimInstanceStopped) | kAnimInstanceFirstUpdate;
    else
        instance->flags |= kAnimInstanceStopped | kAnimInstanceFirstUpdate;
    return 0;
}

int32_t SwitchTrigger(void* entry, void* data)
{
    List_ForEach(static_cast<AnimTrigger*>(entry)->instances, SwitchInstance, data);
    return 0;
}

struct RumbleQuery {
    const AnimTriggerInstance* strongest;
};

int32_t StrongerRumble(void* entry, void* data)
{
    const auto* instance = static_cast<const AnimTriggerInstance*>(entry);
    auto* query = static_cast<RumbleQuery*>(data);
    // Stopped instances do not compete, as their rumble value is no longer refreshed. On a tie the
    // instance met first stays.
    if (!(instance->flags & kAnimInstanceStopped) &&
        (query->strongest == nullptr || instance->rumble > query->strongest->rumble))
        query->strongest = instance;
    return 0;
}

int32_t RumbleTrigger(void* entry, void* data)
{
    const auto* trigger = static_cast<const AnimTrigger*>(entry);
    if (trigger->type == kAnimTriggerRumble) List_ForEach(trigger->instances, StrongerRumble, data);
    return 0;
}

} // namespace

void AnimTrigger_Init()
{
    // A second Init first ends the sets of the running session, so set pointers from before it
    // must not be used again.
    AnimTrigger_Close();
    g_sets = List_Create(sizeof(AnimTriggerSet), alignof(AnimTriggerSet));
}

void AnimTrigger_Close()
{
    List_ForEach(g_sets, DestroyEntry, nullptr);
    List_Destroy(&g_sets);
}

ObjectList* AnimTrigger_GetSetPool() { return g_sets; }

const char* AnimTrigger_GetTypeName(int32_t type)
{
    return type >= 0 && type < kAnimTriggerTypeCount ? kTypeNames[type] : nullptr;
}

int32_t AnimTrigger_TypeFromKey(const char* text, int32_t* type, const char** rest)
{
    // The outputs are written only on success, and rest points into the caller's text rather than
    // to a copy.
    if (text == nullptr || text[0] != '&') return 0;
    for (int32_t i = 0; i < kAnimTriggerTypeCount; ++i) {
        const size_t length = std::strlen(kTypeNames[i]);
        // The case-insensitive match proves that text reaches at least this far, so the character
        // behind the name can be read. Requiring '_' there rejects longer words that merely start
        // with a type name.
        if (strncasecmp(text + 1, kTypeNames[i], length) != 0 || text[1 + length] != '_') continue;
        if (type != nullptr) *type = i;
        if (rest != nullptr) *rest = text + 2 + length;
        return 1;
    }
    return 0;
}

AnimTriggerSet* AnimTrigger_CreateSet()
{
    auto* set = static_cast<AnimTriggerSet*>(List_Alloc(g_sets));
    if (set == nullptr) return nullptr;
    set->records = List_Create(sizeof(AnimTrigger), alignof(AnimTrigger));
    if (set->records == nullptr) {
        List_Free(g_sets, set);
        return nullptr;
    }
    return set;
}

ObjectList* AnimTrigger_GetRecords(AnimTriggerSet* set) { return set != nullptr ? set->records : nullptr; }

AnimTrigger* AnimTrigger_Find(AnimTriggerSet* set, const char* text)
{
    if (text == nullptr) return nullptr;
    // The hash arguments have to match those in AnimTrigger_Add, or no key would be found.
    return FindByKey(set, String_Hash(text, 0, 1));
}

AnimTrigger* AnimTrigger_Add(AnimTriggerSet** set, const char* text)
{
    // The length and prefix are checked before a set is created, so a text that is no trigger
    // leaves *set untouched. A definition that fails later still leaves the new set with the
    // caller.
    if (set == nullptr || text == nullptr || std::strlen(text) > kMaxText ||
        !AnimTrigger_TypeFromKey(text, nullptr, nullptr))
        return nullptr;
    if (*set == nullptr) *set = AnimTrigger_CreateSet();
    if (*set == nullptr) return nullptr;
    const uint32_t key = String_Hash(text, 0, 1);
    // Adding the same text again rereads it into the same record: pointers to the record stay
    // good, but its running instances are released.
    AnimTrigger* trigger = FindByKey(*set, key);
    if (trigger != nullptr)
        ReleaseRecord(*trigger);
    else
        trigger = static_cast<AnimTrigger*>(List_Alloc((*set)->records));
    if (trigger == nullptr) return nullptr;
    *trigger = AnimTrigger{};
    // Set after the reset above, which wipes the old key along with the rest.
    trigger->key = key;
    if (!ReadDefinition(*trigger, text)) {
        // A failed read may already hold sounds or an image, so these go before the entry. When
        // the text was in the set before, that record is now gone too.
        ReleaseRecord(*trigger);
        List_Free((*set)->records, trigger);
        return nullptr;
    }
    MakeInstanceList(*trigger);
    return trigger;
}

int32_t AnimTrigger_CopySet(AnimTriggerSet* source, AnimTriggerSet** destination)
{
    if (source == nullptr || destination == nullptr) return 0;
    // The old destination is destroyed before anything is copied, so it must not be the source
    // set.
    AnimTrigger_DestroySet(destination);
    *destination = AnimTrigger_CreateSet();
    if (*destination == nullptr) return 0;
    CopyJob job{*destination, false};
    List_ForEach(source->records, CopyEntry, &job);
    // On failure *destination keeps the records copied so far and remains the caller's to destroy.
    return job.failed ? 0 : 1;
}

void AnimTrigger_DestroySet(AnimTriggerSet** set)
{
    if (set == nullptr) return;
    // Once AnimTrigger_Close has run the sets are gone with the pool, so only the caller's pointer
    // is cleared.
    if (*set != nullptr && g_sets != nullptr) DestroySetRecord(*set);
    *set = nullptr;
}

void AnimTrigger_Fire(AnimTriggerSet* set, const char* key, Frame* frame, int32_t stop)
{
    if (set == nullptr || frame == nullptr || !AnimTrigger_TypeFromKey(key, nullptr, nullptr)) return;
    AnimTrigger* trigger = FindByKey(set, String_Hash(key, 0, 1));
    if (trigger == nullptr) return;
    FrameQuery query{frame, nullptr};
    // A record has at most one instance per frame, so firing again reuses the one found here.
    List_ForEach(trigger->instances, MatchFrame, &query);
    AnimTriggerInstance* instance = query.found;

    if (stop) {
        if (instance == nullptr) return;
        if (instance->looping) Sound_Destroy(&instance->channel);
        if (instance->rumble <= 0.0f) instance->rumble = 0.0f;
        FreeInstance(instance, nullptr);
        List_Free(trigger->instances, instance);
        return;
    }

    if (instance == nullptr) {
        MakeInstanceList(*trigger);
        instance = static_cast<AnimTriggerInstance*>(List_Alloc(trigger->instances));
        if (instance == nullptr) return;
        // The frame is kept as a plain pointer and read at each update, so the trigger has to be
        // stopped or its instances released before the frame goes away.
        instance->frame = frame;
        instance->trigger = trigger;
        instance->frameNameHash = FrameFamilyHash(frame);
        // No place measured yet: the first update takes the frame's own.
        instance->flags = kAnimInstanceFirstUpdate;
    }
    switch (trigger->type) {
    case kAnimTriggerSound:
        if (trigger->soundCount > 0) {
            int32_t pick = 0;
            if (trigger->soundCount > 1) {
                // The draw is cut to an integer: with three sounds 2.7 picks 2. The clamp covers a
                // draw equal to the top, where 3.0 would index past the last sound.
                pick = static_cast<int32_t>(Maths_RandomRange(0.0f, static_cast<float>(trigger->soundCount)));
                pick = std::clamp(pick, 0, trigger->soundCount - 1);
            }
            // The record holds its own reference, so dropping the old pick cannot free a buffer
            // that is about to be picked again.
            Sound_Destroy(&instance->sound);
            instance->sound = trigger->sounds[pick];
            Sound_AddRef(instance->sound);
            instance->startPending = 1;
        }
        instance->looping = (trigger->flags & kAnimTriggerLooping) != 0;
        instance->soundFrame = (trigger->flags & kAnimTrigger2D) ? nullptr : frame;
        break;
    // A repeated firing measures afresh, so no trail is drawn from where the frame was before.
    case kAnimTriggerParticle: instance->flags |= kAnimInstanceFirstUpdate; break;
    case kAnimTriggerRumble:
        // Copied so that the instance AnimTrigger_GetRumble returns carries its settings; the
        // changing amount, rumble, comes from the update.
        instance->rumbleMode = trigger->rumbleMode;
        instance->duration = trigger->duration;
        instance->secondValue = trigger->secondValue;
        instance->strength = trigger->strength;
        instance->option = trigger->option;
        break;
    default: break;
    }
}

void AnimTrigger_SetActive(AnimTriggerSet* set, const char* frameName, int32_t on)
{
    if (set == nullptr || frameName == nullptr) return;
    ActiveJob job{String_Hash(frameName, 0, 1), on != 0};
    List_ForEach(set->records, SwitchTrigger, &job);
}

void AnimTrigger_UpdateAll(AnimTriggerSet* set, float dt)
{
    if (set == nullptr) return;
    UpdateJob job{dt};
    List_ForEach(set->records, UpdateTrigger, &job);
}

void AnimTrigger_UpdateInstance(AnimTriggerInstance* instance, float dt)
{
    if (instance == nullptr || (instance->flags & kAnimInstanceStopped) || instance->trigger == nullptr) return;
    AnimTrigger& trigger = *instance->trigger;
    GrV3d position{}, at{}, up{};
    Frame_GetWorldPosition(instance->frame, &position);
    Frame_GetWorldAxes(instance->frame, &at, &up);
    const bool first = (instance->flags & kAnimInstanceFirstUpdate) != 0;
    // Makes the first step zero long; otherwise the distance from an old or unset position would
    // read as a huge speed.
    if (first) instance->lastPosition = position;
    // Speed is a tenth of the distance per unit of time: 2 units in 0.02 give 100 * 0.1 = 10. The
    // ranges in the definitions are compared with this measure.
    const GrV3d moved = {position.x - instance->lastPosition.x, position.y - instance->lastPosition.y,
                         position.z - instance->lastPosition.z};
    // A step without time measures nothing new.
    const float speed = dt > 0.0f ? Length(moved) * (1.0f / dt) * 0.1f : instance->lastSpeed;
    if (first) {
        // Set before the effects run, so that the first update shows no change of speed to
        // AccnForce.
        instance->lastSpeed = speed;
        instance->flags &= ~kAnimInstanceFirstUpdate;
    }

    switch (trigger.type) {
    case kAnimTriggerSound: UpdateSound(*instance, trigger, speed, dt); break;
    case kAnimTriggerParticle: Emit(*instance, trigger, position, at, speed); break;
    case kAnimTriggerFlare: {
        // The flare is added again at each update, so it disappears once its instance is stopped
        // or removed.
        PrimBatch_SetWrap(1);
        PrimBatch_SetMarkNext(1);
        const GrRGBA white = {255, 255, 255, 255};
        PrimBatch_AddQuad(nullptr, trigger.flareImage, &position, white, 0.0f, {trigger.flareSize, trigger.flareSize},
                          0);
        break;
    }
    case kAnimTriggerRumble: {
        Matrix4 local{};
        Frame_CopyLocalMatrix(instance->frame, &local);
        // The rumble is animated through the frame's scale: a third matrix row of length 1.6 gives
        // 0.6, and an unscaled frame gives 0.
        const GrV3d forward = {local.m[2][0], local.m[2][1], local.m[2][2]};
        instance->rumble = Length(forward) - 1.0f;
        break;
    }
    default: break;
    }

    // Stored last because Emit still needs the previous values for its trail and its change of
    // speed.
    instance->lastPosition = position;
    instance->lastSpeed = speed;
}

void AnimTrigger_ReleaseInstances(AnimTrigger* trigger)
{
    if (trigger == nullptr) return;
    // Releases the channels and sounds while the entries exist. The list goes with them, and
    // AnimTrigger_Fire makes a new one when needed.
    List_ForEach(trigger->instances, FreeInstance, nullptr);
    List_Destroy(&trigger->instances);
}

const AnimTriggerInstance* AnimTrigger_GetRumble(AnimTriggerSet* set)
{
    if (set == nullptr) return nullptr;
    // The result points into a record's instance list, so it holds only until that instance is
    // stopped or its record released. It is null when no rumble instance is running.
    RumbleQuery query{nullptr};
    List_ForEach(set->records, RumbleTrigger, &query);
    return query.strongest;
}
