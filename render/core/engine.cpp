/*
 * Takes the rendering engine through its states and passes requests to the display driver. Init
 * prepares the static record and registers the modules, whose data sizes add up in engineRegistry;
 * Open allocates a heap record of that total size, copies the static one into its front and makes
 * it current. Start then runs the module constructors inside that record, and Stop, Close and Term
 * undo the steps in reverse. Since status, device block and memory functions are all reached
 * through grEngineInstance, the order in which that pointer is switched, copied from and freed
 * matters throughout.
 */
#include "render/core/engine.h"

#include <cstring>

#include "render/core/camera.h"
#include "render/core/core_local.h"
#include "render/core/error.h"
#include "render/core/frame.h"
#include "render/core/image.h"
#include "render/core/immediate.h"
#include "render/core/matrix.h"
#include "render/core/pipeline.h"
#include "render/core/raster.h"
#include "render/core/resources.h"
#include "render/core/stream.h"
#include "render/core/texture.h"

namespace {

// Evaluated at compile time, so the static record is complete before any dynamic initialiser in
// the program runs and could ask for memory.
constexpr GrEngineInstance InitialStaticRecord()
{
    GrEngineInstance record{};
    record.memoryFuncs = grDefaultMemoryFunctions;
    record.freeListEntryAlloc = GrFreeListEntryAllocDefault;
    record.freeListEntryFree = GrFreeListEntryFreeDefault;
    return record;
}

} // namespace

// Process lifetime: the fixed record the engine pointer rests on outside
// Open..Close.  It starts with the runtime's memory functions and the free
// lists' own entry functions so free lists work before GrEngineInit.
constinit GrEngineInstance grStaticEngineInstance = InitialStaticRecord();
GrEngineInstance* grEngineInstance = &grStaticEngineInstance;

namespace {

// Session lifetime (Init to Term): the engine registry and the driver.
GrPluginRegistry engineRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GrEngineInstance)));
GrEngineDriver driver{};
// Raised only when Open has fully succeeded and lowered only when Close has, so Term can rely on
// it to refuse while a heap record is current.
std::int32_t openCount = 0;

// The core modules, registered by Init in this order (the order fixes their
// data offsets).  Modules that live outside this folder hook their open and
// close callbacks in here; until then they hold their data blocks only.  The
// maths, frame and camera modules hold pointers, so they report their own
// data sizes.
struct CoreModule {
    std::uint32_t id;
    std::int32_t size;
    GrPluginObjectConstructor open;
    GrPluginObjectDestructor close;
};

const CoreModule kCoreModules[] = {
    {grID_ERRORMODULE, sizeof(GrError), GrErrorModuleOpen, GrErrorModuleClose},
    {grID_VECTORMODULE, GrVectorModuleDataSize(), GrVectorModuleOpen, GrVectorModuleClose},
    {grID_COLORMODULE, 0, GrStringModuleOpen, GrStringModuleClose},
    {grID_MATRIXMODULE, GrMatrixModuleDataSize(), GrMatrixModuleOpen, GrMatrixModuleClose},
    {grID_FRAMEMODULE, GrFrameModuleDataSize(), GrFrameModuleOpen, GrFrameModuleClose},
    {grID_STREAMMODULE, sizeof(void*), GrStreamModuleOpen, GrStreamModuleClose},
    {grID_CAMERAMODULE, GrCameraModuleDataSize(), GrCameraModuleOpen, GrCameraModuleClose},
    {grID_IMAGEMODULE, GrImageModuleDataSize(), GrImageModuleOpen, GrImageModuleClose},
    {grID_RASTERMODULE, GrRasterModuleDataSize(), GrRasterModuleOpen, GrRasterModuleClose},
    {grID_TEXTUREMODULE, GrTextureModuleDataSize(), GrTextureModuleOpen, GrTextureModuleClose},
    {grID_PIPEMODULE, GrPipelineModuleDataSize(), GrPipelineModuleOpen, GrPipelineModuleClose},
    {grID_IMMEDIATEMODULE, GrIm3DModuleDataSize(), GrIm3DModuleOpen, GrIm3DModuleClose},
    {grID_RESOURCESMODULE, sizeof(GrResourcesModule), GrResourcesModuleOpen, GrResourcesModuleClose},
};

