#pragma once
// The collision facade: the one object through which a subspace and the
// engine reach collision detection. It owns the subspace's collision
// manager and forwards to it; the subspace step drives detection, events
// and interpenetration handling through the interface it implements.

#include "physics/collide/manager.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

class phCollisionFacade : public phCollisionFacadeInterface {
public:
    // Builds the manager with the collision tolerance (metres).
    explicit phCollisionFacade(float tolerance);
    // Destroys the manager, then tells linked objects.
    ~phCollisionFacade() override;

    // Adds every collidable of the body; returns the body's collidable count
    // (also when they were added before).
    int32_t addBody(phRigidBody* body);
    // Switches collision off (on) between every collidable of A and every
    // collidable of B.
    void disableCollisions(phRigidBody* a, phRigidBody* b);
    void enableCollisions(phRigidBody* a, phRigidBody* b);
    void disablePair(phShape* a, phShape* b) { m_manager->disablePair(a, b); }
    void enablePair(phShape* a, phShape* b) { m_manager->enablePair(a, b); }
    // Groups 1..32; other values do nothing.
    void setGroupPairBit(int32_t a, int32_t b) { m_manager->setGroupPairBit(a, b); }
    void clearGroupPairBit(int32_t a, int32_t b) { m_manager->clearGroupPairBit(a, b); }
    // The narrow phase of every candidate pair of `body` into caller-owned
    // lists: the pairs found interpenetrating, the contacts, the overlaps with
    // a phantom. A non-empty pairsOut means the body overlaps something.
    void collideBody(phRigidBody* body, phPairList& pairsOut, phContactList& contactsOut, phPairList& overlapsOut)
    {
        m_manager->collideBody(body, pairsOut, contactsOut, overlapsOut);
    }

    phCollisionManager* getManager() const { return m_manager; }

    // phCollisionFacadeInterface
    float getTolerance() const override { return m_manager->getTolerance(); }
    void setPenetrationThreshold(float threshold) override { m_manager->setPenetrationThreshold(threshold); }
    void clearResults() override { m_manager->clearResults(); }
    void detect(bool keepTolerated) override { m_manager->detect(keepTolerated); }
    bool hasPenetratingPairs() const override { return !m_manager->getPairList().empty(); }
    // Waking wakes the body's sleeping partners too; sleeping leaves its
    // contact pairs behind for that.
    void setBodyActive(phEntity* body, bool active) override;
    void rebuildInactivePhantomPairs() override { m_manager->filterPairs(); }
    void fireCollisionEvents(phEventListener* listener) override { m_manager->fireCollisionEvents(listener); }
    void firePhantomEvents(phEventListener* listener) override { m_manager->firePhantomEvents(listener); }
    void reportPenetratingPairs(phEventListener* listener) override { m_manager->reportPenetrations(listener); }
    void resolveInterpenetrations(phSubspace* subspace) override;
    PairProbe probePair(phRigidBody* a, phRigidBody* b) override;
    // Separation passes of resolveInterpenetrations before the pairs still
    // interpenetrating are left to the next step.
    static constexpr int32_t kMaxSeparationPasses = 32;
    void wakePair(phRigidBody* a, phRigidBody* b) override;
    phContactList* getContactList() override { return &m_manager->getContactList(); }
    phPairList* getPairList() override { return &m_manager->getPairList(); }
    phPairList* getOverlapList() override { return &m_manager->getOverlapList(); }

    // Lists for a collideBody query made from outside a step (a body tested
    // every frame, such as a missile's sweep), kept with the world so that
    // such a query allocates nothing once they have grown.  `busy` while
    // the caller holds them; a query made meanwhile brings lists of its own.
    struct QueryLists {
        phPairList pairs, overlaps;
        phContactList contacts;
        bool busy = false;
    };
    QueryLists& queryLists() { return m_queryLists; }

    // The query lists for one collideBody call, or lists of its own when
    // they are already lent (a callback querying again), empty at first.
    class LentQueryLists {
    public:
        explicit LentQueryLists(phCollisionFacade* facade)
            : m_lists(facade->queryLists().busy ? m_own : facade->queryLists())
        {
            m_lists.busy = true;
            m_lists.pairs.clear();
            m_lists.overlaps.clear();
            m_lists.contacts.clear();
        }
        ~LentQueryLists() { m_lists.busy = false; }
        LentQueryLists(const LentQueryLists&) = delete;
        LentQueryLists& operator=(const LentQueryLists&) = delete;
        QueryLists& operator*() { return m_lists; }

    private:
        QueryLists m_own;
        QueryLists& m_lists;
    };

private:
    QueryLists m_queryLists;
    phCollisionManager* m_manager; // owned
    // Where a body stands and when: what a separation pass reads of the
    // bodies it moves.
    struct Pose {
        phVector4 centreOfMass;
        phQuaternion rotation;
        float time;
        bool operator==(const Pose& o) const;
    };
    // The lists resolveInterpenetrations works in, kept from step to step
    // so that a step allocates nothing once they have grown.
    struct Separation {
        phPairList pairs, fresh, overlaps, pairsOut;
        phContactList contacts;
        phCollisionManager::Vector<phEntity*> moving, moved;
        phCollisionManager::Vector<Pose> before;
    } m_separation;
};

// Sets up the calling thread's scratch of the collision and resolution
// passes, which the runtime otherwise notes on the heap the first time a
// step takes each path (a first contact between two hulls, say), in the
// middle of a run.  Called once by a thread that is to step a world, before
// it steps; calling it again costs nothing.
void phPrepareThreadScratch();
