// Definition files: each key read with its default and its bad values
// refused; the cache of templates by path (letter case, a hash shared by
// two paths), clones and what happens when a template fails or goes; the
// shared-value block of a definition and its reference count.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

#include "engine/core/list.h"
#include "engine/core/namedlist.h"
#include "engine/core/string.h"
#include "tests/engine/objects/objects_fixture.h"

namespace {

using namespace objectstest;

// Checks definition reading at two depths. ReadDefinition turns lines of text into a plain
// ObjectDef, so the first tests compare parsed fields without making an object; the later ones
// create objects through Make, or through PutDefinition followed by Object_LoadDefinition, and
// look at the body, flags, pool and cache that result. The first load of a path makes the template
// and later loads clone it, so the order of loads, destroys and file rewrites within a test
// decides what is expected. The fixture's pool, world and recorder carry the state: list counts
// show what was left behind, and the recorder shows which callbacks ran and with what arguments.
class ObjectDefTest : public ObjectsTest {};

// A file without keys gives the defaults; each key read into its field.
TEST_F(ObjectDefTest, KeysAreReadOverTheirDefaults)
{
    const ObjectDef none = ReadDefinition({});
    EXPECT_STREQ(none.name, "");
    EXPECT_EQ(none.mass, 0.0f);
    EXPECT_EQ(none.friction, 1.0f);
    EXPECT_EQ(none.restitution, 0.0f);
    EXPECT_EQ(none.convex, 1u);
    EXPECT_EQ(none.visualFlags, 0u);
    EXPECT_EQ(none.shadowSize[0], 0.0f);
    EXPECT_EQ(none.parentFrame, Object_GetRootFrame());
    EXPECT_EQ(none.constructor, nullptr);
    EXPECT_NE(none.readSharedValues, nullptr) << "the default shared-values reader";

    // The switches are spelled TRUE, YES, ON and 1 on purpose, since each spelling has to read as
    // 1. The numbers differ from the defaults checked above, so a key that was skipped would show
    // up as its default.
    const ObjectDef all = ReadDefinition({
        "Name = Barrel",
        "VisualModel = Props\\Barrel.lwo",
        "PhysicalModel = SPHERE 0.5",
        "ShadowName = Blob",
        "ShadowMask = BlobMask",
        "ShadowSize = 1.5,2.5",
        "Mass = 12.5",
        "Friction = 0.25",
        "Restitution = 0.75",
        "Concave = TRUE",
        "Composite = YES",
        "Scalable = ON",
        "Active = 1",
        "Phantom = TRUE",
        "Pinned = TRUE",
        "noTextureSharing = TRUE",
        "limitSpinXAxis = TRUE",
        "limitSpinYAxis = FALSE",
        "limitSpinZAxis = TRUE",
        "centreOfMassShift = 0,-0.5,0.25",
        "CollisionGroup = 6",
        "RemoveFromPickList = 1",
        "MotionDamping = 0.1",
        "RotationDamping = 0.2",
        "Update = Test_Update",
        "Collision = Test_Collision",
    });
    EXPECT_STREQ(all.name, "Barrel");
    EXPECT_STREQ(all.visualModel, "Props\\Barrel.lwo");
    EXPECT_STREQ(all.physicalModel, "SPHERE 0.5");
    EXPECT_STREQ(all.shadowName, "Blob");
    EXPECT_STREQ(all.shadowMask, "BlobMask");
    EXPECT_EQ(all.shadowSize[0], 1.5f);
    EXPECT_EQ(all.shadowSize[1], 2.5f);
    EXPECT_EQ(all.mass, 12.5f);
    EXPECT_EQ(all.friction, 0.25f);
    EXPECT_EQ(all.restitution, 0.75f);
    // The key is stored inverted: Concave = TRUE clears convex, which is 1 when the key is absent.
    EXPECT_EQ(all.convex, 0u);
    EXPECT_EQ(all.composite, 1u);
    EXPECT_EQ(all.scalable, 1u);
    EXPECT_EQ(all.active, 1u);
    EXPECT_EQ(all.phantom, 1u);
    EXPECT_EQ(all.pinned, 1u);
    EXPECT_EQ(all.noTextureSharing, 1u);
    EXPECT_EQ(all.limitSpinX, 1u);
    EXPECT_EQ(all.limitSpinY, 0u);
    EXPECT_EQ(all.limitSpinZ, 1u);
    EXPECT_EQ(all.centreOfMassShift.y, -0.5f);
    EXPECT_EQ(all.centreOfMassShift.z, 0.25f);
    EXPECT_EQ(all.collisionGroup, 6u);
    EXPECT_EQ(all.removeFromPickList, 1u);
    EXPECT_EQ(all.motionDamping, 0.1f);
    EXPECT_EQ(all.rotationDamping, 0.2f);
    // Callback names are resolved to functions while the definition is read, so the field has to
    // equal what the registry returns for the same name. No Destructor line was given, so that one
    // stays null.
    EXPECT_EQ(all.update, Callback_Find("Test_Update"));
    EXPECT_EQ(all.collision, Callback_Find("Test_Collision"));
    EXPECT_EQ(all.destructor, nullptr);
}

// The three visual switches give load flags by the visual's kind: models
// 1 writeable and 2 lit; scenes 1 looping, 2 lit and 8 writeable; others 0.
TEST_F(ObjectDefTest, VisualSwitchesGiveLoadFlagsByVisualKind)
{
    // The flags are bits whose meaning depends on the file extension, matched without regard to
    // case. With all three switches on, a scene gives 1 + 2 + 8 = 11, while a model gives 1 + 2 =
    // 3 because looping has no bit there. Bit 1 is writeable for a model but looping for a scene,
    // so the numbers can't be carried from one kind to the other.
    struct Case {
        const char* visual;
        bool looping, lit, writeable;
        uint32_t flags;
    } cases[] = {
        {"Box.lwo", false, false, false, 0}, {"Box.lwo", false, false, true, 1},  {"Box.lwo", false, true, false, 2},
        {"Box.LWO", true, true, true, 3},    {"Spin.lws", true, false, false, 1}, {"Spin.lws", false, true, false, 2},
        {"Spin.lws", false, false, true, 8}, {"Spin.lws", true, true, true, 11},  {"Dancer", true, true, true, 0},
        {"NOVISUAL", true, true, true, 0},
    };
    for (const Case& c : cases) {
        // All three switches are written out even when off, so an explicit FALSE is covered as
        // well as TRUE.
        const ObjectDef def = ReadDefinition({std::string("VisualModel = ") + c.visual,
                                              std::string("VisualIsLooping = ") + (c.looping ? "TRUE" : "FALSE"),
                                              std::string("VisualIsLit = ") + (c.lit ? "TRUE" : "FALSE"),
                                              std::string("VisualIsWriteable = ") + (c.writeable ? "TRUE" : "FALSE")});
        EXPECT_EQ(def.visualFlags, c.flags)
            << c.visual << " looping " << c.looping << " lit " << c.lit << " writeable " << c.writeable;
    }
}

// Bad values: a negative restitution reads 0, numbers that are not finite
// and vectors of the wrong length keep the default, texts too long for
// their field are cut, unregistered callback names are reported and left
// null.
TEST_F(ObjectDefTest, BadValuesAreRefusedOrCut)
{
    // A member pointer lets each row name the field it checks. A refused number leaves that
    // field's own default, which is why -inf for Friction expects 1 and not 0. The 0.3 row shows
    // that a valid restitution passes unchanged beside the negative one that becomes 0.
    struct Case {
        const char* line;
        float ObjectDef::*field;
        float expected;
    } cases[] = {
        {"Restitution = -0.3", &ObjectDef::restitution, 0.0f},
        {"Restitution = 0.3", &ObjectDef::restitution, 0.3f},
        {"Mass = nan", &ObjectDef::mass, 0.0f},
        {"Mass = inf", &ObjectDef::mass, 0.0f},
        {"Friction = -inf", &ObjectDef::friction, 1.0f},
        {"MotionDamping = nan", &ObjectDef::motionDamping, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadDefinition({c.line}).*c.field, c.expected) << c.line;

    // One number short in both cases: two of three for the shift, one of two for the shadow size.
    // Nothing is stored in part, so x stays 0 although a 1 was given for it.
    const ObjectDef shift = ReadDefinition({"centreOfMassShift = 1,2", "ShadowSize = 3"});
    EXPECT_EQ(shift.centreOfMassShift.x, 0.0f);
    EXPECT_EQ(shift.shadowSize[0], 0.0f);

    // This is the longest name that fits beside the terminating zero, so it has to come back
    // whole.
    const std::string longName(kObjectNameSize - 1, 'N');
    EXPECT_EQ(std::strlen(ReadDefinition({"Name = " + longName}).name), kObjectNameSize - 1);

    // The capture has to start before the read, because the report is written while the names are
    // resolved. A registered name in the same definition shows that one unknown callback doesn't
    // cost the others their binding.
    testing::internal::CaptureStderr();
    const ObjectDef unbound = ReadDefinition({"Update = Nobody_Update", "Collision = Test_Collision"});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unbound.update, nullptr);
    EXPECT_NE(unbound.collision, nullptr);
    EXPECT_NE(log.find("Nobody_Update"), std::string::npos) << log;
}

// Bodies as the definition asks: sphere radii, damping factors, mass,
// pinning and the flags that follow the definition.
TEST_F(ObjectDefTest, BodiesFollowTheirDefinition)
{
    // The width is the diameter, so SPHERE 2 expects 4. A missing or negative radius still gives a
    // body, but one of zero width, whereas NOCOLLISION gives an object whose body is null; the -1
    // marks that row, and the loop leaves it before touching the body.
    struct Case {
        const char* physical;
        float width; // of the body's box; -1 for no body
    } spheres[] = {
        {"SPHERE 2", 4.0f}, {"SPHERE 0.5", 1.0f}, {"SPHERE", 0.0f}, {"SPHERE -3", 0.0f}, {"NOCOLLISION", -1.0f}};
    // The counter runs on through all three loops, so no two objects made with it share a type
    // name.
    int n = 0;
    for (const Case& c : spheres) {
        Object* o = Make("Sphere" + std::to_string(n++), {std::string("PhysicalModel = ") + c.physical, "Mass = 1"});
        ASSERT_NE(o, nullptr) << c.physical;
        if (c.width < 0.0f) {
            EXPECT_EQ(o->body, nullptr) << c.physical;
            continue;
        }
        ASSERT_NE(o->body, nullptr) << c.physical;
        GrV3d low, high;
        VhBody_GetBounds(o->body, &low, &high);
        EXPECT_NEAR(high.x - low.x, c.width, 1e-3f) << c.physical;
        EXPECT_EQ(VhBody_GetOwner(o->body), o);
    }

    // The expected factors equal 1 minus the damping, held between 0 and 1: 0.25 gives 0.75, 1.5
    // stops at 0 and -2 stops at 1, so damping can neither reverse a motion nor speed it up.
    struct Damping {
        const char* line;
        float linear, angular;
    } dampings[] = {{"MotionDamping = 0", 1.0f, 1.0f},
                    {"MotionDamping = 1.5", 0.0f, 1.0f},
                    {"MotionDamping = 0.25", 0.75f, 1.0f},
                    {"RotationDamping = 0.5", 1.0f, 0.5f},
                    {"MotionDamping = -2", 1.0f, 1.0f}};
    for (const Damping& d : dampings) {
        Object* o = Make("Damped" + std::to_string(n++), {"PhysicalModel = SPHERE 1", "Mass = 1", d.line});
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->linearDamping, d.linear) << d.line;
        EXPECT_EQ(o->angularDamping, d.angular) << d.line;
        // The world is never stepped here, so gravity and contacts have no part in the result and
        // the change in velocity comes from Object_Update alone.
        Object_AddToWorld(o, kObjectAddBody);
        const GrV3d v = {2.0f, 0.0f, 0.0f}, w = {0.0f, 4.0f, 0.0f};
        VhBody_SetLinearVelocity(o->body, &v);
        VhBody_SetAngularVelocity(o->body, &w);
        float dt = 1.0f / 60.0f;
        Object_Update(o, &dt);
        GrV3d v2, w2;
        VhBody_GetLinearVelocity(o->body, &v2);
        VhBody_GetAngularVelocity(o->body, &w2);
        // One update multiplies the velocity by the whole factor, without scaling it by the frame
        // time: 2 x 0.75 = 1.5 for a damping of 0.25, even with a step of 1/60.
        EXPECT_NEAR(v2.x, 2.0f * d.linear, 1e-6f) << d.line;
        EXPECT_NEAR(w2.y, 4.0f * d.angular, 1e-6f) << d.line;
    }

