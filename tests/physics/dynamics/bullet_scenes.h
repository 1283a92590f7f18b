/*
 * Rebuilds a Scene as a Bullet world, steps it and samples body poses into a Record. runBullet
 * constructs a BulletWorld, whose constructor passes the ground and then the scene's bodies
 * through add. poses reads the bodies back without the ground, once before the first step and once
 * after each frame. Shapes, bodies and motion states are plain pointers shared with Bullet, so the
 * lists that hold them must live until the destructor frees them.
 */
#pragma once
// The scenes of rest_scenes.h in Bullet's discrete dynamics world, one
// substep a 60 Hz frame, with the same pair friction and restitution, so
// that its records give the figures of the same scenes beside ours.
// Included only where the build links Bullet.

#include <btBulletDynamicsCommon.h>

#include "tests/physics/dynamics/rest_scenes.h"

namespace rest_scenes {

// Member order matters: world takes the addresses of the four members above it, and as members die
// in reverse order it goes before them.
struct BulletWorld {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    // Bullet's mesh array keeps pointers into indices and vertices, so neither may be resized once
    // mesh is built.
    std::vector<int> indices;
    std::vector<btScalar> vertices;
    btTriangleIndexVertexArray* mesh = nullptr;
    std::vector<btCollisionShape*> shapes;
    std::vector<btRigidBody*> bodies; // the ground first
    std::vector<btDefaultMotionState*> states;

    // Takes ownership of shape. A mass of 0 makes a static body, whose inertia stays zero.
    btRigidBody* add(btCollisionShape* shape, const btTransform& at, float mass, float friction, float restitution)
    {
        shapes.push_back(shape);
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
        auto* motion = new btDefaultMotionState(at);
        btRigidBody::btRigidBodyConstructionInfo info(mass, motion, shape, inertia);
        info.m_friction = friction;
        info.m_restitution = restitution;
        auto* body = new btRigidBody(info);
        world.addRigidBody(body);
        bodies.push_back(body);
        states.push_back(motion);
        return body;
    }

    explicit BulletWorld(const Scene& s)
    {
        world.setGravity(btVector3(0, -kGravity, 0));
        // Bullet multiplies the two friction values where we take the root of
        // their product: the root of the pair value on each side gives the same
        // coefficient.  Restitution is a product in both.
        const float friction = std::sqrt(s.friction);
        btCollisionShape* ground = nullptr;
        switch (s.ground) {
        case Ground::PLANE: ground = new btStaticPlaneShape(btVector3(0, 1, 0), 0); break;
        case Ground::SLOPE: {
            const phVector4 n = slopeNormal(s);
            ground = new btStaticPlaneShape(btVector3(n.x, n.y, n.z), 0);
            break;
        }
        case Ground::SLOPE_MESH:
        case Ground::TWO_TRIANGLES:
        case Ground::FLAT_MESH: {
            std::vector<phVector4> v;
            std::vector<uint16_t> t;
            groundMesh(s.ground, v, t, s.slopeDegrees);
            // Drops the fourth word of each vertex, which gives the tight stride of three scalars
            // passed below.
            for (const phVector4& p : v) vertices.insert(vertices.end(), {p.x, p.y, p.z});
            indices.assign(t.begin(), t.end());
            mesh = new btTriangleIndexVertexArray(static_cast<int>(indices.size() / 3), indices.data(), 3 * sizeof(int),
                                                  static_cast<int>(v.size()), vertices.data(), 3 * sizeof(btScalar));
            ground = new btBvhTriangleMeshShape(mesh, true);
            break;
        }
        }
        btTransform identity;
        identity.setIdentity();
        // Restitution 1 leaves the product at the body's own value: 0.3 * 1 = 0.3. Friction 0.25
        // puts 0.5 on each side, and 0.5 * 0.5 = 0.25.
        add(ground, identity, 0.0f, friction, 1.0f);

        const float slope = Tilted(s.ground) ? s.slopeDegrees * 3.14159265f / 180.0f : 0.0f;
        for (const Body& b : s.bodies) {
            const bool sphere = b.shape == Shape::SPHERE;
            btCollisionShape* shape = sphere ? static_cast<btCollisionShape*>(new btSphereShape(0.5f))
                                             : new btBoxShape(btVector3(b.half.x, b.half.y, b.half.z));
            // Boxes are turned about z to lie flat on a tilted ground; spheres need no turn.
            const btQuaternion turn(btVector3(0, 0, 1), sphere ? 0.0f : slope);
            const btQuaternion own(b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w);
            // The body's own rotation applies first, then the slope's. The centre is used as
            // given, not turned.
            btTransform at(turn * own, btVector3(b.centre.x, b.centre.y, b.centre.z));
            // A body restitution of 0 means "take the scene's", so a body cannot ask for 0 by
            // itself.
            btRigidBody* body = add(shape, at, 1.0f, friction, b.restitution != 0.0f ? b.restitution : s.restitution);
            body->setLinearVelocity(btVector3(b.velocity.x, b.velocity.y, b.velocity.z));
            // Without this Bullet would put resting bodies to sleep by default.
            if (!s.sleeping) body->setActivationState(DISABLE_DEACTIVATION);
        }
    }
    ~BulletWorld()
    {
        // Bodies go first because they point to the motion states and shapes; the mesh goes last
        // because the ground shape reads it.
        for (btRigidBody* b : bodies) {
            world.removeRigidBody(b);
            delete b;
        }
        for (btDefaultMotionState* m : states) delete m;
        for (btCollisionShape* c : shapes) delete c;
        delete mesh;
    }
    BulletWorld(const BulletWorld&) = delete;
    BulletWorld& operator=(const BulletWorld&) = delete;

    std::vector<Record::Pose> poses() const
    {
        auto vec = [](const btVector3& v) { return phVector4{v.x(), v.y(), v.z()}; };
        std::vector<Record::Pose> out;
        // Starts at 1 to skip the ground, so entry 0 is the scene's first body.
        for (size_t i = 1; i < bodies.size(); ++i) {
            const btTransform& t = bodies[i]->getCenterOfMassTransform();
            Record::Pose p;
            p.centre = vec(t.getOrigin());
            p.x = vec(t.getBasis().getColumn(0));
            p.up = vec(t.getBasis().getColumn(1));
            p.z = vec(t.getBasis().getColumn(2));
            p.velocity = vec(bodies[i]->getLinearVelocity());
            p.stepVelocity = p.velocity; // the velocity it moved with
            p.asleep = bodies[i]->getActivationState() == ISLAND_SLEEPING;
            out.push_back(p);
        }
        return out;
    }
};

inline Record runBullet(const Scene& s)
{
    BulletWorld w(s);
    Record r;
    r.start = w.poses();
    // Rounds, since a quotient such as 119.9999 would lose a frame if truncated.
    const int frames = static_cast<int>(std::lround(s.seconds / kFrame));
    for (int i = 0; i < frames; ++i) {
        // Frame time equals the fixed step, so each call makes one whole substep and leaves no
        // time over.
        w.world.stepSimulation(kFrame, 1, kFrame);
        r.frames.push_back(w.poses());
    }
    return r;
}

} // namespace rest_scenes
