// LightWave object reader: one layer (or all layers) of an ".lwo" file read
// into an object record of points, polygons, surfaces, texture blocks, image
// clips and vertex maps. Both the LWO2 layout and the older LWOB layout are
// read. The record is what the model converter and the physics layer build
// their geometry from; it holds no rendering objects.
//
// Every count and index in the record has been checked against the arrays it
// refers to: polygon corners name points below pointCount, vertex-map values
// name points below pointCount and polygons below polygonCount (or
// LWO_NONE), texture blocks name clips below clipCount, and a polygon's
// surface is below surfaceCount or LWO_NONE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/core/matrix.h"

// Layer argument of Lwo_Load and Lwo_ReadFile: read every layer.
inline constexpr uint32_t LWO_ALL_LAYERS = 0xFFFFFFFFu;
// "No such item": no polygon (a per-point map value), no map, no surface.
inline constexpr uint32_t LWO_NONE = 0xFFFFFFFFu;
// Surface flag: both sides are drawn.
inline constexpr uint32_t LWO_SURFACE_DOUBLE_SIDED = 0x100u;
// Texture block axis flags.
inline constexpr uint16_t LWO_AXIS_X = 1, LWO_AXIS_Y = 2, LWO_AXIS_Z = 4;

struct LwoPolygon {
    uint32_t vertexCount;
    uint32_t firstIndex; // into LwoObject::indices
    uint32_t surface;    // index into LwoObject::surfaces, or LWO_NONE
    GrV3d normal;        // face normal, filled by the model converter
};

// Vertex-map values. `point` is an index into the object's points; `polygon`
// is LWO_NONE for a per-point value or the polygon whose corner at `point`
// the value belongs to.
struct LwoUVValue {
    float u;
    float v; // already flipped: 1 - the file's v
    uint32_t point;
    uint32_t polygon;
};
struct LwoColourValue {
    uint32_t colour; // 0xAARRGGBB
    uint32_t point;
    uint32_t polygon;
};
struct LwoWeightValue {
    float weight;
    uint32_t point;
    uint32_t polygon;
};
struct LwoMorphValue {
    GrV3d offset;
    uint32_t point;
};

// One named map of one kind; values in file order.
template <typename Value>
struct LwoVertexMap {
    char* name; // own copy
    Value* values;
    uint32_t count;
    uint32_t capacity;
};
using LwoUVMap = LwoVertexMap<LwoUVValue>;
using LwoColourMap = LwoVertexMap<LwoColourValue>;
using LwoWeightMap = LwoVertexMap<LwoWeightValue>;
using LwoMorphMap = LwoVertexMap<LwoMorphValue>;

struct LwoTextureBlock {
    uint32_t channel; // four-character code as read ('C' in the top byte for "COLR")
    uint16_t axis;    // LWO_AXIS_* bits
    GrV3d size;
    GrV3d centre;
    uint32_t clip; // index into LwoObject::clips (0 until set)
};

struct LwoSurface {
    char* name;            // own copy of the tag string
    uint32_t nameLength;   // bytes the string took in the file (even)
    uint32_t colour;       // 0xAARRGGBB
    float luminosity;      // default 0
    float diffuse;         // default 1
    float specular;        // default 0
    float reflection;      // default 1
    float transparency;    // default 1
    float bump;            // default 0
    uint32_t flags;        // LWO_SURFACE_DOUBLE_SIDED, and the old layout's flag word
    char* reflectionImage; // file name part of a clip's still image, or null
    char* colourImage;     // likewise
    uint32_t uvMap;        // index into uvMaps, or LWO_NONE
    uint32_t colourMap;    // index into colourMaps, or LWO_NONE
    float smoothing;       // cosine of the smoothing angle; default 0.99999
    LwoTextureBlock* blocks;
    uint32_t blockCount;
};

struct LwoClip {
    uint32_t index; // position in LwoObject::clips
    char* still;    // still image: file name part, or null
    char* prefix;   // sequence: file name part of the prefix, or null
    char* suffix;   // sequence: suffix, or null
    int32_t firstFrame;
    int32_t lastFrame; // >= firstFrame
    uint8_t digits;    // 1..8
    uint8_t flags;
};

struct LwoObject {
    uint32_t version;      // 1 "LWOB", 2 "LWO2"
    uint32_t layerCounter; // LAYR chunks seen (minus one; LWO_NONE before the first)
    uint32_t layerNumber;  // number written in the last LAYR chunk

    GrV3d* points;
    uint32_t pointCount;
    uint32_t layerFirstPoint;
    GrV3d* pointNormals;  // not filled by the reader
    GrV3d* cornerNormals; // one per entry of indices, filled by the converter

    LwoPolygon* polygons;
    uint32_t polygonCount;
    uint32_t layerFirstPolygon;
    uint32_t* indices; // corner point indices (absolute)
    uint32_t indexCount;
    uint32_t layerFirstIndex;

    LwoSurface* surfaces; // one per tag string
    uint32_t surfaceCount;
    LwoClip* clips;
    uint32_t clipCount;

    LwoUVMap* uvMaps;
    uint32_t uvMapCount;
    LwoColourMap* colourMaps;
    uint32_t colourMapCount;
    LwoWeightMap* weightMaps;
    uint32_t weightMapCount;
    LwoMorphMap* morphMaps;
    uint32_t morphMapCount;

    // Growth room of the arrays above (bookkeeping of the reader).
    uint32_t pointCapacity, polygonCapacity, indexCapacity, clipCapacity;
    uint32_t uvMapCapacity, colourMapCapacity, weightMapCapacity, morphMapCapacity;
};