    // The flags are compared as a whole word, so an extra flag fails a row just as a missing one
    // does. A mass of zero or less wins over Pinned: the object is marked massless, gets no pinned
    // flag and its body isn't fixed. With a mass of 2 the same line sets both.
    struct Mass {
        std::vector<std::string> lines;
        uint32_t flags;
        int32_t fixed;
    } masses[] = {
        {{"Mass = 0", "Pinned = TRUE"}, kObjectFlagMassless, 0},
        {{"Mass = -4", "Pinned = TRUE"}, kObjectFlagMassless, 0},
        {{"Mass = 2", "Pinned = TRUE"}, kObjectFlagPinned, 1},
        {{"Mass = 2", "Phantom = TRUE", "Active = TRUE"}, kObjectFlagPhantom | kObjectFlagActive, 0},
        {{"Mass = 2", "limitSpinXAxis = TRUE", "limitSpinZAxis = TRUE"},
         kObjectFlagLimitSpinX | kObjectFlagLimitSpinZ,
         0},
        {{"Mass = 2", "RemoveFromPickList = 1"}, kObjectFlagNotPickable, 0},
    };
    for (Mass& m : masses) {
        m.lines.push_back("PhysicalModel = SPHERE 1");
        Object* o = Make("Mass" + std::to_string(n++), m.lines);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->flags, m.flags) << m.lines[0] << " " << m.lines[1];
        EXPECT_EQ(VhBody_IsFixed(o->body), m.fixed) << m.lines[0] << " " << m.lines[1];
        EXPECT_GE(VhBody_GetMass(o->body), 0.0f);
        EXPECT_EQ(o->ownership, kObjectOwnershipDefault);
    }
    // The table above checks the object's flag word; this asks the body itself, which has to be a
    // phantom too.
    Object* phantom = Make("Ghost", {"PhysicalModel = SPHERE 1", "Mass = 1", "Phantom = TRUE"});
    EXPECT_EQ(VhBody_IsPhantom(phantom->body), 1);
}

