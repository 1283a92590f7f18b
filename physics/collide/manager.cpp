#include "physics/collide/manager.h"

#include "physics/base/monitor.h"
#include "physics/collide/agents.h"
#include "physics/primitive/bvtree.h"
#include "physics/collide/collisionevent.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace {

phEntity* bodyOf(const phShape* s) { return s ? s->getBody() : nullptr; }

// A contact makes its pair penetrating when the shapes overlap by more than
// `allowed`: resting contact sits at a gap near zero, a little either way,
// and only a pair that sank deeper than that within a step needs to be
// moved back in time.
bool sinksDeeperThan(const phContactRecord& r, float allowed) { return r.point.distance < -allowed; }
// How far into the last step a body stands, for scaling the penetration
// threshold of a probe; a body that is not moved in time counts as 0.
float stepTimeOf(const phEntity* b) { return b && b->isMovable() ? b->time : 0.0f; }

// The entries of a collidable list sorted by the x minimum of their boxes,
// with the widest finite box's x extent, to find the entries whose boxes
// overlap a given box on x without visiting the others. Boxes with an
// infinite x bound are kept aside and always tested; a box with no number
// in x overlaps nothing and is left out.
struct XIndex {
    struct Entry {
        float min;
        float max;
        uint32_t index;
    };
    phCollisionManager::Vector<Entry> sorted, unbounded;
    float widest = 0.0f;

    void build(const phCollisionManager::ShapeList& list)
    {
        sorted.clear();
        unbounded.clear();
        widest = 0.0f;
        for (uint32_t i = 0; i < list.size(); ++i) {
            const phAabb& box = list[i]->getAabb();
            const Entry e{box.min.x, box.max.x, i};
            if (std::isnan(e.min) || std::isnan(e.max)) continue;
            if (std::isinf(e.min) || std::isinf(e.max)) {
                unbounded.push_back(e);
                continue;
            }
            sorted.push_back(e);
            widest = std::max(widest, e.max - e.min);
        }
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.min < b.min; });
    }
    // List positions, ascending, of the entries with min <= box.max.x and
    // max >= box.min.x (inclusive, as the box test).
    void overlapping(const phAabb& box, phCollisionManager::Vector<uint32_t>& out) const
    {
        out.clear();
        auto test = [&](const Entry& e) {
            if (e.min <= box.max.x && e.max >= box.min.x) out.push_back(e.index);
        };
        for (const Entry& e : unbounded) test(e);
        const float lo = box.min.x - widest;
        if (std::isfinite(lo) && std::isfinite(box.max.x)) {
            auto it = std::lower_bound(sorted.begin(), sorted.end(), lo,
                                       [](const Entry& e, float value) { return e.min < value; });
            for (; it != sorted.end() && it->min <= box.max.x; ++it) test(*it);
        } else {
            for (const Entry& e : sorted) test(e);
        }
        std::sort(out.begin(), out.end());
    }
};

// A set of pair keys, open addressing over a table kept from call to call
// (a pair key is two collidables' addresses, never all ones).
struct KeySet {
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    phCollisionManager::Vector<uint64_t> slots;
    size_t used = 0;

    void clear()
    {
        if (slots.size() < 16) slots.resize(16);
        std::fill(slots.begin(), slots.end(), kEmpty);
        used = 0;
    }
    size_t slotOf(uint64_t key) const
    {
        const size_t mask = slots.size() - 1;
        size_t i = size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots[i] != kEmpty && slots[i] != key) i = (i + 1) & mask;
        return i;
    }
    bool contains(uint64_t key) const { return slots[slotOf(key)] == key; }
    void insert(uint64_t key)
    {
        if (2 * (used + 1) > slots.size()) {
            phCollisionManager::Vector<uint64_t> old(slots.size() * 2, kEmpty);
            old.swap(slots);
            for (const uint64_t k : old)
                if (k != kEmpty) slots[slotOf(k)] = k;
        }
        uint64_t& slot = slots[slotOf(key)];
        if (slot == kEmpty) slot = key, ++used;
    }
};

