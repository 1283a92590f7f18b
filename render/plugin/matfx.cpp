/*
 * Adds effect data to materials, and to atomics and world sectors a flag that goes with a special
 * pipeline. A material carries a pointer to a record with two effect slots, allocated when an
 * effect kind is first set; the kind fixes the types of the slots, and the setters then look a
 * slot up by type and do nothing when there is none. Slots hold references on their textures but
 * merely point to frames and matrices. Attach must have run before materials are used, and the
 * engine must be open before records can be allocated. Streaming writes the kind and both slots,
 * and reading replays them through the same setters.
 */
#include "render/plugin/matfx.h"

#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/image.h"
#include "render/d3d8/raster.h"
#include "render/plugin/matfxd3d8.h"
#include "render/world/d3d8pipe.h"

namespace {

constexpr std::size_t kRecordsPerBlock = 128;
// Without the terminator; the name buffers are one char longer.
constexpr std::size_t kMaxBumpName = 30;

// The offsets stay -1 until attach, which the public getters test for.
std::int32_t materialOffset = -1;
std::int32_t atomicOffset = -1;
std::int32_t sectorOffset = -1;
std::int32_t openCount = 0;
// Lives from the first Open to the last Close. EnsureData cannot make records without it.
GrFreeList* records = nullptr;

// Returns the pointer stored inside the material by reference, so callers can replace it as well
// as read it, even through a const material. The offset is not checked here.
GpMatFXMaterialData*& DataSlot(const void* material)
{
    return *reinterpret_cast<GpMatFXMaterialData**>(
        const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(material)) + materialOffset);
}

std::int32_t& FlagOf(const void* object, std::int32_t offset)
{
    return *reinterpret_cast<std::int32_t*>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(object)) +
                                            offset);
}

void Release(GrTexture*& texture)
{
    if (texture) {
        GrTextureDestroy(texture);
        texture = nullptr;
    }
}

// Takes a reference on `texture` into `slot`, releasing what was there.
void Hold(GrTexture*& slot, GrTexture* texture)
{
    // The new reference is taken before the old one is dropped. If both are the same texture, the
    // other order could destroy it in between.
    if (texture) {
        GrTextureAddRef(texture);
    }
    Release(slot);
    slot = texture;
}

// The slot's type tells which part of its data is in use, so it must still be the old type when
// this is called. Frames and UV matrices are not owned and are simply forgotten; the type is reset
// along with the rest.
void EmptySlot(GpMatFXEffectSlot* slot)
{
    switch (slot->type) {
    case gpMATFXBUMPMAP:
        Release(slot->data.bumpMap.bumpedTexture);
        Release(slot->data.bumpMap.bumpTexture);
        break;
    case gpMATFXENVMAP: Release(slot->data.envMap.texture); break;
    case gpMATFXDUAL: Release(slot->data.dual.texture); break;
    default: break;
    }
    *slot = GpMatFXEffectSlot{};
}

// Returns the existing record, or attaches a cleared one on first use, so plain materials cost no
// more than a pointer.
GpMatFXMaterialData* EnsureData(GpMaterial* material)
{
    GpMatFXMaterialData*& data = DataSlot(material);
    if (!data) {
        data = records ? static_cast<GpMatFXMaterialData*>(GrFreeListAlloc(records)) : nullptr;
        if (!data) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return nullptr;
        }
        *data = GpMatFXMaterialData{};
    }
    return data;
}

// ---- engine plugin ------------------------------------------------------------------------------------

// A bump-mapped mesh's vertices stay as they were stored: its bump vertices
// take their directions from the first triangle each vertex is found in.
int KeepBumpVertices(const GpMaterial* material)
{
    const std::int32_t effects = material ? GpMatFXMaterialGetEffects(material) : gpMATFXEFFECTNULL;
    return effects == gpMATFXEFFECTBUMPMAP || effects == gpMATFXEFFECTBUMPENVMAP;
}

// Opens are counted and just the first one builds the shared list and the pipelines. A failure
// returns before the count goes up, so the next attempt starts afresh.
void* Open(void* instance, std::int32_t, std::int32_t)
{
    if (openCount == 0) {
        records = GrFreeListCreateAndPreallocate(sizeof(GpMatFXMaterialData), kRecordsPerBlock,
                                                 alignof(GpMatFXMaterialData), 1, nullptr);
        if (!records) {
            return nullptr;
        }
        GpMatFXPipelinesCreate();
        GpD3D8SetKeepVertices(KeepBumpVertices);
    }
    ++openCount;
    return instance;
}

