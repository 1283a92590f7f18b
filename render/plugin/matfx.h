#pragma once
// Material effects: up to two effect slots on a material (bump map,
// environment map, a second texture blended over the first, texture
// coordinate transforms), streamed with the material, and the flag on
// atomics and world sectors that gives them the material-effects pipelines
// (matfxd3d8.h), which draw each mesh by its material's effect kind.
//
// Material stream form (plugin chunk 0x120, little-endian words): the kind,
// then for slot 0 and slot 1 the slot type and by type:
//   bump map: bumpiness (float), has-bumped-texture, [texture chunk],
//             has-bump-source, [texture chunk];
//   environment map: coefficient (float), use-frame-buffer-alpha,
//             has-texture, [texture chunk];
//   dual texture: source blend, destination blend, has-texture, [texture chunk];
//   anything else: nothing more.
// Atomics and sectors stream one word, the flag, only when it is set.

#include <cstdint>

#include "render/core/frame.h"
#include "render/core/texture.h"
#include "render/world/atomic.h"
#include "render/world/material.h"
#include "render/world/sector.h"

inline constexpr std::uint32_t gpMATFXPLUGINID = 0x120;

// Effect kinds of a material.
enum GpMatFXMaterialFlags : std::int32_t {
    gpMATFXEFFECTNULL = 0,
    gpMATFXEFFECTBUMPMAP = 1,
    gpMATFXEFFECTENVMAP = 2,
    gpMATFXEFFECTBUMPENVMAP = 3,
    gpMATFXEFFECTDUAL = 4,
    gpMATFXEFFECTUVTRANSFORM = 5,
    gpMATFXEFFECTDUALUVTRANSFORM = 6,
};

// Slot types.
enum GpMatFXEffectType : std::int32_t {
    gpMATFXNONE = 0,
    gpMATFXBUMPMAP = 1,
    gpMATFXENVMAP = 2,
    gpMATFXDUAL = 4,
    gpMATFXUVTRANSFORM = 5,
};

// The library's blend numbers used by the dual slot's defaults
// (source alpha, inverse source alpha).
inline constexpr std::int32_t gpMATFXBLENDSRCALPHA = 5;
inline constexpr std::int32_t gpMATFXBLENDINVSRCALPHA = 6;

struct GpMatFXBumpMapData {
    GrFrame* frame;           // whose light or position gives the bump direction; null: the camera
    GrTexture* bumpedTexture; // the combined texture that is drawn
    GrTexture* bumpTexture;   // the texture the bump map was made from
    float coef;               // minus the bumpiness
    float invBumpWidth;       // 1 / width of the bumped texture's raster
};

struct GpMatFXEnvMapData {
    GrFrame* frame; // whose orientation places the map; null: the camera
    GrTexture* texture;
    float coef; // reflection strength
    std::int32_t useFrameBufferAlpha;
    std::int32_t pad;
};

struct GpMatFXDualData {
    GrTexture* texture;
    std::int32_t srcBlendMode;
    std::int32_t dstBlendMode;
    std::int32_t pad[2];
};

struct GpMatFXUVTransformData {
    GrMatrix* baseTransform; // the base texture's, or null (not owned)
    GrMatrix* dualTransform; // the second texture's, or null (not owned)
    std::int32_t pad[3];
};

struct GpMatFXEffectSlot {
    union {
        GpMatFXBumpMapData bumpMap;
        GpMatFXEnvMapData envMap;
        GpMatFXDualData dual;
        GpMatFXUVTransformData uvTransform;
    } data;
    std::int32_t type; // GpMatFXEffectType
};

struct GpMatFXMaterialData {
    GpMatFXEffectSlot slots[2];
    std::int32_t effects; // GpMatFXMaterialFlags
};

// Registers the engine plugin and the material, atomic and sector
// extensions with their stream callbacks.  1, or 0 at the first failure.
int GpMatFXPluginAttach();

// The material's effect data, or null.
GpMatFXMaterialData* GpMatFXMaterialGetData(const GpMaterial* material);
// The slot of `type`, or null.
GpMatFXEffectSlot* GpMatFXMaterialGetSlot(const GpMaterial* material, std::int32_t type);

GpMaterial* GpMatFXMaterialSetEffects(GpMaterial* material, std::int32_t kind);
std::int32_t GpMatFXMaterialGetEffects(const GpMaterial* material);

GpMaterial* GpMatFXMaterialSetupEnvMap(GpMaterial* material, GrTexture* texture, GrFrame* frame,
                                       std::int32_t useFrameBufferAlpha, float coef);
GpMaterial* GpMatFXMaterialSetEnvMapTexture(GpMaterial* material, GrTexture* texture);
GpMaterial* GpMatFXMaterialSetEnvMapFrame(GpMaterial* material, GrFrame* frame);
GpMaterial* GpMatFXMaterialSetEnvMapCoefficient(GpMaterial* material, float coef);
GrTexture* GpMatFXMaterialGetEnvMapTexture(const GpMaterial* material);

GpMaterial* GpMatFXMaterialSetBumpMapTexture(GpMaterial* material, GrTexture* texture);
GpMaterial* GpMatFXMaterialSetBumpMapFrame(GpMaterial* material, GrFrame* frame);
GpMaterial* GpMatFXMaterialSetBumpMapCoefficient(GpMaterial* material, float bumpiness);

GpMaterial* GpMatFXMaterialSetDualTexture(GpMaterial* material, GrTexture* texture);
GpMaterial* GpMatFXMaterialSetDualBlendModes(GpMaterial* material, std::int32_t srcBlendMode,
                                             std::int32_t dstBlendMode);
// The transform slot's matrices (the caller keeps them alive).
GpMaterial* GpMatFXMaterialSetUVTransformMatrices(GpMaterial* material, GrMatrix* baseTransform,
                                                  GrMatrix* dualTransform);

// The combined texture of a bump map: the base texture (or white) with the
// bump texture's largest channel as its alpha; null for compressed rasters.
GrTexture* GpMatFXCreateBumpedTexture(GrTexture* baseTexture, GrTexture* bumpTexture);

GpAtomic* GpMatFXAtomicEnableEffects(GpAtomic* atomic);
std::int32_t GpMatFXAtomicQueryEffects(const GpAtomic* atomic);
std::int32_t GpMatFXWorldSectorQueryEffects(const GpWorldSector* sector);
