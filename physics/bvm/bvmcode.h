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

// Decodes the instruction at `pc` of a block of `size` bytes.  False when the
// instruction does not fit in the block (truncated code); an opcode outside
// the instruction set decodes as BVMOP_INVALID of length 1.
bool phBvmDecode(const uint8_t* block, uint32_t size, uint32_t pc, phBvmInstruction* out);

// Directions: per direction, the sign of x, y, z in the projection, the
// bias added so that cell projections are not negative, and the factor the
// plane bytes are multiplied by.
struct phBvmDirection {
  int8_t sx, sy, sz;
  int16_t bias;
  int8_t factor;
};
extern const phBvmDirection phBvmDirections[13];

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
  void base(uint32_t add, uint32_t newBase);
  void split(uint32_t dir, uint32_t left, uint32_t right, uint32_t distance);
  void singlePlane(uint32_t axis, uint32_t plane, uint32_t distance);
  void longSplit(uint32_t axis, uint32_t left, uint32_t right, uint32_t dl, uint32_t dr);
  void bound(uint32_t axis, uint32_t lo, uint32_t hi);
  void bound24(uint32_t axis, uint32_t lo, uint32_t hi);
  // Shortest terminal form for the id.
  void terminal(uint32_t id);
  void property(uint32_t slot, uint32_t value);
  void raw(const uint8_t* bytes, uint32_t n);

  // Prepends the header and hands over a block of exactly the written size
  // (MEMCLASS_BV_DATA, freed with phBvmFreeCode).  The buffer is left empty.
  phBvmCode* finish(const float offset[3], float scale);

 private:
  void put(const uint8_t* bytes, uint32_t n);
  uint8_t* m_data;
  uint32_t m_capacity;
  uint32_t m_size = 0;
};

void phBvmFreeCode(phBvmCode* code);

// Length in bytes of the shortest terminal for `id` (1, 2, 3, 4 or 5).
uint32_t phBvmTerminalLength(uint32_t id);

// Walks every instruction reachable from the root and checks that each one
// fits in the block, every jump and child lies inside it, every path ends at
// a terminal, rescales keep the resolution within 16 extra bits, and no byte
// is reached twice (the code is a tree).  False on the first breach.
bool phBvmValidateCode(const phBvmCode* code, uint32_t allocatedSize);
