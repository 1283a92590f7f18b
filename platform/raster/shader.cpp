/*
 * Checks a Direct3D 8 pixel-shader token stream, turns it into a program and runs that program for
 * a pixel. RsShader_Compile does the validation, and the two runners index registers and pick
 * opcodes relying on it, without tests of their own. Texture instructions become one use per
 * stage; only arithmetic reaches the instruction list. RsShader_Constants prepares the constants
 * before a run, as neither runner clamps them. RsShader_Run and RsShader_RunLanes mirror each
 * other step for step, so a change to the arithmetic of one has to be made in the other too.
 */
#include "platform/raster/shader.h"

#include <algorithm>
#include <cstring>

namespace {

// Opcodes.
constexpr uint16_t kNop = 0, kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kDp3 = 8, kDp4 = 9, kLrp = 18,
                   kCnd = 80, kDef = 81;
constexpr uint16_t kTexCoord = 64, kTexKill = 65, kTex = 66;
constexpr uint16_t kComment = 0xFFFE, kEnd = 0xFFFF;

// Register types.
constexpr uint8_t kTemp = 0, kInput = 1, kConst = 2, kTexture = 3;
// Indexed by register type, so the entries must stay in the order of kTemp, kInput, kConst and
// kTexture. The register arrays in both runners use the same order.
constexpr uint8_t kRegisterCount[4] = {2, 2, kRsShaderConstants, kRsShaderStages};

constexpr int kMaxTexture = 4, kMaxArithmetic = 8;

constexpr uint32_t kParameterBit = 0x80000000u;
constexpr uint32_t kPairedBit = 0x40000000u;

// Arithmetic opcodes and their source counts.
struct Arithmetic {
    uint16_t opcode;
    uint8_t sources;
};
// An opcode missing from this table is refused by RsShader_Compile. A new entry also needs a case
// in both runners, whose default leaves the result at zero.
constexpr Arithmetic kArithmetic[] = {{kMov, 1}, {kAdd, 2}, {kSub, 2}, {kMul, 2}, {kMad, 3},
                                      {kLrp, 3}, {kDp3, 2}, {kDp4, 2}, {kCnd, 3}};

// Three bits give 0 to 7, more than the four known types, so the result must pass RegisterOk
// before it indexes anything. For example 0xB00F0001 has type 3 and number 1, texture register t1.
uint8_t TypeOf(DWORD p) { return uint8_t((p >> 28) & 7); }
uint32_t NumberOf(DWORD p) { return p & 0x7FF; }

// The type is tested first so that kRegisterCount is not read past its end.
bool RegisterOk(uint8_t type, uint32_t number) { return type < 4 && number < kRegisterCount[type]; }

// A destination parameter; kNone or the reason it is refused.
RsShaderError ReadDestination(DWORD p, bool textureOnly, RsShaderInstruction* in)
{
    // A stream with too few parameters is caught here: the next instruction token, which has bit
    // 31 clear, turns up where a parameter is due.
    if (!(p & kParameterBit)) return RsShaderError::kInstruction;
    const uint8_t type = TypeOf(p);
    // Inputs and constants are refused as destinations. The runners rely on this, as their
    // writable tables hold null for those two types.
    if (!RegisterOk(type, NumberOf(p)) || (textureOnly ? type != kTexture : (type != kTemp && type != kTexture)))
        return RsShaderError::kRegister;
    // Fields are filled in before the remaining checks, so after a refusal the instruction is half
    // written and the caller must drop it.
    in->dstType = type;
    in->dstIndex = uint8_t(NumberOf(p));
    const uint8_t mask = uint8_t((p >> 16) & 0xF);
    const uint8_t modifiers = uint8_t((p >> 20) & 0xF);
    const uint8_t shift = uint8_t((p >> 24) & 0xF);
    if (mask != 0xF && mask != 0x7 && mask != 0x8) return RsShaderError::kModifier;
    if ((modifiers & ~1u) != 0 || (shift != 0 && shift != 1 && shift != 2 && shift != 15))
        return RsShaderError::kModifier;
    if (textureOnly && (mask != 0xF || modifiers || shift)) return RsShaderError::kModifier;
    // Bits 11-15 lie outside NumberOf's mask; without this test they would be ignored silently.
    if (p & 0x0000F800u) return RsShaderError::kRegister;
    in->mask = mask;
    in->saturate = modifiers & 1;
    // 15 is -1 in four-bit two's complement, which makes the field a plain power of two: -1
    // halves, 1 doubles, 2 multiplies by four.
    in->shift = shift == 15 ? -1 : int8_t(shift);
    return RsShaderError::kNone;
}

RsShaderError ReadSource(DWORD p, RsShaderOperand* out)
{
    if (!(p & kParameterBit)) return RsShaderError::kInstruction;
    const uint8_t type = TypeOf(p);
    if (!RegisterOk(type, NumberOf(p)) || (p & 0x0000F800u)) return RsShaderError::kRegister;
    out->type = type;
    out->index = uint8_t(NumberOf(p));
    const uint8_t swizzle = uint8_t((p >> 16) & 0xFF);
    const uint8_t modifier = uint8_t((p >> 24) & 0xF);
    // Two bits pick the source of each component, lowest first. 0xE4 is 3, 2, 1, 0 read from the
    // top, so each component takes itself; 0xFF is 3 four times and 0xAA is 2 four times.
    if (swizzle == 0xE4)
        out->swizzle = 0;
    else if (swizzle == 0xFF)
        out->swizzle = 1;
    else if (swizzle == 0xAA)
        out->swizzle = 2;
    else
        return RsShaderError::kModifier;
    // 6 is the highest modifier Fetch and FetchLanes handle; a larger one would fall to their
    // default and read the register unmodified.
    if (modifier > 6) return RsShaderError::kModifier;
    out->modifier = modifier;
    return RsShaderError::kNone;
}

// Values kept within -1..1 (or 0..1); a value that is not a number (a
// constant defined or set as one) counts as 0.
float Clamp1(float v) { return v == v ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }
// v == v is false only for NaN, which std::clamp would pass through because both of its
// comparisons fail.
float Clamp01(float v) { return v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

using Bank = const float (*)[4];

// Replicates first, then applies the modifier to each component. The result is not clamped, so an
// operand can leave -1..1: signed scale turns -1 into 2 x (-1 - 0.5) = -3. Only the instruction's
// final result is brought back into range.
void Fetch(const RsShaderOperand& s, const Bank* reg, float out[4])
{
    const float* v = reg[s.type][s.index];
    for (int k = 0; k < 4; ++k) out[k] = v[s.swizzle == 1 ? 3 : s.swizzle == 2 ? 2 : k];
    for (int k = 0; k < 4; ++k) {
        float x = out[k];
        switch (s.modifier) {
        case 1: x = -x; break;
        case 2: x = x - 0.5f; break;
        case 3: x = 0.5f - x; break;
        case 4: x = 2.0f * (x - 0.5f); break;
        case 5: x = -2.0f * (x - 0.5f); break;
        case 6: x = 1.0f - x; break;
        default: break;
        }
        out[k] = x;
    }
}

} // namespace

std::shared_ptr<const RsShaderProgram> RsShader_Compile(const DWORD* tokens, RsShaderError* error)
{
    // Callers may pass a null error; the reason then goes to this local, so the code below can
    // write it without testing.
    RsShaderError ignored;
    if (!error) error = &ignored;
    *error = RsShaderError::kNone;
    if (!tokens) {
        *error = RsShaderError::kNoEnd;
        return nullptr;
    }
    auto fail = [&](RsShaderError why) {
        *error = why;
        return std::shared_ptr<const RsShaderProgram>();
    };
    // Filled in as the stream is read. Every refusal returns an empty pointer instead, so a partly
    // built program never reaches the caller.
    auto program = std::make_shared<RsShaderProgram>();
    program->version = tokens[0];
    if (program->version != 0xFFFF0100u && program->version != 0xFFFF0101u) return fail(RsShaderError::kVersion);

    // Set by the first arithmetic instruction only. def, nop and comments leave it alone, so
    // texture instructions may still follow them.
    bool arithmeticSeen = false;
    int textureCount = 0, arithmeticCount = 0;
    int at = 1;
    // Words after the version are fetched through here, which bounds the reads at
    // kRsShaderMaxTokens; running out is reported as a missing end.
    auto next = [&](DWORD* word) {
        if (at >= kRsShaderMaxTokens) return false;
        *word = tokens[at++];
        return true;
    };
    for (;;) {
        DWORD token;
        if (!next(&token)) return fail(RsShaderError::kNoEnd);
        // The whole word is compared, not just the opcode. 0xFFFF with higher bits set is no end
        // token and is refused further down as an unknown instruction.
        if (token == kEnd) break;
        if (token & kParameterBit) return fail(RsShaderError::kInstruction);
        const auto opcode = uint16_t(token & 0xFFFF);
        // Handled before the pair bit is looked at, because bit 30 belongs to the length in a
        // comment.
        if (opcode == kComment) {
            const DWORD words = (token >> 16) & 0x7FFF;
            // Tested before moving on, and at least one word must remain for the end token. With
            // at = 10, 502 words are left: a length of 501 moves to the last one, 502 is refused.
            if (words >= DWORD(kRsShaderMaxTokens - at)) return fail(RsShaderError::kNoEnd);
            at += int(words);
            continue;
        }
        const bool paired = (token & kPairedBit) != 0;
        if ((token & ~(kPairedBit | 0xFFFFu)) != 0) return fail(RsShaderError::kInstruction);

        if (opcode == kTex || opcode == kTexCoord || opcode == kTexKill) {
            RsShaderInstruction in;
            DWORD p;
            // The runners load every texture register before the first arithmetic instruction, so
            // a later texture instruction could not take effect in its place.
            if (paired || arithmeticSeen) return fail(RsShaderError::kInstruction);
            if (!next(&p)) return fail(RsShaderError::kNoEnd);
            if (RsShaderError why = ReadDestination(p, true, &in); why != RsShaderError::kNone) return fail(why);
            // A stage holds a single use, so a second texture instruction on the same register is
            // refused rather than replacing the first.
            if (program->stages[in.dstIndex] != RsShaderStageUse::kNone) return fail(RsShaderError::kRegister);
            if (++textureCount > kMaxTexture) return fail(RsShaderError::kTooLong);
            program->stages[in.dstIndex] = opcode == kTex        ? RsShaderStageUse::kSample
                                           : opcode == kTexCoord ? RsShaderStageUse::kCoordinates
                                                                 : RsShaderStageUse::kKill;
            continue;
        }
        // A def may stand anywhere, even after arithmetic that reads the constant, since its value
        // is in place before the run starts. A second def of the same constant overwrites the
        // first.
        if (opcode == kDef) {
            DWORD p;
            if (paired) return fail(RsShaderError::kInstruction);
            if (!next(&p)) return fail(RsShaderError::kNoEnd);
            if (!(p & kParameterBit)) return fail(RsShaderError::kInstruction);
            if (TypeOf(p) != kConst || NumberOf(p) >= kRsShaderConstants) return fail(RsShaderError::kRegister);
            for (int k = 0; k < 4; ++k) {
                DWORD word;
                if (!next(&word)) return fail(RsShaderError::kNoEnd);
                // Copies the bits as they are, so the value may be out of range or NaN until
                // RsShader_Constants clamps it.
                std::memcpy(&program->defined[NumberOf(p)][k], &word, 4);
            }
            program->definedMask |= uint8_t(1u << NumberOf(p));
            continue;
        }
        // Not stored and not counted towards the limit.
        if (opcode == kNop) {
            if (paired) return fail(RsShaderError::kInstruction);
            continue;
        }
        const Arithmetic* kind = nullptr;
        for (const Arithmetic& a : kArithmetic)
            if (a.opcode == opcode) kind = &a;
        if (!kind) return fail(RsShaderError::kInstruction);
        arithmeticSeen = true;
        RsShaderInstruction in;
        in.opcode = opcode;
        in.paired = paired;
        DWORD p;
        if (!next(&p)) return fail(RsShaderError::kNoEnd);
        if (RsShaderError why = ReadDestination(p, false, &in); why != RsShaderError::kNone) return fail(why);
        in.sourceCount = kind->sources;
        for (int s = 0; s < kind->sources; ++s) {
            if (!next(&p)) return fail(RsShaderError::kNoEnd);
            if (RsShaderError why = ReadSource(p, &in.source[s]); why != RsShaderError::kNone) return fail(why);
            const RsShaderOperand& o = in.source[s];
            // A texture register holds something only once its stage was read.
            if (o.type == kTexture && program->stages[o.index] == RsShaderStageUse::kNone)
                return fail(RsShaderError::kRegister);
        }
        // cnd decides on r0's alpha; a pair is a colour part and an alpha part.
        if (opcode == kCnd &&
            (in.source[0].type != kTemp || in.source[0].index != 0 || in.source[0].swizzle != 1 || in.source[0].modifier))
            return fail(RsShaderError::kRegister);
        // The first half must write .rgb and the second .a, and a second half cannot open another
        // pair. The test looks at the last stored instruction, so a nop, def or comment between
        // the halves does not part them.
        if (paired) {
            if (program->code.empty() || program->code.back().paired || in.mask != 0x8 ||
                program->code.back().mask != 0x7)
                return fail(RsShaderError::kInstruction);
        } else if (++arithmeticCount > kMaxArithmetic) {
            // Second halves are not counted, so the list can hold up to 16 instructions: eight,
            // each with its partner.
            return fail(RsShaderError::kTooLong);
        }
        program->code.push_back(in);
    }
    // at now stands one past the end token, so the copy includes it along with any comments.
    program->tokens.assign(tokens, tokens + at);
    return program;
}

// Unused stages below the highest used one are counted as well: a program that uses only t2 gives
// 3, one with no texture instruction gives 0.
uint32_t RsShader_StageCount(const RsShaderProgram& program)
{
    uint32_t count = 0;
    for (uint32_t s = 0; s < kRsShaderStages; ++s)
        if (program.stages[s] != RsShaderStageUse::kNone) count = s + 1;
    return count;
}

// A def'd constant wins over the device's, and a null device gives 0 for the rest. With
// definedMask 5, c0 and c2 come from the program. Values are clamped here, so a def of 2.0 runs as
// 1.0.
void RsShader_Constants(const RsShaderProgram& program, const float (*device)[4], float out[kRsShaderConstants][4])
{
    for (int c = 0; c < kRsShaderConstants; ++c)
        for (int k = 0; k < 4; ++k)
            out[c][k] = Clamp1((program.definedMask >> c) & 1 ? program.defined[c][k] : device ? device[c][k] : 0.0f);
}

bool RsShader_Run(const RsShaderProgram& program, const RsShaderPixel& in, const float (*constants)[4],
                  float out[4])
{
    float temp[2][4] = {};
    float input[2][4];
    float texture[kRsShaderStages][4];
    for (int s = 0; s < kRsShaderStages; ++s) {
        const float* t = in.t[s];
        // Tests the coordinates before they are clamped; w is not looked at, and NaN does not drop
        // the pixel. On a drop, out is left unwritten.
        if (program.stages[s] == RsShaderStageUse::kKill && (t[0] < 0 || t[1] < 0 || t[2] < 0)) return false;
        const bool coordinates = program.stages[s] == RsShaderStageUse::kCoordinates;
        for (int k = 0; k < 4; ++k) texture[s][k] = coordinates ? Clamp01(t[k]) : Clamp1(t[k]);
    }
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) input[i][k] = Clamp1(in.v[i][k]);
    // Registers by type: temporaries, inputs, constants, textures.
    float (*writable[4])[4] = {temp, nullptr, nullptr, texture};
    const Bank reg[4] = {temp, input, constants, texture};

