#pragma once
// The pending-error record: a failing library call records {plugin id, code}
// and returns null or 0; the first error stays until it is read.

#include <cstdint>

struct GrError {
    std::int32_t pluginID;
    std::int32_t errorCode;
};

// Codes with bit 31 set are general codes and are stored with plugin id 0.
inline constexpr std::int32_t GrErrorGeneral(std::uint32_t code) { return static_cast<std::int32_t>(code); }

enum : std::int32_t {
    grERRORNONE = GrErrorGeneral(0x80000000u), // no error pending
    grERRORENDOFSTREAM = 5,
    grERRORRESOURCEARENA = 12, // arena exhausted or too small
    grERRORBADSTREAMACCESS = 13,
    grERRORBADSTREAMTYPE = 14,
    grERRORNOCAMERAUPDATE = 16,
    grERRORNORASTERCONTEXT = 21,
    grERRORTEXTURENOTFOUND = 22,
    grERRORDEVICEREQUEST = 24,
    grERRORZEROLENGTH = 25,
    grERRORENGINESTATE = GrErrorGeneral(0x80000001u),
    grERRORFILEOPEN = GrErrorGeneral(0x80000002u),
    grERRORINVALIDVALUE = GrErrorGeneral(0x80000003u),
    grERRORCHUNKVERSION = GrErrorGeneral(0x80000004u),
    grERROROUTOFMEMORY = GrErrorGeneral(0x80000013u),
    grERRORBADARGUMENT = GrErrorGeneral(0x80000016u),
    grERRORPLUGINREGISTRATION = GrErrorGeneral(0x80000017u),
    grERRORREAD = GrErrorGeneral(0x8000001Au),
    grERRORWRITE = GrErrorGeneral(0x8000001Cu),
    grERRORNAMETRUNCATED = GrErrorGeneral(0x8000001Eu),
};

// Records the error unless one is pending; returns `error`.
GrError* GrErrorSet(GrError* error);
// Copies the pending error (or {0, grERRORNONE}) out and clears it.
GrError* GrErrorGet(GrError* error);

// Records {1, code}, the form the core uses.
void GrErrorRecord(std::int32_t code);

// Engine-plugin callbacks of the error module (plugin 0x40F): open clears the
// record and counts opens, close counts down.
void* GrErrorModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrErrorModuleClose(void* instance, std::int32_t offset, std::int32_t size);
