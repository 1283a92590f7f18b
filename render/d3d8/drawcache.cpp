// One-entry caches of shaders, stream and indices; draws; the transform,
// material and light caches; dynamic vertex buffers with the shared ring;
// pixel shaders; format checks.
#include <cstring>

#include "render/core/engine.h"
#include "render/d3d8/d3d8_local.h"

namespace {

// Marks a cached shader handle as not known, so the next Set call goes to the device. Zero could
// not do this job, because 0 is a real request: the 2D code passes it to switch the pixel shader
// off.
constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;

// Stands in for a null matrix in GrD3D8SetTransform and is the answer GrD3D8GetTransform gives for
// a state with no cached matrix.
constexpr D3DMATRIX kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

IDirect3DDevice8* Device() { return grD3D8.device; }

} // namespace

// ---- One-entry caches and draws ---------------------------------------------------

void GrD3D8DrawCachesInvalidate()
{
    // Nothing is sent to the device here. Forgetting the cached values only makes the next Set
    // calls go through, which is needed once the device may hold something else or a cached buffer
    // is about to be released.
    grD3D8.vertexShader = kUnknown;
    grD3D8.pixelShader = kUnknown;
    grD3D8.streamBuffer = nullptr;
    grD3D8.streamStride = 0;
    // A flag is needed beside the pointer because a null buffer with stride 0 is itself a valid
    // request, and without the flag it would look as if it were already set.
    grD3D8.streamKnown = false;
    grD3D8.indexBuffer = nullptr;
    grD3D8.baseVertexIndex = 0;
    grD3D8.indicesKnown = false;
}

// Takes a shader handle or an FVF code, as Direct3D 8 does. Returns 1 when the handle is already
// current or the device accepts it, else 0.
int GrD3D8SetVertexShader(std::uint32_t handle)
{
    if (handle == grD3D8.vertexShader) {
        return 1;
    }
    if (D3D_FAILED(Device()->SetVertexShader(handle))) {
        // After a failure the device's current shader is in doubt, so the entry is forgotten and
        // even a repeat of the earlier handle is sent again.
        grD3D8.vertexShader = kUnknown;
        return 0;
    }
    grD3D8.vertexShader = handle;
    return 1;
}

// Works like GrD3D8SetVertexShader on its own cache entry; handle 0 selects the fixed-function
// pixel pipeline.
int GrD3D8SetPixelShader(std::uint32_t handle)
{
    if (handle == grD3D8.pixelShader) {
        return 1;
    }
    if (D3D_FAILED(Device()->SetPixelShader(handle))) {
        grD3D8.pixelShader = kUnknown;
        return 0;
    }
    grD3D8.pixelShader = handle;
    return 1;
}

// The stream number is not part of the comparison: only stream 0 is used.
int GrD3D8SetStreamSource(std::uint32_t stream, IDirect3DVertexBuffer8* buffer, std::uint32_t stride)
{
    // Buffer and stride must both match: the same buffer read with another stride is a different
    // binding.
    if (grD3D8.streamKnown && buffer == grD3D8.streamBuffer && stride == grD3D8.streamStride) {
        return 1;
    }
    grD3D8.streamBuffer = buffer;
    grD3D8.streamStride = stride;
    grD3D8.streamKnown = true;
    return D3D_SUCCEEDED(Device()->SetStreamSource(stream, buffer, stride)) ? 1 : 0;
}

int GrD3D8SetIndices(IDirect3DIndexBuffer8* buffer, std::uint32_t baseVertex)
{
    // The base vertex is part of the key because Direct3D 8 sets it together with the index
    // buffer. A ring that moves its base between draws therefore sends a new call even though the
    // buffer is the same.
    if (grD3D8.indicesKnown && buffer == grD3D8.indexBuffer && baseVertex == grD3D8.baseVertexIndex) {
        return 1;
    }
    grD3D8.indexBuffer = buffer;
    grD3D8.baseVertexIndex = baseVertex;
    grD3D8.indicesKnown = true;
    return D3D_SUCCEEDED(Device()->SetIndices(buffer, baseVertex)) ? 1 : 0;
}

// Turns a vertex or index count into the primitive count that the draw calls expect. Left-over
// vertices are dropped: 7 give 2 listed triangles, 3 listed lines, 6 strip lines or 5 strip
// triangles.
std::uint32_t GrD3D8PrimitiveCount(D3DPRIMITIVETYPE type, std::uint32_t count, bool indexed)
{
    switch (type) {
    case D3DPT_POINTLIST: return indexed ? 0 : count;
    case D3DPT_LINELIST: return count / 2;
    // The comparison keeps the unsigned subtraction from wrapping: a count of 0 gives 0 lines
    // rather than 4294967295. The strip and fan case below guards its subtraction of 2 in the same
    // way.
    case D3DPT_LINESTRIP: return count >= 1 ? count - 1 : 0;
    case D3DPT_TRIANGLELIST: return count / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return count >= 2 ? count - 2 : 0;
    default: return 0;
    }
}

