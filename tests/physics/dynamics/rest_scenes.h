#pragma once
// Scenes of bodies at rest, stacked, on slopes and bouncing, set up as the
// engine sets up its world: the phantom subspace stepped once per 1/60 s
// frame (the engine's substep count for a 60 Hz frame), gravity 9.81, 1 kg
// bodies of 1 m, collision tolerance 0.1 unless a scene says otherwise.  A
// scene is a description that any simulator can build; `runOurs` steps it
// in this library and records every body's pose each frame, and the
// figures below are read from such a record, so that another simulator's
// record of the same scene gives comparable figures.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "physics/dynamics/collection.h"
#include "physics/dynamics/freeze.h"
#include "physics/dynamics/world.h"
#include "tests/physics/collide/scene_fixture.h"

namespace rest_scenes {

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kGravity = 9.81f;

enum class Ground {
    PLANE,         // y = 0
    SLOPE,         // a plane through the origin rising with x at `slopeDegrees`
    TWO_TRIANGLES, // a 20 m square of two triangles at y = 0
    FLAT_MESH,     // 224 x 224 cells of 1 m, 100352 triangles, at y = 0
};

enum class Shape { BOX, SPHERE }; // 1 m: box edge, sphere diameter

struct Body {
    Shape shape = Shape::BOX;
    phVector4 centre;
    phVector4 velocity;
    float restitution = 0.0f;
};

struct Scene {
    const char* name = "";
    Ground ground = Ground::PLANE;
    float slopeDegrees = 0.0f;
    // Pair values: the friction coefficient and the restitution of each
    // body-ground and body-body pair (a body's own restitution, when not 0,
    // replaces `restitution` for its pairs with the ground).
    float friction = 0.5f;
    float restitution = 0.0f;
    std::vector<Body> bodies;
    float seconds = 5.0f;
    float tolerance = 0.1f;
    bool sleeping = false; // the freeze checker puts still bodies to sleep
    bool trees = false;    // fixed meshes carry k-DOP trees rather than BVM code
};

// A box resting on the slope with its centre `along` metres up the slope
// from the origin (boxes are turned to lie flat on the slope).
inline phVector4 onSlope(float degrees, float along, float lift = 0.0f)
{
    const float a = degrees * 3.14159265f / 180.0f;
    const phVector4 n{-std::sin(a), std::cos(a), 0.0f};
    const phVector4 up{std::cos(a), std::sin(a), 0.0f};
    return up * along + n * (0.5f + lift);
}

// Every body's pose after each frame.
struct Record {
    struct Pose {
        phVector4 centre;
        phVector4 up; // the body's y axis in the world
    };
    std::vector<std::vector<Pose>> frames; // [frame][body]
    std::vector<Pose> start;

