// What the projectile tests run over: the game-object fixture with the
// projectile module started, and helpers that write the projectile list,
// projectile files and weapon files through the configuration compiler.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/string.h"
#include "engine/objects/projectile.h"
#include "physics/collide/facade.h"
#include "physics/collide/manager.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "tests/engine/objects/objects_fixture.h"

namespace projectiletest {

inline constexpr float kStep = 0.02f; // one physics sub-step a frame
inline constexpr float kPi = 3.14159265358979f;

inline float Deg(float degrees) { return degrees / 180.0f * kPi; }

// One projectile file entry of the list and its file.
struct ProjectileSpec {
    std::string name; // entry name
    uint32_t numInWorld;
    std::string type;              // projectileType
    std::vector<std::string> data; // further "key = value" lines of projectileData
    std::vector<std::pair<std::string, std::vector<std::string>>> modes; // mode name, its lines
    std::vector<std::string> object;                                     // further lines of the object description
};

class ProjectileTest : public objectstest::ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        ObjectCollision_RegisterListeners();
        Projectile_Init();
    }
    void TearDown() override
    {
        for (ProjectileLauncher*& l : launchers_) Projectile_FreeLauncher(&l);
        Projectile_Shutdown();
        ObjectsTest::TearDown();
    }

    static void Compile(const std::string& name, const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo(name, text, "DATA", &error)) << name << ": " << error;
    }

    static std::string FileOf(const std::string& entry) { return "Configs\\Projectiles\\" + entry + ".cfg"; }

    // Writes every projectile file and the list naming them, then reads it.
    void PutProjectiles(const std::vector<ProjectileSpec>& specs)
    {
        std::string list = "projectileTypes\n";
        for (const ProjectileSpec& s : specs) {
            list += "    " + s.name + "\n";
            list += "        projectileFilename = " + FileOf(s.name) + "\n";
            list += "        numInWorld = " + std::to_string(s.numInWorld) + "\n";
            std::string text = "Object\n    Description\n";
            std::vector<std::string> object = {"Name = " + s.name,
                                               "PhysicalModel = SPHERE 0.25",
                                               "Mass = 1",
                                               "Constructor = Projectile_Type_Constructor",
                                               "Destructor = Projectile_Type_Destructor",
                                               "Update = Projectile_Type_Update",
                                               "Collision = Projectile_Type_Collision"};
            object.insert(object.end(), s.object.begin(), s.object.end());
            for (const std::string& line : object) text += "        " + line + "\n";
            text += "projectileData\n    projectileType = " + s.type + "\n";
            for (const std::string& line : s.data) text += "    " + line + "\n";
            if (!s.modes.empty()) text += "    projectileModes\n";
            for (const auto& [mode, lines] : s.modes) {
                text += "        " + mode + "\n";
                for (const std::string& line : lines) text += "            " + line + "\n";
            }
            Compile(FileOf(s.name), text);
        }
        Compile("configs\\projectiles\\projectileDefs.cfg", list);
        ASSERT_EQ(Projectile_LoadDefs("configs\\projectiles\\projectileDefs.cfg"), 1);
    }

    // A weapon file: groups of items ("group/item" -> lines), ammunition
    // defaults (name -> count), under "<prefix>::projectiles" when a prefix
    // is given. Returns the launcher, freed with the fixture.
    struct Item {
        std::string group, item;
        std::vector<std::string> lines;
    };
    ProjectileLauncher* Launcher(const std::vector<Item>& items,
                                 const std::vector<std::pair<std::string, int>>& ammo = {},
                                 const std::string& prefix = "", const std::string& path = "Configs\\Weapon.cfg")
    {
        std::string indent = prefix.empty() ? "" : "    ";
        std::string text;
        if (!prefix.empty()) {
            // "A::B" prefixes nest as sections.
            std::string p = prefix, depth;
            size_t at;
            while ((at = p.find("::")) != std::string::npos) {
                text += depth + p.substr(0, at) + "\n";
                depth += "    ";
                p = p.substr(at + 2);
            }
            text += depth + p + "\n" + depth + "    projectiles\n";
            indent = depth + "        ";
        }
        text += indent + "projectileGroups\n";
        std::string group;
        for (const Item& i : items) {
            if (i.group != group) text += indent + "    " + (group = i.group) + "\n";
            text += indent + "        " + i.item + "\n";
            for (const std::string& line : i.lines) text += indent + "            " + line + "\n";
        }
        if (!ammo.empty()) text += indent + "projectileAmmoDefaults\n";
        for (const auto& [name, count] : ammo)
            text += indent + "    " + name + "\n" + indent + "        defaultAmmo = " + std::to_string(count) + "\n";
        Compile(path, text);
        ProjectileLauncher* l = Projectile_LoadFile(path.c_str(), prefix.empty() ? nullptr : prefix.c_str());
        if (l) launchers_.push_back(l);
        return l;
    }
    void Free(ProjectileLauncher* l)
    {
        for (ProjectileLauncher*& held : launchers_)
            if (held == l) Projectile_FreeLauncher(&held);
    }

    // One race frame: projectiles, then physics.
    void Frames(int n, float dt = kStep)
    {
        for (int i = 0; i < n; ++i) {
            Projectile_UpdateAll(dt);
            VhWorld_Step(world, dt);
        }
    }
    void NoGravity()
    {
        const GrV3d zero = {0.0f, 0.0f, 0.0f};
        VhWorld_SetGravity(world, &zero);
    }
    static GrV3d Position(Object* o)
    {
        GrV3d p;
        VhBody_GetPosition(o->body, &p);
        return p;
    }
    static bool InFlight(Object* o)
    {
        const ProjectileObject* d = Projectile_GetData(o);
        return d && (d->state & kProjectileInFlight);
    }
    // Fires the group's current item (launcher id 1) and launches it.
    Object* Shoot(ProjectileLauncher* l, const GrV3d& at, const GrV3d& forward = {0, 0, 1}, const GrV3d& up = {0, 1, 0},
                  VhBody* firingBody = nullptr, uint32_t id = 1)
    {
        Object* o = Projectile_Fire(Projectile_GetCurrentItem(Projectile_GetCurrentGroup(l)), id, l);
        if (o) {
            EXPECT_EQ(Projectile_Launch(o, &at, &forward, &up, id, firingBody), 1);
        }
        return o;
    }

private:
    std::vector<ProjectileLauncher*> launchers_;
};

// Each component within `tolerance`; `what` names the case on failure.
inline void ExpectNear(const GrV3d& got, const GrV3d& want, float tolerance, const std::string& what = "")
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

} // namespace projectiletest
