// Constraints and actions between bodies, made by kind number and kept in
// the world's constraint pool until destroyed (the world destroys what is
// left). A record is made inactive; adding puts it into the simulation.
//
// Kinds (body A required; body B may be null, meaning the fixed world, for
// kinds 0 and 2 only):
//   0 hinge            2 pivot (ball joint)   3 frame   4 two-axis
//   5 weighted pivot (distance)               - solved by the constraint solver
//   1 dashpot between the bodies' origins (strength 1.0, damping 0.1)
//   6 suspension dashpot along the bodies' y axis (its damping run in
//     sub-iterations of the world's substep short enough that it never
//     overshoots; its spring pulls once a substep, so that one much
//     stiffer than the strength 1 it is made with still does)
//   7 orientation spring holding body A at its rotation when made (1.0, 0.1)
//                                             - actions of a body collection
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct VhBody;
struct VhWorld;
class phBroadcasterBase;

inline constexpr int32_t kVhConstraintKinds = 8;

// Constraint record (entry of the world's constraint pool).
struct VhConstraint {
    uint32_t collection;       // actions: the body collection they were added to
    uint32_t kind;             // 0..7
    phBroadcasterBase* object; // the library constraint or action, registered with the world
    uint32_t added;            // 1 while in the simulation
};

// Null for a kind outside 0..7 or a missing body (the pool is then left as
// it was).
VhConstraint* VhConstraint_Create(VhWorld* world, VhBody* a, VhBody* b, int32_t kind);
// Into the simulation: constraint kinds join the world's constraint solver,
// action kinds become members of body collection `collection` (nothing when
// the world has no such collection). Nothing when already added.
void VhConstraint_Add(VhWorld* world, VhConstraint* constraint, uint32_t collection);
// Out of the simulation again; nothing when not added.
void VhConstraint_Remove(VhWorld* world, VhConstraint* constraint);
// Removes it when added, deletes the library object and frees the record.
void VhConstraint_Destroy(VhWorld* world, VhConstraint* constraint);

// The kind's strength (the spring of actions; the correction strength of
// constraints, whose solver element is refreshed). A value that is not a
// finite number of 0 or more is refused (returns 0) and the old one kept;
// 1 when taken.
int32_t VhConstraint_SetParam(VhConstraint* constraint, float value);
// Constraint kinds: the damping, then the solver element is refreshed.
// Refused (0) like VhConstraint_SetParam, and for the action kinds, which
// have no damping to set.
int32_t VhConstraint_SetParam2(VhConstraint* constraint, float value);
// Kind 0: the hinge's pivot and axis, both in world space.
void VhConstraint_SetKind0Vectors(VhConstraint* constraint, const GrV3d* pivot, const GrV3d* axis);
// Kind 2: the pivot in world space.
void VhConstraint_SetKind2Vector(VhConstraint* constraint, const GrV3d* pivot);
// Kind 0: limits the hinge angle to [lower, upper] radians. Limits that
// are not finite, or a lower above the upper, are refused (0) and the
// hinge keeps what it had.
int32_t VhConstraint_SetKind0Range(VhConstraint* constraint, float upper, float lower);
// Kind 0: a motor holding the hinge at its angle with at most `force`; 0
// switches the motor off; a force that is not finite is ignored.
void VhConstraint_SetKind0Value(VhConstraint* constraint, float force);
