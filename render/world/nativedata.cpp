/*
 * Streams the Direct3D 8 instance data of native geometries and world sectors: a record per mesh
 * and the contents of its index and vertex buffers. The public callbacks reduce their object to an
 * Owner and pass it to the shared Size, Write or Read. The data is one struct chunk with a 12-byte
 * head, then all the records, then each record's indices followed by its vertices. Size and Write
 * both take the length from Payload, so the announced size and the bytes written have to stay in
 * step. Read creates new device buffers and puts a new resource entry in the owner's slot, so it
 * needs a device.
 */
#include "render/world/nativedata.h"

#include <algorithm>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/d3d8/d3d8.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/vbmanager.h"
#include "render/world/world.h"
#include "render/world/world_local.h"

namespace {

// The word holding serial number and mesh count. It is counted in the data size together with the
// records, whereas the two words before it, platform code and data size, are not.
constexpr std::uint32_t kHeadBytes = 4;
constexpr std::uint32_t kRecordBytes = 44;

// A record as it lies in the stream.
struct StreamRecord {
    std::uint32_t minVert;
    std::uint32_t stride;
    std::uint32_t numVertices;
    std::uint32_t numIndices;
    std::uint32_t material; // position in the owner's list, 0xFFFFFFFF: none
    std::uint32_t vertexShader;
    std::uint32_t primType;
    std::uint32_t indexBuffer;  // written 0, never read
    std::uint32_t vertexBuffer; // written 0, never read
    std::uint32_t baseIndex;
    std::uint8_t vertexAlpha;
    std::uint8_t managed;
    std::uint8_t remapped;
    std::uint8_t pad;
};
// Records are written and read as raw memory, so any padding the compiler added would change the
// stream layout. Ten 32-bit fields and four bytes make the 44.
static_assert(sizeof(StreamRecord) == kRecordBytes);

// What the reader and writer need of a geometry or a sector.
struct Owner {
    void* object;
    // The address of the owner's entry pointer, not its value, so that Read can install a new
    // entry through it.
    GrResEntry** slot;
    const GpMaterialList* list;
    const GpMeshHeader* mesh;
    bool native;
    bool dynamic; // a geometry with several morph targets
};

// The const is cast away so that one Owner type serves all three operations; only Read changes the
// object through it.
Owner GeometryOwner(const void* object)
{
    auto* g = static_cast<GpGeometry*>(const_cast<void*>(object));
    return Owner{g, &g->repEntry, &g->matList, g->mesh, (g->flags & gpGEOMETRYNATIVE) != 0, g->numMorphTargets > 1};
}

// A sector has no materials or native flag of its own and takes both from its world. Without a
// world it counts as not native, so its size is 0 and reading skips the data.
Owner SectorOwner(const void* object)
{
    auto* sector = static_cast<GpWorldSector*>(const_cast<void*>(object));
    const GpWorld* world = GpWorldSectorGetWorld(sector);
    // Static because the Owner keeps its address after this function returns.
    static const GpMaterialList kEmpty{};
    return Owner{sector,
                 &sector->repEntry,
                 world ? &world->matList : &kEmpty,
                 sector->mesh,
                 world && (world->flags & gpGEOMETRYNATIVE) != 0,
                 false};
}

// P: the struct payload of an owner's native data.
std::uint32_t Payload(GrD3D8InstanceDataHeader* header)
{
    // One mesh of 24 vertices with stride 32 and 36 indices gives 8 + 4 + 44 + 768 + 72 = 896
    // bytes. The chunk's own header is not included; Size adds it.
    std::uint64_t bytes = 8 + kHeadBytes + std::uint64_t{kRecordBytes} * header->numMeshes;
    const GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        bytes += std::uint64_t{records[i].stride} * records[i].numVertices + 2ull * records[i].numIndices;
    }
    return static_cast<std::uint32_t>(bytes);
}