template <typename List, typename T>
bool contains(const List& list, const T& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool containsPair(const phPairList& list, const phCollidablePair& p)
{
    return std::any_of(list.begin(), list.end(), [&](const phCollidablePair& q) { return q.sameAs(p); });
}

void addPairOnce(phPairList& list, const phCollidablePair& p)
{
    if (!containsPair(list, p)) list.push_back(p);
}

// Removes element i by moving the last one into its place.
template <typename List>
void eraseUnordered(List& list, size_t i)
{
    list[i] = list.back();
    list.pop_back();
}

bool involves(const phCollidablePair& p, const phShape* s) { return p.first == s || p.second == s; }

bool boxesOverlap(const phAabb& a, const phAabb& b)
{
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y && a.min.z <= b.max.z &&
           a.max.z >= b.min.z;
}

// Oriented boxes of two convex meshes, each grown by the tolerance: true
// when a separating axis exists.
bool orientedBoxesSeparated(const phBvmShape* a, const phBvmShape* b, float tolerance)
{
    phTransform boxA, boxB;
    a->getWorldTransform().multiply(a->obb->frame, boxA);
    b->getWorldTransform().multiply(b->obb->frame, boxB);
    return phObbSeparated(boxA, boxB, a->obb->halfExtents, b->obb->halfExtents, tolerance);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and membership

// What detectCollidables works in, kept from call to call so that a step
// allocates nothing once the lists have grown; a call made while another
// is under way (from a hook) works in fresh lists of its own.
struct phCollisionManager::DetectScratch {
    ShapeList mine, own;
    XIndex indices[3];
    KeySet seen;
    Vector<uint32_t> near;
    phPairList candidates;
    bool busy = false;
};

phCollisionManager::phCollisionManager(float tolerance)
    : m_tolerance(tolerance), m_agentCache(kCacheInitialSlots, kCacheCapacity),
      m_implicitCache(kCacheInitialSlots, kCacheCapacity)
{
    m_bodyPairs.reserve(50);
    m_collectedPairs.reserve(16);
    m_candidates.reserve(16);
}

phCollisionManager::~phCollisionManager()
{
    if (m_detect) {
        m_detect->~DetectScratch();
        phDeallocate(m_detect, static_cast<uint32_t>(sizeof(DetectScratch)), MEMCLASS_CONTAINER);
    }
    // Leave the collidables' link vectors, so none tells a dead manager.
    auto leave = [this](ShapeList& list) {
        for (phShape* s : list)
            while (s->removeLinkEntry(this)) {
            }
    };
    leave(m_active);
    leave(m_inactive);
    leave(m_fixed);
}

uint32_t phCollisionManager::onLinkEvent(phBroadcasterBase* object, int32_t, int32_t event)
{
    if (event == PH_LINK_EVENT_DESTROYED) removeCollidable(static_cast<phShape*>(static_cast<phCollidable*>(object)));
    return 0;
}

void phCollisionManager::collidablesOf(const phEntity* body, ShapeList& out)
{
    out.clear();
    if (const phRigidBody* rb = dynamic_cast<const phRigidBody*>(body))
        out.insert(out.end(), rb->getShapes().begin(), rb->getShapes().end());
}

void phCollisionManager::addCollidable(phShape* c)
{
    phEntity* body = bodyOf(c);
    if (!body) return;
    if (body->isFixed() ? contains(m_fixed, c) : (contains(m_inactive, c) || contains(m_active, c))) return;
    c->computeAabb(m_tolerance);
    ++m_additions;
    m_fixedIntervalsValid = 0;
    if (body->isFixed()) {
        m_fixed.push_back(c);
    } else if (body->isActive()) {
        m_active.push_back(c);
    } else {
        m_inactive.push_back(c);
        m_inactiveIntervalsDirty = 1;
    }
    const bool linked =
        std::any_of(c->links().begin(), c->links().end(), [this](const phLinkEntry& e) { return e.object == this; });
    if (!linked) c->addLinkEntry(this, 0);
}

void phCollisionManager::removeCollidable(phShape* c)
{
    m_fixedIntervalsValid = 0;
    m_inactiveIntervalsDirty = 1;
    // The body may be part way through its own destruction: nothing of it is
    // read here but its address.
    const phEntity* body = c->body;
    auto dropShape = [c](ShapeList& l) { l.erase(std::remove(l.begin(), l.end(), c), l.end()); };
    dropShape(m_fixed);
    dropShape(m_inactive);
    dropShape(m_active);
    auto dropPairs = [c](phPairList& l) {
        l.erase(std::remove_if(l.begin(), l.end(), [c](const phCollidablePair& p) { return involves(p, c); }), l.end());
    };
    dropPairs(m_sleepingPairs);
    dropPairs(m_collectedPairs);
    dropPairs(m_tolerated);
    dropPairs(m_stillPenetrating);
    dropPairs(m_candidates);
    dropPairs(m_bodyPairs);
    dropPairs(m_penetrating);
    dropPairs(m_phantomOverlaps);
    dropPairs(m_inactiveOverlaps);
    if (body) {
        m_sentToSleep.erase(std::remove(m_sentToSleep.begin(), m_sentToSleep.end(), body), m_sentToSleep.end());
        m_woken.erase(std::remove(m_woken.begin(), m_woken.end(), body), m_woken.end());
    }
    auto dropIntervals = [c](Vector<Interval>& l) {
        l.erase(std::remove_if(l.begin(), l.end(), [c](const Interval& i) { return i.collidable == c; }), l.end());
    };
    dropIntervals(m_fixedIntervals);
    dropIntervals(m_activeIntervals);
    dropIntervals(m_inactiveIntervals);
    m_contactIndex.valid = 0;
    m_contacts.erase(std::remove_if(m_contacts.begin(), m_contacts.end(),
                                    [c](const phContactRecord& r) { return r.first == c || r.second == c; }),
                     m_contacts.end());
    for (phCollidablePair& p : m_previousOverlaps) {
        if (p.first == c) p.first = nullptr;
        if (p.second == c) p.second = nullptr;
    }
    while (c->removeLinkEntry(this)) {
    }
}

// ---------------------------------------------------------------------------
// Filtering settings

void phCollisionManager::disablePair(phShape* a, phShape* b) { m_disabled.insert(phOrderedPairKey(a, b)); }

void phCollisionManager::enablePair(phShape* a, phShape* b) { m_disabled.erase(phOrderedPairKey(a, b)); }

bool phCollisionManager::isPairDisabled(phShape* a, phShape* b) const
{
    return !m_disabled.empty() && m_disabled.count(phOrderedPairKey(a, b)) != 0;
}

void phCollisionManager::setGroupPairBit(int32_t a, int32_t b)
{
    if (a < 1 || a > 32 || b < 1 || b > 32) return;
    m_groupMatrix[a - 1] |= 1u << (b - 1);
    m_groupMatrix[b - 1] |= 1u << (a - 1);
}

void phCollisionManager::clearGroupPairBit(int32_t a, int32_t b)
{
    if (a < 1 || a > 32 || b < 1 || b > 32) return;
    m_groupMatrix[a - 1] &= ~(1u << (b - 1));
    m_groupMatrix[b - 1] &= ~(1u << (a - 1));
}

// ---------------------------------------------------------------------------
// Broadphase

namespace {

// A float's bits as an unsigned key in the float's order (a minus zero just
// below zero), any NaN last.
uint32_t orderKey(float f)
{
    if (std::isnan(f)) return UINT32_MAX;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

// Sorts (key, place) pairs by key, equal keys kept in their order: a radix
// sort, a byte at a time, that skips the bytes all keys share.
using KeyedPlaces = phCollisionManager::Vector<std::pair<uint32_t, uint32_t>>;

void sortByKey(KeyedPlaces& items, KeyedPlaces& spare)
{
    const size_t n = items.size();
    if (n < 64) {
        // Few: an insertion sort, stable and without memory of its own.
        for (size_t i = 1; i < n; ++i) {
            const auto item = items[i];
            size_t j = i;
            for (; j > 0 && item.first < items[j - 1].first; --j) items[j] = items[j - 1];
            items[j] = item;
        }
        return;
    }
    spare.resize(n);
    for (int shift = 0; shift < 32; shift += 8) {
        size_t count[256] = {};
        for (const auto& item : items) ++count[(item.first >> shift) & 0xffu];
        if (count[(items[0].first >> shift) & 0xffu] == n) continue;
        size_t at = 0;
        for (size_t& c : count) {
            const size_t here = c;
            c = at;
            at += here;
        }
        for (const auto& item : items) spare[count[(item.first >> shift) & 0xffu]++] = item;
        items.swap(spare);
    }
}

} // namespace

void phCollisionManager::buildIntervals(const ShapeList& list, Vector<Interval>& out, Slabs& slabs)
{
    // Each box read once, in list order; then the places sorted by the
    // boxes' minimum (equal minimums in list order, a box without a number
    // for its minimum last) and the boxes gathered in that order.
    m_unsorted.resize(list.size());
    m_order.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const phAabb& box = list[i]->getAabb();
        m_unsorted[i] = {box.min.x, box.max.x, list[i], {box.min.y, box.max.y, box.min.z, box.max.z}};
        m_order[i] = {orderKey(box.min.x), static_cast<uint32_t>(i)};
    }
    sortByKey(m_order, m_spareOrder);
    out.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) out[i] = m_unsorted[m_order[i].second];
    slabs.built = 0;
}

uint32_t phCollisionManager::Slabs::slabOf(float z) const
{
    const float s = (z - origin) / width;
    if (!(s > 0.0f)) return 0;
    return s >= static_cast<float>(count - 1) ? count - 1 : static_cast<uint32_t>(s);
}

void phCollisionManager::Slabs::build(const Vector<Interval>& intervals)
{
    built = 1;
    const uint32_t n = static_cast<uint32_t>(intervals.size());
    auto finite = [](const Interval& e) {
        return std::isfinite(e.min) && std::isfinite(e.max) && std::isfinite(e.across[2]) && std::isfinite(e.across[3]);
    };
    // Slabs as wide as the median box is deep in z, so that a box spans
    // one or two, over the boxes not many times deeper than that.
    constexpr uint32_t kMostSlabs = 4;
    depths.clear();
    for (const Interval& e : intervals)
        if (finite(e)) depths.push_back(e.across[3] - e.across[2]);
    width = 1.0f;
    if (!depths.empty()) {
        std::nth_element(depths.begin(), depths.begin() + static_cast<std::ptrdiff_t>(depths.size() / 2), depths.end());
        const float median = depths[depths.size() / 2];
        if (median > 0.0f && std::isfinite(kMostSlabs * median)) width = median;
    }
    float low = FLT_MAX, high = -FLT_MAX;
    for (const Interval& e : intervals) {
        if (!finite(e) || !(e.across[3] - e.across[2] <= kMostSlabs * width)) continue;
        low = std::min(low, e.across[2]);
        high = std::max(high, e.across[3]);
    }
    origin = low <= high ? low : 0.0f;
    const float span = low <= high ? high - low : 0.0f;
    // No more slabs than boxes.
    if (std::isfinite(span) && span > 0.0f) {
        width = std::max(width, span / static_cast<float>(std::max(n, 1u)));
        count = std::max(1u, std::min(n, static_cast<uint32_t>(span / width) + 1u));
    } else {
        count = 1;
    }
    // A box over more slabs than that is scanned with every query instead.
    firstOf.assign(n, kWide);
    wide.clear();
    start.assign(count + 1, 0u);
    widest.assign(count, 0.0f);
    for (uint32_t i = 0; i < n; ++i) {
        const Interval& e = intervals[i];
        const uint32_t first = slabOf(e.across[2]), last = slabOf(e.across[3]);
        if (!finite(e) || last - first >= kMostSlabs) {
            wide.push_back(i);
            continue;
        }
        firstOf[i] = first;
        for (uint32_t s = first; s <= last; ++s) {
            ++start[s + 1];
            widest[s] = std::max(widest[s], e.max - e.min);
        }
    }
    for (uint32_t s = 0; s < count; ++s) start[s + 1] += start[s];
    members.resize(start[count]);
    rewind();
    for (uint32_t i = 0; i < n; ++i) {
        if (firstOf[i] == kWide) continue;
        for (uint32_t s = firstOf[i], last = slabOf(intervals[i].across[3]); s <= last; ++s) members[cursor[s]++] = i;
    }
    rewind();
}

void phCollisionManager::overlapping(const Interval& a, const Vector<Interval>& intervals, size_t from, bool touching,
                                     Slabs& slabs)
{
    m_near.clear();
    auto inside = [&a, touching](const Interval& o) { return touching ? o.min <= a.max : o.min < a.max; };
    // One branch, rarely taken, rather than five that go either way.
    auto hits = [&a](const Interval& o) {
        return (o.across[0] <= a.across[1]) & (a.across[0] <= o.across[1]) & (o.across[2] <= a.across[3]) &
               (a.across[2] <= o.across[3]) & (o.max >= a.min);
    };
    // Past this many boxes between a's ends on x (most of which miss it on
    // y or z in a crowded world), the slabs find the few that do sooner.
    constexpr size_t kLongestScan = 32;
    const size_t n = intervals.size();
    const bool deep = !std::isfinite(a.across[2]) || !std::isfinite(a.across[3]);
    if (deep || from + kLongestScan >= n || !inside(intervals[from + kLongestScan])) {
        for (size_t j = from; j < n && inside(intervals[j]); ++j)
            if (hits(intervals[j])) m_near.push_back(static_cast<uint32_t>(j));
        return;
    }
    if (!slabs.built) slabs.build(intervals);
    const uint32_t first = slabs.slabOf(a.across[2]), last = slabs.slabOf(a.across[3]);
    for (uint32_t s = first; s <= last; ++s) {
        // Members stand in ascending place and so ascending minimum; `from`
        // and a's minimum only grow during a sweep, so the slab's cursor
        // passes for good those before `from` and those ending before a
        // begins.
        const uint32_t* stop = slabs.members.data() + slabs.start[s + 1];
        const uint32_t* it = slabs.members.data() + slabs.cursor[s];
        const float reach = a.min - slabs.widest[s];
        while (it != stop && (*it < from || intervals[*it].min < reach)) ++it;
        slabs.cursor[s] = static_cast<uint32_t>(it - slabs.members.data());
        for (; it != stop && inside(intervals[*it]); ++it) {
            // A pair sharing several slabs is found in the first of them.
            if (std::max(first, slabs.firstOf[*it]) != s) continue;
            if (hits(intervals[*it])) m_near.push_back(*it);
        }
    }
    for (const uint32_t j : slabs.wide)
        if (j >= from && inside(intervals[j]) && hits(intervals[j])) m_near.push_back(j);
    std::sort(m_near.begin(), m_near.end());
}

void phCollisionManager::findCandidates()
{
    m_candidates.clear();
    runBroadphase();
}

void phCollisionManager::runBroadphase()
{
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "/Timer/Physics/Detection/Broadphase");
    if (!m_fixedIntervalsValid) {
        buildIntervals(m_fixed, m_fixedIntervals, m_fixedSlabs);
        m_fixedIntervalsValid = 1;
        m_inactiveIntervalsDirty = 1;
    }
    buildIntervals(m_active, m_activeIntervals, m_activeSlabs);
    if (m_inactiveIntervalsDirty) {
        buildIntervals(m_inactive, m_inactiveIntervals, m_inactiveSlabs);
        m_inactiveIntervalsDirty = 0;
    }

    // Each active interval by ascending minimum with the later active ones
    // it overlaps, then the sleeping ones, then the fixed ones, each in
    // ascending order. Two active boxes that touch are tested; a sleeping or
    // fixed one that begins where an active one ends is not. The sleeping
    // and fixed lists are entered past the boxes that end before the
    // active one begins, found by their widest box.
    auto widestOf = [](const Vector<Interval>& l) {
        float w = 0.0f;
        for (const Interval& e : l)
            if (!(e.max - e.min <= w)) w = std::isnan(e.max - e.min) ? w : e.max - e.min; // an endless box: no skipping
        return w;
    };
    const float widestInactive = widestOf(m_inactiveIntervals), widestFixed = widestOf(m_fixedIntervals);
    for (Slabs* slabs : {&m_inactiveSlabs, &m_fixedSlabs})
        if (slabs->built) slabs->rewind();
    size_t inactiveFrom = 0, fixedFrom = 0;
    auto advance = [](const Vector<Interval>& l, size_t& at, float x) {
        while (at < l.size() && l[at].min < x) ++at;
    };
    for (size_t i = 0; i < m_activeIntervals.size(); ++i) {
        const Interval& a = m_activeIntervals[i];
        if (std::isnan(a.min) || std::isnan(a.max)) continue;
        overlapping(a, m_activeIntervals, i + 1, true, m_activeSlabs);
        for (const uint32_t j : m_near) addCandidate(a.collidable, m_activeIntervals[j].collidable);
        if (std::isfinite(a.min)) {
            advance(m_inactiveIntervals, inactiveFrom, a.min - widestInactive);
            advance(m_fixedIntervals, fixedFrom, a.min - widestFixed);
        }
        overlapping(a, m_inactiveIntervals, inactiveFrom, false, m_inactiveSlabs);
        for (const uint32_t j : m_near) addCandidate(a.collidable, m_inactiveIntervals[j].collidable);
        overlapping(a, m_fixedIntervals, fixedFrom, false, m_fixedSlabs);
        for (const uint32_t j : m_near) addCandidate(a.collidable, m_fixedIntervals[j].collidable);
    }
}

