#include "engine/graphics/frame.h"

#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/mesh.h"
#include "render/core/matrix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef VOST_VALIDATE
#define FRAME_VALIDATE(root) Frame_Validate(root)
#else
#define FRAME_VALIDATE(root) ((void)0)
#endif

namespace {

constexpr uint32_t kNameGrowth = 1024;
// Named destroys after which the next one compacts the name buffer.
constexpr uint32_t kDestroysBeforeCompaction = 1000;
// Stale chains up to this depth are recomputed from a stack array.
constexpr uint32_t kChainOnStack = 32;

// Engine session: Frame_Open .. Frame_Close, except the name buffer, which
// lives for the process (it is rebuilt by every compaction).
struct FrameModule {
    ObjectList* pool;
    char* names;            // shared name texts, each terminated
    uint32_t nameCapacity;  // bytes allocated
    uint32_t nameUsed;      // bytes in use
    uint32_t namedDestroys; // named frames destroyed since the last compaction
    FrameObjectRenderer renderer;
};

FrameModule g_frames;

uint32_t NameHash(const char* name) { return String_Hash(name, 0, 1); }

// Appends a text with its terminator to the name buffer; its offset, or
// kFrameUnnamed when the buffer cannot hold it. The buffer grows in whole
// steps of kNameGrowth, as many as the text needs.
uint32_t AppendName(const char* text)
{
    const size_t length = std::strlen(text) + 1;
    const uint64_t needed = uint64_t{g_frames.nameUsed} + length;
    if (needed > g_frames.nameCapacity) {
        const uint64_t capacity = (needed + kNameGrowth - 1) / kNameGrowth * kNameGrowth;
        if (capacity > UINT32_MAX) return kFrameUnnamed;
        char* grown = static_cast<char*>(Mem_ReallocAligned(g_frames.names, 4, capacity));
        if (grown == nullptr || Mem_GetSize(grown) < capacity) return kFrameUnnamed;
        g_frames.names = grown;
        g_frames.nameCapacity = static_cast<uint32_t>(capacity);
    }
    const uint32_t offset = g_frames.nameUsed;
    std::memcpy(g_frames.names + offset, text, length);
    g_frames.nameUsed = static_cast<uint32_t>(needed);
    return offset;
}

const char* NameText(const Frame* frame)
{
    if (frame->nameOffset == kFrameUnnamed || frame->nameOffset >= g_frames.nameUsed) return nullptr;
    return g_frames.names + frame->nameOffset;
}

int32_t AddNameLength(void* entry, void* data)
{
    if (const char* text = NameText(static_cast<Frame*>(entry))) *static_cast<uint64_t*>(data) += std::strlen(text) + 1;
    return 0;
}

// Re-appends a frame's name from the old buffer (the compaction's source).
int32_t CopyNameFrom(void* entry, void* data)
{
    auto* frame = static_cast<Frame*>(entry);
    if (frame->nameOffset == kFrameUnnamed) return 0;
    const char* old = static_cast<const char*>(data);
    const size_t length = std::strlen(old + frame->nameOffset) + 1;
    std::memcpy(g_frames.names + g_frames.nameUsed, old + frame->nameOffset, length);
    frame->nameOffset = g_frames.nameUsed;
    g_frames.nameUsed += static_cast<uint32_t>(length);
    return 0;
}

// Next frame after `frame` in a depth-first walk of the subtree of `root`;
// `descend` says whether the frame's children are visited. Null at the end.
Frame* NextInSubtree(Frame* frame, const Frame* root, bool descend)
{
    if (descend && frame->firstChild != nullptr) return frame->firstChild;
    while (frame != root) {
        if (frame->next != nullptr) return frame->next;
        frame = frame->parent;
    }
    return nullptr;
}

const Frame* NextInSubtree(const Frame* frame, const Frame* root, bool descend)
{
    return NextInSubtree(const_cast<Frame*>(frame), root, descend);
}

// world = local x parent world; a root's world is its local matrix.
void RecomputeWorld(Frame* frame)
{
    if (frame->parent != nullptr)
        Maths_Matrix4Multiply(&frame->world, &frame->local, &frame->parent->world);
    else
        frame->world = frame->local;
    frame->flags &= ~kFrameFlagStale;
}

// world x inverse(parent world) as the new local matrix; the parent's world
// is brought up to date first. A singular parent leaves the local matrix.
void LocalFromWorld(Frame* frame)
{
    Frame_UpdateWorldMatrix(frame->parent);
    Matrix4 inverse;
    if (Maths_Matrix4InvertAffine(&inverse, &frame->parent->world))
        Maths_Matrix4Multiply(&frame->local, &frame->world, &inverse);
}

// The world matrix has been written directly: derive the local matrix from
// it, then keep the world matrix as written.
void CommitWorld(Frame* frame)
{
    LocalFromWorld(frame);
    Frame_MarkDirty(frame);
    frame->flags &= ~kFrameFlagStale;
}

GrV3d PositionRow(const Matrix4& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }

void SetPositionRow(Matrix4* m, const GrV3d& p)
{
    m->m[3][0] = p.x;
    m->m[3][1] = p.y;
    m->m[3][2] = p.z;
}

void GetAtUp(const Matrix4& m, GrV3d* at, GrV3d* up)
{
    GrV3d a, u;
    Maths_MatrixGetAtUp(&m, &a, &u);
    if (at != nullptr) *at = a;
    if (up != nullptr) *up = u;
}

// a.world x inverse(b.world), both brought up to date; a.world alone when
// b's matrix cannot be inverted.
Matrix4 RelativeMatrix(Frame* a, Frame* b)
{
    Frame_UpdateWorldMatrix(a);
    Frame_UpdateWorldMatrix(b);
    Matrix4 inverse, relative = a->world;
    if (Maths_Matrix4InvertAffine(&inverse, &b->world)) Maths_Matrix4Multiply(&relative, &a->world, &inverse);
    return relative;
}

int32_t DestroyEach(void* entry, void*)
{
    Frame_DestroyHierarchy(static_cast<Frame*>(entry));
    return 0;
}

// One frame of the render walk, given its parent's world matrix; true when
// its children are to be visited.
bool RenderVisit(SubCamera* camera, Frame* cameraFrame, Frame* frame, const Matrix4& parentWorld)
{
    if (frame->flags & kFrameFlagSubtreeHidden) return false;
    if (frame->flags & kFrameFlagStale) {
        Maths_Matrix4Multiply(&frame->world, &frame->local, &parentWorld);
        frame->flags &= ~kFrameFlagStale;
    }
    frame->flags &= ~kFrameFlagCulled;
    if (frame->object != nullptr && !(frame->flags & (kFrameFlagObjectHidden | kFrameFlagSceneHidden))) {
        const FrameObjectRenderer draw = g_frames.renderer != nullptr ? g_frames.renderer : Mesh_Render;
        if (draw(camera, cameraFrame, frame->object, frame) == 0) {
            frame->flags |= kFrameFlagCulled;
            return false;
        }
    }
    return true;
}

} // namespace