// The last close undoes the work of the first open, with the vertex callback withdrawn first and
// the list destroyed last.
void* Close(void* instance, std::int32_t, std::int32_t)
{
    if (--openCount == 0) {
        GpD3D8SetKeepVertices(nullptr);
        GpMatFXPipelinesDestroy();
        if (records) {
            GrFreeListDestroy(records);
            records = nullptr;
        }
    }
    return instance;
}

// ---- material extension -------------------------------------------------------------------------------

void* MaterialConstruct(void* material, std::int32_t, std::int32_t)
{
    DataSlot(material) = nullptr;
    return material;
}

void* MaterialDestruct(void* material, std::int32_t, std::int32_t)
{
    GpMatFXMaterialData*& data = DataSlot(material);
    if (data) {
        // The slots give up their texture references before the record returns to the list.
        EmptySlot(&data->slots[0]);
        EmptySlot(&data->slots[1]);
        if (records) {
            GrFreeListFree(records, data);
        }
        data = nullptr;
    }
    return material;
}

void* MaterialCopy(void* destination, const void* source, std::int32_t, std::int32_t)
{
    const GpMatFXMaterialData* from = DataSlot(source);
    // A source without effects leaves the destination as it is.
    if (!from) {
        return nullptr;
    }
    GpMatFXMaterialData* to = EnsureData(static_cast<GpMaterial*>(destination));
    if (!to) {
        return nullptr;
    }
    to->effects = from->effects;
    for (int i = 0; i < 2; ++i) {
        const GpMatFXEffectSlot& s = from->slots[i];
        GpMatFXEffectSlot& d = to->slots[i];
        // Emptying must come before the new type is stored, or the wrong textures would be
        // released. With equal types, Hold releases the old textures one by one.
        if (d.type != s.type) {
            EmptySlot(&d);
            d.type = s.type;
        }
        switch (s.type) {
        case gpMATFXBUMPMAP:
            // Frames are shared by pointer between the two materials, while each slot holds its
            // own texture references.
            d.data.bumpMap.frame = s.data.bumpMap.frame;
            d.data.bumpMap.coef = s.data.bumpMap.coef;
            d.data.bumpMap.invBumpWidth = s.data.bumpMap.invBumpWidth;
            Hold(d.data.bumpMap.bumpedTexture, s.data.bumpMap.bumpedTexture);
            Hold(d.data.bumpMap.bumpTexture, s.data.bumpMap.bumpTexture);
            break;
        case gpMATFXENVMAP:
            Hold(d.data.envMap.texture, s.data.envMap.texture);
            d.data.envMap.frame = s.data.envMap.frame;
            d.data.envMap.useFrameBufferAlpha = s.data.envMap.useFrameBufferAlpha;
            d.data.envMap.coef = s.data.envMap.coef;
            break;
        case gpMATFXDUAL:
            Hold(d.data.dual.texture, s.data.dual.texture);
            d.data.dual.srcBlendMode = s.data.dual.srcBlendMode;
            d.data.dual.dstBlendMode = s.data.dual.dstBlendMode;
            break;
        case gpMATFXUVTRANSFORM: d.data.uvTransform = s.data.uvTransform; break;
        default: break;
        }
    }
    return destination;
}

// ---- material stream ----------------------------------------------------------------------------------

std::int32_t TextureBytes(const GrTexture* texture) { return texture ? 16 + GrTextureStreamGetSize(texture) : 4; }

// Counts the type word, then 4 bytes for each number and at least 4 for each texture, its
// has-flag. An environment map without a texture takes 4 + 8 + 4 = 16 bytes. A UV transform takes
// just the type word, since its matrices are not streamed.
std::int32_t SlotBytes(const GpMatFXEffectSlot& slot)
{
    switch (slot.type) {
    case gpMATFXBUMPMAP:
        return 4 + 4 + TextureBytes(slot.data.bumpMap.bumpedTexture) + TextureBytes(slot.data.bumpMap.bumpTexture);
    case gpMATFXENVMAP: return 4 + 8 + TextureBytes(slot.data.envMap.texture);
    case gpMATFXDUAL: return 4 + 8 + TextureBytes(slot.data.dual.texture);
    default: return 4;
    }
}

