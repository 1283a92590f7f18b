#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/namedlist.h"
#include "render/core/freelist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

class ObjectLists : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The rendering library's free lists stay open for the whole run.
        static const bool opened = (GrFreeListModuleOpen(nullptr), true);
        (void)opened;
    }
};

struct Record {
    uint32_t a;
    uint32_t b;
    unsigned char bytes[40];
};

int32_t Always(void*, void*) { return 1; }

int32_t CountAndNeverStop(void*, void* data)
{
    ++*static_cast<int*>(data);
    return 0;
}

int32_t FindMarked(void* entry, void* data)
{
    ++static_cast<int*>(data)[0];
    return static_cast<Record*>(entry)->a == 0xBEEFu ? 1 : 0;
}

TEST_F(ObjectLists, EntriesComeBackZeroedAndCounted)
{
    ObjectList* list = List_Create(sizeof(Record), 16);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->refCount, 1u);
    EXPECT_EQ(list->entriesPerBlock, 32u);
    EXPECT_EQ(List_GetCount(list), 0u);

    std::vector<Record*> records;
    for (int i = 0; i < 5; ++i) {
        auto* r = static_cast<Record*>(List_Alloc(list));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
        std::memset(r, 0xCD, sizeof *r); // dirty it
        records.push_back(r);
    }
    EXPECT_EQ(List_GetCount(list), 5u);

    // Freed and taken again: the same slot, zero-filled.
    EXPECT_EQ(List_Free(list, records[2]), 4u);
    auto* again = static_cast<Record*>(List_Alloc(list));
    ASSERT_EQ(again, records[2]);
    const Record zero{};
    EXPECT_EQ(std::memcmp(again, &zero, sizeof zero), 0);
    EXPECT_EQ(List_GetCount(list), 5u);

    // An address of no block of this list is ignored and not counted.
    Record outside{};
    EXPECT_EQ(List_Free(list, &outside), 5u);
    EXPECT_EQ(List_Free(list, nullptr), 5u);

    List_FreeAll(list);
    EXPECT_EQ(List_GetCount(list), 0u);
    EXPECT_EQ(List_Destroy(&list), 0u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ObjectLists, GrowsInBlocksOf32)
{
    ObjectList* list = List_Create(24, 8);
    std::vector<void*> entries;
    for (int i = 0; i < 70; ++i) entries.push_back(List_Alloc(list));
    // 70 entries need three blocks of 32: count the blocks on the free list.
    size_t blocks = 0;
    for (GrLink* l = list->freeList->blocks.next; l != &list->freeList->blocks; l = l->next) ++blocks;
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(List_GetCount(list), 70u);
    // All distinct.
    EXPECT_EQ(std::set<void*>(entries.begin(), entries.end()).size(), 70u);

    uint32_t count = 0;
    void** array = List_ToArray(list, &count);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(count, 70u);
    EXPECT_EQ(std::set<void*>(array, array + count), std::set<void*>(entries.begin(), entries.end()));
    Mem_Free(array);
    List_Destroy(&list);
}

TEST_F(ObjectLists, ReserveMakesWholeBlocksUpFront)
{
    ObjectList* list = List_Create(36, 4);
    // 289 entries: 289 / 32 = 9 blocks made at once.
    EXPECT_EQ(List_Reserve(list, 289), 1);
    size_t blocks = 0;
    for (GrLink* l = list->freeList->blocks.next; l != &list->freeList->blocks; l = l->next) ++blocks;
    EXPECT_EQ(blocks, 9u);
    // Only an empty list can be reserved.
    void* entry = List_Alloc(list);
    ASSERT_NE(entry, nullptr);
    GrFreeList* before = list->freeList;
    EXPECT_EQ(List_Reserve(list, 64), 0);
    EXPECT_EQ(list->freeList, before);
    EXPECT_EQ(List_Reserve(nullptr, 64), 0);
    List_Destroy(&list);
}

TEST_F(ObjectLists, ForEachStopsAtTheFirstMatch)
{
    ObjectList* list = List_Create(sizeof(Record), 4);
    for (int i = 0; i < 40; ++i) List_Alloc(list);
    uint32_t n = 0;
    void** all = List_ToArray(list, &n);
    ASSERT_EQ(n, 40u);
    // The array is in walk order; mark the 11th and the 21st entries.
    static_cast<Record*>(all[10])->a = 0xBEEFu;
    static_cast<Record*>(all[20])->a = 0xBEEFu;

    int calls[1] = {0};
    EXPECT_EQ(List_ForEach(list, FindMarked, calls), all[10]);
    EXPECT_EQ(calls[0], 11); // nothing is called after the match
    int seen = 0;
    EXPECT_EQ(List_ForEach(list, CountAndNeverStop, &seen), nullptr);
    EXPECT_EQ(seen, 40);

    EXPECT_EQ(List_ForEach(nullptr, Always, nullptr), nullptr);
    list->valid = 0;
    EXPECT_EQ(List_ForEach(list, Always, nullptr), nullptr);
    list->valid = 1;
    Mem_Free(all);
    List_Destroy(&list);
}

