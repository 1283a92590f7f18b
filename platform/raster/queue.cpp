// The draw queue: draws on several threads queued with their primitives
// and drawn band by band by the workers in call order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/raster/row4.h"

namespace rs_draw {

// A draw on several threads does its vertex work and primitive set-up on the
// calling thread (Rs_Draw in raster.cpp, on the queue's copy of the state); its
// screen primitives are then copied into the queue, each with the lanes
// whose rows it may touch, and the draw is published as the next item of the
// workers' open stream (workers.cpp).  Lane l of n draws the rows of
// RowSet{l, n}, bands of eight rows dealt out in turn, so a thread runs draw
// after draw on its rows without waiting at each draw's end, and every pixel
// still sees the draws in the order they were made.  Clears are items too.
// The stream is closed (Rs_Finish) where the caller needs the pixels or
// changes what a queued draw reads, and when the queue is full.
//
// The queue's storage grows only while no stream is open, to what a stream
// needed up to a limit (a stream that would need more is closed and a new
// one begun), so a steady run of frames allocates nothing.  The copies of
// the state and texture views are taken before a draw's set-up, which reads
// them, and are kept until a stream closes with no draw being set up; the
// primitives, clears and items go at every close.

// Lanes per drawing thread: with more lanes than threads, a thread the
// system holds up keeps back fewer rows, the others taking the rest.
constexpr uint32_t kLanesPerThread = 2;

// Pixels queued (as the primitives' bounds count them) worth waking a
// sleeping worker for.
constexpr double kPixelsPerWake = 2048;

// Most of each kind the queue holds (past these a stream is closed).
constexpr size_t kMostDraws = 4096;
constexpr size_t kMostLevels = 1 << 16;
constexpr size_t kMostVertices = 1 << 17; // 144 bytes each
constexpr size_t kMostClears = 1024;

uint32_t LanesFor(uint32_t threads) { return std::min<uint32_t>(kMaxRasterThreads, threads * kLanesPerThread); }

uint64_t AllLanes(uint32_t lanes) { return lanes >= 64 ? ~0ull : (1ull << lanes) - 1; }

// The lanes drawing rows y0 .. y1 (inclusive, not negative).
uint64_t LanesOfRows(int32_t y0, int32_t y1, uint32_t lanes)
{
    if (y0 > y1) return 0;
    const uint32_t b0 = uint32_t(y0) >> RowSet::kShift, b1 = uint32_t(y1) >> RowSet::kShift;
    if (b1 - b0 + 1 >= lanes) return AllLanes(lanes);
    uint64_t m = 0;
    for (uint32_t b = b0; b <= b1; ++b) m |= 1ull << (b % lanes);
    return m;
}

// The lanes a primitive whose vertices lie between rows lo and hi may
// touch: a row more on either side than its pixel centres can reach.
uint64_t LanesOfPrimitive(const Context& ctx, float lo, float hi, uint32_t lanes)
{
    if (!(lo >= -kMaxScreen && hi <= kMaxScreen)) return AllLanes(lanes);
    const int32_t y0 = std::max(ctx.sy0, int32_t(std::floor(lo)) - 1);
    const int32_t y1 = std::min(ctx.sy1 - 1, int32_t(std::ceil(hi)) + 1);
    return LanesOfRows(y0, y1, lanes);
}

// The render and stage states of queued draws (consecutive draws with the
// same states share one copy).
struct StateArrays {
    DWORD renderStates[D3DRS_COUNT];
    DWORD stageStates[D3D_MAX_STAGES][D3DTSS_COUNT];
};

// A draw in the queue: the caller's state with its arrays, textures and
// texture levels pointing at the queue's copies, the pixel pipeline's
// context made from it, and where its primitives lie.
struct QueuedDraw {
    RsState state;
    RsTexture textures[D3D_MAX_STAGES];
    std::optional<Context> ctx;
    D3DPRIMITIVETYPE type = D3DPT_POINTLIST;
    uint32_t firstVertex = 0, vertexCount = 0, firstMask = 0;
    uint32_t levels = 0;    // texture levels copied
    bool ownArrays = false; // the state arrays copied for this draw, not shared with the one before
    uint64_t lanes = 0;     // lanes any of its primitives may touch
};

namespace {

struct QueuedClear {
    RsClear clear;
    uint8_t packed[4] = {}; // the colour in the target's format
    uint64_t lanes = 0;
};

struct QueueItem {
    bool clear = false;
    uint32_t index = 0; // into the draws or the clears
};

// Elements that keep their place while a stream is open: the store only
// grows between streams, and `used` counts what is in use.
template <class T>
struct Store {
    std::vector<T> slots;
    size_t used = 0;

