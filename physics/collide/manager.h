#pragma once
// The collision manager of one subspace: keeps every collidable in one of
// three lists by the state of its body (active, inactive, fixed), finds
// candidate pairs with a sweep and prune along x (narrowed by slabs of z
// where many boxes overlap on x), filters them (same body,
// activity, boxes, oriented boxes, collision groups, disabled pairs, an
// optional hook) and hands each survivor to the narrow-phase agent of its
// pair kind. Agents append contact records to the contact list and report
// overlaps; deep contacts make penetrating pairs, overlaps with a phantom
// make phantom overlaps. The manager also carries the results to the
// listeners as events and wakes sleeping bodies that contacts reach.

#include "physics/base/event.h"
#include "physics/base/memory.h"
#include "physics/base/object.h"
#include "physics/primitive/contact.h"
#include "physics/collide/manifold.h"
#include "physics/collide/paircache.h"

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

class phShape;
class phEntity;
class phRigidBody;

class phCollisionManager : public phBroadcasterBase {
public:
    template <typename T>
    using Vector = std::vector<T, phStlAllocator<T, MEMCLASS_CONTAINER>>;
    using ShapeList = Vector<phShape*>;
    using BodyList = Vector<phEntity*>;
    // A collidable's box projected on the sweep axis, with its extent on
    // the other two (y min, y max, z min, z max) for a quick rejection.
    struct Interval {
        float min;
        float max;
        phShape* collidable;
        float across[4];
    };
    using PairHook = std::function<bool(phShape*, phShape*)>;
    // The point argument is 0 when an overlap is asked about, else the
    // contact point being accepted.
    using OverlapHook = std::function<bool(phShape*, phShape*, const phContactPoint*)>;

    static constexpr uint32_t kCacheInitialSlots = 32;
    static constexpr uint32_t kCacheCapacity = 128;

