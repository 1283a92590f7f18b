// Physics events: records handed to listeners during the step, the event
// registry that passes each event to the function callbacks registered for
// its type, and the chained listener that lets several listeners share one
// listener place.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "physics/base/object.h"

// Event types.  Records are built by their sender (often on the stack) and
// are valid only during the delivery.
enum phEventType : int32_t {
    PH_EVENT_BASE = 1,        // set by the base record, replaced by each kind
    PH_EVENT_COLLISION = 2,   // a contact between two bodies
    PH_EVENT_PENETRATION = 3, // a pair that stays interpenetrating
    PH_EVENT_RESERVED = 4,    // defined, never sent
    PH_EVENT_PHANTOM = 5,     // a phantom overlap
};

// Base of every event record; the kind of record decides its fields.
class phEvent : public phBaseObject {
public:
    phEvent() = default;
    explicit phEvent(int32_t eventType) : type(eventType) {}
    phMemoryClass memoryClass() const override { return MEMCLASS_EVENT; }
    int32_t type = PH_EVENT_BASE;
};

// What the step hands events to (the subspace's collision and phantom
// listeners).
class phEventListener : public phBaseObject {
public:
    virtual void handleEvent(phEvent* event) = 0;
};

// Function callback: receives the sender's record; the result is ignored.
using phEventCallback = int32_t (*)(phEvent* event);

// Wrapper of one function callback.
class phEventCallbackListener : public phBroadcasterBase {
public:
    explicit phEventCallbackListener(phEventCallback callback) : m_callback(callback) {}
    phMemoryClass memoryClass() const override { return MEMCLASS_EVENT; }
    virtual void onEvent(phEvent* event) { m_callback(event); }

private:
    phEventCallback m_callback;
};

// Sorts incoming events by type and passes each to every callback
// registered for that type.
class phEventRegistry : public phEventListener {
public:
    phEventRegistry() = default;
    // Destroys the callback wrappers it created.
    ~phEventRegistry() override;
    phEventRegistry(const phEventRegistry&) = delete;
    phEventRegistry& operator=(const phEventRegistry&) = delete;
    phMemoryClass memoryClass() const override { return MEMCLASS_EVENT; }

    // Registers `callback` for events of `type`.  Registering a callback
    // twice makes it called twice.  There is no removal: wrappers live as
    // long as the registry.
    void addCallback(phEventCallback callback, int32_t type);
    // Calls every listener of the event's type, in ascending order of the
    // listeners' addresses; a type without listeners is ignored.
    void dispatch(phEvent* event);
    void handleEvent(phEvent* event) override { dispatch(event); }

private:
    using ListenerSet = std::set<phEventCallbackListener*, std::less<phEventCallbackListener*>,
                                 phStlAllocator<phEventCallbackListener*>>;
    using ListenerMap =
        std::map<int32_t, ListenerSet, std::less<int32_t>, phStlAllocator<std::pair<const int32_t, ListenerSet>>>;

    ListenerMap m_byType;
    std::vector<phEventCallbackListener*, phStlAllocator<phEventCallbackListener*>> m_owned;
};

// A listener that first tries to consume each event itself and passes what
// it does not consume to the next listener of the chain (not owned; may be
// null, then unconsumed events are dropped).
class phChainedEventListener : public phEventListener {
public:
    explicit phChainedEventListener(phEventListener* next) : m_next(next) {}
    phMemoryClass memoryClass() const override { return MEMCLASS_EVENT; }

    void handleEvent(phEvent* event) override;
    // True when the event was consumed.
    virtual bool processEvent(phEvent* event) = 0;

    phEventListener* getNext() const { return m_next; }

private:
    phEventListener* m_next;
};