// Refers to the status of whichever record is current, so the same expression means a different
// variable after grEngineInstance has been switched.
std::int32_t& State() { return grEngineInstance->engineStatus; }

// Copies back the fixed part only; the module data behind it is given up. The heap record is left
// for the caller to free, which must come afterwards because GrFree finds its function through the
// current record.
void MakeStaticCurrent(GrEngineInstance* heapRecord)
{
    std::memcpy(&grStaticEngineInstance, heapRecord, sizeof(GrEngineInstance));
    grEngineInstance = &grStaticEngineInstance;
}

int Request(std::int32_t request, void* out, void* inOut, std::int32_t number)
{
    return GrEngineDeviceSystemRequest(&grEngineInstance->device, request, out, inOut, number);
}

// Core answers to requests the driver refuses; 0 when the core cannot help.
int AnswerRefusal(std::int32_t request, void* out, std::int32_t number)
{
    // Stands in for a driver that knows nothing of sub-systems: there is exactly one, at index 0,
    // and it is already selected. The finalise and initiate notices count as done, so a driver may
    // ignore them without an error being recorded.
    switch (request) {
    case grDEVICEGETNUMSUBSYSTEMS: *static_cast<std::int32_t*>(out) = 1; return 1;
    case grDEVICEGETSUBSYSTEMINFO:
        if (number != 0) {
            return 0;
        }
        grEngineInstance->stringFuncs.vecStrcpy(static_cast<GrSubSystemInfo*>(out)->name, "Only rendering sub system");
        return 1;
    case grDEVICEGETCURRENTSUBSYSTEM: *static_cast<std::int32_t*>(out) = 0; return 1;
    case grDEVICESETSUBSYSTEM: return number == 0 ? 1 : 0;
    case grDEVICEFINALIZESTART:
    case grDEVICEINITIATESTOP: return 1;
    default: return 0;
    }
}

// Closes in the reverse order of Init, then puts the default entry functions and flag back, so
// free lists used between sessions behave as before Init even if the session ran without them.
void CloseRuntime()
{
    GrPluginRegistryClose();
    GrFreeListModuleClose();
    grStaticEngineInstance.freeListEntryAlloc = GrFreeListEntryAllocDefault;
    grStaticEngineInstance.freeListEntryFree = GrFreeListEntryFreeDefault;
    GrFreeListSetFlags(1);
}

} // namespace

// An engine that is already open keeps using the handler in its own device block; null leaves both
// hooks empty, which makes the next Open fail.
void GrEngineSetDriver(const GrEngineDriver* newDriver) { driver = newDriver ? *newDriver : GrEngineDriver{}; }

int GrEngineDeviceSystemRequest(GrDeviceBlock* device, std::int32_t request, void* out, void* inOut,
                                std::int32_t number)
{
    // The driver has first say and its non-zero result is passed through unchanged. A missing
    // block or handler counts as a refusal: request 13 is then answered by the core with 1, while
    // request 19 records the error and returns 0.
    if (device && device->system) {
        if (int result = device->system(request, out, inOut, number)) {
            return result;
        }
    }
    if (request >= grDEVICEGETNUMSUBSYSTEMS && request <= grDEVICEINITIATESTOP) {
        if (int result = AnswerRefusal(request, out, number)) {
            return result;
        }
    }
    GrErrorRecord(grERRORDEVICEREQUEST);
    return 0;
}

// Must run before GrEngineOpen, which reads the registry's total size once to allocate the record.
// The result is the block's offset, negative on failure. No copy callback is passed.
std::int32_t GrEngineRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor openCB,
                                    GrPluginObjectDestructor closeCB)
{
    return GrPluginRegistryAddPlugin(&engineRegistry, size, pluginID, openCB, closeCB, nullptr);
}

std::int32_t GrEngineGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&engineRegistry, pluginID);
}

std::int32_t GrEngineGetOpenCount() { return openCount; }

