#include "physics/base/object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Records every block handed out and returned through the memory hooks.
// Blocks still come from the C library's aligned allocator, so blocks made
// before the hooks were installed release correctly either way.
struct BlockLog {
    std::map<void*, uint32_t> live;
    std::vector<uint32_t> allocSizes;
    int misaligned = 0;
    int unknownFrees = 0;
};
BlockLog* g_log = nullptr;

void* loggingAlloc(uint32_t size, uint32_t alignment)
{
    void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment + alignment);
    if (reinterpret_cast<uintptr_t>(p) % 16 != 0) ++g_log->misaligned;
    g_log->live[p] = size;
    g_log->allocSizes.push_back(size);
    return p;
}

void loggingFree(void* p)
{
    if (g_log->live.erase(p) == 0) ++g_log->unknownFrees;
    std::free(p);
}

class PhysicsMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log = &log;
        phSetMemoryHooks(loggingAlloc, loggingFree);
    }
    void TearDown() override
    {
        phSetMemoryHooks(nullptr, nullptr);
        g_log = nullptr;
        EXPECT_EQ(0, log.misaligned);
        EXPECT_EQ(0, log.unknownFrees);
    }
    BlockLog log;
};

// A holder with two lists (link ids 0 and 1) that drops an object from the
// named list when told it dies, and records every call it receives.
class Holder : public phBroadcasterBase {
public:
    explicit Holder(std::vector<std::string>* calls = nullptr, std::string name = "") : m_calls(calls), m_name(name) {}
    ~Holder() override
    {
        phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
        unlinkChildren();
    }

    void add(phBroadcasterBase* object, int32_t list)
    {
        m_lists[list].push_back(object);
        phLinkToHolder(object, this, list);
    }
    const std::vector<phBroadcasterBase*>& list(int i) const { return m_lists[i]; }
    // Lets go of every child, as a holder's destructor does, and forgets them.
    void detachAll()
    {
        unlinkChildren();
        m_lists[0].clear();
        m_lists[1].clear();
    }

    int32_t getNumChildren() const override { return static_cast<int32_t>(m_lists[0].size() + m_lists[1].size()); }
    phBroadcasterBase* getChild(int32_t i) const override
    {
        int32_t n0 = static_cast<int32_t>(m_lists[0].size());
        return i < n0 ? m_lists[0][i] : m_lists[1][i - n0];
    }
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override
    {
        if (m_calls) m_calls->push_back(m_name + ":" + std::to_string(linkId) + ":" + std::to_string(event));
        if (onEvent) onEvent(object);
        if (event == PH_LINK_EVENT_DESTROYED) {
            auto& l = m_lists[linkId];
            auto it = std::find(l.begin(), l.end(), object);
            if (it != l.end()) l.erase(it);
        }
        return result;
    }

    uint32_t result = 0;
    void (*onEvent)(phBroadcasterBase*) = nullptr;

private:
    std::vector<std::string>* m_calls;
    std::string m_name;
    std::vector<phBroadcasterBase*> m_lists[2];
};

// A held object with a payload, to show the whole object is torn down.
class Held : public phBroadcasterBase {
public:
    explicit Held(int* destroyed) : m_destroyed(destroyed) {}
    ~Held() override { ++*m_destroyed; }
    phMemoryClass memoryClass() const override { return MEMCLASS_BODY; }
    double payload[5] = {};

private:
    int* m_destroyed;
};

int countEntriesFor(const phBroadcasterBase* object, const phBroadcasterBase* holder)
{
    int n = 0;
    for (const phLinkEntry& e : object->links()) n += (e.object == holder);
    return n;
}

// ---------------------------------------------------------------------------

TEST_F(PhysicsMemory, ObjectsAreAllocatedWithTheirSizeAndReleasedWhole)
{
    int destroyed = 0;
    Held* h = phNew<Held>(MEMCLASS_BODY, &destroyed);
    ASSERT_EQ(1u, log.live.size());
    EXPECT_EQ(sizeof(Held), log.live.begin()->second);
    EXPECT_EQ(sizeof(Held), h->allocationSize());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(h) % 16);

    phBaseObject* asBase = h;
    delete asBase; // through the root: the derived destructor still runs
    EXPECT_EQ(1, destroyed);
    EXPECT_TRUE(log.live.empty());

    // A copy keeps the allocation size but starts without holders.
    Holder holder;
    Held* a = phNew<Held>(MEMCLASS_BODY, &destroyed);
    holder.add(a, 0);
    Held copy(*a);
    EXPECT_EQ(sizeof(Held), copy.allocationSize());
    EXPECT_TRUE(copy.links().empty());
    delete a;
    EXPECT_TRUE(holder.list(0).empty());
}

