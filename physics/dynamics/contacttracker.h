// The contact-tracking listener: decides which collision events of a
// subspace go on to the event registry, and with which event code.  For each
// collidable the host registers tracking records (which other collidable or
// any, at most how often, above which closing speed, with which code); an
// event that no due record matches is dropped.
#pragma once

#include <cstdint>
#include <map>

#include "physics/base/event.h"
#include "physics/base/math.h"
#include "physics/dynamics/time.h"

class phRigidBody;
class phSubspace;

// What the listener reads of a collision event: the two collidables, the
// bodies owning them (null when missing), the contact point and the normal
// (pointing from the second collidable to the first), all in world space.
// Collision event records implement it.
class phContactEventView {
public:
    virtual ~phContactEventView() = default;
    virtual const void* getCollidable(int32_t i) const = 0;
    virtual phRigidBody* getCollidableBody(int32_t i) const = 0;
    virtual phVector4 getContactPosition() const = 0;
    virtual phVector4 getContactNormal() const = 0;
};

class phContactTrackingListener : public phChainedEventListener {
public:
    struct Record {
        const void* collidable;
        const void* other; // null: any
        float interval;    // seconds between reports; 0 = every time
        phWholeAndFraction lastReport{0, 0.0f};
        float minSpeed;
        int32_t code;
        Record* next; // further records of the same collidable
    };

    phContactTrackingListener(phEventListener* eventRegistry, phSubspace* subspace);
    ~phContactTrackingListener() override;
    phContactTrackingListener(const phContactTrackingListener&) = delete;
    phContactTrackingListener& operator=(const phContactTrackingListener&) = delete;

    // Appends a record to the collidable's list; rate in reports per second
    // (0: every event).
    void addTracking(const void* collidable, const void* other, float rate, float minSpeed, int32_t code);
    // Removes the collidable's first record with `code`.
    void removeTracking(const void* collidable, int32_t code);
    // Stamps and codes the event for the first due record that matches and
    // lets it through (false); drops it (true) otherwise.
    bool processEvent(phEvent* event) override;

    // The collidable's first record, null when it has none.
    const Record* getRecords(const void* collidable) const;

private:
    bool matchList(Record* first, const void* other, float speed, phEvent* event);

    phSubspace* m_subspace;
    std::map<const void*, Record, std::less<const void*>, phStlAllocator<std::pair<const void* const, Record>>>
        m_trackers;
};
