// Simulated entities and rigid bodies: mass, inertia, the motion state
// (centre of mass, orientation, velocities), force and torque accumulators,
// the saved state for rolling a step back and the freeze test.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/base/object.h"

class phShape;
class phRigidCollection;
class phGeometry;
class phHeightField;
class phUserShapeHandler;

// The kinds of shape addShape builds (the numbers are those the engine
// passes).
enum phBodyShapeKind : uint32_t {
    PH_SHAPE_GEOMETRY = 0,    // geometry, transform, mass, convexCount > 0 = convex
    PH_SHAPE_SPHERE = 1,      // radius, transform, mass
    PH_SHAPE_HEIGHTFIELD = 2, // heightField, transform, heightFieldByte
    PH_SHAPE_PLANE = 3,       // planeNormal, planeDistance
    PH_SHAPE_USER = 4,        // centreOfMass, unitInertia, mass, volume, transform, handler
};

// What addShape builds a shape from: `kind` (a phBodyShapeKind) picks the
// fields read.  Transforms are relative to the body origin.
struct phShapeDescription {
    uint32_t kind = PH_SHAPE_GEOMETRY;
    phGeometry* geometry = nullptr;
    float radius = 0.0f;
    phHeightField* heightField = nullptr;
    phVector4 planeNormal;
    float planeDistance = 0.0f;
    phTransform transform = phIdentityTransform;
    float mass = 0.0f; // 0 makes the body fixed
    uint8_t heightFieldByte = 0;
    int32_t convexCount = 0;
    phVector4 centreOfMass;
    phMatrix3 unitInertia = phZeroMatrix3;
    float volume = 0.0f;
    phUserShapeHandler* handler = nullptr;
};

// The part shared by everything a collection steps.
class phEntity : public phBroadcasterBase {
public:
    enum : uint32_t { FLAG_FIXED = 1u, FLAG_ACTIVE = 2u, FLAG_FROZEN = 4u };

    phEntity() = default;
    phEntity(const phEntity& other);
    phMemoryClass memoryClass() const override { return MEMCLASS_ENTITY; }

    // Sets the active flag (a fixed entity is never activated).  With
    // `notify`, the owner's subspace learns of the change.
    virtual void setActive(bool active, bool notify);
    virtual void makeFixed();
    // Sets the frozen flag and activates the entity when unfrozen, deactivates
    // it when frozen.
    virtual void setFrozen(bool frozen);
    virtual void collectShapes(std::vector<phShape*>&) const {}
    virtual void setTime(float) {}

    bool isFixed() const { return (flags & FLAG_FIXED) != 0; }
    bool isActive() const { return (flags & FLAG_ACTIVE) != 0; }
    bool isFrozen() const { return (flags & FLAG_FROZEN) != 0; }
    // Neither fixed nor frozen.
    bool isMovable() const { return (flags & (FLAG_FIXED | FLAG_FROZEN)) == 0; }

    float time = 1.0f; // 0 = start of the last step, 1 = its end
    uint32_t flags = FLAG_ACTIVE;
    int32_t activationCount = 0; // holders keeping the entity awake
    phRigidCollection* owner = nullptr;
    void* userData = nullptr; // the host's; copied by clone
};

// The four thresholds of the freeze test: position and orientation for the
// short test, then for the long test.
struct phFreezeThresholds {
    float shortPosition, shortRotation, longPosition, longRotation;
};
// Those of a body without activation holders: 1 cm and 0.005 (quaternion
// change times the body's half diagonal) for the short test, 10 cm and 0.2
// for the long one.
inline constexpr phFreezeThresholds phDefaultFreezeThresholds = {0.01f, 0.005f, 0.1f, 0.2f};