// Must match MaterialWrite byte for byte. The environment slot of 16 bytes with an empty second
// slot gives 4 + 16 + 4 = 24.
std::int32_t MaterialSize(const void* material, std::int32_t, std::int32_t)
{
    const GpMatFXMaterialData* data = DataSlot(material);
    if (!data || data->effects == gpMATFXEFFECTNULL) {
        return 0;
    }
    return 4 + SlotBytes(data->slots[0]) + SlotBytes(data->slots[1]);
}

bool PutWord(GrStream* stream, std::uint32_t w) { return GrStreamWrite(stream, &w, 4) != nullptr; }

bool PutFloat(GrStream* stream, float f)
{
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return PutWord(stream, w);
}

bool PutTexture(GrStream* stream, const GrTexture* texture)
{
    return PutWord(stream, texture ? 1 : 0) && (!texture || GrTextureStreamWrite(texture, stream));
}

GrStream* MaterialWrite(GrStream* stream, std::int32_t, const void* material, std::int32_t, std::int32_t)
{
    const GpMatFXMaterialData* data = DataSlot(material);
    if (!data || data->effects == gpMATFXEFFECTNULL) {
        return stream;
    }
    bool ok = PutWord(stream, static_cast<std::uint32_t>(data->effects));
    for (int i = 0; ok && i < 2; ++i) {
        const GpMatFXEffectSlot& s = data->slots[i];
        // Written for an empty slot too, as MaterialRead expects a type for both.
        ok = PutWord(stream, static_cast<std::uint32_t>(s.type));
        switch (s.type) {
        case gpMATFXBUMPMAP:
            // The stored coefficient is negative bumpiness; turning the sign here streams the
            // value that the caller once set. Frames are not written and have to be set again
            // after reading.
            ok = ok && PutFloat(stream, -s.data.bumpMap.coef) && PutTexture(stream, s.data.bumpMap.bumpedTexture) &&
                 PutTexture(stream, s.data.bumpMap.bumpTexture);
            break;
        case gpMATFXENVMAP:
            ok = ok && PutFloat(stream, s.data.envMap.coef) &&
                 PutWord(stream, static_cast<std::uint32_t>(s.data.envMap.useFrameBufferAlpha)) &&
                 PutTexture(stream, s.data.envMap.texture);
            break;
        case gpMATFXDUAL:
            ok = ok && PutWord(stream, static_cast<std::uint32_t>(s.data.dual.srcBlendMode)) &&
                 PutWord(stream, static_cast<std::uint32_t>(s.data.dual.dstBlendMode)) &&
                 PutTexture(stream, s.data.dual.texture);
            break;
        default: break;
        }
    }
    return ok ? stream : nullptr;
}

bool GetWord(GrStream* stream, std::uint32_t* w)
{
    if (GrStreamRead(stream, w, 4) != 4) {
        GrErrorRecord(grERRORREAD);
        return false;
    }
    return true;
}

bool GetFloat(GrStream* stream, float* f)
{
    std::uint32_t w;
    if (!GetWord(stream, &w)) {
        return false;
    }
    std::memcpy(f, &w, 4);
    return true;
}

// An optional texture: its has-flag and chunk.  A texture that cannot be
// found is taken as absent; any other failure fails the read.
bool GetTexture(GrStream* stream, GrTexture** texture)
{
    *texture = nullptr;
    std::uint32_t has = 0;
    if (!GetWord(stream, &has)) {
        return false;
    }
    if (!has) {
        return true;
    }
    // The flag promises a texture chunk, so not finding one fails the read.
    if (!GrChunkFind(stream, grCHUNKTEXTURE, nullptr, nullptr)) {
        return false;
    }
    GrError pending{};
    GrErrorGet(&pending); // an earlier error would hide the texture's
    *texture = GrTextureStreamRead(stream);
    // Once the texture is read, the error set aside above is put back for whoever is to collect
    // it.
    if (*texture) {
        if (pending.errorCode != grERRORNONE) {
            GrErrorSet(&pending);
        }
        return true;
    }
    GrError e{};
    GrErrorGet(&e);
    // No texture and no error also counts as absent. The caller gets true with a null texture and
    // goes on with the next field.
    if (e.errorCode == grERRORNONE || e.errorCode == grERRORTEXTURENOTFOUND) {
        if (pending.errorCode != grERRORNONE) {
            GrErrorSet(&pending);
        }
        return true;
    }
    // The fetched error is set again so that the caller finds it pending; it takes the place of
    // any earlier one.
    GrErrorSet(&e);
    return false;
}

