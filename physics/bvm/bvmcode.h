#pragma once
// BVM code: a byte-coded bounding-volume tree over the primitives of one
// collision mesh.  One encoder (phBvmCodeBuffer) and one decoder
// (phBvmDecode) so that the compiler and every walker agree on each byte.

#include <cstdint>

#include "physics/base/memory.h"

// Block layout (one allocation, class MEMCLASS_BV_DATA):
//   0  u32  total size of the block in bytes, header included (little-endian)
//   4  f32  offset x   minimum corner of the root extent, shape units
//   8  f32  offset y
//  12  f32  offset z
//  16  f32  scale      254 / (largest root side) * 65536
//  20  ...  instructions of the root node and every node below it
// A shape-space point p has integer coordinates floor((p - offset) * scale):
// a 24-bit fixed-point value whose top 8 bits are the root cell (0..254).
struct phBvmCode {
    uint32_t size;
    float offset[3];
    float scale;
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};
static_assert(sizeof(phBvmCode) == 20, "the code header is 20 bytes");

constexpr uint32_t phBvmHeaderSize = 20;

// What an instruction does.  Multi-byte operands are big-endian; distances
// count from the first byte after the instruction.
enum phBvmOpKind : uint8_t {
    BVMOP_INVALID,
    BVMOP_RESCALE,      // 0x00-0x04  dx dy dz: offset += d << cellBits, shift += opcode
    BVMOP_JUMP,         // 0x05-0x07  u8/u16/u24 distance
    BVMOP_LONG_JUMP,    // 0x08       u32 distance; never walked
    BVMOP_BASE_ADD,     // 0x09-0x0A  u8/u16: primitive base += v
    BVMOP_BASE_SET,     // 0x0B       u32: primitive base = v
    BVMOP_SPLIT,        // 0x10-0x1C  L R d: direction opcode - 0x10, left at next, right at next + d
    BVMOP_SINGLE_PLANE, // 0x20-0x22  P d: left cells <= P, right cells >= P
    BVMOP_LONG_SPLIT,   // 0x23-0x25  L R dl(u16) dr(u16)
    BVMOP_BOUND,        // 0x26-0x28  lo hi: cells in [lo, hi) at the current level
    BVMOP_BOUND24,      // 0x29-0x2B  lo(u24) hi(u24): absolute integer units
    BVMOP_TERMINAL,     // 0x30-0x4F (id in opcode), 0x50-0x52 u8/u16/u24 id
    BVMOP_TERMINAL32,   // 0x53       u32 id; never walked
    BVMOP_PROPERTY,     // 0x60-0x6F  v: property (opcode - 0x60) := v
};

// One decoded instruction.  `dir` is the axis or direction (0..12), the
// rescale bit count or the property slot; `a`, `b`, `c` the value operands
// (left and right plane, the single plane, bounds, dx dy dz, id, base or
// property value); `dl` and `dr` the distances to the left and right child
// (`dr` also of a jump).
struct phBvmInstruction {
    uint8_t opcode = 0;
    phBvmOpKind kind = BVMOP_INVALID;
    uint8_t length = 1;
    uint8_t dir = 0;
    uint32_t a = 0, b = 0, c = 0;
    uint32_t dl = 0, dr = 0;
};

// Kind and length of every opcode.
struct phBvmOpInfo {
    phBvmOpKind kind;
    uint8_t length;
};

constexpr phBvmOpInfo phBvmOpInfoOf(int op)
{
    if (op <= 0x04) return {BVMOP_RESCALE, 4};
    if (op <= 0x07) return {BVMOP_JUMP, static_cast<uint8_t>(op - 0x05 + 2)};
    if (op == 0x08) return {BVMOP_LONG_JUMP, 5};
    if (op == 0x09) return {BVMOP_BASE_ADD, 2};
    if (op == 0x0A) return {BVMOP_BASE_ADD, 3};
    if (op == 0x0B) return {BVMOP_BASE_SET, 5};
    if (op >= 0x10 && op <= 0x1C) return {BVMOP_SPLIT, 4};
    if (op >= 0x20 && op <= 0x22) return {BVMOP_SINGLE_PLANE, 3};
    if (op >= 0x23 && op <= 0x25) return {BVMOP_LONG_SPLIT, 7};
    if (op >= 0x26 && op <= 0x28) return {BVMOP_BOUND, 3};
    if (op >= 0x29 && op <= 0x2B) return {BVMOP_BOUND24, 7};
    if (op >= 0x30 && op <= 0x4F) return {BVMOP_TERMINAL, 1};
    if (op >= 0x50 && op <= 0x52) return {BVMOP_TERMINAL, static_cast<uint8_t>(op - 0x50 + 2)};
    if (op == 0x53) return {BVMOP_TERMINAL32, 5};
    if (op >= 0x60 && op <= 0x6F) return {BVMOP_PROPERTY, 2};
    return {BVMOP_INVALID, 1};
}

