// The world and its simulation spaces.  A subspace holds gravity, the
// collections it steps, the objects it calls each substep (zero-order) and
// each frame (per-frame), its event registry, collision facade, listeners,
// resolution strategy and freeze checker, and runs the step: substeps of
// events, resolution, integration, bounding volumes, detection and actions.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/base/event.h"
#include "physics/base/math.h"
#include "physics/base/object.h"
#include "physics/primitive/contact.h"
#include "physics/dynamics/time.h"

class phEntity;
class phRigidBody;
class phRigidCollection;
class phFreezeChecker;
class phSubspace;

// Library version checked by phWorld.
constexpr int32_t phLibraryVersion = 4545;

// An object a subspace calls by itself: zero-order objects get `apply` in
// every substep, per-frame objects get `postStep` once after all substeps.
class phSubspaceObject : public phBroadcasterBase {
public:
    virtual void apply(phSubspace*, phWholeAndFraction) {}
    virtual void postStep(phSubspace*, phWholeAndFraction) {}
};

// What the step asks of collision detection.  The collision layer's facade
// implements it; without one a subspace detects and resolves nothing.
class phCollisionFacadeInterface : public phBroadcasterBase {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

    virtual float getTolerance() const = 0;
    // The collision manager's penetration threshold: how deep a contact may
    // overlap before its pair counts as penetrating.
    virtual void setPenetrationThreshold(float threshold) = 0;
    // Empties the penetrating pairs, the contact list and the phantom overlaps.
    virtual void clearResults() = 0;
    // One detection pass.
    virtual void detect(bool keepTolerated) = 0;
    // True when the last detection left penetrating pairs.
    virtual bool hasPenetratingPairs() const = 0;
    // A body became active or inactive.
    virtual void setBodyActive(phEntity* body, bool active) = 0;
    virtual void rebuildInactivePhantomPairs() = 0;
    virtual void fireCollisionEvents(phEventListener* listener) = 0;
    virtual void firePhantomEvents(phEventListener* listener) = 0;
    // After a step that could not avoid penetration: wakes the penetrating
    // pairs' bodies and sends each pair to `listener` (may be null) as a
    // penetration event.
    virtual void reportPenetratingPairs(phEventListener* listener) = 0;
    // Moves interpenetrating bodies apart within the last step (the phantom
    // subspace's alternative to stepping back), pair by pair through
    // phPhantomSubspace::separatePair.
    virtual void resolveInterpenetrations(phSubspace* subspace) = 0;

    // One narrow-phase probe of two bodies at their current poses: `touched`
    // when they interpenetrate; `accepted` when they do not but touch within
    // the tolerance (a contact closer than getTolerance).
    struct PairProbe {
        bool touched;
        bool accepted;
    };
    virtual PairProbe probePair(phRigidBody* a, phRigidBody* b) = 0;
    // Wakes the two bodies of a pair that could not be separated.
    virtual void wakePair(phRigidBody* a, phRigidBody* b) = 0;

    // The last detection's results, owned by the facade; null from a facade
    // that keeps none.  Contacts go to the resolution strategy; penetrating
    // pairs and phantom overlaps are collidable pairs.
    virtual phContactList* getContactList() { return nullptr; }
    virtual phPairList* getPairList() { return nullptr; }
    virtual phPairList* getOverlapList() { return nullptr; }
};

// How contacts found by the last detection are resolved.
class phResolutionStrategy : public phBaseObject {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_WORLD; }
    // Resolves the facade's contacts with the collision tolerance.
    virtual void resolve(phCollisionFacadeInterface* facade, float tolerance) = 0;

    // Length of the step the resolved velocities are integrated over next (the
    // subspace sets it before each resolve); 0 when unknown.  Knowing it, a
    // contact still apart by a gap lets its bodies close that gap within the
    // step instead of stopping them short of each other.
    float stepLength = 0.0f;
    // The subspace's gravity, which the movable bodies of a contact fall with
    // through the step (a bounce part way through the step allows for it).
    phVector4 gravity;
};

// Resolution types (see resolution.h); the numbers are those the engine
// passes to setResolutionType.
enum phResolutionType : int32_t {
    PH_RESOLUTION_REFLECT = 0,          // velocities reflected
    PH_RESOLUTION_NORMAL_IMPULSE = 1,   // frictionless impulses with restitution
    PH_RESOLUTION_FRICTION_IMPULSE = 2, // impulses with friction and restitution (the engine's)
    PH_RESOLUTION_CONTACT_FRAME = 3,    // each contact solved in its own frame (the default)
};

// The strategy of a phResolutionType (class 13, see resolution.h), or null
// for any other type.
phResolutionStrategy* phCreateResolutionStrategy(int32_t type);

class phWorld : public phBroadcasterBase {
public:
    // Warns through the warning hook when `version` is not phLibraryVersion;
    // the world is built anyway.
    explicit phWorld(int32_t version);
    // Frees the subspace list; the subspaces themselves are not destroyed.
    ~phWorld() override = default;

