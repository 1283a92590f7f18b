/*
 * Assembles bodies in two stages. The add functions only attach a shape to a body from newBody,
 * while sphere, box, convex and floor also place the body and register it with the facade, ready
 * for detect. A test that builds a body by hand, for instance with several shapes or a non-convex
 * mesh, has to follow the same order: newBody, add shapes, place, facade->addBody.
 */
#pragma once
// A collision scene for tests: bodies with one or more shapes, built from
// simple generated geometry, registered with a collision facade. Everything
// is destroyed with the scene, bodies before their geometry.

#include "physics/base/system.h"
#include "physics/collide/facade.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/geometry/geometry.h"

#include <vector>

struct CollisionScene {
    // The base system starts before the first phNew and stops after the last delete, so each
    // object made here lives within its lifetime. The tolerance given to the facade is read back
    // by place.
    explicit CollisionScene(float tolerance = 0.1f)
    {
        phBaseSystem::init();
        facade = phNew<phCollisionFacade>(MEMCLASS_COLLISION, tolerance);
    }
    // Frees what newBody and geometry recorded, so a test must not delete those objects itself.
    // Geometries go last because shape descriptions refer to them by plain pointer.
    ~CollisionScene()
    {
        for (phRigidBody* b : bodies) delete b;
        delete facade;
        for (phGeometry* g : geometries) delete g;
        phBaseSystem::quit();
    }
    // A copy would hold the same raw pointers and delete them a second time.
    CollisionScene(const CollisionScene&) = delete;
    CollisionScene& operator=(const CollisionScene&) = delete;

    phCollisionManager& manager() { return *facade->getManager(); }

    // A body at `position` (mass 0 makes it fixed), not yet in the facade.
    phRigidBody* newBody(const phVector4& position)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        // Recorded at creation, so the body is freed even if the test never adds it to the facade.
        bodies.push_back(b);
        b->setPositionAndRotation(position, phIdentityQuaternion);
        return b;
    }
    // Covers only the shapes attached so far: one added later gets no box from this call, so call
    // place again after adding it.
    void place(phRigidBody* b, const phVector4& position, const phQuaternion& rotation = phIdentityQuaternion)
    {
        b->setPositionAndRotation(position, rotation);
        for (phShape* s : b->getShapes()) s->computeAabb(facade->getTolerance());
    }
    // The offset is relative to the body, which lets one body carry several spheres. A mass of 0
    // fixes the whole body for good.
    phShape* addSphere(phRigidBody* b, float radius, float mass, const phVector4& offset = {})
    {
        phShapeDescription d;
        d.kind = PH_SHAPE_SPHERE;
        d.radius = radius;
        d.mass = mass;
        d.transform.setTranslation(offset);
        return b->addShape(d);
    }
    // Takes no mass, because a plane fixes its body whatever the other shapes weigh.
    phShape* addPlane(phRigidBody* b, const phVector4& normal, float distance)
    {
        phShapeDescription d;
        d.kind = PH_SHAPE_PLANE;
        d.planeNormal = normal;
        d.planeDistance = distance;
        return b->addShape(d);
    }
    phGeometry* geometry(const std::vector<phVector4>& vertices, const std::vector<uint16_t>& triangles)
    {
        phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
        g->appendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        // Three indices make a triangle, so the 36 indices of a box give 12; an incomplete triple
        // at the end is not counted.
        g->appendTriangles(triangles.data(), static_cast<uint32_t>(triangles.size() / 3));
        geometries.push_back(g);
        return g;
    }
    // A convex box of half extents `h` centred on the shape origin.
    phShape* addBox(phRigidBody* b, const phVector4& h, float mass)
    {
        std::vector<phVector4> v;
        // Bits 0, 1 and 2 of k choose the sign of x, y and z: corner 5 (binary 101) is (h.x, -h.y,
        // h.z). The triangles below depend on this numbering, and all of them wind clockwise seen
        // from outside the box.
        for (int k = 0; k < 8; ++k) v.push_back({(k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z});
        // Two triangles per face, corners named by their sign bits.
        const std::vector<uint16_t> t = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                         2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
        return addConvex(b, v, t, mass);
    }
    // A mesh shape marked convex.
    phShape* addConvex(phRigidBody* b, const std::vector<phVector4>& v, const std::vector<uint16_t>& t, float mass)
    {
        phShapeDescription d;
        d.kind = PH_SHAPE_GEOMETRY;
        d.geometry = geometry(v, t);
        d.mass = mass;
        // The one setting that differs from addMesh. The vertices are not tested for convexity
        // here, so the caller must pass a convex set.
        d.convexCount = 1;
        return b->addShape(d);
    }
    // A non-convex mesh shape.
    phShape* addMesh(phRigidBody* b, const std::vector<phVector4>& v, const std::vector<uint16_t>& t, float mass)
    {
        phShapeDescription d;
        d.kind = PH_SHAPE_GEOMETRY;
        d.geometry = geometry(v, t);
        d.mass = mass;
        return b->addShape(d);
    }

    phRigidBody* sphere(const phVector4& centre, float radius, float mass = 1.0f)
    {
        phRigidBody* b = newBody(centre);
        addSphere(b, radius, mass);
        // Placed a second time because newBody ran before the shape existed; this computes the
        // shape's box before the facade receives the body. The other registering helpers keep the
        // same order.
        place(b, centre);
        facade->addBody(b);
        return b;
    }
    phRigidBody* box(const phVector4& centre, const phVector4& half, float mass = 1.0f)
    {
        phRigidBody* b = newBody(centre);
        addBox(b, half, mass);
        place(b, centre);
        facade->addBody(b);
        return b;
    }
    phRigidBody* convex(const phVector4& centre, const std::vector<phVector4>& v, const std::vector<uint16_t>& t,
                        float mass = 1.0f)
    {
        phRigidBody* b = newBody(centre);
        addConvex(b, v, t, mass);
        place(b, centre);
        facade->addBody(b);
        return b;
    }
    // The half-space below y = height.
    phRigidBody* floor(float height = 0.0f)
    {
        phRigidBody* b = newBody({});
        // With an upward normal the distance is the height itself: floor(2) puts the surface at y
        // = 2.
        addPlane(b, {0.0f, 1.0f, 0.0f}, height);
        place(b, {});
        facade->addBody(b);
        return b;
    }

    // One detection pass from fresh results.
    void detect(bool keepTolerated = false)
    {
        // Clearing first keeps the results of an earlier pass from mixing with the new ones when a
        // test detects repeatedly.
        facade->clearResults();
        facade->detect(keepTolerated);
    }

    phCollisionFacade* facade = nullptr;
    std::vector<phRigidBody*> bodies;
    std::vector<phGeometry*> geometries;
};
