#include "engine/graphics/primbatch.h"

#include "engine/shell/camera.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/sprite3d.h"
#include "render/core/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// Four vertices an entry, indexed by 16 bits.
constexpr uint32_t kMaxCapacity = 16384;
constexpr float kDegrees = 3.14159265358979f / 180.0f;

// Engine session: PrimBatch_Create .. PrimBatch_Destroy; the entries live
// for a frame (PrimBatch_Reset).
struct PrimBatch {
    PrimEntry* entries;
    uint16_t* order;            // entry indices in sorted order
    uint16_t* drawOrder;        // those the flushing camera draws
    GrIm3DVertex* vertices;     // four an entry
    uint16_t* drawIndices;      // the flush's index list, six an entry
    GrIm3DVertex* drawVertices; // the corners of the entries a flush draws, in their order
    uint32_t used;
    uint32_t capacity;
    uint32_t cursor; // next entry overwritten when wrapping
    int32_t sorted;  // 1: `order` is up to date
    int32_t wrap;
    int32_t enabled;
    int32_t markNext;
    PrimEntryCallback callback;
    void* callbackData;
};

PrimBatch g_batch;

void SetState(int32_t state, uintptr_t value) { GrRenderStateSet(state, reinterpret_cast<void*>(value)); }

GrV3d Add(const GrV3d& a, const GrV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

GrV3d Sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

GrV3d Scale(const GrV3d& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

GrV3d Cross(const GrV3d& a, const GrV3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

GrV3d Unit(const GrV3d& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Scale(v, 1.0f / length) : GrV3d{0.0f, 0.0f, 0.0f};
}

uint32_t PackArgb(GrRGBA c)
{
    return uint32_t{c.alpha} << 24 | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | uint32_t{c.blue};
}

// The sort key: the hash of the texture's name, its settings and the camera
// (its serial; 0 for quads every camera draws). Names and serials rather
// than addresses, so that a run draws its quads in the same order every
// time it is played. Equal keys are not trusted to mean equal textures: runs
// are cut wherever the texture or settings differ (SameDraw).
const char* TextureName(const Sprite3d& s) { return s.texture != nullptr ? GrTextureGetName(s.texture) : ""; }

uint32_t MakeKey(const Sprite3d* texture, const SubCamera* camera)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s-%d-%d-%d-%d-%u-%d", TextureName(*texture), texture->srcBlend,
                  texture->destBlend, texture->zWrite, texture->zTest, camera != nullptr ? camera->serial : 0u,
                  texture->cullMode);
    return String_Hash(text, 1, 1);
}

// Keys made lately: the same sprites are added through the same cameras
// frame after frame, so a key is looked up by everything that makes it
// (the texture's name copied, the settings, the camera's serial) before
// its text is built and hashed again.  The sprite's address only picks the
// slot: a slot holding another sprite's key of the same making answers as
// well.
struct MadeKey {
    uint32_t serial = 0;
    uint16_t settings[5] = {};
    char name[kGrTextureNameLength] = {};
    uint32_t key = 0;
};
MadeKey g_madeKeys[256];

uint32_t KeyOf(const Sprite3d* texture, const SubCamera* camera)
{
    const char* name = TextureName(*texture);
    const size_t length = std::strlen(name);
    if (length >= kGrTextureNameLength) return MakeKey(texture, camera);
    const uint32_t serial = camera != nullptr ? camera->serial : 0u;
    const uint16_t settings[5] = {texture->srcBlend, texture->destBlend, texture->zWrite, texture->zTest,
                                  texture->cullMode};
    const uintptr_t at = reinterpret_cast<uintptr_t>(texture);
    MadeKey& made = g_madeKeys[((at >> 4) ^ (at >> 12) ^ serial * 31u) % 256];
    if (made.serial == serial && std::memcmp(made.settings, settings, sizeof settings) == 0 &&
        std::memcmp(made.name, name, length + 1) == 0)
        return made.key;
    made.serial = serial;
    std::memcpy(made.settings, settings, sizeof settings);
    std::memcpy(made.name, name, length + 1);
    made.key = MakeKey(texture, camera);
    return made.key;
}

bool SameDraw(const PrimEntry& a, const PrimEntry& b)
{
    const Sprite3d& s = *a.texture;
    const Sprite3d& t = *b.texture;
    return a.key == b.key && s.raster == t.raster && s.srcBlend == t.srcBlend && s.destBlend == t.destBlend &&
           s.zWrite == t.zWrite && s.zTest == t.zTest && s.cullMode == t.cullMode;
}

// Larger keys first; within a key, entries of one texture and settings
// together (ordered by texture name, then settings), in the order they were
// added.
bool DrawsBefore(const PrimEntry& a, const PrimEntry& b)
{
    if (a.key != b.key) return a.key > b.key;
    // Dead entries are drawn by no camera; a forgotten one has no texture.
    if (a.key == kPrimDeadKey) return false;
    const Sprite3d& s = *a.texture;
    const Sprite3d& t = *b.texture;
    if (s.raster != t.raster) {
        const int names = std::strcmp(TextureName(s), TextureName(t));
        if (names != 0) return names < 0;
    }
    const uint16_t sa[] = {s.srcBlend, s.destBlend, s.zWrite, s.zTest, s.cullMode};
    const uint16_t sb[] = {t.srcBlend, t.destBlend, t.zWrite, t.zTest, t.cullMode};
    return std::lexicographical_compare(sa, sa + 5, sb, sb + 5);
}

// The slot for a new entry, or null when the quad is dropped. A mark lasts
// for one add and takes the wrap flag with it.
PrimEntry* TakeSlot(uint32_t* index)
{
    if (g_batch.entries == nullptr) return nullptr;
    if (g_batch.used < g_batch.capacity) {
        *index = g_batch.used++;
    } else if (g_batch.wrap) {
        *index = g_batch.cursor;
        g_batch.cursor = (g_batch.cursor + 1) % g_batch.capacity;
    } else {
        g_batch.wrap = 0;
        g_batch.markNext = 0;
        return nullptr;
    }
    PrimEntry* entry = &g_batch.entries[*index];
    entry->flags = 0;
    if (g_batch.markNext) {
        entry->flags = kPrimFlagMarked;
        g_batch.wrap = 0;
        g_batch.markNext = 0;
    }
    // A flush earlier in the frame sorted without this entry.
    g_batch.sorted = 0;
    return entry;
}

// Fills what every kind shares: key, owner, centre, indices, and the
// vertices' colour and texture coordinates.
PrimEntry* NewEntry(SubCamera* camera, Sprite3d* texture, const GrV3d& centre, GrRGBA rgba, int32_t frame, uint8_t kind)
{
    if (texture == nullptr) return nullptr;
    uint32_t k = 0;
    PrimEntry* entry = TakeSlot(&k);
    if (entry == nullptr) return nullptr;
    entry->key = KeyOf(texture, camera);
    entry->texture = texture;
    entry->camera = camera;
    entry->centre = centre;
    entry->kind = kind;
    const auto base = static_cast<uint16_t>(4 * k);
    const uint16_t indices[6] = {base,
                                 static_cast<uint16_t>(base + 1),
                                 static_cast<uint16_t>(base + 2),
                                 static_cast<uint16_t>(base + 1),
                                 static_cast<uint16_t>(base + 3),
                                 static_cast<uint16_t>(base + 2)};
    std::memcpy(entry->indices, indices, sizeof indices);
    entry->vertices = &g_batch.vertices[4 * k];

    if (frame < 0 || frame >= texture->frameCount) frame = 0;
    const float f = static_cast<float>(frame);
    const uint32_t colour = PackArgb(rgba);
    const float us[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float vs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        GrIm3DVertex& v = entry->vertices[i];
        v.objNormal = {0.0f, 0.0f, 0.0f};
        v.color = colour;
        v.u = us[i];
        v.v = (vs[i] + f) * texture->rowHeight;
    }
    return entry;
}

// World corners of an entry seen from a camera whose world matrix is `eye`.
void PlaceCorners(PrimEntry& entry, const GrMatrix& eye)
{
    GrIm3DVertex* v = entry.vertices;
    switch (entry.kind) {
    case kPrimKindFacing:
        for (int i = 0; i < 4; ++i) {
            const float x = entry.corners[2 * i];
            const float y = entry.corners[2 * i + 1];
            v[i].objVertex = Add(entry.centre, Add(Scale(eye.right, x), Scale(eye.up, y)));
        }
        break;
    case kPrimKindOriented:
        for (int i = 0; i < 4; ++i)
            v[i].objVertex = {entry.corners[3 * i], entry.corners[3 * i + 1], entry.corners[3 * i + 2]};
        break;
    case kPrimKindStrip: {
        const GrV3d a = {entry.corners[0], entry.corners[1], entry.corners[2]};
        const GrV3d b = {entry.corners[3], entry.corners[4], entry.corners[5]};
        // Across the band as the camera looks along its at axis.
        const GrV3d side = Scale(Cross(Unit(Sub(a, b)), eye.at), entry.corners[6]);
        v[0].objVertex = Add(a, side);
        v[1].objVertex = Add(b, side);
        v[2].objVertex = Sub(a, side);
        v[3].objVertex = Sub(b, side);
        break;
    }
    default: break;
    }
}

// The planes OutsideView tests (the near plane and the four sides), lane
// by lane: numbers a lane beyond them are left empty (0), which lies
// beyond nothing.
struct ViewPlanes {
    static constexpr int kCount = 6 - grFRUSTUMNEAR;
    alignas(16) float x[8], y[8], z[8], distance[8], magnitude[8];

    explicit ViewPlanes(const GrCamera& camera)
    {
        for (int i = 0; i < 8; ++i) {
            const GrPlane* plane = i < kCount ? &camera.frustumPlanes[grFRUSTUMNEAR + i].plane : nullptr;
            x[i] = plane ? plane->normal.x : 0.0f;
            y[i] = plane ? plane->normal.y : 0.0f;
            z[i] = plane ? plane->normal.z : 0.0f;
            distance[i] = plane ? plane->distance : 0.0f;
            magnitude[i] = std::fabs(distance[i]);
        }
    }
};

// Whether an entry lies wholly outside the camera's near plane or one of
// its sides (world space), by a margin far above the rounding that
// separates these planes from the device's clip volume: the device would
// clip its triangles away whole, so it is not handed over.  The test takes
// the sphere around the four corners; the far plane is left to the
// device.
bool OutsideView(const GrIm3DVertex* v, const ViewPlanes& planes)
{
    const GrV3d centre = Scale(Add(Add(v[0].objVertex, v[1].objVertex), Add(v[2].objVertex, v[3].objVertex)), 0.25f);
    float reach = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const GrV3d d = Sub(v[i].objVertex, centre);
        reach = std::max(reach, d.x * d.x + d.y * d.y + d.z * d.z);
    }
    const float radius = std::sqrt(reach);
    const float size = 1.0f + std::fabs(centre.x) + std::fabs(centre.y) + std::fabs(centre.z) + radius;
    // How far the sphere lies beyond each plane, less the margin: outside
    // when beyond one (a distance that is not a number is beyond none).
#if defined(__SSE2__)
    // Four planes a vector, each lane summed in the order of the scalar
    // form below.
    const __m128 cx = _mm_set1_ps(centre.x), cy = _mm_set1_ps(centre.y), cz = _mm_set1_ps(centre.z);
    const __m128 r = _mm_set1_ps(radius), s = _mm_set1_ps(size), e = _mm_set1_ps(1e-3f);
    int beyond = 0;
    for (int i = 0; i < 8; i += 4) {
        __m128 past = _mm_add_ps(_mm_mul_ps(_mm_load_ps(planes.x + i), cx), _mm_mul_ps(_mm_load_ps(planes.y + i), cy));
        past = _mm_add_ps(past, _mm_mul_ps(_mm_load_ps(planes.z + i), cz));
        past = _mm_sub_ps(_mm_sub_ps(past, _mm_load_ps(planes.distance + i)), r);
        past = _mm_sub_ps(past, _mm_mul_ps(e, _mm_add_ps(s, _mm_load_ps(planes.magnitude + i))));
        beyond |= _mm_movemask_ps(_mm_cmpgt_ps(past, _mm_setzero_ps()));
    }
    return beyond != 0;
#else
    for (int p = 0; p < ViewPlanes::kCount; ++p) {
        const float past = planes.x[p] * centre.x + planes.y[p] * centre.y + planes.z[p] * centre.z -
                           planes.distance[p] - radius - 1e-3f * (size + planes.magnitude[p]);
        if (past > 0.0f) return true;
    }
    return false;
#endif
}

