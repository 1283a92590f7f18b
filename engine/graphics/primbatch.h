// The primitive batcher: textured quads that effects (particles, flares,
// trails, blob shadows) add during a frame in world space, drawn together at
// the end of each camera's render. Entries are sorted by a key made from the
// texture and its render settings so that quads sharing both are drawn in
// one indexed call. Camera-facing quads and strips are turned towards each
// camera as it flushes; oriented quads are drawn as they were given.
//
// There is one batcher for the engine session; the camera-facing sprite
// module creates it (800 entries) and destroys it. Entries stay until
// PrimBatch_Reset, so every camera of a frame flushes the same set.
//
// Corner order of every entry: 0 top left, 1 top right, 2 bottom left,
// 3 bottom right as the camera sees the quad; triangles (0, 1, 2) and
// (1, 3, 2), wound as the engine's cameras draw front faces under the
// texture's cull setting.
#pragma once

#include <cstdint>

#include "render/core/immediate.h"
#include "render/core/raster.h"

struct Sprite3d;
struct SubCamera;

// Entry kinds.
enum : uint8_t {
    kPrimKindFacing = 0,   // turned towards the camera at flush
    kPrimKindOriented = 1, // corners fixed in world space
    kPrimKindStrip = 2,    // a segment widened across the camera's view
};

// Entry flags.
inline constexpr uint8_t kPrimFlagMarked = 4;

// An entry's key when it has been killed by the entry callback.
inline constexpr uint32_t kPrimDeadKey = 0xFFFFFFFFu;

struct PrimEntry {
    uint32_t key;      // sort key; kPrimDeadKey when dead
    Sprite3d* texture; // not owned
    SubCamera* camera; // the only camera that draws it; null for every camera
    GrV3d centre;
    // Facing: the corners' (x, y) offsets in the view plane (8 floats).
    // Oriented: the corners in world space (12 floats).
    // Strip: start (3), end (3) and half-width (1).
    float corners[12];
    uint16_t indices[6];    // 4k, 4k+1, 4k+2, 4k+1, 4k+3, 4k+2 for entry k
    GrIm3DVertex* vertices; // its four
    uint8_t kind;           // kPrimKind*
    uint8_t flags;          // kPrimFlagMarked
};

// Asked at flush for every marked entry with the camera's world matrix
// (right, up, at, position); a result of 1 kills the entry for the rest of
// the frame.
using PrimEntryCallback = int32_t (*)(PrimEntry* entry, const GrV3d* centre, const GrMatrix* cameraAxes, void* data);

// Creates the batcher for `capacity` entries (at most 16384, so that vertex
// indices fit 16 bits), destroying any batcher before it. 0 when the
// capacity is out of range or memory runs out (there is then no batcher and
// every call below does nothing).
int32_t PrimBatch_Create(uint32_t capacity);
// Frees the batcher.
void PrimBatch_Destroy();

// Forgets the frame's entries: used count, wrap cursor and sorted flag to 0.
// Run after every state render and at level end.
void PrimBatch_Reset();
// Zero-fills every entry, vertex and counter; the capacity, the enabled flag
// and the entry callback stay.
void PrimBatch_Clear();
// When on, adding to a full batcher overwrites entries round-robin, starting
// with the first entry of the frame. A drop or a marked add clears it.
void PrimBatch_SetWrap(int32_t on);
// Marks the next entry added (kPrimFlagMarked) so that the entry callback
// sees it; that add clears this flag and the wrap flag.
void PrimBatch_SetMarkNext(int32_t on);
// A disabled batcher draws nothing at flush and keeps its entries (1 at
// creation).
void PrimBatch_SetEnabled(int32_t on);
// 0 while a batcher exists and is switched off, else 1: the renders that
// flush it draw the frame's 3D sprites too.
int32_t PrimBatch_IsEnabled();
void PrimBatch_SetEntryCallback(PrimEntryCallback callback, void* data);

// Each add returns the entry, or null when the quad was dropped (no
// batcher, no texture, or full without wrapping). `frame` selects the
// texture's animation row; one at or beyond the texture's frame count (or
// negative) draws row 0. Sizes are whole widths and heights.

// A quad facing the camera, `size` (w, h), turned by `rotation` degrees in
// the view plane.
PrimEntry* PrimBatch_AddQuad(SubCamera* camera, Sprite3d* texture, const GrV3d* centre, GrRGBA rgba, float rotation,
                             GrV2d size, int32_t frame);
// A quad lying in the plane through `centre` with the given normal (towards
// the side it is seen from) and up direction; its corners are worked out
// now.
PrimEntry* PrimBatch_AddOrientedQuad(SubCamera* camera, Sprite3d* texture, const GrV3d* centre, const GrV3d* normal,
                                     const GrV3d* up, GrRGBA rgba, GrV2d size, int32_t frame);
// A band from a to a + delta, size.y wide, centred at a + delta / 2 and
// widened across each camera's view direction.
PrimEntry* PrimBatch_AddStrip(SubCamera* camera, Sprite3d* texture, const GrV3d* a, const GrV3d* delta, GrV2d size,
                              GrRGBA rgba, int32_t frame);

// Kills this frame's entries drawn with `texture`, which is about to be
// freed: they are drawn by no later flush and keep no pointer to it.
void PrimBatch_ForgetTexture(const Sprite3d* texture);

// Draws the entries for this camera (those of no camera and its own); runs
// inside the camera's update, at the end of its render.
void PrimBatch_Flush(SubCamera* camera);

// Entries in use this frame; the capacity.
uint32_t PrimBatch_GetUsed();
uint32_t PrimBatch_GetCapacity();
// Entry `index` of the batcher's array (null past the capacity).
PrimEntry* PrimBatch_GetEntry(uint32_t index);
