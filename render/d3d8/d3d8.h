#pragma once
// The rendering library's Direct3D 8 driver: the device-system handler that
// answers the engine's device requests, and the state cache every draw goes
// through.  Device states, textures, shaders, streams, transforms, material
// and lights reach the device only when they differ from what it was last
// given; render and texture-stage states wait in queues until the next draw.

#include <cstdint>

#include "platform/d3d8/d3d8.h"
#include "render/core/engine.h"
#include "render/core/camera.h"
#include "render/core/matrix.h"
#include "render/core/pipeline.h"
#include "render/core/raster.h"

// ---- Device system -----------------------------------------------------------

// Answers device request `request` (grDEVICE*): 1 on success, 0 on failure
// or refusal.  Request 0 takes a GrEngineOpenParams whose displayID carries
// the window handle's 32-bit value.
int GrD3D8DeviceSystem(std::int32_t request, void* out, void* inOut, std::int32_t number);
// The driver's device block (what request 4 copies into the engine).
GrDeviceBlock* GrD3D8GetDeviceBlock();
// Makes this driver the one GrEngineInit and GrEngineOpen use.
void GrD3D8InstallDriver();
// The device's capabilities (read at open and again at start).
const D3DCAPS8* GrD3D8GetCaps();
// The device between start and stop, else null.
IDirect3DDevice8* GrD3D8GetDevice();
// Fills `count` standard-function slots; the driver's functions land at
// their indices, every other slot refuses (returns 0).  Returns 1.
int GrD3D8SetStandardFunctions(GrStandardFunc* table, void* ignored, std::int32_t count);
// Highest multisampling level the current mode accepts (1: none).
std::uint32_t GrD3D8EngineGetMaxMultiSamplingLevels();
// Level to start with: the highest accepted level not above `level`; below
// 2 means none.  Call before start.
void GrD3D8EngineSetMultiSamplingLevels(std::uint32_t level);

// Floating point for rendering: 24-bit x87 precision with every exception
// masked.  SetSinglePrecision saves the previous control word; Restore loads
// the saved word and does nothing when none was saved.
void GrD3D8FPUSetSinglePrecision();
void GrD3D8FPUSetSinglePrecisionNoSave();
void GrD3D8FPURestore();

// Maths routines installed into the matrix and vector modules after start:
// products and transforms in extended precision, stored as floats.
GrV3d* GrD3D8X87TransformPoints(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix);
GrV3d* GrD3D8X87TransformVectors(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix);
void GrD3D8X87MatrixMultiply(GrMatrix* out, const GrMatrix* a, const GrMatrix* b);
void GrD3D8InstallMathsRoutines();

// ---- Device render-state and texture-stage-state cache -------------------------

// Queue a device state; sent by the next flush when it differs from what the
// device holds.  Return 1.
int GrD3D8SetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value);
int GrD3D8GetRenderState(D3DRENDERSTATETYPE state, std::uint32_t* value); // the queued value
int GrD3D8SetTextureStageState(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE type, std::uint32_t value);
// Sends the queued states that changed; both draws call it first.
void GrD3D8RenderStateFlush();
// Defaults at device start, and everything sent again after a device reset.
void GrD3D8RenderStateOpen();
void GrD3D8RenderStateReset();

// ---- Library render states -----------------------------------------------------

// The library's render states 1..28 as the engine's hooks see them.  The
// value word carries an integer, the raster pointer (state 1) or a pointer
// to a float (state 17, fog density).  Get writes a pointer for state 1, a
// float for state 17 and a 32-bit integer for the others.
int GrD3D8RenderStateSet(std::int32_t state, void* value);
int GrD3D8RenderStateGet(std::int32_t state, void* value);

// What binding a raster needs from the raster module: its device texture
// (null: nothing to bind), whether it has alpha, and its palette.
struct GrD3D8RasterBinding {
    IDirect3DBaseTexture8* texture;
    int hasAlpha;
    int hasPalette;
    std::uint32_t palette;
};
// Installed by the raster module; answers 0 for a raster without device
// storage.  Null: every raster binds as none.
using GrD3D8RasterBindingQuery = int (*)(const void* raster, GrD3D8RasterBinding* binding);
void GrD3D8SetRasterBindingQuery(GrD3D8RasterBindingQuery query);