TEST_F(ObjectLists, DestroyDropsOneReferenceAndClearsTheHandle)
{
    ObjectList* list = List_Create(8, 4);
    List_Alloc(list);
    list->refCount = 2; // shared by a second owner
    ObjectList* first = list;
    ObjectList* second = list;
    EXPECT_EQ(List_Destroy(&first), 1u);
    EXPECT_EQ(first, nullptr);
    // Still usable through the other handle.
    EXPECT_NE(List_Alloc(second), nullptr);
    EXPECT_EQ(List_GetCount(second), 2u);
    EXPECT_EQ(List_Destroy(&second), 0u);
    EXPECT_EQ(second, nullptr);
    ObjectList* none = nullptr;
    EXPECT_EQ(List_Destroy(&none), 0u);
    EXPECT_EQ(List_Destroy(nullptr), 0u);
}

TEST_F(ObjectLists, EmptyListGivesAnEmptyArray)
{
    ObjectList* list = List_Create(8, 4);
    uint32_t count = 99;
    void** array = List_ToArray(list, &count);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(count, 0u);
    Mem_Free(array);
    EXPECT_EQ(List_ToArray(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
    List_Destroy(&list);
}

// ----------------------------------------------------------------- named lists

TEST_F(ObjectLists, NamedListSharesByNameAndTellsTheLastRelease)
{
    NamedList* list = NamedList_Create();
    ASSERT_NE(list, nullptr);
    int tree = 0, rock = 0, other = 0;
    NamedList_Add(list, "Big Tree", &tree, 1);
    NamedList_Add(list, "rock", &rock, 2);
    NamedList_Add(list, nullptr, &other, 1);
    EXPECT_EQ(List_GetCount(list), 3u);

    // Names match without regard to case and white space; a null tag
    // pointer matches any tag, a given one must match.
    const uint32_t kind1 = 1, kind2 = 2;
    EXPECT_EQ(NamedList_Find(list, "BIGTREE", nullptr), &tree);
    EXPECT_EQ(NamedList_Find(list, " big\ttree ", &kind1), &tree);
    EXPECT_EQ(NamedList_Find(list, "big tree", &kind2), nullptr);
    EXPECT_EQ(NamedList_Find(list, "ROCK", &kind2), &rock);
    EXPECT_EQ(NamedList_Find(list, "stone", nullptr), nullptr);
    // The unnamed entry is found by no name.
    EXPECT_EQ(NamedList_Find(list, "", nullptr), nullptr);
    EXPECT_EQ(NamedList_Find(list, nullptr, nullptr), nullptr);

    // tree: 1 (add) + 2 (finds) = 3 references; AddRef makes 4.
    NamedList_AddRef(list, &tree);
    NamedList_AddRef(list, nullptr); // ignored
    int unknown = 0;
    NamedList_AddRef(list, &unknown); // ignored
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NamedList_Release(list, &tree), 0) << "release " << i;
    EXPECT_EQ(NamedList_Release(list, &tree), 1);
    EXPECT_EQ(NamedList_Release(list, &tree), 0); // gone
    EXPECT_EQ(NamedList_Find(list, "Big Tree", nullptr), nullptr);
    EXPECT_EQ(List_GetCount(list), 2u);

    // Once added, released twice: 1 then 0.
    EXPECT_EQ(NamedList_Release(list, &other), 1);
    EXPECT_EQ(NamedList_Release(list, &other), 0);
    EXPECT_EQ(NamedList_Release(list, nullptr), 0);

    EXPECT_EQ(NamedList_Destroy(&list), 0u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ObjectLists, NamedListReplaceKeepsReferences)
{
    NamedList* list = NamedList_Create();
    int oldObject = 0, newObject = 0;
    NamedList_Add(list, "skin", &oldObject, 0);
    NamedList_AddRef(list, &oldObject); // 2 references
    EXPECT_EQ(NamedList_Replace(list, &oldObject, &oldObject), 0);
    EXPECT_EQ(NamedList_Replace(list, &newObject, &oldObject), 0); // no entry holds newObject
    EXPECT_EQ(NamedList_Replace(list, &oldObject, &newObject), 1);
    EXPECT_EQ(NamedList_Find(list, "SKIN", nullptr), &newObject); // 3 references
    EXPECT_EQ(NamedList_Release(list, &oldObject), 0);
    EXPECT_EQ(NamedList_Release(list, &newObject), 0);
    EXPECT_EQ(NamedList_Release(list, &newObject), 0);
    EXPECT_EQ(NamedList_Release(list, &newObject), 1);
    NamedList_Destroy(&list);
}

TEST_F(ObjectLists, TagPicksAmongEntriesOfOneName)
{
    // Two entries of the same name with different tags: the tag picks one.
    NamedList* list = NamedList_Create();
    int a = 0, b = 0;
    NamedList_Add(list, "font", &a, 1);
    NamedList_Add(list, "font", &b, 2);
    const uint32_t t2 = 2;
    EXPECT_EQ(NamedList_Find(list, "font", &t2), &b);
    void* any = NamedList_Find(list, "FONT", nullptr);
    EXPECT_TRUE(any == &a || any == &b);
    NamedList_Destroy(&list);
}

} // namespace
