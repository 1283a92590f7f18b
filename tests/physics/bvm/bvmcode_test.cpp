// Byte code: encoder output byte for byte, decoder fields, opcode classes,
// truncation, header layout and the structural validator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "physics/bvm/bvmcode.h"

namespace {

// Runs one writer callback against a fresh buffer and returns only the instruction bytes. The
// copied range starts phBvmHeaderSize into the block and ends at code->size, because that size
// counts the header too. The offset and scale passed to finish land in the header, so their values
// cannot affect the result.
std::vector<uint8_t> emit(const std::function<void(phBvmCodeBuffer&)>& f)
{
    phBvmCodeBuffer buf(16);
    f(buf);
    const float off[3] = {0, 0, 0};
    phBvmCode* code = buf.finish(off, 1.0f);
    std::vector<uint8_t> out(code->bytes() + phBvmHeaderSize, code->bytes() + code->size);
    // The vector already holds its own copy of the bytes, so the block can be released before
    // returning.
    phBvmFreeCode(code);
    return out;
}

// The cases fill this struct by position, so reordering the fields would silently shift the
// expected numbers.
struct EncodeCase {
    const char* name;
    std::function<void(phBvmCodeBuffer&)> write;
    std::vector<uint8_t> bytes;
    phBvmOpKind kind;
    // The decoder reuses these fields across kinds. For instance, dir holds the shift of a rescale
    // (3 for opcode 0x03) and the slot of a property (15 for 0x6F), while a jump keeps its
    // distance in dr.
    uint32_t dir, a, b, c, dl, dr;
};

// Values sit on both sides of the points where the encoder changes width: terminal 31 fits in the
// opcode (0x30 + 31 = 0x4F), 32 needs an operand byte, 256 two, 65536 three and 2^24 four.
// Operands are stored high byte first, so jump 0x1234 gives 0x12, 0x34. A base step of 0x10000 is
// too large for the add forms, so the second argument is written as an absolute value.
TEST(BvmCode, EveryInstructionFormEncodesAndDecodesByHand)
{
    const std::vector<EncodeCase> cases = {
        {"rescale 3",
         [](phBvmCodeBuffer& b) { b.rescale(3, 1, 2, 254); },
         {0x03, 1, 2, 254},
         BVMOP_RESCALE,
         3,
         1,
         2,
         254,
         0,
         0},
        {"rescale 0 moves only",
         [](phBvmCodeBuffer& b) { b.rescale(0, 9, 0, 0); },
         {0x00, 9, 0, 0},
         BVMOP_RESCALE,
         0,
         9,
         0,
         0,
         0,
         0},
        {"jump u8", [](phBvmCodeBuffer& b) { b.jump(0xFE); }, {0x05, 0xFE}, BVMOP_JUMP, 0, 0, 0, 0, 0, 0xFE},
        {"jump u16", [](phBvmCodeBuffer& b) { b.jump(0x1234); }, {0x06, 0x12, 0x34}, BVMOP_JUMP, 0, 0, 0, 0, 0, 0x1234},
        {"jump u24",
         [](phBvmCodeBuffer& b) { b.jump(0x123456); },
         {0x07, 0x12, 0x34, 0x56},
         BVMOP_JUMP,
         0,
         0,
         0,
         0,
         0,
         0x123456},
        {"jump u32",
         [](phBvmCodeBuffer& b) { b.jump(0x01000000); },
         {0x08, 1, 0, 0, 0},
         BVMOP_LONG_JUMP,
         0,
         0,
         0,
         0,
         0,
         0x01000000},
        {"base += u8", [](phBvmCodeBuffer& b) { b.base(200, 0); }, {0x09, 200}, BVMOP_BASE_ADD, 0, 200, 0, 0, 0, 0},
        {"base += u16",
         [](phBvmCodeBuffer& b) { b.base(0x0102, 0); },
         {0x0A, 1, 2},
         BVMOP_BASE_ADD,
         0,
         0x0102,
         0,
         0,
         0,
         0},
        {"base = u32",
         [](phBvmCodeBuffer& b) { b.base(0x10000, 0xA0B0C0D0); },
         {0x0B, 0xA0, 0xB0, 0xC0, 0xD0},
         BVMOP_BASE_SET,
         0,
         0xA0B0C0D0,
         0,
         0,
         0,
         0},
        {"split x", [](phBvmCodeBuffer& b) { b.split(0, 7, 3, 9); }, {0x10, 7, 3, 9}, BVMOP_SPLIT, 0, 7, 3, 0, 0, 9},
        {"split x-y-z",
         [](phBvmCodeBuffer& b) { b.split(12, 200, 100, 1); },
         {0x1C, 200, 100, 1},
         BVMOP_SPLIT,
         12,
         200,
         100,
         0,
         0,
         1},
        {"single plane z",
         [](phBvmCodeBuffer& b) { b.singlePlane(2, 40, 6); },
         {0x22, 40, 6},
         BVMOP_SINGLE_PLANE,
         2,
         40,
         0,
         0,
         0,
         6},
        {"long split y",
         [](phBvmCodeBuffer& b) { b.longSplit(1, 9, 8, 0x0102, 0x0304); },
         {0x24, 9, 8, 1, 2, 3, 4},
         BVMOP_LONG_SPLIT,
         1,
         9,
         8,
         0,
         0x0102,
         0x0304},
        {"bound z", [](phBvmCodeBuffer& b) { b.bound(2, 3, 17); }, {0x28, 3, 17}, BVMOP_BOUND, 2, 3, 17, 0, 0, 0},
        {"bound24 x",
         [](phBvmCodeBuffer& b) { b.bound24(0, 0x010203, 0xFE0001); },
         {0x29, 1, 2, 3, 0xFE, 0, 1},
         BVMOP_BOUND24,
         0,
         0x010203,
         0xFE0001,
         0,
         0,
         0},
        {"terminal 0", [](phBvmCodeBuffer& b) { b.terminal(0); }, {0x30}, BVMOP_TERMINAL, 0, 0, 0, 0, 0, 0},
        {"terminal 31", [](phBvmCodeBuffer& b) { b.terminal(31); }, {0x4F}, BVMOP_TERMINAL, 0, 31, 0, 0, 0, 0},
        {"terminal 32", [](phBvmCodeBuffer& b) { b.terminal(32); }, {0x50, 32}, BVMOP_TERMINAL, 0, 32, 0, 0, 0, 0},
        {"terminal 255", [](phBvmCodeBuffer& b) { b.terminal(255); }, {0x50, 255}, BVMOP_TERMINAL, 0, 255, 0, 0, 0, 0},
        {"terminal 256", [](phBvmCodeBuffer& b) { b.terminal(256); }, {0x51, 1, 0}, BVMOP_TERMINAL, 0, 256, 0, 0, 0, 0},
        {"terminal 65535",
         [](phBvmCodeBuffer& b) { b.terminal(65535); },
         {0x51, 0xFF, 0xFF},
         BVMOP_TERMINAL,
         0,
         65535,
         0,
         0,
         0,
         0},
        {"terminal 65536",
         [](phBvmCodeBuffer& b) { b.terminal(65536); },
         {0x52, 1, 0, 0},
         BVMOP_TERMINAL,
         0,
         65536,
         0,
         0,
         0,
         0},
        {"terminal 2^24-1",
         [](phBvmCodeBuffer& b) { b.terminal(0xFFFFFF); },
         {0x52, 0xFF, 0xFF, 0xFF},
         BVMOP_TERMINAL,
         0,
         0xFFFFFF,
         0,
         0,
         0,
         0},
        {"terminal 2^24",
         [](phBvmCodeBuffer& b) { b.terminal(0x1000000); },
         {0x53, 1, 0, 0, 0},
         BVMOP_TERMINAL32,
         0,
         0x1000000,
         0,
         0,
         0,
         0},
        {"property 0", [](phBvmCodeBuffer& b) { b.property(0, 77); }, {0x60, 77}, BVMOP_PROPERTY, 0, 77, 0, 0, 0, 0},
        {"property 15", [](phBvmCodeBuffer& b) { b.property(15, 1); }, {0x6F, 1}, BVMOP_PROPERTY, 15, 1, 0, 0, 0, 0},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> got = emit(c.write);
        EXPECT_EQ(got, c.bytes);
        phBvmInstruction in;
        // The decode must succeed before the fields are compared, hence ASSERT; the size passed is
        // exactly the instruction's length.
        ASSERT_TRUE(phBvmDecode(got.data(), static_cast<uint32_t>(got.size()), 0, &in));
        EXPECT_EQ(in.length, got.size());
        EXPECT_EQ(in.kind, c.kind);
        EXPECT_EQ(in.dir, c.dir);
        EXPECT_EQ(in.a, c.a);
        EXPECT_EQ(in.b, c.b);
        // The third operand is compared for rescale alone; the zeros in that column for other
        // kinds are not checked.
        if (c.kind == BVMOP_RESCALE) {
            EXPECT_EQ(in.c, c.c);
        }
        EXPECT_EQ(in.dl, c.dl);
        EXPECT_EQ(in.dr, c.dr);
        // One byte short of the instruction is truncated code.
        if (got.size() > 1) {
            // The bytes stay in place and only the stated size shrinks, so the decoder must go by
            // that argument: split x decodes with 4 bytes and is refused with 3.
            EXPECT_FALSE(phBvmDecode(got.data(), static_cast<uint32_t>(got.size() - 1), 0, &in));
        }
    }
}

TEST(BvmCode, OpcodesOutsideTheSetAreInvalidAndOneByteLong)
{
    // Both ends of each range are inclusive.
    const std::vector<std::pair<int, int>> invalidRanges = {
        {0x0C, 0x0F}, {0x1D, 0x1F}, {0x2C, 0x2F}, {0x54, 0x5F}, {0x70, 0xFF}};
    for (int op = 0; op < 256; ++op) {
        bool invalid = false;
        for (auto [lo, hi] : invalidRanges) invalid = invalid || (op >= lo && op <= hi);
        // Zero operands pad the opcode to 8 bytes. The longest forms in the encoding table take 7,
        // so no opcode fails here for lack of bytes.
        uint8_t bytes[8] = {static_cast<uint8_t>(op), 0, 0, 0, 0, 0, 0, 0};
        phBvmInstruction in;
        // An unknown opcode still decodes successfully and is reported through kind; a false
        // return would mean truncation.
        ASSERT_TRUE(phBvmDecode(bytes, 8, 0, &in)) << op;
        EXPECT_EQ(in.kind == BVMOP_INVALID, invalid) << "opcode " << op;
        if (invalid) {
            EXPECT_EQ(in.length, 1) << op;
        }
    }
}

TEST(BvmCode, BuffersWrittenBackToFrontGrowAndKeepTheirContents)
{
    // 600 one-byte terminals through a 16-byte start capacity: written last
    // comes first.
    phBvmCodeBuffer buf(16);
    // The remainder keeps each value below 32, the one-byte terminal form, so 600 calls add
    // exactly 600 bytes.
    for (int i = 0; i < 600; ++i) buf.terminal(static_cast<uint32_t>(i % 32));
    const float off[3] = {1.5f, -2.0f, 3.25f};
    phBvmCode* code = buf.finish(off, 1024.0f);
    // 20 header bytes plus 600 instruction bytes.
    ASSERT_EQ(code->size, 620u);
    const uint8_t* b = code->bytes();
    // The size is stored low byte first, unlike instruction operands: 620 = 0x26C gives 0x6C,
    // 0x02, 0x00.
    EXPECT_EQ(b[0], 620 & 0xFF);
    EXPECT_EQ(b[1], 620 >> 8);
    EXPECT_EQ(b[2], 0);
    // 1.5f = 0x3FC00000, little-endian.
    EXPECT_EQ(b[4], 0x00);
    EXPECT_EQ(b[7], 0x3F);
    EXPECT_EQ(b[6], 0xC0);
    EXPECT_EQ(code->offset[1], -2.0f);
    EXPECT_EQ(code->scale, 1024.0f);
    // The first instruction byte comes from the last call, i = 599: 599 % 32 = 23, so 0x30 + 23 =
    // 0x47.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(b[20 + i], 0x30 + (599 - i) % 32) << i;
    phBvmFreeCode(code);
}

// Builds a block from raw instruction bytes (header: offset 0, scale 65536).
phBvmCode* assemble(const std::vector<uint8_t>& body)
{
    phBvmCodeBuffer buf;
    // The bytes keep the order given, so the cases read in execution order. An empty body passes a
    // size of 0 and yields a block with a header only.
    buf.raw(body.data(), static_cast<uint32_t>(body.size()));
    const float off[3] = {0, 0, 0};
    // The caller owns the block and must release it with phBvmFreeCode.
    return buf.finish(off, 65536.0f);
}

TEST(BvmCode, ValidatorAcceptsTreesAndRefusesBrokenCode)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool valid;
    };
    // Distances count from the end of their instruction. In "jumps to both children" the split
    // ends at 4, so its children start at 4 and 6; the jump at 4 ends at 6 and leads to 8, the one
    // at 6 ends at 8 and leads to 9. In "shared subtree" the left jump leads to 6, which is also
    // the right child, so two paths meet. The last case shifts by 4 four times and then by 1, 17
    // in total. The 32-bit forms decode, yet the validator refuses them.
    const std::vector<Case> cases = {
        {"single terminal", {0x31}, true},
        {"split with two terminals", {0x10, 5, 5, 1, 0x31, 0x32}, true},
        {"rescale, base, bounds, long split",
         {0x04, 1, 2, 3, 0x09, 40, 0x26, 0, 9, 0x23, 5, 4, 0, 0, 0, 1, 0x30, 0x31},
         true},
        {"jumps to both children", {0x10, 1, 1, 2, 0x05, 2, 0x05, 1, 0x31, 0x32}, true},
        {"empty body", {}, false},
        {"truncated split", {0x10, 5, 5}, false},
        {"right child past the end", {0x10, 5, 5, 9, 0x31, 0x32}, false},
        {"jump past the end", {0x05, 10, 0x31}, false},
        {"path without terminal", {0x26, 0, 5}, false},
        {"unknown opcode", {0x10, 5, 5, 1, 0x31, 0x77}, false},
        {"32-bit jump", {0x08, 0, 0, 0, 0, 0x31}, false},
        {"32-bit terminal", {0x53, 0, 0, 0, 1}, false},
        {"both children the same", {0x23, 5, 5, 0, 0, 0, 0, 0x31}, false},
        {"shared subtree", {0x10, 5, 5, 2, 0x05, 0, 0x31}, false},
        {"rescale beyond 16 bits",
         {0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x01, 0, 0, 0, 0x31},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phBvmCode* code = assemble(c.body);
        EXPECT_EQ(phBvmValidateCode(code, code->size), c.valid);
        phBvmFreeCode(code);
    }
    // A header that claims more bytes than were allocated.
    phBvmCode* code = assemble({0x31});
    // The same one-terminal body is accepted above at its full size, so only the smaller
    // allocation size can cause the refusal.
    EXPECT_FALSE(phBvmValidateCode(code, code->size - 1));
    phBvmFreeCode(code);
}

} // namespace