int GrD3D8RenderStateTextureRaster(const void* raster, std::uint32_t stage);
const void* GrD3D8GetCurrentRaster(std::uint32_t stage);
int GrD3D8RenderStateTextureFilter(std::uint32_t filter);
int GrD3D8RenderStateSetSrcBlend(std::uint32_t blend);
int GrD3D8RenderStateSetDestBlend(std::uint32_t blend);
int GrD3D8RenderStateVertexAlphaEnable(std::uint32_t on);
int GrD3D8RenderStateIsVertexAlphaEnable();
int GrD3D8RenderStateZTestEnable(std::uint32_t on);
int GrD3D8RenderStateZWriteEnable(std::uint32_t on);
int GrD3D8RenderStateShadeMode(std::uint32_t mode);
int GrD3D8RenderStateBorderColor(std::uint32_t colour);
int GrD3D8RenderStateCullMode(std::uint32_t mode);
int GrD3D8RenderStateStencilEnable(std::uint32_t on);
int GrD3D8RenderStateStencilFail(std::uint32_t op);
int GrD3D8RenderStateStencilZFail(std::uint32_t op);
int GrD3D8RenderStateStencilPass(std::uint32_t op);
int GrD3D8RenderStateStencilFunction(std::uint32_t function);
int GrD3D8RenderStateStencilFunctionRef(std::uint32_t ref);
int GrD3D8RenderStateStencilFunctionMask(std::uint32_t mask);
int GrD3D8RenderStateStencilFunctionWriteMask(std::uint32_t mask);

// A texture as the driver binds it: its raster, its filter-and-addressing
// word (filter in bits 0-7, address U in 8-11, address V in 12-15) and its
// maximum anisotropy (below 2: none).
struct GrD3D8TextureDesc {
    const void* raster;
    std::uint32_t filterAddressing;
    std::uint32_t anisotropy;
};
// Binds a texture (null: none) to a stage with its filtering and addressing.
int GrD3D8SetTextureDesc(const GrD3D8TextureDesc* texture, std::uint32_t stage);
// Offset of the anisotropy byte inside a texture, set by the anisotropy
// plugin (0: no plugin, anisotropy 1).
void GrD3D8SetAnisotropyPluginOffset(std::int32_t offset);
std::int32_t GrD3D8GetAnisotropyPluginOffset();

// ---- Draws, shaders, streams -----------------------------------------------------

// Each calls the device only for a new value; 1 on success, 0 when the device
// call fails.
int GrD3D8SetVertexShader(std::uint32_t handle);
int GrD3D8SetPixelShader(std::uint32_t handle);
int GrD3D8SetStreamSource(std::uint32_t stream, IDirect3DVertexBuffer8* buffer, std::uint32_t stride);
int GrD3D8SetIndices(IDirect3DIndexBuffer8* buffer, std::uint32_t baseVertex);
// Flush, then draw; the primitive count follows from the vertex or index count.
int GrD3D8DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::uint32_t minIndex, std::uint32_t numVertices,
                               std::uint32_t startIndex, std::uint32_t indexCount);
int GrD3D8DrawPrimitive(D3DPRIMITIVETYPE type, std::uint32_t startVertex, std::uint32_t vertexCount);
// Primitives that a draw of `count` vertices (or indices) makes.
std::uint32_t GrD3D8PrimitiveCount(D3DPRIMITIVETYPE type, std::uint32_t count, bool indexed);

// ---- Transforms, material, lights -------------------------------------------------

// A null matrix means the identity.  Get copies the cached matrix or the
// identity; returns 1.
int GrD3D8SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
int GrD3D8GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix);
// The world transform from the library's row layout (right, up, at, pos of
// three floats each, 16 bytes apart); null or `identity` sends the identity.
int GrD3D8SetTransformWorldRows(const float* rows16, bool identity);
// The world transform from a library matrix; null or one flagged as the
// identity sends the identity.
int GrD3D8SetTransformWorld(const GrMatrix* matrix);