// A later request for a path that differs only in letter case clones the
// template; two paths sharing a hash are told apart.
TEST_F(ObjectDefTest, TheCacheFindsPathsWithoutRegardToCase)
{
    PutDefinition("Objects\\Crate.cfg", {"Name = Crate", "PhysicalModel = SPHERE 1", "Mass = 1"});
    Object* first = Object_LoadDefinition("Objects\\Crate.cfg", nullptr, pool);
    ASSERT_NE(first, nullptr);
    Object* second = Object_LoadDefinition("OBJECTS\\crate.CFG", nullptr, pool);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Object_FindDefinition("objects\\CRATE.cfg")->templateObject, first);
    // The second request took a pool entry of its own; the lines below show that its body is
    // separate, is owned by the clone and has the template's mass.
    EXPECT_EQ(List_GetCount(pool), 2u);
    EXPECT_NE(second->body, first->body);
    EXPECT_EQ(VhBody_GetOwner(second->body), second);
    EXPECT_EQ(VhBody_GetMass(second->body), 1.0f);

    // A path of another text with the same hash is not the cached one.
    std::unordered_map<uint32_t, std::string> seen;
    // A fixed seed makes the same sequence of paths on every run, so the pair that is found
    // doesn't change from run to run.
    std::mt19937 random(7);
    std::string twin;
    const std::string cached = "Objects\\Crate.cfg";
    seen[String_Hash(cached.c_str(), 0, 1)] = cached;
    // With an evenly spread 32-bit hash, a first repeat is expected after roughly 80,000 random
    // paths, so two million leave ample room. The loop ends as soon as a twin is set.
    for (int i = 0; i < 2000000 && twin.empty(); ++i) {
        std::string path = "Objects\\";
        for (int k = 0; k < 8; ++k) path += char('A' + random() % 26);
        path += ".cfg";
        // emplace doesn't overwrite, so on a repeated hash it points at the earlier path. The text
        // comparison then drops the case where the same path was simply drawn twice.
        auto [it, fresh] = seen.emplace(String_Hash(path.c_str(), 0, 1), path);
        if (!fresh && it->second != path) {
            // Load the other of the two as the cached path.
            PutDefinition(it->second, {"Name = Twin", "PhysicalModel = SPHERE 1"});
            // Once the earlier path is cached, a lookup of the other one lands on the same hash
            // and has to be turned away by its text. This also holds if the earlier path is the
            // crate seeded above: the load then clones the cached template.
            ASSERT_NE(Object_LoadDefinition(it->second.c_str(), nullptr, pool), nullptr);
            twin = path;
            EXPECT_EQ(Object_FindDefinition(twin.c_str()), nullptr) << it->second << " and " << twin;
        }
    }
    EXPECT_FALSE(twin.empty()) << "no two paths with one hash were found";
}