int GrD3D8DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::uint32_t minIndex, std::uint32_t numVertices,
                               std::uint32_t startIndex, std::uint32_t indexCount)
{
    // Render states are collected first and sent on a flush, so they have to reach the device
    // before the draw that depends on them.
    GrD3D8RenderStateFlush();
    return D3D_SUCCEEDED(Device()->DrawIndexedPrimitive(type, minIndex, numVertices, startIndex,
                                                        GrD3D8PrimitiveCount(type, indexCount, true)))
               ? 1
               : 0;
}

// The vertex count is converted as non-indexed, so a point list draws one point per vertex here,
// while the indexed path gets 0 for that type.
int GrD3D8DrawPrimitive(D3DPRIMITIVETYPE type, std::uint32_t startVertex, std::uint32_t vertexCount)
{
    GrD3D8RenderStateFlush();
    return D3D_SUCCEEDED(Device()->DrawPrimitive(type, startVertex, GrD3D8PrimitiveCount(type, vertexCount, false)))
               ? 1
               : 0;
}

// ---- Transforms ------------------------------------------------------------------------

namespace {

// Returns null when the list cannot supply a slot, and the contents are not set, so callers check
// the pointer and fill the matrix before it is compared.
D3DMATRIX* TransformSlot() { return static_cast<D3DMATRIX*>(GrFreeListAlloc(grD3D8.transformList)); }

void FreeTransformSlots()
{
    // The loop takes references to the table entries so that the entry itself is cleared. A
    // pointer left behind would later be compared or freed again after the list had taken the slot
    // back.
    for (D3DMATRIX*& slot : grD3D8.transforms) {
        if (slot) {
            GrFreeListFree(grD3D8.transformList, slot);
            slot = nullptr;
        }
    }
}

} // namespace

void GrD3D8TransformCacheReset()
{
    // Zero means "not known to be identity". It costs at most one matrix compare later, whereas a
    // wrong 1 would make GrD3D8SetTransformWorldRows skip a call that is needed.
    grD3D8.worldIsIdentity = 0;
    if (!grD3D8.transformList) {
        grD3D8.transformList = GrFreeListCreate(sizeof(D3DMATRIX), 15, 16);
        // On first use the table has no slots to give back, so it is simply cleared; the other
        // branch returns its slots to the list before purging it.
        std::memset(grD3D8.transforms, 0, sizeof grD3D8.transforms);
    } else {
        FreeTransformSlots();
        GrFreeListPurge(grD3D8.transformList);
    }
    if (!grD3D8.transformList) {
        return;
    }
    // World starts with a cached identity, which relies on the device also having its default
    // identity world at this point: a first identity request then matches and is not sent. The
    // other states stay empty, so their first set reaches the device.
    if (D3DMATRIX* world = TransformSlot()) {
        *world = kIdentity;
        grD3D8.transforms[D3DTS_WORLD] = world;
    }
}

void GrD3D8TransformCacheDestroy()
{
    if (!grD3D8.transformList) {
        return;
    }
    // Slots go back and their pointers are cleared while the list still exists. With the list
    // gone, GrD3D8SetTransform still works but sends its matrices uncached.
    FreeTransformSlots();
    GrFreeListDestroy(grD3D8.transformList);
    grD3D8.transformList = nullptr;
}

int GrD3D8SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    // The state indexes the transform table directly, so the limit is checked before the table is
    // touched.
    if (state >= D3DTS_COUNT) {
        return 0;
    }
    // A null matrix means identity. From here on both cases share one path, and only the world
    // flag below still looks at the pointer.
    const D3DMATRIX& value = matrix ? *matrix : kIdentity;
    D3DMATRIX*& slot = grD3D8.transforms[state];
    // The comparison is bytewise, so 0.0 and -0.0 count as different. That costs an extra device
    // call but cannot skip a needed one.
    if (slot && std::memcmp(slot, &value, sizeof value) == 0) {
        return 1;
    }
    // A slot is taken the first time a state is set. If none can be had the transform is still
    // sent, just not remembered, so a repeat is sent again.
    if (!slot && grD3D8.transformList) {
        slot = TransformSlot();
    }
    const HRESULT hr = Device()->SetTransform(state, &value);
    if (slot) {
        *slot = value;
    }
    // Only a null matrix sets the flag; an explicit matrix that happens to equal identity clears
    // it. The early return above leaves the flag alone, which is right because the cached value
    // has not changed.
    if (state == D3DTS_WORLD) {
        grD3D8.worldIsIdentity = matrix ? 0 : 1;
    }
    return D3D_SUCCEEDED(hr) ? 1 : 0;
}

// Answers from the cache without asking the device, so a state that was not set, or had no slot,
// reads as identity. The output pointer must not be null.
int GrD3D8GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    if (state >= D3DTS_COUNT) {
        return 0;
    }
    *matrix = grD3D8.transforms[state] ? *grD3D8.transforms[state] : kIdentity;
    return 1;
}