// Ambient, specular and diffuse reflection factors of a surface.
struct GrD3D8SurfaceProperties {
    float ambient;
    float specular;
    float diffuse;
};
// Builds the device material from the factors and an RGBA byte colour; the
// colour counts only with `modulate` and when not opaque white.
int GrD3D8SetSurfaceProperties(const GrD3D8SurfaceProperties* properties, const std::uint8_t colour[4], int modulate);
// The ambient light colour the lighting code leaves in the driver (red,
// green, blue; initially black).
void GrD3D8SetAmbientColor(float red, float green, float blue);

int GrD3D8SetLight(std::uint32_t index, const D3DLIGHT8* light);
int GrD3D8EnableLight(std::uint32_t index, int on);

// ---- Buffers and pixel shaders ---------------------------------------------------

// A vertex buffer the driver owns and re-creates around device resets; the
// caller's word receives it (and is zeroed when the driver takes it back).
int GrD3D8DynamicVertexBufferCreate(std::uint32_t fvf, std::uint32_t size, IDirect3DVertexBuffer8** buffer);
// Gives the buffer back for reuse; it stays allocated.
int GrD3D8DynamicVertexBufferDestroy(IDirect3DVertexBuffer8* buffer);
// Space for `count` vertices of `stride` bytes in the shared ring: the
// buffer, the locked pointer and the index of the first vertex.
int GrD3D8DynamicVertexBufferLock(std::uint32_t stride, std::uint32_t count, IDirect3DVertexBuffer8** buffer,
                                  void** data, std::uint32_t* baseIndex);
int GrD3D8DynamicVertexBufferUnlock(IDirect3DVertexBuffer8* buffer);
int GrD3D8IndexBufferCreate(std::uint32_t count, IDirect3DIndexBuffer8** buffer);

int GrD3D8CreatePixelShader(const DWORD* function, DWORD* handle);
int GrD3D8DeletePixelShader(DWORD handle);
int GrD3D8SetPixelShaderConstant(std::uint32_t reg, const void* data, std::uint32_t count);

// ---- Format checks ----------------------------------------------------------------

int GrD3D8DepthFormatIsSupported(D3DFORMAT format);
int GrD3D8TextureFormatIsSupported(D3DFORMAT format);
int GrD3D8RenderTargetFormatIsSupported(D3DFORMAT format);

// ---- Frustum tests ------------------------------------------------------------------

// 1 when the sphere, or the box, lies wholly inside the camera's frustum.
int GrD3D8CameraIsSphereFullyInsideFrustum(const GrCamera* camera, const GrSphere* sphere);
int GrD3D8CameraIsBBoxFullyInsideFrustum(const GrCamera* camera, const GrBBox* box);

// ---- Device reset support ------------------------------------------------------------

// Before a reset: pixel shaders deleted (callers' words zeroed), vertex
// shader cache forgotten.  After: shaders re-created; 1 unless one failed.
void GrD3D8PixelShadersRelease();
int GrD3D8PixelShadersRestore();
// Every light sent again; the result of the last enable (1 with no lights).
int GrD3D8LightsRestore();
// Shared ring buffers given back, and (re-)created.
void GrD3D8SharedVertexBuffersRelease();
int GrD3D8SharedVertexBuffersCreate();
// Default-pool dynamic vertex buffers released before a reset and created
// again after it (only with hardware vertex processing, where they live in
// the default pool).
void GrD3D8DynamicVertexBuffersRelease();
int GrD3D8DynamicVertexBuffersRestore();
// Forgets every cached transform; the world becomes the identity.
void GrD3D8TransformCacheReset();
// Forgets the one-entry caches and the material.
void GrD3D8DrawCachesInvalidate();

// ---- 2D immediate mode ------------------------------------------------------------------