int GrEngineInit(const GrMemoryFunctions* memoryFunctions, std::uint32_t initFlags, std::int32_t resArenaSize)
{
    // Checked before anything is touched: re-pointing the engine at the static
    // record while an engine is open would lose the open one.
    if (grEngineInstance && grEngineInstance->engineStatus != grENGINESTATENONE) {
        return 0;
    }
    // These settings go into the static record, and Open carries them over to the heap record with
    // the rest of the fixed part.
    grEngineInstance = &grStaticEngineInstance;
    const bool noFreeLists = (initFlags & grENGINEINITNOFREELISTS) != 0;
    grEngineInstance->freeListEntryAlloc = noFreeLists ? GrFreeListEntryAllocMalloc : GrFreeListEntryAllocDefault;
    grEngineInstance->freeListEntryFree = noFreeLists ? GrFreeListEntryFreeMalloc : GrFreeListEntryFreeDefault;
    GrFreeListSetFlags(noFreeLists ? 0 : 1);
    grEngineInstance->resArenaInitSize = resArenaSize;

    GrStringOpen();
    if (!GrFreeListModuleOpen(memoryFunctions)) {
        return 0;
    }
    GrFileSystemInstallDefaults();
    if (!GrPluginRegistryOpen()) {
        GrFreeListModuleClose();
        return 0;
    }

    bool registered = true;
    for (const CoreModule& m : kCoreModules) {
        // The call stands left of the && so that the remaining modules are still registered after
        // one has failed; the failure is dealt with once, below.
        registered = GrEngineRegisterPlugin(m.size, m.id, m.open, m.close) >= 0 && registered;
    }
    // Runs after the core modules, so what a driver adds cannot shift their offsets.
    if (driver.attachPlugins && !driver.attachPlugins()) {
        registered = false;
    }
    if (!registered) {
        CloseRuntime();
        return 0;
    }
    // Set last: a failed Init leaves the status at none, and Init can be called again.
    State() = grENGINESTATEINITED;
    return 1;
}

int GrEngineOpen(void* window)
{
    if (!grEngineInstance) {
        grEngineInstance = &grStaticEngineInstance;
    }
    if (State() != grENGINESTATEINITED) {
        GrErrorRecord(grERRORENGINESTATE);
        return 0;
    }
    if (!window) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }
    GrDeviceBlock* driverBlock = driver.getDeviceBlock ? driver.getDeviceBlock() : nullptr;
    if (!driverBlock) {
        return 0;
    }
    // The registry began at sizeof(GrEngineInstance) and grew with the registered blocks, so this
    // covers the fixed part and all module data.
    auto size = static_cast<std::size_t>(engineRegistry.sizeOfStruct);
    auto* record = static_cast<GrEngineInstance*>(GrMalloc(size));
    if (!record) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return 0;
    }
    std::memcpy(record, &grStaticEngineInstance, sizeof(GrEngineInstance));
    // Module constructors run only in GrEngineStart; until then their blocks read as zero.
    std::memset(reinterpret_cast<std::uint8_t*>(record) + sizeof(GrEngineInstance), 0, size - sizeof(GrEngineInstance));
    grEngineInstance = record;

    GrEngineOpenParams params{window};
    // The register request is sent through the driver's own block because record->device is still
    // to be filled by it. From then on Request works through the record.
    if (GrEngineDeviceSystemRequest(driverBlock, grDEVICEREGISTER, &record->device, &record->memoryFuncs, 0) &&
        Request(grDEVICEOPEN, nullptr, &params, 0)) {
        Request(grDEVICESTANDARDFUNCTIONS, record->stdFunc, nullptr, grSTDFUNCCOUNT);
        ++openCount;
        State() = grENGINESTATEOPENED;
        return 1;
    }
    // The heap record still carries the inited status copied from the static one, so after this
    // Open may be tried again.
    MakeStaticCurrent(record);
    GrFree(record);
    return 0;
}

