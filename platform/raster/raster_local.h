// Internal pieces of the rasteriser shared by its source files.
#pragma once

#include "platform/raster/raster.h"

// Attribute layout of a processed vertex: diffuse RGBA, fog factor, three
// texture coordinates per active stage, then (with specular enabled) the
// specular RGB right after the last active stage.
constexpr int kAttrColour = 0;
constexpr int kAttrFog = 4;
constexpr int kAttrTex = 5;
constexpr int kAttrCount = kAttrTex + 3 * int(D3D_MAX_STAGES) + 3;

// A vertex after the vertex pipeline.  pos is in clip space (x, y, z, w)
// for transformed vertices; for pre-transformed ones it already holds the
// screen position (x, y in pixels, z, 1/w).
struct RsVtx {
    float pos[4];
    float attr[kAttrCount];
};

// Vertex pipeline: transforms, lights and generates coordinates for one
// vertex of the draw's format.
struct RsVertexSetup {
    uint32_t stageCount;  // stages before the first disabled one
    bool specular;        // SPECULARENABLE: specular RGB is produced at specularAttr
    int specularAttr;
    float eyeInWorld[3];  // the camera position, world space
    float toViewer[3];    // unit vector towards a viewer at infinity, world space
    float worldView[4][4];
    float worldViewProj[4][4];
    float normalToWorld[3][3];
    float normalToEye[3][3];
    float world[4][4];
};

void RsVertex_Setup(const RsState& state, RsVertexSetup* setup);
void RsVertex_Process(const RsState& state, const RsVertexSetup& setup, DWORD fvf, const uint8_t* vertex,
                      RsVtx* out);

// Samples a texture (r, g, b, a in 0..1); an empty texture reads white.
void Rs_SampleColour(const RsTexture& texture, const DWORD* stageStates, float u, float v, float lod, float out[4]);
// Anisotropic sample: the average of taps samples at level of detail lod
// spread evenly over the segment (u, v) +- axis / 2 (tap i at offset
// ((i + 0.5) / taps - 0.5) x axis).
void Rs_SampleAlong(const RsTexture& texture, const DWORD* stageStates, float u, float v, float lod,
                    const float axis[2], int taps, float out[4]);
// Samples a cube texture along a direction.
void Rs_SampleCube(const RsTexture& texture, const DWORD* stageStates, float x, float y, float z, float out[4]);

void RsMatrix_Multiply(const float a[4][4], const float b[4][4], float out[4][4]);