struct phBvmOpTable {
    phBvmOpInfo op[256];
    constexpr phBvmOpTable() : op()
    {
        for (int i = 0; i < 256; ++i) op[i] = phBvmOpInfoOf(i);
    }
};
inline constexpr phBvmOpTable phBvmOps{};

// Decodes the instruction at `pc` of a block of `size` bytes.  False when the
// instruction does not fit in the block (truncated code); an opcode outside
// the instruction set decodes as BVMOP_INVALID of length 1.  Inline: every
// walker step runs it.
inline bool phBvmDecode(const uint8_t* block, uint32_t size, uint32_t pc, phBvmInstruction* out)
{
    if (pc >= size) return false;
    const uint8_t op = block[pc];
    const phBvmOpInfo info = phBvmOps.op[op];
    if (info.length > size - pc) return false;
    const uint8_t* p = block + pc + 1;
    const auto big = [](const uint8_t* q, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | q[i];
        return v;
    };
    phBvmInstruction& in = *out;
    in.opcode = op;
    in.kind = info.kind;
    in.length = info.length;
    in.dl = 0;
    switch (info.kind) {
    case BVMOP_RESCALE:
        in.dir = op;
        in.a = p[0];
        in.b = p[1];
        in.c = p[2];
        break;
    case BVMOP_JUMP:
    case BVMOP_LONG_JUMP: in.dr = big(p, info.length - 1); break;
    case BVMOP_BASE_ADD:
    case BVMOP_BASE_SET:
    case BVMOP_TERMINAL32: in.a = big(p, info.length - 1); break;
    case BVMOP_SPLIT:
        in.dir = static_cast<uint8_t>(op - 0x10);
        in.a = p[0];
        in.b = p[1];
        in.dr = p[2];
        break;
    case BVMOP_SINGLE_PLANE:
        in.dir = static_cast<uint8_t>(op - 0x20);
        in.a = p[0];
        in.dr = p[1];
        break;
    case BVMOP_LONG_SPLIT:
        in.dir = static_cast<uint8_t>(op - 0x23);
        in.a = p[0];
        in.b = p[1];
        in.dl = big(p + 2, 2);
        in.dr = big(p + 4, 2);
        break;
    case BVMOP_BOUND:
        in.dir = static_cast<uint8_t>(op - 0x26);
        in.a = p[0];
        in.b = p[1];
        break;
    case BVMOP_BOUND24:
        in.dir = static_cast<uint8_t>(op - 0x29);
        in.a = big(p, 3);
        in.b = big(p + 3, 3);
        break;
    case BVMOP_TERMINAL: in.a = op < 0x50 ? static_cast<uint32_t>(op - 0x30) : big(p, info.length - 1); break;
    case BVMOP_PROPERTY:
        in.dir = static_cast<uint8_t>(op - 0x60);
        in.a = p[0];
        break;
    case BVMOP_INVALID: break;
    }
    return true;
}

// Directions: per direction, the sign of x, y, z in the projection, the
// bias added so that cell projections are not negative, and the factor the
// plane bytes are multiplied by.
struct phBvmDirection {
    int8_t sx, sy, sz;
    int16_t bias;
    int8_t factor;
};
inline constexpr phBvmDirection phBvmDirections[13] = {
    {1, 0, 0, 0, 1},    {0, 1, 0, 0, 1},     {0, 0, 1, 0, 1}, // x, y, z
    {0, 1, 1, 0, 2},    {0, 1, -1, 255, 2},                   // y+z, y-z
    {1, 0, 1, 0, 2},    {1, 0, -1, 255, 2},                   // x+z, x-z
    {1, 1, 0, 0, 2},    {1, -1, 0, 255, 2},                   // x+y, x-y
    {1, 1, 1, 0, 3},    {1, 1, -1, 255, 3},                   // x+y+z, x+y-z
    {1, -1, 1, 255, 3}, {1, -1, -1, 510, 3},                  // x-y+z, x-y-z
};