class phRigidBody : public phEntity {
public:
    // At the origin, unrotated, at rest, mass 1, zero inertia.
    phRigidBody();
    // Copies everything but the holders; see clone.
    phRigidBody(const phRigidBody& other);
    // Announces its destruction to its holders first.
    ~phRigidBody() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_BODY; }

    // With both arguments true the freeze snapshots are invalidated first, so
    // a woken body cannot freeze again at its next test.
    void setActive(bool active, bool notify) override;
    void makeFixed() override { setMass(0.0f); }
    // Stops the body (velocities, force and torque cleared) and freezes it,
    // or unfreezes and wakes it.
    void setFrozen(bool frozen) override;
    void collectShapes(std::vector<phShape*>& out) const override;
    // Moves the body to local time t of the last step (0 = its start, 1 = its
    // end) along the saved motion; velocities are kept.  Nothing for a fixed
    // or frozen body.
    void setTime(float t) override;
    // A new body (MEMCLASS_BODY) at the same pose, at rest, without holders.
    virtual phRigidBody* clone() const;

    // linearVelocity + angularVelocity x (point - centreOfMass).
    phVector4 getPointVelocity(const phVector4& point) const;
    // The velocity the body moved with over its last step: its velocity once
    // the contacts of the step were met.  linearVelocity also holds what the
    // step's forces added after the move (gravity's g dt among them), which
    // the contacts meet only at the start of the next step: a body resting
    // on something reads zero here, and -g dt there.  Zero for a body that
    // does not move (asleep, frozen or fixed).
    phVector4 getStepVelocity() const;
    // K with K J = velocity change at `point` for an impulse J there:
    // invMass I - [r] invInertiaWorld [r], r = point - centreOfMass.
    phMatrix3 getInvMassMatrixAtPoint(const phVector4& point) const;
    // Multiplies both velocities by (1 - f).
    void dampVelocities(float f);
    // Applies impulse J at world point p (velocities only).
    void applyImpulse(const phVector4& j, const phVector4& p);

    // Mass 0 fixes the body for good; afterwards mass and inertia setters do
    // nothing.  Otherwise the inertia is rescaled with the mass.
    void setMass(float m);
    // Body-space inertia; a singular tensor falls back to identity matrices.
    void setInertia(const phMatrix3& inertia);
    // Body-space inverse inertia; a zero diagonal entry means that axis
    // cannot be turned (its inertia is set to 0).
    void setInverseInertia(const phMatrix3& invInertia);

    // Origin of the body (not the centre of mass) and its rotation.
    void getPosition(phVector4& position, phQuaternion& rotation) const;
    void setPositionAndRotation(const phVector4& position, const phQuaternion& rotation);
    // Places the centre of mass at the translation, rotation from the matrix.
    void setTransform(const phTransform& t);
    // Moves the centre of mass by `delta` (body frame), keeping the origin.
    void shiftCentreOfMass(const phVector4& delta);

    // One explicit Euler step of dt seconds with the old velocities.  A body
    // with inertia about every axis keeps its world angular momentum through
    // the turn (plus torque x dt), so its angular velocity follows the
    // gyroscopic effect; otherwise the angular velocity changes only by the
    // torque.
    void integrate(float dt);
    // Inertia and inverse inertia are positive about every body axis.
    bool hasFullInertia() const;
    // R inertiaLocal R^T.
    phMatrix3 getInertiaWorld() const;
    // Copies the motion state to the saved fields.
    void saveState();

    static constexpr int32_t kStateSize = 13;
    // Position, orientation (x, y, z, w), linear momentum, angular velocity.
    void getStateVector(float* out) const;
    void setStateVector(const float* in);
    // Velocity, orientation rate, force, angular acceleration (with the
    // gyroscopic term for a body of full inertia).
    void getStateDerivative(float* out) const;
    // Force from entries 7-9, torque from the angular acceleration 10-12
    // (the inverse of getStateDerivative).
    void setStateDerivative(const float* in);

    // Creates a shape from `desc`, placed relative to the centre of mass, and
    // appends it; then makes the body fixed (mass 0, heightfield, plane) or
    // recomputes the mass properties. Null for a kind past PH_SHAPE_USER.
    phShape* addShape(const phShapeDescription& desc);
    // Mass, centre of mass (the origin stays put) and inertia from the
    // shapes' contributions and the parallel-axis rule. Nothing for a fixed
    // body, nor when the shapes' masses sum to 0 (no mass to spread).
    void recomputeMassProperties();
    // Write the phantom byte / collision-group word of every shape.
    void setPhantom(uint8_t phantom);
    void setCollisionGroup(uint32_t group);

    // Union of the shapes' body-space boxes; empty without shapes.
    void getAabb(phAabb& out) const;
    // Refreshes the world placement of every shape.
    void updateShapeTransforms();

    // A holder starts (add) or stops keeping the body awake.  Nothing for a
    // fixed or frozen body.
    void addActivationRef(bool add);
    // The freeze test: true when the body stayed still since the snapshot of
    // a due test.  `thresholds` null: the defaults, or never for a body with
    // activation holders.
    bool checkFreeze(bool checkShort, bool checkLong, const phFreezeThresholds* thresholds);
    // Whether the velocities the body began its last step with would carry
    // it past the default short freeze thresholds within `period` seconds:
    // a body that fast is moving, wherever its snapshots put it.  Measured
    // after the contacts of the step were resolved, so that a body resting
    // on something reads as still while it falls by the step's gravity.
    bool outrunsFreezeTest(float period) const;

    const std::vector<phShape*, phStlAllocator<phShape*>>& getShapes() const { return shapes; }

    // Motion state.
    phVector4 centreOfMass;
    phQuaternion rotation;
    phVector4 linearVelocity;
    phVector4 angularVelocity;
    phVector4 force;
    phVector4 torque;
    float invMass = 1.0f;
    phMatrix3 invInertiaLocal = phZeroMatrix3;
    phTransform transform = phIdentityTransform;
    phMatrix3 invInertiaWorld = phZeroMatrix3;

    // State at the start of the last step.
    phVector4 savedCentreOfMass;
    phQuaternion savedRotation;
    phVector4 savedLinearVelocity;
    phVector4 savedAngularVelocity;
    float lastStepLength = 0.0f;

    float volume = 0.0f;
    float mass = 1.0f;
    float restitution = 0.2f;
    float friction = 0.5f;
    phMatrix3 inertiaLocal = phZeroMatrix3;
    phMatrix3 inertiaPerUnitMass = phZeroMatrix3;

    // Poses at the last failed long (B) and short (A) freeze tests.
    phVector4 freezeSnapshotBPosition{FLT_MAX, FLT_MAX, FLT_MAX};
    phQuaternion freezeSnapshotBRotation;
    phVector4 freezeSnapshotAPosition{FLT_MAX, FLT_MAX, FLT_MAX};
    phQuaternion freezeSnapshotARotation;
    float freezeRadiusSq = -1.0f; // -1: not measured yet
    // Set by the freeze checker when a frame finds the body outrunning the
    // freeze test; cleared at each short test.
    uint8_t freezeOutrun = 0;

    std::vector<phShape*, phStlAllocator<phShape*>> shapes; // owned
    uint32_t transformVersion = 0;
    phVector4 centreOfMassOffset; // centre of mass in the body frame

    // Recomputes the transform and the world inverse inertia.
    void updateDerivedState();
};
