// Physics memory: every block of the library comes from the host's aligned
// allocator through two replaceable hooks, tagged with a memory class that
// names what the block holds.  The library keeps no pools of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// What a block holds.  The allocator receives the class with every
// allocation and release but does not use it; it lets a host account
// memory by kind.  Values missing from the list are unused.
enum phMemoryClass : uint32_t {
    MEMCLASS_DEFAULT = 0, // objects freed through the root destructor, monitors, stream factories, solver elements
    MEMCLASS_BASE = 3,    // monitor folder nodes, stream buffers and streams
    MEMCLASS_ARRAY = 4,   // phArray storage
    MEMCLASS_STRING = 5,  // duplicated strings
    MEMCLASS_ENTITY = 7,  // entities and collections freed through their base destructor
    MEMCLASS_BODY = 8,    // rigid bodies, shapes, world collections
    MEMCLASS_SOLVER_STORE = 10, // the constraint-solver action's element store
    MEMCLASS_SINGLETON = 11,    // singletons of the base and their list nodes
    MEMCLASS_WORLD = 13,        // worlds, subspaces, strategies; default of linked objects
    MEMCLASS_CONTAINER = 14,    // storage of vectors, maps and trees
    MEMCLASS_MASS = 15,         // mass-property and box-fitting temporaries
    MEMCLASS_EVENT = 16,        // event registry, listeners, event records
    MEMCLASS_ACTION = 17,       // actions, constraints, solver temporaries
    MEMCLASS_GEOMETRY = 18,     // triangle geometry, convex-hull working memory
    MEMCLASS_COLLISION = 19,    // collision facade and manager, contact records
    MEMCLASS_BV_DATA = 21,      // bounding-volume arrays and tree nodes
    MEMCLASS_BVM = 22,          // BVM compiler working memory
    MEMCLASS_SOLVER = 24,       // solver-element family root
    MEMCLASS_VEHICLE = 25,      // raycast-vehicle kit
};

// Host hooks.  `alloc` returns a block of at least `size` bytes aligned to
// `alignment` (a power of two, 16 for every physics block); `free` releases
// one (never called with null).  Until the host installs its own, blocks
// come from the C library's aligned allocator.
using phAllocHook = void* (*)(uint32_t size, uint32_t alignment);
using phFreeHook = void (*)(void* p);

// Installs the host's hooks; a null argument restores that default.  Blocks
// must be released through the hook pair that allocated them, so a host sets
// its hooks before the first physics allocation.
void phSetMemoryHooks(phAllocHook alloc, phFreeHook free);

// Block of at least `size` bytes aligned to 16.  The class is passed for
// accounting only.  The result is not checked: a host allocator that fails
// is expected to stop the program itself.
void* phAllocate(uint32_t size, phMemoryClass cls);
// Releases a block given alone (container storage); null does nothing.
void phFree(void* p);
// Releases a block given with its size and class; null does nothing.
void phDeallocate(void* p, uint32_t size, phMemoryClass cls);

// ---------------------------------------------------------------------------
// phArray: growable array of trivially copyable elements.
//
// {data, size, capacity word}.  The capacity word keeps the capacity in its
// low 31 bits; the top bit marks storage the array does not own (an inline
// buffer or borrowed memory), which is never freed.  Storage is allocated in
// MEMCLASS_ARRAY.  An array frees the storage it owns when destroyed.

constexpr uint32_t phArrayNotOwned = 0x80000000u;

// Moves `*data` (`size` elements of `elementSize` bytes) into a new block of
// `newCapacity` elements, freeing the old one only when owned.  Afterwards
// the array owns its storage.
void phArrayReserve(void** data, int32_t size, uint32_t* capacity, int32_t newCapacity, int32_t elementSize);

template <typename T>
struct phArray {
    static_assert(std::is_trivially_copyable_v<T>, "phArray moves its elements with memcpy");

    T* data = nullptr;
    int32_t size = 0;
    uint32_t capacity = 0;