bool phCollisionManager::acceptPair(phShape* a, phShape* b) const
{
    const phEntity* ba = bodyOf(a);
    const phEntity* bb = bodyOf(b);
    if (ba == bb) return false;
    if (!(ba && ba->isActive()) && !(bb && bb->isActive())) return false;
    if (!boxesOverlap(a->getAabb(), b->getAabb())) return false;
    // One branch for both kinds: which pairs are two convex meshes follows
    // no pattern a branch per kind could learn.
    if (((a->getKindFlag() ^ CXGEOMETRIC) | (b->getKindFlag() ^ CXGEOMETRIC)) == 0) {
        const auto* ma = static_cast<const phBvmShape*>(a);
        const auto* mb = static_cast<const phBvmShape*>(b);
        if (ma->obb && mb->obb && orientedBoxesSeparated(ma, mb, m_tolerance)) return false;
    }
    if (a->collisionGroup && b->collisionGroup) {
        uint32_t reach = 0;
        for (int k = 0; k < 32; ++k)
            if (a->collisionGroup & (1u << k)) reach |= m_groupMatrix[k];
        if ((reach & b->collisionGroup) == 0) return false;
    }
    return m_pairHook ? m_pairHook(a, b) : true;
}

void phCollisionManager::addCandidate(phShape* a, phShape* b)
{
    if (!acceptPair(a, b)) return;
    const phCollidablePair p = phOrderPair(a, b);
    if (!m_disabled.empty() && m_disabled.count(phPairKey(p.first, p.second))) return;
    m_candidates.push_back(p);
}