    // Appends a subspace (not owned, not checked for duplicates).
    void addSubspace(phSubspace* subspace);
    // Steps every subspace to `time` in `substeps` substeps.
    void step(phWholeAndFraction time, int32_t substeps);

    std::vector<phSubspace*, phStlAllocator<phSubspace*>> subspaces;
    phWholeAndFraction time;
};

class phSubspace : public phBroadcasterBase {
public:
    template <typename T>
    using Vector = std::vector<T, phStlAllocator<T>>;
    enum : int32_t { LINK_COLLECTION = 0, LINK_ZERO_ORDER = 1, LINK_PER_FRAME = 2 };

    // Gravity (0, -9.8, 0), resolution type 3, its own event registry and
    // freeze checker (frequencies 5 and 0.1, a per-frame object).
    phSubspace();
    // Leaves its children's link vectors, announces its destruction and
    // destroys what it owns (registry, strategy, freeze checker).
    ~phSubspace() override;

    int32_t getNumChildren() const override;
    phBroadcasterBase* getChild(int32_t i) const override;
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    // Appends and links the collection; toFront puts it first.
    virtual void addCollection(phRigidCollection* collection, bool toFront);
    virtual float getCollisionTolerance() const;
    virtual void setPenetrationThreshold(float threshold);
    // Runs a fresh detection; true when pairs are left penetrating.
    virtual bool detect(bool keepTolerated);
    virtual void resolve(float dt);
    // Advances toward `target`; returns the time reached.
    virtual phWholeAndFraction stepPhases(phWholeAndFraction target);

    // Steps from the current time to `target` in `substeps` equal substeps,
    // then calls the per-frame objects.
    void step(phWholeAndFraction target, int32_t substeps);

    void setGravity(const float g[4]);
    const float* getGravity() const { return &gravity.x; }
    int32_t getNumCollections() const { return static_cast<int32_t>(collections.size()); }
    phRigidCollection* getCollection(int32_t i) const { return collections[static_cast<size_t>(i)]; }
    // Appends once; links the object (id 2).
    void addPerFrameObject(phSubspaceObject* object);
    // Appends and links the object (id 1).
    void addZeroOrderObject(phSubspaceObject* object);
    phEventRegistry* getEventRegistry() const { return eventRegistry; }
    // A phResolutionType replaces the strategy; other values change nothing.
    void setResolutionType(int32_t type);
    // Replaces (and destroys) the strategy; null is ignored.
    void setResolutionStrategy(phResolutionStrategy* strategy);
    void setCollisionListener(phEventListener* listener) { collisionListener = listener; }
    void setPhantomListener(phEventListener* listener) { phantomListener = listener; }
    // Not owned.
    void setCollisionFacade(phCollisionFacadeInterface* facade) { collisionFacade = facade; }
    void setBodyActive(phEntity* body, bool active);

    // The phases of one substep, each from the current time to current + dt.
    void integratePhase(float dt);
    void zeroOrderPhase(float dt);
    void boundingVolumePhase();
    void actionPhase(float dt);
    // Calls every per-frame object.
    void postStep();

    uint8_t simulating = 1; // 0: steps only move time forward
    phVector4 gravity{0.0f, -9.8f, 0.0f};
    Vector<phRigidCollection*> collections;
    Vector<phSubspaceObject*> zeroOrderObjects;
    Vector<phSubspaceObject*> perFrameObjects;
    phEventRegistry* eventRegistry = nullptr; // owned
    phWholeAndFraction currentTime;
    uint8_t integrating = 0;
    float substepLength = 0.0f;
    phCollisionFacadeInterface* collisionFacade = nullptr;
    phEventListener* collisionListener = nullptr;
    phEventListener* phantomListener = nullptr;
    phResolutionStrategy* resolutionStrategy = nullptr; // owned
    phFreezeChecker* freezeChecker = nullptr;           // owned
    float reserved = 1.5f;
};

// The subspace kind the engine uses: it accepts only world collections,
// integrates them body by body and moves interpenetrating bodies apart
// instead of stepping back.
class phPhantomSubspace : public phSubspace {
public:
    void addCollection(phRigidCollection* collection, bool toFront) override;
    phWholeAndFraction stepPhases(phWholeAndFraction target) override;

    // Moves two interpenetrating bodies back in time within the last step
    // until they touch without interpenetrating: first the later of the two
    // toward the earlier one's time, then both together, by bisection down to
    // 0.0001 of a step.  When no such time exists, wakes both and puts them
    // back where they were.  Fixed and frozen bodies never move.
    void separatePair(phRigidBody* a, phRigidBody* b);
};

#if VOST_VALIDATE
// Checks a subspace's records: each collection is owned by it, each child
// is linked back under the id of its list, and the per-frame list holds no
// object twice.  Returns false on the first fault.
bool phValidateSubspace(const phSubspace* subspace);
#endif
