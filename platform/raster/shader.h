// The rasteriser's pixel-shader stage: Direct3D 8 pixel shaders of
// versions 1.0 and 1.1, read from their token streams once and then run
// for every pixel in place of the texture stages.
//
// Token stream (32-bit words):
//   version        0xFFFF0100 (ps.1.0) or 0xFFFF0101 (ps.1.1)
//   instructions   an instruction token (bits 0-15 the opcode, bit 30 set
//                  when it is issued together with the one before it),
//                  then its destination parameter and its source
//                  parameters (bit 31 set in each); "def" is followed by
//                  four floats instead of sources; a comment (opcode
//                  0xFFFE) carries its length in words in bits 16-30 and is
//                  skipped
//   end            0x0000FFFF
// A destination parameter holds the register number (bits 0-10), the
// write mask (bits 16-19: red, green, blue, alpha; .rgba, .rgb or .a), the
// saturate modifier (bit 20), the result shift (bits 24-27: 1 = x2,
// 2 = x4, 15 = d2) and the register type (bits 28-30); a source parameter
// the register number, the swizzle (bits 16-23: 0xE4 none, 0xFF alpha and
// 0xAA blue replicated), the modifier (bits 24-27: 1 negate, 2 bias,
// 3 negated bias, 4 signed scale (bx2), 5 its negation, 6 complement) and
// the register type.
//
// Registers: r0-r1 temporaries (type 0), v0-v1 the diffuse and specular
// colours (type 1), c0-c7 constants (type 2), t0-t3 textures (type 3).
// Texture instructions come first, one per texture register: tex (the
// stage's texture sampled at the stage's coordinates), texcoord (the
// coordinates themselves, clamped to 0..1) and texkill (the pixel is
// dropped when one of the coordinates' x, y, z is below 0).  Arithmetic:
// mov, add, sub, mul, mad, lrp, dp3, dp4, cnd (r0.a above 0.5 picks the
// second source, else the third) and nop, at most 8 (a pair issued
// together counts once); def sets a constant.  Values stay within -1..1
// between instructions; r0 is the pixel's colour, clamped to 0..1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/raster/d3d8types.h"

// Why a token stream was refused.
enum class RsShaderError : uint8_t {
    kNone,
    kVersion,     // not ps.1.0 or ps.1.1
    kInstruction, // an opcode this stage does not know (or one out of its place)
    kRegister,    // a register type or number not allowed where it stands
    kModifier,    // a write mask, swizzle, source or result modifier not allowed
    kTooLong,     // more instructions than the version allows
    kNoEnd,       // no end token within the longest stream taken
};

// What a shader does with texture stage s before its arithmetic.
enum class RsShaderStageUse : uint8_t { kNone, kSample, kCoordinates, kKill };

constexpr int kRsShaderStages = 4;
constexpr int kRsShaderConstants = 8;
// Longest token stream read, in words, before a stream counts as unended.
constexpr int kRsShaderMaxTokens = 512;

struct RsShaderOperand {
    uint8_t type = 0, index = 0;
    uint8_t modifier = 0;
    uint8_t swizzle = 0; // 0 as is, 1 alpha replicated, 2 blue replicated
};

struct RsShaderInstruction {
    uint16_t opcode = 0;
    bool paired = false; // issued with the instruction before
    uint8_t dstType = 0, dstIndex = 0;
    uint8_t mask = 0xF; // bit 0 red ... bit 3 alpha
    int8_t shift = 0;   // result scaled by 2^shift
    bool saturate = false;
    uint8_t sourceCount = 0;
    RsShaderOperand source[3];
};

struct RsShaderProgram {
    DWORD version = 0;
    RsShaderStageUse stages[kRsShaderStages] = {};
    std::vector<RsShaderInstruction> code; // the arithmetic
    float defined[kRsShaderConstants][4] = {};
    uint8_t definedMask = 0;   // bit c: constant c set by def
    std::vector<DWORD> tokens; // the stream as read, its end token included
};

// Reads a token stream; null, with the reason in *error, when it is
// refused.  Reads at most kRsShaderMaxTokens words.
std::shared_ptr<const RsShaderProgram> RsShader_Compile(const DWORD* tokens, RsShaderError* error);

// Stages the program reads: one past the highest texture register used.
uint32_t RsShader_StageCount(const RsShaderProgram& program);

// Inputs of one pixel: the interpolated colours and each used stage's
// sample (or its coordinates u, v, w, 1, for texcoord and texkill).
struct RsShaderPixel {
    float v[2][4];
    float t[kRsShaderStages][4];
};

// The pixel's colour (0..1 each); false when texkill drops it.
bool RsShader_Run(const RsShaderProgram& program, const RsShaderPixel& in, const float (*constants)[4], float out[4]);

#if defined(__SSE2__)
// RsShader_Run with every register a vector in the target's byte order
// (lanes blue, green, red, alpha): texture holds the four texture
// registers' values, v the two colour inputs, constants the draw's eight
// (RsShader_Constants, in the same lane order).  Each lane takes the
// scalar form's operations in the same order, so the colour is the same
// bit for bit.  Programs with texcoord or texkill stages are not taken.
void RsShader_RunLanes(const RsShaderProgram& program, const __m128 texture[kRsShaderStages], const __m128 v[2],
                       const __m128 constants[kRsShaderConstants], __m128* out);
#endif

// The constants a draw runs with: the device's, with the program's def'd
// ones laid over them.
void RsShader_Constants(const RsShaderProgram& program, const float (*device)[4], float out[kRsShaderConstants][4]);
