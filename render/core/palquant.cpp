/*
 * Reduces the colours of images to a small palette by splitting boxes of cells in RGBA space. A
 * pixel's channels are cut to the tree's depth and interleaved into one code whose nibbles pick
 * the child at each level, so adding a colour and matching one walk the same path. Adding sums
 * moments into the leaves, resolving groups the leaves and writes a palette index into them, and
 * matching reads that index back. The calls therefore run init, add, resolve, match, term. The
 * spread table is shared by the whole file and refilled by each init for the depth it chose.
 */
#include "render/core/palquant.h"

#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"

std::uint8_t grPalQuantDepth = 5;

// An inner node has 16 children chosen by one bit of each channel (bit 3 red,
// 2 green, 1 blue, 0 alpha); a node at the tree's depth is a leaf holding the
// moments of the colours that fell in its cell.  Both come from one free list.
struct GrPalQuantLeaf {
    float w;               // total weight
    float r, g, b, a;      // weighted sums of the channels (0..1)
    float var;             // weighted sum of squared weighted channels
    std::uint8_t palIndex; // 255 until resolved
};

// Nothing in a node says which member is in use; only its level does. Code walking the tree must
// compare the level with the depth before touching `child`, or it would read a leaf's floats as
// pointers.
union GrPalQuantNode {
    GrPalQuantNode* child[16];
    GrPalQuantLeaf leaf;
};

namespace {

constexpr std::size_t kNodesPerBlock = 64;

// Bit j of a value goes to bit 4 (D - 1 - j), so the top bit of each channel
// picks the child at level 0.
std::uint32_t spread[256];

// Example at depth 5: the value 16 has only bit 4 set, which goes to bit 0, so it counts in the
// first nibble read. The value 31 gives 0x11111, one bit in each of the five nibbles.
void BuildSpread(std::uint8_t depth)
{
    std::memset(spread, 0, sizeof spread);
    for (std::uint32_t v = 0; v < (1u << depth); ++v) {
        std::uint32_t s = 0;
        for (std::uint32_t j = 0; j < depth; ++j) {
            if (v & (1u << j)) {
                s |= 1u << (4 * (depth - 1 - j));
            }
        }
        spread[v] = s;
    }
}

// Drops the low bits of each channel and interleaves the rest, the nibble for level 0 lowest. At
// depth 5 a red of 128 becomes 16, spreads to 1 and is shifted to 8, so red's top bit picks child
// 8 at the root.
std::uint32_t CellCode(GrRGBA c, std::uint8_t depth)
{
    const int shift = 8 - depth;
    return spread[c.red >> shift] << 3 | spread[c.green >> shift] << 2 | spread[c.blue >> shift] << 1 |
           spread[c.alpha >> shift];
}

GrPalQuantNode* NewNode(GrPalQuant* pq)
{
    auto* node = static_cast<GrPalQuantNode*>(GrFreeListAlloc(pq->nodeFreeList));
    if (node) {
        // Zeroing makes the 16 children null for an inner node and the sums zero for a leaf, so
        // one allocation path serves both.
        std::memset(node, 0, sizeof *node);
    }
    return node;
}

bool AddColour(GrPalQuant* pq, GrRGBA c, float weight)
{
    std::uint32_t code = CellCode(c, pq->depth);
    GrPalQuantNode* node = pq->root;
    // Walks from the root and creates what is missing on the way. A failure leaves the nodes made
    // so far linked in the tree, where GrPalQuantTerm finds and frees them.
    for (std::uint8_t level = 0; level < pq->depth; ++level, code >>= 4) {
        GrPalQuantNode*& next = node->child[code & 0xF];
        if (!next) {
            next = NewNode(pq);
            if (!next) {
                GrErrorRecord(grERROROUTOFMEMORY);
                return false;
            }
            if (level + 1 == pq->depth) {
                next->leaf.palIndex = 255;
            }
        }
        node = next;
    }
    const float r = c.red / 255.0f, g = c.green / 255.0f, b = c.blue / 255.0f, a = c.alpha / 255.0f;
    GrPalQuantLeaf& leaf = node->leaf;
    leaf.w += weight;
    leaf.r += weight * r;
    leaf.g += weight * g;
    leaf.b += weight * b;
    leaf.a += weight * a;
    const float wr = weight * r, wg = weight * g, wb = weight * b, wa = weight * a;
    leaf.var += weight * (wr * wr + wg * wg + wb * wb + wa * wa);
    return true;
}

// Moments of a set of cells: weight, channel sums, squares.
struct Moments {
    double w = 0, c[4] = {0, 0, 0, 0}, sq = 0;
    void Add(const GrPalQuantLeaf& l)
    {
        w += l.w;
        c[0] += l.r;
        c[1] += l.g;
        c[2] += l.b;
        c[3] += l.a;
        sq += l.var;
    }
    void Sub(const Moments& m)
    {
        w -= m.w;
        for (int i = 0; i < 4; ++i) {
            c[i] -= m.c[i];
        }
        sq -= m.sq;
    }
    double Norm2() const { return c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]; }
    // Sum of squares less the squared sum over the weight. Two samples of weight 1 with red 0 and
    // 1 give w = 2, sum 1 and squares 1, so 1 - 1/2 = 0.5. An empty set gives 0 instead of
    // dividing by zero.
    double Variance() const { return w > 0 ? sq - Norm2() / w : 0; }
};

