// Root physics objects and the links between holders and held objects.
//
// Every physics object is allocated with its exact size and a memory class
// (phNew) and remembers the size; `delete` hands the block back through
// phDeallocate with the object's memory class.  Objects that hold others keep
// non-owning lists; each held object keeps a link entry per holder, so that
// its destruction can be announced (event 1) and every holder drops it.
#pragma once

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "physics/base/memory.h"

class phBaseObject {
public:
    phBaseObject() = default;
    phBaseObject(const phBaseObject& other) : m_allocSize(other.m_allocSize) {}
    phBaseObject& operator=(const phBaseObject&) = default;
    virtual ~phBaseObject() = default;

    // Objects come from phNew; plain `new` would leave the size unset.
    static void* operator new(size_t) = delete;
    static void* operator new[](size_t) = delete;
    static void* operator new(size_t, void* where) noexcept { return where; }
    // `delete` runs the destructors, then returns the block with the object's
    // size and class.  Only objects made by phNew may be deleted.
    static void operator delete(phBaseObject* p, std::destroying_delete_t);

    // The class passed when the object's block is released.
    virtual phMemoryClass memoryClass() const { return MEMCLASS_DEFAULT; }

    uint32_t allocationSize() const { return m_allocSize; }
    void setAllocationSize(uint32_t size) { m_allocSize = size; }

private:
    uint32_t m_allocSize = 0;
};

// Allocates sizeof(T) bytes in class `cls`, records the size and constructs
// a T there.  Release with `delete`.
template <typename T, typename... Args>
T* phNew(phMemoryClass cls, Args&&... args)
{
    void* block = phAllocate(static_cast<uint32_t>(sizeof(T)), cls);
    T* object = ::new (block) T(std::forward<Args>(args)...);
    object->setAllocationSize(static_cast<uint32_t>(sizeof(T)));
    return object;
}

class phBroadcasterBase;

// One holder of an object: who to tell, which of the holder's lists the
// object stands in (a 24-bit signed id chosen by the holder), and one mark
// bit per event 0..7 while that event is being delivered.
struct phLinkEntry {
    phBroadcasterBase* object;
    int32_t linkId : 24;
    uint32_t marks : 8;
};

// Events sent through the links.
enum : int32_t {
    PH_LINK_EVENT_DESTROYED = 1, // the sender is being destroyed
};

class phBroadcasterBase : public phBaseObject {
public:
    using LinkVector = std::vector<phLinkEntry, phStlAllocator<phLinkEntry>>;

    phBroadcasterBase() = default;
    // A copy starts with no holders.
    phBroadcasterBase(const phBroadcasterBase& other) : phBaseObject(other) {}
    phBroadcasterBase& operator=(const phBroadcasterBase&) = delete;
    // Tells every holder that this object dies (event 1), then frees the
    // link vector.  A holder's own destructor calls unlinkChildren first.
    ~phBroadcasterBase() override;

    phMemoryClass memoryClass() const override { return MEMCLASS_WORLD; }

    // Removes this object's link entry (the first one naming this object)
    // from each child's link vector.
    virtual void unlinkChildren();
    virtual int32_t getNumChildren() const { return 0; }
    virtual phBroadcasterBase* getChild(int32_t) const { return nullptr; }
    // Called on a holder when `object`, standing in the holder's list
    // `linkId`, sends `event`.  The result is collected by
    // phNotifyLinkedObjects.  The default ignores the event.
    virtual uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event);

    const LinkVector& links() const { return m_links; }
    // Appends {holder, linkId} to this object's link vector, unconditionally.
    void addLinkEntry(phBroadcasterBase* holder, int32_t linkId);
    // Erases the first entry naming `holder` (later entries move down).
    // Returns false when there is none.
    bool removeLinkEntry(const phBroadcasterBase* holder);

private:
    friend uint32_t phNotifyLinkedObjects(phBroadcasterBase* self, int32_t event);
    LinkVector m_links;
};

// Delivers `event` to every holder of `self` once, even when a holder adds or
// removes entries while being told; returns the last non-zero result (0 when
// none).  Event 1 (destruction) empties the link vector afterwards.
uint32_t phNotifyLinkedObjects(phBroadcasterBase* self, int32_t event);

// True when `object` is `target` or one of its children, at any depth, is.
bool phIsOrContains(const phBroadcasterBase* object, const phBroadcasterBase* target);

// What a holder does after putting `object` into its list `linkId`: link the
// object back to the holder, unless the object is or contains the holder.
void phLinkToHolder(phBroadcasterBase* object, phBroadcasterBase* holder, int32_t linkId);

#if VOST_VALIDATE
// Checks that every link entry of `object` names a holder and carries no
// mark bit outside a notification.  Returns false on the first bad entry.
bool phValidateLinks(const phBroadcasterBase* object);
#endif
