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
// Primitive sources

void phBvmPrimitiveSource::project(const phVector4& dir, const phBvmPrimitiveRecord* records, uint32_t n,
                                   float* min, float* max) const {
  std::vector<phBvmPrimitiveRecord> copy(records, records + n);
  projectAndStore(dir, copy.data(), n, min, max);
}

bool phBvmPrimitiveSource::splitPrimitive(const phBvmPrimitiveRecord&, const phVector4&, float,
                                          phBvmPrimitiveRecord*) const {
  return false;
}

uint32_t phBvmMeshSource::getNumPrimitives() const {
  uint32_t n = 0;
  for (uint32_t g = 0; g < m_count; ++g) n += m_geometries[g]->getTriangleCount();
  return n;
}

void phBvmMeshSource::fillPrimitives(phBvmPrimitiveRecord* records) const {
  m_pieces.clear();
  for (uint32_t g = 0; g < m_count; ++g)
    for (uint32_t t = 0; t < m_geometries[g]->getTriangleCount(); ++t) *records++ = {t, g, 0.0f, 0.0f};
}

bool phBvmMeshSource::corners(const phBvmPrimitiveRecord& r, const phVector4** out, uint32_t* count,
                              phVector4 tri[3]) const {
  if (r.source >= phBvmPieceSource) {
    const uint32_t i = r.source - phBvmPieceSource;
    if (i >= m_pieces.size() || m_pieces[i].vertices.empty()) return false;
    *out = m_pieces[i].vertices.data();
    *count = static_cast<uint32_t>(m_pieces[i].vertices.size());
    return true;
  }
  if (r.source >= m_count) return false;
  const phGeometry* g = m_geometries[r.source];
  if (r.key >= g->getTriangleCount()) return false;
  const uint16_t* t = g->getTriangle(r.key);
  for (int c = 0; c < 3; ++c) {
    if (t[c] >= g->getVertexCount()) return false;
    tri[c] = g->getVertices()[t[c]];
  }
  *out = tri;
  *count = 3;
  return true;
}

