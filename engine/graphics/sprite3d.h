// Camera-facing sprites: textures prepared for drawing as quads in the 3D
// scene (effects, flares, particles), each with the blend, depth and cull
// settings of its load mode. Quads that use them go either to the primitive
// batcher or to up to ten per-frame batches of this module, one for each
// camera, texture and settings, which are drawn for their camera just before
// the batcher's flush.
//
// Records are pooled and shared by name: loading a name that is listed gives
// a copy of the listed record holding one more reference to the same
// texture. The module also creates and destroys the primitive batcher.
#pragma once

#include <cstdint>

#include "render/core/immediate.h"
#include "render/core/raster.h"

struct GrRaster;
struct GrTexture;
struct ObjectList;
struct SubCamera;

// Pooled record (40 bytes).
struct Sprite3d {
    GrTexture* texture;  // one reference held by this record
    GrRaster* raster;    // the texture's
    float width, height; // of the raster, in texels
    float rowHeight;     // v extent of one animation frame (1.0)
    uint16_t frameCount; // animation frames (1)
    uint16_t srcBlend;   // GrBlendFunction
    uint16_t destBlend;
    uint16_t zWrite; // 0 or 1
    uint16_t zTest;
    uint16_t cullMode; // GrCullMode (3)
};

inline constexpr uint32_t kSprite3dMaxBatches = 10;
inline constexpr uint32_t kSprite3dMaxQuads = 800; // per frame, in all batches
inline constexpr uint32_t kSprite3dBatcherEntries = 800;

// Opens the module: the pool, the name list, the primitive batcher for 800
// entries and the empty batches. An open module is shut down first.
void Sprite3d_Init();
// Releases every record, empties the batches and destroys the batcher.
void Sprite3d_Shutdown();
ObjectList* Sprite3d_GetPool();

// A record for the texture `name` (read with `maskName` as its mask when
// given) with the settings of `mode`:
//   mode 0: one / one, no depth write, depth test   (additive)
//   mode 1: zero / inverse source colour, no depth write, depth test
//   mode 2: source alpha / inverse source alpha, no depth write, depth test
//   mode 3: one / one, no depth write, no depth test
//   mode 5: source alpha / inverse source alpha, depth write and test
//   mode 6: source alpha / inverse source alpha, depth write, no depth test
//   other:  one / zero, depth write and test         (opaque)
// A listed name gives a copy of the listed record (its mode is kept, the
// `mode` given is not applied). Null, with the error text "Sprite3d_LoadSprite
// - <name>", when the module is closed, the texture cannot be read or the
// pool is exhausted.
Sprite3d* Sprite3d_LoadSprite(const char* name, const char* maskName, int32_t mode);
// A new record with the same settings and one more reference to the
// texture; null for null or when the pool is exhausted.
Sprite3d* Sprite3d_Clone(const Sprite3d* sprite);
// Drops the record's texture reference and frees it; the handle is cleared.
// Null handles and sprites are ignored. What this frame queued with the
// record goes first: its entries in the primitive batcher, and its quads in
// the batches when its texture goes with it; then the release hook is asked.
void Sprite3d_Release(Sprite3d** sprite);
// Asked with every record about to be freed (by Sprite3d_Release and
// Sprite3d_Shutdown), so that whatever keeps the record to draw with later
// (effect particles) lets go of it first. One hook; null removes it. The
// hook outlives Sprite3d_Init and Sprite3d_Shutdown.
using Sprite3dReleaseHook = void (*)(const Sprite3d* sprite);
void Sprite3d_SetReleaseHook(Sprite3dReleaseHook hook);
// The text of the last load that failed ("" when none has).
const char* Sprite3d_GetLastError();

// Adds a quad of `size` (w, h) centred at `centre`, facing along `normal`
// (towards the side it is seen from) and turned by `rotation` degrees about
// it, to the batch of this camera (null: every camera) and sprite's raster
// and settings. Its axes
// come from the cross products of the normal with the y axis (the z axis
// when the normal is upright); texture coordinates run from 0 to 0.99 with v
// scaled by the row height and offset by `frame` (row 0 when the frame is
// not below the frame count). Dropped when no batch fits and ten exist, or
// 800 quads were added this frame.
void Sprite3d_AddQuad(SubCamera* camera, Sprite3d* sprite, const GrV3d* centre, GrRGBA rgba, const GrV3d* normal,
                      float rotation, GrV2d size, int32_t frame);
// Draws every batch of this camera and of no camera (quads for every camera)
// that holds quads, and empties those of this camera; those of no camera are
// emptied by Sprite3d_ResetFrame. Runs inside the camera's update.
void Sprite3d_DrawBatches(SubCamera* camera);
// Empties every batch and the frame's quad count.
void Sprite3d_ResetFrame();
// Batches in use and quads added since the last reset.
uint32_t Sprite3d_GetBatchCount();
uint32_t Sprite3d_GetFrameQuadCount();