// ---- Module --------------------------------------------------------------------

ObjectList* Frame_Open()
{
    Frame_Close();
    g_frames.pool = List_Create(sizeof(Frame), alignof(Frame));
    return g_frames.pool;
}

void Frame_Close()
{
    if (g_frames.pool == nullptr) return;
    List_ForEach(g_frames.pool, DestroyEach, nullptr);
    List_Destroy(&g_frames.pool);
}

ObjectList* Frame_GetPool() { return g_frames.pool; }

void Frame_CompactNames()
{
    g_frames.namedDestroys = 0;
    uint64_t total = 0;
    List_ForEach(g_frames.pool, AddNameLength, &total);
    char* old = g_frames.names;
    if (total == 0) {
        Mem_Free(old);
        g_frames.names = nullptr;
        g_frames.nameCapacity = g_frames.nameUsed = 0;
        return;
    }
    // The new buffer is taken whole before the old one is let go, so a
    // failed allocation leaves every name where it was.
    const uint64_t capacity = (total + kNameGrowth - 1) / kNameGrowth * kNameGrowth;
    char* fresh = static_cast<char*>(Mem_AllocAligned(capacity, 4));
    if (fresh == nullptr) return;
    g_frames.names = fresh;
    g_frames.nameCapacity = static_cast<uint32_t>(capacity);
    g_frames.nameUsed = 0;
    List_ForEach(g_frames.pool, CopyNameFrom, old);
    Mem_Free(old);
}

