/*
 * Turns definition files into objects. The first request for a path reads the file into an
 * ObjectDef, builds one Object from it and keeps that object in the cache as the template; later
 * requests find the entry by path and clone the template. The cache has to be opened first, as no
 * file is loaded without it. A level layout runs through the same cache: a frame's name gives a
 * type, the type a file path and the path an object. The frame being handled is shared state,
 * which lets callbacks place their object at it.
 */
#include "engine/objects/objectdef.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/namedlist.h"
#include "engine/core/string.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/objects/callback.h"
#include "engine/objects/object_local.h"

namespace {

// Level session: Object_InitDefCache .. Object_ShutdownDefCache (the cache),
// and the level-object state while a layout is made.
ObjectList* g_cache;
// Set for each frame of a layout walk before the hook or a Constructor runs, and null again once
// the walk is over, because the frame is destroyed with its scene.
Frame* g_levelFrame;
// A nonzero result means the hook has dealt with the frame: no definition is looked up and the
// frame's user value is left alone.
ObjectCreateHook g_createHook;

// Frame flag values from this one up mark frames that name no object.
constexpr uint32_t kLevelFrameSkipFlags = 0x2000000;

// ---- Definition keys ----------------------------------------------------------------

enum class Kind { Text, Float, Bool, Int, Vector2, Vector3 };

// The kind decides how many bytes ReadKey writes at the offset, with no check by the compiler, so
// it must fit the field: a Text field has to be kObjectNameSize characters long, a Vector3 three
// floats.
struct Key {
    const char* name;
    Kind kind;
    size_t offset; // into ObjectDef
};

// Convexity and the visual flags have no row here, since Object_ReadDefinition derives them from
// several keys or from an inverted one.
constexpr Key kKeys[] = {
    {"Name", Kind::Text, offsetof(ObjectDef, name)},
    {"VisualModel", Kind::Text, offsetof(ObjectDef, visualModel)},
    {"PhysicalModel", Kind::Text, offsetof(ObjectDef, physicalModel)},
    {"ShadowName", Kind::Text, offsetof(ObjectDef, shadowName)},
    {"ShadowMask", Kind::Text, offsetof(ObjectDef, shadowMask)},
    {"ShadowSize", Kind::Vector2, offsetof(ObjectDef, shadowSize)},
    {"Mass", Kind::Float, offsetof(ObjectDef, mass)},
    {"Friction", Kind::Float, offsetof(ObjectDef, friction)},
    {"Restitution", Kind::Float, offsetof(ObjectDef, restitution)},
    {"Composite", Kind::Bool, offsetof(ObjectDef, composite)},
    {"Scalable", Kind::Bool, offsetof(ObjectDef, scalable)},
    {"Active", Kind::Bool, offsetof(ObjectDef, active)},
    {"Phantom", Kind::Bool, offsetof(ObjectDef, phantom)},
    {"Pinned", Kind::Bool, offsetof(ObjectDef, pinned)},
    {"noTextureSharing", Kind::Bool, offsetof(ObjectDef, noTextureSharing)},
    {"limitSpinXAxis", Kind::Bool, offsetof(ObjectDef, limitSpinX)},
    {"limitSpinYAxis", Kind::Bool, offsetof(ObjectDef, limitSpinY)},
    {"limitSpinZAxis", Kind::Bool, offsetof(ObjectDef, limitSpinZ)},
    {"centreOfMassShift", Kind::Vector3, offsetof(ObjectDef, centreOfMassShift)},
    {"CollisionGroup", Kind::Int, offsetof(ObjectDef, collisionGroup)},
    {"RemoveFromPickList", Kind::Int, offsetof(ObjectDef, removeFromPickList)},
    {"MotionDamping", Kind::Float, offsetof(ObjectDef, motionDamping)},
    {"RotationDamping", Kind::Float, offsetof(ObjectDef, rotationDamping)},
};

struct CallbackKey {
    const char* name;
    ObjectCallback ObjectDef::*field;
};

constexpr CallbackKey kCallbackKeys[] = {
    {"Constructor", &ObjectDef::constructor},
    {"Destructor", &ObjectDef::destructor},
    {"Update", &ObjectDef::update},
    {"Collision", &ObjectDef::collision},
    {"ReadSharedValues", &ObjectDef::readSharedValues},
    {"RemoveSharedValues", &ObjectDef::removeSharedValues},
};

bool Finite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Reads one key into its field; a missing key, or numbers that are not all
// finite, leave the field as it was.
void ReadKey(ConfigNode* config, const Key& key, ObjectDef* def)
{
    // Numbers go through locals first, so a half-read or non-finite vector cannot leave a field
    // partly changed.
    void* field = reinterpret_cast<char*>(def) + key.offset;
    float numbers[3];
    int32_t value;
    switch (key.kind) {
    case Kind::Text: Config_GetString(config, key.name, static_cast<char*>(field), kObjectNameSize); break;
    case Kind::Float:
        if (Config_GetFloat(config, key.name, numbers) && Finite(numbers, 1)) std::memcpy(field, numbers, 4);
        break;
    case Kind::Vector2:
        if (Config_GetVector2(config, key.name, numbers) && Finite(numbers, 2)) std::memcpy(field, numbers, 8);
        break;
    case Kind::Vector3:
        if (Config_GetVector3(config, key.name, numbers) && Finite(numbers, 3)) std::memcpy(field, numbers, 12);
        break;
    case Kind::Bool:
        // Any nonzero value is stored as 1, so the field can be compared with 1 or tested as a
        // truth value alike.
        if (Config_GetBool(config, key.name, &value)) *static_cast<uint32_t*>(field) = value ? 1 : 0;
        break;
    case Kind::Int:
        // The bits are kept, so -1 in the file becomes 0xFFFFFFFF in the unsigned field.
        if (Config_GetInt(config, key.name, &value)) *static_cast<uint32_t*>(field) = static_cast<uint32_t>(value);
        break;
    }
}

// Load flags of the visual from the three visual switches.
uint32_t VisualFlags(const char* visual, int32_t looping, int32_t lit, int32_t writeable)
{
    // The writeable switch lands on a different bit for each loader: lit and writeable give 2 + 1
    // = 3 for a model but 2 + 8 = 10 for a scene. Looping has no effect on a model, and other
    // visuals get no flags.
    if (String_FindSubstring(visual, ".lwo")) return (writeable ? 1u : 0u) | (lit ? 2u : 0u);
    if (String_FindSubstring(visual, ".lws")) return (looping ? 1u : 0u) | (lit ? 2u : 0u) | (writeable ? 8u : 0u);
    return 0;
}

// ObjectCallback shape of the default shared-values reader.
int32_t ReadSharedValuesCallback(void* config, void* valuesOut, uintptr_t path)
{
    Object_ReadSharedValues(static_cast<ConfigNode*>(config), static_cast<ObjectSharedValues**>(valuesOut),
                            reinterpret_cast<const char*>(path));
    return 0;
}

// ---- Cache ----------------------------------------------------------------------------

struct Search {
    // The two match functions use different members: MatchPath needs hash and path, MatchTemplate
    // only templateObject, so a caller leaves the rest 0 or null.
    uint32_t hash;
    const char* path;
    const Object* templateObject;
};

int32_t MatchPath(void* entry, void* data)
{
    const auto* e = static_cast<ObjectDefEntry*>(entry);
    const auto* s = static_cast<Search*>(data);
    // The hash rejects most entries cheaply; the text comparison then settles two paths that share
    // a hash. Returning 1 makes List_ForEach stop and hand back this entry.
    return e->pathHash == s->hash && strcasecmp(e->path, s->path) == 0 ? 1 : 0;
}

int32_t MatchTemplate(void* entry, void* data)
{
    return static_cast<ObjectDefEntry*>(entry)->templateObject == static_cast<Search*>(data)->templateObject ? 1 : 0;
}

// Ignores case. For "KART.LWO" and ".lwo" the lengths are 8 and 4, so the comparison starts at
// index 4 and matches; a text shorter than the tail fails before the subtraction could wrap.
bool EndsWith(const char* text, const char* tail)
{
    const size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && strcasecmp(text + n - m, tail) == 0;
}

// The first model file a definition names that is not there (a visual
// ".lwo" or ".lws", a collision ".lwo"); null when every one is.
const char* MissingModel(const ObjectDef* def)
{
    const char* visual = def->visualModel;
    if ((EndsWith(visual, ".lwo") || EndsWith(visual, ".lws")) && !File_Exists(visual)) return visual;
    // "SPHERE <radius>" and "NOCOLLISION" do not end in ".lwo", so they pass without a file being
    // looked for.
    const char* physical = def->physicalModel;
    if (EndsWith(physical, ".lwo") && !File_Exists(physical)) return physical;
    return nullptr;
}

// The first model file a definition names that is there but gave the
// object nothing (its reader refused it); null when each one loaded.
const char* RefusedModel(const ObjectDef* def, const Object* object)
{
    const char* visual = def->visualModel;
    if (EndsWith(visual, ".lwo") && object->model == nullptr) return visual;
    if (EndsWith(visual, ".lws") && object->scene == nullptr) return visual;
    const char* physical = def->physicalModel;
    if (EndsWith(physical, ".lwo") && object->body == nullptr) return physical;
    return nullptr;
}

// Reads the file into a new template; null (and nothing cached) when it
// cannot be read or made. For a level's objects (`level` names the layout)
// a definition whose models are not there or do not load makes nothing
// either; each refusal is told in one line.
Object* LoadTemplate(const char* path, ObjectList* pool, const char* level = nullptr)
{
    // The configuration stays open until the object is built or given up, and each way out from
    // here closes it.
    ConfigNode* config = Config_Load(path);
    if (!config) {
        char why[160];
        if (level == nullptr) {
            // Told of once, however many objects ask for it.
            if (File_TellOnce(path)) std::fprintf(stderr, "%s: cannot read the object definition %s\n", __func__, path);
        }
        else if (Config_DescribeLoad(why, sizeof why) != nullptr)
            std::fprintf(stderr, "Object_LoadLevelObjects: %s: the object definition %s %s; its objects are left out\n",
                         level, path, why);
        return nullptr;
    }
    // Taken from the heap because its six text fields alone come to 6 * 1024 = 6144 bytes. The
    // contents are undefined until Object_ReadDefinition resets them.
    auto* def = static_cast<ObjectDef*>(Mem_AllocAligned(sizeof(ObjectDef), 8));
    auto* entry = static_cast<ObjectDefEntry*>(List_Alloc(g_cache));
    if (!def || !entry) {
        if (entry) List_Free(g_cache, entry);
        Mem_Free(def);
        Config_Close(config);
        return nullptr;
    }
    // The position set here also serves the readSharedValues call further down, which expects to
    // find itself in "Object", "Description".
    Config_SetSection(config, "Object");
    Config_SetSubSection(config, "Description");
    Object_ReadDefinition(config, def);
    // Tested before anything is built, so giving up has only the entry, the definition and the
    // configuration to release. Without a level name the test is skipped and an object may come
    // out lacking its visual or body.
    if (const char* missing = level != nullptr ? MissingModel(def) : nullptr) {
        std::fprintf(stderr, "Object_LoadLevelObjects: %s: %s names the model %s, which is not there; left out\n",
                     level, path, missing);
        List_Free(g_cache, entry);
        Mem_Free(def);
        Config_Close(config);
        return nullptr;
    }
    // Must follow Object_ReadDefinition, whose Object_InitDef would zero the path, and must
    // precede readSharedValues, which is handed this copy.
    std::snprintf(def->definitionPath, kObjectNameSize, "%s", path);
    std::snprintf(entry->path, kObjectNameSize, "%s", path);
    // Hashed from the stored copy, so hash and path in the entry agree even when a long path was
    // cut to 1023 characters.
    entry->pathHash = String_Hash(entry->path, 0, 1);

    // Not null at this point: Object_ReadDefinition puts in the default reader when the file names
    // none or names one that is not registered.
    def->readSharedValues(config, &def->sharedValues, reinterpret_cast<uintptr_t>(def->definitionPath));
    // Adding the block to the table creates the reference the template will hold. A reader that
    // yields null has nothing to count, and the object is then built without shared values.
    if (def->sharedValues) NamedList_Add(Object_GetSharedTable(), def->definitionPath, def->sharedValues, 0);

    int32_t recordTaken = 0;
    Object* object = Object_Create(pool, def, &recordTaken);
    if (const char* refused = level != nullptr && object != nullptr ? RefusedModel(def, object) : nullptr) {
        // Its model is there but did not load (its reader told why): the
        // object is left out as if the model were missing.
        std::fprintf(stderr, "Object_LoadLevelObjects: %s: %s names the model %s, which does not load; left out\n",
                     level, path, refused);
        Object_Destroy(object);
        object = nullptr;
        // Object_Destroy has already given back the shared-values reference; marking the record as
        // taken keeps the branch below from releasing it a second time.
        recordTaken = 1;
    }
    if (object) {
        // From here on requests for this path clone the object. Object_ForgetTemplate removes the
        // entry again when the template goes.
        entry->templateObject = object;
    } else {
        // A record that was taken went with its object, shared values
        // included; otherwise the reference the template was to hold goes.
        if (!recordTaken) Object_ReleaseSharedValues(def->sharedValues, def->removeSharedValues);
        List_Free(g_cache, entry);
    }
    Mem_Free(def);
    Config_Close(config);
    return object;
}

// ---- Level objects ---------------------------------------------------------------------

// Definitions a layout's frames name that were found missing (or naming
// missing models) in this walk: told once, their frames left out.
constexpr uint32_t kLevelRefusedMax = 64;

// State of one pass over a layout, handed to MakeLevelObject for every frame. `refused` holds path
// hashes, of which the first refusedCount are valid.
struct LevelWalk {
    char folder[kObjectNameSize];
    char scene[kObjectNameSize];
    ObjectList* pool;
    uint32_t refused[kLevelRefusedMax];
    uint32_t refusedCount;
};

bool Refused(const LevelWalk* walk, uint32_t hash)
{
    for (uint32_t i = 0; i < walk->refusedCount; ++i)
        if (walk->refused[i] == hash) return true;
    return false;
}

// The type a frame names: its name before the last '_' found searching
// backwards from the third-last character; the whole name without one.
void TypeName(const char* name, char* type)
{
    std::snprintf(type, kObjectNameSize, "%s", name);
    const size_t length = std::strlen(type);
    // The loop first looks at index length - 3. "kart_01" has length 7, starts at index 4, finds
    // '_' and gives "kart"; "box_1" starts at index 2, misses the '_' at 3 and stays whole;
    // "box_a_1" gives "box". Names under three characters are not searched.
    for (size_t i = length >= 3 ? length - 2 : 0; i-- > 0;)
        if (type[i] == '_') {
            type[i] = '\0';
            return;
        }
}

// Makes at most one object for a layout frame: the first frame of a type builds the template,
// later ones clone it. The object is not moved to the frame here; that is left to a callback using
// Object_PlaceAtLevelFrame.
void MakeLevelObject(Frame* frame, void* data)
{
    auto* walk = static_cast<LevelWalk*>(data);
    g_levelFrame = frame;
    // Brings the world matrix up to date before the hook or a Constructor can ask for the pose of
    // this frame.
    Frame_UpdateWorldMatrix(frame);
    char name[kObjectNameSize];
    // As the limit is a single bit, bit 25, the comparison is true exactly when bit 25 or a higher
    // one is set.
    if (frame->flags >= kLevelFrameSkipFlags || !Frame_GetName(frame, name, sizeof name)) return;
    char type[kObjectNameSize];
    TypeName(name, type);
    if (g_createHook && g_createHook(frame, type)) return;
    // Room for the longest case: 1023 characters of folder, the separator, 1023 of type, ".cfg"
    // and the terminator make 2052 of the 2056 bytes.
    char path[2 * kObjectNameSize + 8];
    std::snprintf(path, sizeof path, "%s\\%s.cfg", walk->folder, type);
    const uint32_t hash = String_Hash(path, 0, 1);
    Object* object = nullptr;
    // LoadTemplate adds to the manager's shared-values table and, unlike Object_LoadDefinition,
    // does not create the manager itself.
    Object_InitManager();
    if (!Refused(walk, hash)) {
        // A cached path is cloned. Without a cache Object_LoadDefinition returns null, and taking
        // this branch keeps the type from being recorded as refused.
        if (Object_FindDefinition(path) != nullptr || g_cache == nullptr) {
            object = Object_LoadDefinition(path, nullptr, walk->pool);
        } else {
            object = LoadTemplate(path, walk->pool, walk->scene);
            // A null for whatever cause counts, a full pool or a Constructor that destroyed its
            // object included, and later frames of the type are skipped. Once 64 are recorded,
            // further failing types are tried again at each of their frames.
            if (object == nullptr && walk->refusedCount < kLevelRefusedMax) walk->refused[walk->refusedCount++] = hash;
        }
    }
    // Stores 0 when no object was made.
    Frame_SetUserValue(frame, reinterpret_cast<uintptr_t>(object));
}

} // namespace