void SetDrawStates(const Sprite3d& texture)
{
    SetState(grRENDERSTATETEXTURERASTER, reinterpret_cast<uintptr_t>(texture.raster));
    SetState(grRENDERSTATESRCBLEND, texture.srcBlend);
    SetState(grRENDERSTATEDESTBLEND, texture.destBlend);
    SetState(grRENDERSTATEZWRITEENABLE, texture.zWrite);
    SetState(grRENDERSTATEZTESTENABLE, texture.zTest);
    SetState(grRENDERSTATECULLMODE, texture.cullMode);
}

} // namespace

int32_t PrimBatch_Create(uint32_t capacity)
{
    PrimBatch_Destroy();
    if (capacity == 0 || capacity > kMaxCapacity) return 0;
    g_batch.entries = static_cast<PrimEntry*>(Mem_CallocAligned(sizeof(PrimEntry) * capacity, alignof(PrimEntry)));
    g_batch.order = static_cast<uint16_t*>(Mem_CallocAligned(sizeof(uint16_t) * capacity, 4));
    g_batch.drawOrder = static_cast<uint16_t*>(Mem_CallocAligned(sizeof(uint16_t) * capacity, 4));
    g_batch.vertices = static_cast<GrIm3DVertex*>(Mem_CallocAligned(sizeof(GrIm3DVertex) * 4 * capacity, 4));
    g_batch.drawIndices = static_cast<uint16_t*>(Mem_CallocAligned(sizeof(uint16_t) * 6 * capacity, 4));
    g_batch.drawVertices = static_cast<GrIm3DVertex*>(Mem_CallocAligned(sizeof(GrIm3DVertex) * 4 * capacity, 4));
    if (!g_batch.entries || !g_batch.order || !g_batch.drawOrder || !g_batch.vertices || !g_batch.drawIndices ||
        !g_batch.drawVertices) {
        PrimBatch_Destroy();
        return 0;
    }
    g_batch.capacity = capacity;
    g_batch.enabled = 1;
    return 1;
}

