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
// Types 1-3 share one cyclic impulse loop.  Before it, bodies that overlap
// by more than a hundredth of the tolerance are moved apart (their
// positions, not their velocities, so that nothing is thrown off); in it, a
// pair still apart by a gap may close that gap within the next step (so
// that bodies come to rest touching, without an air gap), and a pair that
// strikes bounces once with its restitution.
//
// Bodies that are fixed or frozen take part as immovable: they never join
// two islands, never receive an impulse and add nothing to a contact's mass.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/primitive/contact.h"
#include "physics/dynamics/world.h"

class phRigidBody;
class phShape;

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
    // Called once at the start of every resolve, before its islands.
    virtual void beginResolve() {}

    // Fills `islandOf` with the island number of every contact (numbered in
    // order of their first contact) and returns the number of islands.
    static int32_t findIslands(const ContactList& contacts, phVector<int32_t>& islandOf);

    float correctionDistance = FLT_MAX;
    uint32_t splitIslands = 1;
    ContactList islandBuffer;

private:
    // Scratch of resolve, its room kept from step to step.
    phVector<int32_t> islandOfScratch;
    phVector<uint32_t> orderScratch, startScratch;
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
    phVector4 relativeVelocity; // first body minus second at the contact point
    float relativeNormalVelocity = 0.0f;
    uint8_t overLimit = 0; // more than iterationsPerContact impulses applied
    // The contact bounces with its restitution at this impulse; otherwise
    // the impulse only stops the approach.
    uint8_t bounce = 0;
};

class phImpulseResolution : public phIslandResolution {
public:
    // The impulse on the first body at `record` into `out` (the second body
    // gets its negative).  Zero when the record has no usable mass.
    virtual void computeImpulse(phVector4& out, const phContactRecord& record, const phImpulseLoopState& loop) = 0;

    // Moves apart the bodies of contacts overlapping by more than the allowed
    // overlap; then looks at the island's contacts cyclically and pushes each
    // approaching one with computeImpulse, until a whole round finds none
    // approaching or the budget is spent: 4 x iterationsPerContact impulses,
    // or 40 per contact when the island has more than ten.  A contact
    // approaches when its relative normal velocity is below -0.001 after
    // adding the speed that closes its gap within stepLength (or, once it
    // bounced, below its bounce speed).  Then relaxRounds rounds even out the
    // impulses the contacts carry and let friction act on what still slides,
    // and a last cyclic look stops what approaches after them.  Returns the
    // number of impulses the cyclic looks applied.
    int32_t resolveByImpulses(ContactList& island);
    // Coulomb friction coefficient of a contact for the relaxation rounds.
    virtual float frictionCoefficient(const phContactRecord&) const { return 0.0f; }
    // The impulse the loop pushes contact i of `island` with:
    // computeImpulse's for the contact's record.  A type may work it out from
    // records of its own in island order instead, with the same result.
    virtual void impulseOf(phVector4& out, const ContactList& island, size_t i)
    {
        computeImpulse(out, island[i], loop);
    }

    phImpulseLoopState loop;
    int32_t relaxRounds = 16;
    // With a known step length, the relaxation rounds start each contact
    // from the force its pair carried at the same place in the previous
    // resolve, times the step: the same two shapes, the contact within a
    // fifth of the tolerance of where it was on each body (a movable body's
    // place in its own axes, an immovable one's in the world), its normal
    // turned by less than about 25 degrees; the force turns with the first
    // movable body.  A stack resting from step to step starts where it
    // ended, instead of finding its load again from zero; a pair that slid,
    // rolled or turned further, or a strike's impulse, starts from zero.
    uint32_t warmStart = 1;

