#pragma once
// Driver records shared by the modules of render/d3d8 (and read by its tests).

#include <cstdint>

#include "render/core/freelist.h"
#include "render/d3d8/d3d8.h"

// One entry of the driver's own mode list (20 bytes).
struct GrD3D8VideoModeEntry {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t refreshRate;
    D3DFORMAT format;
    std::uint32_t flags; // 0 windowed desktop mode, 1 full screen
};

enum : std::uint32_t {
    grD3D8MODEFULLSCREEN = 0x1,
};

// The mode to start in.
struct GrD3D8CurrentMode {
    D3DDISPLAYMODE mode;
    std::uint32_t depth; // 32, 16 or 0
    std::uint32_t flags; // grD3D8MODEFULLSCREEN
};

// A dynamic vertex buffer the driver owns; `used` while a caller holds it.
struct GrD3D8DynamicVertexBuffer {
    std::uint32_t fvf;
    std::uint32_t size;
    std::uint32_t used;
    IDirect3DVertexBuffer8* buffer;
    IDirect3DVertexBuffer8** owner;
    GrD3D8DynamicVertexBuffer* next;
};

struct GrD3D8PixelShaderRecord {
    const DWORD* function;
    DWORD* handle;
    GrD3D8PixelShaderRecord* next;
};

struct GrD3D8LightEntry {
    D3DLIGHT8 light;
    std::uint32_t enabled;
};

// One slot of the shared ring of dynamic vertex buffers.
struct GrD3D8SharedBuffer {
    IDirect3DVertexBuffer8* buffer;
    std::uint32_t offset; // next free byte
    std::uint32_t size;   // capacity in bytes
};

inline constexpr std::uint32_t kGrD3D8SharedBuffers = 4;
inline constexpr std::uint32_t kGrD3D8SharedBufferSize = 0x40000;
inline constexpr std::uint32_t kGrD3D8MaxMultiSample = 16;

// Driver lifetime: Open (request 0) to Close (request 1); the device and
// everything below it live from Start (request 2) to Stop (request 3).
struct GrD3D8Driver {
    HWND window;
    IDirect3D8* d3d;
    IDirect3DDevice8* device;
    std::uint32_t adapter;
    D3DDEVTYPE deviceType;
    std::uint32_t started;
    std::uint32_t adapterModeCount;
    GrD3D8CurrentMode currentMode;
    GrD3D8VideoModeEntry* modeList;
    std::int32_t modeCount;
    std::int32_t currentModeIndex;
    D3DPRESENT_PARAMETERS presentParameters;
    std::uint32_t behaviourFlags; // what CreateDevice was last asked for
    std::uint32_t zBufferDepth;
    std::uint32_t hasStencil;
    D3DCAPS8 caps;
    std::uint32_t maxMultiSampleLevel;
    std::uint32_t multiSampleLevel;
    std::uint32_t maxRefreshRate;
    IDirect3DSurface8* frameBufferSurface; // not referenced
    IDirect3DSurface8* depthSurface;       // not referenced
    std::uint32_t cpuHasMMX, cpuHasSSE, cpuHasSSE2, cpuHas3DNow;
    std::uint16_t savedControlWord;
    bool controlWordSaved;

    // Lists re-created around device resets.
    GrFreeList* pixelShaderList;
    GrD3D8PixelShaderRecord* pixelShaders;
    GrD3D8LightEntry* lights;
    std::int32_t numLights;
    GrFreeList* dynamicBufferList;
    GrD3D8DynamicVertexBuffer* dynamicBuffers;
    GrD3D8SharedBuffer shared[kGrD3D8SharedBuffers];
    std::uint32_t sharedIndex;
    // Counts the times vertices written into the ring may have been lost:
    // a lock that discards, a buffer made, let go or handed on.  What was
    // written while it stays the same is still there.
    std::uint64_t sharedDiscards;
    GrFreeList* transformList;
    D3DMATRIX* transforms[D3DTS_COUNT];
    std::uint32_t worldIsIdentity;
    D3DMATERIAL8 material;

