#include "render/toolkit/gt2dpath.h"

#include <cmath>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/freelist.h"
#include "render/core/immediate.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/gt2d_local.h"

namespace {

// Path module state; Gt2dOpen to Gt2dClose.
struct PathModule {
    GrFreeList* paths;
    Gt2dPath* scratch; // where curved sub-paths are flattened before a stroke
};

PathModule g_path;

// A joint whose two normals are (nearly) opposite has no finite mitre.
constexpr float kMitreDenominatorMin = 1e-6f;
// Squared lengths outside this range are treated as zero-length segments:
// below it the table reciprocal square root has no meaningful answer and
// above it the squares are no longer finite.
constexpr float kLength2Min = 1e-30f;
constexpr float kLength2Max = 1e30f;
bool Editable(const Gt2dPath* sub) { return sub->count < 0 && sub->list; }

std::int32_t Count(const Gt2dPath* sub) { return Editable(sub) ? sub->list->numElementsFilled : sub->count; }

Gt2dPathSegment* Segments(const Gt2dPath* sub)
{
    return Editable(sub) ? reinterpret_cast<Gt2dPathSegment*>(sub->list->listElements) : sub->block;
}

Gt2dPath* NewRecord()
{
    if (!g_path.paths) {
        return nullptr;
    }
    auto* sub = static_cast<Gt2dPath*>(GrFreeListAlloc(g_path.paths));
    if (!sub) {
        return nullptr;
    }
    *sub = Gt2dPath{};
    sub->flat = 1;
    sub->tail = sub;
    sub->list = GrSListCreate(sizeof(Gt2dPathSegment));
    if (!sub->list) {
        GrFreeListFree(g_path.paths, sub);
        return nullptr;
    }
    sub->count = -1;
    return sub;
}

void FreeRecord(Gt2dPath* sub)
{
    if (sub->list) {
        GrSListDestroy(sub->list);
    }
    if (sub->block) {
        GrFree(sub->block);
    }
    GrFreeListFree(g_path.paths, sub);
}

// The tail sub-path when it can take commands.
Gt2dPath* EditableTail(Gt2dPath* path)
{
    if (!path || !path->tail || !Editable(path->tail)) {
        return nullptr;
    }
    return path->tail;
}

Gt2dPathSegment* NewSegment(Gt2dPath* sub) { return static_cast<Gt2dPathSegment*>(GrSListGetNewEntry(sub->list)); }

void AppendMove(Gt2dPath* sub, float x, float y)
{
    if (Gt2dPathSegment* s = NewSegment(sub)) {
        *s = Gt2dPathSegment{gt2dPATHMOVE, x, y, 0, 0, 0};
    }
}

// The mitre of normals a (arriving) and b (leaving): their sum scaled so
// that its projection onto a is 1.  False when the turn is too sharp to
// have one.
bool Mitre(float ax, float ay, float bx, float by, float* mx, float* my)
{
    const float sx = ax + bx;
    const float sy = ay + by;
    const float d = ax * sx + ay * sy;
    if (!(d > kMitreDenominatorMin)) {
        return false;
    }
    *mx = sx / d;
    *my = sy / d;
    return true;
}

// Appends a point of `type` joined to the last point of `sub` by a straight
// piece.  A line applies the joint rule at the previous point; curve control
// points do not.  A piece of no length takes the previous point's normal,
// leaves the previous point alone and adds no distance.
void AppendPiece(Gt2dPath* sub, std::uint32_t type, float x, float y, bool joint)
{
    const std::int32_t n = Count(sub);
    if (n == 0) {
        AppendMove(sub, x, y);
        return;
    }
    Gt2dPathSegment* s = NewSegment(sub);
    if (!s) {
        return;
    }
    Gt2dPathSegment& p = Segments(sub)[n - 1];
    const float dx = x - p.x;
    const float dy = y - p.y;
    const float length2 = dx * dx + dy * dy;
    *s = Gt2dPathSegment{type, x, y, p.nx, p.ny, p.distance};
    if (!(length2 > kLength2Min && length2 < kLength2Max)) {
        return;
    }
    const float inverse = GrInvSqrt(length2);
    s->nx = dy * inverse;
    s->ny = -dx * inverse;
    s->distance = p.distance + GrSqrt(length2);
    if (!joint) {
        return;
    }
    if (n < 2 || !Mitre(p.nx, p.ny, s->nx, s->ny, &p.nx, &p.ny)) {
        p.nx = s->nx;
        p.ny = s->ny;
    }
}

void AppendLine(Gt2dPath* sub, float x, float y) { AppendPiece(sub, gt2dPATHLINE, x, y, true); }

void CloseSub(Gt2dPath* sub)
{
    std::int32_t n = Count(sub);
    if (n > 0) {
        {
            const Gt2dPathSegment first = Segments(sub)[0];
            const Gt2dPathSegment& last = Segments(sub)[n - 1];
            if (last.x != first.x || last.y != first.y) {
                AppendLine(sub, first.x, first.y);
                n = Count(sub);
            }
        }
        // The start joint: the closing piece arrives at the first point.
        Gt2dPathSegment& first = Segments(sub)[0];
        Gt2dPathSegment& last = Segments(sub)[n - 1];
        float mx, my;
        if (Mitre(first.nx, first.ny, last.nx, last.ny, &mx, &my)) {
            last.nx = mx;
            last.ny = my;
        } else {
            last.nx = first.nx;
            last.ny = first.ny;
        }
        first.nx = last.nx;
        first.ny = last.ny;
    }
    sub->closed = 1;
}

std::uint32_t Edge(const Gt2dBrush* brush, bool top, float t)
{
    if (!(brush->flags & gt2dBRUSHMANYCOLOURS)) {
        return Gt2dBrushSingleColour(brush);
    }
    return top ? Gt2dBrushTopColour(brush, t) : Gt2dBrushBottomColour(brush, t);
}

// The bands of a path's sub-paths (one transformation) gathered into one
// indexed triangle list, each band's triangles in order and as the device
// makes them of a strip (every second one with its last two corners
// swapped), so that the pixels are those of one strip per band.
struct StrokeBatch {
    GrIm3DVertex* buffer = nullptr; // kGt2dVertexBufferSize
    const GrMatrix* matrix = nullptr;
    std::int32_t vertices = 0;
    std::int32_t indices = 0;
    std::uint16_t index[3 * kGt2dVertexBufferSize];
};

void DrawBatch(StrokeBatch& b)
{
    if (b.indices > 0 &&
        GrIm3DTransform(b.buffer, static_cast<std::uint32_t>(b.vertices), b.matrix, Gt2dGetTransformFlags())) {
        GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, b.index, static_cast<std::uint32_t>(b.indices));
        GrIm3DEnd();
    }
    b.vertices = b.indices = 0;
}

