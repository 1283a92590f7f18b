#pragma once
// Narrow-phase agents: one per pair of shape kinds. Each decides for this
// pass whether its two collidables interpenetrate (the pair is reported as
// an overlap), touch within the tolerance (contact records are appended) or
// are apart. A negative distance never becomes a contact: contacts exist
// only for 0 <= distance < tolerance, and no phantom ever makes one.

#include "physics/primitive/contact.h"

class phCollisionManager;
class phShape;

// A is the first collidable of the ordered pair (greater kind flag), B the
// second.
using phCollisionAgent = void (*)(phCollisionManager& manager, phShape* a, phShape* b, phPairList& pairsOut,
                                  phPairList& overlapsOut, phContactList& contactsOut);

void collideCxImplicitCxImplicit(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideCxImplicitImplicit(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideCxImplicitCxGeometric(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideCxImplicitGeometric(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideCxImplicitHeightfield(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideCxGeometricCxGeometric(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideCxGeometricGeometric(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideCxGeometricHeightfield(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideUserDefined(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
// The plane paths: convex mesh (A) on a plane (B), and a plane (A) under a
// mesh (B).
void collideCxGeometricImplicit(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
void collideImplicitGeometric(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
// Height field (with its vertex byte set) against a mesh's vertices: A the
// mesh for sum 1280, A the height field for sum 260.
void collideHeightfieldVertices(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);
// Mesh against mesh, by the two meshes' bounding-volume structures.
void collideGeometricGeometric(phCollisionManager&, phShape*, phShape*, phPairList&, phPairList&, phContactList&);

// The agent and timer name for a sum of two kind flags.
struct phAgentEntry {
    uint32_t sum;
    const char* timerName;
    phCollisionAgent agent;
};
constexpr int phAgentCount = 18;
extern const phAgentEntry phAgentTable[phAgentCount];
// Index into phAgentTable of the sum's agent; -1 when the sum has none.
int phFindAgent(uint32_t kindSum);

// What a probe of a pair needs of its narrow phase, worked out without
// making contact records: `deep` when the agent would report the pair
// overlapping or list a contact overlapping by more than the allowed depth;
// otherwise `contact` when it would list any, and `first` the distance of
// the first it would list.
struct phProbeOutcome {
    bool deep = false;
    bool contact = false;
    float first = 0.0f;
};
// Answers for the ordered pair (a, b) as its agent would, stopping at the
// first point deeper than `allowed`; false when it cannot tell (the agent
// itself must run). The probe leaves nothing behind that the agent would
// have kept, so it may be skipped once the answer is known.
using phProbeAgent = bool (*)(phCollisionManager& manager, phShape* a, phShape* b, float allowed, phProbeOutcome& out);
// The probe of an ordered pair; null when the pair has none: a convex mesh
// against a mesh's or a height field's triangles once its polytope is built,
// without a phantom or an overlap hook.
phProbeAgent phFindProbeAgent(const phCollisionManager& manager, phShape* a, phShape* b);

// Sets up the calling thread's scratch of the agents; see
// phPrepareThreadScratch.
void phAgentsPrepareThreadScratch();