    // A pair reads the registers as they were before its first half.
    float before[2][4], beforeTexture[kRsShaderStages][4];
    for (std::size_t n = 0; n < program.code.size(); ++n) {
        const RsShaderInstruction& op = program.code[n];
        // The copy has to be taken before the first half runs, as that half may overwrite
        // registers the second half reads.
        const bool opensPair = n + 1 < program.code.size() && program.code[n + 1].paired;
        if (opensPair) {
            std::memcpy(before, temp, sizeof temp);
            std::memcpy(beforeTexture, texture, sizeof texture);
        }
        Bank view[4] = {reg[0], reg[1], reg[2], reg[3]};
        // Only reads go to the copies; results still land in the live registers. If the first half
        // changes r0.rgb, a second half reading r0's blue gets the old blue. Inputs and constants
        // need no copy, as nothing writes them.
        if (op.paired) {
            view[0] = before;
            view[3] = beforeTexture;
        }
        float a[4] = {}, b[4] = {}, c[4] = {}, r[4] = {};
        if (op.sourceCount > 0) Fetch(op.source[0], view, a);
        if (op.sourceCount > 1) Fetch(op.source[1], view, b);
        if (op.sourceCount > 2) Fetch(op.source[2], view, c);
        switch (op.opcode) {
        case kMov: std::memcpy(r, a, sizeof r); break;
        case kAdd:
            for (int k = 0; k < 4; ++k) r[k] = a[k] + b[k];
            break;
        case kSub:
            for (int k = 0; k < 4; ++k) r[k] = a[k] - b[k];
            break;
        case kMul:
            for (int k = 0; k < 4; ++k) r[k] = a[k] * b[k];
            break;
        case kMad:
            for (int k = 0; k < 4; ++k) r[k] = a[k] * b[k] + c[k];
            break;
        case kLrp:
            for (int k = 0; k < 4; ++k) r[k] = a[k] * b[k] + (1.0f - a[k]) * c[k];
            break;
        case kDp3: std::fill(r, r + 4, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]); break;
        case kDp4: std::fill(r, r + 4, a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]); break;
        case kCnd:
            // RsShader_Compile lets only r0's replicated alpha through as the first source, so all
            // four components decide alike. Exactly 0.5 picks c.
            for (int k = 0; k < 4; ++k) r[k] = a[k] > 0.5f ? b[k] : c[k];
            break;
        default: break;
        }
        // Scaling comes before clamping: 0.75 with shift 1 becomes 1.5 and is stored as 1.
        const float scale = op.shift == 1 ? 2.0f : op.shift == 2 ? 4.0f : op.shift == -1 ? 0.5f : 1.0f;
        float* dst = writable[op.dstType][op.dstIndex];
        for (int k = 0; k < 4; ++k) {
            // Components outside the mask keep their earlier value.
            if (!((op.mask >> k) & 1)) continue;
            float v = r[k] * scale;
            v = op.saturate ? Clamp01(v) : Clamp1(v);
            dst[k] = v;
        }
    }
    for (int k = 0; k < 4; ++k) out[k] = Clamp01(temp[0][k]);
    return true;
}