// Adds one flattened sub-path's band of triangles to the batch.
void StrokeSegments(StrokeBatch& b, const Gt2dPathSegment* segments, std::int32_t n, float inset,
                    const Gt2dBrush* brush)
{
    if (n <= 0) {
        return;
    }
    const float total = segments[n - 1].distance;
    const float z = Gt2dGetLayerDepth();
    const float outer = brush->halfWidth + inset;
    const float inner = brush->halfWidth - inset;
    for (std::int32_t i = 0; i < n; ++i) {
        if (b.vertices + 2 > kGt2dVertexBufferSize) {
            // The buffer is full: drawn, and the band goes on from its last
            // segment again, so it stays joined.
            const std::int32_t last = b.vertices;
            DrawBatch(b);
            if (i > 0) {
                b.buffer[0] = b.buffer[last - 2];
                b.buffer[1] = b.buffer[last - 1];
                b.vertices = 2;
            }
        }
        const Gt2dPathSegment& s = segments[i];
        // A band of no length has no position along it: it takes the left
        // end's colour.
        const float t = total > 0.0f ? s.distance / total : 0.0f;
        const std::int32_t at = b.vertices;
        GrIm3DVertex& v0 = b.buffer[at];
        GrIm3DVertex& v1 = b.buffer[at + 1];
        v0.objVertex = {s.x - s.nx * outer, s.y - s.ny * outer, z};
        v1.objVertex = {s.x + s.nx * inner, s.y + s.ny * inner, z};
        v0.color = Edge(brush, true, t);
        v1.color = Edge(brush, false, t);
        if (brush->flags & gt2dBRUSHVARYINGUV) {
            v0.u = brush->topLeftUV.x + t * brush->topUVDelta.x;
            v0.v = brush->topLeftUV.y + t * brush->topUVDelta.y;
            v1.u = brush->bottomLeftUV.x + t * brush->bottomUVDelta.x;
            v1.v = brush->bottomLeftUV.y + t * brush->bottomUVDelta.y;
        }
        b.vertices += 2;
        if (i > 0) {
            // The strip's two triangles ending at this segment: the first
            // of an even place in the band, the second of an odd one.
            const auto p = static_cast<std::uint16_t>(at);
            std::uint16_t* out = b.index + b.indices;
            out[0] = static_cast<std::uint16_t>(p - 2), out[1] = static_cast<std::uint16_t>(p - 1), out[2] = p;
            out[3] = static_cast<std::uint16_t>(p - 1), out[4] = static_cast<std::uint16_t>(p + 1), out[5] = p;
            b.indices += 6;
        }
    }
}

} // namespace

