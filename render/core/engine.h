#pragma once
// The rendering library's one engine instance, its lifecycle and the
// device-request dispatch to the display driver.

#include <cstddef>
#include <cstdint>

#include "render/core/filesys.h"
#include "render/core/freelist.h"
#include "render/core/plugin.h"
#include "render/core/stringfn.h"

// Device requests understood by the device-system handler.
enum GrDeviceRequest : std::int32_t {
    grDEVICEOPEN = 0,
    grDEVICECLOSE = 1,
    grDEVICESTART = 2,
    grDEVICESTOP = 3,
    grDEVICEREGISTER = 4,
    grDEVICEGETNUMMODES = 5,
    grDEVICEGETMODEINFO = 6,
    grDEVICEUSEMODE = 7,
    grDEVICEFOCUS = 8,
    grDEVICEGETCURRENTMODE = 10,
    grDEVICESTANDARDFUNCTIONS = 11,
    grDEVICEREQUEST12 = 12,
    grDEVICEGETNUMSUBSYSTEMS = 13,
    grDEVICEGETSUBSYSTEMINFO = 14,
    grDEVICEGETCURRENTSUBSYSTEM = 15,
    grDEVICESETSUBSYSTEM = 16,
    grDEVICEFINALIZESTART = 17,
    grDEVICEINITIATESTOP = 18,
    grDEVICEGETMAXTEXTURESIZE = 19,
};

enum GrEngineState : std::int32_t {
    grENGINESTATENONE = 0,
    grENGINESTATEINITED = 1,
    grENGINESTATEOPENED = 2,
    grENGINESTATESTARTED = 3,
};

// The device-system handler: (request, out, in/out, number), non-zero on success.
using GrDeviceSystemFn = int (*)(std::int32_t request, void* out, void* inOut, std::int32_t number);
// Render-state hooks: the value is an integer or a pointer carried in a pointer word.
using GrRenderStateSetFn = int (*)(std::int32_t state, void* value);
using GrRenderStateGetFn = int (*)(std::int32_t state, void* value);
// Im2D hooks (vertices are the driver's screen vertices).
using GrIm2DRenderLineFn = int (*)(void* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2);
using GrIm2DRenderTriangleFn = int (*)(void* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2,
                                       std::int32_t vert3);
using GrIm2DRenderPrimitiveFn = int (*)(std::int32_t primType, void* vertices, std::int32_t numVertices);
using GrIm2DRenderIndexedPrimitiveFn = int (*)(std::int32_t primType, void* vertices, std::int32_t numVertices,
                                               std::uint16_t* indices, std::int32_t numIndices);
// A standard function: (out, in, integer), non-zero on success.
using GrStandardFunc = int (*)(void* out, void* in, std::int32_t number);

// The driver's device block, copied into the engine by the register request.
struct GrDeviceBlock {
    float gammaCorrection;
    GrDeviceSystemFn system;
    float zBufferNear; // Im2D near screen Z
    float zBufferFar;  // Im2D far screen Z
    GrRenderStateSetFn setRenderState;
    GrRenderStateGetFn getRenderState;
    GrIm2DRenderLineFn im2DRenderLine;
    GrIm2DRenderTriangleFn im2DRenderTriangle;
    GrIm2DRenderPrimitiveFn im2DRenderPrimitive;
    GrIm2DRenderIndexedPrimitiveFn im2DRenderIndexedPrimitive;
    void* reserved[4]; // left zero by the driver
};

// Slots of the standard function table.
enum GrStandardFunction : std::int32_t {
    grSTDFUNCNA = 0,
    grSTDFUNCBEGINUPDATE = 1,
    grSTDFUNCRGBTOPIXEL = 2,
    grSTDFUNCPIXELTORGB = 3,
    grSTDFUNCRASTERCREATE = 4,
    grSTDFUNCRASTERDESTROY = 5,
    grSTDFUNCIMAGEGETRASTER = 6,
    grSTDFUNCRASTERSETIMAGE = 7,
    grSTDFUNCTEXTURESETRASTER = 8,
    grSTDFUNCIMAGEFINDRASTERFORMAT = 9,
    grSTDFUNCENDUPDATE = 10,
    grSTDFUNCSETRASTERCONTEXT = 11,
    grSTDFUNCRASTERSUBRASTER = 12,
    grSTDFUNCRASTERCLEARRECT = 13,
    grSTDFUNCRASTERCLEAR = 14,
    grSTDFUNCRASTERLOCK = 15,
    grSTDFUNCRASTERUNLOCK = 16,
    grSTDFUNCRASTERRENDER = 17,
    grSTDFUNCRASTERRENDERSCALED = 18,
    grSTDFUNCRASTERRENDERFAST = 19,
    grSTDFUNCRASTERSHOWRASTER = 20,
    grSTDFUNCCAMERACLEAR = 21,
    grSTDFUNCNA2 = 22,
    grSTDFUNCPALETTELOCK = 23,
    grSTDFUNCPALETTEUNLOCK = 24,
    grSTDFUNCNATIVETEXTUREGETSIZE = 25,
    grSTDFUNCNATIVETEXTUREREAD = 26,
    grSTDFUNCNATIVETEXTUREWRITE = 27,
    grSTDFUNCRASTERGETMIPLEVELS = 28,
    grSTDFUNCCOUNT = 29,
};

