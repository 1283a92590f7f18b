#include "physics/bvm/bvmcompiler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics/geometry/geometry.h"

phBvmCompilerParams::phBvmCompilerParams(int type) {
  splitter = {type == 0 ? 0.2f : type == 1 ? 0.05f : 0.1f, 1000, type == 1 ? 30 : 10, 5, 5};
  cost = {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f}};
  writer = {{0.5f, 0.2f, 1.0f}, {0.2f, 0.2f, 0.05f, 0.0f}, 4};
}

// ---------------------------------------------------------------------------
// Mesh source

uint32_t phBvmMeshSource::getNumPrimitives() const {
  uint32_t n = 0;
  for (uint32_t g = 0; g < m_count; ++g) n += m_geometries[g]->getTriangleCount();
  return n;
}

void phBvmMeshSource::fillPrimitives(phBvmPrimitiveRecord* records) const {
  for (uint32_t g = 0; g < m_count; ++g)
    for (uint32_t t = 0; t < m_geometries[g]->getTriangleCount(); ++t) *records++ = {t, g, 0.0f, 0.0f};
}

void phBvmMeshSource::projectAndStore(const phVector4& dir, phBvmPrimitiveRecord* records, uint32_t n, float* min,
                                      float* max) const {
  float lo = 1.0e7f, hi = -1.0e7f;
  for (uint32_t i = 0; i < n; ++i) {
    phBvmPrimitiveRecord& r = records[i];
    const phGeometry* g = m_geometries[r.source];
    const uint16_t* tri = g->getTriangle(r.key);
    float a = 1.0e30f, b = -1.0e30f;
    for (int c = 0; c < 3; ++c) {
      const float p = phDot(dir, g->getVertices()[tri[c]]);
      a = std::min(a, p);
      b = std::max(b, p);
    }
    r.min = a;
    r.max = b;
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  *min = lo;
  *max = hi;
}

int phBvmMeshSource::getProperties(const phBvmPrimitiveRecord& record, uint32_t* property0) const {
  *property0 = record.source;
  return 1;
}

// ---------------------------------------------------------------------------
// Compiler.  Top-down median splits along the widest axis of the primitive
// centres, written back to front while the recursion unwinds: a node decides
// its frame (rescale, base, property) on the way down and emits its own
// instructions after both children.

namespace {

// Integer units a primitive's box is widened by on each side: the walkers
// convert their queries in single precision, which near 2^24 is good to a
// couple of units.
constexpr int32_t kPad = 4;
constexpr int32_t kIntMax = 255 * 65536 - 1;

struct Prim {
  uint32_t key;
  uint32_t prop;
  int32_t lo[3], hi[3];  // inclusive integer box
  float centre[3];
};

struct NodeFrame {
  int32_t off[3];
  int32_t shift;
  uint32_t base;
  uint32_t prop;
  int64_t known[3][2];  // integer interval [lo, hi) the ancestors already bound
};

struct Builder {
  std::vector<Prim> prims;
  phBvmCodeBuffer out;

  void extent(uint32_t b, uint32_t e, int32_t lo[3], int32_t hi[3]) const {
    for (int a = 0; a < 3; ++a) {
      lo[a] = kIntMax;
      hi[a] = 0;
    }
    for (uint32_t i = b; i < e; ++i)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], prims[i].lo[a]);
        hi[a] = std::max(hi[a], prims[i].hi[a]);
      }
  }

  // Bounds for the axes where the node is narrower than what its ancestors
  // already say; inner nodes only when that saves a good share of the range.
  // Emitted back to front, so the caller calls this after the node's body.
  void bounds(NodeFrame& f, const int32_t lo[3], const int32_t hi[3], bool terminal) {
    const int cb = 16 - f.shift;
    for (int a = 2; a >= 0; --a) {
      const int64_t cl = (int64_t{lo[a]} - f.off[a]) >> cb, ch = ((int64_t{hi[a]} - f.off[a]) >> cb) + 1;
      const int64_t kl = std::max<int64_t>(0, (f.known[a][0] - f.off[a]) >> cb);
      const int64_t kh = std::min<int64_t>(255, ((f.known[a][1] - f.off[a] + (int64_t{1} << cb) - 1) >> cb));
      const int64_t gain = (kh - kl) - (ch - cl);
      if (gain <= 0) continue;
      if (!terminal && gain < std::max<int64_t>(2, (kh - kl) / 4)) continue;
      out.bound(static_cast<uint32_t>(a), static_cast<uint32_t>(cl), static_cast<uint32_t>(ch));
    }
  }

  void terminalNode(const Prim& p, NodeFrame f) {
    out.terminal(p.key - f.base);
    if (p.prop != f.prop && p.prop < 256) out.property(0, p.prop);
    bounds(f, p.lo, p.hi, true);
  }

  // Writes the subtree over prims[b, e) under the frame `parent`.
  void node(uint32_t b, uint32_t e, const NodeFrame& parent) {
    NodeFrame f = parent;
    // The node's base, rescale and property are decided on the way down and
    // emitted last (they come first in the stream).
    uint32_t kmin = 0xFFFFFFFFu, kmax = 0, pmin = 0xFFFFFFFFu, pmax = 0;
    for (uint32_t i = b; i < e; ++i) {
      kmin = std::min(kmin, prims[i].key);
      kmax = std::max(kmax, prims[i].key);
      pmin = std::min(pmin, prims[i].prop);
      pmax = std::max(pmax, prims[i].prop);
    }
    bool setBase = false;
    const uint32_t n = e - b;
    if (kmin >= f.base) {
      const uint32_t now = phBvmTerminalLength(kmax - f.base), then = phBvmTerminalLength(kmax - kmin);
      setBase = now > then && (now - then) * n > 5;
    } else {
      setBase = true;  // a sibling subtree moved the base past us: never, but stay correct
    }
    const uint32_t oldBase = f.base;
    if (setBase) f.base = kmin;
    const bool setProp = pmin == pmax && pmin != f.prop && pmin < 256;
    if (setProp) f.prop = pmin;

    if (n == 1) {
      terminalNode(prims[b], f);
      emitHead(f, setBase, oldBase, setProp, 0, nullptr);
      return;
    }

    int32_t lo[3], hi[3];
    extent(b, e, lo, hi);

    // Rescale: gain 3 or 4 bits when the node spans few cells of its level.
    int32_t rescaleBits = 0, cell0[3] = {0, 0, 0};
    {
      const int cb = 16 - f.shift;
      for (int a = 0; a < 3; ++a) cell0[a] = (lo[a] - f.off[a]) >> cb;
      for (int bits = std::min(4, cb); bits >= 3 && rescaleBits == 0; --bits) {
        bool fits = true;
        for (int a = 0; a < 3; ++a) {
          const int64_t o = int64_t{f.off[a]} + (int64_t{cell0[a]} << cb);
          if (((hi[a] - o) >> (cb - bits)) > 254) fits = false;
        }
        if (fits) rescaleBits = bits;
      }
      if (rescaleBits) {
        for (int a = 0; a < 3; ++a) f.off[a] += cell0[a] << cb;
        f.shift += rescaleBits;
      }
    }
    NodeFrame head = f;  // frame after the head, before the bounds

    // Bounds are tested before the split: record their effect on `known`.
    const int cb = 16 - f.shift;
    int32_t boundsLo[3], boundsHi[3];
    for (int a = 0; a < 3; ++a) {
      boundsLo[a] = lo[a];
      boundsHi[a] = hi[a];
    }

    // Split along the widest axis of the centres, at the median.
    float cmin[3] = {1e30f, 1e30f, 1e30f}, cmax[3] = {-1e30f, -1e30f, -1e30f};
    for (uint32_t i = b; i < e; ++i)
      for (int a = 0; a < 3; ++a) {
        cmin[a] = std::min(cmin[a], prims[i].centre[a]);
        cmax[a] = std::max(cmax[a], prims[i].centre[a]);
      }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (cmax[a] - cmin[a] > cmax[axis] - cmin[axis]) axis = a;
    const uint32_t mid = b + n / 2;
    std::nth_element(prims.begin() + b, prims.begin() + mid, prims.begin() + e,
                     [axis](const Prim& x, const Prim& y) { return x.centre[axis] < y.centre[axis]; });
    int32_t llo[3], lhi[3], rlo[3], rhi[3];
    extent(b, mid, llo, lhi);
    extent(mid, e, rlo, rhi);
    const int32_t L = ((lhi[axis] - f.off[axis]) >> cb) + 1;
    const int32_t R = (rlo[axis] - f.off[axis]) >> cb;

    // Children know what the bounds and the split planes tell them.
    NodeFrame child = f;
    {
      // Which bounds will be written is decided inside bounds(); work out
      // the same narrowing here for `known`.
      for (int a = 0; a < 3; ++a) {
        const int64_t cl = (int64_t{boundsLo[a]} - f.off[a]) >> cb, ch = ((int64_t{boundsHi[a]} - f.off[a]) >> cb) + 1;
        const int64_t kl = std::max<int64_t>(0, (f.known[a][0] - f.off[a]) >> cb);
        const int64_t kh = std::min<int64_t>(255, ((f.known[a][1] - f.off[a] + (int64_t{1} << cb) - 1) >> cb));
        const int64_t gain = (kh - kl) - (ch - cl);
        if (gain > 0 && gain >= std::max<int64_t>(2, (kh - kl) / 4)) {
          child.known[a][0] = f.off[a] + (cl << cb);
          child.known[a][1] = f.off[a] + (ch << cb);
        }
      }
    }
    NodeFrame leftFrame = child, rightFrame = child;
    leftFrame.known[axis][1] = std::min<int64_t>(child.known[axis][1], int64_t{f.off[axis]} + (int64_t{L} << cb));
    rightFrame.known[axis][0] = std::max<int64_t>(child.known[axis][0], int64_t{f.off[axis]} + (int64_t{R} << cb));

    node(mid, e, rightFrame);
    const uint32_t posR = out.size();
    node(b, mid, leftFrame);
    const uint32_t posL = out.size();
    const uint32_t d = posL - posR;
    const bool single = L == R + 1;
    if (d < 256) {
      if (single) out.singlePlane(axis, R, d);
      else out.split(axis, L, R, d);
    } else if (d < 65536) {
      out.longSplit(axis, L, R, 0, d);
    } else {
      // [split -> JL][JL -> left][JR -> right][left][right]
      out.jump(d);
      const uint32_t lenJR = out.size() - posL;
      out.jump(lenJR);
      const uint32_t lenJL = out.size() - posL - lenJR;
      if (single) out.singlePlane(axis, R, lenJL);
      else out.split(axis, L, R, lenJL);
    }
    bounds(head, boundsLo, boundsHi, false);
    emitHead(f, setBase, oldBase, setProp, rescaleBits, cell0);
  }

  // Stream order of a node's head: rescale, base, property.  Written back
  // to front: property, base, rescale.
  void emitHead(const NodeFrame& f, bool setBase, uint32_t oldBase, bool setProp, int32_t bits,
                const int32_t* cell0) {
    if (setProp) out.property(0, f.prop);
    if (setBase) out.base(f.base - oldBase, f.base);
    if (bits)
      out.rescale(static_cast<uint32_t>(bits), static_cast<uint32_t>(cell0[0]), static_cast<uint32_t>(cell0[1]),
                  static_cast<uint32_t>(cell0[2]));
  }
};

}  // namespace