GrStream* MaterialRead(GrStream* stream, std::int32_t, void* object, std::int32_t, std::int32_t)
{
    auto* material = static_cast<GpMaterial*>(object);
    std::uint32_t kind = 0;
    // Setting the kind first creates the record and gives both slots their types, against which
    // the streamed types are then compared. This also makes the data pointer fetched below
    // non-null.
    if (!GetWord(stream, &kind) || !GpMatFXMaterialSetEffects(material, static_cast<std::int32_t>(kind))) {
        return nullptr;
    }
    GpMatFXMaterialData* data = DataSlot(material);
    for (int i = 0; i < 2; ++i) {
        std::uint32_t type = 0;
        if (!GetWord(stream, &type)) {
            return nullptr;
        }
        GpMatFXEffectSlot& slot = data->slots[i];
        if (static_cast<std::int32_t>(type) != slot.type) {
            // The kind names the slots; a stream that disagrees is corrupt.
            GrErrorRecord(grERRORREAD);
            return nullptr;
        }
        switch (slot.type) {
        case gpMATFXBUMPMAP: {
            float bumpiness = 0;
            GrTexture* bumped = nullptr;
            GrTexture* source = nullptr;
            if (!GetFloat(stream, &bumpiness) || !GetTexture(stream, &bumped)) {
                return nullptr;
            }
            if (!GetTexture(stream, &source)) {
                // The first texture is still held by the local pointer alone, so it must be given
                // back here.
                Release(bumped);
                return nullptr;
            }
            GpMatFXBumpMapData& b = slot.data.bumpMap;
            // A stream that carries the combined texture is taken as it is and nothing is built.
            // The slot takes over the references from the read, so none are added.
            if (bumped) {
                Release(b.bumpedTexture);
                Release(b.bumpTexture);
                b.bumpedTexture = bumped;
                b.bumpTexture = source;
                // One texel's share of the width: 256 texels give 0.00390625. Without a usable
                // raster it is 0.
                b.invBumpWidth =
                    bumped->raster && bumped->raster->width > 0 ? 1.0f / float(bumped->raster->width) : 0.0f;
            } else if (source) {
                // With the bump source alone, the combined texture is found or built from the
                // material's base texture as it stands now. The setter takes its own reference, so
                // the one from the read is dropped afterwards.
                GpMatFXMaterialSetBumpMapTexture(material, source);
                GrTextureDestroy(source);
            }
            b.coef = -bumpiness;
            break;
        }
        case gpMATFXENVMAP: {
            float coef = 0;
            std::uint32_t useAlpha = 0;
            GrTexture* texture = nullptr;
            if (!GetFloat(stream, &coef) || !GetWord(stream, &useAlpha) || !GetTexture(stream, &texture)) {
                return nullptr;
            }
            // The reference from the read passes straight to the slot; going through Hold would
            // add a second one.
            Release(slot.data.envMap.texture);
            slot.data.envMap.texture = texture;
            slot.data.envMap.coef = coef;
            slot.data.envMap.useFrameBufferAlpha = static_cast<std::int32_t>(useAlpha);
            break;
        }
        case gpMATFXDUAL: {
            std::uint32_t src = 0;
            std::uint32_t dst = 0;
            GrTexture* texture = nullptr;
            if (!GetWord(stream, &src) || !GetWord(stream, &dst) || !GetTexture(stream, &texture)) {
                return nullptr;
            }
            Release(slot.data.dual.texture);
            slot.data.dual.texture = texture;
            // Replaces the default blend modes that setting the kind had put in.
            GpMatFXMaterialSetDualBlendModes(material, static_cast<std::int32_t>(src), static_cast<std::int32_t>(dst));
            break;
        }
        default: break;
        }
    }
    return stream;
}

// ---- atomic and sector flags --------------------------------------------------------------------------

void* FlagClear(void* object, std::int32_t offset, std::int32_t)
{
    // Serves as both constructor and destructor of the atomic and sector flags.
    FlagOf(object, offset) = 0;
    return object;
}