    bool Fits(size_t n) const { return used + n <= slots.size(); }
    // What a stream that ran out of room would have needed (`used` and n
    // more): the store grows to it, or to twice its size, at most to `most`.
    // Then emptied by the close, it takes the next stream's whole need.
    void Grow(size_t need, size_t most)
    {
        if (need > slots.size() && slots.size() < most)
            slots.resize(std::min(most, std::max(need, 2 * slots.size() + 16)));
    }
};

#if VOST_RS_AVX2
// n copies of a word from `to` on (an address a multiple of 4), in stores
// of a whole cache line: the first reaches the next line's start, the last
// takes what is left.
[[gnu::target("avx512f")]] void FillWords512(void* to, size_t n, uint32_t word)
{
    auto* const at = static_cast<uint32_t*>(to);
    const __m512i v = _mm512_set1_epi32(int32_t(word));
    const size_t head = std::min(n, ((64 - (reinterpret_cast<uintptr_t>(at) & 63)) & 63) / 4);
    if (head) _mm512_mask_storeu_epi32(at, __mmask16((1u << head) - 1), v);
    size_t i = head;
    for (; i + 16 <= n; i += 16) _mm512_store_si512(at + i, v);
    if (i < n) _mm512_mask_storeu_epi32(at + i, __mmask16((1u << (n - i)) - 1), v);
}
#endif

// n copies of a 4-byte value (the targets' rows and the depth buffer keep
// their pixels aligned): a clear is mostly its stores' time, so they are
// a cache line each where the processor has AVX-512.
template <class T>
void FillRow(T* to, size_t n, T value)
{
    static_assert(sizeof(T) == 4);
#if VOST_RS_AVX2
    if (g_avx512 && (reinterpret_cast<uintptr_t>(to) & 3) == 0) {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        FillWords512(to, n, word);
        return;
    }
#endif
    std::fill_n(to, n, value);
}

void ClearRows(const QueuedClear& q, const RowSet& rows)
{
    const RsClear& c = q.clear;
    const RsFormatInfo* info = c.target.bits && (c.flags & D3DCLEAR_TARGET) ? RsFormat_Info(c.target.format) : nullptr;
    const uint32_t bpp = info ? info->bytesPerPixel : 0;
    const int32_t x0 = std::max(c.x0, 0);
    for (int32_t y = rows.First(std::max(c.y0, 0)); y < c.y1; y = rows.Next(y)) {
        if (info && uint32_t(y) < c.target.height) {
            uint8_t* row = c.target.bits + size_t(y) * c.target.pitch;
            const int32_t x1 = int32_t(std::min<int64_t>(c.x1, c.target.width));
            // Rows of the 16- and 32-bit targets are aligned to their pixels.
            if (bpp == 4 && x1 > x0) {
                uint32_t word;
                std::memcpy(&word, q.packed, 4);
                FillRow(reinterpret_cast<uint32_t*>(row) + x0, size_t(x1 - x0), word);
            } else if (bpp == 2 && x1 > x0) {
                uint16_t half;
                std::memcpy(&half, q.packed, 2);
                std::fill_n(reinterpret_cast<uint16_t*>(row) + x0, x1 - x0, half);
            } else {
                for (int32_t x = x0; x < x1; ++x) std::memcpy(row + size_t(x) * bpp, q.packed, bpp);
            }
        }
        // The depth buffer may be larger than the target, never smaller
        // where it is cleared.
        if (c.depth.depth && uint32_t(y) < c.depth.height) {
            const int32_t x1 = int32_t(std::min<int64_t>(c.x1, c.depth.width));
            if (x1 <= x0) continue;
            const size_t at = size_t(y) * c.depth.width + size_t(x0);
            if (c.flags & D3DCLEAR_ZBUFFER) FillRow(c.depth.depth + at, size_t(x1 - x0), c.z);
            if ((c.flags & D3DCLEAR_STENCIL) && c.depth.stencil) std::fill_n(c.depth.stencil + at, x1 - x0, c.stencil);
        }
    }
}

void NoWork(void*, uint32_t, uint32_t) {}

class DrawQueue {
public:
    DrawQueue()
    {
        // The workers first, so that they outlive the queue.
        RsWorkers_Run(1, NoWork, nullptr);
    }
    ~DrawQueue() { Finish(); }

