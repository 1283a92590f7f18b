#pragma once
// GrSList: a growable array of fixed-size entries.

#include <cstdint>

struct GrSList {
    std::uint8_t* listElements;
    std::int32_t numElementsFilled;
    std::int32_t numElementsAlloced;
    std::int32_t entrySize;
};

// An empty list with room for 20 entries; null (error recorded) on failure.
GrSList* GrSListCreate(std::int32_t entrySize);
// Forgets every entry, keeping the storage.  Returns the list.
GrSList* GrSListEmpty(GrSList* list);
// Address of a new entry at the end (uninitialised), or null when growing
// fails (error recorded, list unchanged).
void* GrSListGetNewEntry(GrSList* list);
// Address of the first of n new entries, or null as above.
void* GrSListGetNewEntries(GrSList* list, std::int32_t n);
// The entries, or null when the list is empty.
void* GrSListGetArray(GrSList* list);
// Entry number `index`; the index is not checked.
void* GrSListGetEntry(GrSList* list, std::int32_t index);
// Frees the header and hands the entries to the caller (who frees them with
// the engine's free); an empty list frees them too and returns null.
void* GrSListToArray(GrSList* list);
// Frees entries and header.  Returns 1.
int GrSListDestroy(GrSList* list);
