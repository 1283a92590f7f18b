#include "physics/base/object.h"

void phBaseObject::operator delete(phBaseObject* p, std::destroying_delete_t)
{
    if (!p) return;
    // Read what the release needs while the object is still whole; the block
    // starts at the most derived object, which is where phNew built it.
    phMemoryClass cls = p->memoryClass();
    uint32_t size = p->m_allocSize;
    void* block = dynamic_cast<void*>(p);
    p->~phBaseObject();
    phDeallocate(block, size, cls);
}

// ---------------------------------------------------------------------------

phBroadcasterBase::~phBroadcasterBase() { phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED); }

void phBroadcasterBase::unlinkChildren()
{
    // The count is read again after each child: removing a link may make a
    // holder drop children of its own.
    for (int32_t i = 0; i < getNumChildren(); ++i) {
        phBroadcasterBase* child = getChild(i);
        if (child) child->removeLinkEntry(this);
    }
}

uint32_t phBroadcasterBase::onLinkEvent(phBroadcasterBase*, int32_t, int32_t) { return 2; }

void phBroadcasterBase::addLinkEntry(phBroadcasterBase* holder, int32_t linkId)
{
    phLinkEntry entry{};
    entry.object = holder;
    entry.linkId = linkId;
    entry.marks = 0;
    m_links.push_back(entry);
}

bool phBroadcasterBase::removeLinkEntry(const phBroadcasterBase* holder)
{
    for (auto it = m_links.begin(); it != m_links.end(); ++it) {
        if (it->object == holder) {
            m_links.erase(it);
            return true;
        }
    }
    return false;
}

uint32_t phNotifyLinkedObjects(phBroadcasterBase* self, int32_t event)
{
    const uint32_t mask = 1u << (static_cast<uint32_t>(event) % 32u);
    uint32_t result = 0;
    phBroadcasterBase::LinkVector& links = self->m_links;

    if ((mask & 0xffu) == 0) {
        // The mark field has bits for events 0..7 only; a later event cannot be
        // marked, so it is delivered by one plain walk in order.
        for (size_t i = 0; i < links.size(); ++i) {
            uint32_t r = links[i].object->onLinkEvent(self, links[i].linkId, event);
            if (r != 0) result = r;
        }
    } else {
        // After each call scan again from the front: the callee may have erased
        // or added entries, so positions are not stable, but the marks are.
        for (;;) {
            size_t i = 0;
            while (i < links.size() && (links[i].marks & mask) != 0) ++i;
            if (i == links.size()) break;
            links[i].marks = links[i].marks | mask;
            uint32_t r = links[i].object->onLinkEvent(self, links[i].linkId, event);
            if (r != 0) result = r;
        }
        for (phLinkEntry& e : links) e.marks = e.marks & ~mask;
    }
    if (event == PH_LINK_EVENT_DESTROYED) links.clear();
    return result;
}

namespace {

// The objects between the search's start and the current one.  A holder's
// lists may form a cycle (an object put into a holder it contains keeps its
// place in the list, only the link is refused), so the search stops at an
// object already on its path instead of recursing without end.
struct SearchPath {
    const phBroadcasterBase* object;
    const SearchPath* parent;
};

bool isOrContains(const phBroadcasterBase* object, const phBroadcasterBase* target, const SearchPath* path)
{
    if (object == target) return true;
    for (const SearchPath* p = path; p; p = p->parent)
        if (p->object == object) return false;
    const SearchPath here{object, path};
    for (int32_t i = 0; i < object->getNumChildren(); ++i) {
        const phBroadcasterBase* child = object->getChild(i);
        if (child && isOrContains(child, target, &here)) return true;
    }
    return false;
}

} // namespace

bool phIsOrContains(const phBroadcasterBase* object, const phBroadcasterBase* target)
{
    return isOrContains(object, target, nullptr);
}

void phLinkToHolder(phBroadcasterBase* object, phBroadcasterBase* holder, int32_t linkId)
{
    if (!phIsOrContains(object, holder)) object->addLinkEntry(holder, linkId);
}

#if VOST_VALIDATE
bool phValidateLinks(const phBroadcasterBase* object)
{
    for (const phLinkEntry& e : object->links()) {
        if (e.object == nullptr || e.marks != 0) return false;
    }
    return true;
}
#endif
