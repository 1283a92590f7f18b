/*
 * Runs sets of scene animations for a controller that shows one at a time under its root frame.
 * Parse turns the bytes of a set into plain structs, Build makes a template controller from them,
 * and Anim_Instantiate makes further ones that share the template's names and trigger types.
 * Anim_Play decides which animation is current, Anim_Update poses it and fires trigger events, and
 * Anim_Advance wraps Anim_Update with the end mode and moves the blend clock. Controllers live in
 * the pool held by g_anim, so Anim_Open has to run before loading; without the pool NewController
 * gives null.
 */
#include "engine/graphics/anim.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/stream.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/lws.h"
#include "engine/physics/vhraycastvehicle.h"

namespace {

// Longest name String accepts, in characters; a longer length word fails the whole parse.
constexpr uint32_t kMaxName = 1023;
// Path buffers hold 259 characters and the terminator; snprintf cuts anything longer.
constexpr uint32_t kPathSize = 260;
// Whole-length triggers: start at most this past 0, end at most this short
// of the scene's length.
constexpr float kWholeLengthSlack = 1e-5f;
// Bytes of a trigger record and the fewest an animation takes in the file.
constexpr size_t kTriggerRecordBytes = 20;
constexpr size_t kMinAnimationBytes = 4 + 4 + 8 + 8 + 4 + 4;

// Engine session: Anim_Open .. Anim_Close.
struct {
    // Pool every AnimController comes from; null until Anim_Open.
    ObjectList* controllers;
    // While false, Anim_Update poses without calling Blend, though Anim_Play still records the
    // animation to blend from.
    bool blending;
} g_anim;

// The trigger module's four types: their records start and stop triggers of
// the controller's trigger set on the record's frame.
void FireModuleTrigger(AnimController* controller, const char* typeName, Frame* target, uint32_t event, float, float)
{
    // Any event other than the end one starts the trigger. The two unnamed floats are dropped, so
    // a trigger found late in a step is not shifted to make up for it.
    AnimTrigger_Fire(controller->triggerSet, typeName, target, event == kAnimEventEnd ? 1 : 0);
}
// Build stores this object's address in the type entries, so it needs to live as long as the
// program does.
const AnimTriggerType kModuleType = {FireModuleTrigger};

// ---- Reading the set file -------------------------------------------------------------

class Reader {
public:
    // Keeps pointers into the caller's bytes and copies nothing, so the buffer has to outlive the
    // reader.
    Reader(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}
    size_t Left() const { return size_t(end_ - at_); }
    // Built from single bytes, so neither the alignment of the data nor the byte order of the
    // machine matters: bytes 01 02 00 00 give 513. On failure neither v nor the position changes.
    bool U32(uint32_t& v)
    {
        if (Left() < 4) return false;
        v = uint32_t(at_[0]) | uint32_t(at_[1]) << 8 | uint32_t(at_[2]) << 16 | uint32_t(at_[3]) << 24;
        at_ += 4;
        return true;
    }
    bool F32(float& v)
    {
        uint32_t u;
        if (!U32(u)) return false;
        // Copies the bit pattern; a cast through a float pointer would break the aliasing rules.
        std::memcpy(&v, &u, 4);
        return true;
    }
    // A length word and the text in the stream's string layout.
    bool String(std::string& text)
    {
        uint32_t length;
        // The size check comes before the bytes are touched. On failure the length word may
        // already be consumed, so the caller has to give up the parse, as Parse does.
        if (!U32(length) || length > kMaxName || Left() < Stream_StringSize(length)) return false;
        const char* start = reinterpret_cast<const char*>(at_);
        // Text ends at the first NUL inside the given length, while the position still moves over
        // the full stored size, so the next field is read from the right place.
        text.assign(start, strnlen(start, length));
        at_ += Stream_StringSize(length);
        return true;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

// Values as read from the file, before any scene is loaded. The strings are copies, so they stay
// valid once the file's bytes are freed.
struct FileAnimation {
    uint32_t loadFlags, flags, value;
    std::string scene, name;
    float blendLength;
};
// The animation index counts the file's animations, which can differ from the controller's
// entries; Build translates it.
struct FileTrigger {
    uint32_t animation, type, object;
    float start, end;
};
struct FileSet {
    std::vector<FileAnimation> animations;
    std::vector<std::string> types;
    std::vector<FileTrigger> triggers;
};

// Fills `set` and touches no engine object, so a malformed file is turned down before Build makes
// anything. After a false return `set` may be partly filled and is not to be used.
bool Parse(const uint8_t* bytes, size_t size, FileSet& set)
{
    Reader r(bytes, size);
    uint32_t count;
    // Bounds the count by the bytes present before resize allocates for it. The product is 64 bits
    // wide because 0x08000001 x 32 would wrap to 32 in 32 bits and pass.
    if (!r.U32(count) || uint64_t(count) * kMinAnimationBytes > r.Left()) return false;
    set.animations.resize(count);
    for (FileAnimation& a : set.animations) {
        if (!r.U32(a.loadFlags) || !r.U32(a.flags) || !r.String(a.scene) || !r.String(a.name) || !r.U32(a.value) ||
            !r.F32(a.blendLength))
            return false;
        // A bad blend length only costs the blend, whereas a trigger time that is not finite fails
        // the set further down.
        if (!std::isfinite(a.blendLength) || a.blendLength < 0.0f) a.blendLength = 0.0f;
    }
    // A type needs at least 8 bytes: its length word and the string's stored text.
    if (!r.U32(count) || uint64_t(count) * 8 > r.Left()) return false;
    set.types.resize(count);
    for (std::string& t : set.types)
        if (!r.String(t)) return false;
    // The rest has to be whole 20-byte records. This is what lets the loop below ignore the
    // results of its five reads.
    if (r.Left() % kTriggerRecordBytes != 0) return false;
    while (r.Left() > 0) {
        FileTrigger t;
        r.U32(t.animation);
        r.U32(t.type);
        r.U32(t.object);
        r.F32(t.start);
        r.F32(t.end);
        // Tested before the indices, so a skipped record may carry any animation or type index
        // without failing the set.
        if (t.object == kAnimNone) continue;
        if (t.animation >= set.animations.size() || t.type >= set.types.size()) return false;
        if (!std::isfinite(t.start) || !std::isfinite(t.end)) return false;
        set.triggers.push_back(t);
    }
    return true;
}

// Appends a name to a NUL-separated block; its offset.
uint32_t AppendName(char*& block, uint32_t& size, const std::string& name)
{
    // Callers keep offsets, not pointers, because the block can move as it grows. Adding "walk"
    // and then "run" to an empty block gives offsets 0 and 5 and a size of 9.
    const uint32_t offset = size;
    const size_t needed = size_t(size) + name.size() + 1;
    auto* grown = static_cast<char*>(Mem_ReallocAligned(block, 4, needed));
    // Block and size keep their old values here, so the names already added can still be released
    // by the caller.
    if (!grown) return kAnimNone;
    block = grown;
    std::memcpy(block + size, name.c_str(), name.size() + 1);
    size = uint32_t(needed);
    return offset;
}

// ---- Controllers ----------------------------------------------------------------------

AnimController* NewController(Frame* root)
{
    if (!g_anim.controllers) return nullptr;
    // The slot is reset as a whole right after this, so pointers and counts start at zero and a
    // half-built controller can be handed to ReleaseAnimations.
    auto* c = static_cast<AnimController*>(List_Alloc(g_anim.controllers));
    if (!c) return nullptr;
    *c = AnimController{};
    c->root = root;
    c->current = kAnimNone;
    c->previous = kAnimNone;
    c->refCount = 1;
    return c;
}

// One step is enough: Anim_Instantiate stores the result of this function as the source, so a
// source is itself a template.
AnimController* TemplateOf(AnimController* c) { return c->source ? c->source : c; }

const char* AnimationName(const AnimController* c, uint32_t i)
{
    // An instance has no name block of its own; its entries carry offsets copied from the
    // template, and these only make sense against the template's block.
    const AnimController* t = c->source ? c->source : c;
    return t->names + c->animations[i].nameOffset;
}
const char* TypeName(const AnimController* c, uint32_t type)
{
    const AnimController* t = c->source ? c->source : c;
    return t->typeNames + t->triggerTypes[type].nameOffset;
}
const AnimTriggerType* TypeOf(const AnimController* c, uint32_t type)
{
    // An instance's own triggerTypes stays null, so the type table is read through the template
    // too.
    const AnimController* t = c->source ? c->source : c;
    return t->triggerTypes[type].type;
}

void SwitchLights(LwsScene* scene, int32_t on)
{
    for (uint32_t i = 0; scene && scene->lights && i < scene->lightCount; ++i)
        if (scene->lights[i]) Light_SetOn(scene->lights[i], on);
}

bool WholeLength(const AnimController* c, const AnimTriggerRecord& t)
{
    // With a scene length of 2.0, a trigger from 0 to 2.0 counts as whole-length and one from 0 to
    // 1.5 does not. Such triggers follow the switching of animations, and Anim_Update passes over
    // them.
    const float length = Lws_GetLength(c->animations[t.animation].scene);
    return t.start <= kWholeLengthSlack && t.end >= length - kWholeLengthSlack;
}

// Every trigger of animation `animation` whose type has a callback (only the
// whole-length ones when `wholeOnly`) gets `event` at time 0, duration 0.
void SwitchEvents(AnimController* c, uint32_t animation, uint32_t event, bool wholeOnly)
{
    // Anim_Play sends the end event to every trigger of the outgoing animation, started or not,
    // but the start event only to whole-length ones; the others start when Anim_Update reaches
    // their time.
    for (uint32_t i = 0; i < c->triggerCount; ++i) {
        const AnimTriggerRecord& t = c->triggers[i];
        if (t.animation != animation) continue;
        const AnimTriggerType* type = TypeOf(c, t.type);
        if (!type || !type->callback || (wholeOnly && !WholeLength(c, t))) continue;
        type->callback(c, TypeName(c, t.type), t.target, event, 0.0f, 0.0f);
    }
}

// Releases the record's own parts: trigger records, scenes and frames.
void ReleaseAnimations(AnimController* c)
{
    Mem_Free(c->triggers);
    c->triggers = nullptr;
    c->triggerCount = 0;
    // Only the first animationCount entries are visited, so whoever fills the array raises the
    // count once an entry owns both its frame and its scene.
    for (uint32_t i = 0; i < c->animationCount; ++i) {
        AnimEntry& e = c->animations[i];
        Lws_Destroy(&e.scene);
        Frame_Detach(e.frame);
        Frame_Destroy(&e.frame);
    }
    Mem_Free(c->animations);
    c->animations = nullptr;
    c->animationCount = 0;
    c->current = kAnimNone;
}

// Only for a template. Instances read these blocks through `source`, so they may go only when no
// instance is left.
void FreeTemplateParts(AnimController* c)
{
    Mem_Free(c->names);
    Mem_Free(c->typeNames);
    Mem_Free(c->triggerTypes);
    c->names = c->typeNames = nullptr;
    c->triggerTypes = nullptr;
}

// The pose a scene frame takes when the scene does not move it: the frame
// of a channel or bone with fewer than two keys keeps its build placement.
bool StaticPose(const LwsScene* s, uint32_t frameIndex, Matrix4* out)
{
    // Frame indices run over the scene's items first and then its bones: with 3 items, index 4 is
    // bone 1.
    if (frameIndex >= s->itemCount) {
        const LwsBone& bone = s->bones[frameIndex - s->itemCount];
        if (bone.keyCount > 1) return false;
        *out = bone.restMatrix;
        return true;
    }
    // A frame is tied to its channel by objectIndex, not by position in the channel array. If no
    // channel names the frame, the result is false and its matrix stays as it is.
    for (uint32_t ch = 0; ch < s->itemCount; ++ch) {
        const LwsChannel& c = s->channels[ch];
        if (c.objectIndex != frameIndex) continue;
        if (c.keyCount > 1) return false;
        if (c.keyCount == 0)
            Maths_Matrix4Identity(out);
        else
            Lws_BuildItemMatrix(out, &c.keys[0], c.pivotOffset, c.pivotRotation);
        return true;
    }
    return false;
}

// Frames a blend wrote that the scene's own evaluation does not move (fewer
// than two keys) go back to their static pose.
void RestoreStaticPoses(LwsScene* s)
{
    const uint32_t frames = uint32_t(s->itemCount) + s->boneCount;
    Matrix4 pose;
    for (uint32_t i = 0; s->frames && i < frames; ++i)
        if (s->frames[i] && StaticPose(s, i, &pose)) Frame_SetMatrix(s->frames[i], &pose);
}

// Every named frame of the current scene that the previous animation's
// hierarchy has too (by name hash) takes prev + (cur - prev) x fraction,
// element by element.
void Blend(const AnimEntry& current, const AnimEntry& previous)
{
    // The caller guarantees a blend length above 0. A blend time of 0.125 over 0.5 gives 0.25, so
    // an element going from 10 to 18 becomes 12.
    const float f = current.blendTime / current.blendLength;
    LwsScene* s = current.scene;
    const uint32_t frames = uint32_t(s->itemCount) + s->boneCount;
    for (uint32_t i = 0; s->frames && i < frames; ++i) {
        Frame* frame = s->frames[i];
        if (!frame || frame->nameOffset == kFrameUnnamed) continue;
        // Only the current scene has its time set, so the previous animation's frames still hold
        // the pose they were left in. If that animation was itself blending, the new blend starts
        // from its mixed pose.
        const Frame* from = Frame_FindByHash(previous.frame, frame->nameHash);
        if (!from) continue;
        Matrix4 blended;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                blended.m[r][k] = from->local.m[r][k] + (frame->local.m[r][k] - from->local.m[r][k]) * f;
        // Overwrites the frame's local matrix, which is also the input of the next blend.
        // Anim_Update therefore has to restore the scene's own pose before calling Blend again.
        Frame_SetMatrix(frame, &blended);
    }
}

AnimController* Build(const FileSet& set, const char* folder, Frame* root, AnimTypeResolver resolver)
{
    AnimController* c = NewController(root);
    if (!c) return nullptr;
    bool ok = true;
    // Reads the controller as it stands at the time of the call; parts not made yet are still null
    // or counted as zero.
    const auto fail = [&c]() {
        ReleaseAnimations(c);
        FreeTemplateParts(c);
        List_Free(g_anim.controllers, c);
        return nullptr;
    };
    // Room for at least one entry, so that a null result means failed memory and not an empty set.
    // The type and trigger arrays below do the same.
    c->animations =
        static_cast<AnimEntry*>(Mem_CallocAligned(std::max<size_t>(set.animations.size(), 1) * sizeof(AnimEntry), 8));
    if (!c->animations) return fail();
    // The entry of each animation of the file (kAnimNone when left out).
    std::vector<uint32_t> entryOf(set.animations.size(), kAnimNone);
    for (size_t i = 0; i < set.animations.size() && ok; ++i) {
        const FileAnimation& a = set.animations[i];
        Frame* frame = Frame_Create(nullptr);
        if (!frame) return fail();
        char path[kPathSize];
        std::snprintf(path, sizeof path, "%s%s", folder ? folder : "", a.scene.c_str());
        LwsScene* scene = Lws_Load(path, frame, a.loadFlags);
        if (!scene) {
            // A scene that does not load is no failure: the animation is left out and counted. If
            // the second of three is missing, entryOf becomes 0, kAnimNone, 1, and triggers of
            // file animation 2 go to entry 1.
            Frame_Destroy(&frame);
            ++c->missing;
            continue;
        }
        AnimEntry& e = c->animations[c->animationCount];
        e = AnimEntry{};
        e.frame = frame;
        e.scene = scene;
        e.value = a.value;
        e.blendLength = a.blendLength;
        e.previous = kAnimNone;
        e.noBlend = (a.flags & kAnimFlagNoBlend) ? 1 : 0;
        e.lights = (a.flags & kAnimFlagLights) ? 1 : 0;
        // Counted before the name is added, so that a failed AppendName still leaves this frame
        // and scene to ReleaseAnimations.
        entryOf[i] = c->animationCount++;
        e.nameOffset = AppendName(c->names, c->namesSize, a.name);
        ok = e.nameOffset != kAnimNone;
        // An animation not asked to light its scene has its lights off.
        SwitchLights(scene, 0);
    }
    if (!ok) return fail();

    c->triggerTypes = static_cast<AnimTriggerTypeRef*>(
        Mem_CallocAligned(std::max<size_t>(set.types.size(), 1) * sizeof(AnimTriggerTypeRef), 8));
    if (!c->triggerTypes) return fail();
    for (const std::string& name : set.types) {
        AnimTriggerTypeRef& t = c->triggerTypes[c->triggerTypeCount++];
        t.nameOffset = AppendName(c->typeNames, c->typeNamesSize, name);
        if (t.nameOffset == kAnimNone) return fail();
        // The trigger module gets the first say. A name it does not know, or cannot add to the
        // set, goes to the resolver; with no answer there the type stays null and its records fire
        // nothing.
        if (AnimTrigger_TypeFromKey(name.c_str(), nullptr, nullptr) && AnimTrigger_Add(&c->triggerSet, name.c_str()))
            t.type = &kModuleType;
        else if (resolver)
            t.type = resolver(name.c_str());
    }

    c->triggers = static_cast<AnimTriggerRecord*>(
        Mem_CallocAligned(std::max<size_t>(set.triggers.size(), 1) * sizeof(AnimTriggerRecord), 8));
    if (!c->triggers) return fail();
    for (const FileTrigger& f : set.triggers) {
        // Sized for all parsed records, the array holds only those whose animation was loaded and
        // whose object exists in the scene; triggerCount gives the number kept.
        const uint32_t entry = entryOf[f.animation];
        if (entry == kAnimNone) continue;
        const LwsScene* scene = c->animations[entry].scene;
        if (f.object >= uint32_t(scene->itemCount) + scene->boneCount || !scene->frames) continue;
        c->triggers[c->triggerCount++] = {scene->frames[f.object], f.object, entry, f.type, f.start, f.end};
    }
    c->refCount = 1;
    // Animation 0 is current and shown; its switch-in comes with the first
    // update, which plays it, so its events fire once.
    if (c->animationCount > 0) {
        c->current = 0;
        Frame_SetParent(c->animations[0].frame, root);
    }
    return c;
}

} // namespace

// ---- Module ---------------------------------------------------------------------------

void Anim_Open()
{
    // Closing first releases the records of an earlier session before a new pool replaces the old
    // one.
    Anim_Close();
    g_anim.controllers = List_Create(sizeof(AnimController), 8);
    g_anim.blending = true;
}

void Anim_Close()
{
    // The scenes and frames went with their own modules' closes; what is
    // left is each record's own memory.
    if (g_anim.controllers) {
        List_ForEach(
            g_anim.controllers,
            [](void* entry, void*) -> int32_t {
                // Only whether `source` is null is looked at, never what it points to, so
                // templates and instances may come in either order.
                auto* c = static_cast<AnimController*>(entry);
                Mem_Free(c->animations);
                Mem_Free(c->triggers);
                if (!c->source) FreeTemplateParts(c);
                return 0;
            },
            nullptr);
    }
    List_Destroy(&g_anim.controllers);
}

// ---- Loading, instances, destruction ------------------------------------------------

AnimController* Anim_Load(const char* folder, const char* name, Frame* root, AnimTypeResolver resolver)
{
    char joined[kPathSize], path[CACHE_PATH_SIZE];
    // Folder and name are joined without a separator, so the folder has to bring its own.
    std::snprintf(joined, sizeof joined, "%s%s", folder ? folder : "", name ? name : "");
    Cache_GetPath(path, joined, 0, "atf");
    return Anim_LoadFile(path, folder, root, resolver);
}

AnimController* Anim_LoadFile(const char* path, const char* folder, Frame* root, AnimTypeResolver resolver)
{
    uint32_t size = 0;
    void* bytes = path ? File_LoadAll(path, &size) : nullptr;
    if (!bytes) return nullptr;
    AnimController* c = Anim_LoadBytes(static_cast<const uint8_t*>(bytes), size, folder, root, resolver);
    // Can be freed at once, since Parse copied all it needs into the FileSet.
    Mem_Free(bytes);
    return c;
}

AnimController* Anim_LoadBytes(const uint8_t* bytes, size_t size, const char* folder, Frame* root,
                               AnimTypeResolver resolver)
{
    FileSet set;
    if (!bytes || !Parse(bytes, size, set)) return nullptr;
    return Build(set, folder, root, resolver);
}

AnimController* Anim_Instantiate(AnimController* controller, Frame* parent)
{
    if (!controller) return nullptr;
    // An instance may be passed in too; the new controller then hangs on the same template, and no
    // chain of instances forms.
    AnimController* from = TemplateOf(controller);
    AnimController* c = NewController(parent);
    if (!c) return nullptr;
    c->source = from;
    c->userData = from->userData;
    c->missing = from->missing;
    c->animations =
        static_cast<AnimEntry*>(Mem_CallocAligned(std::max<size_t>(from->animationCount, 1) * sizeof(AnimEntry), 8));
    c->triggers = static_cast<AnimTriggerRecord*>(
        Mem_CallocAligned(std::max<size_t>(from->triggerCount, 1) * sizeof(AnimTriggerRecord), 8));
    bool ok = c->animations && c->triggers;
    for (uint32_t i = 0; ok && i < from->animationCount; ++i) {
        const AnimEntry& source = from->animations[i];
        AnimEntry& e = c->animations[i];
        // Copies the name offset, value and blend settings, along with the template's frame and
        // scene pointers, which are replaced below before the entry is counted.
        e = source;
        e.previous = kAnimNone;
        e.blendTime = 0.0f;
        e.blended = 0;
        e.frame = Frame_Create(nullptr);
        e.scene = e.frame ? Lws_Instantiate(source.scene, e.frame) : nullptr;
        // An entry without a scene is not counted, so ReleaseAnimations will not reach it and its
        // frame has to go here.
        if (!e.scene) Frame_Destroy(&e.frame);
        ok = e.scene != nullptr;
        if (ok) {
            ++c->animationCount;
            SwitchLights(e.scene, 0);
        }
    }
    // Each record aimed at the frame of the same name in the new scene.
    for (uint32_t i = 0; ok && i < from->triggerCount; ++i) {
        // The animation index needs no translation because the entries were copied in the
        // template's order; only the target has to be looked up again by object index.
        AnimTriggerRecord t = from->triggers[i];
        const LwsScene* scene = c->animations[t.animation].scene;
        t.target = t.objectIndex < uint32_t(scene->itemCount) + scene->boneCount && scene->frames
                       ? scene->frames[t.objectIndex]
                       : nullptr;
        c->triggers[c->triggerCount++] = t;
    }
    if (ok && from->triggerSet) ok = AnimTrigger_CopySet(from->triggerSet, &c->triggerSet) == 1;
    // Cleans up by hand instead of through Anim_Destroy, which would drop a hold on the template
    // that is only taken below, after everything has succeeded.
    if (!ok) {
        AnimTrigger_DestroySet(&c->triggerSet);
        ReleaseAnimations(c);
        List_Free(g_anim.controllers, c);
        return nullptr;
    }
    ++from->refCount;
    c->current = c->animationCount > 0 ? 0 : kAnimNone;
    if (c->current == 0) Frame_SetParent(c->animations[0].frame, parent);
    return c;
}

void Anim_Destroy(AnimController** controller)
{
    if (!controller || !*controller) return;
    AnimController* c = *controller;
    *controller = nullptr;
    // A template with two instances stands at 3. Destroying the template first leaves 2, the first
    // instance leaves 1, and the last instance then releases the template for good.
    if (c->refCount > 1) {
        --c->refCount;
        if (c->current < c->animationCount) Frame_Detach(c->animations[c->current].frame);
        return;
    }
    c->refCount = 0;
    AnimTrigger_DestroySet(&c->triggerSet);
    ReleaseAnimations(c);
    // The instance gives back its hold on the template, going through the same function one level
    // deep. The copy in `source` is what gets cleared, not the field.
    if (AnimController* source = c->source)
        Anim_Destroy(&source);
    else
        FreeTemplateParts(c);
    List_Free(g_anim.controllers, c);
}

// ---- Switching and time ---------------------------------------------------------------

int32_t Anim_Play(AnimController* controller, const char* name)
{
    uint32_t index;
    AnimEntry* e = name ? Anim_FindAnimation(controller, name, &index) : nullptr;
    if (!e) return 0;
    AnimController* c = controller;
    // Done before the test for the current animation, so playing it again still puts its frame
    // back under the root. The scene's time is not touched here: an animation resumes where it was
    // left until an update sets a time.
    Frame_SetParent(e->frame, c->root);
    if (c->current == index) return 1;
    const uint32_t old = c->current;
    if (old < c->animationCount) {
        AnimEntry& out = c->animations[old];
        Frame_Detach(out.frame);
        // Sent while `current` still names the outgoing animation; the start events below are sent
        // after it has changed.
        SwitchEvents(c, old, kAnimEventEnd, false);
        if (out.lights) SwitchLights(out.scene, 0);
    }
    c->current = index;
    SwitchEvents(c, index, kAnimEventStart, true);
    if (e->lights) SwitchLights(e->scene, 1);
    // With no valid outgoing animation, as on the first play, there is no pose to blend from and
    // the animation starts unblended.
    if (!e->noBlend && e->blendLength != 0.0f && old < c->animationCount && old != index) {
        e->previous = old;
        e->blendTime = 0.0f;
    }
    return 1;
}

int32_t Anim_PlayIndex(AnimController* controller, uint32_t i)
{
    if (!controller) return 0;
    if (i >= controller->animationCount) return int32_t(controller->animationCount);
    // Goes through the name, so index i is the one played only if no earlier entry has the same
    // name, case aside.
    return Anim_Play(controller, AnimationName(controller, i));
}

int32_t Anim_SetCurrent(AnimController* controller, uint32_t i)
{
    // The current index is refused, so this cannot be used to rewind the running animation.
    if (!controller || i == controller->current || i >= controller->animationCount) return 0;
    Anim_PlayIndex(controller, i);
    Anim_Update(controller, 0.0f);
    return 1;
}

void Anim_Update(AnimController* controller, float time)
{
    AnimController* c = controller;
    if (!c || c->animationCount == 0) return;
    if (!c->started) {
        c->started = 1;
        // Clearing `current` makes Anim_Play treat animation 0 as new. Otherwise it would return
        // early, and the start events and lights would be left out.
        c->current = kAnimNone;
        Anim_PlayIndex(c, 0);
    }
    if (c->current >= c->animationCount) return;
    AnimEntry& e = c->animations[c->current];
    const float now = Lws_GetTime(e.scene);
    // Only a step forward in time fires events; setting an earlier or equal time just poses the
    // scene.
    if (time > now) {
        for (uint32_t i = 0; i < c->triggerCount; ++i) {
            const AnimTriggerRecord& t = c->triggers[i];
            const AnimTriggerType* type = t.animation == c->current ? TypeOf(c, t.type) : nullptr;
            if (!type || !type->callback || WholeLength(c, t)) continue;
            // A time counts as passed when it lies after `now` and at or before `time`, so the
            // next step does not fire it again. Going from 0.75 to 1.25 over a trigger from 1.0 to
            // 1.5 sends a start event with time 0.25 and duration 0.5.
            if (now < t.start && time >= t.start)
                type->callback(c, TypeName(c, t.type), t.target, kAnimEventStart, time - t.start, t.end - t.start);
            else if (now < t.end && time >= t.end)
                type->callback(c, TypeName(c, t.type), t.target, kAnimEventEnd, time - t.end, 0.0f);
        }
    }
    // The order matters from here: the scene poses its moving frames, the frames it does not move
    // are put back, and only then is the blend laid over both.
    Lws_SetTime(e.scene, time);
    c->previous = c->current;
    // A blend's result on frames the scene does not move would otherwise
    // stay after the blend.
    if (e.blended) RestoreStaticPoses(e.scene);
    e.blended = 0;
    // The range test also covers kAnimNone, the largest 32-bit value, which stands for no blend
    // running.
    if (g_anim.blending && e.previous < c->animationCount && e.previous != c->current && e.blendLength > 0.0f) {
        Blend(e, c->animations[e.previous]);
        e.blended = 1;
    }
}

int32_t Anim_Advance(AnimController* controller, float dt, uint32_t endMode)
{
    AnimController* c = controller;
    if (!c || c->animationCount == 0) return 1;
    // An unstarted controller starts with animation 0 at its first update.
    const uint32_t index = c->started ? c->current : 0;
    if (index >= c->animationCount) return 1;
    int32_t result = 1;
    if (endMode != kAnimEndIdle) {
        LwsScene* scene = c->animations[index].scene;
        const float t = Lws_GetTime(scene) + dt;
        // The end mode works by changing the loop flag for this one update; the saved flags go
        // back afterwards. kAnimEndKeep changes nothing. At 1.75 in a scene of length 2.0, a dt of
        // 0.5 reaches 2.25 and the result is 0.
        const uint32_t flags = scene->flags;
        if (Lws_GetLength(scene) <= t) {
            result = 0;
            if (endMode == kAnimEndStop) scene->flags &= ~kLwsSceneLoop;
            if (endMode == kAnimEndLoop) scene->flags |= kLwsSceneLoop;
        }
        Anim_Update(c, t);
        scene->flags = flags;
        AnimTrigger_UpdateAll(c->triggerSet, dt);
    }
    // Looked up again because the update may have switched animations, at its first start or from
    // a trigger callback.
    if (c->current >= c->animationCount) return result;
    AnimEntry& e = c->animations[c->current];
    if (e.previous != kAnimNone && e.blendLength != 0.0f) {
        // Advanced after the pose, so the first update after a switch shows the previous pose
        // unmixed. With a blend length of 0.5 and steps of 0.25, updates blend at 0 and 0.5, and
        // then the blend is over.
        e.blendTime += dt;
        if (e.blendTime >= e.blendLength) {
            e.blendTime = 0.0f;
            e.previous = kAnimNone;
        }
    }
    return result;
}

// ---- Accessors ------------------------------------------------------------------------

uint32_t Anim_GetCurrentIndex(const AnimController* controller) { return controller ? controller->current : kAnimNone; }
uint32_t Anim_GetCount(const AnimController* controller) { return controller ? controller->animationCount : 0; }

const char* Anim_GetCurrentName(const AnimController* controller)
{
    // An index of kAnimNone fails the range test, so having no current animation needs no test of
    // its own.
    if (!controller || controller->current >= controller->animationCount) return nullptr;
    return AnimationName(controller, controller->current);
}

LwsScene* Anim_GetScene(const AnimController* controller, uint32_t i)
{
    return controller && i < controller->animationCount ? controller->animations[i].scene : nullptr;
}
LwsScene* Anim_GetCurrentScene(const AnimController* controller)
{
    return controller ? Anim_GetScene(controller, controller->current) : nullptr;
}
float Anim_GetCurrentTime(const AnimController* controller)
{
    const LwsScene* s = Anim_GetCurrentScene(controller);
    return s ? Lws_GetTime(s) : 0.0f;
}
float Anim_GetCurrentLength(const AnimController* controller)
{
    const LwsScene* s = Anim_GetCurrentScene(controller);
    return s ? Lws_GetLength(s) : 0.0f;
}
Frame* Anim_GetAnimFrame(const AnimController* controller, uint32_t i)
{
    return controller && i < controller->animationCount ? controller->animations[i].frame : nullptr;
}
Frame* Anim_GetRootFrame(const AnimController* controller) { return controller ? controller->root : nullptr; }

// The first of several equal names wins. The entry belongs to the controller and is valid until
// the controller is destroyed.
AnimEntry* Anim_FindAnimation(AnimController* controller, const char* name, uint32_t* index)
{
    if (!controller) return nullptr;
    uint32_t found = kAnimNone;
    if (!name) {
        found = controller->current;
    } else {
        for (uint32_t i = 0; i < controller->animationCount && found == kAnimNone; ++i)
            if (strcasecmp(AnimationName(controller, i), name) == 0) found = i;
    }
    if (found >= controller->animationCount) return nullptr;
    if (index) *index = found;
    return &controller->animations[found];
}

Frame* Anim_GetCamera(AnimController* controller, const char* name, uint32_t camera, float* fieldOfView)
{
    // A null name gives null here and does not fall back to the current animation as
    // Anim_FindAnimation would.
    AnimEntry* e = name ? Anim_FindAnimation(controller, name, nullptr) : nullptr;
    return e ? Lws_GetCamera(e->scene, camera, fieldOfView) : nullptr;
}

void Anim_SetLights(AnimController* controller, const char* name, int32_t on)
{
    // Leaves the entry's `lights` field alone. Anim_Play switches lights off on leaving only where
    // that field is set, so lights turned on by hand elsewhere stay on.
    if (AnimEntry* e = Anim_FindAnimation(controller, name, nullptr)) SwitchLights(e->scene, on);
}

void Anim_SetUserData(AnimController* controller, void* data)
{
    // Instances copy this pointer when they are made; a later change on the template does not
    // reach them.
    if (controller) controller->userData = data;
}
void* Anim_GetUserData(const AnimController* controller) { return controller ? controller->userData : nullptr; }
void Anim_SetTriggerSet(AnimController* controller, AnimTriggerSet* set)
{
    // The controller takes the set over and destroys it in Anim_Destroy. The set it held before is
    // not destroyed here.
    if (controller) controller->triggerSet = set;
}

// ---- Vehicles -----------------------------------------------------------------------

void Anim_InstallVehicleHooks()
{
    VhVehicleSceneHooks hooks;
    // The present hooks are read first so that the entries not set below go back unchanged. The
    // load hook passes no resolver, so trigger types outside the trigger module stay unresolved
    // and fire nothing.
    VhRaycastVehicle_GetSceneHooks(&hooks);
    // A vehicle names the folder of its set "ANIM".
    hooks.loadAnim = [](const char* name, Frame* parent) { return Anim_Load(name, "ANIM", parent, nullptr); };
    hooks.destroyAnim = &Anim_Destroy;
    hooks.advanceAnim = [](AnimController* anim, float dt, int32_t endMode) {
        return Anim_Advance(anim, dt, uint32_t(endMode));
    };
    VhRaycastVehicle_SetSceneHooks(&hooks);
}