int GrEngineStart()
{
    if (State() != grENGINESTATEOPENED) {
        GrErrorRecord(grERRORENGINESTATE);
        return 0;
    }
    if (!Request(grDEVICESTART, nullptr, nullptr, 0)) {
        return 0;
    }
    // The device is already running when the module constructors are called. If they fail it is
    // stopped again and the status stays opened.
    if (!GrPluginRegistryInitObject(&engineRegistry, grEngineInstance)) {
        Request(grDEVICESTOP, nullptr, nullptr, 0);
        return 0;
    }
    GrImageSetGamma(grEngineInstance->device.gammaCorrection);
    Request(grDEVICEFINALIZESTART, nullptr, nullptr, 0);
    State() = grENGINESTATESTARTED;
    return 1;
}

int GrEngineStop()
{
    if (State() != grENGINESTATESTARTED) {
        GrErrorRecord(grERRORENGINESTATE);
        return 0;
    }
    // Mirrors Start: the driver is told first, the modules close while the device still runs, and
    // the device stops last.
    Request(grDEVICEINITIATESTOP, nullptr, nullptr, 0);
    GrPluginRegistryDeInitObject(&engineRegistry, grEngineInstance);
    int result = Request(grDEVICESTOP, nullptr, nullptr, 0);
    if (result) {
        State() = grENGINESTATEOPENED;
    }
    return result;
}

int GrEngineClose()
{
    if (State() != grENGINESTATEOPENED) {
        GrErrorRecord(grERRORENGINESTATE);
        return 0;
    }
    int result = Request(grDEVICECLOSE, nullptr, nullptr, 0);
    if (result) {
        // Kept in a local because MakeStaticCurrent moves the global pointer away from the record
        // that has to be freed.
        GrEngineInstance* record = grEngineInstance;
        MakeStaticCurrent(record);
        GrFree(record);
        --openCount;
        // Has to follow the copy, which brought the opened status into the static record.
        State() = grENGINESTATEINITED;
    }
    return result;
}

// Refuses while an engine is open. Otherwise the status returns to none, the one state from which
// GrEngineInit will run.
int GrEngineTerm()
{
    if (openCount != 0) {
        return 0;
    }
    CloseRuntime();
    State() = grENGINESTATENONE;
    return 1;
}

// Gives 1 when the driver does not answer, through the core's fallback.
std::int32_t GrEngineGetNumSubSystems()
{
    std::int32_t n = 0;
    return Request(grDEVICEGETNUMSUBSYSTEMS, &n, nullptr, 0) ? n : -1;
}

GrSubSystemInfo* GrEngineGetSubSystemInfo(GrSubSystemInfo* info, std::int32_t index)
{
    return Request(grDEVICEGETSUBSYSTEMINFO, info, nullptr, index) ? info : nullptr;
}

std::int32_t GrEngineGetCurrentSubSystem()
{
    std::int32_t index = 0;
    return Request(grDEVICEGETCURRENTSUBSYSTEM, &index, nullptr, 0) ? index : -1;
}

// Index 0 succeeds even if the driver refuses it; another index needs the driver's consent.
int GrEngineSetSubSystem(std::int32_t index) { return Request(grDEVICESETSUBSYSTEM, nullptr, nullptr, index); }

// The core has no fallback for video modes, so a refusal yields -1 with the device request error
// recorded.
std::int32_t GrEngineGetNumVideoModes()
{
    std::int32_t n = 0;
    return Request(grDEVICEGETNUMMODES, &n, nullptr, 0) ? n : -1;
}

GrVideoMode* GrEngineGetVideoModeInfo(GrVideoMode* mode, std::int32_t index)
{
    return Request(grDEVICEGETMODEINFO, mode, nullptr, index) ? mode : nullptr;
}

int GrEngineSetVideoMode(std::int32_t index) { return Request(grDEVICEUSEMODE, nullptr, nullptr, index); }

std::int32_t GrEngineQueryRequest12()
{
    std::int32_t value = 0;
    return Request(grDEVICEREQUEST12, &value, nullptr, 0) ? value : -1;
}

// Like the mode queries, this depends on the driver alone: -1 means it refused or no handler is
// present.
std::int32_t GrEngineGetMaxTextureSize()
{
    std::int32_t size = 0;
    return Request(grDEVICEGETMAXTEXTURESIZE, &size, nullptr, 0) ? size : -1;
}