// Blocks come 16-byte aligned; elements that want more still get it, and
// the block given back is the one the hook handed out.
TEST_F(PhysicsMemory, VectorsOfOverAlignedElementsStayAlignedAndReturnTheirBlock)
{
    struct alignas(64) Wide {
        int32_t value;
    };
    {
        phVector<Wide> v;
        for (int32_t i = 0; i < 20; ++i) {
            v.push_back(Wide{i});
            ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(v.data()) % 64) << "after " << i + 1 << " elements";
            ASSERT_EQ(1u, log.live.size());
        }
        for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(i, v[static_cast<size_t>(i)].value);
    }
    EXPECT_TRUE(log.live.empty());
    EXPECT_EQ(0, log.unknownFrees);
}

TEST_F(PhysicsMemory, NullReleasesDoNothing)
{
    phFree(nullptr);
    phDeallocate(nullptr, 64, MEMCLASS_BODY);
    EXPECT_TRUE(log.live.empty());
}

TEST_F(PhysicsMemory, ArrayGrowsByDoublingAndNeverFreesBorrowedStorage)
{
    phArray<int32_t> a;
    a.pushBack(7);
    EXPECT_EQ(1, a.getCapacity()); // empty array of capacity 0 reserves 1
    for (int i = 1; i < 5; ++i) a.pushBack(7 + i);
    EXPECT_EQ(5, a.size);
    a.reserve(5);
    a.pushBack(12); // full at size 5: reserves 10
    EXPECT_EQ(10, a.getCapacity());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(7 + i, a[i]);
    EXPECT_TRUE(a.ownsStorage());
    EXPECT_EQ(10 * sizeof(int32_t), log.live.begin()->second);

    // Inline storage: the capacity word carries the not-owned bit, and
    // growing copies out of it without freeing it.
    int32_t inlineBuffer[2] = {0, 0};
    {
        phArray<int32_t> b(inlineBuffer, 2);
        EXPECT_EQ(0x80000002u, b.capacity);
        b.pushBack(1);
        b.pushBack(2);
        EXPECT_TRUE(log.live.size() == 1); // still only `a`'s block
        b.pushBack(3);                     // grows: 4 elements, now owned
        EXPECT_EQ(4u, b.capacity);
        EXPECT_TRUE(b.ownsStorage());
        EXPECT_EQ(1, b[0]);
        EXPECT_EQ(3, b[2]);
        EXPECT_EQ(2u, log.live.size());
    }
    EXPECT_EQ(1, inlineBuffer[0]); // the inline contents were left as written
    EXPECT_EQ(1u, log.live.size());

    // Appending an element of the array to itself while it grows.
    phArray<int32_t> c;
    c.pushBack(41);
    c.pushBack(c[0]);
    c.pushBack(c[1]);
    EXPECT_EQ(41, c[2]);

    a.eraseAt(1);
    EXPECT_EQ(5, a.size);
    EXPECT_EQ(9, a[1]);
    a.release();
    c.release();
    EXPECT_TRUE(log.live.empty());
}

// ---------------------------------------------------------------------------

TEST_F(PhysicsMemory, HoldersAndHeldObjectsDieInEitherOrder)
{
    int destroyed = 0;
    std::vector<std::string> calls;

    // Held object dies first: both holders drop it from the right lists.
    {
        Holder* h1 = phNew<Holder>(MEMCLASS_WORLD, &calls, "h1");
        Holder* h2 = phNew<Holder>(MEMCLASS_WORLD, &calls, "h2");
        Held* obj = phNew<Held>(MEMCLASS_BODY, &destroyed);
        Held* other = phNew<Held>(MEMCLASS_BODY, &destroyed);
        h1->add(obj, 0);
        h1->add(other, 0);
        h1->add(obj, 1); // the same object in both lists of one holder
        h2->add(obj, 1);
        ASSERT_EQ(3u, obj->links().size());
        delete obj;
        EXPECT_EQ((std::vector<std::string>{"h1:0:1", "h1:1:1", "h2:1:1"}), calls);
        EXPECT_EQ(std::vector<phBroadcasterBase*>{other}, h1->list(0));
        EXPECT_TRUE(h1->list(1).empty());
        EXPECT_TRUE(h2->list(1).empty());
        delete h1;
        EXPECT_TRUE(other->links().empty());
        delete other;
        delete h2;
        EXPECT_TRUE(log.live.empty());
    }

    // Holder dies first: the held object forgets it and later dies without
    // calling the freed holder (the sanitizer would catch such a call).
    {
        calls.clear();
        Holder* h = phNew<Holder>(MEMCLASS_WORLD, &calls, "h");
        Holder* keeper = phNew<Holder>(MEMCLASS_WORLD, &calls, "keeper");
        Held* obj = phNew<Held>(MEMCLASS_BODY, &destroyed);
        keeper->add(obj, 0);
        h->add(obj, 0);
        keeper->add(h, 1); // the holder is itself held
        delete h;
        EXPECT_EQ(std::vector<std::string>{"keeper:1:1"}, calls);
        EXPECT_EQ(0, countEntriesFor(obj, h));
        EXPECT_EQ(1, countEntriesFor(obj, keeper));
        EXPECT_TRUE(keeper->list(1).empty());
        delete obj;
        EXPECT_TRUE(keeper->list(0).empty());
        delete keeper;
        EXPECT_TRUE(log.live.empty());
    }
    EXPECT_EQ(3, destroyed);
}

