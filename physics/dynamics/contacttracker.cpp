/*
 * Filters contact events through per-collidable lists of records and gives an event that passes
 * the code of the record it matched. The first record of a list lives inside the map node and the
 * rest are separately allocated and chained behind it, so removal and destruction treat the head
 * differently. A match writes the report time back into its record, which affects how later events
 * are judged.
 */
#include "physics/dynamics/contacttracker.h"

#include <cmath>

#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

phContactTrackingListener::phContactTrackingListener(phEventListener* registry, phSubspace* subspace)
    : phChainedEventListener(registry), m_subspace(subspace)
{
}

phContactTrackingListener::~phContactTrackingListener()
{
    // Head records go with the map itself; just the chained ones need freeing here.
    for (auto& entry : m_trackers) {
        Record* r = entry.second.next;
        while (r) {
            Record* next = r->next;
            phDeallocate(r, sizeof(Record), MEMCLASS_EVENT);
            r = next;
        }
    }
}

void phContactTrackingListener::addTracking(const void* collidable, const void* other, float rate, float minSpeed,
                                            int32_t code)
{
    // A rate of 4 gives an interval of 0.25; a rate of 0 skips the division and gives 0.
    const Record record{collidable, other, rate != 0.0f ? 1.0f / rate : 0.0f, {0, 0.0f}, minSpeed, code, nullptr};
    auto it = m_trackers.find(collidable);
    if (it == m_trackers.end()) {
        m_trackers.emplace(collidable, record);
        return;
    }
    Record* last = &it->second;
    while (last->next) last = last->next;
    last->next = ::new (phAllocate(sizeof(Record), MEMCLASS_EVENT)) Record(record);
}

void phContactTrackingListener::removeTracking(const void* collidable, int32_t code)
{
    auto it = m_trackers.find(collidable);
    if (it == m_trackers.end()) return;
    Record* first = &it->second;
    if (first->code == code) {
        if (!first->next) {
            m_trackers.erase(it);
            return;
        }
        // The head can't be freed apart from its map node, so the second record is copied over it,
        // link included, and the second's memory is released.
        Record* next = first->next;
        *first = *next;
        phDeallocate(next, sizeof(Record), MEMCLASS_EVENT);
        return;
    }
    for (Record* r = first; r->next; r = r->next) {
        if (r->next->code != code) continue;
        Record* gone = r->next;
        r->next = gone->next;
        phDeallocate(gone, sizeof(Record), MEMCLASS_EVENT);
        return;
    }
}

const phContactTrackingListener::Record* phContactTrackingListener::getRecords(const void* collidable) const
{
    auto it = m_trackers.find(collidable);
    return it == m_trackers.end() ? nullptr : &it->second;
}

bool phContactTrackingListener::matchList(Record* first, const void* other, float speed, phEvent* event)
{
    const phWholeAndFraction now = m_subspace->currentTime;
    for (Record* r = first; r; r = r->next) {
        if (r->other && r->other != other) continue;
        // A record with a null other has one report time for all partners, so a report for one
        // holds back the rest until the interval has passed.
        if (now - r->lastReport < r->interval) continue;
        if (speed < r->minSpeed) continue;
        r->lastReport = now;
        event->type = r->code;
        return true;
    }
    return false;
}

bool phContactTrackingListener::processEvent(phEvent* event)
{
    const phContactEventView* view = dynamic_cast<const phContactEventView*>(event);
    if (!view) return true;
    const void* a = view->getCollidable(0);
    const void* b = view->getCollidable(1);
    // Stays 0 unless both bodies are present; then a record with a positive minSpeed can't match.
    float speed = 0.0f;
    const phRigidBody* bodyA = a ? view->getCollidableBody(0) : nullptr;
    const phRigidBody* bodyB = b ? view->getCollidableBody(1) : nullptr;
    if (bodyA && bodyB) {
        const phVector4 p = view->getContactPosition();
        speed = std::fabs(phDot(bodyA->getPointVelocity(p) - bodyB->getPointVelocity(p), view->getContactNormal()));
    }
    // The first collidable's list takes precedence: once it matches, the second's records are
    // neither checked nor stamped.
    auto itA = a ? m_trackers.find(a) : m_trackers.end();
    if (itA != m_trackers.end() && matchList(&itA->second, b, speed, event)) return false;
    auto itB = b ? m_trackers.find(b) : m_trackers.end();
    if (itB != m_trackers.end() && matchList(&itB->second, a, speed, event)) return false;
    return true;
}