// ---- Definitions ---------------------------------------------------------------------------

void Object_InitDefCache()
{
    // A second call keeps the open cache and its entries.
    if (!g_cache) g_cache = List_Create(sizeof(ObjectDefEntry), 8);
}

void Object_ShutdownDefCache() { List_Destroy(&g_cache); }

void Object_ReadDefinition(ConfigNode* config, ObjectDef* def)
{
    // Has to come first: a key missing from the file leaves its field alone, so the defaults must
    // already be there.
    Object_InitDef(def);
    for (const Key& key : kKeys) ReadKey(config, key, def);
    if (def->restitution < 0.0f) def->restitution = 0.0f;
    // Without the key the shape is convex; this replaces the default set by Object_InitDef in
    // either case.
    int32_t concave = 0;
    Config_GetBool(config, "Concave", &concave);
    def->convex = concave ? 0 : 1;
    int32_t looping = 0, lit = 0, writeable = 0;
    Config_GetBool(config, "VisualIsLooping", &looping);
    Config_GetBool(config, "VisualIsLit", &lit);
    Config_GetBool(config, "VisualIsWriteable", &writeable);
    // Depends on visualModel, so it can only be worked out after the key table has been read.
    def->visualFlags = VisualFlags(def->visualModel, looping, lit, writeable);

    for (const CallbackKey& key : kCallbackKeys) {
        char name[kObjectNameSize];
        // A missing or empty key leaves the callback null, meaning the type has no such behaviour.
        if (!Config_GetString(config, key.name, name, sizeof name) || !name[0]) continue;
        def->*key.field = Callback_Find(name);
        if (!(def->*key.field)) std::fprintf(stderr, "%s: no callback is registered as %s\n", __func__, name);
    }
    // Also catches a reader that was named but not registered, so LoadTemplate can call the field
    // without a test.
    if (!def->readSharedValues) def->readSharedValues = ReadSharedValuesCallback;
}