void phBvmMeshSource::projectAndStore(const phVector4& dir, phBvmPrimitiveRecord* records, uint32_t n, float* min,
                                      float* max) const {
  float lo = 1.0e7f, hi = -1.0e7f;
  for (uint32_t i = 0; i < n; ++i) {
    phBvmPrimitiveRecord& r = records[i];
    const phVector4* v;
    uint32_t count;
    phVector4 tri[3];
    if (!corners(r, &v, &count, tri)) {
      // A triangle with a vertex index past the vertices: a point at the
      // origin, so that it still gets a place in the tree.
      r.min = r.max = 0.0f;
      continue;
    }
    float a = 1.0e30f, b = -1.0e30f;
    for (uint32_t c = 0; c < count; ++c) {
      const float p = phDot(dir, v[c]);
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

// Walks the polygon's edges: a corner on the kept side (or on the plane)
// stays, and where an edge crosses the plane the crossing is added.
bool phBvmMeshSource::splitPrimitive(const phBvmPrimitiveRecord& record, const phVector4& normal, float distance,
                                     phBvmPrimitiveRecord* out) const {
  const phVector4* v;
  uint32_t count;
  phVector4 tri[3];
  if (!corners(record, &v, &count, tri)) return false;
  Piece piece;
  piece.vertices.reserve(count + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const phVector4& p = v[i];
    const phVector4& q = v[(i + 1) % count];
    const float dp = phDot(normal, p) - distance, dq = phDot(normal, q) - distance;
    if (dp >= 0.0f) piece.vertices.push_back(p);
    if (dp * dq < 0.0f) piece.vertices.push_back(p + (q - p) * (dp / (dp - dq)));
  }
  if (piece.vertices.empty()) return false;
  uint32_t property0;
  getProperties(record, &property0);
  piece.subGeometry = property0;
  m_pieces.push_back(std::move(piece));
  *out = record;
  out->source = phBvmPieceSource + static_cast<uint32_t>(m_pieces.size() - 1);
  return true;
}

int phBvmMeshSource::getProperties(const phBvmPrimitiveRecord& record, uint32_t* property0) const {
  if (record.source < phBvmPieceSource) {
    *property0 = record.source;
  } else {
    const uint32_t i = record.source - phBvmPieceSource;
    *property0 = i < m_pieces.size() ? m_pieces[i].subGeometry : 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Compiler.  A node is built and written in one recursion: it chooses its
// split, partitions its primitives, writes its right and then its left
// subtree, and finally its own instructions in front of them (the code is
// written back to front).  Its frame (rescale, base, property) is decided on
// the way down.  As every subtree is written the moment it is finished, no
// more than one path of nodes is ever held.

namespace {

constexpr int32_t kIntMax = 255 * 65536 - 1;
// Past this depth a node splits at the median without cutting, which bounds
// the recursion whatever the cost function makes of a hostile mesh.
constexpr int kMedianDepth = 160;

// The splitter's directions: unit vector, weight, and the opcode direction
// with the same signs (the table's order is not the opcode order).
struct SplitDirection {
  phVector4 unit;
  float weight;
  int opcode;
  int axes;  // non-zero components
};

constexpr float kDirectionTable[13][4] = {
    {1, 0, 0, 0.0f},    {0, 1, 0, 0.0f},    {0, 0, 1, 0.0f},    {0, 1, 1, 0.2f},    {1, 0, 1, 0.2f},
    {1, 1, 0, 0.2f},    {0, 1, -1, 0.25f},  {1, 0, -1, 0.25f},  {1, -1, 0, 0.25f},  {1, 1, 1, 0.3f},
    {1, 1, -1, 0.32f},  {1, -1, 1, 0.32f},  {1, -1, -1, 0.34f},
};

// Opcode direction of a vector by the signs of its components (above 0.1
// positive, below -0.1 negative).
int opcodeDirection(const phVector4& d) {
  const auto sign = [](float c) { return c > 0.1f ? 1 : c < -0.1f ? -1 : 0; };
  for (int k = 0; k < 13; ++k) {
    const phBvmDirection& o = phBvmDirections[k];
    if (o.sx == sign(d.x) && o.sy == sign(d.y) && o.sz == sign(d.z)) return k;
  }
  return 0;
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct Item {
  phBvmPrimitiveRecord r;
  uint32_t prop;
  int32_t lo[3], hi[3];  // inclusive integer box, padded
  float box[2][3];       // shape-space box: minimum, maximum
};
using ItemList = std::vector<Item>;

struct NodeFrame {
  int32_t off[3];
  int32_t shift;
  uint32_t base;
  uint32_t prop;
  int64_t known[3][2];  // integer interval [lo, hi) the ancestors already bound
};

// The candidate a node splits at: direction (table index), the number of
// primitives (in projected-minimum order) that go left, how many of those
// with the largest maxima are cut, and where.
struct Choice {
  int dir = 0;
  uint32_t left = 0;
  uint32_t cuts = 0;
  float s1 = 0.0f, s2 = 0.0f;  // right child's lower and left child's upper value
  float cost = 1.0e7f;
};

struct Builder {
  const phBvmCompilerParams& params;
  const phBvmPrimitiveSource& source;
  float offset[3];
  float scale;
  int32_t pad;  // integer units every primitive is widened by on each side
  uint32_t piecesLeft;
  int totalBits;  // bit length of the primitive count
  SplitDirection dirs[13];
  phBvmCodeBuffer out;
  std::vector<float> openMax;  // the sweep's open list, largest maxima first
  int lastSorted = -1;  // direction the items were last ordered along

  Builder(const phBvmCompilerParams& p, const phBvmPrimitiveSource& s, uint32_t capacity)
      : params(p), source(s), out(capacity) {
    for (int k = 0; k < 13; ++k) {
      const float* t = kDirectionTable[k];
      dirs[k].unit = phNormalize(phVector4(t[0], t[1], t[2]));
      dirs[k].weight = t[3];
      dirs[k].opcode = opcodeDirection(dirs[k].unit);
      dirs[k].axes = (t[0] != 0) + (t[1] != 0) + (t[2] != 0);
    }
  }

  // The item's projection onto direction k into its record; the axes come
  // from the box kept with the item.
  void project(int k, Item& it) const {
    if (k < 3) {
      it.r.min = it.box[0][k];
      it.r.max = it.box[1][k];
      return;
    }
    float lo, hi;
    source.projectAndStore(dirs[k].unit, &it.r, 1, &lo, &hi);
  }

  // Integer box and property of a record just made.
  Item makeItem(const phBvmPrimitiveRecord& r) const {
    Item it{r, 0, {}, {}, {}};
    source.getProperties(r, &it.prop);
    for (int a = 0; a < 3; ++a) {
      float lo, hi;
      source.projectAndStore(dirs[a].unit, &it.r, 1, &lo, &hi);
      it.box[0][a] = it.r.min;
      it.box[1][a] = it.r.max;
      const double l = std::floor((double{it.r.min} - offset[a]) * scale) - pad;
      const double h = std::floor((double{it.r.max} - offset[a]) * scale) + pad;
      it.lo[a] = static_cast<int32_t>(std::clamp(l, 0.0, double{kIntMax}));
      it.hi[a] = static_cast<int32_t>(std::clamp(h, 0.0, double{kIntMax}));
    }
    return it;
  }

  static void extent(const ItemList& items, int32_t lo[3], int32_t hi[3]) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = kIntMax;
      hi[a] = 0;
    }
    for (const Item& it : items)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], it.lo[a]);
        hi[a] = std::max(hi[a], it.hi[a]);
      }
  }

  // Projects the items onto direction k and orders them by projected
  // minimum (ties by key and source, so that the order does not depend on
  // the one before).
  void sortAlong(int k, ItemList& items) const {
    for (Item& it : items) project(k, it);
    std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
      if (x.r.min != y.r.min) return x.r.min < y.r.min;
      if (x.r.key != y.r.key) return x.r.key < y.r.key;
      return x.r.source < y.r.source;
    });
  }

  // Rates every split position along direction k (the items end sorted
  // along it) and keeps the cheapest in *best.  With the node's projected
  // range [a, b], s = 1 / (b - a) and k = 1 / count, a candidate that sends
  // the first i items left, cuts c of them and leaves the right child
  // starting at u costs
  //   weight + P(|(u - a) s - 0.5| - 0.3) [- 0.03 w5 when the keys sent left
  //   span fewer than 16 values]                       (position)
  //   + (w - u) s w2                                   (overlap; w = left's top)
  //   + 5 c k w1                                       (cuts)
  //   + E(d), d = |left - right| k                     (balance)
  // with P(x) = (1500 x^8 + 3 x^4 + 2.9 x^2) w4 for x > 0, and E tolerant of
  // imbalance near the root (((d - 0.75) 6)^4 w3 past 0.75) and mild below
  // it (d^8 w3).
  void sweep(int k, ItemList& items, int depth, Choice* best) {
    sortAlong(k, items);
    lastSorted = k;
    const float* w = params.cost.w;
    const uint32_t n = static_cast<uint32_t>(items.size());
    float a = items[0].r.min, b = items[0].r.max;
    for (const Item& it : items) b = std::max(b, it.r.max);
    const float s = (b - a) < 0.001f ? 1.0f : 1.0f / (b - a);
    const float kn = 1.0f / static_cast<float>(n);
    const bool nearRoot = depth < totalBits;
    const auto P = [&](float x) {
      if (!(x > 0.0f)) return 0.0f;
      const float x2 = x * x, x4 = x2 * x2;
      return (1500.0f * x4 * x4 + 3.0f * x4 + 2.9f * x2) * w[3];
    };
    const auto E = [&](float d) {
      if (nearRoot) {
        const float e = (d - 0.75f) * 6.0f;
        return e > 0.0f ? e * e * e * e * w[2] : 0.0f;
      }
      const float d2 = d * d, d4 = d2 * d2;
      return d4 * d4 * w[2];
    };
    const uint32_t maxActive = static_cast<uint32_t>(std::max(1, params.splitter.maxActive));
    const uint32_t stride = n > 2048 ? n / 1024 : 1;
    openMax.clear();
    float top = -1.0e30f;
    uint32_t keyLo = 0xFFFFFFFFu, keyHi = 0;
    for (uint32_t i = 1; i < n; ++i) {
      // Item i - 1 joins the left side.
      const Item& prev = items[i - 1];
      top = std::max(top, prev.r.max);
      keyLo = std::min(keyLo, prev.r.key);
      keyHi = std::max(keyHi, prev.r.key);
      if (openMax.size() < maxActive || prev.r.max > openMax.back()) {
        openMax.insert(std::upper_bound(openMax.begin(), openMax.end(), prev.r.max, std::greater<float>()),
                       prev.r.max);
        if (openMax.size() > maxActive) openMax.pop_back();
      }
      if (i % stride != 0 && i != n / 2) continue;
      const float u = items[i].r.min;
      const float base = dirs[k].weight + P(std::fabs((u - a) * s - 0.5f) - 0.3f) +
                         (keyHi - keyLo < 16 ? -0.03f * w[4] : 0.0f);
      if (base >= best->cost) continue;
      // Open items: those sent left that reach past u.
      uint32_t open = 0;
      while (open < openMax.size() && openMax[open] > u) ++open;
      const uint32_t maxCuts = std::min({open, i - 1, piecesLeft / 2});
      for (uint32_t c = 0; c <= maxCuts; ++c) {
        const float wTop = c == 0 ? top : openMax[std::min<size_t>(c, openMax.size() - 1)];
        const float overlap = std::max(0.0f, wTop - u);
        const float d = std::fabs(static_cast<float>(i) - static_cast<float>(n - i + c)) * kn;
        const float cost = base + overlap * s * w[1] + 5.0f * static_cast<float>(c) * kn * w[0] + E(d);
        if (cost < best->cost) {
          best->cost = cost;
          best->dir = k;
          best->left = i;
          best->cuts = c;
          best->s1 = u;
          best->s2 = std::max(u, wTop);
        }
      }
    }
  }

  Choice choose(ItemList& items, int depth, int parentAxis, const int32_t lo[3], const int32_t hi[3]) {
    Choice best;
    lastSorted = -1;
    float e[3];
    for (int a = 0; a < 3; ++a) e[a] = static_cast<float>(hi[a] - lo[a]) * (a == parentAxis ? 0.66f : 1.0f);
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int x, int y) { return e[x] > e[y]; });
    if (depth > kMedianDepth) {
      best.dir = order[0];
      best.left = static_cast<uint32_t>(items.size() / 2);
      return best;
    }
    const float emax = e[order[0]];
    for (int j = 0; j < 3; ++j) {
      const int axis = order[j];
      float bound = 0.0f;
      if (j > 0 && emax > 0.0f) {
        const float r = (emax - e[axis]) / emax;
        bound = r * r * r * 16.0f * 0.05f;
      }
      if (best.cost < bound + dirs[axis].weight) continue;
      sweep(axis, items, depth, &best);
    }
    for (int k = 3; k < 13; ++k) {
      if (best.cost < dirs[k].weight) break;
      sweep(k, items, depth, &best);
    }
    return best;
  }

  // Splits `items` (sorted along the choice's direction) into the two
  // children, cutting the chosen ones at the middle of the two values.
  void partition(ItemList& items, const Choice& c, ItemList& left, ItemList& right) {
    const uint32_t n = static_cast<uint32_t>(items.size());
    right.assign(items.begin() + c.left, items.end());
    left.assign(items.begin(), items.begin() + c.left);
    if (c.cuts == 0) return;
    // The cut ones: the left items reaching furthest past the right's start.
    std::vector<uint32_t> order(left.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + c.cuts, order.end(),
                      [&](uint32_t x, uint32_t y) { return left[x].r.max > left[y].r.max; });
    const float plane = (c.s1 + c.s2) * 0.5f;
    const phVector4 dir = dirs[c.dir].unit;
    for (uint32_t j = 0; j < c.cuts && piecesLeft >= 2; ++j) {
      Item& it = left[order[j]];
      if (!(it.r.max > plane) || !(it.r.min < plane)) continue;
      phBvmPrimitiveRecord above, below;
      if (!source.splitPrimitive(it.r, dir, plane, &above)) continue;
      --piecesLeft;
      right.push_back(makeItem(above));
      if (source.splitPrimitive(it.r, dir * -1.0f, -plane, &below)) {
        --piecesLeft;
        it = makeItem(below);
      }
    }
    (void)n;
  }

  // Bounds for the axes where the node is narrower than what its ancestors
  // already say, when that saves a good share of the range: a bound costs a
  // decode step on every walk through the node.  Emitted back to front, so
  // the caller calls this after the node's body.
  static bool boundWorth(const NodeFrame& f, int a, int64_t cl, int64_t ch) {
    const int cb = 16 - f.shift;
    const int64_t kl = std::max<int64_t>(0, (f.known[a][0] - f.off[a]) >> cb);
    const int64_t kh = std::min<int64_t>(255, ((f.known[a][1] - f.off[a] + (int64_t{1} << cb) - 1) >> cb));
    const int64_t gain = (kh - kl) - (ch - cl);
    if (gain <= 0) return false;
    return gain >= std::max<int64_t>(2, (kh - kl) / 4);
  }

  void bounds(const NodeFrame& f, const int32_t lo[3], const int32_t hi[3]) {
    const int cb = 16 - f.shift;
    for (int a = 2; a >= 0; --a) {
      const int64_t cl = (int64_t{lo[a]} - f.off[a]) >> cb, ch = ((int64_t{hi[a]} - f.off[a]) >> cb) + 1;
      if (boundWorth(f, a, cl, ch))
        out.bound(static_cast<uint32_t>(a), static_cast<uint32_t>(cl), static_cast<uint32_t>(ch));
    }
  }

  void terminalNode(const Item& p, const NodeFrame& f) {
    out.terminal(p.r.key - f.base);
    if (p.prop != f.prop && p.prop < 256) out.property(0, p.prop);
    bounds(f, p.lo, p.hi);
  }

  // Plane bytes of a diagonal split in the frame f: L bounds the left
  // child's biased cell projections above (times the factor), R the right
  // child's below.  Items hold their projections on the unit direction.
  void diagonalPlanes(const NodeFrame& f, int k, const ItemList& left, const ItemList& right, uint32_t* L,
                      uint32_t* R) const {
    const phBvmDirection& d = phBvmDirections[dirs[k].opcode];
    const int8_t sign[3] = {d.sx, d.sy, d.sz};
    const double norm = std::sqrt(static_cast<double>(dirs[k].axes));
    double origin = 0.0;  // projection of the code offset and of the frame's grid origin
    int64_t grid = 0;
    int neg = 0, pos = 0;
    for (int a = 0; a < 3; ++a) {
      origin += sign[a] * double{offset[a]};
      grid += sign[a] * int64_t{f.off[a]};
      neg += sign[a] < 0;
      pos += sign[a] > 0;
    }
    const int64_t slack = int64_t{pad} * dirs[k].axes + dirs[k].axes;
    double lmax = -1.0e300, rmin = 1.0e300;
    for (const Item& it : left) lmax = std::max(lmax, double{it.r.max});
    for (const Item& it : right) rmin = std::min(rmin, double{it.r.min});
    const auto toInt = [&](double p) { return std::clamp((p * norm - origin) * scale, -1.0e12, 1.0e12); };
    const int64_t hiX = static_cast<int64_t>(std::ceil(toInt(lmax))) + slack - grid;
    const int64_t loX = static_cast<int64_t>(std::floor(toInt(rmin))) - slack - grid;
    const int64_t cell = int64_t{1} << (16 - f.shift);
    const int64_t hiCell = floorDiv(hiX, cell) + neg + d.bias;
    const int64_t loCell = floorDiv(loX, cell) - pos + d.bias;
    *L = static_cast<uint32_t>(std::clamp<int64_t>(floorDiv(hiCell + d.factor - 1, d.factor), 0, 255));
    *R = static_cast<uint32_t>(std::clamp<int64_t>(floorDiv(loCell, d.factor), 0, 255));
  }

  // Writes the subtree over `items` under the frame `parent`; the list is
  // emptied on the way.
  void node(ItemList& items, const NodeFrame& parent, int depth, int parentAxis) {
    NodeFrame f = parent;
    uint32_t kmin = 0xFFFFFFFFu, kmax = 0, pmin = 0xFFFFFFFFu, pmax = 0;
    for (const Item& it : items) {
      kmin = std::min(kmin, it.r.key);
      kmax = std::max(kmax, it.r.key);
      pmin = std::min(pmin, it.prop);
      pmax = std::max(pmax, it.prop);
    }
    const uint32_t n = static_cast<uint32_t>(items.size());
    bool setBase = false;
    if (kmin >= f.base) {
      const uint32_t now = phBvmTerminalLength(kmax - f.base), then = phBvmTerminalLength(kmax - kmin);
      setBase = now > then && (now - then) * n > 5;
    } else {
      setBase = true;
    }
    const uint32_t oldBase = f.base;
    if (setBase) f.base = kmin;
    const bool setProp = pmin == pmax && pmin != f.prop && pmin < 256;
    if (setProp) f.prop = pmin;

    if (n == 1) {
      terminalNode(items[0], f);
      emitHead(f, setBase, oldBase, setProp, 0, nullptr);
      items.clear();
      return;
    }

    int32_t lo[3], hi[3];
    extent(items, lo, hi);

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
    const NodeFrame head = f;  // frame after the head, before the bounds
    const int cb = 16 - f.shift;

    // The bounds written ahead of the split narrow what the children know.
    NodeFrame child = f;
    for (int a = 0; a < 3; ++a) {
      const int64_t cl = (int64_t{lo[a]} - f.off[a]) >> cb, ch = ((int64_t{hi[a]} - f.off[a]) >> cb) + 1;
      if (boundWorth(f, a, cl, ch)) {
        child.known[a][0] = f.off[a] + (cl << cb);
        child.known[a][1] = f.off[a] + (ch << cb);
      }
    }

    // Split.
    Choice c = choose(items, depth, parentAxis, lo, hi);
    if (c.left == 0 || c.left >= n) c.left = n / 2;  // nothing rated: halves
    if (c.dir != lastSorted) sortAlong(c.dir, items);
    ItemList left, right;
    partition(items, c, left, right);
    ItemList().swap(items);
    const int axis = c.dir < 3 ? c.dir : -1;
    uint32_t L, R;
    NodeFrame leftFrame = child, rightFrame = child;
    if (axis >= 0) {
      int32_t llo[3], lhi[3], rlo[3], rhi[3];
      extent(left, llo, lhi);
      extent(right, rlo, rhi);
      L = static_cast<uint32_t>(((lhi[axis] - f.off[axis]) >> cb) + 1);
      R = static_cast<uint32_t>((rlo[axis] - f.off[axis]) >> cb);
      leftFrame.known[axis][1] =
          std::min<int64_t>(child.known[axis][1], int64_t{f.off[axis]} + (int64_t{L} << cb));
      rightFrame.known[axis][0] =
          std::max<int64_t>(child.known[axis][0], int64_t{f.off[axis]} + (int64_t{R} << cb));
    } else {
      diagonalPlanes(f, c.dir, left, right, &L, &R);
    }

    node(right, rightFrame, depth + 1, axis);
    const uint32_t posR = out.size();
    node(left, leftFrame, depth + 1, axis);
    const uint32_t posL = out.size();
    const uint32_t d = posL - posR;
    const uint32_t op = axis >= 0 ? static_cast<uint32_t>(axis) : static_cast<uint32_t>(dirs[c.dir].opcode);
    const bool single = axis >= 0 && L == R + 1;
    if (d < 256) {
      if (single) out.singlePlane(op, R, d);
      else out.split(op, L, R, d);
    } else if (axis >= 0 && d < 65536) {
      out.longSplit(op, L, R, 0, d);
    } else {
      // [split -> JL][JL -> left][JR -> right][left][right]
      out.jump(d);
      const uint32_t lenJR = out.size() - posL;
      out.jump(lenJR);
      const uint32_t lenJL = out.size() - posL - lenJR;
      if (single) out.singlePlane(op, R, lenJL);
      else out.split(op, L, R, lenJL);
    }
    bounds(head, lo, hi);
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
  const uint64_t n =
      uint64_t{source.getNumPrimitives()} + static_cast<uint32_t>(std::max(0, params.splitter.extraPrimitiveSlots));
  return static_cast<uint32_t>(std::min<uint64_t>((n + 111616) * 16, 0xFFFFFFF0u));
}