    size_t bodies() const { return start.size(); }
    const Pose& at(size_t frame, size_t body) const { return frames[frame][body]; }
};

// ---------------------------------------------------------------------------
// Figures

// The slope's unit downhill direction and surface normal.
inline phVector4 slopeDown(const Scene& s)
{
    const float a = s.slopeDegrees * 3.14159265f / 180.0f;
    return {-std::cos(a), -std::sin(a), 0.0f};
}
inline phVector4 slopeNormal(const Scene& s)
{
    const float a = s.slopeDegrees * 3.14159265f / 180.0f;
    return {-std::sin(a), std::cos(a), 0.0f};
}

// Height of the centre above the ground surface (along the slope's normal
// on a slope), averaged over the last half second.
inline float restHeight(const Scene& s, const Record& r, size_t body)
{
    const size_t n = r.frames.size(), from = n - std::min<size_t>(n, 30);
    const phVector4 up = s.ground == Ground::SLOPE ? slopeNormal(s) : phVector4{0.0f, 1.0f, 0.0f};
    float sum = 0.0f;
    for (size_t i = from; i < n; ++i) sum += phDot(r.at(i, body).centre, up);
    return sum / static_cast<float>(n - from);
}

// Lowest centre height above the ground surface over the whole run.
inline float lowest(const Scene& s, const Record& r, size_t body)
{
    const phVector4 up = s.ground == Ground::SLOPE ? slopeNormal(s) : phVector4{0.0f, 1.0f, 0.0f};
    float low = phDot(r.start[body].centre, up);
    for (const auto& f : r.frames) low = std::min(low, phDot(f[body].centre, up));
    return low;
}

// Peak-to-peak height over the last `seconds` of the run.
inline float jitter(const Record& r, size_t body, float seconds)
{
    const size_t n = r.frames.size();
    const size_t from = n - std::min(n, static_cast<size_t>(seconds / kFrame));
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (size_t i = from; i < n; ++i) {
        lo = std::min(lo, r.at(i, body).centre.y);
        hi = std::max(hi, r.at(i, body).centre.y);
    }
    return hi - lo;
}

// Largest horizontal distance from the start position.
inline float drift(const Record& r, size_t body)
{
    float most = 0.0f;
    for (const auto& f : r.frames) {
        const phVector4 d = f[body].centre - r.start[body].centre;
        most = std::max(most, std::sqrt(d.x * d.x + d.z * d.z));
    }
    return most;
}

// Largest turn of the body's y axis from its start, in degrees.
inline float tilt(const Record& r, size_t body)
{
    float least = 1.0f;
    for (const auto& f : r.frames) least = std::min(least, phDot(f[body].up, r.start[body].up));
    return std::acos(std::clamp(least, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
}

// Distance slid down the slope after `seconds`.
inline float slid(const Scene& s, const Record& r, size_t body, float seconds)
{
    const size_t i = std::min(r.frames.size(), static_cast<size_t>(std::lround(seconds / kFrame))) - 1;
    return phDot(r.at(i, body).centre - r.start[body].centre, slopeDown(s));
}

// Heights above the contact position (centre height minus the radius) of
// the start and of every apex after a bounce, while they stay above 1 cm.
inline std::vector<float> apexes(const Record& r, size_t body)
{
    std::vector<float> out{r.start[body].centre.y - 0.5f};
    for (size_t i = 1; i + 1 < r.frames.size(); ++i) {
        const float y = r.at(i, body).centre.y;
        if (y > r.at(i - 1, body).centre.y && y >= r.at(i + 1, body).centre.y && y - 0.5f > 0.01f)
            out.push_back(y - 0.5f);
    }
    return out;
}

// The triangles of a mesh ground, at y = 0.
inline void groundMesh(Ground ground, std::vector<phVector4>& v, std::vector<uint16_t>& t)
{
    v.clear();
    t.clear();
    if (ground == Ground::TWO_TRIANGLES) {
        const float h = 10.0f;
        v = {{-h, 0.0f, -h}, {h, 0.0f, -h}, {h, 0.0f, h}, {-h, 0.0f, h}};
        t = {0, 2, 1, 0, 3, 2};
        return;
    }
    constexpr int cells = 224;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            v.push_back({static_cast<float>(i - cells / 2), 0.0f, static_cast<float>(j - cells / 2)});
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
            for (int k : {a, c, b, b, c, d}) t.push_back(static_cast<uint16_t>(k));
        }
}

// ---------------------------------------------------------------------------
// This library

struct OurWorld {
    explicit OurWorld(const Scene& s, int resolutionType) : scene(s.tolerance)
    {
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        subspace->setResolutionType(resolutionType);
        const float g[4] = {0.0f, -kGravity, 0.0f, 0.0f};
        subspace->setGravity(g);
        subspace->freezeChecker->enabled = s.sleeping ? 1 : 0;
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        subspace->setCollisionFacade(scene.facade);

        // Pair friction is the root of the product of the two values, pair
        // restitution the product: the ground carries the pair friction and
        // restitution 1, each body the pair friction and its restitution.
        phRigidBody* ground = nullptr;
        switch (s.ground) {
        case Ground::PLANE: ground = scene.floor(); break;
        case Ground::SLOPE: {
            ground = scene.newBody({});
            scene.addPlane(ground, slopeNormal(s), 0.0f);
            scene.place(ground, {});
            scene.facade->addBody(ground);
            break;
        }
        case Ground::TWO_TRIANGLES:
        case Ground::FLAT_MESH: {
            ground = scene.newBody({});
            std::vector<phVector4> v;
            std::vector<uint16_t> t;
            groundMesh(s.ground, v, t);
            scene.addMesh(ground, v, t, 0.0f);
            scene.place(ground, {});
            scene.facade->addBody(ground);
            break;
        }
        }
        ground->friction = s.friction;
        ground->restitution = 1.0f;

        const float slope = s.ground == Ground::SLOPE ? s.slopeDegrees * 3.14159265f / 180.0f : 0.0f;
        const phQuaternion turn(slope, {0.0f, 0.0f, 1.0f, 0.0f});
        for (const Body& b : s.bodies) {
            phRigidBody* body = nullptr;
            if (b.shape == Shape::SPHERE) {
                body = scene.sphere(b.centre, 0.5f);
            } else {
                body = scene.newBody(b.centre);
                scene.addBox(body, {0.5f, 0.5f, 0.5f}, 1.0f);
                scene.place(body, b.centre, turn);
                scene.facade->addBody(body);
            }
            body->friction = s.friction;
            body->restitution = b.restitution != 0.0f ? b.restitution : s.restitution;
            body->linearVelocity = b.velocity;
            collection->addBody(body);
            bodies.push_back(body);
        }
    }
    ~OurWorld()
    {
        delete collection;
        delete subspace;
        delete world;
    }
    OurWorld(const OurWorld&) = delete;
    OurWorld& operator=(const OurWorld&) = delete;

    void frame()
    {
        clock += kFrame;
        phWholeAndFraction t;
        t.set(static_cast<float>(clock));
        world->step(t, 1);
    }
    std::vector<Record::Pose> poses() const
    {
        std::vector<Record::Pose> out;
        for (const phRigidBody* b : bodies)
            out.push_back({b->centreOfMass, b->transform.transformDirection({0.0f, 1.0f, 0.0f})});
        return out;
    }

    CollisionScene scene;
    phWorld* world = nullptr;
    phPhantomSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    std::vector<phRigidBody*> bodies;
    double clock = 0.0;
};

inline Record runOurs(const Scene& s, int resolutionType)
{
    const uint8_t savedChoice = phBvmShape::s_useBvmForFixedMeshes;
    phBvmShape::s_useBvmForFixedMeshes = s.trees ? 0 : 1;
    Record r;
    {
        OurWorld w(s, resolutionType);
        r.start = w.poses();
        const int frames = static_cast<int>(std::lround(s.seconds / kFrame));
        for (int i = 0; i < frames; ++i) {
            w.frame();
            r.frames.push_back(w.poses());
        }
    }
    phBvmShape::s_useBvmForFixedMeshes = savedChoice;
    return r;
}

// ---------------------------------------------------------------------------
// The scenes

inline Body box(const phVector4& centre)
{
    Body b;
    b.centre = centre;
    return b;
}

inline Body ball(const phVector4& centre, float restitution)
{
    Body b;
    b.shape = Shape::SPHERE;
    b.centre = centre;
    b.restitution = restitution;
    return b;
}

inline Scene scene(const char* name, Ground ground, std::vector<Body> bodies)
{
    Scene s;
    s.name = name;
    s.ground = ground;
    s.bodies = std::move(bodies);
    return s;
}

inline Scene slope(const char* name, float degrees, float friction, float seconds)
{
    Scene s = scene(name, Ground::SLOPE, {box(onSlope(degrees, 0.0f))});
    s.slopeDegrees = degrees;
    s.friction = friction;
    s.seconds = seconds;
    return s;
}

inline std::vector<Scene> scenes()
{
    std::vector<Scene> out;
    out.push_back(scene("box dropped 2 m on a plane", Ground::PLANE, {box({0.0f, 2.5f, 0.0f})}));
    out.push_back(scene("box dropped 2 m on a 100k-triangle mesh", Ground::FLAT_MESH, {box({0.3f, 2.5f, 0.3f})}));
    out.push_back(scene("sphere (e = 0.5) dropped 2 m on a plane", Ground::PLANE, {ball({0.0f, 2.5f, 0.0f}, 0.5f)}));
    out.push_back(scene("box placed touching a plane", Ground::PLANE, {box({0.0f, 0.5f, 0.0f})}));
    out.push_back(scene("box placed 1 mm inside a plane", Ground::PLANE, {box({0.0f, 0.499f, 0.0f})}));
    out.push_back(scene("box placed touching a 2-triangle mesh", Ground::TWO_TRIANGLES, {box({0.3f, 0.5f, 0.3f})}));
    out.push_back(scene("box placed 1 mm inside a 100k-triangle mesh", Ground::FLAT_MESH, {box({0.3f, 0.499f, 0.3f})}));
    Scene stack = scene("five boxes placed in a stack", Ground::PLANE, {});
    for (int k = 0; k < 5; ++k) stack.bodies.push_back(box({0.0f, 0.5f + static_cast<float>(k), 0.0f}));
    out.push_back(stack);
    out.push_back(slope("box placed on a 20-degree slope, friction 0.5", 20.0f, 0.5f, 5.0f));
    out.push_back(slope("box placed on a 20-degree slope, friction 0.2", 20.0f, 0.2f, 2.0f));
    Scene fine =
        scene("box dropped 2 m on a 2-triangle mesh, tolerance 0.01", Ground::TWO_TRIANGLES, {box({0.3f, 2.5f, 0.3f})});
    fine.tolerance = 0.01f;
    out.push_back(fine);
    Scene treeDrop = scene("box dropped 2 m on a 2-triangle mesh with k-DOP trees", Ground::TWO_TRIANGLES,
                           {box({0.3f, 2.5f, 0.3f})});
    treeDrop.trees = true;
    out.push_back(treeDrop);
    Scene treeInside = scene("box placed 1 mm inside a 2-triangle mesh with k-DOP trees", Ground::TWO_TRIANGLES,
                             {box({0.3f, 0.499f, 0.3f})});
    treeInside.trees = true;
    out.push_back(treeInside);
    return out;
}

} // namespace rest_scenes
