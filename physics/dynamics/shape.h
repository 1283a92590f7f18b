#pragma once
// Collision shapes: the geometry a rigid body carries, placed in the body's
// frame by a local transform. Five classes share one record: the geometry
// shape over a triangle mesh, the sphere, the heightfield, the half-space
// and the user-defined shape.

#include "physics/base/math.h"
#include "physics/base/object.h"
#include "physics/primitive/closestpoints.h"

#include <cstdint>
#include <vector>

class phRigidBody;
class phRayQuery;
class phGeometry;

// Kind flags. The sum of a pair's two flags selects its narrow-phase handling.
enum phShapeKind : uint32_t {
    GEOMETRIC = 4,      // phBvmShape over a non-convex triangle geometry
    IMPLICIT = 16,      // phPlaneShape
    HEIGHTFIELD = 256,  // phHeightFieldShape
    CXGEOMETRIC = 1024, // phBvmShape over a convex geometry
    CXIMPLICIT = 4096,  // phSphereShape
    UserDefined = 8192, // phUserShape
};

// Surface materials per feature (a triangle or vertex index of the shape).
// An answer of -1.0 means "no value here": the body's own friction or
// restitution is used instead.
class phMaterialProvider {
public:
    virtual ~phMaterialProvider() = default;
    virtual float getFriction(int32_t feature) const = 0;
    virtual float getRestitution(int32_t feature) const = 0;
};

// Anything collision can test. Ray casts answer no hit unless a class says
// otherwise.
class phCollidable : public phBroadcasterBase {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_BODY; }
    // Tests the query's current ray and reports every hit to the query.
    virtual bool castRay(phRayQuery& query);
    // Rewrites the world-space box, grown by tolerance / 2 on every side.
    virtual void computeAabb(float tolerance) = 0;
};

class phShape : public phCollidable {
public:
    // Takes the next id; stores mass and local transform and computes the
    // inverse local transform, without asking the body to recompute mass.
    phShape(uint32_t kindFlag, phRigidBody* body, const phTransform& localTransform, float mass);
    // Tells the holders that the shape dies.
    ~phShape() override;

    // `point` in body coordinates.
    virtual bool containsPoint(const phVector4& point) const = 0;
    // The shape's box in body coordinates.
    virtual void getBodyAabb(phAabb& out) const = 0;
    // A new shape of the same class attached to `newBody` (not appended to
    // its shape list; the caller does that).
    virtual phShape* clone(phRigidBody* newBody) const = 0;
    // Centre of mass (shape-local), inertia about it times the shape's mass
    // and volume. False, writing nothing, when the class has no mass
    // properties.
    virtual bool getMassContribution(phVector4& centre, phMatrix3& inertia, float& volume);
    // Fills the unit inertia, centre of mass and volume. False when the class
    // has none.
    virtual bool getMassProperties() { return false; }

    // Copies the transform, recomputes its inverse and asks the body to
    // recompute its mass properties.
    virtual void setLocalTransform(const phTransform& transform);
    void setBody(phRigidBody* body);
    // Recomputes the world transforms when the body moved since last time.
    void updateWorldTransform();
    // Adds `offset` to the local translation and moves the box centre with it.
    void translate(const phVector4& offset);
    // Moves the box, keeping its size, so that it is centred on the world
    // position of the body-space box centre. Nothing for a plane.
    void followBody();
    void copyMassProperties(const phShape& from);

    uint32_t getKindFlag() const { return kindFlag; }
    phRigidBody* getBody() const { return body; }
    const phAabb& getAabb() const { return box; }
    uint32_t getId() const { return id; }
    const phTransform& getLocalTransform() const { return localTransform; }
    const phTransform& getWorldTransform() const { return worldTransform; }
    const phTransform& getInverseWorldTransform() const { return inverseWorldTransform; }

