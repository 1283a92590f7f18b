/*
 * Keeps fixed-size entries in one contiguous buffer that grows on demand, counting filled and
 * allocated entries separately. Growth may move the buffer, so entry pointers obtained earlier
 * must not be used after adding more. A list ends either in GrSListDestroy or in GrSListToArray,
 * which passes the buffer on to the caller.
 */
#include "render/core/slist.h"

#include <cstddef>

#include "render/core/engine.h"
#include "render/core/error.h"

namespace {

// Must be at least 4: growth adds a quarter in whole numbers, which would be 0 for a smaller list.
constexpr std::int32_t kInitialCapacity = 20;

bool Resize(GrSList* list, std::int64_t capacity)
{
    std::size_t bytes = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(list->entrySize);
    // Counts are stored in 32 bits, so a larger capacity is refused before the buffer is touched.
    // After a failure the list keeps its old buffer and counts.
    if (capacity > INT32_MAX) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return false;
    }
    auto* elements = static_cast<std::uint8_t*>(GrRealloc(list->listElements, bytes));
    if (!elements) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return false;
    }
    list->listElements = elements;
    list->numElementsAlloced = static_cast<std::int32_t>(capacity);
    return true;
}

} // namespace

GrSList* GrSListCreate(std::int32_t entrySize)
{
    auto* list = static_cast<GrSList*>(GrMalloc(sizeof(GrSList)));
    if (!list) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    list->listElements = static_cast<std::uint8_t*>(GrMalloc(static_cast<std::size_t>(kInitialCapacity) * entrySize));
    if (!list->listElements) {
        GrFree(list);
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    list->numElementsFilled = 0;
    list->numElementsAlloced = kInitialCapacity;
    list->entrySize = entrySize;
    return list;
}

GrSList* GrSListEmpty(GrSList* list)
{
    list->numElementsFilled = 0;
    return list;
}

void* GrSListGetNewEntry(GrSList* list)
{
    if (list->numElementsFilled >= list->numElementsAlloced) {
        // Grows by a quarter, rounded down: 20, 25, 31, 38.
        std::int64_t capacity = list->numElementsAlloced + list->numElementsAlloced / 4;
        if (!Resize(list, capacity)) {
            return nullptr;
        }
    }
    return list->listElements + static_cast<std::size_t>(list->numElementsFilled++) * list->entrySize;
}

void* GrSListGetNewEntries(GrSList* list, std::int32_t n)
{
    // Grows even when the new entries would fill the buffer exactly: 15 of 20 filled and an `n` of
    // 5 give 20 + 5 + 5 = 30.
    if (static_cast<std::int64_t>(list->numElementsFilled) + n >= list->numElementsAlloced) {
        std::int64_t capacity = static_cast<std::int64_t>(list->numElementsAlloced) + list->numElementsAlloced / 4 + n;
        if (!Resize(list, capacity)) {
            return nullptr;
        }
    }
    void* first = list->listElements + static_cast<std::size_t>(list->numElementsFilled) * list->entrySize;
    list->numElementsFilled += n;
    return first;
}

void* GrSListGetArray(GrSList* list) { return list->numElementsFilled ? list->listElements : nullptr; }

void* GrSListGetEntry(GrSList* list, std::int32_t index)
{
    // There is no range check; `index` has to lie between 0 and the filled count less one.
    return list->listElements + static_cast<std::size_t>(index) * list->entrySize;
}

void* GrSListToArray(GrSList* list)
{
    void* elements = list->listElements;
    // An empty list gives null instead of a buffer. The count goes away with the list, so callers
    // who need it must read it first.
    if (list->numElementsFilled == 0) {
        GrFree(elements);
        elements = nullptr;
    }
    GrFree(list);
    return elements;
}

int GrSListDestroy(GrSList* list)
{
    if (list->listElements && list->numElementsAlloced) {
        GrFree(list->listElements);
    }
    GrFree(list);
    return 1;
}
