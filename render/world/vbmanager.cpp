/*
 * Shares Direct3D vertex buffers among many allocations by carving byte ranges out of them. A
 * request looks up its layout by key, takes the first free range that fits or makes a new buffer,
 * and gets back the buffer with a base index counted in vertices. Freed bytes return to the
 * layout's ring and merge with their neighbours, while the buffers themselves are released only at
 * close. All of this state hangs off one manager record, so the manager must be open first; while
 * it is closed, requests return 0 and frees do nothing.
 */
#include "render/world/vbmanager.h"

#include <cstddef>
#include <initializer_list>

#include "render/core/engine.h"
#include "render/core/freelist.h"
#include "render/d3d8/d3d8.h"
#include "render/world/world_local.h"

namespace {

// A free byte range inside one of the layout's buffers.
struct FreeRange {
    GrLink link; // in Layout::ranges, newest first
    std::uint32_t offset;
    std::uint32_t size;
    IDirect3DVertexBuffer8* buffer;
};

struct BufferRecord {
    IDirect3DVertexBuffer8* buffer;
    BufferRecord* next;
};

// One vertex layout: a format code, or stride << 16 for a programmable one.
struct Layout {
    std::uint32_t key;
    // Head of the ring of free ranges. Loops end when they come back to its address, so a Layout
    // must not move while it is in use.
    GrLink ranges;
    // Every buffer made for the layout, including those with no free bytes left, so that close can
    // release them all.
    BufferRecord* buffers;
    Layout* next;
};

constexpr std::size_t kLayoutsPerBlock = 16;
constexpr std::size_t kRangesPerBlock = 100;
constexpr std::size_t kBuffersPerBlock = 100;
// Buffers hold at least this many bytes (a module global).
std::uint32_t gDefaultBufferSize = 131072;

// Open to close.
struct Manager {
    GrFreeList* layouts;
    GrFreeList* ranges;
    GrFreeList* buffers;
    Layout* first;
};
// A null `layouts` list marks the manager as closed; the entry points test it before they touch
// anything else.
Manager gManager{};

FreeRange* RangeOf(GrLink* link) { return GpRingEntry<FreeRange>(link, offsetof(FreeRange, link)); }

Layout* FindLayout(std::uint32_t key)
{
    for (Layout* l = gManager.first; l; l = l->next) {
        if (l->key == key) {
            return l;
        }
    }
    return nullptr;
}

void FreeRangeRecord(FreeRange* range)
{
    // Unlink first: the link lives inside the record that is about to be freed.
    GpRingRemove(&range->link);
    GrFreeListFree(gManager.ranges, range);
}

// Makes a buffer of `bytes` for the layout; its whole extent becomes a free
// range at the front of the ring.
FreeRange* NewBuffer(Layout* layout, std::uint32_t bytes)
{
    IDirect3DDevice8* device = GrD3D8GetDevice();
    auto* record = static_cast<BufferRecord*>(GrFreeListAlloc(gManager.buffers));
    auto* range = static_cast<FreeRange*>(GrFreeListAlloc(gManager.ranges));
    IDirect3DVertexBuffer8* buffer = nullptr;
    // Keys from 0x10000 up do not go to Direct3D as a format; the buffer is then created with FVF
    // 0.
    const DWORD fvf = layout->key < 0x10000 ? layout->key : 0;
    if (!device || !record || !range ||
        D3D_FAILED(device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &buffer))) {
        // Any of the steps may have failed, so give back whichever records were obtained; the
        // layout has not been changed yet.
        if (record) {
            GrFreeListFree(gManager.buffers, record);
        }
        if (range) {
            GrFreeListFree(gManager.ranges, range);
        }
        return nullptr;
    }
    *record = BufferRecord{buffer, layout->buffers};
    layout->buffers = record;
    range->offset = 0;
    range->size = bytes;
    range->buffer = buffer;
    GpRingInsertFront(&layout->ranges, &range->link);
    return range;
}