void* FlagCopy(void* destination, const void* source, std::int32_t offset, std::int32_t)
{
    // Can set the destination's flag but does not clear one already set, and leaves the
    // destination's pipeline alone.
    if (FlagOf(source, offset)) {
        FlagOf(destination, offset) = 1;
    }
    return destination;
}

std::int32_t FlagSize(const void* object, std::int32_t offset, std::int32_t)
{
    return FlagOf(object, offset) > 0 ? 4 : 0;
}

GrStream* FlagWrite(GrStream* stream, std::int32_t, const void* object, std::int32_t offset, std::int32_t)
{
    return PutWord(stream, static_cast<std::uint32_t>(FlagOf(object, offset))) ? stream : nullptr;
}

GrStream* AtomicRead(GrStream* stream, std::int32_t length, void* atomic, std::int32_t, std::int32_t)
{
    std::uint32_t flag = 0;
    if (length != 4 || !GetWord(stream, &flag)) {
        GrErrorRecord(grERRORREAD);
        return nullptr;
    }
    // Goes through the public call so that flag and pipeline change together. A zero flag changes
    // nothing.
    if (flag) {
        GpMatFXAtomicEnableEffects(static_cast<GpAtomic*>(atomic));
    }
    return stream;
}

GrStream* SectorRead(GrStream* stream, std::int32_t length, void* object, std::int32_t offset, std::int32_t)
{
    std::uint32_t flag = 0;
    if (length != 4 || !GetWord(stream, &flag)) {
        GrErrorRecord(grERRORREAD);
        return nullptr;
    }
    if (flag) {
        // There is no public call for enabling a sector, so flag and pipeline are both set here.
        FlagOf(object, offset) = 1;
        static_cast<GpWorldSector*>(object)->pipeline = GpMatFXGetSectorPipeline();
    }
    return stream;
}

// Characters of `a` and `b` taken in turns (a first), at most 30.
void InterleavedName(const char* a, const char* b, char* out)
{
    // "wood" and "bmp" give "wbomopd": once one name runs out, the rest of the other follows. A
    // null name counts as empty. Two long names contribute 15 characters each, so pairs that
    // differ only after those share one name. out needs room for 31 chars.
    std::size_t n = 0;
    const std::size_t la = a ? std::strlen(a) : 0;
    const std::size_t lb = b ? std::strlen(b) : 0;
    for (std::size_t i = 0; n < kMaxBumpName && (i < la || i < lb); ++i) {
        if (i < la && n < kMaxBumpName) {
            out[n++] = a[i];
        }
        if (i < lb && n < kMaxBumpName) {
            out[n++] = b[i];
        }
    }
    out[n] = '\0';
}

// Returns a 32-bit copy that the caller must destroy, or null with a half-made image already
// freed.
GrImage* ImageOf(GrRaster* raster)
{
    GrImage* image = GrImageCreate(raster->width, raster->height, 32);
    if (image && GrImageAllocatePixels(image) && GrImageSetFromRaster(image, raster)) {
        return image;
    }
    if (image) {
        GrImageDestroy(image);
    }
    return nullptr;
}

} // namespace

// Registers the engine plugin, then materials, atomics and sectors, each with its stream callbacks
// after the extension itself. The first failure returns 0 and leaves the earlier registrations
// standing.
int GpMatFXPluginAttach()
{
    if (GrEngineRegisterPlugin(0, gpMATFXPLUGINID, Open, Close) < 0) {
        return 0;
    }
    materialOffset =
        GpMaterialRegisterPlugin(sizeof(void*), gpMATFXPLUGINID, MaterialConstruct, MaterialDestruct, MaterialCopy);
    if (materialOffset < 0 ||
        GpMaterialRegisterPluginStream(gpMATFXPLUGINID, MaterialRead, MaterialWrite, MaterialSize) < 0) {
        return 0;
    }
    atomicOffset = GpAtomicRegisterPlugin(4, gpMATFXPLUGINID, FlagClear, FlagClear, FlagCopy);
    if (atomicOffset < 0 || GpAtomicRegisterPluginStream(gpMATFXPLUGINID, AtomicRead, FlagWrite, FlagSize) < 0) {
        return 0;
    }
    sectorOffset = GpWorldSectorRegisterPlugin(4, gpMATFXPLUGINID, FlagClear, FlagClear, FlagCopy);
    if (sectorOffset < 0 || GpWorldSectorRegisterPluginStream(gpMATFXPLUGINID, SectorRead, FlagWrite, FlagSize) < 0) {
        return 0;
    }
    return 1;
}

