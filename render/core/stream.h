#pragma once
// GrStream: the library's byte stream over a file handle, a file opened by
// name, a memory buffer or caller callbacks.

#include <cstddef>
#include <cstdint>

enum GrStreamType : std::int32_t {
    grNASTREAM = 0,
    grSTREAMFILE = 1,     // an open handle of the engine's file functions
    grSTREAMFILENAME = 2, // a file opened (and closed) by the stream
    grSTREAMMEMORY = 3,
    grSTREAMCUSTOM = 4,
};

enum GrStreamAccessType : std::int32_t {
    grNASTREAMACCESS = 0,
    grSTREAMREAD = 1,
    grSTREAMWRITE = 2,
    grSTREAMAPPEND = 3,
};

// A memory block given to open and reported by close.
struct GrMemory {
    std::uint8_t* start;
    std::uint32_t length;
};

struct GrStreamMemory {
    std::uint32_t position;
    std::uint32_t nSize; // bytes valid for reading, bytes allocated for writing
    std::uint8_t* memBlock;
};

using GrCustomStreamFnClose = int (*)(void* data);
using GrCustomStreamFnRead = std::uint32_t (*)(void* data, void* buffer, std::uint32_t length);
using GrCustomStreamFnWrite = int (*)(void* data, const void* buffer, std::uint32_t length);
using GrCustomStreamFnSkip = int (*)(void* data, std::uint32_t length);

struct GrStreamCustom {
    GrCustomStreamFnClose sfnclose; // may be null
    GrCustomStreamFnRead sfnread;   // bytes read
    GrCustomStreamFnWrite sfnwrite; // positive on success
    GrCustomStreamFnSkip sfnskip;   // positive on success
    void* data;
};

union GrStreamUnion {
    GrStreamMemory memory;
    void* file;
    GrStreamCustom custom;
};

struct GrStream {
    GrStreamType type;
    GrStreamAccessType accessType;
    std::int32_t position; // not used by the stream code
    GrStreamUnion Type;
    int rwOwned; // 1: the record goes back to the free list on close
};

// Longest file name (in characters) a name stream accepts.  Names go on to
// the engine's file functions, whose replacements keep them in path buffers
// of this size.
inline constexpr std::size_t kGrStreamMaxNameLength = 259;

// Opens a stream.  `data` is the handle (file), the name (file name), a
// GrMemory (memory; for read and append its bytes, which stay the caller's
// until close) or a GrStreamCustom (custom).  Returns null on failure with
// the error recorded.
GrStream* GrStreamOpen(GrStreamType type, GrStreamAccessType accessType, const void* data);
// Closes the stream.  For a memory stream opened to write or append, `memory`
// (when given) receives {buffer, bytes written} and the caller owns the
// buffer (free it with the engine's free; an append stream's buffer must come
// from the engine's malloc, as writes may reallocate it).  Without `memory`, a
// write stream's buffer is freed.  Returns non-zero on success.
int GrStreamClose(GrStream* stream, GrMemory* memory);
// Returns the bytes read; a short read records end of stream or a read error.
std::uint32_t GrStreamRead(GrStream* stream, void* buffer, std::uint32_t length);
// Returns the stream, or null (error recorded) when not all was written.
GrStream* GrStreamWrite(GrStream* stream, const void* buffer, std::uint32_t length);
// Skips forward; returns the stream or null (error recorded).
GrStream* GrStreamSkip(GrStream* stream, std::uint32_t length);

// Engine-plugin callbacks of the stream module (plugin 0x404): the module
// data holds the free list of stream records.
void* GrStreamModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrStreamModuleClose(void* instance, std::int32_t offset, std::int32_t size);