    explicit phCollisionManager(float tolerance);
    ~phCollisionManager() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }
    // A linked collidable being destroyed (event 1) leaves everything.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    // Lists the collidable by its body's flags (fixed first, then active),
    // after computing its box; nothing when it is listed already or has no
    // body. Links the manager to it so that its destruction is heard.
    void addCollidable(phShape* collidable);
    // Removes every trace of the collidable (lists, intervals, pairs,
    // contacts); previous phantom overlaps keep the pair with the collidable
    // replaced by null.
    void removeCollidable(phShape* collidable);

    void disablePair(phShape* a, phShape* b);
    void enablePair(phShape* a, phShape* b);
    bool isPairDisabled(phShape* a, phShape* b) const;
    // Groups 1..32; other values do nothing.
    void setGroupPairBit(int32_t a, int32_t b);
    void clearGroupPairBit(int32_t a, int32_t b);

    float getTolerance() const { return m_tolerance; }
    // How deep a contact may overlap before its pair counts as penetrating
    // (0 outside the step: any overlap).
    float getPenetrationThreshold() const { return m_penetrationThreshold; }
    void setPenetrationThreshold(float t) { m_penetrationThreshold = t; }
    void setPairHook(PairHook hook) { m_pairHook = std::move(hook); }
    void setOverlapHook(OverlapHook hook) { m_overlapHook = std::move(hook); }
    bool hasOverlapHook() const { return static_cast<bool>(m_overlapHook); }
    bool hasPairHook() const { return static_cast<bool>(m_pairHook); }

    // Empties the penetrating pairs, the contact list and the phantom
    // overlaps.
    void clearResults();
    // One detection pass into the penetrating pairs, the contact list and
    // the phantom overlaps. With keepTolerated, the pass ends at the first
    // penetration that is not a tolerated one.
    void detect(bool keepTolerated);
    // The narrow phase of every candidate pair involving `body`, into the
    // caller's lists; a pair whose shapes overlap goes to pairsOut.
    void collideBody(phEntity* body, phPairList& pairsOut, phContactList& contactsOut, phPairList& overlapsOut);
    // The narrow phase of the given bodies' collidables against everything,
    // into the caller's lists; contacts overlapping by more than the
    // penetration threshold scaled by the later of the two bodies' times
    // count as penetrating.
    void detectCollidables(const Vector<phEntity*>& objects, phPairList& pairsOut, phContactList& contactsOut,
                           phPairList& overlapsOut);
    // The narrow phase of two bodies against each other; `touched` when they
    // interpenetrate.
    void detectObjectPair(phEntity* a, phEntity* b, bool& touched, phContactList& contactsOut);
    // What detectObjectPair would find, without keeping its contacts:
    // `touched` as there; otherwise `contact` when it would list any and
    // `firstDistance` the distance of the first it would list. Pairs whose
    // agent has a probe stop at the first point that decides `touched`.
    struct PairProbe {
        bool touched = false;
        bool contact = false;
        float firstDistance = 0.0f;
    };
    PairProbe probeObjectPair(phEntity* a, phEntity* b);
    // Every penetrating pair becomes tolerated and, with a listener, is sent
    // to it as a penetration event.
    void reportPenetrations(phEventListener* listener);

    // The broadphase alone: the candidate pairs of the current boxes replace
    // the candidate list.
    void findCandidates();
    // Calls the agent of the pair's kinds (ordered as for the key).
    void dispatchPair(phShape* a, phShape* b, phPairList& pairsOut, phPairList& overlapsOut,
                      phContactList& contactsOut);
    // Candidate filter: same body, activity, boxes, oriented boxes of two
    // convex meshes, collision groups, the pair hook.
    bool acceptPair(phShape* a, phShape* b) const;

    // Fills the point's friction and restitution from the two bodies; false
    // when the overlap hook vetoes the point.
    bool getMaterial(phShape* a, phShape* b, phContactPoint& point) const;
    // An agent found the two overlapping: unless the overlap hook vetoes, the
    // ordered pair goes to overlapsOut when either is a phantom, else to
    // pairsOut.
    void reportOverlap(phShape* a, phShape* b, phPairList& pairsOut, phPairList& overlapsOut) const;

    // Events. filterPairs keeps the overlaps between two sleeping bodies for
    // the next phantom report; fireCollisionEvents sends one event per
    // contact; firePhantomEvents sends began and ended events against the
    // previous step's overlaps.
    void filterPairs();
    void fireCollisionEvents(phEventListener* listener);
    void firePhantomEvents(phEventListener* listener);

    // Waking. A body going to sleep leaves its contact pairs with sleeping
    // partners behind; waking a body wakes those partners in turn and makes
    // their pairs candidates again.
    void collectSleepingContactPairs(phEntity* body);
    void wakeBodyAndPartners(phEntity* body);
    // wakeBodyAndPartners, then the activity lists are brought up to date.
    void wakeBody(phEntity* body);
    void updateActivityLists();

    const ShapeList& getActiveList() const { return m_active; }
    const ShapeList& getInactiveList() const { return m_inactive; }
    const ShapeList& getFixedList() const { return m_fixed; }
    const phPairList& getCandidates() const { return m_candidates; }
    // The mutable list: what the caller may change in it is not seen by the
    // index of the list's collidables until the list is taken again, so a
    // caller that changes records' collidables after sending a body to sleep
    // takes the list anew for each change.
    phContactList& getContactList()
    {
        m_contactIndex.valid = 0;
        return m_contacts;
    }
    const phContactList& getContactList() const { return m_contacts; }
    phPairList& getPairList() { return m_penetrating; }
    phPairList& getOverlapList() { return m_phantomOverlaps; }
    const phPairList& getPreviousOverlaps() const { return m_previousOverlaps; }
    const phPairList& getToleratedPenetrations() const { return m_tolerated; }
    const phPairList& getSleepingContactPairs() const { return m_sleepingPairs; }
    uint32_t getAdditions() const { return m_additions; }
    uint32_t getGroupRow(int32_t group) const { return m_groupMatrix[group - 1]; }

    phPairCache<phAgentCacheSlot>& getAgentCache() { return m_agentCache; }
    phPairCache<phContactManifold>& getImplicitCache() { return m_implicitCache; }
    // Advances both caches' pass stamps (once per narrow-phase pass).
    void advancePass();
    // Counts what a narrow phase leaves behind for later passes besides its
    // results: a pair's cache slot or manifold taken, a shuffled triangle
    // order, a user shape's test, a body woken. Two passes over the same
    // poses that change none of it find the same.
    void noteKeptState() { ++m_keptState; }
    uint32_t getKeptState() const { return m_keptState; }
    // The generator that orders the triangles of a mesh tested without a
    // bounding-volume structure; seeded with 1 at construction, so a run
    // replays exactly from the same seed.
    std::minstd_rand& getTriangleOrder() { return m_triangleOrder; }
    void seedTriangleOrder(uint32_t seed) { m_triangleOrder.seed(seed); }

    // Collidables of a body, in its shape order.
    static void collidablesOf(const phEntity* body, ShapeList& out);