// Calls visit(leaf) for each leaf whose cell lies inside the box.  `lo` is the
// cell-coordinate corner of the node, `size` its side in cells.
template <typename Visit>
void ForLeavesInBox(GrPalQuantNode* node, std::uint8_t level, std::uint8_t depth, const std::uint32_t lo[4],
                    const GrPalQuantBox& box, Visit& visit)
{
    if (level == depth) {
        visit(node->leaf);
        return;
    }
    // Each level halves the side: at depth 5 the root's children are 16 cells wide and the leaves
    // one cell, so at the last level the overlap test below decides for single cells. Subtrees
    // outside the box are skipped whole.
    const std::uint32_t half = 1u << (depth - level - 1);
    for (int child = 0; child < 16; ++child) {
        if (!node->child[child]) {
            continue;
        }
        std::uint32_t clo[4];
        bool inside = true;
        for (int ch = 0; ch < 4; ++ch) {
            clo[ch] = lo[ch] + (((child >> (3 - ch)) & 1) ? half : 0);
            // The child's cells along this channel: [clo, clo + half).
            if (clo[ch] + half <= box.min[ch] || clo[ch] >= box.max[ch]) {
                inside = false;
            }
        }
        if (inside) {
            ForLeavesInBox(node->child[child], static_cast<std::uint8_t>(level + 1), depth, clo, box, visit);
        }
    }
}

template <typename Visit>
void ForLeaves(const GrPalQuant* pq, const GrPalQuantBox& box, Visit visit)
{
    const std::uint32_t lo[4] = {0, 0, 0, 0};
    ForLeavesInBox(pq->root, 0, pq->depth, lo, box, visit);
}

Moments BoxMoments(const GrPalQuant* pq, const GrPalQuantBox& box)
{
    Moments m;
    ForLeaves(pq, box, [&](GrPalQuantLeaf& l) { m.Add(l); });
    return m;
}

GrRGBA MeanColour(const Moments& m)
{
    if (m.w <= 0) {
        return GrRGBA{0, 0, 0, 0};
    }
    // Scaling by slightly less than 256 keeps a mean of 1.0 at 255 when truncated, where 256 would
    // wrap to 0. A cell holding one byte value gets it back: 128/255 gives about 128.5, hence 128.
    auto channel = [&](int i) { return static_cast<std::uint8_t>(static_cast<int>(255.9999 * m.c[i] / m.w)); };
    return GrRGBA{channel(0), channel(1), channel(2), channel(3)};
}

// The best cut of `box` along channel `ch`: its score (0 when none) and position.
double BestCut(const GrPalQuant* pq, const GrPalQuantBox& box, const Moments& whole, int ch, std::uint8_t* cut)
{
    double best = 0, previous = 0;
    // `p` is the first cell of the upper part, so at p = box.min the lower part is empty and
    // scores 0. Only the lower part is summed from the tree; the upper is the whole less the
    // lower.
    for (int p = box.min[ch]; p < box.max[ch]; ++p) {
        GrPalQuantBox lowerBox = box;
        lowerBox.max[ch] = static_cast<std::uint8_t>(p);
        const Moments lower = BoxMoments(pq, lowerBox);
        Moments upper = whole;
        upper.Sub(lower);
        double score = 0;
        if (lower.w > 0 && upper.w > 0) {
            // The squares of both parts add up to the same total wherever the cut falls, so the
            // highest value of this sum marks the cut that leaves the least variance in the two
            // parts.
            score = lower.Norm2() / lower.w + upper.Norm2() / upper.w;
        }
        // The search ends at the first drop in score, so it takes the first peak and not
        // necessarily the highest. Equal scores, as over cells without colours, let it go on.
        // `cut` is written only with a positive score.
        if (score > best) {
            best = score;
            *cut = static_cast<std::uint8_t>(p);
        } else if (score < previous) {
            break;
        }
        previous = score;
    }
    return best;
}