// Null covers three cases alike: no material, plugin not attached, and no effect ever set.
GpMatFXMaterialData* GpMatFXMaterialGetData(const GpMaterial* material)
{
    return material && materialOffset >= 0 ? DataSlot(material) : nullptr;
}

// Returns the first slot of that type, pointing into the material's record. Null is what turns the
// setters below into no-ops for materials whose kind lacks the effect.
GpMatFXEffectSlot* GpMatFXMaterialGetSlot(const GpMaterial* material, std::int32_t type)
{
    GpMatFXMaterialData* data = GpMatFXMaterialGetData(material);
    if (!data) {
        return nullptr;
    }
    for (GpMatFXEffectSlot& slot : data->slots) {
        if (slot.type == type) {
            return &slot;
        }
    }
    return nullptr;
}

GpMaterial* GpMatFXMaterialSetEffects(GpMaterial* material, std::int32_t kind)
{
    GpMatFXMaterialData* data = EnsureData(material);
    if (!data) {
        return nullptr;
    }
    // Changing from one effect to another drops all slot contents, while setting the same kind
    // again keeps textures and frames.
    if (kind == gpMATFXEFFECTNULL || (data->effects != gpMATFXEFFECTNULL && data->effects != kind)) {
        EmptySlot(&data->slots[0]);
        EmptySlot(&data->slots[1]);
    }
    data->effects = kind;
    // The row is the kind's number, the columns are the two slots. Kind 3 puts the bump map in the
    // first slot and the environment map in the second; kind 6 pairs a UV transform with a dual
    // texture.
    static constexpr std::int32_t kSlots[7][2] = {
        {gpMATFXNONE, gpMATFXNONE},        {gpMATFXBUMPMAP, gpMATFXNONE}, {gpMATFXENVMAP, gpMATFXNONE},
        {gpMATFXBUMPMAP, gpMATFXENVMAP},   {gpMATFXDUAL, gpMATFXNONE},    {gpMATFXUVTRANSFORM, gpMATFXNONE},
        {gpMATFXUVTRANSFORM, gpMATFXDUAL},
    };
    // A kind outside the table is still stored, but the slot types are not changed for it.
    if (kind >= 0 && kind <= 6) {
        for (int i = 0; i < 2; ++i) {
            data->slots[i].type = kSlots[kind][i];
            if (kSlots[kind][i] == gpMATFXDUAL) {
                // Happens each time the kind is set, so repeating a dual kind puts custom blend
                // modes back to these defaults. Set the modes after the kind.
                data->slots[i].data.dual.srcBlendMode = gpMATFXBLENDSRCALPHA;
                data->slots[i].data.dual.dstBlendMode = gpMATFXBLENDINVSRCALPHA;
            }
        }
    }
    return material;
}

std::int32_t GpMatFXMaterialGetEffects(const GpMaterial* material)
{
    const GpMatFXMaterialData* data = GpMatFXMaterialGetData(material);
    return data ? data->effects : gpMATFXEFFECTNULL;
}

GpMaterial* GpMatFXMaterialSetupEnvMap(GpMaterial* material, GrTexture* texture, GrFrame* frame,
                                       std::int32_t useFrameBufferAlpha, float coef)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXENVMAP)) {
        Hold(slot->data.envMap.texture, texture);
        // No reference is taken on the frame; its owner must keep it alive or set another one
        // here.
        slot->data.envMap.frame = frame;
        slot->data.envMap.useFrameBufferAlpha = useFrameBufferAlpha;
        slot->data.envMap.coef = coef;
    }
    return material;
}

GpMaterial* GpMatFXMaterialSetEnvMapTexture(GpMaterial* material, GrTexture* texture)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXENVMAP)) {
        Hold(slot->data.envMap.texture, texture);
    }
    return material;
}

GpMaterial* GpMatFXMaterialSetEnvMapFrame(GpMaterial* material, GrFrame* frame)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXENVMAP)) {
        slot->data.envMap.frame = frame;
    }
    return material;
}

GpMaterial* GpMatFXMaterialSetEnvMapCoefficient(GpMaterial* material, float coef)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXENVMAP)) {
        slot->data.envMap.coef = coef;
    }
    return material;
}