// ---------------------------------------------------------------------------
// Narrow phase

bool phCollisionManager::getMaterial(phShape* a, phShape* b, phContactPoint& point) const
{
    if (m_overlapHook && !m_overlapHook(a, b, &point)) return false;
    // A provider's value for the point's feature wins; -1.0 (or no
    // provider) falls back to the body's value.
    auto fill = [](const phShape* s, int32_t feature, float& friction, float& restitution) {
        const phRigidBody* body = s ? s->getBody() : nullptr;
        friction = body ? body->friction : 0.0f;
        restitution = body ? body->restitution : 0.0f;
        const phMaterialProvider* provider = s ? s->materialProvider : nullptr;
        if (!provider) return;
        const float f = provider->getFriction(feature);
        const float r = provider->getRestitution(feature);
        if (f != -1.0f) friction = f;
        if (r != -1.0f) restitution = r;
    };
    fill(a, point.featureA, point.frictionA, point.restitutionA);
    fill(b, point.featureB, point.frictionB, point.restitutionB);
    return true;
}

void phCollisionManager::reportOverlap(phShape* a, phShape* b, phPairList& pairsOut, phPairList& overlapsOut) const
{
    if (m_overlapHook && !m_overlapHook(a, b, nullptr)) return;
    const phCollidablePair p = phOrderPair(a, b);
    if ((a->phantom & 0xff) || (b->phantom & 0xff))
        overlapsOut.push_back(p);
    else
        pairsOut.push_back(p);
}

void phCollisionManager::dispatchPair(phShape* a, phShape* b, phPairList& pairsOut, phPairList& overlapsOut,
                                      phContactList& contactsOut)
{
    dispatchOrdered(phOrderPair(a, b), pairsOut, overlapsOut, contactsOut);
}