#if defined(__SSE2__)
namespace {

// std::clamp(v, lo, hi) on each lane: the operand order keeps a lane that
// is not a number as it is, as std::clamp does.
inline __m128 ClampLanes(__m128 v, __m128 lo, __m128 hi) { return _mm_max_ps(lo, _mm_min_ps(hi, v)); }

// Clamp1 and Clamp01 on each lane: not a number counts as 0.
inline __m128 Clamp1Lanes(__m128 v)
{
    // The ordered compare gives all ones for a number and zero for NaN, so the and turns a NaN
    // lane into 0.
    return _mm_and_ps(_mm_cmpord_ps(v, v), ClampLanes(v, _mm_set1_ps(-1.0f), _mm_set1_ps(1.0f)));
}
inline __m128 Clamp01Lanes(__m128 v)
{
    return _mm_and_ps(_mm_cmpord_ps(v, v), ClampLanes(v, _mm_setzero_ps(), _mm_set1_ps(1.0f)));
}

inline float Lane(__m128 v, int i)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}

using LaneBank = const __m128*;

// Fetch on lanes b, g, r, a: alpha is lane 3, blue lane 0.
inline __m128 FetchLanes(const RsShaderOperand& s, const LaneBank* reg)
{
    __m128 x = reg[s.type][s.index];
    // The scalar form's component 2, blue, is lane 0 here, while alpha is 3 in both.
    if (s.swizzle == 1)
        x = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3));
    else if (s.swizzle == 2)
        x = _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 half = _mm_set1_ps(0.5f);
    switch (s.modifier) {
    case 1: return _mm_xor_ps(x, _mm_set1_ps(-0.0f));
    case 2: return _mm_sub_ps(x, half);
    case 3: return _mm_sub_ps(half, x);
    case 4: return _mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(x, half));
    case 5: return _mm_mul_ps(_mm_set1_ps(-2.0f), _mm_sub_ps(x, half));
    case 6: return _mm_sub_ps(_mm_set1_ps(1.0f), x);
    default: return x;
    }
}