// Unreadable files yield null and cache nothing; a template that cannot be
// made releases its entry and its shared values; a template destroyed while
// cached is read again on the next request; a Constructor that destroys its
// object makes the request yield null.
TEST_F(ObjectDefTest, FailedAndDestroyedTemplatesLeaveNothingCached)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(Object_LoadDefinition("Objects\\Missing.cfg", nullptr, pool), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Objects\\Missing.cfg"), std::string::npos) << log;
    EXPECT_EQ(Object_FindDefinition("Objects\\Missing.cfg"), nullptr);

    PutDefinition("Objects\\Crate.cfg",
                  {"Name = Crate", "PhysicalModel = SPHERE 1", "RemoveSharedValues = Test_RemoveSharedValues"});
    // The null pool makes the load fail after the file was read and its shared values were built.
    // The checks below follow the undoing: no cache entry, an empty shared table, one
    // RemoveSharedValues call and no body left in the world.
    EXPECT_EQ(Object_LoadDefinition("Objects\\Crate.cfg", nullptr, nullptr), nullptr) << "no pool to take from";
    EXPECT_EQ(Object_FindDefinition("Objects\\Crate.cfg"), nullptr);
    EXPECT_EQ(List_GetCount(Object_GetSharedTable()), 0u);
    EXPECT_EQ(recorder.Count("RemoveSharedValues"), 1u);
    EXPECT_EQ(List_GetCount(world->bodies), 0u);

    // The failure above must not stick to the path: the same file now loads, and the request after
    // it clones the new template.
    Object* first = Object_LoadDefinition("Objects\\Crate.cfg", nullptr, pool);
    ASSERT_NE(first, nullptr);
    Object* clone = Object_LoadDefinition("Objects\\Crate.cfg", nullptr, pool);
    ASSERT_NE(clone, nullptr);
    Object_Destroy(first);
    EXPECT_EQ(Object_FindDefinition("Objects\\Crate.cfg"), nullptr) << "the entry goes with its template";
    // Instancing by path works from the cache alone. The file still exists, but with the entry
    // gone the result is null and the file isn't read.
    EXPECT_EQ(Object_InstantiateByPath("Objects\\Crate.cfg", nullptr, 0, nullptr, pool), nullptr);
    // The new name tells a fresh read from a stale entry, while the earlier clone keeps the name
    // it was made with.
    PutDefinition("Objects\\Crate.cfg", {"Name = Crate2", "PhysicalModel = SPHERE 1"});
    Object* again = Object_LoadDefinition("Objects\\Crate.cfg", nullptr, pool);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->name, "Crate2") << "read anew";
    EXPECT_STREQ(clone->name, "Crate");

    PutDefinition("Objects\\Doomed.cfg", {"Name = Doomed", "PhysicalModel = SPHERE 1", "Constructor = Test_Constructor",
                                          "Destructor = Test_Destructor"});
    // The constructor runs inside the load call, so the object is already destroyed when the load
    // is about to return it. The caller must get null instead of that pointer, with the Destructor
    // run once and the pool count as before.
    recorder.actions["Constructor"] = [](const Call& c) { Object_Destroy(static_cast<Object*>(c.subject)); };
    const uint32_t before = List_GetCount(pool);
    EXPECT_EQ(Object_LoadDefinition("Objects\\Doomed.cfg", nullptr, pool), nullptr);
    EXPECT_EQ(recorder.Count("Destructor"), 1u);
    EXPECT_EQ(List_GetCount(pool), before);
    EXPECT_EQ(Object_FindDefinition("Objects\\Doomed.cfg"), nullptr);
}