void PrimBatch_Destroy()
{
    Mem_Free(g_batch.entries);
    Mem_Free(g_batch.order);
    Mem_Free(g_batch.drawOrder);
    Mem_Free(g_batch.vertices);
    Mem_Free(g_batch.drawIndices);
    Mem_Free(g_batch.drawVertices);
    g_batch = PrimBatch{};
}

void PrimBatch_Reset()
{
    g_batch.used = 0;
    g_batch.cursor = 0;
    g_batch.sorted = 0;
}

void PrimBatch_Clear()
{
    if (g_batch.entries == nullptr) return;
    const uint32_t n = g_batch.capacity;
    std::memset(static_cast<void*>(g_batch.entries), 0, sizeof(PrimEntry) * n);
    std::memset(g_batch.order, 0, sizeof(uint16_t) * n);
    std::memset(g_batch.drawOrder, 0, sizeof(uint16_t) * n);
    std::memset(static_cast<void*>(g_batch.vertices), 0, sizeof(GrIm3DVertex) * 4 * n);
    std::memset(g_batch.drawIndices, 0, sizeof(uint16_t) * 6 * n);
    std::memset(static_cast<void*>(g_batch.drawVertices), 0, sizeof(GrIm3DVertex) * 4 * n);
    g_batch.used = 0;
    g_batch.cursor = 0;
    g_batch.sorted = 0;
    g_batch.wrap = 0;
    g_batch.markNext = 0;
}