int GrD3D8SetTransformWorldRows(const float* rows16, bool identity)
{
    if (!rows16 || identity) {
        // The cheapest way out: when the last change of world was to identity, neither a matrix
        // nor a comparison is needed.
        if (grD3D8.worldIsIdentity) {
            return 1;
        }
        return GrD3D8SetTransform(D3DTS_WORLD, nullptr);
    }
    // The fourth column is rebuilt as 0, 0, 0, 1 instead of copied, because GrMatrix keeps other
    // data, such as its flags, among its 16 words. Copied through, that data would upset both the
    // transform and the comparison.
    D3DMATRIX m{};
    for (int row = 0; row < 4; ++row) {
        m.m[row][0] = rows16[row * 4 + 0];
        m.m[row][1] = rows16[row * 4 + 1];
        m.m[row][2] = rows16[row * 4 + 2];
        m.m[row][3] = row == 3 ? 1.0f : 0.0f;
    }
    const D3DMATRIX* cached = grD3D8.transforms[D3DTS_WORLD];
    // The flag is tested first because after a null request the cached matrix is identity;
    // GrD3D8SetTransform then makes the comparison itself.
    if (!grD3D8.worldIsIdentity && cached && std::memcmp(cached, &m, sizeof m) == 0) {
        return 1;
    }
    return GrD3D8SetTransform(D3DTS_WORLD, &m);
}

int GrD3D8SetTransformWorld(const GrMatrix* matrix)
{
    // The memcpy below reads 16 floats from the matrix, so a change in the size of GrMatrix has to
    // stop the build here.
    static_assert(sizeof(GrMatrix) == 16 * sizeof(float));
    if (!matrix) {
        return GrD3D8SetTransformWorldRows(nullptr, true);
    }
    float rows[16];
    std::memcpy(rows, matrix, sizeof rows);
    // The identity flag is trusted without looking at the elements, so code that edits a matrix
    // has to keep its flags up to date.
    return GrD3D8SetTransformWorldRows(rows, (matrix->flags & grMATRIXIDENTITY) != 0);
}

// ---- Material ------------------------------------------------------------------------------

namespace {

// Process lifetime: the ambient light colour the lighting code leaves here.
float ambientColour[3] = {0.0f, 0.0f, 0.0f};

} // namespace

void GrD3D8SetAmbientColor(float red, float green, float blue)
{
    // Only stored here. The colour is multiplied into the material, so it takes effect at the next
    // GrD3D8SetSurfaceProperties call, not on the material already set.
    ambientColour[0] = red;
    ambientColour[1] = green;
    ambientColour[2] = blue;
}

int GrD3D8SetSurfaceProperties(const GrD3D8SurfaceProperties* properties, const std::uint8_t colour[4], int modulate)
{
    // Specular and emissive stay black. The structure holds only floats and so has no padding,
    // which lets the whole of it be compared bytewise with the cached copy below.
    D3DMATERIAL8 m{};
    m.Specular = {0.0f, 0.0f, 0.0f, 1.0f};
    m.Emissive = {0.0f, 0.0f, 0.0f, 1.0f};
    m.Power = 0.0f;
    const float ka = properties->ambient;
    const float kd = properties->diffuse;
    // White means alpha 255 too. Modulating by it would multiply by 1 throughout, so it shares the
    // shorter branch with unmodulated surfaces; there alpha is 1 whatever the colour says.
    const bool white = colour[0] == 255 && colour[1] == 255 && colour[2] == 255 && colour[3] == 255;
    if (!modulate || white) {
        m.Diffuse = {kd, kd, kd, 1.0f};
        if (ka == 1.0f) {
            m.Ambient = {ambientColour[0], ambientColour[1], ambientColour[2], 1.0f};
        } else {
            m.Ambient = {ambientColour[0] * ka, ambientColour[1] * ka, ambientColour[2] * ka, 1.0f};
        }
    } else {
        // The division by 255 is folded into the factors. With diffuse 0.5 a red of 128 gives 128
        // * 0.5 / 255, about 0.25, and an alpha of 64 gives about 0.25, unaffected by the surface
        // factors.
        const float d = kd / 255.0f;
        const float a = ka / 255.0f;
        const float alpha = colour[3] / 255.0f;
        m.Diffuse = {colour[0] * d, colour[1] * d, colour[2] * d, alpha};
        m.Ambient = {colour[0] * ambientColour[0] * a, colour[1] * ambientColour[1] * a,
                     colour[2] * ambientColour[2] * a, alpha};
    }
    if (std::memcmp(&m, &grD3D8.material, sizeof m) == 0) {
        return 1;
    }
    grD3D8.material = m;
    return D3D_SUCCEEDED(Device()->SetMaterial(&m)) ? 1 : 0;
}

// ---- Lights -----------------------------------------------------------------------------------