// The fixed part of the engine instance.  Module data of every engine plugin
// follows it at the offsets the engine registry hands out.
struct GrEngineInstance {
    void* curCamera; // camera inside begin/end update, else null
    void* curWorld;  // owned by the world library
    void* reserved0[2];
    GrDeviceBlock device;
    GrStandardFunc stdFunc[grSTDFUNCCOUNT];
    GrLink dirtyFrameList; // frame hierarchies waiting for synchronisation
    GrFileFunctions fileFuncs;
    GrStringFunctions stringFuncs;
    GrMemoryFunctions memoryFuncs;
    void* (*freeListEntryAlloc)(GrFreeList* freeList);
    GrFreeList* (*freeListEntryFree)(GrFreeList* freeList, void* entry);
    void* reserved1;
    std::int32_t engineStatus;     // GrEngineState
    std::int32_t resArenaInitSize; // bytes, kept until the resource module opens
};

// The current engine instance: the static fixed record outside Open..Close,
// the full heap record in between.  Never null.
extern GrEngineInstance* grEngineInstance;

inline GrEngineInstance* GrEngine() { return grEngineInstance; }
inline void* GrMalloc(std::size_t size) { return grEngineInstance->memoryFuncs.malloc(size); }
inline void GrFree(void* memory) { grEngineInstance->memoryFuncs.free(memory); }
inline void* GrRealloc(void* memory, std::size_t size) { return grEngineInstance->memoryFuncs.realloc(memory, size); }
inline void* GrCalloc(std::size_t count, std::size_t size) { return grEngineInstance->memoryFuncs.calloc(count, size); }

// The record request 6 fills.
struct GrVideoMode {
    std::int32_t width;
    std::int32_t height;
    std::int32_t depth; // 32 or 16, 0 for an unknown format
    std::int32_t flags;
    std::int32_t refRate;
    std::int32_t format; // back buffer raster format, 0 when unknown
};

// The record request 14 fills: the sub-system (adapter) name.
struct GrSubSystemInfo {
    char name[80];
};

// What request 0 receives: the window to open the device on.
struct GrEngineOpenParams {
    void* displayID;
};

// The display driver as the engine sees it: its device block (null: no
// driver) and the attach of its raster extension, run last by GrEngineInit
// (non-zero on success; may be null).
struct GrEngineDriver {
    GrDeviceBlock* (*getDeviceBlock)();
    int (*attachPlugins)();
};

// Installs the driver the next GrEngineInit and GrEngineOpen use.  The
// table is copied; null removes the driver.
void GrEngineSetDriver(const GrEngineDriver* driver);

// Engine plugin ids of the core modules.
enum GrCorePluginID : std::uint32_t {
    grID_VECTORMODULE = 0x401,
    grID_MATRIXMODULE = 0x402,
    grID_FRAMEMODULE = 0x403,
    grID_STREAMMODULE = 0x404,
    grID_CAMERAMODULE = 0x405,
    grID_IMAGEMODULE = 0x406,
    grID_RASTERMODULE = 0x407,
    grID_TEXTUREMODULE = 0x408,
    grID_PIPEMODULE = 0x409,
    grID_IMMEDIATEMODULE = 0x40A,
    grID_RESOURCESMODULE = 0x40B,
    grID_DEVICEMODULE = 0x40C,
    grID_COLORMODULE = 0x40D,
    grID_ERRORMODULE = 0x40F,
};

enum : std::uint32_t {
    grENGINEINITNOFREELISTS = 0x1, // every free-list entry is a separate malloc
};

// Lifecycle: Init -> Open -> Start -> Stop -> Close -> Term, each non-zero on
// success.  Init takes the memory functions (null: the runtime's), flags and
// the resource arena size in bytes.  Open takes the window the device draws
// into (not null).
int GrEngineInit(const GrMemoryFunctions* memoryFunctions, std::uint32_t initFlags, std::int32_t resArenaSize);
int GrEngineOpen(void* window);
int GrEngineStart();
int GrEngineStop();
int GrEngineClose();
int GrEngineTerm();

// Sends a request to the handler of `device`.  Refusals of requests 13 to 18
// are answered by the core where it can; other refusals record error 24.
int GrEngineDeviceSystemRequest(GrDeviceBlock* device, std::int32_t request, void* out, void* inOut,
                                std::int32_t number);

// The engine's plugin registry: data offsets in the engine instance.
std::int32_t GrEngineRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor openCB,
                                    GrPluginObjectDestructor closeCB);
std::int32_t GrEngineGetPluginOffset(std::uint32_t pluginID);
// Number of open engines (0 or 1).
std::int32_t GrEngineGetOpenCount();

// Queries through the current engine's device block.
std::int32_t GrEngineGetNumSubSystems();
GrSubSystemInfo* GrEngineGetSubSystemInfo(GrSubSystemInfo* info, std::int32_t index);
std::int32_t GrEngineGetCurrentSubSystem();
int GrEngineSetSubSystem(std::int32_t index);
std::int32_t GrEngineGetNumVideoModes();
GrVideoMode* GrEngineGetVideoModeInfo(GrVideoMode* mode, std::int32_t index);
int GrEngineSetVideoMode(std::int32_t index);
std::int32_t GrEngineQueryRequest12();
std::int32_t GrEngineGetMaxTextureSize();