    void beginResolve() override;

protected:
    // Contact i's normal as the loop reads it, its fourth component the
    // product of the contact's restitutions.
    const phVector4& loopNormal(size_t i) const { return looks[i].normal; }

private:
    // The cyclic look; `strikesOnly` pushes only the contacts that bounce.
    int32_t impulseRounds(ContactList& island, bool strikesOnly);
    // The look itself, on the island's motions.
    int32_t lookRounds(ContactList& island, bool strikesOnly);
    void relax(ContactList& island);
    // Pushes contact i with computeImpulse's impulse for the loop record and
    // notes its bounce.
    void pushContact(const ContactList& island, size_t i, float vn, bool bounce);
    // The speed and place a contact that bounces in this step leaves with.
    void bounceWithinStep(const ContactList& island, size_t i, float vn, float e);
    // Body moves of one island: a slot per movable body, the contacts' slots.
    void prepareMoves(const ContactList& island);
    // The gap of contact i after the moves so far.
    float currentGap(const ContactList& island, size_t i) const;
    // The same, and the speed that closes it within stepLength, worked out
    // once for each set of moves (kept in the contact's Look with the
    // movesVersion it was worked out at).
    struct Gap {
        float distance = 0.0f;
        float closing = 0.0f;
    };
    Gap knownGap(const ContactList& island, size_t i);
    // Moves contact i's bodies apart along its normal by `amount` (together
    // when negative), shared by their inverse masses.
    void moveApart(const ContactList& island, size_t i, float amount);
    void separateOverlaps(const ContactList& island);
    void applyMoves();
    // A contact's next look gives what its last quiet one gave while neither
    // of its bodies has been pushed or moved since: such looks are skipped.
    // Each push or move of a body stamps its slot with a new tick; a quiet
    // look stamps its contact with the tick it saw (ticks start at 1, slots
    // at 1 and contacts not known quiet at 0).  A contact watches the slots
    // of its two bodies, an immovable body's being an extra slot that is
    // never stamped.
    struct Watch {
        uint32_t a, b;
        uint32_t quietAt; // 0 when not known quiet
    };
    void touch(int32_t slot)
    {
        if (slot >= 0) changedAt[static_cast<size_t>(slot)] = tick;
    }
    static bool unchangedSinceQuiet(const Watch& w, const uint32_t* changedAt)
    {
        return changedAt[w.a] <= w.quietAt && changedAt[w.b] <= w.quietAt;
    }
    void forgetQuiet();

    // What a contact carried, kept for the next resolve's warm start.  The
    // contact is placed on each of its bodies (in a movable body's own axes
    // from its centre, on an immovable one in the world); its normal and
    // force are in the axes of its frame body (the first body when movable,
    // else the second), so that they turn with it.
    struct Carried {
        const phShape* first;
        const phShape* second;
        phVector4 onFirst, onSecond;
        phVector4 normal;
        phVector4 force; // the impulse over the step length
    };
    // Where contact i of the island lies on each body, and its normal in the
    // frame body's axes (see Carried).
    struct Placed {
        phVector4 onFirst, onSecond, normal;
    };
    Placed placeOf(const ContactList& island, size_t i) const;
    // Each movable body's rotation by move slot (set with the moves when
    // warm-starting).
    phVector<phMatrix3> bodyAxes;
    // placeOf's, worked out once per contact in a resolve (placedAt 0 until
    // then).
    const Placed& placed(const ContactList& island, size_t i);
    phVector<Placed> placings;
    phVector<uint8_t> placedAt;
    phVector<Carried> carriedBefore, carriedNow;
    // The previous resolve's force of contact i of the island, if it had
    // one there; null when not.
    const Carried* carriedBy(const ContactList& island, size_t i);
    void keepCarried(const ContactList& island);

    phVector<phRigidBody*> movedBodies;
    phVector<phVector4> moves;
    phVector<int32_t> slotA, slotB;
    // Per contact, what the cyclic look reads, in one cache line (aligned to
    // it, so that no record straddles two): the contact point from each
    // movable body's centre (zero for an immovable body) and the normal,
    // their fourth components holding the contact's distance as found, its
    // gap after the moves so far and the product of its restitutions (no
    // vector operation of the loop reads a fourth lane into a result's x, y
    // or z); the speed that closes the gap and the movesVersion both were
    // worked out at (0 for none); once the contact has bounced, the normal
    // speed it leaves with (0 before).  Its bodies are the slots of its
    // Watch.
    struct alignas(64) Look {
        phVector4 leverA, leverB, normal;
        float closing = 0.0f;
        float leaveSpeed = 0.0f;
        uint32_t gapAt = 0;
        uint8_t bounced = 0;
        float foundDistance() const { return leverA.w; }
        float gapDistance() const { return leverB.w; }
        float restitution() const { return normal.w; }
    };
    static_assert(sizeof(Look) == 64);
    phVector<Look> looks;
    // The velocities of the island's movable bodies during a cyclic look, by
    // move slot, and after them the extra slot, kept at zero; and what a push
    // reads of each body.  Taken from the bodies when the look starts and
    // handed back when it ends.
    // (Each record aligned to its size: none straddles two cache lines.)
    struct alignas(32) Motion {
        phVector4 linear, angular;
    };
    struct alignas(64) Response {
        phMatrix3 invInertiaWorld;
        float invMass;
    };
    phVector<Motion> motions;
    uint32_t noSlot = 0; // the extra slot: the number of movable bodies
    phVector<Response> responses;
    void takeMotions();
    void handBackMotions();
    uint32_t tick = 1;
    phVector<uint32_t> changedAt;    // per slot, and the extra slot
    phVector<Watch> watches;         // per contact
    uint32_t movesVersion = 1;       // counts the changes of `moves`
    phVector<phVector4> accumulated; // impulse applied at each contact in this resolve
    // Per contact for the relaxation rounds, along the normal and two
    // tangents (axis 0, 1, 2): the move slots of its movable bodies (-1 for
    // none), each body's spin per unit impulse, the axes and the bodies'
    // levers (r x axis) by component (lane d of entry c: component c for
    // axis d), the mass and the impulse carried so far.
    struct Row {
        int32_t a, b;
        phVector4 axis[3], spinA[3], spinB[3];
        phVector4 axisBy[3], armABy[3], armBBy[3];
        // The change of the three speeds per unit impulse along the normal.
        phVector4 normalCoupling;
        float mass[3];
        float impulse[3];
        float invMassA, invMassB;
        float friction;
        float target; // normal speed the contact is to reach
    };
    // The velocities of the island's movable bodies during the relaxation
    // rounds, by move slot.
    struct Velocity {
        phVector4 linear, angular;
    };
    phVector<Velocity> velocities;
    phVector<Row> rows;
    phVector<uint32_t> relaxOrder; // the rows with a normal mass