void phCollisionManager::dispatchOrdered(const phCollidablePair& p, phPairList& pairsOut, phPairList& overlapsOut,
                                         phContactList& contactsOut)
{
    if (&contactsOut == &m_contacts) m_contactIndex.valid = 0;
    const int index = phFindAgent(p.first->getKindFlag() + p.second->getKindFlag());
    if (index < 0) return;
    const phAgentEntry& entry = phAgentTable[index];
    // One timer per pair kind, under the narrow-phase folder, each looked up
    // once.
    static phMonitor* s_timers[phAgentCount];
    phMonitorRegistry* registry = phMonitorRegistry::getInstance();
    ++phMonitorFolderPushes;
    registry->pushFolder("/Timer/Physics/Detection/Narrowphase");
    {
        phTimerScope timing(s_timers[index], entry.timerName);
        entry.agent(*this, p.first, p.second, pairsOut, overlapsOut, contactsOut);
    }
    registry->popFolder();
}

bool phCollisionManager::isTolerated(const phCollidablePair& p) const { return containsPair(m_tolerated, p); }

void phCollisionManager::processCandidates(phPairList& pairsOut, phContactList& contactsOut, phPairList& overlapsOut,
                                           bool keepTolerated)
{
    // While one pair is tested, the next pair's collidables are brought in:
    // the words of the dispatch and the box, and the world transforms every
    // agent reads.
    auto bringIn = [](const phShape* s) {
        const char* at = reinterpret_cast<const char*>(s);
        const char* world = reinterpret_cast<const char*>(&s->getWorldTransform());
        __builtin_prefetch(at);
        __builtin_prefetch(at + 64);
        __builtin_prefetch(world);
        __builtin_prefetch(world + sizeof(phTransform) * 2 - 1);
    };
    for (size_t c = 0; c < m_candidates.size(); ++c) {
        const phCollidablePair pair = m_candidates[c];
        if (c + 1 < m_candidates.size()) {
            bringIn(m_candidates[c + 1].first);
            bringIn(m_candidates[c + 1].second);
        }
        const size_t pairsBefore = pairsOut.size();
        const size_t contactsBefore = contactsOut.size();
        dispatchOrdered(pair, pairsOut, overlapsOut, contactsOut);
        if (keepTolerated) {
            if (!pairsOut.empty()) {
                if (!isTolerated(pair)) return;
                addPairOnce(m_stillPenetrating, pair);
                pairsOut.clear();
            }
            for (size_t i = contactsBefore; i < contactsOut.size(); ++i) {
                if (!sinksDeeperThan(contactsOut[i], m_penetrationThreshold)) continue;
                if (isTolerated(pair)) {
                    addPairOnce(m_stillPenetrating, pair);
                } else {
                    pairsOut.push_back({contactsOut[i].first, contactsOut[i].second});
                    break;
                }
            }
            if (!pairsOut.empty()) return;
        } else {
            for (size_t i = pairsOut.size(); i-- > pairsBefore;) {
                if (isTolerated(pairsOut[i])) {
                    addPairOnce(m_stillPenetrating, pairsOut[i]);
                    eraseUnordered(pairsOut, i);
                }
            }
            for (size_t i = contactsBefore; i < contactsOut.size(); ++i) {
                if (!sinksDeeperThan(contactsOut[i], m_penetrationThreshold)) continue;
                // A tolerated pair found overlapping again stays tolerated.
                if (isTolerated(pair))
                    addPairOnce(m_stillPenetrating, pair);
                else
                    addPairOnce(pairsOut, pair);
                break;
            }
        }
    }
}

void phCollisionManager::advancePass()
{
    m_agentCache.advancePass();
    m_implicitCache.advancePass();
}

void phCollisionManager::clearResults()
{
    m_penetrating.clear();
    m_contactIndex.valid = 0;
    m_contacts.clear();
    m_phantomOverlaps.clear();
}

void phCollisionManager::detect(bool keepTolerated)
{
    if (m_active.empty()) return;
    m_contactIndex.valid = 0;
    m_candidates.clear();
    runBroadphase();
    {
        static phMonitor* s_timer;
        phTimerScope timing(s_timer, "/Timer/Physics/Detection/Narrowphase");
        advancePass();
        m_stillPenetrating.clear();
        processCandidates(m_penetrating, m_contacts, m_phantomOverlaps, keepTolerated);

        // Contacts reaching sleeping bodies wake them; the pairs waking
        // brings back are processed in the same pass.
        m_candidates.clear();
        wakeTouchedBodies(m_contacts);
        updateActivityLists();
        processCandidates(m_penetrating, m_contacts, m_phantomOverlaps, keepTolerated);
        m_candidates.clear();
    }
    if (!m_penetrating.empty()) return;
    // Tolerated pairs that no longer penetrate are forgotten.
    m_tolerated.erase(
        std::remove_if(m_tolerated.begin(), m_tolerated.end(),
                       [this](const phCollidablePair& p) { return !containsPair(m_stillPenetrating, p); }),
        m_tolerated.end());
}

void phCollisionManager::collideBody(phEntity* body, phPairList& pairsOut, phContactList& contactsOut,
                                     phPairList& overlapsOut)
{
    if (m_active.empty()) return;
    m_candidates.clear();
    runBroadphase();
    m_bodyPairs.clear();
    for (const phCollidablePair& p : m_candidates)
        if (bodyOf(p.first) == body || bodyOf(p.second) == body) m_bodyPairs.push_back(p);
    m_candidates.clear();
    if (m_bodyPairs.empty()) return;
    advancePass();
    m_stillPenetrating.clear();
    for (const phCollidablePair& p : m_bodyPairs) {
        const size_t before = contactsOut.size();
        dispatchOrdered(p, pairsOut, overlapsOut, contactsOut);
        // Overlapping shapes give contacts of negative distance; the pair
        // overlaps as well.
        for (size_t i = before; i < contactsOut.size(); ++i)
            if (contactsOut[i].point.distance < 0.0f) {
                addPairOnce(pairsOut, p);
                break;
            }
    }
}