uint32_t Frame_GetNameBufferUsed(uint32_t* capacity)
{
    if (capacity != nullptr) *capacity = g_frames.nameCapacity;
    return g_frames.nameUsed;
}

// ---- Creation and the hierarchy ------------------------------------------------

Frame* Frame_Create(Frame* parent)
{
    auto* frame = static_cast<Frame*>(List_Alloc(g_frames.pool));
    if (frame == nullptr) return nullptr;
    Maths_Matrix4Identity(&frame->local);
    Maths_Matrix4Identity(&frame->world);
    frame->nameOffset = kFrameUnnamed;
    frame->opacity = 255.0f;
    frame->flags = kFrameFlagStale;
    Frame_AddChild(frame, parent);
    FRAME_VALIDATE(frame);
    return frame;
}

void Frame_Destroy(Frame** frame)
{
    if (frame == nullptr) return;
    if (*frame != nullptr) Frame_DestroyHierarchy(*frame);
    *frame = nullptr;
}

uint32_t Frame_DestroyHierarchy(Frame* frame)
{
    if (frame == nullptr) return List_GetCount(g_frames.pool);
    // The children become roots: their world matrices no longer include
    // this frame's.
    for (Frame* child = frame->firstChild; child != nullptr; child = child->next) {
        child->parent = nullptr;
        Frame_MarkDirty(child);
    }
    frame->firstChild = nullptr;
    if (frame->nameOffset != kFrameUnnamed) {
        if (g_frames.namedDestroys++ > kDestroysBeforeCompaction) Frame_CompactNames();
        frame->nameOffset = kFrameUnnamed;
    }
    Frame_Detach(frame);
    // A frame orphaned by its parent's destruction is still in a sibling
    // chain with no parent to own it; its neighbours must not keep pointing
    // at a record that goes back to the pool.
    if (frame->previous != nullptr) frame->previous->next = frame->next;
    if (frame->next != nullptr) frame->next->previous = frame->previous;
    return List_Free(g_frames.pool, frame);
}

Frame* Frame_GetParent(const Frame* frame) { return frame != nullptr ? frame->parent : nullptr; }

void Frame_SetParent(Frame* frame, Frame* parent)
{
    if (frame == nullptr) return;
    Frame_Detach(frame);
    Frame_AddChild(frame, parent);
}

void Frame_AddChild(Frame* frame, Frame* parent)
{
    if (frame == nullptr) return;
    if (parent != nullptr) {
        frame->parent = parent;
        frame->previous = nullptr;
        frame->next = parent->firstChild;
        if (parent->firstChild != nullptr) parent->firstChild->previous = frame;
        parent->firstChild = frame;
    }
    Frame_MarkDirty(frame);
}

void Frame_Detach(Frame* frame)
{
    if (frame == nullptr || frame->parent == nullptr) return;
    if (frame->previous != nullptr)
        frame->previous->next = frame->next;
    else
        frame->parent->firstChild = frame->next;
    if (frame->next != nullptr) frame->next->previous = frame->previous;
    frame->parent = frame->previous = frame->next = nullptr;
    // A root's world matrix is its local matrix from now on.
    Frame_MarkDirty(frame);
}

void Frame_ForAll(Frame* frame, FrameCallback callback, void* data)
{
    if (frame == nullptr || callback == nullptr) return;
    callback(frame, data);
    for (Frame *child = frame->firstChild, *next; child != nullptr; child = next) {
        next = child->next;
        Frame_ForAll(child, callback, data);
    }
}

// ---- Names, object, flags, opacity ---------------------------------------------