bool Gt2dPathModuleOpen()
{
    g_path.paths = GrFreeListCreateAndPreallocate(sizeof(Gt2dPath), 32, 4, 1, nullptr);
    if (!g_path.paths) {
        return false;
    }
    g_path.scratch = NewRecord();
    if (!g_path.scratch) {
        Gt2dPathModuleClose();
        return false;
    }
    return true;
}

void Gt2dPathModuleClose()
{
    if (g_path.scratch) {
        Gt2dPathDestroy(g_path.scratch);
    }
    if (g_path.paths) {
        GrFreeListDestroy(g_path.paths);
    }
    g_path = PathModule{};
}

Gt2dPath* Gt2dPathCreate() { return NewRecord(); }

std::int32_t Gt2dPathDestroy(Gt2dPath* path)
{
    if (!path) {
        return 0;
    }
    while (path) {
        Gt2dPath* next = path->next;
        FreeRecord(path);
        path = next;
    }
    return 1;
}

Gt2dPath* Gt2dPathLock(Gt2dPath* path)
{
    for (Gt2dPath* sub = path; sub; sub = sub->next) {
        if (Editable(sub)) {
            continue;
        }
        GrSList* list = GrSListCreate(sizeof(Gt2dPathSegment));
        if (!list) {
            return nullptr;
        }
        if (sub->count > 0) {
            void* entries = GrSListGetNewEntries(list, sub->count);
            if (!entries) {
                GrSListDestroy(list);
                return nullptr;
            }
            std::memcpy(entries, sub->block, sizeof(Gt2dPathSegment) * static_cast<std::size_t>(sub->count));
        }
        if (sub->block) {
            GrFree(sub->block);
        }
        sub->block = nullptr;
        sub->list = list;
        sub->count = -1;
    }
    return path;
}

Gt2dPath* Gt2dPathUnlock(Gt2dPath* path)
{
    for (Gt2dPath* sub = path; sub; sub = sub->next) {
        if (!Editable(sub)) {
            continue;
        }
        const std::int32_t n = sub->list->numElementsFilled;
        sub->block = static_cast<Gt2dPathSegment*>(GrSListToArray(sub->list));
        sub->list = nullptr;
        sub->count = n;
    }
    return path;
}

Gt2dPath* Gt2dPathMoveto(Gt2dPath* path, float x, float y)
{
    Gt2dPath* tail = EditableTail(path);
    if (!tail) {
        return nullptr;
    }
    if (Count(tail) > 0) {
        Gt2dPath* sub = NewRecord();
        if (!sub) {
            return nullptr;
        }
        sub->next = tail->next;
        tail->next = sub;
        path->tail = sub;
        tail = sub;
    }
    AppendMove(tail, x, y);
    return path;
}

Gt2dPath* Gt2dPathLineto(Gt2dPath* path, float x, float y)
{
    Gt2dPath* tail = EditableTail(path);
    if (!tail) {
        return nullptr;
    }
    AppendLine(tail, x, y);
    return path;
}

Gt2dPath* Gt2dPathCurveto(Gt2dPath* path, float x1, float y1, float x2, float y2, float x3, float y3)
{
    Gt2dPath* tail = EditableTail(path);
    if (!tail) {
        return nullptr;
    }
    if (Count(tail) == 0) {
        AppendMove(tail, x1, y1);
    }
    AppendPiece(tail, gt2dPATHCURVE, x1, y1, true);
    AppendPiece(tail, gt2dPATHCURVE, x2, y2, false);
    AppendPiece(tail, gt2dPATHCURVE, x3, y3, false);
    tail->flat = 0;
    return path;
}

Gt2dPath* Gt2dPathClose(Gt2dPath* path)
{
    Gt2dPath* tail = EditableTail(path);
    if (!tail) {
        return nullptr;
    }
    CloseSub(tail);
    return path;
}

Gt2dPath* Gt2dPathRemoveLoneMoves(Gt2dPath* path)
{
    Gt2dPath* head = nullptr;
    Gt2dPath* last = nullptr;
    for (Gt2dPath* sub = path; sub;) {
        Gt2dPath* next = sub->next;
        if (Count(sub) == 1) {
            FreeRecord(sub);
        } else {
            sub->next = nullptr;
            if (last) {
                last->next = sub;
            } else {
                head = sub;
            }
            last = sub;
        }
        sub = next;
    }
    if (head) {
        head->tail = last;
    }
    return head;
}