GrTexture* GpMatFXMaterialGetEnvMapTexture(const GpMaterial* material)
{
    const GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXENVMAP);
    // The caller gets the slot's pointer without a reference of its own.
    return slot ? slot->data.envMap.texture : nullptr;
}

GpMaterial* GpMatFXMaterialSetDualTexture(GpMaterial* material, GrTexture* texture)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXDUAL)) {
        Hold(slot->data.dual.texture, texture);
    }
    return material;
}

GpMaterial* GpMatFXMaterialSetDualBlendModes(GpMaterial* material, std::int32_t srcBlendMode, std::int32_t dstBlendMode)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXDUAL)) {
        slot->data.dual.srcBlendMode = srcBlendMode;
        slot->data.dual.dstBlendMode = dstBlendMode;
    }
    return material;
}

GpMaterial* GpMatFXMaterialSetUVTransformMatrices(GpMaterial* material, GrMatrix* baseTransform,
                                                  GrMatrix* dualTransform)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXUVTRANSFORM)) {
        // Only the addresses are kept, so later changes to the matrices take effect without
        // another call, and the matrices must live as long as the slot uses them.
        slot->data.uvTransform.baseTransform = baseTransform;
        slot->data.uvTransform.dualTransform = dualTransform;
    }
    return material;
}

GpMaterial* GpMatFXMaterialSetBumpMapTexture(GpMaterial* material, GrTexture* texture)
{
    GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXBUMPMAP);
    if (!slot) {
        return material;
    }
    GpMatFXBumpMapData& b = slot->data.bumpMap;
    // Both go, since the combined texture was made from the old bump source. A null texture thus
    // clears the slot's images and leaves its frame and coefficient.
    Release(b.bumpTexture);
    Release(b.bumpedTexture);
    b.invBumpWidth = 0;
    if (!texture) {
        return material;
    }
    Hold(b.bumpTexture, texture);
    // The base is read at this moment: it should be on the material before the bump map is set, as
    // a later change of base does not rebuild the combined texture.
    GrTexture* base = material->texture;
    // Without texels there is nothing to combine. The slot then keeps just the bump source, with a
    // zero inverse width.
    if (!texture->raster || texture->raster->width == 0 || (base && base->raster && base->raster->width == 0)) {
        return material;
    }
    char name[kMaxBumpName + 1];
    InterleavedName(base ? base->name : nullptr, texture->name, name);
    GrTexDictionary* dict = GrTexDictionaryGetCurrent();
    // Looked up by the combined name first, so materials sharing the same base and bump names
    // share one combined texture from the current dictionary.
    GrTexture* combined = dict ? GrTexDictionaryFindNamedTexture(dict, name) : nullptr;
    if (combined) {
        GrTextureAddRef(combined);
    } else {
        // Without a current dictionary the reference from creation becomes the slot's own. May be
        // null, for instance with compressed rasters.
        combined = GpMatFXCreateBumpedTexture(base, texture);
        if (combined && dict) {
            // The dictionary keeps the reference it was made with; the slot
            // takes one of its own.
            GrTexDictionaryAddTexture(dict, combined);
            GrTextureAddRef(combined);
        }
    }
    b.bumpedTexture = combined;
    // Falls back to the base texture's width when no combined texture could be made; 128 texels
    // give 0.0078125.
    const GrTexture* sized = combined ? combined : base;
    b.invBumpWidth = sized && sized->raster && sized->raster->width > 0 ? 1.0f / float(sized->raster->width) : 0.0f;
    return material;
}

GpMaterial* GpMatFXMaterialSetBumpMapFrame(GpMaterial* material, GrFrame* frame)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXBUMPMAP)) {
        slot->data.bumpMap.frame = frame;
    }
    return material;
}

// The slot keeps the bumpiness negated, as it is streamed back.
GpMaterial* GpMatFXMaterialSetBumpMapCoefficient(GpMaterial* material, float bumpiness)
{
    if (GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, gpMATFXBUMPMAP)) {
        slot->data.bumpMap.coef = -bumpiness;
    }
    return material;
}