    // One-entry caches.
    std::uint32_t vertexShader;
    std::uint32_t pixelShader;
    IDirect3DVertexBuffer8* streamBuffer;
    std::uint32_t streamStride;
    IDirect3DIndexBuffer8* indexBuffer;
    std::uint32_t baseVertexIndex;
    bool streamKnown;
    bool indicesKnown;
};

extern GrD3D8Driver grD3D8;

// Depth of a display format: 32, 16, or 0 when unknown; and its raster format.
std::uint32_t GrD3D8FormatDepth(D3DFORMAT format);
std::int32_t GrD3D8FormatRasterFormat(D3DFORMAT format);

inline bool GrD3D8HasHardwareTnL() { return (grD3D8.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0; }

// Frees the light array.
void GrD3D8LightsEmpty();
// Frees every transform slot and the free list behind them.
void GrD3D8TransformCacheDestroy();
// Destroys every pixel shader and its free list; releases every dynamic
// vertex buffer and destroys their free list.
void GrD3D8PixelShadersDestroy();
void GrD3D8DynamicVertexBuffersDestroy();
int GrD3D8DynamicVertexBufferListCreate();
// Reads the device's render target and depth surface (no references kept).
void GrD3D8FetchSurfaces();
// A client area of width x height larger than the device's caps allow for
// any surface (MaxTextureWidth x MaxTextureHeight) is cut to the largest
// size it can draw into: the window is resized to it, one line on stderr
// says so, and width and height receive it.  False when it was already
// within the limit.
bool GrD3D8FitWindowToCaps(HWND window, std::uint32_t* width, std::uint32_t* height);

// ---- Immediate mode -------------------------------------------------------------------

// The Im2D buffers: the own vertex ring (only when the device transforms in
// software and has memory to spare; otherwise the shared ring is used) and
// the 16-bit index ring.  Offsets count vertices and indices.
inline constexpr std::uint32_t kGrD3D8Im2DRingBytes = 0x40000;
inline constexpr std::uint32_t kGrD3D8Im2DRingVertices = kGrD3D8Im2DRingBytes / 28; // 9362
inline constexpr std::uint32_t kGrD3D8Im2DIndices = 10000;
struct GrD3D8Im2DState {
    std::uint32_t ownBuffer;
    IDirect3DVertexBuffer8* vertexBuffer;
    std::uint32_t vertexOffset;
    IDirect3DIndexBuffer8* indexBuffer;
    std::uint32_t indexOffset;
};
extern GrD3D8Im2DState grD3D8Im2D;

// The Im3D index ring (65535 indices) and the record the instance node hands
// to the submit node.
inline constexpr std::uint32_t kGrD3D8Im3DIndices = 0xFFFF;
struct GrIm3DTransformRecord;
struct GrD3D8Im3DState {
    const GrIm3DTransformRecord* current;
    IDirect3DIndexBuffer8* indexBuffer;
    std::uint32_t indexOffset;
    // The current record's vertices as copied whole into the ring, drawn
    // again by its later indexed draws while the ring keeps them (valid
    // while `copied`, with the ring's discards at `discards`).
    bool copied;
    bool copiedUv;
    IDirect3DVertexBuffer8* copiedBuffer;
    std::uint32_t copiedBase;
    std::uint64_t discards;
};
extern GrD3D8Im3DState grD3D8Im3D;

// ---- Cameras and presentation ------------------------------------------------------------

// Driver globals of the camera update, clear and present.  Session lifetime.
struct GrD3D8CameraState {
    void* currentCamera;   // between begin and end update
    std::uint32_t inScene; // after a successful BeginScene
    std::uint32_t renderTargetRefused;
    std::uint32_t stencilClearValue; // nothing sets it: 0
};
extern GrD3D8CameraState grD3D8Camera;
