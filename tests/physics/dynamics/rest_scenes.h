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
    SLOPE_MESH,    // the same slope as a mesh: cells of 1 m, 90 m down it and 10 m across
    TWO_TRIANGLES, // a 20 m square of two triangles at y = 0
    FLAT_MESH,     // 224 x 224 cells of 1 m, 100352 triangles, at y = 0
};

// Whether the ground is the tilted one (a plane or a mesh).
inline bool Tilted(Ground g) { return g == Ground::SLOPE || g == Ground::SLOPE_MESH; }

enum class Shape { BOX, SPHERE }; // 1 m: box edge, sphere diameter

struct Body {
    Shape shape = Shape::BOX;
    phVector4 centre;
    phVector4 velocity;
    float restitution = 0.0f;
    phQuaternion rotation = phIdentityQuaternion; // after the slope's turn
    phVector4 half{0.5f, 0.5f, 0.5f};             // a box's half extents
};

// Height of a body's centre above the surface it rests on: a sphere's
// radius, a box's half height (the scenes' boxes that are not cubes come
// to rest on their bottom face).
inline float restingHeight(const Body& b) { return b.shape == Shape::SPHERE ? 0.5f : b.half.y; }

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
    bool sleeping = false;   // the freeze checker puts still bodies to sleep
    bool trees = false;      // fixed meshes carry k-DOP trees rather than BVM code
    bool turnedBody = false; // a SLOPE_MESH made flat, tilted by its body's turn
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
        phVector4 up;           // the body's y axis in the world
        phVector4 x, z;         // its other two axes
        phVector4 velocity;     // the body's velocity as the simulator holds it
        phVector4 stepVelocity; // the one it moved with over the frame's step
        bool asleep = false;    // deactivated by the simulator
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
    const phVector4 up = Tilted(s.ground) ? slopeNormal(s) : phVector4{0.0f, 1.0f, 0.0f};
    float sum = 0.0f;
    for (size_t i = from; i < n; ++i) sum += phDot(r.at(i, body).centre, up);
    return sum / static_cast<float>(n - from);
}

// Lowest centre height above the ground surface over the whole run.
inline float lowest(const Scene& s, const Record& r, size_t body)
{
    const phVector4 up = Tilted(s.ground) ? slopeNormal(s) : phVector4{0.0f, 1.0f, 0.0f};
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

// Height of the body's lowest point above the ground surface (negative
// when it is sunk into it): a box's lowest corner, a sphere's lowest point.
inline float lowestPoint(const Scene& s, const Record& r, size_t frame, size_t body)
{
    const phVector4 up = Tilted(s.ground) ? slopeNormal(s) : phVector4{0.0f, 1.0f, 0.0f};
    const Record::Pose& p = r.at(frame, body);
    const float centre = phDot(p.centre, up);
    const Body& b = s.bodies[body];
    if (b.shape == Shape::SPHERE) return centre - 0.5f;
    return centre - (b.half.x * std::fabs(phDot(p.x, up)) + b.half.y * std::fabs(phDot(p.up, up)) +
                     b.half.z * std::fabs(phDot(p.z, up)));
}

// Deepest sinking of the body's lowest point into the ground over the run
// (0 when it never went below the surface).
inline float sunk(const Scene& s, const Record& r, size_t body)
{
    float deepest = 0.0f;
    for (size_t i = 0; i < r.frames.size(); ++i) deepest = std::max(deepest, -lowestPoint(s, r, i, body));
    return deepest;
}

// Seconds the body's lowest point spent more than `depth` below the ground.
inline float sunkFor(const Scene& s, const Record& r, size_t body, float depth)
{
    size_t frames = 0;
    for (size_t i = 0; i < r.frames.size(); ++i) frames += lowestPoint(s, r, i, body) < -depth ? 1 : 0;
    return static_cast<float>(frames) * kFrame;
}

// Time from which the body stays within 1 cm of where it ends the run.
inline float stillFrom(const Record& r, size_t body)
{
    const phVector4 end = r.frames.back()[body].centre;
    size_t last = 0; // frames before this one strayed
    for (size_t i = 0; i < r.frames.size(); ++i)
        if (phLength(r.at(i, body).centre - end) > 0.01f) last = i + 1;
    return static_cast<float>(last) * kFrame;
}

// The frames at which the body went to sleep.
inline std::vector<size_t> fallsAsleep(const Record& r, size_t body)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const bool before = i == 0 ? r.start[body].asleep : r.at(i - 1, body).asleep;
        if (r.at(i, body).asleep && !before) out.push_back(i);
    }
    return out;
}