ObjectDefEntry* Object_FindDefinition(const char* path)
{
    Search search{String_Hash(path, 0, 1), path, nullptr};
    if (search.hash == 0) return nullptr;
    return static_cast<ObjectDefEntry*>(List_ForEach(g_cache, MatchPath, &search));
}

void Object_ForgetTemplate(const Object* object)
{
    // Objects may be destroyed after the cache was closed, so its absence is a normal case. A
    // clone matches no entry and changes nothing.
    if (!g_cache || !object) return;
    Search search{0, nullptr, object};
    if (void* entry = List_ForEach(g_cache, MatchTemplate, &search)) List_Free(g_cache, entry);
}

Object* Object_LoadDefinition(const char* path, Frame* frame, ObjectList* pool)
{
    if (!path || !path[0]) return nullptr;
    Object_InitManager();
    if (ObjectDefEntry* entry = Object_FindDefinition(path)) {
        Object* source = entry->templateObject;
        // The clone goes under the parent the template has now, which need not be the one it was
        // created with.
        return Object_Instantiate(frame, source, 0, Frame_GetParent(source->frame), pool);
    }
    return g_cache ? LoadTemplate(path, pool) : nullptr;
}

Object* Object_InstantiateByPath(const char* path, Frame* frame, uintptr_t constructorArg, Frame* parentFrame,
                                 ObjectList* pool)
{
    // Does not fall back to reading the file: the path must already have a template, made by
    // Object_LoadDefinition or a level walk.
    ObjectDefEntry* entry = Object_FindDefinition(path);
    return entry ? Object_Instantiate(frame, entry->templateObject, constructorArg, parentFrame, pool) : nullptr;
}