// Writes `bytes` from a locked buffer, or zeros when it cannot be locked
// (the sizes announced must hold whatever happens).
template <typename Buffer>
bool WriteLocked(GrStream* stream, Buffer* buffer, std::uint32_t offset, std::uint32_t bytes)
{
    // An empty range must not reach Lock, where Direct3D 8 takes offset 0 with size 0 to mean the
    // whole buffer.
    if (bytes == 0) {
        return true;
    }
    BYTE* data = nullptr;
    // The buffer is unlocked before the result is returned, so a failed stream write does not
    // leave it locked.
    if (buffer && D3D_SUCCEEDED(buffer->Lock(offset, bytes, &data, D3DLOCK_NOSYSLOCK))) {
        const bool ok = GrStreamWrite(stream, data, bytes) != nullptr;
        buffer->Unlock();
        return ok;
    }
    // Zeros go out in pieces of up to 1024 bytes: 2500 bytes are written as 1024, 1024 and 452.
    static const std::uint8_t zeros[1024] = {};
    for (std::uint32_t done = 0; done < bytes;) {
        const std::uint32_t n = std::min<std::uint32_t>(bytes - done, sizeof zeros);
        if (!GrStreamWrite(stream, zeros, n)) {
            return false;
        }
        done += n;
    }
    return true;
}

std::int32_t Size(const Owner& owner)
{
    if (!owner.native || !*owner.slot) {
        return 0;
    }
    return static_cast<std::int32_t>(kGrChunkHeaderSize + Payload(GrD3D8InstanceDataOf(*owner.slot)));
}

// The owner's slot must hold an entry, which is not checked here. Size answers 0 when there is
// none, and nothing should be written then.
GrStream* Write(GrStream* stream, const Owner& owner)
{
    GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(*owner.slot);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    const std::uint32_t payload = Payload(header);
    // For serial number 5 and 3 meshes the second word is 4 + 132 = 136 and the third is
    // 0x00030005, with the mesh count in the upper half.
    const std::uint32_t head[3] = {kGpD3D8PlatformCode, kHeadBytes + kRecordBytes * header->numMeshes,
                                   std::uint32_t{header->serialNumber} | std::uint32_t{header->numMeshes} << 16};
    if (!GrChunkWriteHeader(stream, grCHUNKSTRUCT, payload, kGrLibraryVersion, kGrLibraryBuild) ||
        !GrStreamWrite(stream, head, sizeof head)) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        const GrD3D8InstanceData& r = records[i];
        // A material missing from the list gives -1, which becomes the 0xFFFFFFFF that marks a
        // record without one.
        const std::int32_t material = GpMaterialListFindMaterialIndex(owner.list, r.material);
        const StreamRecord out = {r.minVert,
                                  r.stride,
                                  r.numVertices,
                                  r.numIndices,
                                  static_cast<std::uint32_t>(material),
                                  r.vertexShader,
                                  r.primType,
                                  0,
                                  0,
                                  r.baseIndex,
                                  r.vertexAlpha,
                                  r.managed,
                                  r.remapped,
                                  0};
        if (!GrStreamWrite(stream, &out, kRecordBytes)) {
            return nullptr;
        }
    }
    // Buffers follow in a second pass because the reader expects every record before the first
    // buffer, and indices before vertices within each mesh.
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        const GrD3D8InstanceData& r = records[i];
        // The vertex buffer may hold other data in front, so the copy starts at baseIndex whole
        // vertices: base 100 with stride 32 is byte 3200. A null index buffer still fills its
        // place with zeros.
        if (!WriteLocked(stream, r.indexBuffer, 0, 2 * r.numIndices) ||
            !WriteLocked(stream, r.vertexBuffer, r.baseIndex * r.stride, r.stride * r.numVertices)) {
            return nullptr;
        }
    }
    return stream;
}