// Buffers made at device start and after a reset: 1, or 0 (nothing kept)
// when the index ring cannot be made.  Close releases them.
int GrD3D8Im2DOpen();
void GrD3D8Im2DClose();
// The device block's Im2D hooks on GrIm2DVertex arrays, drawn on the current
// camera's frame buffer (or the current context raster).  Non-zero when the
// draw call succeeded; out-of-range vertex numbers or indices, unknown types
// and batches larger than the vertex ring are refused.
int GrD3D8Im2DRenderLine(void* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2);
int GrD3D8Im2DRenderTriangle(void* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2,
                             std::int32_t vert3);
int GrD3D8Im2DRenderPrimitive(std::int32_t primType, void* vertices, std::int32_t numVertices);
int GrD3D8Im2DRenderIndexedPrimitive(std::int32_t primType, void* vertices, std::int32_t numVertices,
                                     std::uint16_t* indices, std::int32_t numIndices);

// ---- 3D immediate mode ------------------------------------------------------------------

// The nodes "ImmInstance.csl" (takes the batch handed to the transform
// pipeline) and "nodeD3D8SubmitNoLight.csl" (draws it unlit).
GrNodeDefinition* GrD3D8NodeDefinitionGetImmInstance();
GrNodeDefinition* GrD3D8NodeDefinitionGetSubmitNoLight();
// The Im3D index ring (65535 indices): 1 on success.
int GrD3D8Im3DIndexBufferCreate();
void GrD3D8Im3DIndexBufferDestroy();
// The default Im3D pipelines: one transform pipeline on the instance node,
// one render pipeline on the submit node for primitive types 1..5.
int GrIm3DPipelineOpenTransform(GrPipeline** transformPipeline);
void GrIm3DPipelineCloseTransform(GrPipeline** transformPipeline);
int GrIm3DPipelineOpenRender(GrPipeline** renderPipelines);
void GrIm3DPipelineCloseRender(GrPipeline** renderPipelines);

// ---- Cameras and presentation ----------------------------------------------------------

// Standard functions: begin update (in = camera), end update (in = camera),
// clear (out = camera, in = GrRGBA colour, number = clear flags) and raster
// show (out = raster, number = flags, bit 0 waits for vertical sync).
int GrD3D8CameraBeginUpdate(void* out, void* camera, std::int32_t number);
int GrD3D8CameraEndUpdate(void* out, void* camera, std::int32_t number);
int GrD3D8CameraClear(void* camera, void* colour, std::int32_t flags);
int GrD3D8RasterShowRaster(void* raster, void* window, std::int32_t flags);
// Opens the scene unless it is open; resets a device that can be reset.
// Returns 1 inside a scene.
int GrD3D8BeginScene();
// Makes the camera draw into `window` (windowed mode, not the main window)
// through an additional swap chain; 1 or 0.
int GrD3D8CameraAttachWindow(GrCamera* camera, HWND window);

// The device side of a raster as the camera code needs it.
struct GrD3D8RasterTarget {
    IDirect3DBaseTexture8* texture; // a top raster's device texture (camera textures)
    IDirect3DSurface8* surface;     // a raster's own surface (swap-chain back buffer, Z surface)
    std::uint8_t cubeMap;           // the raster is a cube-map face
    std::uint8_t face;
    HWND window; // owning window of a swap-chain raster
    IDirect3DSwapChain8* swapChain;
};
// Installed by the raster module.  query answers 0 for a raster without a
// device side; setSwapChainTarget gives a raster made for a window its back
// buffer and chain (the raster takes over both references);
// release/restoreVideoMemory run around device resets.
struct GrD3D8RasterDeviceHooks {
    int (*query)(const GrRaster* raster, GrD3D8RasterTarget* target);
    int (*setSwapChainTarget)(GrRaster* raster, const GrD3D8RasterTarget* target);
    void (*releaseVideoMemory)();
    int (*restoreVideoMemory)();
};
void GrD3D8SetRasterDeviceHooks(const GrD3D8RasterDeviceHooks* hooks);

// Around a device reset: release everything in the default pool and forget
// the caches; afterwards re-create it all and send the cached states again
// (stops at the first failure, 0).
void GrD3D8DeviceResetRelease();
int GrD3D8DeviceResetRestore();