namespace {

bool SameColour(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

bool SameVector(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Every field the device lights with counts: colours, attenuation and the
// fields of the light's type.  Fields a type does not use are ignored.
bool SameLight(const D3DLIGHT8& a, const D3DLIGHT8& b)
{
    // These fields matter for all three light types, so they are compared before the type picks
    // the rest.
    if (a.Type != b.Type || !SameColour(a.Diffuse, b.Diffuse) || !SameColour(a.Specular, b.Specular) ||
        !SameColour(a.Ambient, b.Ambient) || a.Attenuation0 != b.Attenuation0 || a.Attenuation1 != b.Attenuation1 ||
        a.Attenuation2 != b.Attenuation2) {
        return false;
    }
    switch (a.Type) {
    case D3DLIGHT_POINT: return SameVector(a.Position, b.Position) && a.Range == b.Range;
    case D3DLIGHT_SPOT:
        return SameVector(a.Position, b.Position) && SameVector(a.Direction, b.Direction) && a.Range == b.Range &&
               a.Falloff == b.Falloff && a.Theta == b.Theta && a.Phi == b.Phi;
    // A directional light has no position or range, so a change in those alone does not cause a
    // device call.
    case D3DLIGHT_DIRECTIONAL: return SameVector(a.Direction, b.Direction);
    default: return true;
    }
}

} // namespace

// Drops the table only; the device's own lights are not touched. Afterwards GrD3D8EnableLight
// refuses an index until GrD3D8SetLight has made its entry again.
void GrD3D8LightsEmpty()
{
    if (grD3D8.lights) {
        GrFree(grD3D8.lights);
    }
    grD3D8.lights = nullptr;
    grD3D8.numLights = 0;
}

int GrD3D8SetLight(std::uint32_t index, const D3DLIGHT8* light)
{
    const auto count = static_cast<std::uint32_t>(grD3D8.numLights);
    if (index >= count) {
        // The table grows to just hold the index. The result is checked before it is stored, so on
        // failure the table pointer and count stay as they were.
        auto* grown = static_cast<GrD3D8LightEntry*>(
            GrRealloc(grD3D8.lights, (static_cast<std::size_t>(index) + 1) * sizeof(GrD3D8LightEntry)));
        if (!grown) {
            return 0;
        }
        // Clears the new entries, including any gap. With 2 lights and index 5 the table grows to
        // 6 and entries 2 to 5 are zeroed, so they start disabled and their type matches no real
        // light.
        std::memset(grown + count, 0, (index + 1 - count) * sizeof(GrD3D8LightEntry));
        grD3D8.lights = grown;
        grD3D8.numLights = static_cast<std::int32_t>(index) + 1;
    } else if (SameLight(grD3D8.lights[index].light, *light)) {
        return 1;
    }
    grD3D8.lights[index].light = *light;
    return D3D_SUCCEEDED(Device()->SetLight(index, light)) ? 1 : 0;
}

int GrD3D8EnableLight(std::uint32_t index, int on)
{
    // A light must have been given to GrD3D8SetLight, or lie below one that was, before it can be
    // switched.
    if (index >= static_cast<std::uint32_t>(grD3D8.numLights)) {
        return 0;
    }
    // Reduced to 0 or 1 so that different non-zero arguments compare equal to the stored state.
    const std::uint32_t enabled = on ? 1 : 0;
    if (grD3D8.lights[index].enabled == enabled) {
        return 1;
    }
    grD3D8.lights[index].enabled = enabled;
    return D3D_SUCCEEDED(Device()->LightEnable(index, enabled)) ? 1 : 0;
}

int GrD3D8LightsRestore()
{
    int result = 1;
    for (std::int32_t i = 0; i < grD3D8.numLights; ++i) {
        const auto index = static_cast<DWORD>(i);
        // Goes straight to the device. GrD3D8SetLight and GrD3D8EnableLight would find the values
        // equal to the table and send nothing, though a reset device has lost them.
        Device()->SetLight(index, &grD3D8.lights[i].light);
        result = D3D_SUCCEEDED(Device()->LightEnable(index, grD3D8.lights[i].enabled)) ? 1 : 0;
    }
    return result;
}

// ---- Dynamic vertex buffers ----------------------------------------------------------------

namespace {

constexpr DWORD kDynamicUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;

// Default-pool buffers are lost on a device reset and have to be released before it, while
// system-memory ones survive. That is why the release and restore functions below do nothing to
// the buffers without hardware transform.
D3DPOOL DynamicPool() { return GrD3D8HasHardwareTnL() ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM; }

// Searches by buffer pointer. A null argument would match a record whose buffer has been released,
// so callers test for null first.
GrD3D8DynamicVertexBuffer* FindRecord(const IDirect3DVertexBuffer8* buffer)
{
    for (GrD3D8DynamicVertexBuffer* r = grD3D8.dynamicBuffers; r; r = r->next) {
        if (r->buffer == buffer) {
            return r;
        }
    }
    return nullptr;
}

// A free record to build on: one of the same shape keeps its buffer; else
// the largest free one, its buffer released.
GrD3D8DynamicVertexBuffer* FreeRecord(std::uint32_t fvf, std::uint32_t size, bool* reuse)
{
    GrD3D8DynamicVertexBuffer* largest = nullptr;
    for (GrD3D8DynamicVertexBuffer* r = grD3D8.dynamicBuffers; r; r = r->next) {
        if (r->used) {
            continue;
        }
        // The record must still own a buffer, since after a failed creation or a release it may
        // carry a shape with nothing behind it.
        if (r->fvf == fvf && r->size == size && r->buffer) {
            *reuse = true;
            return r;
        }
        if (!largest || r->size > largest->size) {
            largest = r;
        }
    }
    *reuse = false;
    // Buffers cannot be resized, so the old one goes and the caller creates another in the same
    // record. The result is null when no record is free, and the caller then allocates one.
    if (largest && largest->buffer) {
        largest->buffer->Release();
        largest->buffer = nullptr;
    }
    return largest;
}

} // namespace

int GrD3D8DynamicVertexBufferListCreate()
{
    // Does nothing when the list exists, so calling it again does not lose the records in use.
    if (!grD3D8.dynamicBufferList) {
        grD3D8.dynamicBufferList = GrFreeListCreate(sizeof(GrD3D8DynamicVertexBuffer), 42, 4);
        grD3D8.dynamicBuffers = nullptr;
    }
    return grD3D8.dynamicBufferList ? 1 : 0;
}

// Hands out a buffer and remembers the address of the caller's pointer. Release and restore write
// through that address, so the variable must stay in place until the buffer is destroyed or its
// record is freed.
int GrD3D8DynamicVertexBufferCreate(std::uint32_t fvf, std::uint32_t size, IDirect3DVertexBuffer8** buffer)
{
    if (!grD3D8.dynamicBufferList) {
        return 0;
    }
    bool reuse = false;
    GrD3D8DynamicVertexBuffer* record = FreeRecord(fvf, size, &reuse);
    if (!record) {
        record = static_cast<GrD3D8DynamicVertexBuffer*>(GrFreeListAlloc(grD3D8.dynamicBufferList));
        if (!record) {
            return 0;
        }
        *record = GrD3D8DynamicVertexBuffer{};
        // Linked before the buffer exists. If creation then fails, the record stays in the list
        // unused and without a buffer, and a later call can pick it up.
        record->next = grD3D8.dynamicBuffers;
        grD3D8.dynamicBuffers = record;
    }
    record->fvf = fvf;
    record->size = size;
    if (!reuse) {
        IDirect3DVertexBuffer8* created = nullptr;
        if (D3D_FAILED(Device()->CreateVertexBuffer(size, kDynamicUsage, fvf, DynamicPool(), &created))) {
            return 0;
        }
        record->buffer = created;
    }
    record->used = 1;
    record->owner = buffer;
    *buffer = record->buffer;
    return 1;
}

// Gives the buffer back for reuse without releasing it. Clearing the owner stops release and
// restore from writing to the caller's variable, which may be gone by then.
int GrD3D8DynamicVertexBufferDestroy(IDirect3DVertexBuffer8* buffer)
{
    GrD3D8DynamicVertexBuffer* record = buffer ? FindRecord(buffer) : nullptr;
    if (!record) {
        return 0;
    }
    record->used = 0;
    record->owner = nullptr;
    ++grD3D8.sharedDiscards;
    return 1;
}

void GrD3D8DynamicVertexBuffersRelease()
{
    ++grD3D8.sharedDiscards;
    // System-memory buffers survive the reset, so they and their owners' pointers are left as they
    // are.
    if (!GrD3D8HasHardwareTnL()) {
        return;
    }
    // The records keep shape, use and owner, which is what GrD3D8DynamicVertexBuffersRestore needs
    // to rebuild the buffers. Owners see null in between.
    for (GrD3D8DynamicVertexBuffer* r = grD3D8.dynamicBuffers; r; r = r->next) {
        if (r->buffer) {
            r->buffer->Release();
            r->buffer = nullptr;
        }
        if (r->owner) {
            *r->owner = nullptr;
        }
    }
}

int GrD3D8DynamicVertexBuffersRestore()
{
    ++grD3D8.sharedDiscards;
    if (!GrD3D8HasHardwareTnL()) {
        return 1;
    }
    for (GrD3D8DynamicVertexBuffer* r = grD3D8.dynamicBuffers; r; r = r->next) {
        // Records that still have a buffer are skipped, so after a failure part of the way
        // through, another call carries on with those that are left.
        if (r->buffer) {
            continue;
        }
        if (D3D_FAILED(Device()->CreateVertexBuffer(r->size, kDynamicUsage, r->fvf, D3DPOOL_DEFAULT, &r->buffer))) {
            return 0;
        }
        if (r->owner) {
            *r->owner = r->buffer;
        }
    }
    return 1;
}

void GrD3D8DynamicVertexBuffersDestroy()
{
    ++grD3D8.sharedDiscards;
    // Buffers are released and owners cleared before the list goes, because the records live in
    // that list's memory.
    for (GrD3D8DynamicVertexBuffer* r = grD3D8.dynamicBuffers; r; r = r->next) {
        if (r->buffer) {
            r->buffer->Release();
            r->buffer = nullptr;
        }
        if (r->owner) {
            *r->owner = nullptr;
        }
    }
    grD3D8.dynamicBuffers = nullptr;
    if (grD3D8.dynamicBufferList) {
        GrFreeListDestroy(grD3D8.dynamicBufferList);
        grD3D8.dynamicBufferList = nullptr;
    }
}

// ---- Shared ring ---------------------------------------------------------------------------

int GrD3D8SharedVertexBuffersCreate()
{
    ++grD3D8.sharedDiscards;
    grD3D8.sharedIndex = 0;
    // Without hardware transform GrD3D8DynamicVertexBufferLock uses slot 0 only, so one buffer is
    // enough.
    const std::uint32_t slots = GrD3D8HasHardwareTnL() ? kGrD3D8SharedBuffers : 1;
    for (std::uint32_t i = 0; i < kGrD3D8SharedBuffers; ++i) {
        // Clearing an entry does not free its record. A ring already in use has to be given back
        // with GrD3D8SharedVertexBuffersRelease first.
        grD3D8.shared[i] = GrD3D8SharedBuffer{};
    }
    for (std::uint32_t i = 0; i < slots; ++i) {
        GrD3D8SharedBuffer& slot = grD3D8.shared[i];
        // The owner address is the slot's own pointer, so release and restore update the ring
        // without further work here.
        if (!GrD3D8DynamicVertexBufferCreate(0, kGrD3D8SharedBufferSize, &slot.buffer)) {
            return 0;
        }
        slot.offset = 0;
        slot.size = kGrD3D8SharedBufferSize;
    }
    return 1;
}

void GrD3D8SharedVertexBuffersRelease()
{
    ++grD3D8.sharedDiscards;
    grD3D8.sharedIndex = 0;
    for (GrD3D8SharedBuffer& slot : grD3D8.shared) {
        slot.offset = 0;
        slot.size = 0;
        if (slot.buffer) {
            // The record is only marked free and keeps its buffer. The next
            // GrD3D8SharedVertexBuffersCreate asks for the same format and can take it over if the
            // size matches.
            if (GrD3D8DynamicVertexBuffer* r = FindRecord(slot.buffer)) {
                r->used = 0;
                r->owner = nullptr;
            }
            slot.buffer = nullptr;
        }
    }
}

namespace {

// Moves an offset up to a whole number of vertices, since a draw addresses the buffer by vertex
// index. Offset 100 with stride 28 becomes 127 / 28 * 28 = 112, which is vertex 4.
std::uint32_t RoundUp(std::uint32_t offset, std::uint32_t stride)
{
    return stride ? (offset + stride - 1) / stride * stride : offset;
}

bool Fits(const GrD3D8SharedBuffer& slot, std::uint32_t stride, std::uint32_t size, std::uint32_t* offset)
{
    // The sum is made in 64 bits so that a large size cannot wrap round and seem to fit. The
    // output offset is written only on success.
    const std::uint64_t start = RoundUp(slot.offset, stride);
    if (start + size > slot.size) {
        return false;
    }
    *offset = static_cast<std::uint32_t>(start);
    return true;
}

} // namespace

// Space in the slot in use when it fits, else in the first slot where it
// fits, else the next slot from its start (the discard lock lets the device
// hand out fresh memory while earlier draws still read the old).
int GrD3D8DynamicVertexBufferLock(std::uint32_t stride, std::uint32_t count, IDirect3DVertexBuffer8** buffer,
                                  void** data, std::uint32_t* baseIndex)
{
    // Multiplied in 64 bits so that a request beyond 32 bits is refused instead of being cut down
    // to a small lock. Stride 0 is refused because the base index is found by dividing by it.
    const std::uint64_t wanted = static_cast<std::uint64_t>(stride) * count;
    if (stride == 0 || wanted > 0xFFFFFFFFu) {
        return 0;
    }
    const auto size = static_cast<std::uint32_t>(wanted);
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    // Without hardware transform the index and offset stay 0, so each lock starts slot 0 afresh.
    if (GrD3D8HasHardwareTnL()) {
        index = grD3D8.sharedIndex;
        if (!Fits(grD3D8.shared[index], stride, size, &offset)) {
            bool found = false;
            for (std::uint32_t i = 0; i < kGrD3D8SharedBuffers && !found; ++i) {
                if (Fits(grD3D8.shared[i], stride, size, &offset)) {
                    index = i;
                    found = true;
                }
            }
            if (!found) {
                // No slot has room, so the one after the current slot is restarted. Moving on in
                // turn gives the device the most time to finish with a slot before it comes round
                // again.
                index = (index + 1) % kGrD3D8SharedBuffers;
                offset = 0;
            }
        }
    }
    grD3D8.sharedIndex = index;
    GrD3D8SharedBuffer& slot = grD3D8.shared[index];
    // Reached when the request is bigger than the whole slot. The buffer is exchanged for one of
    // exactly this size, and the slot keeps the larger size for later requests.
    if (size > slot.size) {
        if (slot.buffer) {
            GrD3D8DynamicVertexBufferDestroy(slot.buffer);
            slot.buffer = nullptr;
        }
        // Size 0 keeps the slot consistent if the creation fails: nothing fits in it, and the next
        // request that lands here tries to create a buffer again.
        slot.size = 0;
        slot.offset = 0;
        if (!GrD3D8DynamicVertexBufferCreate(0, size, &slot.buffer)) {
            return 0;
        }
        slot.size = size;
        offset = 0;
    }
    if (!slot.buffer) {
        return 0;
    }
    // An append promises not to touch vertices that earlier draws may still be reading, so the
    // device need not wait. Offset 0 may overlap such vertices and therefore discards the old
    // contents instead.
    const DWORD flags = offset ? (D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK) : (D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    if (flags & D3DLOCK_DISCARD) {
        ++grD3D8.sharedDiscards;
    }
    BYTE* bytes = nullptr;
    if (D3D_FAILED(slot.buffer->Lock(offset, size, &bytes, flags))) {
        return 0;
    }
    // The space is claimed at the lock, whether or not a draw follows. Four vertices of 28 bytes
    // at offset 112 move the slot on to 224 and return base index 4.
    slot.offset = offset + size;
    *buffer = slot.buffer;
    *data = bytes;
    *baseIndex = offset / stride;
    return 1;
}

int GrD3D8DynamicVertexBufferUnlock(IDirect3DVertexBuffer8* buffer) { return D3D_SUCCEEDED(buffer->Unlock()) ? 1 : 0; }

int GrD3D8IndexBufferCreate(std::uint32_t count, IDirect3DIndexBuffer8** buffer)
{
    // Indices are 16 bits, hence two bytes apiece. The managed pool survives a device reset, so no
    // record is kept for restoring the buffer.
    return D3D_SUCCEEDED(
               Device()->CreateIndexBuffer(count * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, buffer))
               ? 1
               : 0;
}

// ---- Pixel shaders ------------------------------------------------------------------------------

int GrD3D8CreatePixelShader(const DWORD* function, DWORD* handle)
{
    // The record list is made when the first shader is created and stays until
    // GrD3D8PixelShadersDestroy.
    if (!grD3D8.pixelShaderList) {
        grD3D8.pixelShaderList = GrFreeListCreate(sizeof(GrD3D8PixelShaderRecord), 40, 4);
        if (!grD3D8.pixelShaderList) {
            return 0;
        }
    }
    if (D3D_FAILED(Device()->CreatePixelShader(function, handle))) {
        return 0;
    }
    // The record stores the two pointers, not copies, so the byte code and the handle variable
    // must outlive it. Without a record the shader could not be restored, so it is deleted again.
    auto* record = static_cast<GrD3D8PixelShaderRecord*>(GrFreeListAlloc(grD3D8.pixelShaderList));
    if (!record) {
        Device()->DeletePixelShader(*handle);
        *handle = 0;
        return 0;
    }
    *record = {function, handle, grD3D8.pixelShaders};
    grD3D8.pixelShaders = record;
    return 1;
}

int GrD3D8DeletePixelShader(DWORD handle)
{
    const int result = D3D_SUCCEEDED(Device()->DeletePixelShader(handle)) ? 1 : 0;
    // Walking the links rather than the records lets the head and a middle entry be removed the
    // same way. Records are found through the caller's handle variable, which must still hold the
    // handle at this point.
    for (GrD3D8PixelShaderRecord** link = &grD3D8.pixelShaders; *link; link = &(*link)->next) {
        GrD3D8PixelShaderRecord* r = *link;
        if (*r->handle == handle) {
            *link = r->next;
            GrFreeListFree(grD3D8.pixelShaderList, r);
            break;
        }
    }
    return result;
}

int GrD3D8SetPixelShaderConstant(std::uint32_t reg, const void* data, std::uint32_t count)
{
    return D3D_SUCCEEDED(Device()->SetPixelShaderConstant(reg, data, count)) ? 1 : 0;
}

void GrD3D8PixelShadersRelease()
{
    // The records stay linked with their handles at 0, which tells GrD3D8PixelShadersRestore which
    // shaders to create again.
    for (GrD3D8PixelShaderRecord* r = grD3D8.pixelShaders; r; r = r->next) {
        Device()->DeletePixelShader(*r->handle);
        *r->handle = 0;
    }
    grD3D8.vertexShader = kUnknown;
}

int GrD3D8PixelShadersRestore()
{
    for (GrD3D8PixelShaderRecord* r = grD3D8.pixelShaders; r; r = r->next) {
        // A handle that is not 0 is still live and is skipped, so calling this again after a
        // failure does not create a shader twice.
        if (*r->handle == 0 && D3D_FAILED(Device()->CreatePixelShader(r->function, r->handle))) {
            return 0;
        }
    }
    return 1;
}

void GrD3D8PixelShadersDestroy()
{
    for (GrD3D8PixelShaderRecord* r = grD3D8.pixelShaders; r; r = r->next) {
        // The device may already be gone at shutdown. The callers' handles are cleared either way.
        if (grD3D8.device) {
            grD3D8.device->DeletePixelShader(*r->handle);
        }
        *r->handle = 0;
    }
    grD3D8.pixelShaders = nullptr;
    if (grD3D8.pixelShaderList) {
        GrFreeListDestroy(grD3D8.pixelShaderList);
        grD3D8.pixelShaderList = nullptr;
    }
}

// ---- Format checks ----------------------------------------------------------------------------------

int GrD3D8DepthFormatIsSupported(D3DFORMAT format)
{
    // The current display mode serves as both adapter format and render target format: the depth
    // format must exist and also work together with a target of that format.
    const D3DFORMAT mode = grD3D8.currentMode.mode.Format;
    return D3D_SUCCEEDED(grD3D8.d3d->CheckDeviceFormat(grD3D8.adapter, grD3D8.deviceType, mode, D3DUSAGE_DEPTHSTENCIL,
                                                       D3DRTYPE_SURFACE, format)) &&
                   D3D_SUCCEEDED(
                       grD3D8.d3d->CheckDepthStencilMatch(grD3D8.adapter, grD3D8.deviceType, mode, mode, format))
               ? 1
               : 0;
}

int GrD3D8TextureFormatIsSupported(D3DFORMAT format)
{
    // Usage 0 asks about plain texturing only; drawing into such a texture is a separate question,
    // answered by the next function.
    return D3D_SUCCEEDED(grD3D8.d3d->CheckDeviceFormat(grD3D8.adapter, grD3D8.deviceType,
                                                       grD3D8.currentMode.mode.Format, 0, D3DRTYPE_TEXTURE, format))
               ? 1
               : 0;
}

int GrD3D8RenderTargetFormatIsSupported(D3DFORMAT format)
{
    const D3DFORMAT mode = grD3D8.currentMode.mode.Format;
    // A render target must also work with the automatic depth buffer's format, since a format the
    // device can render to may still not pair with it.
    return D3D_SUCCEEDED(grD3D8.d3d->CheckDeviceFormat(grD3D8.adapter, grD3D8.deviceType, mode, D3DUSAGE_RENDERTARGET,
                                                       D3DRTYPE_TEXTURE, format)) &&
                   D3D_SUCCEEDED(grD3D8.d3d->CheckDepthStencilMatch(grD3D8.adapter, grD3D8.deviceType, mode, format,
                                                                    grD3D8.presentParameters.AutoDepthStencilFormat))
               ? 1
               : 0;
}

// ---- Frustum tests ---------------------------------------------------------------------------

int GrD3D8CameraIsSphereFullyInsideFrustum(const GrCamera* camera, const GrSphere* sphere)
{
    for (const GrFrustumPlane& fp : camera->frustumPlanes) {
        const GrV3d& n = fp.plane.normal;
        const float d = n.x * sphere->center.x + n.y * sphere->center.y + n.z * sphere->center.z - fp.plane.distance;
        // The distance is positive outside the plane, so the whole sphere is inside when it is at
        // most minus the radius. With radius 2, a distance of -3 passes, -2 just passes and -1
        // fails.
        if (d > -sphere->radius) {
            return 0;
        }
    }
    return 1;
}

// Normals point out of the frustum, so the corner that decides "fully
// inside" is the one farthest along each normal: the maximum where the
// plane's selector marks a non-negative component, the minimum elsewhere.
// (Testing the nearest corner would only tell that the box reaches inside.)
int GrD3D8CameraIsBBoxFullyInsideFrustum(const GrCamera* camera, const GrBBox* box)
{
    for (const GrFrustumPlane& fp : camera->frustumPlanes) {
        const GrV3d corner = {fp.closestX ? box->sup.x : box->inf.x, fp.closestY ? box->sup.y : box->inf.y,
                              fp.closestZ ? box->sup.z : box->inf.z};
        const GrV3d& n = fp.plane.normal;
        // A corner exactly on the plane counts as inside. For normal (1, 0, 0) and distance 10, a
        // box reaching x = 9 gives -1 and passes, while one reaching 11 gives 1 and fails.
        if (n.x * corner.x + n.y * corner.y + n.z * corner.z - fp.plane.distance > 0.0f) {
            return 0;
        }
    }
    return 1;
}