// What a run with sleeping says of one body falling asleep: where and how
// fast it was when it did, and when it last did.
struct Sleep {
    bool asleepAtEnd = false;
    float lastAsleepAt = 0.0f; // time it last fell asleep (the run's length if never)
    float worstHeight = 0.0f;  // largest centre height above the surface at a falling asleep
    float worstOff = 0.0f;     // largest distance from where it ends at a falling asleep
    float worstSpeed = 0.0f;   // largest speed over the frame before a falling asleep
    bool stoppedAsleep = true; // every frame asleep reports zero velocity
};

inline Sleep sleepOf(const Scene& s, const Record& r, size_t body)
{
    const phVector4 up = Tilted(s.ground) ? slopeNormal(s) : phVector4{0.0f, 1.0f, 0.0f};
    Sleep out;
    out.lastAsleepAt = static_cast<float>(r.frames.size()) * kFrame;
    out.asleepAtEnd = r.frames.back()[body].asleep;
    const phVector4 end = r.frames.back()[body].centre;
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const Record::Pose& p = r.at(i, body);
        if (p.asleep && phLengthSquared(p.velocity) != 0.0f) out.stoppedAsleep = false;
        const Record::Pose& before = i == 0 ? r.start[body] : r.at(i - 1, body);
        if (!p.asleep || before.asleep) continue;
        out.lastAsleepAt = static_cast<float>(i + 1) * kFrame;
        out.worstHeight = std::max(out.worstHeight, phDot(p.centre, up));
        out.worstOff = std::max(out.worstOff, phLength(p.centre - end));
        out.worstSpeed = std::max(out.worstSpeed, phLength(p.centre - before.centre) / kFrame);
    }
    return out;
}