    // The words every pair test reads share the record's first line: the
    // kind, the body, the version of the body transform the world transform
    // was made from, and the material provider.
    uint32_t kindFlag;
    uint32_t bodyTransformVersion = 0xffffffffu;
    phRigidBody* body;
    phMaterialProvider* materialProvider = nullptr; // not owned; may be null
    phAabb box;
    phVector4 boxCentre; // centre of the last computed box, body coordinates
    uint32_t id;
    uint32_t collisionGroup = 0; // bit k: member of group k + 1
    uint32_t phantom = 0;        // low byte: overlaps reported, not resolved
    uint32_t reserved0 = 0;
    phTransform localTransform;
    phTransform inverseLocalTransform;
    const phTransform* bodyTransform = nullptr;
    phMatrix3 unitInertia;  // for a mass of 1, about the centre of mass
    phVector4 centreOfMass; // shape-local
    float volume = 0.0f;
    float mass;
    uint32_t massPropertiesValid = 0;
    float localChange = -1.0f;
    phTransform worldTransform;        // body transform x local transform
    phTransform inverseWorldTransform; // inverse local x inverse body
    uint32_t cloneWord = 0;

    // The id the next shape constructed will take.
    static uint32_t s_nextId;

protected:
    // Copies the clone word, collision group and phantom flag to `copy`.
    void copyCloneState(phShape& copy) const;
    // Reports one hit of the query's current ray at `distance` with `normal`.
    static bool reportHit(phRayQuery& query, const phShape* shape, float distance, const phVector4& normal,
                          float friction, int32_t subPart);
    friend class phRigidBody;
};

class phSphereShape : public phShape {
public:
    phSphereShape(phRigidBody* body, float radius, const phTransform& localTransform, float mass);
    // Reports the entry and the exit of the ray (only the exit when the ray
    // starts inside); normals point away from the centre.
    bool castRay(phRayQuery& query) override;
    void computeAabb(float tolerance) override;
    bool containsPoint(const phVector4& point) const override;
    void getBodyAabb(phAabb& out) const override;
    phShape* clone(phRigidBody* newBody) const override;
    bool getMassProperties() override;
    // World centre + radius x direction normalised.
    virtual void getSupportPoint(phVector4& out, const phVector4& direction);
    // The sphere pair has a closed form.
    virtual bool useGenericTest() { return false; }

    float radius;
};

// A half-space: solid where normal . p < distance in the shape frame.
class phPlaneShape : public phShape {
public:
    // `normal` is normalised unless it has length 0 (its fourth word kept).
    phPlaneShape(phRigidBody* body, const phVector4& normal, float distance);
    bool castRay(phRayQuery& query) override;
    // Everything, except for a world normal along an axis: then the box is
    // bounded on that one side.
    void computeAabb(float tolerance) override;
    bool containsPoint(const phVector4& point) const override;
    void getBodyAabb(phAabb& out) const override;
    phShape* clone(phRigidBody* newBody) const override;

    phVector4 normal;
    float distance;
};

// A height field supplied by the user of the library: it covers the box from
// the origin to `extent` in its own frame.
class phHeightField : public phBroadcasterBase {
public:
    virtual float getHeight(float x, float z) = 0;
    virtual void getHeightAndNormal(float x, float z, float& height, phVector4& normal) = 0;
    // Appends the field's triangles that may meet `box` (field frame) as
    // index triples into `vertices`, which receives field-frame points. The
    // default field hands out none.
    virtual void getTriangles(const phAabb& box, std::vector<uint16_t, phStlAllocator<uint16_t>>& triangles,
                              std::vector<phVector4, phStlAllocator<phVector4>>& vertices);
    // Fills, for each of `count` field-frame points, the signed distance
    // from the surface and the surface normal; true when any point lies
    // below the surface. The default measures along the normal that
    // getHeightAndNormal gives under the point; points outside the field's
    // x, z extent get the largest float.
    virtual bool queryVertices(const phVector4* points, uint32_t count, float tolerance, float* distances,
                               phVector4* normals);
    phVector4 extent; // size along x, y and z
};

class phHeightFieldShape : public phShape {
public:
    phHeightFieldShape(phRigidBody* body, phHeightField* field, const phTransform& localTransform, uint8_t flagByte);
    bool castRay(phRayQuery& query) override;
    void computeAabb(float tolerance) override;
    bool containsPoint(const phVector4&) const override { return false; }
    void getBodyAabb(phAabb& out) const override;
    phShape* clone(phRigidBody* newBody) const override;

    phHeightField* heightField;
    uint8_t flagByte;
};