// Returns 1 with `buffer` and `baseIndex` set, or 0 with both untouched. The buffer pointer is
// passed on without an added reference, so it is good only until the manager closes.
int Create(std::uint32_t key, std::uint32_t stride, std::uint32_t size, IDirect3DVertexBuffer8** buffer,
           std::uint32_t* baseIndex)
{
    // A zero stride would divide by zero in the alignment below.
    if (!gManager.layouts || stride == 0) {
        return 0;
    }
    Layout* layout = FindLayout(key);
    if (!layout) {
        layout = static_cast<Layout*>(GrFreeListAlloc(gManager.layouts));
        if (!layout) {
            return 0;
        }
        // The layout stays listed even if making its buffer fails below; later requests with this
        // key find it again.
        layout->key = key;
        GpRingInit(&layout->ranges);
        layout->buffers = nullptr;
        layout->next = gManager.first;
        gManager.first = layout;
    }
    // The first range, newest first, that holds the request once its start
    // is aligned to the stride.
    auto aligned = [stride](std::uint32_t offset) {
        // Rounds up to a whole vertex, since the result is addressed by vertex index: offset 100
        // with stride 24 gives 120. The 64-bit sum cannot wrap near the top of the 32-bit range.
        return static_cast<std::uint64_t>((offset + std::uint64_t{stride} - 1) / stride) * stride;
    };
    FreeRange* found = nullptr;
    for (GrLink* l = layout->ranges.next; l != &layout->ranges && !found; l = l->next) {
        FreeRange* r = RangeOf(l);
        if (aligned(r->offset) + size <= std::uint64_t{r->offset} + r->size) {
            found = r;
        }
    }
    if (!found) {
        // The default size is rounded up to whole vertices, so stride 24 gives 131088 bytes. A
        // larger request gets a buffer of exactly its own size. A new range starts at offset 0,
        // which is aligned, so the request is sure to fit.
        const std::uint32_t wanted = static_cast<std::uint32_t>(aligned(gDefaultBufferSize));
        found = NewBuffer(layout, size > wanted ? size : wanted);
        if (!found) {
            return 0;
        }
    }
    const auto start = static_cast<std::uint32_t>(aligned(found->offset));
    // The bytes skipped for alignment leave the range too. With offset 100, stride 24 and size 48,
    // the start is 120, the base index 5, 68 bytes are consumed and the range now begins at 168.
    const std::uint32_t consumed = start - found->offset + size;
    *buffer = found->buffer;
    *baseIndex = start / stride;
    found->offset += consumed;
    found->size -= consumed;
    // Empty ranges are dropped, so the ring holds only ranges with bytes in them.
    if (found->size == 0) {
        FreeRangeRecord(found);
    }
    return 1;
}

// Gives [offset, offset + size) of `buffer` back, merging it with the free
// ranges it touches.
void Destroy(std::uint32_t key, std::uint32_t stride, std::uint32_t size, IDirect3DVertexBuffer8* buffer,
             std::uint32_t baseIndex)
{
    if (!gManager.layouts) {
        return;
    }
    Layout* layout = FindLayout(key);
    if (!layout || size == 0) {
        return;
    }
    // Rebuilds the byte offset from the base index, so key, stride, size and index must be those
    // of the original request: index 5 at stride 24 gives 120.
    const std::uint32_t offset = stride * baseIndex;
    FreeRange* grown = nullptr;
    // Stops at the first range that ends where the freed bytes start or starts where they end; a
    // second neighbour is left to the merge loop below.
    for (GrLink* l = layout->ranges.next; l != &layout->ranges && !grown; l = l->next) {
        FreeRange* r = RangeOf(l);
        if (r->buffer != buffer) {
            continue;
        }
        if (r->offset + r->size == offset) {
            r->size += size;
            grown = r;
        } else if (r->offset == offset + size) {
            r->offset = offset;
            r->size += size;
            grown = r;
        }
    }
    if (!grown) {
        auto* range = static_cast<FreeRange*>(GrFreeListAlloc(gManager.ranges));
        if (!range) {
            return; // the bytes stay lost to the manager until it closes
        }
        range->offset = offset;
        range->size = size;
        range->buffer = buffer;
        GpRingInsertFront(&layout->ranges, &range->link);
        return;
    }
    // Absorb every other range of the buffer that now touches the grown one.
    for (bool merged = true; merged;) {
        merged = false;
        for (GrLink* l = layout->ranges.next; l != &layout->ranges; l = l->next) {
            FreeRange* r = RangeOf(l);
            if (r == grown || r->buffer != buffer) {
                continue;
            }
            if (r->offset + r->size == grown->offset) {
                grown->offset = r->offset;
            } else if (grown->offset + grown->size != r->offset) {
                continue;
            }
            grown->size += r->size;
            // The record holding the loop's link is gone after this, so the scan breaks off and
            // starts again from the head.
            FreeRangeRecord(r);
            merged = true;
            break;
        }
    }
}

} // namespace