void PrimBatch_SetWrap(int32_t on) { g_batch.wrap = on != 0; }

void PrimBatch_SetMarkNext(int32_t on) { g_batch.markNext = on != 0; }

void PrimBatch_SetEnabled(int32_t on) { g_batch.enabled = on != 0; }

int32_t PrimBatch_IsEnabled() { return g_batch.entries == nullptr || g_batch.enabled ? 1 : 0; }

void PrimBatch_SetEntryCallback(PrimEntryCallback callback, void* data)
{
    g_batch.callback = callback;
    g_batch.callbackData = data;
}

PrimEntry* PrimBatch_AddQuad(SubCamera* camera, Sprite3d* texture, const GrV3d* centre, GrRGBA rgba, float rotation,
                             GrV2d size, int32_t frame)
{
    if (centre == nullptr) return nullptr;
    PrimEntry* entry = NewEntry(camera, texture, *centre, rgba, frame, kPrimKindFacing);
    if (entry == nullptr) return nullptr;
    // The view plane's unit axes turned by the rotation.
    const float c = std::cos(rotation * kDegrees);
    const float s = std::sin(rotation * kDegrees);
    const float rx = c * size.x * 0.5f, ry = s * size.x * 0.5f;
    const float ux = -s * size.y * 0.5f, uy = c * size.y * 0.5f;
    const float corners[8] = {-rx + ux, -ry + uy, rx + ux, ry + uy, -rx - ux, -ry - uy, rx - ux, ry - uy};
    std::memcpy(entry->corners, corners, sizeof corners);
    return entry;
}