uint32_t phBvmCompiler::getWorkBufferSize(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source) {
  const uint64_t n = uint64_t{source.getNumPrimitives()} + static_cast<uint32_t>(std::max(0, params.splitter.extraPrimitiveSlots));
  return static_cast<uint32_t>(std::min<uint64_t>((n + 111616) * 16, 0xFFFFFFF0u));
}

phBvmCode* phBvmCompiler::compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source,
                                  void* workBuffer, uint32_t workSize) {
  (void)workBuffer;
  (void)workSize;
  return compile(params, source);
}

phBvmCode* phBvmCompiler::compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source) {
  (void)params;
  const uint32_t n = source.getNumPrimitives();
  if (n == 0 || n >= (1u << 24)) return nullptr;
  std::vector<phBvmPrimitiveRecord> records(n);
  source.fillPrimitives(records.data());

  // Boxes of every primitive, one axis at a time.
  std::vector<float> boxLo(3 * size_t{n}), boxHi(3 * size_t{n});
  float rootLo[3], rootHi[3];
  for (int a = 0; a < 3; ++a) {
    phVector4 dir;
    dir[a] = 1.0f;
    source.projectAndStore(dir, records.data(), n, &rootLo[a], &rootHi[a]);
    for (uint32_t i = 0; i < n; ++i) {
      boxLo[3 * i + a] = records[i].min;
      boxHi[3 * i + a] = records[i].max;
    }
  }
  float side = 0.0f;
  for (int a = 0; a < 3; ++a) side = std::max(side, rootHi[a] - rootLo[a]);
  if (!(side > 0.0f) || !std::isfinite(side)) side = 1.0f;
  const float scale = 254.0f / side * 65536.0f;

  Builder builder;
  builder.prims.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    Prim& p = builder.prims[i];
    p.key = records[i].key;
    source.getProperties(records[i], &p.prop);
    for (int a = 0; a < 3; ++a) {
      const double l = std::floor((double{boxLo[3 * i + a]} - rootLo[a]) * scale) - kPad;
      const double h = std::floor((double{boxHi[3 * i + a]} - rootLo[a]) * scale) + kPad;
      p.lo[a] = static_cast<int32_t>(std::clamp(l, 0.0, double{kIntMax}));
      p.hi[a] = static_cast<int32_t>(std::clamp(h, 0.0, double{kIntMax}));
      p.centre[a] = 0.5f * (boxLo[3 * i + a] + boxHi[3 * i + a]);
    }
  }
  NodeFrame root{};
  for (int a = 0; a < 3; ++a) {
    root.known[a][0] = 0;
    root.known[a][1] = int64_t{255} << 16;
  }
  builder.node(0, n, root);
  return builder.out.finish(rootLo, scale);
}