    phArray() = default;
    // Array over a buffer of `n` elements that it does not own.
    phArray(T* buffer, int32_t n) : data(buffer), capacity(phArrayNotOwned | static_cast<uint32_t>(n)) {}
    phArray(const phArray&) = delete;
    phArray& operator=(const phArray&) = delete;
    ~phArray() { release(); }

    int32_t getCapacity() const { return static_cast<int32_t>(capacity & ~phArrayNotOwned); }
    bool ownsStorage() const { return (capacity & phArrayNotOwned) == 0; }

    void reserve(int32_t newCapacity)
    {
        void* p = data;
        phArrayReserve(&p, size, &capacity, newCapacity, static_cast<int32_t>(sizeof(T)));
        data = static_cast<T*>(p);
    }
    // Appends, growing to twice the size (1 when empty) when full.
    void pushBack(const T& value)
    {
        if (size == getCapacity()) {
            T copy = value; // `value` may live in the storage about to move
            reserve(size == 0 ? 1 : size * 2);
            data[size++] = copy;
            return;
        }
        data[size++] = value;
    }
    void popBack() { --size; }
    T& back() { return data[size - 1]; }
    // Removes element i, moving the later ones down.
    void eraseAt(int32_t i)
    {
        std::memmove(data + i, data + i + 1, sizeof(T) * static_cast<size_t>(size - i - 1));
        --size;
    }
    void clear() { size = 0; }
    // Frees owned storage and leaves an empty array of capacity 0.
    void release()
    {
        if (data && ownsStorage()) phDeallocate(data, static_cast<uint32_t>(getCapacity() * sizeof(T)), MEMCLASS_ARRAY);
        data = nullptr;
        size = 0;
        capacity = 0;
    }

    T& operator[](int32_t i) { return data[i]; }
    const T& operator[](int32_t i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + size; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }
};

// ---------------------------------------------------------------------------
// Standard-library allocator drawing from the physics allocator in class
// `Cls`, for the library's vectors, maps, sets and strings.
template <typename T, phMemoryClass Cls = MEMCLASS_CONTAINER>
struct phStlAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = phStlAllocator<U, Cls>;
    };

    phStlAllocator() = default;
    template <typename U>
    phStlAllocator(const phStlAllocator<U, Cls>&)
    {
    }

    // Blocks are 16-byte aligned; a type that wants more gets a block larger
    // by its alignment, the address handed out rounded up inside it and the
    // block's own address kept in the word before it.
    T* allocate(size_t n)
    {
        if constexpr (alignof(T) <= 16) {
            return static_cast<T*>(phAllocate(static_cast<uint32_t>(n * sizeof(T)), Cls));
        } else {
            char* raw = static_cast<char*>(phAllocate(static_cast<uint32_t>(n * sizeof(T) + alignof(T)), Cls));
            const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + alignof(T)) & ~uintptr_t{alignof(T) - 1};
            char* block = raw + (at - reinterpret_cast<uintptr_t>(raw));
            std::memcpy(block - sizeof raw, &raw, sizeof raw);
            return reinterpret_cast<T*>(block);
        }
    }
    void deallocate(T* p, size_t n)
    {
        if constexpr (alignof(T) <= 16) {
            phDeallocate(p, static_cast<uint32_t>(n * sizeof(T)), Cls);
        } else {
            char* raw;
            std::memcpy(&raw, reinterpret_cast<char*>(p) - sizeof raw, sizeof raw);
            phDeallocate(raw, static_cast<uint32_t>(n * sizeof(T) + alignof(T)), Cls);
        }
    }

    template <typename U>
    bool operator==(const phStlAllocator<U, Cls>&) const
    {
        return true;
    }
};

// The library's growable vector, drawing from the physics allocator (so that
// a host can serve its storage, scratch kept from step to step included,
// from stores of its own).
template <typename T, phMemoryClass Cls = MEMCLASS_CONTAINER>
using phVector = std::vector<T, phStlAllocator<T, Cls>>;