// The products of lanes r, g, b (and a) summed in that order, on every lane.
inline __m128 DotLanes(__m128 a, __m128 b, bool four)
{
    // Red is lane 2, green lane 1 and blue lane 0. The sum starts with red plus green, as in
    // RsShader_Run, because another order could round differently.
    const __m128 p = _mm_mul_ps(a, b);
    float sum = Lane(p, 2) + Lane(p, 1);
    sum = sum + Lane(p, 0);
    if (four) sum = sum + Lane(p, 3);
    return _mm_set1_ps(sum);
}

} // namespace

// Does not look at program.stages: every texture register is just clamped to -1..1, with no pixel
// dropped, so the caller must choose programs that suit.
void RsShader_RunLanes(const RsShaderProgram& program, const __m128 texture[kRsShaderStages], const __m128 v[2],
                       const __m128 constants[kRsShaderConstants], __m128* out)
{
    __m128 temp[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    __m128 input[2] = {Clamp1Lanes(v[0]), Clamp1Lanes(v[1])};
    __m128 tex[kRsShaderStages];
    for (int s = 0; s < kRsShaderStages; ++s) tex[s] = Clamp1Lanes(texture[s]);
    __m128* writable[4] = {temp, nullptr, nullptr, tex};
    const LaneBank reg[4] = {temp, input, constants, tex};
    __m128 before[2], beforeTexture[kRsShaderStages];
    const size_t count = program.code.size();
    for (size_t n = 0; n < count; ++n) {
        const RsShaderInstruction& op = program.code[n];
        if (n + 1 < count && program.code[n + 1].paired) {
            before[0] = temp[0], before[1] = temp[1];
            for (int s = 0; s < kRsShaderStages; ++s) beforeTexture[s] = tex[s];
        }
        LaneBank view[4] = {reg[0], reg[1], reg[2], reg[3]};
        if (op.paired) view[0] = before, view[3] = beforeTexture;
        const __m128 zero = _mm_setzero_ps();
        const __m128 a = op.sourceCount > 0 ? FetchLanes(op.source[0], view) : zero;
        const __m128 b = op.sourceCount > 1 ? FetchLanes(op.source[1], view) : zero;
        const __m128 c = op.sourceCount > 2 ? FetchLanes(op.source[2], view) : zero;
        __m128 r = zero;
        switch (op.opcode) {
        case kMov: r = a; break;
        case kAdd: r = _mm_add_ps(a, b); break;
        case kSub: r = _mm_sub_ps(a, b); break;
        case kMul: r = _mm_mul_ps(a, b); break;
        case kMad: r = _mm_add_ps(_mm_mul_ps(a, b), c); break;
        case kLrp: r = _mm_add_ps(_mm_mul_ps(a, b), _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), a), c)); break;
        case kDp3: r = DotLanes(a, b, false); break;
        case kDp4: r = DotLanes(a, b, true); break;
        case kCnd: {
            // Each lane of pick is all ones or all zeros, so the and/andnot pair selects b or c
            // without a branch.
            const __m128 pick = _mm_cmpgt_ps(a, _mm_set1_ps(0.5f));
            r = _mm_or_ps(_mm_and_ps(pick, b), _mm_andnot_ps(pick, c));
            break;
        }
        default: break;
        }
        const float scale = op.shift == 1 ? 2.0f : op.shift == 2 ? 4.0f : op.shift == -1 ? 0.5f : 1.0f;
        r = _mm_mul_ps(r, _mm_set1_ps(scale));
        r = op.saturate ? Clamp01Lanes(r) : Clamp1Lanes(r);
        // Masks .rgba, .rgb (lanes 0-2) or .a (lane 3).
        __m128& dst = writable[op.dstType][op.dstIndex];
        if (op.mask == 0xF) {
            dst = r;
        } else {
            const __m128 alphaLane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
            // ReadDestination allows three masks only, so what is neither 0xF nor 0x8 is 0x7, and
            // inverting the alpha mask gives the three colour lanes.
            const __m128 take = op.mask == 0x8 ? alphaLane : _mm_xor_ps(alphaLane, _mm_castsi128_ps(_mm_set1_epi32(-1)));
            dst = _mm_or_ps(_mm_and_ps(take, r), _mm_andnot_ps(take, dst));
        }
    }
    *out = Clamp01Lanes(temp[0]);
}
#endif