// Adds up the vertex size from the format bits. For 0x112, position gives 12, the normal 12 and
// one texture set 8, so 32 bytes.
std::uint32_t GrD3D8VertexFormatStride(std::uint32_t fvf)
{
    static constexpr std::uint32_t kPosition[8] = {0, 12, 16, 16, 20, 24, 28, 32};
    static constexpr std::uint32_t kSetSize[4] = {8, 12, 16, 4};
    std::uint32_t stride = kPosition[(fvf >> 1) & 7];
    if (fvf & D3DFVF_NORMAL) {
        stride += 12;
    }
    if (fvf & D3DFVF_PSIZE) {
        stride += 4;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        stride += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        stride += 4;
    }
    const std::uint32_t sets = (fvf >> 8) & 0xF;
    // Each set has a two-bit size code from bit 16 up; stopping at 8 sets keeps the shift within
    // 32 bits.
    for (std::uint32_t s = 0; s < sets && s < 8; ++s) {
        stride += kSetSize[(fvf >> (16 + 2 * s)) & 3];
    }
    return stride;
}

int GrD3D8VertexBufferManagerOpen()
{
    // Opening again drops the previous state, which ends the life of all space handed out before.
    GrD3D8VertexBufferManagerClose();
    gManager.layouts = GrFreeListCreate(sizeof(Layout), kLayoutsPerBlock, alignof(Layout));
    gManager.ranges = GrFreeListCreate(sizeof(FreeRange), kRangesPerBlock, alignof(FreeRange));
    gManager.buffers = GrFreeListCreate(sizeof(BufferRecord), kBuffersPerBlock, alignof(BufferRecord));
    if (!gManager.layouts || !gManager.ranges || !gManager.buffers) {
        // Close skips null lists, so it also cleans up after a partial open.
        GrD3D8VertexBufferManagerClose();
        GpWorldRecordError(grERROROUTOFMEMORY);
        return 0;
    }
    gManager.first = nullptr;
    return 1;
}

void GrD3D8VertexBufferManagerClose()
{
    // Buffers are released before the free lists go, because the records walked here live in those
    // lists.
    for (Layout* l = gManager.first; l; l = l->next) {
        for (BufferRecord* b = l->buffers; b; b = b->next) {
            b->buffer->Release();
        }
    }
    gManager.first = nullptr;
    for (GrFreeList** list : {&gManager.layouts, &gManager.ranges, &gManager.buffers}) {
        if (*list) {
            GrFreeListDestroy(*list);
            *list = nullptr;
        }
    }
}

int GrD3D8CreateVertexBuffer(std::uint32_t fvf, std::uint32_t size, IDirect3DVertexBuffer8** buffer,
                             std::uint32_t* baseIndex)
{
    return Create(fvf, GrD3D8VertexFormatStride(fvf), size, buffer, baseIndex);
}

void GrD3D8DestroyVertexBuffer(std::uint32_t fvf, std::uint32_t size, IDirect3DVertexBuffer8* buffer,
                               std::uint32_t baseIndex)
{
    Destroy(fvf, GrD3D8VertexFormatStride(fvf), size, buffer, baseIndex);
}

void GrD3D8DestroyVertexBufferByStride(std::uint32_t stride, std::uint32_t size, IDirect3DVertexBuffer8* buffer,
                                       std::uint32_t baseIndex)
{
    // The key has the stride in its upper half, so stride 24 looks up 0x180000.
    Destroy(stride << 16, stride, size, buffer, baseIndex);
}

// Returns the number of free ranges, also with a null callback. The callback must not create or
// destroy space in this layout, because the loop reads the current link after it returns.
std::int32_t GrD3D8VertexBufferManagerForAllFreeRanges(std::uint32_t key, GrD3D8FreeRangeCallBack callback, void* data)
{
    Layout* layout = gManager.layouts ? FindLayout(key) : nullptr;
    std::int32_t count = 0;
    if (!layout) {
        return 0;
    }
    for (GrLink* l = layout->ranges.next; l != &layout->ranges; l = l->next) {
        const FreeRange* r = RangeOf(l);
        if (callback) {
            callback(r->buffer, r->offset, r->size, data);
        }
        ++count;
    }
    return count;
}

// Counts full buffers as well as partly free ones; an unknown key or a closed manager gives 0.
std::int32_t GrD3D8VertexBufferManagerCountBuffers(std::uint32_t key)
{
    Layout* layout = gManager.layouts ? FindLayout(key) : nullptr;
    std::int32_t count = 0;
    for (BufferRecord* b = layout ? layout->buffers : nullptr; b; b = b->next) {
        ++count;
    }
    return count;
}