// The triangles of a mesh ground, at y = 0 (the slope's turned up about z
// by `degrees`, its cells running from 80 m down the slope to 10 m up it).
inline void groundMesh(Ground ground, std::vector<phVector4>& v, std::vector<uint16_t>& t, float degrees = 0.0f)
{
    v.clear();
    t.clear();
    if (ground == Ground::SLOPE_MESH) {
        const float a = degrees * 3.14159265f / 180.0f;
        constexpr int along = 90, across = 10;
        for (int j = 0; j <= across; ++j)
            for (int i = 0; i <= along; ++i) {
                const float x = static_cast<float>(i - 80), z = static_cast<float>(j - across / 2);
                v.push_back({x * std::cos(a), x * std::sin(a), z});
            }
        for (int j = 0; j < across; ++j)
            for (int i = 0; i < along; ++i) {
                const int q = j * (along + 1) + i, r = q + 1, c = q + along + 1, d = c + 1;
                for (int k : {q, c, r, r, c, d}) t.push_back(static_cast<uint16_t>(k));
            }
        return;
    }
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
        case Ground::SLOPE_MESH:
        case Ground::TWO_TRIANGLES:
        case Ground::FLAT_MESH: {
            ground = scene.newBody({});
            std::vector<phVector4> v;
            std::vector<uint16_t> t;
            groundMesh(s.ground, v, t, s.turnedBody ? 0.0f : s.slopeDegrees);
            scene.addMesh(ground, v, t, 0.0f);
            scene.place(
                ground, {},
                phQuaternion(s.turnedBody ? s.slopeDegrees * 3.14159265f / 180.0f : 0.0f, {0.0f, 0.0f, 1.0f, 0.0f}));
            scene.facade->addBody(ground);
            break;
        }
        }
        ground->friction = s.friction;
        ground->restitution = 1.0f;

        const float slope = Tilted(s.ground) ? s.slopeDegrees * 3.14159265f / 180.0f : 0.0f;
        const phQuaternion turn(slope, {0.0f, 0.0f, 1.0f, 0.0f});
        for (const Body& b : s.bodies) {
            phRigidBody* body = nullptr;
            if (b.shape == Shape::SPHERE) {
                body = scene.sphere(b.centre, 0.5f);
            } else {
                body = scene.newBody(b.centre);
                scene.addBox(body, b.half, 1.0f);
                phQuaternion rotation;
                turn.multiply(b.rotation, rotation);
                scene.place(body, b.centre, rotation);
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
        for (const phRigidBody* b : bodies) {
            Record::Pose p;
            p.centre = b->centreOfMass;
            p.up = b->transform.transformDirection({0.0f, 1.0f, 0.0f});
            p.x = b->transform.transformDirection({1.0f, 0.0f, 0.0f});
            p.z = b->transform.transformDirection({0.0f, 0.0f, 1.0f});
            p.velocity = b->linearVelocity;
            p.stepVelocity = b->getStepVelocity();
            p.asleep = !b->isActive();
            out.push_back(p);
        }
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

inline Scene slope(const char* name, float degrees, float friction, float seconds, Ground ground = Ground::SLOPE)
{
    Scene s = scene(name, ground, {box(onSlope(degrees, 0.0f))});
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
    out.push_back(
        slope("box placed on a 30-degree slope made as a mesh, friction 0.1", 30.0f, 0.1f, 4.0f, Ground::SLOPE_MESH));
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

// Scenes with sleeping on: bodies that bounce, fall onto a fine mesh and
// rest on a slope, for where and when the bodies fall asleep and how deep
// they sink.
inline std::vector<Scene> sleepScenes()
{
    std::vector<Scene> out;
    out.push_back(
        scene("spheres (e = 0.3, 0.5, 0.7) bouncing on a plane", Ground::PLANE,
              {ball({-3.0f, 1.5f, 0.0f}, 0.3f), ball({0.0f, 2.5f, 0.0f}, 0.5f), ball({3.0f, 1.5f, 0.0f}, 0.7f)}));
    Scene onPlane = scene("box (e = 0.2) dropped 1.9 m on a plane", Ground::PLANE, {box({0.3f, 2.4f, 0.3f})});
    onPlane.restitution = 0.2f;
    out.push_back(onPlane);
    Scene drop =
        scene("box (e = 0.2) dropped 2.6 m on a 100k-triangle mesh", Ground::FLAT_MESH, {box({0.3f, 3.1f, 0.3f})});
    drop.restitution = 0.2f;
    out.push_back(drop);
    // Corner first, turned off the balance so that it topples.
    Body corner = box({0.3f, 2.5f, 0.3f});
    const phQuaternion tip(0.6154797f + 0.15f, {1.0f, 0.0f, 0.0f, 0.0f}), roll(0.7853982f, {0.0f, 0.0f, 1.0f, 0.0f});
    tip.multiply(roll, corner.rotation);
    out.push_back(scene("box dropped 2 m corner first on a 100k-triangle mesh", Ground::FLAT_MESH, {corner}));
    // It lands on an edge and rocks onto a face, a corner striking the
    // mesh while it already overlaps it.
    Body rocking = box({0.217811f, 1.181022f, 0.237865f});
    rocking.rotation = phQuaternion(-0.954292f, 0.227152f, 0.039432f, -0.190195f);
    Scene rock = scene("box (e = 0.3) dropped tilted from 1.2 m on a 100k-triangle mesh", Ground::FLAT_MESH, {rocking});
    rock.restitution = 0.3f;
    out.push_back(rock);
    // A kart's chassis, pitched and rolled so that one corner strikes
    // first, bounces onto its other corners and settles on its floor.
    Body chassis = box({0.3f, 1.2f, 0.3f});
    chassis.half = {0.7f, 0.2f, 0.45f};
    const phQuaternion pitch(0.21f, {1.0f, 0.0f, 0.0f, 0.0f}), bank(0.14f, {0.0f, 0.0f, 1.0f, 0.0f});
    pitch.multiply(bank, chassis.rotation);
    Scene kart = scene("kart-sized box (e = 0.2) dropped corner first from 1 m on a 100k-triangle mesh",
                       Ground::FLAT_MESH, {chassis});
    kart.restitution = 0.2f;
    out.push_back(kart);
    out.push_back(slope("box placed on a 20-degree slope, friction 0.5", 20.0f, 0.5f, 5.0f));
    out.push_back(
        slope("box placed on a 20-degree slope made as a mesh, friction 0.5", 20.0f, 0.5f, 5.0f, Ground::SLOPE_MESH));
    for (Scene& s : out) {
        s.sleeping = true;
        s.seconds = 5.0f;
    }
    return out;
}

} // namespace rest_scenes