std::int32_t CountLeaves(GrPalQuantNode* node, std::uint8_t level, std::uint8_t depth)
{
    if (level == depth) {
        return 1;
    }
    std::int32_t n = 0;
    for (GrPalQuantNode* c : node->child) {
        if (c) {
            n += CountLeaves(c, static_cast<std::uint8_t>(level + 1), depth);
        }
    }
    return n;
}

// Visits leaves in child order and gives each its own entry. The caller has checked that the
// leaves fit the palette, at most 256, so the index fits its byte.
void StampInOrder(GrPalQuantNode* node, std::uint8_t level, std::uint8_t depth, GrRGBA* palette, std::int32_t* next)
{
    if (level == depth) {
        Moments m;
        m.Add(node->leaf);
        node->leaf.palIndex = static_cast<std::uint8_t>(*next);
        palette[(*next)++] = MeanColour(m);
        return;
    }
    for (GrPalQuantNode* c : node->child) {
        if (c) {
            StampInOrder(c, static_cast<std::uint8_t>(level + 1), depth, palette, next);
        }
    }
}

// Children go back before their parent, whose pointers lead to them. The level test keeps a leaf's
// sums from being taken for child pointers.
void FreeNodes(GrPalQuant* pq, GrPalQuantNode* node, std::uint8_t level)
{
    if (level < pq->depth) {
        for (GrPalQuantNode* c : node->child) {
            if (c) {
                FreeNodes(pq, c, static_cast<std::uint8_t>(level + 1));
            }
        }
    }
    GrFreeListFree(pq->nodeFreeList, node);
}

} // namespace

int GrPalQuantInit(GrPalQuant* pq)
{
    std::memset(pq, 0, sizeof *pq);
    pq->depth = grPalQuantDepth > 8 ? 8 : grPalQuantDepth;
    BuildSpread(pq->depth);
    pq->boxes = static_cast<GrPalQuantBox*>(GrCalloc(256, sizeof(GrPalQuantBox)));
    pq->variances = static_cast<float*>(GrCalloc(256, sizeof(float)));
    pq->nodeFreeList = GrFreeListCreate(sizeof(GrPalQuantNode), kNodesPerBlock, alignof(GrPalQuantNode));
    if (pq->boxes && pq->variances && pq->nodeFreeList) {
        pq->root = NewNode(pq);
    }
    // `root` stays null when an allocation before it failed as well as when its own did, so this
    // one test covers every failure.
    if (!pq->root) {
        if (pq->nodeFreeList) {
            GrFreeListDestroy(pq->nodeFreeList);
        }
        GrFree(pq->boxes);
        GrFree(pq->variances);
        std::memset(pq, 0, sizeof *pq);
        GrErrorRecord(grERROROUTOFMEMORY);
        return 0;
    }
    return 1;
}

int GrPalQuantAddImage(GrPalQuant* pq, const GrImage* image, float weight)
{
    const bool palettised = image->depth == 4 || image->depth == 8;
    // Images that cannot be read count as success with nothing added; 0 is kept for running out of
    // memory. Both palettised depths hold one index per byte, a 4-bit one in the low nibble.
    if ((!palettised && image->depth != 32) || !image->cpPixels || (palettised && !image->palette)) {
        return 1;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
        const std::uint8_t* row =
            image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride);
        for (std::int32_t x = 0; x < image->width; ++x) {
            const GrRGBA c = palettised ? image->palette[image->depth == 4 ? (row[x] & 0x0F) : row[x]]
                                        : reinterpret_cast<const GrRGBA*>(row)[x];
            if (!AddColour(pq, c, weight)) {
                return 0;
            }
        }
    }
    return 1;
}

