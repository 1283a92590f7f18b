/*
 * Emits byte-coded tree instructions into a buffer that fills from its upper end downwards, so an
 * instruction written later stands before the earlier ones and reaches them by forward distances.
 * Each emitter assembles one instruction and puts it in front; finish copies the result behind a
 * header into a block of its own, which phBvmFreeCode releases by the size stored there.
 * phBvmValidateCode follows the branches of such a block from its first instruction and refuses it
 * at the first bad step.
 */
#include "physics/bvm/bvmcode.h"

#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// Code buffer: the written bytes sit at the upper end of `m_data`.

phBvmCodeBuffer::phBvmCodeBuffer(uint32_t capacity) : m_capacity(capacity < 16 ? 16 : capacity)
{
    // The minimum of 16 also keeps grow finite, since doubling a capacity of 0 would never end.
    m_data = static_cast<uint8_t*>(phAllocate(m_capacity, MEMCLASS_BVM));
}

phBvmCodeBuffer::~phBvmCodeBuffer() { phDeallocate(m_data, m_capacity, MEMCLASS_BVM); }

void phBvmCodeBuffer::grow(uint32_t n)
{
    uint32_t capacity = m_capacity;
    while (m_size + n > capacity) capacity *= 2;
    uint8_t* data = static_cast<uint8_t*>(phAllocate(capacity, MEMCLASS_BVM));
    // Moves the bytes to the upper end of the new block: with 14 bytes in 16 and 5 more wanted,
    // the capacity becomes 32 and the bytes go from offset 2 to 18.
    std::memcpy(data + capacity - m_size, m_data + m_capacity - m_size, m_size);
    phDeallocate(m_data, m_capacity, MEMCLASS_BVM);
    m_data = data;
    m_capacity = capacity;
}

void phBvmCodeBuffer::put(const uint8_t* bytes, uint32_t n)
{
    if (n == 0) return;
    std::memcpy(prepend(n), bytes, n);
}

void phBvmCodeBuffer::raw(const uint8_t* bytes, uint32_t n) { put(bytes, n); }

namespace {

// Opcode followed by `n` big-endian bytes of `v`, as one instruction.
struct Inst {
    // The longest instructions, longSplit and bound24, take 7 bytes.
    uint8_t b[8];
    uint32_t n = 0;
    Inst& op(uint32_t v)
    {
        b[n++] = static_cast<uint8_t>(v);
        return *this;
    }
    Inst& big(uint32_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i) b[n++] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
};

} // namespace

void phBvmCodeBuffer::rescale(uint32_t bits, uint32_t dx, uint32_t dy, uint32_t dz)
{
    Inst i;
    i.op(bits).op(dx).op(dy).op(dz);
    put(i.b, i.n);
}

void phBvmCodeBuffer::jump(uint32_t d)
{
    Inst i;
    if (d < 0x100)
        i.op(0x05).big(d, 1);
    else if (d < 0x10000)
        i.op(0x06).big(d, 2);
    else if (d < 0xFFFFFF)
        i.op(0x07).big(d, 3);
    else
        i.op(0x08).big(d, 4);
    put(i.b, i.n);
}

// The short forms store the increment, the 4-byte form the new base itself: add = 0x12 gives 09
// 12, while add = 0x12345 gives 0B and the four bytes of newBase.
void phBvmCodeBuffer::longBase(uint32_t add, uint32_t newBase)
{
    Inst i;
    if (add < 0x100)
        i.op(0x09).big(add, 1);
    else if (add < 0x10000)
        i.op(0x0A).big(add, 2);
    else
        i.op(0x0B).big(newBase, 4);
    put(i.b, i.n);
}

// The distances keep only their low 16 bits, so dl and dr must be below 0x10000; left and right
// must fit one byte.
void phBvmCodeBuffer::longSplit(uint32_t axis, uint32_t left, uint32_t right, uint32_t dl, uint32_t dr)
{
    Inst i;
    i.op(0x23 + axis).op(left).op(right).big(dl, 2).big(dr, 2);
    put(i.b, i.n);
}