// What a user-defined shape asks of its owner; everything in shape-local
// coordinates.
class phUserShapeHandler : public phBroadcasterBase {
public:
    virtual bool castRay(phRayQuery& query) = 0;
    virtual void getAabb(phAabb& out) = 0;
    virtual void getBoundingSphere(float& radius, phVector4& centre) = 0;
    virtual bool containsPoint(const phVector4& point) = 0;
    // Narrow phase of the user shape `self` against `other`: sets `overlap`
    // when they interpenetrate, else appends contacts closer than the
    // tolerance to `points`. Points name `other` first: the normal points
    // from `self` to `other`, localA is in other's shape frame and localB in
    // self's. The default finds nothing.
    virtual void collide(phShape* self, phShape* other, float tolerance, bool& overlap,
                         std::vector<phContactPoint, phStlAllocator<phContactPoint>>& points);
};

class phUserShape : public phShape {
public:
    // Copies the given mass properties; they are final.
    phUserShape(phRigidBody* body, const phVector4& centreOfMass, const phMatrix3& unitInertia, float mass,
                float volume, const phTransform& localTransform, phUserShapeHandler* handler);
    bool castRay(phRayQuery& query) override;
    // A moving body uses the handler's sphere, a fixed one its box.
    void computeAabb(float tolerance) override;
    bool containsPoint(const phVector4& point) const override;
    void getBodyAabb(phAabb& out) const override;
    phShape* clone(phRigidBody* newBody) const override;
    bool getMassProperties() override { return true; }

    phUserShapeHandler* handler;
};

// The shape over a triangle geometry (not owned; it outlives the shape),
// with up to five kinds of bounding-volume data shared through the
// bounding-volume cache. Each handle set holds one cache reference.
class phBvmShape : public phShape {
public:
    // `kindFlag` is CXGEOMETRIC for a convex geometry, else GEOMETRIC.
    phBvmShape(phRigidBody* body, phGeometry* geometry, const phTransform& localTransform, float mass,
               uint32_t kindFlag);
    // Releases every handle that is set.
    ~phBvmShape() override;
    // Drops the handles when the cache frees this geometry's data or dies.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;
    // Tests the query's current ray against the triangles: through the BVM
    // code when the shape holds it (the long cast reports the nearest
    // crossing only, the short cast every crossing), else through the k-DOP
    // or oriented-box tree, else triangle by triangle. Hits carry the
    // triangle index as sub-part where the method knows it (-1 when every
    // triangle is tested) and the unit triangle normal in world space.
    bool castRay(phRayQuery& query) override;
    // Length of the full ray up to which a ray of automatic mode takes the
    // short BVM cast: twice the long-ray threshold of the body's subspace
    // (1.5 when the body belongs to none).
    float getShortCastLimit() const;
    void computeAabb(float tolerance) override;
    bool containsPoint(const phVector4& point) const override;
    void getBodyAabb(phAabb& out) const override;
    phShape* clone(phRigidBody* newBody) const override;
    // Mesh volume integrals at density 1; a non-finite centre falls back to
    // the origin with inertia 5.3333335 x identity.
    bool getMassProperties() override;

    void ensureBvm();
    void ensureKdop();
    void ensureObbTree();
    void ensureObb();
    void ensureConnectivity();
    // The faces, planes and edges of a convex mesh for contact generation;
    // stays null when the mesh encloses no volume.
    void ensurePolytope();
    phVector4 getVertexWorld(uint32_t i);
    phVector4 getVertexBody(uint32_t i) const;

private:
    bool castRayBvm(phRayQuery& query, float friction);
    bool castRayTriangles(phRayQuery& query, float friction, const struct phObbTree* viaObbTree,
                          const struct phBvNodeTree* viaKdop, bool convexTest);

public:
    phGeometry* geometry;
    void* bvm = nullptr;
    struct phBvNodeTree* kdop = nullptr;
    struct phObbTree* obbTree = nullptr;
    struct phObb* obb = nullptr;
    struct phConnectivity* connectivity = nullptr;
    struct phPolytope* polytope = nullptr; // owned
    bool polytopeTried = false;
    bool linkedToCache = false; // the shape stands in the cache's holder list

    // Fixed non-convex meshes get BVM code rather than a KDOP tree.
    static uint8_t s_useBvmForFixedMeshes;
};