void Frame_SetName(Frame* frame, const char* name)
{
    if (frame == nullptr) return;
    if (name == nullptr) {
        frame->nameOffset = kFrameUnnamed;
        return;
    }
    const uint32_t offset = AppendName(name);
    if (offset == kFrameUnnamed) return;
    frame->nameOffset = offset;
    frame->nameHash = NameHash(name);
}

int32_t Frame_GetName(const Frame* frame, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    const char* text = frame != nullptr ? NameText(frame) : nullptr;
    if (text == nullptr) return 0;
    const size_t length = std::min<size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 1;
}

Frame* Frame_FindByName(Frame* root, const char* name)
{
    return name != nullptr ? Frame_FindByHash(root, NameHash(name)) : nullptr;
}

Frame* Frame_FindByHash(Frame* root, uint32_t hash)
{
    if (hash == 0) return nullptr;
    for (Frame* frame = root; frame != nullptr; frame = NextInSubtree(frame, root, true)) {
        if (frame->nameOffset != kFrameUnnamed && frame->nameHash == hash) return frame;
    }
    return nullptr;
}

Mesh* Frame_GetObject(const Frame* frame) { return frame != nullptr ? frame->object : nullptr; }

void Frame_SetObject(Frame* frame, Mesh* object)
{
    if (frame != nullptr) frame->object = object;
}

void Frame_SetUserValue(Frame* frame, uintptr_t value)
{
    if (frame != nullptr) frame->userValue = value;
}

uintptr_t Frame_GetUserValue(const Frame* frame) { return frame != nullptr ? frame->userValue : 0; }

void Frame_SetFlags(Frame* frame, uint32_t bits, int32_t on)
{
    if (frame != nullptr) frame->flags = String_SetBits(frame->flags, bits, on);
}

void Frame_SetObjectHidden(Frame* frame, int32_t on) { Frame_SetFlags(frame, kFrameFlagObjectHidden, on); }

void Frame_SetOpacity(Frame* frame, float fraction)
{
    const float opacity = fraction * 255.0f;
    for (Frame* f = frame; f != nullptr; f = NextInSubtree(f, frame, true)) f->opacity = opacity;
}

// ---- Local placement ------------------------------------------------------------

void Frame_MarkDirty(Frame* frame)
{
    // Below the frame, a stale frame's subtree is stale already. The frame
    // itself is always looked through: a stale root keeps its stale bit
    // while the getters bring its children up to date, so its children may
    // be current although it is not.
    for (Frame* f = frame; f != nullptr;) {
        const bool wasStale = (f->flags & kFrameFlagStale) != 0;
        f->flags |= kFrameFlagStale;
        f = NextInSubtree(f, frame, f == frame || !wasStale);
    }
}

void Frame_GetMatrix(const Frame* frame, Matrix4* out)
{
    if (frame != nullptr && out != nullptr) *out = frame->local;
}

void Frame_CopyLocalMatrix(const Frame* frame, Matrix4* out) { Frame_GetMatrix(frame, out); }

void Frame_SetMatrix(Frame* frame, const Matrix4* matrix)
{
    if (frame == nullptr || matrix == nullptr) return;
    frame->local = *matrix;
    Frame_MarkDirty(frame);
}

void Frame_SetLocalMatrix(Frame* frame, const Matrix4* matrix) { Frame_SetMatrix(frame, matrix); }

void Frame_GetPosition(const Frame* frame, GrV3d* out)
{
    if (frame != nullptr && out != nullptr) *out = PositionRow(frame->local);
}

void Frame_SetPosition(Frame* frame, const GrV3d* position)
{
    if (frame == nullptr || position == nullptr) return;
    SetPositionRow(&frame->local, *position);
    Frame_MarkDirty(frame);
}

void Frame_Scale(Frame* frame, float sx, float sy, float sz, int32_t pre)
{
    if (frame == nullptr) return;
    Matrix4 s;
    Maths_Matrix4Identity(&s);
    s.m[0][0] = sx;
    s.m[1][1] = sy;
    s.m[2][2] = sz;
    if (pre)
        Maths_Matrix4Multiply(&frame->local, &s, &frame->local);
    else
        Maths_Matrix4Multiply(&frame->local, &frame->local, &s);
    Frame_MarkDirty(frame);
}