    // The first guess of the load of the contacts that start from nothing
    // (see guessLoads): per contact, how it starts (kFree: from the guess,
    // kCarried: from its carried force, kStill: from zero) and the guessed
    // impulse on its first body in the world (zero for none).
    enum : uint8_t { kFree = 0, kCarried = 1, kStill = 2 };
    phVector<uint8_t> startedFrom;
    phVector<phVector4> guesses;
    // Weighs the island's bodies from the top down against the subspace's
    // gravity: each movable body's load is the part of one step's weight it
    // still falls with, plus the vertical impulses of the contacts that hold
    // up the bodies resting on it, and it is handed on to the contacts that
    // hold the body itself up (those whose normal on it lies within 45
    // degrees of up and whose other body is immovable or lower): those that
    // start from a carried force take theirs, the free ones share the rest
    // so that it acts where the load does (the least change from equal
    // shares that turns the body no way; none pulls).  Fills `guesses`.
    void guessLoads(const ContactList& island);
    phVector<float> loads;
    phVector<phVector4> loadMoments; // per slot: the sum of load times where it acts
    phVector<float> heights;         // per slot: its centre along up
    phVector<uint32_t> heightOrder;  // the slots from the highest centre down
    phVector<int32_t> heldUp;        // per contact: the slot it holds up, or -1
    phVector<uint32_t> holdsFirst;   // per slot + 1: where its contacts start in `holds`
    phVector<uint32_t> holds;        // the contacts holding each slot up, slot by slot
    phVector<float> shares;
};

class phNormalImpulseResolution : public phImpulseResolution {
public:
    // Normal masses, then the impulse loop.
    void apply(ContactList& island) override;
    // Sizes normalMasses to the island and sets each contact's.
    void setNormalMasses(const ContactList& island);
    // The normal mass of one contact.
    static float normalMass(const phContactRecord& record);
    // j = -(1 + e) vn / k n, e the product of the restitutions (0.01 once
    // over the limit).
    void computeImpulse(phVector4& out, const phContactRecord& record, const phImpulseLoopState& loop) override;

    std::vector<float, phStlAllocator<float>> normalMasses;
};

class phFrictionImpulseResolution : public phNormalImpulseResolution {
public:
    // Inverse collision matrices, then the normal masses and the loop.
    void apply(ContactList& island) override;
    // The impulse that stops the contact point (with restitution along the
    // normal) when it lies inside the friction cone of mu = sqrt(fA fB),
    // otherwise the one on the cone's edge along the same line.
    void computeImpulse(phVector4& out, const phContactRecord& record, const phImpulseLoopState& loop) override;
    void impulseOf(phVector4& out, const ContactList& island, size_t i) override;
    float frictionCoefficient(const phContactRecord& record) const override;

    // The inverse collision matrix of contact i of the island last applied
    // (i below inverseCollisionMatrixCount()).
    phMatrix3 inverseCollisionMatrix(size_t i) const;
    size_t inverseCollisionMatrixCount() const { return normalMasses.size(); }

private:
    // What the impulse of a contact reads besides its normal and the loop
    // record, in island order: the columns of its inverse collision matrix
    // (x, y, z), with its normal mass and its mu (worked out once per
    // island) as the first two columns' fourth components.  One cache line
    // each (aligned to it).
    struct alignas(64) Push {
        phVector4 kInverse[3];
    };
    phVector<Push> pushes;
    static void impulse(phVector4& out, const Push& push, const phVector4& n, float restitution,
                        const phImpulseLoopState& l);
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
    void computeImpulse(phVector4& out, const phContactRecord& record, const phImpulseLoopState& loop) override;
    float frictionCoefficient(const phContactRecord& record) const override;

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

// Sets up the calling thread's scratch of the island and impulse passes;
// see phPrepareThreadScratch.
void phResolutionPrepareThreadScratch();