// One record's buffers from the stream, every count checked first.
bool ReadBuffers(GrStream* stream, std::uint32_t* left, GrD3D8InstanceData* r, bool indexed, bool dynamic)
{
    const std::uint64_t indexBytes = 2ull * r->numIndices;
    const std::uint64_t vertexBytes = std::uint64_t{r->stride} * r->numVertices;
    // Each record draws on the payload bytes still unclaimed, so no buffer is created for data the
    // chunk cannot contain.
    if (indexBytes + vertexBytes > *left) {
        GpWorldRecordError(grERRORREAD);
        return false;
    }
    *left -= static_cast<std::uint32_t>(indexBytes + vertexBytes);
    if (r->numIndices > 0) {
        // Unindexed meshes still have index bytes in the stream; they are stepped over so that the
        // vertices are read from the right place.
        if (!indexed) {
            if (!GpStreamSkipBytes(stream, static_cast<std::uint32_t>(indexBytes))) {
                return false;
            }
        } else {
            BYTE* data = nullptr;
            if (!GrD3D8IndexBufferCreate(r->numIndices, &r->indexBuffer)) {
                r->indexBuffer = nullptr;
                return false;
            }
            if (D3D_FAILED(r->indexBuffer->Lock(0, static_cast<UINT>(indexBytes), &data, D3DLOCK_NOSYSLOCK))) {
                return false;
            }
            const bool read = GpStreamReadExact(stream, data, static_cast<std::uint32_t>(indexBytes));
            const auto* indices = reinterpret_cast<const std::uint16_t*>(data);
            // Indices are examined only if the read succeeded, and while the buffer is still
            // locked, as `data` is valid only until Unlock. Each must be below the record's own
            // vertex count: with 24 vertices, 23 is the highest accepted.
            const bool inRange = read && std::all_of(indices, indices + r->numIndices,
                                                     [r](std::uint16_t i) { return i < r->numVertices; });
            r->indexBuffer->Unlock();
            if (!inRange) {
                GpWorldRecordError(grERRORREAD);
                return false;
            }
        }
    }
    if (vertexBytes == 0) {
        return true;
    }
    const auto bytes = static_cast<std::uint32_t>(vertexBytes);
    bool made = false;
    // A geometry with several morph targets gets a dynamic buffer used from its start. Others get
    // a place in a managed buffer, and the base index comes from that call, not from the stream,
    // because the place differs from the one at writing time.
    if (dynamic) {
        made = GrD3D8DynamicVertexBufferCreate(r->vertexShader, bytes, &r->vertexBuffer) != 0;
        r->baseIndex = 0;
        r->managed = 0;
    } else {
        made = GrD3D8CreateVertexBuffer(r->vertexShader, bytes, &r->vertexBuffer, &r->baseIndex) != 0;
        r->managed = 1;
    }
    if (!made) {
        r->vertexBuffer = nullptr;
        return false;
    }
    BYTE* data = nullptr;
    // Discarding is allowed only on dynamic buffers. A managed buffer is locked without it, over
    // just this record's range, since the rest may belong to other meshes.
    const DWORD lock = dynamic ? D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK : D3DLOCK_NOSYSLOCK;
    if (D3D_FAILED(r->vertexBuffer->Lock(r->baseIndex * r->stride, bytes, &data, lock))) {
        return false;
    }
    const bool read = GpStreamReadExact(stream, data, bytes);
    r->vertexBuffer->Unlock();
    return read;
}

// A stream record checked for what the buffers will be made from.
bool Plausible(const StreamRecord& s, const GpMaterialList* list)
{
    // Bit 0 is reserved in Direct3D 8 vertex format codes, so an odd value is not one, and the
    // stride must match what the format implies. The limits fit the later arithmetic: 16-bit
    // indices reach 0x10000 vertices, and twice 0x7FFFFFFF still fits 32 bits.
    const bool material = s.material == 0xFFFFFFFFu || s.material < static_cast<std::uint32_t>(list->numMaterials);
    return material && !(s.vertexShader & 1) && s.stride > 0 && s.stride == GrD3D8VertexFormatStride(s.vertexShader) &&
           s.primType >= D3DPT_POINTLIST && s.primType <= D3DPT_TRIANGLEFAN && s.numVertices <= 0x10000 &&
           s.numIndices <= 0x7FFFFFFFu;
}