void Frame_Rotate(Frame* frame, const GrV3d* axis, float angle, int32_t pre)
{
    if (frame == nullptr || axis == nullptr) return;
    Matrix4 r;
    Maths_Matrix4FromAxisAngle(&r, axis, angle, nullptr);
    if (pre)
        Maths_Matrix4Multiply(&frame->local, &r, &frame->local);
    else
        Maths_Matrix4Multiply(&frame->local, &frame->local, &r);
    Frame_MarkDirty(frame);
}

void Frame_SetRotation(Frame* frame, const GrV3d* axis, float angle)
{
    if (frame == nullptr || axis == nullptr) return;
    const GrV3d position = PositionRow(frame->local);
    Maths_Matrix4FromAxisAngle(&frame->local, axis, angle, &position);
    Frame_MarkDirty(frame);
}

void Frame_SetOrientation(Frame* frame, const GrV3d* at, const GrV3d* up)
{
    if (frame == nullptr || at == nullptr || up == nullptr) return;
    const GrV3d position = PositionRow(frame->local);
    Maths_MatrixFromAtUpPos(&frame->local, &position, at, up);
    Frame_MarkDirty(frame);
}

void Frame_GetAxes(const Frame* frame, GrV3d* at, GrV3d* up)
{
    if (frame != nullptr) GetAtUp(frame->local, at, up);
}

// ---- World placement ------------------------------------------------------------

void Frame_UpdateWorldMatrix(Frame* frame)
{
    if (frame == nullptr) return;
    // The stale chain runs up to the first current ancestor, or through the
    // root when every frame above is stale.
    uint32_t depth = 0;
    for (const Frame* f = frame; f != nullptr && (f->flags & kFrameFlagStale); f = f->parent) ++depth;
    if (depth == 0) return;
    // The chain is recomputed from its top-most frame down.
    Frame* onStack[kChainOnStack];
    Frame** chain = depth <= kChainOnStack
                        ? onStack
                        : static_cast<Frame**>(Mem_AllocAligned(depth * sizeof(Frame*), alignof(Frame*)));
    if (chain != nullptr) {
        Frame* f = frame;
        for (uint32_t i = 0; i < depth; ++i, f = f->parent) chain[i] = f;
        for (uint32_t i = depth; i-- > 0;) RecomputeWorld(chain[i]);
        if (chain != onStack) Mem_Free(chain);
        return;
    }
    // Out of memory for a very deep chain: find each frame by climbing from
    // the bottom again (quadratic, but needs no memory).
    for (uint32_t i = depth; i-- > 0;) {
        Frame* f = frame;
        for (uint32_t up = 0; up < i; ++up) f = f->parent;
        RecomputeWorld(f);
    }
}

void Frame_GetWorldMatrix(Frame* frame, Matrix4* out)
{
    if (frame == nullptr || out == nullptr) return;
    Frame_UpdateWorldMatrix(frame);
    *out = frame->world;
}

void Frame_GetWorldPosition(Frame* frame, GrV3d* out)
{
    if (frame == nullptr || out == nullptr) return;
    Frame_UpdateWorldMatrix(frame);
    *out = PositionRow(frame->world);
}

void Frame_GetWorldAxes(Frame* frame, GrV3d* at, GrV3d* up)
{
    if (frame == nullptr) return;
    Frame_UpdateWorldMatrix(frame);
    GetAtUp(frame->world, at, up);
}

void Frame_GetGrMatrix(Frame* frame, GrMatrix* out)
{
    if (frame == nullptr || out == nullptr) return;
    Frame_UpdateWorldMatrix(frame);
    const Matrix4& w = frame->world;
    out->right = {w.m[0][0], w.m[0][1], w.m[0][2]};
    out->up = {w.m[1][0], w.m[1][1], w.m[1][2]};
    out->at = {w.m[2][0], w.m[2][1], w.m[2][2]};
    out->pos = {w.m[3][0], w.m[3][1], w.m[3][2]};
    GrMatrixUpdate(out);
}