PrimEntry* PrimBatch_AddOrientedQuad(SubCamera* camera, Sprite3d* texture, const GrV3d* centre, const GrV3d* normal,
                                     const GrV3d* up, GrRGBA rgba, GrV2d size, int32_t frame)
{
    if (centre == nullptr || normal == nullptr || up == nullptr) return nullptr;
    PrimEntry* entry = NewEntry(camera, texture, *centre, rgba, frame, kPrimKindOriented);
    if (entry == nullptr) return nullptr;
    // Seen from the normal's side, right is normal x up.
    const GrV3d n = Unit(*normal);
    const GrV3d right = Unit(Cross(n, *up));
    const GrV3d upright = Cross(right, n);
    const GrV3d r = Scale(right, size.x * 0.5f);
    const GrV3d u = Scale(upright, size.y * 0.5f);
    const GrV3d corners[4] = {Add(*centre, Sub(u, r)), Add(*centre, Add(u, r)), Sub(*centre, Add(u, r)),
                              Sub(*centre, Sub(u, r))};
    for (int i = 0; i < 4; ++i) {
        entry->corners[3 * i] = corners[i].x;
        entry->corners[3 * i + 1] = corners[i].y;
        entry->corners[3 * i + 2] = corners[i].z;
        entry->vertices[i].objNormal = n;
    }
    return entry;
}

PrimEntry* PrimBatch_AddStrip(SubCamera* camera, Sprite3d* texture, const GrV3d* a, const GrV3d* delta, GrV2d size,
                              GrRGBA rgba, int32_t frame)
{
    if (a == nullptr || delta == nullptr) return nullptr;
    const GrV3d b = Add(*a, *delta);
    PrimEntry* entry = NewEntry(camera, texture, Add(*a, Scale(*delta, 0.5f)), rgba, frame, kPrimKindStrip);
    if (entry == nullptr) return nullptr;
    const float data[7] = {a->x, a->y, a->z, b.x, b.y, b.z, size.y * 0.5f};
    std::memcpy(entry->corners, data, sizeof data);
    return entry;
}

void PrimBatch_ForgetTexture(const Sprite3d* texture)
{
    if (g_batch.entries == nullptr || texture == nullptr) return;
    const uint32_t used = std::max(g_batch.used, g_batch.cursor);
    for (uint32_t i = 0; i < used; ++i) {
        PrimEntry& entry = g_batch.entries[i];
        if (entry.texture != texture) continue;
        entry.key = kPrimDeadKey;
        entry.texture = nullptr;
    }
}

