// What the game-object tests run over: the physics-layer fixture (a started
// rendering engine, a scratch data folder, the frame pool, one physics
// world) with the file layer, compiled configurations, the pick list, the
// callback registry, the object manager with its definition cache and one
// world slot. Definition files are compiled by the project's configuration
// compiler; collision models are written by its LWO writer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "tests/engine/physics/physics_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace objectstest {

// One call of an object callback as the tests' recorder saw it.
struct Call {
    std::string what; // "Constructor", "Destructor", "Update", "Collision", "RemoveSharedValues"
    void* subject;
    void* pointer;
    uintptr_t value;
    uint32_t kind = 0; // ObjectCollision_GetEventKind during a Collision call
    GrV3d point{}, normal{};
    float closingSpeed = 0.0f;
};

// Every callback the tests register records its call here; a test may add
// an action run after the recording (for callbacks that destroy objects).
struct Recorder {
    std::vector<Call> calls;
    std::map<std::string, std::function<void(const Call&)>> actions;

    size_t Count(const std::string& what, const void* subject = nullptr) const
    {
        size_t n = 0;
        for (const Call& c : calls)
            if (c.what == what && (!subject || c.subject == subject)) ++n;
        return n;
    }
    std::vector<Call> Of(const std::string& what, const void* subject = nullptr) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what && (!subject || c.subject == subject)) out.push_back(c);
        return out;
    }
    int32_t Record(const char* what, void* subject, void* pointer, uintptr_t value)
    {
        Call c{what, subject, pointer, value};
        if (c.what == "Collision") {
            c.kind = ObjectCollision_GetEventKind();
            ObjectCollision_GetContactPoint(&c.point);
            ObjectCollision_GetContactNormal(&c.normal);
            c.closingSpeed = ObjectCollision_GetClosingSpeed();
        }
        calls.push_back(c);
        auto it = actions.find(c.what);
        if (it != actions.end()) it->second(c);
        return 0;
    }
};

inline Recorder* g_recorder = nullptr;

template <const char* What>
int32_t Recorded(void* subject, void* pointer, uintptr_t value)
{
    return g_recorder ? g_recorder->Record(What, subject, pointer, value) : 0;
}

inline constexpr char kConstructor[] = "Constructor";
inline constexpr char kDestructor[] = "Destructor";
inline constexpr char kUpdate[] = "Update";
inline constexpr char kCollision[] = "Collision";
inline constexpr char kRemoveShared[] = "RemoveSharedValues";

class ObjectsTest : public physicstest::PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        File_Init();
        Wad_Init();
        Config_Open();
        VhPick_Init();
        Callback_InitRegistry();
        Object_InitManager();
        Object_SetPhysicsWorld(world);
        Object_InitDefCache();
        pool = Object_CreateWorldSlot();
        ASSERT_NE(pool, nullptr);
        g_recorder = &recorder;
        Callback_Register("Test_Constructor", Recorded<kConstructor>);
        Callback_Register("Test_Destructor", Recorded<kDestructor>);
        Callback_Register("Test_Update", Recorded<kUpdate>);
        Callback_Register("Test_Collision", Recorded<kCollision>);
        Callback_Register("Test_RemoveSharedValues", Recorded<kRemoveShared>);
    }
    void TearDown() override
    {
        Object_SetLevelFrame(nullptr);
        Object_ShutdownDefCache();
        Object_ShutdownManager();
        Callback_ShutdownRegistry();
        g_recorder = nullptr;
        PhysicsTest::TearDown();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }

    // Compiles a definition file: `lines` ("Key = value" each) under group
    // "Object", section "Description".
    void PutDefinition(const std::string& path, const std::vector<std::string>& lines)
    {
        std::string text = "Object\n    Description\n";
        for (const std::string& line : lines) text += "        " + line + "\n";
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(path, text, "DATA", &error)) << error;
    }

    // The definition file `path` made of `lines`, read into an ObjectDef the
    // way Object_LoadDefinition reads it.
    ObjectDef ReadDefinition(const std::vector<std::string>& lines)
    {
        PutDefinition("Objects\\Probe.cfg", lines);
        ObjectDef def;
        ConfigNode* config = Config_Load("Objects\\Probe.cfg");
        EXPECT_NE(config, nullptr);
        Config_SetSection(config, "Object");
        Config_SetSubSection(config, "Description");
        Object_ReadDefinition(config, &def);
        Config_Close(config);
        return def;
    }

    // An object from a one-off definition file.
    Object* Make(const std::string& type, const std::vector<std::string>& lines, ObjectList* into = nullptr)
    {
        PutDefinition("Objects\\" + type + ".cfg", lines);
        return Object_LoadDefinition(("Objects\\" + type + ".cfg").c_str(), nullptr, into ? into : pool);
    }

    // A frame at `position` below a root at the origin, as level frames
    // and viewers hang.
    Frame* FrameAt(const GrV3d& position)
    {
        if (!scene_) scene_ = Frame_Create(nullptr);
        Frame* f = Frame_Create(scene_);
        Frame_SetPosition(f, &position);
        Frame_UpdateWorldMatrix(f);
        return f;
    }

    ObjectList* pool = nullptr;
    Recorder recorder;

private:
    Frame* scene_ = nullptr; // destroyed with the frame pool
};

} // namespace objectstest