void phCollisionManager::dispatchScaled(const phPairList& pairs, phPairList& pairsOut, phContactList& contactsOut,
                                        phPairList& overlapsOut)
{
    advancePass();
    m_stillPenetrating.clear();
    for (const phCollidablePair& p : pairs) {
        const size_t before = contactsOut.size();
        dispatchOrdered(p, pairsOut, overlapsOut, contactsOut);
        // Only a movable body is rolled back within the step: a fixed or
        // frozen one keeps the time it had, and letting it scale the
        // threshold would make a body that began the step inside the
        // threshold of fixed ground penetrating at every time, so that it
        // could never be moved back and would sink through.
        const float later = std::max(stepTimeOf(bodyOf(p.first)), stepTimeOf(bodyOf(p.second)));
        for (size_t i = before; i < contactsOut.size(); ++i)
            if (sinksDeeperThan(contactsOut[i], later * m_penetrationThreshold)) addPairOnce(pairsOut, p);
    }
}

void phCollisionManager::detectCollidables(const Vector<phEntity*>& objects, phPairList& pairsOut,
                                           phContactList& contactsOut, phPairList& overlapsOut)
{
    if (m_active.empty()) return;
    m_candidates.clear();
    if (!m_detect)
        m_detect = ::new (phAllocate(static_cast<uint32_t>(sizeof(DetectScratch)), MEMCLASS_CONTAINER)) DetectScratch;
    DetectScratch fresh;
    DetectScratch& scratch = m_detect->busy ? fresh : *m_detect;
    struct Busy {
        DetectScratch& s;
        explicit Busy(DetectScratch& scratch) : s(scratch) { s.busy = true; }
        ~Busy() { s.busy = false; }
    } busy(scratch);
    ShapeList& mine = scratch.mine;
    ShapeList& own = scratch.own;
    mine.clear();
    for (const phEntity* body : objects) {
        collidablesOf(body, own);
        mine.insert(mine.end(), own.begin(), own.end());
    }
    // The bodies were moved since the last sweep: their boxes are brought up
    // to date and tested against every listed collidable.
    for (phShape* c : mine) c->computeAabb(m_tolerance);
    // Candidates in list order, as a plain walk over every list would give
    // them; the walk is narrowed to the entries whose boxes overlap on x,
    // found in each list sorted by box minimum (boxes that do not overlap on
    // x are rejected by acceptPair anyway).
    XIndex* indices = scratch.indices;
    const ShapeList* lists[3] = {&m_active, &m_inactive, &m_fixed};
    for (int l = 0; l < 3; ++l) indices[l].build(*lists[l]);
    KeySet& seen = scratch.seen;
    seen.clear();
    Vector<uint32_t>& near = scratch.near;
    for (phShape* c : mine) {
        for (int l = 0; l < 3; ++l) {
            indices[l].overlapping(c->getAabb(), near);
            for (const uint32_t i : near) {
                phShape* o = (*lists[l])[i];
                if (!acceptPair(c, o)) continue;
                const phCollidablePair p = phOrderPair(c, o);
                const uint64_t key = phPairKey(p.first, p.second);
                if (seen.contains(key) || (!m_disabled.empty() && m_disabled.count(key))) continue;
                seen.insert(key);
                m_candidates.push_back(p);
            }
        }
    }
    phPairList& candidates = scratch.candidates;
    candidates.assign(m_candidates.begin(), m_candidates.end());
    m_candidates.clear();
    dispatchScaled(candidates, pairsOut, contactsOut, overlapsOut);
}

void phCollisionManager::detectObjectPair(phEntity* a, phEntity* b, bool& touched, phContactList& contactsOut)
{
    touched = false;
    if (m_active.empty()) return;
    m_candidates.clear();
    ShapeList sa, sb;
    collidablesOf(a, sa);
    collidablesOf(b, sb);
    // A probe follows bodies moved back in time; a fixed body never moves,
    // and its box (over every vertex of what is often the whole level) is
    // kept from when it was listed.
    for (const ShapeList* shapes : {&sa, &sb})
        for (phShape* s : *shapes)
            if (!s->getBody() || !s->getBody()->isFixed()) s->computeAabb(m_tolerance);
    for (phShape* x : sa)
        for (phShape* y : sb)
            if (acceptPair(x, y) && !isPairDisabled(x, y)) m_candidates.push_back(phOrderPair(x, y));
    if (m_candidates.empty()) return;
    const phPairList candidates = m_candidates;
    m_candidates.clear();
    phPairList pairs, overlaps;
    dispatchScaled(candidates, pairs, contactsOut, overlaps);
    touched = !pairs.empty();
}

phCollisionManager::PairProbe phCollisionManager::probeObjectPair(phEntity* a, phEntity* b)
{
    // The same candidates, boxes and pass as detectObjectPair.
    PairProbe probe;
    if (m_active.empty()) return probe;
    m_candidates.clear();
    collidablesOf(a, m_probeShapesA);
    collidablesOf(b, m_probeShapesB);
    for (const ShapeList* shapes : {&m_probeShapesA, &m_probeShapesB})
        for (phShape* s : *shapes)
            if (!s->getBody() || !s->getBody()->isFixed()) s->computeAabb(m_tolerance);
    m_probeCandidates.clear();
    for (phShape* x : m_probeShapesA)
        for (phShape* y : m_probeShapesB)
            if (acceptPair(x, y) && !isPairDisabled(x, y)) m_probeCandidates.push_back(phOrderPair(x, y));
    if (m_probeCandidates.empty()) return probe;
    advancePass();
    m_stillPenetrating.clear();
    m_probePairs.clear();
    m_probeOverlaps.clear();
    m_probeContacts.clear();
    static phMonitor* s_timers[phAgentCount];
    phMonitorRegistry* registry = phMonitorRegistry::getInstance();
    for (const phCollidablePair& p : m_probeCandidates) {
        const float later = std::max(stepTimeOf(bodyOf(p.first)), stepTimeOf(bodyOf(p.second)));
        const float allowed = later * m_penetrationThreshold;
        const phProbeAgent probeAgent = phFindProbeAgent(*this, p.first, p.second);
        // Once touched the answer stands; a pair with a probe leaves nothing
        // behind, the others still run their agents for what they keep.
        if (probe.touched && probeAgent) continue;
        if (probeAgent) {
            phProbeOutcome outcome;
            bool known;
            // Timed as the agent is.
            const int index = phFindAgent(p.first->getKindFlag() + p.second->getKindFlag());
            ++phMonitorFolderPushes;
            registry->pushFolder("/Timer/Physics/Detection/Narrowphase");
            {
                phTimerScope timing(s_timers[index], phAgentTable[index].timerName);
                known = probeAgent(*this, p.first, p.second, allowed, outcome);
            }
            registry->popFolder();
            if (known) {
                if (outcome.deep) {
                    probe.touched = true;
                } else if (outcome.contact && !probe.contact) {
                    probe.contact = true;
                    probe.firstDistance = outcome.first;
                }
                continue;
            }
        }
        const size_t pairsBefore = m_probePairs.size(), contactsBefore = m_probeContacts.size();
        dispatchOrdered(p, m_probePairs, m_probeOverlaps, m_probeContacts);
        if (m_probePairs.size() != pairsBefore) probe.touched = true;
        for (size_t i = contactsBefore; i < m_probeContacts.size(); ++i)
            if (sinksDeeperThan(m_probeContacts[i], allowed)) probe.touched = true;
        if (!probe.contact && m_probeContacts.size() != contactsBefore) {
            probe.contact = true;
            probe.firstDistance = m_probeContacts[contactsBefore].point.distance;
        }
    }
    m_probeContacts.clear();
    return probe;
}