// Code writer.  Bytes are written back to front (each instruction before
// the ones already written), so a node is emitted after its children and
// knows their distances.  `size()` is the number of bytes written so far;
// the start of a just-written node is remembered as that value and a later
// instruction reaches it with distance = size() before it - remembered.
class phBvmCodeBuffer {
public:
    explicit phBvmCodeBuffer(uint32_t capacity = 256);
    ~phBvmCodeBuffer();
    phBvmCodeBuffer(const phBvmCodeBuffer&) = delete;
    phBvmCodeBuffer& operator=(const phBvmCodeBuffer&) = delete;

    uint32_t size() const { return m_size; }

    void rescale(uint32_t bits, uint32_t dx, uint32_t dy, uint32_t dz);
    // Shortest jump form; 0x08 for 0xFFFFFF or more.
    void jump(uint32_t distance);
    // 0x09 / 0x0A for additions below 65536, else 0x0B with `newBase`.
    void base(uint32_t add, uint32_t newBase)
    {
        if (add < 0x100) {
            uint8_t* p = prepend(2);
            p[0] = 0x09;
            p[1] = static_cast<uint8_t>(add);
        } else {
            longBase(add, newBase);
        }
    }
    void split(uint32_t dir, uint32_t left, uint32_t right, uint32_t distance)
    {
        uint8_t* p = prepend(4);
        p[0] = static_cast<uint8_t>(0x10 + dir);
        p[1] = static_cast<uint8_t>(left);
        p[2] = static_cast<uint8_t>(right);
        p[3] = static_cast<uint8_t>(distance);
    }
    void singlePlane(uint32_t axis, uint32_t plane, uint32_t distance)
    {
        uint8_t* p = prepend(3);
        p[0] = static_cast<uint8_t>(0x20 + axis);
        p[1] = static_cast<uint8_t>(plane);
        p[2] = static_cast<uint8_t>(distance);
    }
    void longSplit(uint32_t axis, uint32_t left, uint32_t right, uint32_t dl, uint32_t dr);
    void bound(uint32_t axis, uint32_t lo, uint32_t hi)
    {
        uint8_t* p = prepend(3);
        p[0] = static_cast<uint8_t>(0x26 + axis);
        p[1] = static_cast<uint8_t>(lo);
        p[2] = static_cast<uint8_t>(hi);
    }
    void bound24(uint32_t axis, uint32_t lo, uint32_t hi);
    // Shortest terminal form for the id.
    void terminal(uint32_t id)
    {
        if (id < 32)
            *prepend(1) = static_cast<uint8_t>(0x30 + id);
        else
            longTerminal(id);
    }
    void property(uint32_t slot, uint32_t value)
    {
        uint8_t* p = prepend(2);
        p[0] = static_cast<uint8_t>(0x60 + slot);
        p[1] = static_cast<uint8_t>(value);
    }
    void raw(const uint8_t* bytes, uint32_t n);

    // Prepends the header and hands over a block of exactly the written size
    // (MEMCLASS_BV_DATA, freed with phBvmFreeCode).  The buffer is left empty.
    phBvmCode* finish(const float offset[3], float scale);

private:
    // Room for n more bytes in front of those written; the first of them.
    uint8_t* prepend(uint32_t n)
    {
        if (m_capacity - m_size < n) grow(n);
        m_size += n;
        return m_data + m_capacity - m_size;
    }
    // Doubles the capacity until n more bytes fit.
    void grow(uint32_t n);
    void put(const uint8_t* bytes, uint32_t n);
    void longTerminal(uint32_t id);
    void longBase(uint32_t add, uint32_t newBase);
    uint8_t* m_data;
    uint32_t m_capacity;
    uint32_t m_size = 0;
};

void phBvmFreeCode(phBvmCode* code);

// Length in bytes of the shortest terminal for `id` (1, 2, 3, 4 or 5).
inline uint32_t phBvmTerminalLength(uint32_t id)
{
    if (id < 32) return 1;
    if (id < 0x100) return 2;
    if (id < 0x10000) return 3;
    if (id < 0x1000000) return 4;
    return 5;
}

// Walks every instruction reachable from the root and checks that each one
// fits in the block, every jump and child lies inside it, every path ends at
// a terminal, rescales keep the resolution within 16 extra bits, and no byte
// is reached twice (the code is a tree).  False on the first breach.
bool phBvmValidateCode(const phBvmCode* code, uint32_t allocatedSize);