phBvmCode* phBvmCompiler::compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source) {
  return compile(params, source, nullptr, 0);
}

phBvmCode* phBvmCompiler::compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source,
                                  void* workBuffer, uint32_t workSize) {
  const uint32_t n = source.getNumPrimitives();
  if (n == 0 || n >= (1u << 24)) return nullptr;
  const uint32_t need = getWorkBufferSize(params, source);
  const bool ownBuffer = !workBuffer || workSize < need;
  void* work = ownBuffer ? phAllocate(need, MEMCLASS_BVM) : workBuffer;
  // The work buffer starts with the primitive records the source fills.
  auto* records = static_cast<phBvmPrimitiveRecord*>(work);
  source.fillPrimitives(records);

  // Root extent, one axis at a time.
  float rootLo[3], rootHi[3];
  float reach = 0.0f;  // largest coordinate magnitude
  for (int a = 0; a < 3; ++a) {
    phVector4 dir;
    dir[a] = 1.0f;
    source.project(dir, records, n, &rootLo[a], &rootHi[a]);
    reach = std::max({reach, std::fabs(rootLo[a]), std::fabs(rootHi[a])});
  }
  float side = 0.0f;
  for (int a = 0; a < 3; ++a) side = std::max(side, rootHi[a] - rootLo[a]);
  if (!(side > 0.0f) || !std::isfinite(side)) side = 1.0f;
  const float scale = 254.0f / side * 65536.0f;

  const uint32_t extra = static_cast<uint32_t>(std::max(0, params.splitter.extraPrimitiveSlots));
  Builder builder(params, source, 12 * (n + extra));
  for (int a = 0; a < 3; ++a) builder.offset[a] = rootLo[a];
  builder.scale = scale;
  // Every primitive's integer box is widened by the rounding a walker makes
  // converting its query in single precision (a few units near 2^24) plus
  // that of float coordinates far from the origin, and of cut pieces.
  builder.pad = 4 + static_cast<int32_t>(std::min(1.0e6, std::ceil(double{reach} * scale * 4.8e-7)));
  builder.piecesLeft = extra;
  builder.totalBits = 0;
  for (uint32_t v = n; v; v >>= 1) ++builder.totalBits;

  ItemList items;
  items.reserve(n);
  for (uint32_t i = 0; i < n; ++i) items.push_back(builder.makeItem(records[i]));
  if (ownBuffer) phDeallocate(work, need, MEMCLASS_BVM);

  NodeFrame root{};
  for (int a = 0; a < 3; ++a) {
    root.known[a][0] = 0;
    root.known[a][1] = int64_t{255} << 16;
  }
  builder.node(items, root, 0, -1);
  return builder.out.finish(rootLo, scale);
}