void phCollisionManager::reportPenetrations(phEventListener* listener)
{
    for (const phCollidablePair& p : m_penetrating) {
        addPairOnce(m_tolerated, p);
        if (listener) {
            phPenetrationEvent event(p.first, p.second);
            listener->handleEvent(&event);
        }
    }
}

// ---------------------------------------------------------------------------
// Events

void phCollisionManager::filterPairs()
{
    m_inactiveOverlaps.clear();
    for (const phCollidablePair& p : m_phantomOverlaps) {
        const phEntity* ba = bodyOf(p.first);
        const phEntity* bb = bodyOf(p.second);
        if (!(ba && ba->isActive()) && !(bb && bb->isActive())) m_inactiveOverlaps.push_back(p);
    }
    m_phantomOverlaps.clear();
}

void phCollisionManager::fireCollisionEvents(phEventListener* listener)
{
    // Listeners are handed the records themselves.
    m_contactIndex.valid = 0;
    for (phContactRecord& r : m_contacts) {
        phCollisionEvent event(&r);
        listener->handleEvent(&event);
    }
}

void phCollisionManager::firePhantomEvents(phEventListener* listener)
{
    m_phantomOverlaps.insert(m_phantomOverlaps.end(), m_inactiveOverlaps.begin(), m_inactiveOverlaps.end());
    std::sort(m_phantomOverlaps.begin(), m_phantomOverlaps.end(),
              [](const phCollidablePair& l, const phCollidablePair& r) {
                  return phPairKey(l.first, l.second) < phPairKey(r.first, r.second);
              });
    // The keys of this step's overlaps, in the list the previous step's
    // keys were built in (the two swap at the end, so neither is made anew).
    Vector<uint64_t>& keys = m_spareKeys;
    keys.resize(m_phantomOverlaps.size());
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = phPairKey(m_phantomOverlaps[i].first, m_phantomOverlaps[i].second);

    // A previous overlap whose collidable has been destroyed since ends
    // silently: its listeners would be handed a collidable that is gone.
    auto sendEnded = [listener](const phCollidablePair& p) {
        if (!p.first || !p.second) return;
        phPhantomEvent event(p.first, p.second, 1);
        listener->handleEvent(&event);
    };
    size_t i = 0, j = 0;
    while (i < keys.size() || j < m_previousKeys.size()) {
        if (j == m_previousKeys.size() || (i < keys.size() && keys[i] < m_previousKeys[j])) {
            phPhantomEvent event(m_phantomOverlaps[i].first, m_phantomOverlaps[i].second, 0);
            listener->handleEvent(&event);
            ++i;
        } else if (i == keys.size() || m_previousKeys[j] < keys[i]) {
            sendEnded(m_previousOverlaps[j]);
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    m_previousOverlaps = m_phantomOverlaps;
    m_previousKeys.swap(keys);
}

// ---------------------------------------------------------------------------
// Waking

void phCollisionManager::collectSleepingContactPairs(phEntity* body)
{
    if (!contains(m_sentToSleep, body)) m_sentToSleep.push_back(body);
    m_collectedPairs.clear();
    // The body's records are those naming one of its collidables (every
    // collidable naming the body is one the body lists): read through the
    // index in list order, without looking at the others. A body listing
    // none has its records found by the bodies of all.
    collidablesOf(body, m_sleepShapes);
    if (m_sleepShapes.empty()) {
        for (const phContactRecord& r : m_contacts) collectSleepingContactPair(body, r);
        return;
    }
    if (!m_contactIndex.current(m_contacts)) m_contactIndex.build(m_contacts);
    const uint32_t* next = m_contactIndex.next.data();
    const uint32_t* place = m_contactIndex.place.data();
    if (m_sleepShapes.size() == 1) {
        for (uint32_t e = m_contactIndex.first(m_sleepShapes[0]); e != ContactIndex::kEnd; e = next[e])
            collectSleepingContactPair(body, m_contacts[place[e]]);
        return;
    }
    // Several collidables: their places merged into list order, a record
    // naming two of them taken once.
    m_sleepPlaces.clear();
    for (const phShape* c : m_sleepShapes)
        for (uint32_t e = m_contactIndex.first(c); e != ContactIndex::kEnd; e = next[e])
            m_sleepPlaces.push_back(place[e]);
    std::sort(m_sleepPlaces.begin(), m_sleepPlaces.end());
    m_sleepPlaces.erase(std::unique(m_sleepPlaces.begin(), m_sleepPlaces.end()), m_sleepPlaces.end());
    for (const uint32_t i : m_sleepPlaces) collectSleepingContactPair(body, m_contacts[i]);
}

size_t phCollisionManager::ContactIndex::slotOf(const phShape* c) const
{
    const uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c)) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (slots.size() - 1);
}

uint32_t phCollisionManager::ContactIndex::first(const phShape* c) const
{
    for (size_t i = slotOf(c);; i = (i + 1) & (slots.size() - 1)) {
        const Slot& s = slots[i];
        if (s.stamp != stamp) return kEnd;
        if (s.collidable == c) return s.head;
    }
}

