// Collision resolution: after detection the subspace hands the contact list
// to its strategy, which changes the velocities of the touching bodies so
// that they stop approaching.  Every strategy splits the list into islands
// (contacts joined through movable bodies) and resolves one island at a time.
//
//   type 0  phReflectResolution          reflects velocities
//   type 1  phNormalImpulseResolution    frictionless impulses with restitution
//   type 2  phFrictionImpulseResolution  impulses with friction and restitution
//   type 3  phContactFrameResolution     each contact solved in its own frame
//
// Types 1-3 share one cyclic impulse loop; after every impulse a position
// correction pushes the pair apart when it is inside 0.9 of the tolerance.
//
// Bodies that are fixed or frozen take part as immovable: they never join
// two islands, never receive an impulse and add nothing to a contact's mass.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/collide/contact.h"
#include "physics/dynamics/world.h"

class phRigidBody;

class phIslandResolution : public phResolutionStrategy {
 public:
  using ContactList = phContactList;

  phIslandResolution();

  // Resolves the facade's contact list with `tolerance`.
  void resolve(phCollisionFacadeInterface* facade, float tolerance) override;
  // Resolves `contacts`: nothing when empty.  Sets correctionDistance to the
  // tolerance, then hands each island (or, with splitIslands 0, the whole
  // list) to apply with its records numbered from 0.  The list itself is not
  // changed; islands are resolved on copies.
  void resolve(ContactList& contacts, float tolerance);
  // The work of one island.
  virtual void apply(ContactList& island) = 0;

  // Fills `islandOf` with the island number of every contact (numbered in
  // order of their first contact) and returns the number of islands.
  static int32_t findIslands(const ContactList& contacts, std::vector<int32_t>& islandOf);

  float correctionDistance = FLT_MAX;
  uint32_t splitIslands = 1;
  ContactList islandBuffer;
};

class phReflectResolution : public phIslandResolution {
 public:
  // Per contact: a movable body against an immovable one has both its
  // velocities negated; two movable bodies have their linear velocities
  // negated and exchange their angular velocities.
  void apply(ContactList& island) override;
};

// State of the impulse loop, shared with computeImpulse.
struct phImpulseLoopState {
  int32_t iterationsPerContact = 100;
  int32_t cursor = 0;
  int32_t count = 0;
  phVector4 relativeVelocity;  // first body minus second at the contact point
  float relativeNormalVelocity = 0.0f;
  uint8_t overLimit = 0;  // more than iterationsPerContact impulses applied
};

class phImpulseResolution : public phIslandResolution {
 public:
  // The impulse on the first body at `record` (the second body gets its
  // negative).  Zero when the record has no usable mass.
  virtual phVector4 computeImpulse(const phContactRecord& record, const phImpulseLoopState& loop) = 0;

  // Looks at the island's contacts cyclically and pushes each approaching
  // one (relative normal velocity below -0.001) with computeImpulse, then
  // corrects its position, until a whole round finds none approaching or
  // the budget is spent: 4 x iterationsPerContact impulses, or 40 per
  // contact when the island has more than ten.  Returns the number of
  // impulses applied.
  int32_t resolveByImpulses(ContactList& island);

  phImpulseLoopState loop;

 protected:
  void positionCorrection(const phContactRecord& record);
};

class phNormalImpulseResolution : public phImpulseResolution {
 public:
  // Normal masses, then the impulse loop.
  void apply(ContactList& island) override;
  // j = -(1 + e) vn / k n, e the product of the restitutions (0.01 once
  // over the limit).
  phVector4 computeImpulse(const phContactRecord& record, const phImpulseLoopState& loop) override;

  std::vector<float, phStlAllocator<float>> normalMasses;
};

class phFrictionImpulseResolution : public phNormalImpulseResolution {
 public:
  // Inverse collision matrices, then the normal masses and the loop.
  void apply(ContactList& island) override;
  // The impulse that stops the contact point (with restitution along the
  // normal) when it lies inside the friction cone of mu = sqrt(fA fB),
  // otherwise the one on the cone's edge along the same line.
  phVector4 computeImpulse(const phContactRecord& record, const phImpulseLoopState& loop) override;

  std::vector<phMatrix3, phStlAllocator<phMatrix3>> inverseCollisionMatrices;
};

// Per contact: the collision matrix in the contact frame, its inverse and
// the frame (columns: second tangent, first tangent, normal).
struct phContactFrame {
  phMatrix3 k;
  phMatrix3 kInverse;
  phMatrix3 rotation;
};

class phContactFrameResolution : public phImpulseResolution {
 public:
  // Frames and frame collision matrices, then the impulse loop.
  void apply(ContactList& island) override;
  // Integrates the contact through compression and restitution with
  // friction of mu = min(sqrt(fA fB), 0.9) against the sliding direction;
  // the restitution work is e^2 times the compression work.
  phVector4 computeImpulse(const phContactRecord& record, const phImpulseLoopState& loop) override;

  // Builds the frame of normal `n`.
  static void buildFrame(const phVector4& n, phMatrix3& rotation);

  float stickTolerance = 0.1f;
  std::vector<phContactFrame, phStlAllocator<phContactFrame>> frames;

 private:
  struct Pass {
    phVector4 u;
    float work;
  };
  Pass integrateToVelocity(phVector4 u, float target, int32_t steps, const phContactFrame& frame, float mu) const;
  phVector4 integrateToWork(phVector4 u, float work, float targetWork, int32_t steps, const phContactFrame& frame,
                            float mu) const;
};