// Instancing by path: the cached template's clone with the constructor
// argument, under the given parent, in the given pool or the template's.
TEST_F(ObjectDefTest, InstancesCopyTheirTemplate)
{
    PutDefinition("Objects\\Pickup.cfg",
                  {"Name = Pickup", "PhysicalModel = SPHERE 0.5", "Mass = 3", "CollisionGroup = 4",
                   "MotionDamping = 0.5", "Constructor = Test_Constructor", "Update = Test_Update"});
    EXPECT_EQ(Object_InstantiateByPath("Objects\\Pickup.cfg", nullptr, 0, nullptr, pool), nullptr) << "not cached";
    Object* source = Object_LoadDefinition("Objects\\Pickup.cfg", nullptr, pool);
    ASSERT_NE(source, nullptr);
    // Set on the live template after loading and absent from the file, so finding it on the clone
    // shows that instances copy the object and not just its definition.
    Object_SetUserData(source, &recorder);

    ObjectList* other = Object_CreateWorldSlot();
    Frame* parent = FrameAt({1.0f, 2.0f, 3.0f});
    Frame* given = Frame_Create(nullptr);
    // Every optional argument is given here, and the supplied frame must become the instance's own
    // and be hung under the parent. The next call passes null for the frame, parent and pool, and
    // its instance lands in the template's pool.
    Object* a = Object_InstantiateByPath("Objects\\Pickup.cfg", given, 77, parent, other);
    Object* b = Object_InstantiateByPath("objects\\pickup.cfg", nullptr, 5, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pool, other);
    EXPECT_EQ(b->pool, pool);
    EXPECT_EQ(a->frame, given);
    EXPECT_EQ(Frame_GetParent(given), parent);
    EXPECT_EQ(Object_FromFrame(a->frame), a);
    EXPECT_EQ(a->collisionGroup, 4u);
    EXPECT_EQ(a->linearDamping, 0.5f);
    EXPECT_EQ(a->update, source->update);
    EXPECT_EQ(a->userData, &recorder);
    EXPECT_EQ(VhBody_GetMass(a->body), 3.0f);
    // The calls stand in creation order: template, a, b. The shared values are passed to the
    // constructor, so they have to be attached before it runs.
    const std::vector<Call> made = recorder.Of("Constructor");
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].value, 0u) << "the template is constructed with 0";
    EXPECT_EQ(made[1].subject, a);
    EXPECT_EQ(made[1].value, 77u);
    EXPECT_EQ(made[1].pointer, source->sharedValues);
    EXPECT_EQ(made[2].value, 5u);
}