    QueuedDraw* Snapshot(const RsState& given);
    bool Draw(QueuedDraw& draw, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims);
    void Clear(const RsClear& clear);
    void Finish()
    {
        setting_ = false;
        Close();
    }

private:
    void Close();
    void OpenFor(uint32_t threads);
    void Publish(double pixels);
    static void RunItem(void* arg, uint32_t item, uint32_t lane, uint32_t lanes);

    bool open_ = false;
    uint32_t threads_ = 0, lanes_ = 1; // of the open stream
    double unwoken_ = 0;               // pixels published since the last wake-up
    bool setting_ = false;             // a draw is between its snapshot and Draw
    Store<QueuedDraw> draws_;
    Store<StateArrays> arrays_;
    Store<RsTexLevel> levels_;
    Store<ScreenVtx> vertices_;
    Store<uint64_t> masks_; // the lanes of each queued primitive
    Store<QueuedClear> clears_;
    Store<QueueItem> items_;
};

DrawQueue& TheQueue()
{
    static DrawQueue queue;
    return queue;
}

void DrawQueue::Close()
{
    if (open_) {
        RsWorkers_Close();
        open_ = false;
    }
    items_.used = clears_.used = vertices_.used = masks_.used = 0;
    unwoken_ = 0;
    if (!setting_) draws_.used = arrays_.used = levels_.used = 0;
}

void DrawQueue::OpenFor(uint32_t threads)
{
    if (open_) return;
    threads_ = threads, lanes_ = LanesFor(threads);
    RsWorkers_Open(threads_, lanes_, RunItem, this);
    open_ = true;
}

// Publishes the items so far, waking a worker for every so many pixels
// since the last wake-up.
void DrawQueue::Publish(double pixels)
{
    unwoken_ += pixels;
    const uint32_t wake = uint32_t(std::min(unwoken_ / kPixelsPerWake, double(threads_)));
    unwoken_ -= wake * kPixelsPerWake;
    RsWorkers_Publish(uint32_t(items_.used), wake);
}

QueuedDraw* DrawQueue::Snapshot(const RsState& given)
{
    setting_ = false; // a draw set up before and never queued left nothing behind
    if (given.threads <= 1) {
        Close();
        return nullptr;
    }
    if (open_ && given.threads != threads_) Close();
    size_t levels = 0;
    for (const RsTexture* t : given.textures)
        if (t) levels += size_t(t->levelCount) * (t->cube ? 6 : 1);
    if (!draws_.Fits(1) || !arrays_.Fits(1) || !levels_.Fits(levels)) {
        const size_t draws = draws_.used + 1, arrays = arrays_.used + 1, allLevels = levels_.used + levels;
        Close();
        draws_.Grow(draws, kMostDraws), arrays_.Grow(arrays, kMostDraws), levels_.Grow(allLevels, kMostLevels);
        if (!draws_.Fits(1) || !arrays_.Fits(1) || !levels_.Fits(levels)) return nullptr;
    }
    QueuedDraw& d = draws_.slots[draws_.used];
    d.state = given;
    StateArrays& copy = arrays_.slots[arrays_.used];
    std::memcpy(copy.renderStates, given.renderStates, sizeof copy.renderStates);
    std::memcpy(copy.stageStates, given.stageStates, sizeof copy.stageStates);
    const StateArrays* arrays = &copy;
    d.ownArrays = true;
    if (arrays_.used > 0 && std::memcmp(&copy, &arrays_.slots[arrays_.used - 1], sizeof copy) == 0) {
        arrays = &arrays_.slots[arrays_.used - 1];
        d.ownArrays = false;
    }
    d.state.renderStates = arrays->renderStates;
    d.state.stageStates = arrays->stageStates;
    RsTexLevel* level = levels_.slots.data() + levels_.used;
    for (uint32_t s = 0; s < D3D_MAX_STAGES; ++s) {
        d.state.textures[s] = nullptr;
        if (const RsTexture* t = given.textures[s]) {
            const size_t n = size_t(t->levelCount) * (t->cube ? 6 : 1);
            std::copy_n(t->levels, n, level);
            d.textures[s] = {t->levelCount, t->cube, level};
            d.state.textures[s] = &d.textures[s];
            level += n;
        }
    }
    d.levels = uint32_t(levels);
    setting_ = true;
    return &d;
}

bool DrawQueue::Draw(QueuedDraw& d, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims)
{
    const size_t n = prims.size();
    const size_t per = type == D3DPT_POINTLIST ? 1 : type == D3DPT_LINELIST || type == D3DPT_LINESTRIP ? 2 : 3;
    const size_t primitives = n / per;
    if (!vertices_.Fits(n) || !masks_.Fits(primitives) || !items_.Fits(1)) {
        const size_t vertices = vertices_.used + n, masks = masks_.used + primitives, items = items_.used + 1;
        Close(); // the draw being set up keeps its copies
        vertices_.Grow(vertices, kMostVertices), masks_.Grow(masks, kMostVertices);
        items_.Grow(items, kMostDraws + kMostClears);
        if (!vertices_.Fits(n) || !masks_.Fits(primitives) || !items_.Fits(1)) {
            setting_ = false;
            return false;
        }
    }
    OpenFor(d.state.threads);
    // What the rows read of each vertex: position, depth, 1/w and the
    // attributes the draw interpolates.
    const size_t bytes = offsetof(ScreenVtx, attr) + sizeof(float) * size_t(ctx.attrCount);
    ScreenVtx* to = vertices_.slots.data() + vertices_.used;
    // The usual single-stage vertex in a copy of known size (no library call).
    constexpr size_t kSingleStage = offsetof(ScreenVtx, attr) + sizeof(float) * (kAttrTex + 3);
    if (bytes == kSingleStage)
        for (size_t i = 0; i < n; ++i) std::memcpy(&to[i], &prims.data()[i], kSingleStage);
    else
        for (size_t i = 0; i < n; ++i) std::memcpy(&to[i], &prims.data()[i], bytes);
    uint64_t* masks = masks_.slots.data() + masks_.used;
    uint64_t all = 0;
    for (size_t p = 0; p < primitives; ++p) {
        const ScreenVtx* v = &prims.data()[p * per];
        float lo = v[0].y, hi = v[0].y;
        for (size_t k = 1; k < per; ++k) lo = std::min(lo, v[k].y), hi = std::max(hi, v[k].y);
        masks[p] = LanesOfPrimitive(ctx, lo, hi, lanes_);
        all |= masks[p];
    }
    setting_ = false;
    if (all == 0) return true; // nothing on the target
    d.ctx.emplace(ctx);
    d.type = type;
    d.firstVertex = uint32_t(vertices_.used), d.vertexCount = uint32_t(n), d.firstMask = uint32_t(masks_.used);
    d.lanes = all;
    // Read by the set-up alone, and only during the call.
    d.state.lights = nullptr, d.state.lightCount = 0, d.state.shaderConstants = nullptr;
    vertices_.used += n, masks_.used += primitives, levels_.used += d.levels, arrays_.used += d.ownArrays;
    items_.slots[items_.used++] = {false, uint32_t(draws_.used++)};
    Publish(prims.area);
    return true;
}

void DrawQueue::Clear(const RsClear& clear)
{
    setting_ = false;
    QueuedClear q{clear};
    if (clear.target.bits && (clear.flags & D3DCLEAR_TARGET))
        RsPixel_Write(clear.target.format, q.packed, clear.colour);
    if (clear.threads <= 1) {
        Close();
        ClearRows(q, RowSet{});
        return;
    }
    if (open_ && clear.threads != threads_) Close();
    if (!clears_.Fits(1) || !items_.Fits(1)) {
        const size_t clears = clears_.used + 1, items = items_.used + 1;
        Close();
        clears_.Grow(clears, kMostClears), items_.Grow(items, kMostDraws + kMostClears);
    }
    OpenFor(clear.threads);
    q.lanes = LanesOfRows(std::max(clear.y0, 0), clear.y1 - 1, lanes_);
    if (q.lanes == 0) return;
    clears_.slots[clears_.used] = q;
    items_.slots[items_.used++] = {true, uint32_t(clears_.used++)};
    Publish(double(clear.x1 - clear.x0) * double(clear.y1 - clear.y0));
}

void DrawQueue::RunItem(void* arg, uint32_t item, uint32_t lane, uint32_t lanes)
{
    const DrawQueue& q = *static_cast<const DrawQueue*>(arg);
    const QueueItem& it = q.items_.slots[item];
    const uint64_t bit = 1ull << lane;
    const RowSet rows{lane, lanes};
    if (it.clear) {
        const QueuedClear& c = q.clears_.slots[it.index];
        if (c.lanes & bit) ClearRows(c, rows);
        return;
    }
    const QueuedDraw& d = q.draws_.slots[it.index];
    if (!(d.lanes & bit)) return;
    const Context& ctx = *d.ctx;
    const ScreenVtx* v = q.vertices_.slots.data() + d.firstVertex;
    const uint64_t* masks = q.masks_.slots.data() + d.firstMask;
    switch (d.type) {
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: {
        PerspectiveRows perspective;
        PerspectiveRows* const draw = PerspectiveDrawOf(ctx, &perspective);
        for (uint32_t p = 0; p < d.vertexCount / 3; ++p)
            if (masks[p] & bit) RasterTriangle(ctx, &v[3 * p], &v[3 * p + 1], &v[3 * p + 2], rows, draw);
        break;
    }
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP:
        for (uint32_t p = 0; p < d.vertexCount / 2; ++p)
            if (masks[p] & bit) RasterLine(ctx, v[2 * p], v[2 * p + 1], rows);
        break;
    default:
        for (uint32_t p = 0; p < d.vertexCount; ++p)
            if (masks[p] & bit) RasterPoint(ctx, v[p], rows);
        break;
    }
}
} // namespace

QueuedDraw* Queue_Snapshot(const RsState& given) { return TheQueue().Snapshot(given); }

const RsState& Queue_State(const QueuedDraw& draw) { return draw.state; }

bool Queue_Draw(QueuedDraw& draw, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims)
{
    return TheQueue().Draw(draw, ctx, type, prims);
}

} // namespace rs_draw

using namespace rs_draw;

void Rs_Clear(const RsClear& clear) { TheQueue().Clear(clear); }

void Rs_Finish() { TheQueue().Finish(); }