GrStream* Read(GrStream* stream, std::int32_t length, const Owner& owner)
{
    const auto bytes = static_cast<std::uint32_t>(length);
    // Data of an owner that is not native is stepped over in full and counts as success, leaving
    // its slot alone.
    if (!owner.native) {
        return GpStreamSkipBytes(stream, bytes) ? stream : nullptr;
    }
    // The buffers are the device's: without one there is nothing to rebuild.
    if (!GrD3D8GetDevice()) {
        GpWorldRecordError(grERRORENGINESTATE);
        return nullptr;
    }
    std::uint32_t payload = 0;
    if (bytes < kGrChunkHeaderSize || !GpChunkFindVersioned(stream, grCHUNKSTRUCT, &payload, nullptr)) {
        return nullptr;
    }
    std::uint32_t head[3];
    // The order matters: `bytes` is already known to cover the chunk header, so the subtraction
    // cannot wrap, and a payload of at least 12 keeps the later `payload - 8` from doing so.
    if (payload > bytes - kGrChunkHeaderSize || payload < sizeof head ||
        !GpStreamReadExact(stream, head, sizeof head)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    const std::uint32_t dataBytes = head[1];
    const std::uint32_t numMeshes = head[2] >> 16;
    if (head[0] != kGpD3D8PlatformCode || dataBytes != kHeadBytes + kRecordBytes * numMeshes ||
        dataBytes > payload - 8 || payload - sizeof head > GpStreamBytesLeft(stream)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    // What remains for the buffers. A payload of 896 with one record leaves 896 - 8 - 48 = 840,
    // the 72 index and 768 vertex bytes.
    std::uint32_t left = payload - 8 - dataBytes;

    // The instance data, persistent, in the owner's slot.
    if (*owner.slot) {
        GrResourcesFreeResEntry(*owner.slot);
    }
    const std::size_t size = sizeof(GrD3D8InstanceDataHeader) + sizeof(GrD3D8InstanceData) * numMeshes;
    auto* entry = static_cast<GrResEntry*>(GrMalloc(sizeof(GrResEntry) + size));
    if (!entry) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    *entry = GrResEntry{};
    entry->size = static_cast<std::int32_t>(size);
    entry->owner = owner.object;
    entry->ownerRef = owner.slot;
    entry->destroyNotify = GpD3D8InstanceDestroy;
    *owner.slot = entry;
    GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
    // Buffer pointers have to be null before anything can fail, because the entry may be freed
    // with only some of its records filled.
    std::memset(header, 0, size);
    header->serialNumber = static_cast<std::uint16_t>(head[2]);
    header->numMeshes = static_cast<std::uint16_t>(numMeshes);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);

    bool ok = true;
    for (std::uint32_t i = 0; ok && i < numMeshes; ++i) {
        StreamRecord s;
        ok = GpStreamReadExact(stream, &s, kRecordBytes);
        if (ok && !Plausible(s, owner.list)) {
            GpWorldRecordError(grERRORREAD);
            ok = false;
        }
        // The base index, managed and remapped values of the stream are not taken over:
        // ReadBuffers sets the first two when it makes a vertex buffer, and the last stays 0.
        if (ok) {
            GrD3D8InstanceData& r = records[i];
            r.minVert = s.minVert;
            r.stride = s.stride;
            r.numVertices = s.numVertices;
            r.numIndices = s.numIndices;
            // The marker 0xFFFFFFFF is never below the list's count, so it falls through to null.
            // The pointer is borrowed from the list without a reference.
            r.material = s.material < static_cast<std::uint32_t>(owner.list->numMaterials)
                             ? owner.list->materials[s.material]
                             : nullptr;
            r.vertexShader = s.vertexShader;
            r.primType = s.primType;
            r.vertexAlpha = s.vertexAlpha ? 1 : 0;
        }
    }
    // Indices only for an indexed mesh header; the buffers in record order.
    const bool indexed = !owner.mesh || !(owner.mesh->flags & gpMESHHEADERUNINDEXED);
    for (std::uint32_t i = 0; ok && i < numMeshes; ++i) {
        ok = ReadBuffers(stream, &left, &records[i], indexed, owner.dynamic);
    }
    // First the unclaimed rest of the payload, then whatever the extension holds behind the chunk,
    // so that the stream ends exactly `length` bytes further on.
    ok = ok && GpStreamSkipBytes(stream, left) && GpStreamSkipBytes(stream, bytes - kGrChunkHeaderSize - payload);
    if (!ok) {
        GrResourcesFreeResEntry(entry);
        return nullptr;
    }
    return stream;
}

} // namespace

GrStream* GpD3D8NativeDataStreamRead(GrStream* stream, std::int32_t length, void* geometry, std::int32_t, std::int32_t)
{
    return Read(stream, length, GeometryOwner(geometry));
}

// The length passed in is ignored; Write works it out again from the instance data.
GrStream* GpD3D8NativeDataStreamWrite(GrStream* stream, std::int32_t, const void* geometry, std::int32_t, std::int32_t)
{
    return Write(stream, GeometryOwner(geometry));
}

std::int32_t GpD3D8NativeDataStreamGetSize(const void* geometry, std::int32_t, std::int32_t)
{
    return Size(GeometryOwner(geometry));
}

// Sector data has the same layout as geometry data, but its vertex buffers are never dynamic and
// its material positions refer to the world's list.
GrStream* GpD3D8SectorNativeDataStreamRead(GrStream* stream, std::int32_t length, void* sector, std::int32_t,
                                           std::int32_t)
{
    return Read(stream, length, SectorOwner(sector));
}

GrStream* GpD3D8SectorNativeDataStreamWrite(GrStream* stream, std::int32_t, const void* sector, std::int32_t,
                                            std::int32_t)
{
    return Write(stream, SectorOwner(sector));
}

std::int32_t GpD3D8SectorNativeDataStreamGetSize(const void* sector, std::int32_t, std::int32_t)
{
    return Size(SectorOwner(sector));
}