void phBvmCodeBuffer::bound24(uint32_t axis, uint32_t lo, uint32_t hi)
{
    Inst i;
    i.op(0x29 + axis).big(lo, 3).big(hi, 3);
    put(i.b, i.n);
}

void phBvmCodeBuffer::longTerminal(uint32_t id)
{
    Inst i;
    switch (phBvmTerminalLength(id)) {
    case 1: i.op(0x30 + id); break;
    case 2: i.op(0x50).big(id, 1); break;
    case 3: i.op(0x51).big(id, 2); break;
    case 4: i.op(0x52).big(id, 3); break;
    default: i.op(0x53).big(id, 4); break;
    }
    put(i.b, i.n);
}

phBvmCode* phBvmCodeBuffer::finish(const float offset[3], float scale)
{
    const uint32_t total = m_size + phBvmHeaderSize;
    uint8_t* block = static_cast<uint8_t*>(phAllocate(total, MEMCLASS_BV_DATA));
    std::memcpy(block + phBvmHeaderSize, m_data + m_capacity - m_size, m_size);
    // The header is stored little-endian whatever the host.
    auto putLe = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    putLe(0, total);
    for (int a = 0; a < 3; ++a) putLe(4 + 4 * a, bits(offset[a]));
    putLe(16, bits(scale));
    m_size = 0;
    return reinterpret_cast<phBvmCode*>(block);
}

void phBvmFreeCode(phBvmCode* code)
{
    if (code) phDeallocate(code, code->size, MEMCLASS_BV_DATA);
}

// ---------------------------------------------------------------------------
// Validation: an explicit stack of (pc, shift), so that hostile codes cannot
// exhaust the machine stack, and a mark per byte so that shared subtrees
// (and with them any walk that could grow exponentially) are found.

bool phBvmValidateCode(const phBvmCode* code, uint32_t allocatedSize)
{
    if (!code || allocatedSize < phBvmHeaderSize + 1) return false;
    const uint32_t size = code->size;
    if (size < phBvmHeaderSize + 1 || size > allocatedSize) return false;
    // Written as a negation so that a NaN scale is refused too.
    if (!(code->scale > 0.0f)) return false;
    const uint8_t* block = code->bytes();
    std::vector<uint8_t> seen(size, 0);
    struct Item {
        uint32_t pc;
        int32_t shift;
    };
    std::vector<Item> stack{{phBvmHeaderSize, 0}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        for (;;) {
            phBvmInstruction in;
            // Decoding comes before the lookup in the marks, because a pc reached by falling
            // through has not been compared with size.
            if (!phBvmDecode(block, size, it.pc, &in)) return false;
            if (seen[it.pc]) return false;
            seen[it.pc] = 1;
            // In 64 bits a huge distance cannot wrap: 0x30 + 0xFFFFFFF0 stays 0x100000020 and
            // fails the test, while 32 bits would give 0x20.
            const uint64_t next = uint64_t{it.pc} + in.length;
            auto inside = [&](uint64_t at) { return at < size; };
            switch (in.kind) {
            case BVMOP_INVALID:
            case BVMOP_LONG_JUMP:
            case BVMOP_TERMINAL32: return false;
            case BVMOP_RESCALE:
                it.shift += in.dir;
                if (it.shift > 16 || in.a > 255) return false;
                break;
            case BVMOP_JUMP:
                if (!inside(next + in.dr)) return false;
                it.pc = static_cast<uint32_t>(next + in.dr);
                continue;
            case BVMOP_SPLIT:
            case BVMOP_SINGLE_PLANE:
            case BVMOP_LONG_SPLIT:
                if (!inside(next + in.dl) || !inside(next + in.dr) || in.dl == in.dr) return false;
                // The second child waits with the shift reached at this split, so rescales on the
                // first child's path do not count for it.
                stack.push_back({static_cast<uint32_t>(next + in.dr), it.shift});
                it.pc = static_cast<uint32_t>(next + in.dl);
                continue;
            case BVMOP_TERMINAL: break;
            default: break;
            }
            // A break in the switch leaves only the switch; this one ends the path and takes the
            // next waiting child.
            if (in.kind == BVMOP_TERMINAL) break;
            it.pc = static_cast<uint32_t>(next);
        }
    }
    return true;
}