TEST_F(PhysicsMemory, NotificationSurvivesListenersEditingTheList)
{
    // h2, when told, erases its own entry and h3's entry from the sender:
    // h1 and h4 must still be told exactly once, h3 not at all.
    static Holder* s_h2;
    static Holder* s_h3;
    std::vector<std::string> calls;
    Holder h1(&calls, "h1"), h2(&calls, "h2"), h3(&calls, "h3"), h4(&calls, "h4");
    s_h2 = &h2;
    s_h3 = &h3;
    h2.onEvent = [](phBroadcasterBase* sender) {
        sender->removeLinkEntry(s_h2);
        sender->removeLinkEntry(s_h3);
    };
    h1.result = 5;
    h2.result = 9;
    h3.result = 11;
    h4.result = 0;

    Holder sender;
    for (Holder* h : {&h1, &h2, &h3, &h4}) h->add(&sender, 0);
    EXPECT_EQ(9u, phNotifyLinkedObjects(&sender, 2)); // last non-zero result
    EXPECT_EQ((std::vector<std::string>{"h1:0:2", "h2:0:2", "h4:0:2"}), calls);
    // A non-destruction event keeps the (edited) entries and clears the marks.
    ASSERT_EQ(2u, sender.links().size());
    for (const phLinkEntry& e : sender.links()) EXPECT_EQ(0u, e.marks);

    // A listener that adds an entry during the walk: the new holder is told
    // too, and nobody twice.
    calls.clear();
    static Holder* s_late;
    Holder late(&calls, "late");
    s_late = &late;
    h1.onEvent = [](phBroadcasterBase* sender) { s_late->add(sender, 1); };
    h2.onEvent = nullptr;
    EXPECT_EQ(5u, phNotifyLinkedObjects(&sender, 3));
    EXPECT_EQ((std::vector<std::string>{"h1:0:3", "h4:0:3", "late:1:3"}), calls);

    // An event beyond the eight mark bits reaches each holder once.
    calls.clear();
    h1.onEvent = nullptr;
    phNotifyLinkedObjects(&sender, 9);
    EXPECT_EQ((std::vector<std::string>{"h1:0:9", "h4:0:9", "late:1:9"}), calls);

    // Nobody linked: nothing is called, the result is 0.
    calls.clear();
    Holder lonely;
    EXPECT_EQ(0u, phNotifyLinkedObjects(&lonely, PH_LINK_EVENT_DESTROYED));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(lonely.links().empty());

    for (Holder* h : {&h1, &h2, &h3, &h4, &late}) h->detachAll();
    EXPECT_TRUE(sender.links().empty());
}

TEST_F(PhysicsMemory, UnlinkChildrenRemovesOneEntryPerChild)
{
    Holder holder, other;
    Holder child;
    holder.add(&child, 0);
    holder.add(&child, 1);
    other.add(&child, 0);
    ASSERT_EQ(2, countEntriesFor(&child, &holder));
    holder.phBroadcasterBase::unlinkChildren();
    // getNumChildren counts the child twice, so it is visited twice: each
    // visit removes one entry (the first naming the holder).
    EXPECT_EQ(0, countEntriesFor(&child, &holder));
    EXPECT_EQ(1, countEntriesFor(&child, &other));

    // One visit removes only the first entry naming the holder.
    Holder single, grandchild;
    single.add(&grandchild, 0);
    grandchild.addLinkEntry(&single, 1);
    single.phBroadcasterBase::unlinkChildren();
    ASSERT_EQ(1u, grandchild.links().size());
    EXPECT_EQ(1, grandchild.links()[0].linkId);
    grandchild.removeLinkEntry(&single);
    for (Holder* h : {&holder, &other, &single}) h->detachAll();
}

TEST_F(PhysicsMemory, ContainmentGuardsLinking)
{
    Holder a, b, c;
    EXPECT_TRUE(phIsOrContains(&a, &a));
    EXPECT_FALSE(phIsOrContains(&a, &b));
    a.add(&b, 0);
    b.add(&c, 1);
    EXPECT_TRUE(phIsOrContains(&a, &c));
    EXPECT_FALSE(phIsOrContains(&c, &a));
    // Putting `a` into `c`, which it contains, records no link entry on `a`.
    c.add(&a, 0);
    EXPECT_EQ(0, countEntriesFor(&a, &c));
    // The lists now run a -> b -> c -> a; a search through them still ends.
    Holder outsider;
    EXPECT_FALSE(phIsOrContains(&a, &outsider));
    EXPECT_TRUE(phIsOrContains(&b, &a));
    // Negative link ids keep their sign through the 24-bit field.
    Holder d;
    d.add(&a, 1);
    a.addLinkEntry(&d, -5);
    EXPECT_EQ(-5, a.links().back().linkId);
    a.removeLinkEntry(&d);
    for (Holder* h : {&a, &b, &c, &d}) h->detachAll();
    EXPECT_TRUE(a.links().empty());
#if VOST_VALIDATE
    EXPECT_TRUE(phValidateLinks(&a));
#endif
}

} // namespace