// The shared values of a definition: each key kind read as its getter
// reads it, the block shared by template and clones, released with the
// last of them.
TEST_F(ObjectDefTest, SharedValuesAreReadOnceAndReleasedWithTheLastObject)
{
    const std::string longText(300, 'x');
    // The values probe the conversions: 2.9 reads as 2 and -7.8 as -7, cut toward zero and not
    // rounded down. Vector3dVal0 is one number short and stays zero, and the 300-character text is
    // cut to leave room for its terminator.
    PutDefinition("Objects\\Tuned.cfg",
                  {"Name = Tuned", "RemoveSharedValues = Test_RemoveSharedValues", "FPVal0 = 1.5", "FPVal9 = -2",
                   "U32Val0 = 2.9", "U32Val3 = 7", "S32Val0 = -7.8", "Vector3dVal0 = 1,2", "Vector3dVal1 = 1,2,3",
                   "StringVal0 = Boom.wav", "StringVal9 = " + longText, "BoolVal0 = TRUE", "BoolVal5 = FALSE",
                   "BoolVal31 = YES", "BoolVal32 = TRUE"});
    Object* source = Object_LoadDefinition("Objects\\Tuned.cfg", nullptr, pool);
    ASSERT_NE(source, nullptr);
    const ObjectSharedValues* v = Object_GetSharedValues(source);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fp[0], 1.5f);
    EXPECT_EQ(v->fp[9], -2.0f);
    EXPECT_EQ(v->fp[1], 0.0f);
    EXPECT_EQ(v->u32[0], 2u);
    EXPECT_EQ(v->u32[3], 7u);
    EXPECT_EQ(v->s32[0], -7);
    EXPECT_EQ(v->vector3d[0].x, 0.0f) << "two numbers are not a vector";
    EXPECT_EQ(v->vector3d[1].z, 3.0f);
    EXPECT_STREQ(v->string[0], "Boom.wav");
    EXPECT_EQ(std::strlen(v->string[9]), kObjectSharedStringSize - 1);
    // BoolVal n is bit n of one 32-bit word: bits 0 and 31 give 0x00000001 + 0x80000000. The FALSE
    // for 5 leaves its bit clear, and 32 has no bit in the word.
    EXPECT_EQ(v->bools, 0x80000001u);
    // Numbers from 32 up have to read as 0. The getter can't simply shift by them, as shifting a
    // 32-bit value by 32 or more is undefined in C++.
    struct Bit {
        uint32_t n;
        int32_t on;
    } bits[] = {{0, 1}, {1, 0}, {5, 0}, {31, 1}, {32, 0}, {1000, 0}};
    for (const Bit& b : bits) EXPECT_EQ(Object_GetSharedBool(v, b.n), b.on) << b.n;
    EXPECT_EQ(Object_GetSharedBool(nullptr, 0), 0);

    Object* clone = Object_LoadDefinition("Objects\\Tuned.cfg", nullptr, pool);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Object_GetSharedValues(clone), v);
    EXPECT_EQ(List_GetCount(Object_GetSharedTable()), 1u);
    // The template goes first on purpose: its cache entry goes with it, but the clone's reference
    // has to keep the block alive.
    Object_Destroy(source);
    EXPECT_EQ(recorder.Count("RemoveSharedValues"), 0u) << "the clone still holds the block";
    Object_Destroy(clone);
    const std::vector<Call> removed = recorder.Of("RemoveSharedValues");
    ASSERT_EQ(removed.size(), 1u);
    // The block has been released by now, so v is compared as an address and not read through.
    EXPECT_EQ(removed[0].subject, v);
    EXPECT_EQ(List_GetCount(Object_GetSharedTable()), 0u);

    // Without shared keys there is still a zeroed block.
    Object* plain = Make("Plain", {"Name = Plain"});
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->sharedValues, nullptr);
    EXPECT_EQ(plain->sharedValues->bools, 0u);
    EXPECT_EQ(plain->sharedValues->u32[0], 0u);
}

} // namespace
