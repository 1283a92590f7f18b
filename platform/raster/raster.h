// The software rasteriser behind the Direct3D 8 style device: the fixed-
// function vertex pipeline (transform, lighting, fog, texture-coordinate
// generation and transforms, clipping) and the pixel pipeline (triangles and
// lines with pixel centres on integer coordinates and a top-left fill rule,
// perspective-correct interpolation, texture sampling, the stage combiner,
// fog blend, alpha test, depth and stencil, blending).
//
// It works on plain views: the caller (the device) owns every buffer and
// hands in pointers valid for the duration of one call, except that draws
// and clears on several threads are queued (see Rs_Finish).
#pragma once

#include <cstdint>

#include "platform/raster/d3d8types.h"

struct RsShaderProgram; // platform/raster/shader.h

// A colour target: stored bytes in one of the 16/32-bit formats.
struct RsTarget {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t width = 0, height = 0;
    uint32_t pitch = 0; // bytes per row
    uint8_t* bits = nullptr;
};

// A depth/stencil target: one float depth in [0, 1] and one stencil byte
// per pixel (stencil null when the format has none).
struct RsDepthTarget {
    uint32_t width = 0, height = 0;
    float* depth = nullptr;
    uint8_t* stencil = nullptr;
};

// One decoded mip level, 0xAARRGGBB words row by row.
struct RsTexLevel {
    uint32_t width = 0, height = 0;
    const uint32_t* texels = nullptr;
};

// A texture as the sampler sees it: levelCount levels, largest first; a
// cube texture has six faces of levelCount levels each (face-major, faces in
// the order +x, -x, +y, -y, +z, -z).
struct RsTexture {
    uint32_t levelCount = 0;
    bool cube = false;
    const RsTexLevel* levels = nullptr;
};

// Everything a draw reads.  State arrays are indexed by the device's state
// numbers; matrices use the row-vector convention (v' = v * M).
struct RsState {
    const DWORD* renderStates = nullptr;                // D3DRS_COUNT entries
    const DWORD (*stageStates)[D3DTSS_COUNT] = nullptr; // D3D_MAX_STAGES stages
    D3DMATRIX world, view, projection;
    D3DMATRIX texture[D3D_MAX_STAGES];
    D3DMATERIAL8 material;
    const D3DLIGHT8* lights = nullptr; // the enabled lights only
    uint32_t lightCount = 0;
    D3DVIEWPORT8 viewport;
    RsTarget target;
    RsDepthTarget depth; // depth.depth null: no depth buffer
    const RsTexture* textures[D3D_MAX_STAGES] = {};
    // A pixel shader in place of the texture stages (null: the stages), with
    // the device's eight shader constants.
    const RsShaderProgram* pixelShader = nullptr;
    const float (*shaderConstants)[4] = nullptr;
    // Threads drawing (1: the caller alone, at once).  The rows of the
    // target are shared among them in bands; every pixel is drawn by one
    // thread with the same operations, in the order of the calls, whatever
    // the count, so the pictures are the same.
    uint32_t threads = 1;
    // Samples a pixel across (and down) in a supersampled target: the target
    // and the depth buffer are that many times the viewport's size, every
    // screen position (the viewport's, and pre-transformed vertices') is
    // scaled by it, and a pixel's samples sit evenly inside it.  1: none.
    uint32_t sampleScale = 1;
};

// Most threads a draw uses.
constexpr uint32_t kMaxRasterThreads = 64;

// Vertices in the layout of one flexible vertex format.
struct RsVertices {
    const uint8_t* data = nullptr;
    uint32_t stride = 0;
    DWORD fvf = 0;
    uint32_t count = 0; // vertices readable from data
};

// Draws primitiveCount primitives of type.  indices null: vertices are taken
// in order from first; else index i of the list (16- or 32-bit) names vertex
// baseVertex + index.  Vertices outside the readable range end the draw
// (nothing past the buffer is read).  With state.threads above 1 the
// vertices, indices, lights and shader constants are read before the call
// returns and the state's arrays and texture views are copied, but the
// pixels may be drawn later (see Rs_Finish).
void Rs_Draw(const RsState& state, D3DPRIMITIVETYPE type, const RsVertices& vertices, uint32_t first,
             uint32_t primitiveCount, const void* indices, bool indices32, int32_t baseVertex);

// One rectangle of a colour target and its depth buffer set to one value.
struct RsClear {
    RsTarget target;     // bits null: no colour cleared
    RsDepthTarget depth; // depth null: no depth or stencil cleared
    DWORD flags = 0;     // D3DCLEAR_TARGET, D3DCLEAR_ZBUFFER, D3DCLEAR_STENCIL
    uint32_t colour = 0; // 0xAARRGGBB, stored in the target's format
    float z = 1.0f;      // in [0, 1]
    uint8_t stencil = 0;
    // Pixels x0 <= x < x1, y0 <= y < y1, within the target; the depth
    // buffer's part of it that lies within the depth buffer.
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t threads = 1; // as RsState::threads: above 1 the clear is queued with the draws
};
void Rs_Clear(const RsClear& clear);

// Draws and clears on several threads go into one queue and are drawn by
// the worker threads while the caller goes on, each thread keeping to its
// rows so that every pixel sees the calls in the order they were made.
// Returns once every call queued so far is drawn.  Until then the memory of
// the targets, depth buffers, texture levels and pixel shaders they name
// must stay as it is: call this before reading or changing any of them, or
// letting one go.  Draws and clears come from one thread at a time.
void Rs_Finish();

// Byte size of one vertex of this format (0 for a format with an unknown
// position kind).
uint32_t Rs_FvfStride(DWORD fvf);

// Most bilinear taps one anisotropic sample takes (MAXANISOTROPY is
// clamped to it); the device reports it as its MaxAnisotropy.
constexpr uint32_t kMaxAnisotropyTaps = 16;

// Bilinear/point sample of one texture at (u, v) in texel-normalised
// coordinates with the stage's addressing and filters; lod is the level of
// detail (log2 of texels per pixel).  Returns 0xAARRGGBB.  Exposed for tests.
uint32_t Rs_Sample(const RsTexture& texture, const DWORD* stageStates, float u, float v, float lod);