Gt2dPath* Gt2dPathFlattenInto(Gt2dPath* dest, const Gt2dPath* source)
{
    Gt2dPath* d = EditableTail(dest);
    if (!d) {
        return dest;
    }
    const std::int32_t n = Count(source);
    const Gt2dPathSegment* s = Segments(source);
    // Every point is appended afresh, so that each joint's mitre is worked
    // out once from the pieces that meet there in the flattened result (a
    // copied point would carry a mitre made with the control polygon, and
    // the next piece would mitre it a second time).
    for (std::int32_t i = 0; i < n; ++i) {
        if (s[i].type == gt2dPATHCURVE && i > 0 && i + 2 < n) {
            Gt2dBezierFlatten(d, {s[i - 1].x, s[i - 1].y}, {s[i].x, s[i].y}, {s[i + 1].x, s[i + 1].y},
                              {s[i + 2].x, s[i + 2].y}, Gt2dGetFlatteningDepth());
            i += 2;
        } else {
            AppendLine(d, s[i].x, s[i].y);
        }
    }
    if (source->closed) {
        CloseSub(d);
    }
    return dest;
}

void Gt2dBezierFlatten(Gt2dPath* dest, GrV2d p0, GrV2d p1, GrV2d p2, GrV2d p3, std::int32_t depth)
{
    if (--depth < 0) {
        AppendLine(dest, p3.x, p3.y);
        return;
    }
    // A control point is near the chord when its squared distance from the
    // chord's line, |w|^2 - (w.c)^2 / |c|^2, is below the tolerance.
    const float tolerance = Gt2dDeviceGetPixelTolerance();
    const GrV2d c = {p3.x - p0.x, p3.y - p0.y};
    const float c2 = c.x * c.x + c.y * c.y;
    auto near = [&](GrV2d p) {
        const GrV2d w = {p.x - p0.x, p.y - p0.y};
        const float wc = w.x * c.x + w.y * c.y;
        return (w.x * w.x + w.y * w.y - tolerance) * c2 < wc * wc;
    };
    if (near(p1) && near(p2)) {
        AppendLine(dest, p3.x, p3.y);
        return;
    }
    auto mid = [](GrV2d a, GrV2d b) { return GrV2d{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
    const GrV2d a = mid(p0, p1);
    const GrV2d b = mid(p1, p2);
    const GrV2d e = mid(p2, p3);
    const GrV2d ab = mid(a, b);
    const GrV2d be = mid(b, e);
    const GrV2d m = mid(ab, be);
    Gt2dBezierFlatten(dest, p0, a, ab, m, depth);
    Gt2dBezierFlatten(dest, m, be, e, p3, depth);
}

Gt2dPath* Gt2dPathFlatten(Gt2dPath* path)
{
    for (Gt2dPath* sub = path; sub; sub = sub->next) {
        if (sub->flat || !Editable(sub)) {
            continue;
        }
        Gt2dPath* scratch = Gt2dScratchPathReset();
        if (!scratch) {
            return path;
        }
        Gt2dPathFlattenInto(scratch, sub);
        GrSList* flattened = scratch->list;
        scratch->list = sub->list;
        sub->list = flattened;
        sub->closed = scratch->closed;
        sub->flat = 1;
        GrSListEmpty(scratch->list);
    }
    return path;
}

Gt2dPath* Gt2dPathStroke(Gt2dPath* path, const Gt2dBrush* brush)
{
    if (!brush || !path) {
        return path;
    }
    static StrokeBatch batch;
    batch.buffer = Gt2dGetVertexBuffer();
    batch.matrix = Gt2dDeviceGetTransform();
    batch.vertices = batch.indices = 0;
    if (!batch.buffer || !batch.matrix) {
        return path;
    }
    GrRenderStateSet(grRENDERSTATETEXTURERASTER, nullptr);
    for (const Gt2dPath* sub = path; sub; sub = sub->next) {
        const Gt2dPath* drawn = sub;
        if (!sub->flat) {
            Gt2dPath* scratch = Gt2dScratchPathReset();
            if (!scratch) {
                break;
            }
            Gt2dPathFlattenInto(scratch, sub);
            drawn = scratch;
        }
        StrokeSegments(batch, Segments(drawn), Count(drawn), sub->inset, brush);
    }
    DrawBatch(batch);
    return path;
}

Gt2dPathSegment* Gt2dPathGetSegments(const Gt2dPath* subPath, std::int32_t* count)
{
    *count = Count(subPath);
    return Segments(subPath);
}

Gt2dPath* Gt2dScratchPathReset()
{
    Gt2dPath* scratch = g_path.scratch;
    if (!scratch) {
        return nullptr;
    }
    Gt2dPathDestroy(scratch->next);
    scratch->next = nullptr;
    GrSListEmpty(scratch->list);
    scratch->closed = 0;
    scratch->flat = 1;
    scratch->tail = scratch;
    return scratch;
}
