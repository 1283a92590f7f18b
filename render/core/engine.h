#pragma once
// The rendering library's one engine instance, its lifecycle and the
// device-request dispatch to the display driver.

#include <cstddef>
#include <cstdint>

#include "render/core/filesys.h"
#include "render/core/freelist.h"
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
using GrIm2DRenderTriangleFn = int (*)(void* vertices, std::int32_t numVertices, std::int32_t vert1,
                                       std::int32_t vert2, std::int32_t vert3);
using GrIm2DRenderPrimitiveFn = int (*)(std::int32_t primType, void* vertices, std::int32_t numVertices);
using GrIm2DRenderIndexedPrimitiveFn = int (*)(std::int32_t primType, void* vertices, std::int32_t numVertices,
                                               std::uint16_t* indices, std::int32_t numIndices);
// A standard function: (out, in, integer), non-zero on success.
using GrStandardFunc = int (*)(void* out, void* in, std::int32_t number);

// The driver's device block, copied into the engine by the register request.
struct GrDeviceBlock {
    float gammaCorrection;
    GrDeviceSystemFn system;
    float zBufferNear;    // Im2D near screen Z
    float zBufferFar;     // Im2D far screen Z
    GrRenderStateSetFn setRenderState;
    GrRenderStateGetFn getRenderState;
    GrIm2DRenderLineFn im2DRenderLine;
    GrIm2DRenderTriangleFn im2DRenderTriangle;
    GrIm2DRenderPrimitiveFn im2DRenderPrimitive;
    GrIm2DRenderIndexedPrimitiveFn im2DRenderIndexedPrimitive;
    void* reserved[4];    // left zero by the driver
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
    void* curCamera;                          // camera inside begin/end update, else null
    void* curWorld;                           // owned by the world library
    void* reserved0[2];
    GrDeviceBlock device;
    GrStandardFunc stdFunc[grSTDFUNCCOUNT];
    GrLink dirtyFrameList;                    // frame hierarchies waiting for synchronisation
    GrFileFunctions fileFuncs;
    GrStringFunctions stringFuncs;
    GrMemoryFunctions memoryFuncs;
    void* (*freeListEntryAlloc)(GrFreeList* freeList);
    GrFreeList* (*freeListEntryFree)(GrFreeList* freeList, void* entry);
    void* reserved1;
    std::int32_t engineStatus;                // GrEngineState
    std::int32_t resArenaInitSize;            // bytes, kept until the resource module opens
};

// The current engine instance: the static fixed record outside Open..Close,
// the full heap record in between.  Never null.
extern GrEngineInstance* grEngineInstance;

inline GrEngineInstance* GrEngine() { return grEngineInstance; }
inline void* GrMalloc(std::size_t size) { return grEngineInstance->memoryFuncs.malloc(size); }
inline void GrFree(void* memory) { grEngineInstance->memoryFuncs.free(memory); }
inline void* GrRealloc(void* memory, std::size_t size) { return grEngineInstance->memoryFuncs.realloc(memory, size); }
inline void* GrCalloc(std::size_t count, std::size_t size) { return grEngineInstance->memoryFuncs.calloc(count, size); }