void Frame_SetWorldPosition(Frame* frame, const GrV3d* position)
{
    if (frame == nullptr || position == nullptr) return;
    if (frame->parent == nullptr) {
        Frame_SetPosition(frame, position);
        return;
    }
    Frame_UpdateWorldMatrix(frame);
    SetPositionRow(&frame->world, *position);
    CommitWorld(frame);
}

void Frame_SetWorldOrientation(Frame* frame, const GrV3d* at, const GrV3d* up)
{
    if (frame == nullptr || at == nullptr || up == nullptr) return;
    if (frame->parent == nullptr) {
        Frame_SetOrientation(frame, at, up);
        return;
    }
    Frame_UpdateWorldMatrix(frame);
    const GrV3d position = PositionRow(frame->world);
    Maths_MatrixFromAtUpPos(&frame->world, &position, at, up);
    CommitWorld(frame);
}

void Frame_GetPositionRelativeTo(Frame* a, Frame* b, GrV3d* out)
{
    if (a == nullptr || b == nullptr || out == nullptr) return;
    *out = PositionRow(RelativeMatrix(a, b));
}

void Frame_TransformPointToWorld(Frame* frame, GrV3d* out, const GrV3d* in)
{
    if (frame == nullptr || out == nullptr || in == nullptr) return;
    Frame_UpdateWorldMatrix(frame);
    Maths_Matrix4TransformPoint(out, &frame->world, in);
}

void Frame_TransformPointBetween(Frame* a, Frame* b, GrV3d* out, const GrV3d* in)
{
    if (a == nullptr || b == nullptr || out == nullptr || in == nullptr) return;
    const Matrix4 relative = RelativeMatrix(a, b);
    Maths_Matrix4TransformPoint(out, &relative, in);
}

// ---- Rendering ------------------------------------------------------------------

int32_t Frame_Render(SubCamera* camera, Frame* cameraFrame, Frame* root)
{
    if (root == nullptr) return 0;
    Matrix4 identity;
    Maths_Matrix4Identity(&identity);
    // Depth first without recursion: a frame's parent world matrix is its
    // parent's, already brought up to date when the parent was visited.
    const bool rootVisited = RenderVisit(camera, cameraFrame, root, identity);
    for (Frame* frame = NextInSubtree(root, root, rootVisited); frame != nullptr;) {
        const bool descend = RenderVisit(camera, cameraFrame, frame, frame->parent->world);
        frame = NextInSubtree(frame, root, descend);
    }
    FRAME_VALIDATE(root);
    return rootVisited ? 1 : 0;
}

int32_t Frame_AnyCulled(const Frame* root)
{
    for (const Frame* frame = root; frame != nullptr; frame = NextInSubtree(frame, root, true)) {
        if (frame->flags & kFrameFlagCulled) return 1;
    }
    return 0;
}

void Frame_SetObjectRenderer(FrameObjectRenderer renderer) { g_frames.renderer = renderer; }

#ifdef VOST_VALIDATE
namespace {

void Check(bool ok, const char* rule)
{
    if (!ok) {
        std::fprintf(stderr, "Frame_Validate: invariant failed: %s\n", rule);
        std::abort();
    }
}

} // namespace

void Frame_Validate(const Frame* root)
{
    for (const Frame* frame = root; frame != nullptr; frame = NextInSubtree(frame, root, true)) {
        Check(frame->nameOffset == kFrameUnnamed || frame->nameOffset < g_frames.nameUsed, "name inside the buffer");
        Check(frame->firstChild == nullptr || frame->firstChild->previous == nullptr, "first child has no previous");
        for (const Frame* child = frame->firstChild; child != nullptr; child = child->next) {
            Check(child->parent == frame, "children point at their parent");
            Check(child->next == nullptr || child->next->previous == child, "sibling links agree");
            Check(!(frame->flags & kFrameFlagStale) || (child->flags & kFrameFlagStale),
                  "children of a stale frame are stale");
        }
    }
}
#endif