std::int32_t GrPalQuantResolvePalette(GrRGBA* palette, std::int32_t maxColours, GrPalQuant* pq)
{
    if (maxColours < 1 || maxColours > 256) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }
    const std::int32_t leaves = CountLeaves(pq->root, 0, pq->depth);
    // Enough room for every occupied cell: no splitting is needed and each cell's mean becomes an
    // entry. A tree without colours returns 0 with a cleared palette.
    if (leaves <= maxColours) {
        std::int32_t next = 0;
        StampInOrder(pq->root, 0, pq->depth, palette, &next);
        for (std::int32_t i = leaves; i < maxColours; ++i) {
            palette[i] = GrRGBA{0, 0, 0, 0};
        }
        return leaves;
    }

    // Split boxes until there are maxColours of them or none has variance left.
    const auto side = static_cast<std::uint8_t>(1u << pq->depth);
    pq->boxes[0] = GrPalQuantBox{{0, 0, 0, 0}, {side, side, side, side}};
    pq->variances[0] = static_cast<float>(BoxMoments(pq, pq->boxes[0]).Variance());
    std::int32_t boxes = 1;
    while (boxes < maxColours) {
        std::int32_t pick = -1;
        for (std::int32_t i = 0; i < boxes; ++i) {
            // Takes the box with the largest positive variance, the lowest index on a tie.
            if (pq->variances[i] > 0 && (pick < 0 || pq->variances[i] > pq->variances[pick])) {
                pick = i;
            }
        }
        if (pick < 0) {
            break;
        }
        GrPalQuantBox& box = pq->boxes[pick];
        const Moments whole = BoxMoments(pq, box);
        double bestScore = 0;
        int bestChannel = -1;
        std::uint8_t bestCut = 0;
        for (int ch = 0; ch < 4; ++ch) {
            std::uint8_t cut = 0;
            const double score = BestCut(pq, box, whole, ch, &cut);
            if (score > bestScore) {
                bestScore = score;
                bestChannel = ch;
                bestCut = cut;
            }
        }
        if (bestChannel < 0) {
            // Different colours that fell in one cell give a box variance that no cut can reduce.
            // Zeroing it stops the box from being picked for ever.
            pq->variances[pick] = 0;
            continue;
        }
        GrPalQuantBox& added = pq->boxes[boxes];
        // The copy must come before either bound moves: both halves start as the old box, then the
        // cut becomes the exclusive end of one and the start of the other, so no cell is lost or
        // shared.
        added = box;
        box.max[bestChannel] = bestCut;
        added.min[bestChannel] = bestCut;
        pq->variances[pick] = static_cast<float>(BoxMoments(pq, box).Variance());
        pq->variances[boxes] = static_cast<float>(BoxMoments(pq, added).Variance());
        ++boxes;
    }

    for (std::int32_t i = 0; i < maxColours; ++i) {
        if (i >= boxes) {
            palette[i] = GrRGBA{0, 0, 0, 0};
            continue;
        }
        Moments m;
        // The boxes do not overlap and together cover the grid, so each leaf is stamped by exactly
        // one of them while its moments are summed for the entry's colour.
        ForLeaves(pq, pq->boxes[i], [&](GrPalQuantLeaf& l) {
            l.palIndex = static_cast<std::uint8_t>(i);
            m.Add(l);
        });
        palette[i] = MeanColour(m);
    }
    return maxColours;
}

void GrPalQuantMatchImage(std::uint8_t* dstPixels, std::int32_t dstStride, std::int32_t dstDepth, int packed,
                          const GrPalQuant* pq, const GrImage* image)
{
    const bool palettised = image->depth == 4 || image->depth == 8;
    if ((!palettised && image->depth != 32) || !image->cpPixels || (palettised && !image->palette)) {
        return;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
        const std::uint8_t* row =
            image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride);
        std::uint8_t* out = dstPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(dstStride);
        for (std::int32_t x = 0; x < image->width; ++x) {
            const GrRGBA c = palettised ? image->palette[image->depth == 4 ? (row[x] & 0x0F) : row[x]]
                                        : reinterpret_cast<const GrRGBA*>(row)[x];
            std::uint32_t code = CellCode(c, pq->depth);
            const GrPalQuantNode* node = pq->root;
            // A missing child means no image added a colour in this cell; the walk ends with null
            // and the pixel gets index 0. A leaf not yet resolved would give 255.
            for (std::uint8_t level = 0; node && level < pq->depth; ++level, code >>= 4) {
                node = node->child[code & 0xF];
            }
            const std::uint8_t index = node ? node->leaf.palIndex : 0;
            if (dstDepth == 4 && packed) {
                std::uint8_t& byte = out[x >> 1];
                // Replaces one nibble and keeps the other: pixel 3 goes into the high nibble of
                // byte 1, pixel 2 into its low one.
                byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0x0F) | (index << 4))
                               : static_cast<std::uint8_t>((byte & 0xF0) | (index & 0x0F));
            } else {
                out[x] = index;
            }
        }
    }
}

void GrPalQuantTerm(GrPalQuant* pq)
{
    if (pq->root) {
        FreeNodes(pq, pq->root, 0);
    }
    if (pq->nodeFreeList) {
        GrFreeListDestroy(pq->nodeFreeList);
    }
    GrFree(pq->boxes);
    GrFree(pq->variances);
    // Leaves no pointer to the freed tree or arrays behind.
    std::memset(pq, 0, sizeof *pq);
}