// ---- Level objects --------------------------------------------------------------------------

void Object_LoadLevelObjects(const char* sceneName, const char* folder, ObjectList* pool)
{
    // The layout gets a root of its own, apart from the manager's root frame, so it can be thrown
    // away whole after the walk.
    Frame* root = Frame_Create(nullptr);
    LwsScene* scene = root ? Lws_Load(sceneName, root, kLwsLoadFramesOnly) : nullptr;
    if (!scene) {
        Frame_Destroy(&root);
        return;
    }
    auto* walk = static_cast<LevelWalk*>(Mem_AllocAligned(sizeof(LevelWalk), 8));
    if (walk) {
        // The caller's folder text is copied, then cut of a trailing '\'.
        std::snprintf(walk->folder, sizeof walk->folder, "%s", folder ? folder : "");
        const size_t length = std::strlen(walk->folder);
        // MakeLevelObject puts in its own separator, so "levels\ice\" is stored as "levels\ice".
        // Only one trailing separator is removed.
        if (length > 0 && walk->folder[length - 1] == '\\') walk->folder[length - 1] = '\0';
        std::snprintf(walk->scene, sizeof walk->scene, "%s", sceneName);
        walk->pool = pool;
        // The block is not zeroed by the allocation; with the count at 0 the contents of `refused`
        // are not read.
        walk->refusedCount = 0;
        Frame_ForAll(root, MakeLevelObject, walk);
        Mem_Free(walk);
    }
    // The level frame dies with the scene.
    g_levelFrame = nullptr;
    Lws_Destroy(&scene);
    Frame_Destroy(&root);
}