// Lwo_ReadFile.
LwoObject* Lwo_Load(const char* name, uint32_t layer);

// Reads the data file `name` (".lwo" appended unless it ends so, in any case)
// through the engine file layer. `layer` counts the file's LAYR chunks from 0,
// or is LWO_ALL_LAYERS. Null when the file does not open, is not an LWO2 or
// LWOB form, is cut short or corrupt (a chunk running past the form, a
// polygon naming a missing point), or holds nothing of the requested layer.
// Data of a bad vertex-map value, tag or clip reference is dropped and the
// rest is read.
LwoObject* Lwo_ReadFile(const char* name, uint32_t layer);

// Lwo_ReleaseArrays on *object, then clears the caller's pointer. Nothing for
// a null address or a null pointer.
void Lwo_Free(LwoObject** object);
// Frees everything the record owns and the record itself.
void Lwo_ReleaseArrays(LwoObject* object);

// Frames of the clip of texture block `block` of surface `surface`: a
// sequence's last - first + 1, a still's 1. 0 when there is no such block or
// the object has no clips.
uint32_t Lwo_GetClipFrameCount(const LwoObject* object, uint32_t surface, uint32_t block, uint32_t* count);
// Image file name of frame `frame` of that clip into text (size bytes, cut
// and terminated): a still's name, or prefix + the frame number (first +
// frame) in the sequence's digit count + suffix. 0 when there is no such
// block, no clip, no name or no room.
uint32_t Lwo_GetClipImageName(const LwoObject* object, uint32_t surface, uint32_t block, uint32_t frame, char* text,
                              size_t size);
// The surface's reflection image name (owned by the object) and, when
// `value` is given, its reflection value. 0 when it has none.
uint32_t Lwo_GetSurfaceImage(const LwoObject* object, uint32_t surface, const char** name, float* value);
// First surface named `name` without regard to case; its index through
// `index` when given. 1 found, 0 not.
uint32_t Lwo_FindSurface(const LwoObject* object, const char* name, uint32_t* index);
// Index of the map of that kind named `name` without regard to case. 1 found,
// 0 not (a null name is never found).
uint32_t Lwo_FindUVMap(const LwoObject* object, const char* name, uint32_t* index);
uint32_t Lwo_FindColourMap(const LwoObject* object, const char* name, uint32_t* index);
uint32_t Lwo_FindWeightMap(const LwoObject* object, const char* name, uint32_t* index);
uint32_t Lwo_FindMorphMap(const LwoObject* object, const char* name, uint32_t* index);

// ---- Geometry for conversion ---------------------------------------------------

// Face normals of every polygon (the unit normal of its first three corners;
// zero for a polygon of fewer corners), then the smoothed corner normals
// (one per entry of `indices`, see the source for the gathering rule). 0
// when out of memory (the object then has no corner normals).
uint32_t Lwo_BuildGeometry(LwoObject* object);
// One entry per polygon corner: the polygon across the edge from that corner
// to the next corner of its polygon, or LWO_NONE. Caller frees it
// (Mem_Free). Null when out of memory or the object has no corners.
uint32_t* Lwo_BuildEdgeNeighbours(const LwoObject* object);

// Per-corner values of polygon `polygon`'s corner `corner` (both checked).
// Each returns 1 and writes its outputs, or 0 leaving them unchanged.
// A map value counts when its point is the corner's point and it belongs to
// the polygon or to no polygon: the polygon's own value wins, else the last
// per-point value.
uint32_t Lwo_GetCornerPosition(const LwoObject* object, uint32_t polygon, uint32_t corner, GrV3d* out);
// 0 when no corner normals were built.
uint32_t Lwo_GetCornerNormal(const LwoObject* object, uint32_t polygon, uint32_t corner, GrV3d* out);
// From the UV map named by the polygon surface's texture block.
uint32_t Lwo_GetCornerUV(const LwoObject* object, uint32_t polygon, uint32_t corner, float* u, float* v);
// From the surface's vertex-colour map, scaled by its diffuse value
// (0xAARRGGBB).
uint32_t Lwo_GetCornerColour(const LwoObject* object, uint32_t polygon, uint32_t corner, uint32_t* colour);
uint32_t Lwo_GetCornerWeight(const LwoObject* object, uint32_t map, uint32_t polygon, uint32_t corner, float* weight);

// First point (in point order) whose coordinates each lie within 1e-5 of
// `position`; 1 and its index, or 0.
uint32_t Lwo_FindPointByPosition(const LwoObject* object, const GrV3d* position, uint32_t* index);
// First polygon (in polygon order) using the point, and its first corner at
// it; 1 found, 0 not.
uint32_t Lwo_FindPointCorner(const LwoObject* object, uint32_t point, uint32_t* polygon, uint32_t* corner);
// Morph maps of the object.
uint32_t Lwo_GetMorphMapCount(const LwoObject* object);
// Offset of the map's first entry for the point; 1 found, 0 not.
uint32_t Lwo_GetMorphOffset(const LwoObject* object, uint32_t map, uint32_t point, GrV3d* out);

// First texture block of the surface on channel `channel` (four characters
// read as a big-endian number: 'COLR'), or null.
const LwoTextureBlock* Lwo_FindTextureBlock(const LwoSurface* surface, uint32_t channel);
// Planar projection of `position` through that block: d = (position -
// centre) / size; axis X maps (d.z, d.y), Y (d.x, d.z), Z (d.x, d.y) to
// (s, t); u = s + 0.5, v = 1 - (t + 0.5). 0 without the block or an axis.
uint32_t Lwo_GetProjectionUV(const LwoSurface* surface, uint32_t channel, const GrV3d* position, float* u, float* v);