bool phCollisionManager::ContactIndex::fill(const phContactList& list)
{
    // Stamps tell filled slots from those of earlier builds, so the table is
    // not cleared between builds; when they wrap it is.
    if (++stamp == 0) {
        for (Slot& s : slots) s.stamp = 0;
        stamp = 1;
    }
    const size_t limit = slots.size() / 2;
    size_t used = 0;
    uint32_t entries = 0;
    auto add = [&](const phShape* c, uint32_t at) {
        size_t i = slotOf(c);
        while (slots[i].stamp == stamp && slots[i].collidable != c) i = (i + 1) & (slots.size() - 1);
        Slot& s = slots[i];
        const uint32_t e = entries++;
        place[e] = at;
        next[e] = kEnd;
        if (s.stamp != stamp) {
            s = {c, stamp, e, e};
            ++used;
        } else {
            next[s.tail] = e;
            s.tail = e;
        }
    };
    for (uint32_t i = 0; i < list.size(); ++i) {
        const phContactRecord& r = list[i];
        add(r.first, i);
        if (r.second != r.first) add(r.second, i);
        if (used > limit) return false;
    }
    return true;
}

void phCollisionManager::ContactIndex::build(const phContactList& list)
{
    place.resize(2 * list.size());
    next.resize(2 * list.size());
    if (slots.empty()) slots.assign(256, Slot{nullptr, 0, kEnd, kEnd});
    while (!fill(list)) {
        slots.assign(2 * slots.size(), Slot{nullptr, 0, kEnd, kEnd});
        stamp = 0;
    }
    data = list.data();
    size = list.size();
    valid = 1;
}

void phCollisionManager::collectSleepingContactPair(const phEntity* body, const phContactRecord& r)
{
    const phEntity* other = nullptr;
    if (bodyOf(r.first) == body)
        other = bodyOf(r.second);
    else if (bodyOf(r.second) == body)
        other = bodyOf(r.first);
    else
        return;
    // Only pairs of this body are collected, so only they need the test.
    const phCollidablePair p{r.first, r.second};
    if (containsPair(m_collectedPairs, p)) return;
    if (other && !other->isActive()) {
        m_sleepingPairs.push_back(p);
        m_collectedPairs.push_back(p);
    }
}

void phCollisionManager::wakeBodyAndPartners(phEntity* first)
{
    // Depth first through the sleeping-contact pairs, on an explicit stack so
    // that a long chain of resting bodies cannot exhaust the call stack.
    // Each pair is consumed as it is visited, so cycles end.
    BodyList stack{first};
    ShapeList shapesA, shapesB;
    bool isFirst = true;
    while (!stack.empty()) {
        phEntity* body = stack.back();
        stack.pop_back();
        if (!isFirst && (body->isActive() || !body->isMovable())) continue;
        isFirst = false;
        noteKeptState();
        body->setActive(true, false);
        if (!contains(m_woken, body)) m_woken.push_back(body);
        const size_t partnersStart = stack.size();
        // A body of one collidable has its pairs found by that collidable,
        // as collectSleepingContactPairs does.
        collidablesOf(body, shapesA);
        const phShape* only = shapesA.size() == 1 ? shapesA[0] : nullptr;
        for (size_t i = 0; i < m_sleepingPairs.size();) {
            const phCollidablePair p = m_sleepingPairs[i];
            if (only && p.first != only && p.second != only) {
                ++i;
                continue;
            }
            phEntity* ba = bodyOf(p.first);
            phEntity* bb = bodyOf(p.second);
            if (ba != body && bb != body) {
                ++i;
                continue;
            }
            collidablesOf(ba, shapesA);
            collidablesOf(bb, shapesB);
            for (phShape* x : shapesA)
                for (phShape* y : shapesB) m_candidates.push_back(phOrderPair(x, y));
            phEntity* other = ba == body ? bb : ba;
            if (other && other->isMovable() && !other->isActive()) stack.push_back(other);
            eraseUnordered(m_sleepingPairs, i);
        }
        // The first partner found is woken first.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(partnersStart), stack.end());
    }
}

void phCollisionManager::wakeBody(phEntity* body)
{
    wakeBodyAndPartners(body);
    updateActivityLists();
}

void phCollisionManager::wakeTouchedBodies(const phContactList& contacts)
{
    for (const phContactRecord& r : contacts) {
        phEntity* ba = bodyOf(r.first);
        phEntity* bb = bodyOf(r.second);
        if (ba && !ba->isActive() && ba->isMovable())
            wakeBodyAndPartners(ba);
        else if (bb && !bb->isActive() && bb->isMovable())
            wakeBodyAndPartners(bb);
    }
}

void phCollisionManager::updateActivityLists()
{
    const bool anyWoken = std::any_of(m_woken.begin(), m_woken.end(), [](const phEntity* b) { return b->isActive(); });
    const bool anySlept =
        std::any_of(m_sentToSleep.begin(), m_sentToSleep.end(), [](const phEntity* b) { return !b->isActive(); });
    auto move = [this](ShapeList& from, ShapeList& to, bool wantActive) {
        for (size_t i = 0; i < from.size();) {
            const phEntity* body = bodyOf(from[i]);
            if (body && body->isActive() == wantActive) {
                to.push_back(from[i]);
                eraseUnordered(from, i);
                m_inactiveIntervalsDirty = 1;
            } else {
                ++i;
            }
        }
    };
    if (anyWoken) move(m_inactive, m_active, true);
    if (anySlept) move(m_active, m_inactive, false);
    m_woken.clear();
    m_sentToSleep.clear();
}

#if VOST_VALIDATE
bool phCollisionManager::validate() const
{
    auto countIn = [](const ShapeList& l, const phShape* s) { return std::count(l.begin(), l.end(), s); };
    for (const ShapeList* list : {&m_active, &m_inactive, &m_fixed})
        for (const phShape* s : *list)
            if (countIn(m_active, s) + countIn(m_inactive, s) + countIn(m_fixed, s) != 1 || !s->getBody()) return false;
    for (const phShape* s : m_fixed)
        if (!s->getBody()->isFixed()) return false;
    auto sorted = [](const Vector<Interval>& l) {
        return std::is_sorted(l.begin(), l.end(), [](const Interval& a, const Interval& b) { return a.min < b.min; });
    };
    if (!sorted(m_activeIntervals) || !sorted(m_inactiveIntervals) || !sorted(m_fixedIntervals)) return false;
    if (m_previousKeys.size() != m_previousOverlaps.size()) return false;
    return m_agentCache.validate() && m_implicitCache.validate();
}
#endif