// Turns the bump image into a mask, applies it to the base image and makes a texture of the
// result, with the base's size. The inputs are only read, and the new texture belongs to the
// caller.
GrTexture* GpMatFXCreateBumpedTexture(GrTexture* baseTexture, GrTexture* bumpTexture)
{
    GrRaster* bumpRaster = bumpTexture ? bumpTexture->raster : nullptr;
    GrRaster* baseRaster = baseTexture ? baseTexture->raster : nullptr;
    // Returning here for a null bump texture or one without a raster also covers the plain uses of
    // bumpTexture further down.
    if (!bumpRaster || GrD3D8RasterIsCompressed(bumpRaster) || (baseRaster && GrD3D8RasterIsCompressed(baseRaster))) {
        return nullptr;
    }
    GrImage* bump = ImageOf(bumpRaster);
    GrImage* base = nullptr;
    if (baseRaster) {
        base = ImageOf(baseRaster);
    } else if ((base = GrImageCreate(bumpRaster->width, bumpRaster->height, 32)) && GrImageAllocatePixels(base)) {
        // Without a base raster, an image of the bump map's size with all bytes at 0xFF stands in
        // for it.
        std::memset(base->cpPixels, 0xFF,
                    static_cast<std::size_t>(base->stride) * static_cast<std::size_t>(base->height));
    }
    GrTexture* result = nullptr;
    if (bump && base && base->cpPixels) {
        // The mask has to fit the base image. The old bump image is destroyed before the result is
        // checked; a failed resample leaves null, which the next test catches.
        if (bump->width != base->width || bump->height != base->height) {
            GrImage* resized = GrImageCreateResample(bump, base->width, base->height);
            GrImageDestroy(bump);
            bump = resized;
        }
        if (bump && GrImageMakeMask(bump) && GrImageApplyMask(base, bump)) {
            std::int32_t w = 0, h = 0, d = 0, flags = 0;
            if (GrImageFindRasterFormat(base, grRASTERTYPETEXTURE, &w, &h, &d, &flags)) {
                // The mipmap choice follows the base raster, or the bump raster when there is no
                // base.
                const GrRaster* model = baseRaster ? baseRaster : bumpRaster;
                if (model->cFormat & 0x80) {
                    flags |= grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP;
                }
                GrRaster* raster = GrRasterCreate(w, h, d, flags);
                if (raster && GrRasterSetFromImage(raster, base)) {
                    result = GrTextureCreate(raster);
                }
                // Once a texture has been made from the raster it must stay; it is destroyed here
                // only when none was.
                if (!result && raster) {
                    GrRasterDestroy(raster);
                }
            }
        }
    }
    if (bump) {
        GrImageDestroy(bump);
    }
    if (base) {
        GrImageDestroy(base);
    }
    if (!result) {
        return nullptr;
    }
    const GrTexture* model = baseTexture ? baseTexture : bumpTexture;
    const std::uint32_t word = model->filterAddressing;
    const std::uint32_t u = (word >> 8) & 0xF;
    const std::uint32_t v = (word >> 12) & 0xF;
    // The low byte is copied as it is. The two 4-bit fields above it are kept only when equal:
    // 0x1102 stays 0x1102, while 0x2102 becomes 0x0002.
    result->filterAddressing = (word & 0xFF) | (u == v ? (u << 8 | u << 12) : 0);
    char name[kMaxBumpName + 1];
    // Must build the same name as GpMatFXMaterialSetBumpMapTexture, or the dictionary lookup there
    // would not find this texture again.
    InterleavedName(baseTexture ? baseTexture->name : nullptr, bumpTexture->name, name);
    GrTextureSetName(result, name);
    return result;
}

GpAtomic* GpMatFXAtomicEnableEffects(GpAtomic* atomic)
{
    // An atomic already flagged is left alone, so a pipeline assigned to it after the first call
    // is not overwritten by a second.
    if (atomicOffset >= 0 && !FlagOf(atomic, atomicOffset)) {
        atomic->pipeline = GpMatFXGetAtomicPipeline();
        FlagOf(atomic, atomicOffset) = 1;
    }
    return atomic;
}

std::int32_t GpMatFXAtomicQueryEffects(const GpAtomic* atomic)
{
    // Before attach there is no flag to read, and the answer is 0.
    return atomicOffset >= 0 ? FlagOf(atomic, atomicOffset) : 0;
}

std::int32_t GpMatFXWorldSectorQueryEffects(const GpWorldSector* sector)
{
    return sectorOffset >= 0 ? FlagOf(sector, sectorOffset) : 0;
}