#if VOST_VALIDATE
    // Each collidable stands in exactly one list, the one its body's flags
    // name once activity updates are applied; the interval lists are sorted;
    // the caches are consistent.
    bool validate() const;
#endif

    // Triangle index lists lent to the narrow phase for one pair at a time,
    // their room kept from pair to pair and step to step; a few may be out
    // at once (a probe inside a collision).  Null when all are out; each
    // borrowed list goes back, the last borrowed first.
    Vector<int32_t>* borrowIndices()
    {
        return m_lentIndices < kLentIndexLists ? &m_indexLists[m_lentIndices++] : nullptr;
    }
    void returnIndices() { --m_lentIndices; }

private:
    struct DetectScratch;
    DetectScratch* m_detect = nullptr; // made by the first detectCollidables
    static constexpr uint32_t kLentIndexLists = 4;
    Vector<int32_t> m_indexLists[kLentIndexLists];
    uint32_t m_lentIndices = 0;
    void runBroadphase();
    // The places of one interval list's entries grouped by slabs of z,
    // each slab's places ascending; built when a sweep first needs it.
    struct Slabs {
        float origin = 0.0f;
        float width = 1.0f;
        uint32_t count = 0;
        uint8_t built = 0;
        Vector<uint32_t> start;   // count + 1 offsets into `members`
        Vector<uint32_t> members; // places in the interval list
        Vector<uint32_t> firstOf; // first slab of each place (kWide for the wide ones)
        Vector<float> widest;     // widest x extent in each slab
        Vector<uint32_t> wide;    // places of boxes spanning many slabs, or none, ascending
        Vector<uint32_t> cursor;  // per slab, the first member a sweep has not passed
        Vector<float> depths;     // scratch of the build

        static constexpr uint32_t kWide = UINT32_MAX;
        void build(const Vector<Interval>& intervals);
        // Slab of z, clamped to the slabs there are.
        uint32_t slabOf(float z) const;
        // Every cursor back to its slab's first member, for a new sweep.
        void rewind() { cursor.assign(start.begin(), start.begin() + count); }
    };
    // The list's intervals sorted by minimum; its slabs are dropped.
    void buildIntervals(const ShapeList& list, Vector<Interval>& out, Slabs& slabs);
    // Replaces m_near with the places, ascending, of the entries of
    // `intervals` from `from` on that begin before a's end on x (or at it,
    // when `touching`) and whose boxes overlap interval `a`'s box (touching
    // counts): a scan of them while they are few, else a scan of the slabs
    // a's box spans.
    void overlapping(const Interval& a, const Vector<Interval>& intervals, size_t from, bool touching, Slabs& slabs);
    void addCandidate(phShape* a, phShape* b);
    void processCandidates(phPairList& pairsOut, phContactList& contactsOut, phPairList& overlapsOut,
                           bool keepTolerated);
    // dispatchPair of a pair ordered already (as every candidate is), without
    // reading the two collidables' ids again.
    void dispatchOrdered(const phCollidablePair& p, phPairList& pairsOut, phPairList& overlapsOut,
                         phContactList& contactsOut);
    void wakeTouchedBodies(const phContactList& contacts);
    // One record of collectSleepingContactPairs: its pair is kept when it
    // joins `body` to a sleeping partner (once per collection).
    void collectSleepingContactPair(const phEntity* body, const phContactRecord& r);
    bool isTolerated(const phCollidablePair& p) const;
    // The places in the contact list of each collidable it names, so that a
    // body sent to sleep reads its own records rather than the whole list.
    // Built by the first collection after the list changed: the manager's
    // own writes and whoever takes the mutable list drop it, and a list
    // found moved or resized since the build drops it too.
    struct ContactIndex {
        static constexpr uint32_t kEnd = UINT32_MAX;
        struct Slot {
            const phShape* collidable;
            uint32_t stamp; // the build that filled the slot; others are empty
            uint32_t head;  // first entry of the collidable's chain
            uint32_t tail;  // last entry of it
        };
        Vector<Slot> slots;     // open addressing, a power of two in size
        Vector<uint32_t> place; // per entry, the place of its record
        Vector<uint32_t> next;  // per entry, the next (later) entry of its collidable, or kEnd
        const phContactRecord* data = nullptr;
        size_t size = 0;
        uint32_t stamp = 0;
        uint8_t valid = 0;

        bool current(const phContactList& list) const { return valid && data == list.data() && size == list.size(); }
        void build(const phContactList& list);
        // First entry of the collidable's chain, or kEnd.
        uint32_t first(const phShape* c) const;

    private:
        // False when the table filled up: it is doubled and the build starts over.
        bool fill(const phContactList& list);
        size_t slotOf(const phShape* c) const;
    };
    // Dispatches each pair; a new contact overlapping by more than the
    // penetration threshold times the later body time makes its pair
    // penetrating.
    void dispatchScaled(const phPairList& pairs, phPairList& pairsOut, phContactList& contactsOut,
                        phPairList& overlapsOut);

    float m_tolerance;
    float m_penetrationThreshold = 0.0f;
    ShapeList m_active, m_inactive, m_fixed;
    uint32_t m_additions = 0;
    phPairList m_candidates;
    std::set<uint64_t, std::less<uint64_t>, phStlAllocator<uint64_t, MEMCLASS_CONTAINER>> m_disabled;
    phPairList m_sleepingPairs;
    phPairList m_collectedPairs;
    BodyList m_sentToSleep, m_woken;
    PairHook m_pairHook;
    OverlapHook m_overlapHook;
    phPairList m_tolerated;
    phPairList m_stillPenetrating;
    phPairList m_phantomOverlaps;
    phPairList m_previousOverlaps;
    Vector<uint64_t> m_previousKeys; // keys of the previous overlaps, kept when a collidable goes
    Vector<uint64_t> m_spareKeys;    // scratch of firePhantomEvents
    phPairList m_inactiveOverlaps;
    phPairList m_penetrating;
    phContactList m_contacts;
    uint32_t m_groupMatrix[32] = {};
    uint8_t m_fixedIntervalsValid = 0;
    uint8_t m_inactiveIntervalsDirty = 1;
    Vector<Interval> m_activeIntervals, m_inactiveIntervals, m_fixedIntervals;
    Slabs m_activeSlabs, m_inactiveSlabs, m_fixedSlabs;
    Vector<uint32_t> m_near;                                     // scratch of the broadphase
    Vector<std::pair<uint32_t, uint32_t>> m_order, m_spareOrder; // (key of the minimum, place)
    Vector<Interval> m_unsorted;
    phPairList m_bodyPairs;
    ShapeList m_sleepShapes;        // scratch of collectSleepingContactPairs
    Vector<uint32_t> m_sleepPlaces; // scratch of collectSleepingContactPairs
    ContactIndex m_contactIndex;
    // Scratch of probeObjectPair.
    ShapeList m_probeShapesA, m_probeShapesB;
    phPairList m_probeCandidates, m_probePairs, m_probeOverlaps;
    phContactList m_probeContacts;
    phPairCache<phAgentCacheSlot> m_agentCache;
    phPairCache<phContactManifold> m_implicitCache;
    std::minstd_rand m_triangleOrder{1};
    uint32_t m_keptState = 0;
};