void PrimBatch_Flush(SubCamera* camera)
{
    if (g_batch.entries == nullptr || !g_batch.enabled || camera == nullptr) return;
    g_batch.used = std::max(g_batch.used, g_batch.cursor);
    const uint32_t used = g_batch.used;
    if (used == 0) return;
    if (!g_batch.sorted) {
        for (uint32_t i = 0; i < used; ++i) g_batch.order[i] = static_cast<uint16_t>(i);
        const PrimEntry* entries = g_batch.entries;
        // In draw order, entries that tie in the order they were added (a
        // stable sort's result, without the memory a stable sort takes).
        std::sort(g_batch.order, g_batch.order + used, [entries](uint16_t a, uint16_t b) {
            if (DrawsBefore(entries[a], entries[b])) return true;
            return !DrawsBefore(entries[b], entries[a]) && a < b;
        });
        g_batch.sorted = 1;
    }

    // The camera's world matrix: its axes turn facing quads and strips.
    const GrMatrix& eye = *GrFrameGetLTM(GrCameraGetFrame(camera->camera));

    // Entries drawn for this camera, in order.
    const ViewPlanes planes(*camera->camera);
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < used; ++i) {
        const uint16_t k = g_batch.order[i];
        PrimEntry& entry = g_batch.entries[k];
        if (entry.key == kPrimDeadKey || (entry.camera != nullptr && entry.camera != camera)) continue;
        if (g_batch.callback != nullptr && (entry.flags & kPrimFlagMarked) &&
            g_batch.callback(&entry, &entry.centre, &eye, g_batch.callbackData) == 1) {
            entry.key = kPrimDeadKey;
            continue;
        }
        PlaceCorners(entry, eye);
        if (OutsideView(entry.vertices, planes)) continue;
        g_batch.drawOrder[drawn++] = k;
    }
    if (drawn == 0) return;

    SetState(grRENDERSTATETEXTUREFILTER, grFILTERLINEAR);
    SetState(grRENDERSTATEZTESTENABLE, 0);
    SetState(grRENDERSTATEVERTEXALPHAENABLE, 1);
    SetState(grRENDERSTATEFOGENABLE, 0);
    // Only the drawn entries' corners are transformed: they are copied side
    // by side in draw order, entry i's at 4 i, and its indices moved there.
    for (uint32_t i = 0; i < drawn; ++i) {
        const PrimEntry& entry = g_batch.entries[g_batch.drawOrder[i]];
        std::memcpy(static_cast<void*>(&g_batch.drawVertices[4 * i]), entry.vertices, sizeof(GrIm3DVertex) * 4);
        const auto from = static_cast<int32_t>(entry.vertices - g_batch.vertices);
        for (int j = 0; j < 6; ++j)
            g_batch.drawIndices[6 * i + j] = static_cast<uint16_t>(entry.indices[j] - from + 4 * int32_t(i));
    }
    if (GrIm3DTransform(g_batch.drawVertices, drawn * 4, nullptr, grIM3D_VERTEXUV) == nullptr) return;
    uint32_t first = 0;
    while (first < drawn) {
        const PrimEntry& head = g_batch.entries[g_batch.drawOrder[first]];
        uint32_t end = first + 1;
        while (end < drawn && SameDraw(head, g_batch.entries[g_batch.drawOrder[end]])) ++end;
        SetDrawStates(*head.texture);
        GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, &g_batch.drawIndices[6 * first], 6 * (end - first));
        first = end;
    }
    GrIm3DEnd();
}

uint32_t PrimBatch_GetUsed() { return std::max(g_batch.used, g_batch.cursor); }

uint32_t PrimBatch_GetCapacity() { return g_batch.capacity; }

PrimEntry* PrimBatch_GetEntry(uint32_t index)
{
    return g_batch.entries != nullptr && index < g_batch.capacity ? &g_batch.entries[index] : nullptr;
}