void Object_SetCreateHook(ObjectCreateHook hook) { g_createHook = hook; }

Frame* Object_GetLevelFrame() { return g_levelFrame; }

// Lets Object_PlaceAtLevelFrame be used outside a walk. The pointer is borrowed, so the frame must
// outlive its use here.
void Object_SetLevelFrame(Frame* frame) { g_levelFrame = frame; }

void Object_PlaceAtLevelFrame(Object* object)
{
    if (!object || !g_levelFrame) return;
    GrV3d position, at, up;
    Frame_GetWorldPosition(g_levelFrame, &position);
    Frame_GetWorldAxes(g_levelFrame, &at, &up);
    Frame_SetWorldPosition(object->frame, &position);
    Frame_SetWorldOrientation(object->frame, &at, &up);
    // Must come before Object_AddToWorld, which puts the body at the frame's world pose; with an
    // old matrix the body would start where the object was before.
    Frame_UpdateWorldMatrix(object->frame);
    Object_AddToWorld(object, kObjectAddAll);
}

// ---- Shared values -----------------------------------------------------------------------------

void Object_ReadSharedValues(ConfigNode* config, ObjectSharedValues** valuesOut, const char* definitionPath)
{
    (void)definitionPath;
    if (!valuesOut) return;
    // Zeroed memory makes 0, an empty string or false the value of every key the file leaves out.
    auto* values = static_cast<ObjectSharedValues*>(Mem_CallocAligned(sizeof(ObjectSharedValues), 8));
    *valuesOut = values;
    if (!values) return;
    char key[32];
    for (uint32_t n = 0; n < kObjectSharedCount; ++n) {
        std::snprintf(key, sizeof key, "FPVal%u", n);
        Config_GetFloat(config, key, &values->fp[n]);
        int32_t number;
        std::snprintf(key, sizeof key, "U32Val%u", n);
        if (Config_GetInt(config, key, &number)) values->u32[n] = static_cast<uint32_t>(number);
        std::snprintf(key, sizeof key, "S32Val%u", n);
        Config_GetInt(config, key, &values->s32[n]);
        std::snprintf(key, sizeof key, "Vector3dVal%u", n);
        // Writes three floats from x onwards, so it relies on x, y and z lying next to each other
        // in GrV3d.
        Config_GetVector3(config, key, &values->vector3d[n].x);
        std::snprintf(key, sizeof key, "StringVal%u", n);
        Config_GetString(config, key, values->string[n], kObjectSharedStringSize);
    }
    for (uint32_t n = 0; n < 32; ++n) {
        std::snprintf(key, sizeof key, "BoolVal%u", n);
        int32_t on = 0;
        // BoolVal0 and BoolVal5 set to true give 1 + 32 = 33.
        if (Config_GetBool(config, key, &on) && on) values->bools |= 1u << n;
    }
}

int32_t Object_GetSharedBool(const ObjectSharedValues* values, uint32_t n)
{
    // The range test comes before the shift, since shifting a 32-bit value by 32 or more is
    // undefined. With bools at 33, n = 5 gives 1 and n = 4 gives 0; a null block reads as false.
    return values && n < 32 ? int32_t((values->bools >> n) & 1u) : 0;
}
