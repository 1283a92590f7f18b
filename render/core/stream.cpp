/*
 * Serves one byte-stream interface from several kinds of source. Opening takes a record from the
 * free list in the module data and fills the union member that the type selects; read, write, skip
 * and close then switch on that same type to reach the engine's file functions, the memory cursor
 * or the caller's callbacks. The module has to be opened first, because without its free list no
 * record can be had. Failures found here are recorded through the error module, while a custom
 * callback's failure only shows in the return value.
 */
#include "render/core/stream.h"

#include <cstdio>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"

namespace {

constexpr std::size_t kStreamsPerBlock = 16;
constexpr std::size_t kStreamsPreallocated = 1;
// Size of a write stream's first buffer and the smallest step by which a memory buffer grows, so
// many small writes don't reallocate each time.
constexpr std::uint32_t kMemoryGrowth = 512;

// Engine lifetime (start to stop): the module data holds the record free list.
struct StreamModule {
    // Created by GrStreamModuleOpen and set to null again by GrStreamModuleClose.
    GrFreeList* streamFreeList;
};
// Byte offset of the module data inside the engine instance. Closing does not reset it, so
// moduleOpen, not this value, tells whether it may be used.
std::int32_t moduleOffset = -1;
int moduleOpen = 0;

// Does no check of its own: callers test moduleOpen before they follow the result.
StreamModule* Module()
{
    return reinterpret_cast<StreamModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
}

// Gives null both when the module is closed and when the free list has no memory; GrStreamOpen
// reports the two alike as out of memory.
GrStream* NewRecord()
{
    if (moduleOpen) {
        return static_cast<GrStream*>(GrFreeListAlloc(Module()->streamFreeList));
    }
    return nullptr;
}

// Returns only records marked by GrStreamOpen, and only while the module is open, since the free
// list is gone after that.
void ReleaseRecord(GrStream* stream)
{
    if (stream->rwOwned && moduleOpen) {
        GrFreeListFree(Module()->streamFreeList, stream);
    }
}

// The modes are binary so that the C runtime does no newline translation and byte counts stay
// exact. Null marks an access type outside the three.
const char* FileMode(GrStreamAccessType access)
{
    switch (access) {
    case grSTREAMREAD: return "rb";
    case grSTREAMWRITE: return "wb";
    case grSTREAMAPPEND: return "ab";
    default: return nullptr;
    }
}

bool OpenFileName(GrStream* stream, GrStreamAccessType access, const char* name)
{
    const char* mode = FileMode(access);
    if (!mode) {
        GrErrorRecord(grERRORBADSTREAMACCESS);
        return false;
    }
    // A name of 259 characters passes and one of 260 is refused before the file functions see it.
    if (!name || std::strlen(name) > kGrStreamMaxNameLength) {
        GrErrorRecord(grERRORBADARGUMENT);
        return false;
    }
    // The stream owns this handle, and GrStreamClose closes it for this type, unlike a handle
    // passed in as grSTREAMFILE.
    stream->Type.file = grEngineInstance->fileFuncs.open(name, mode);
    if (!stream->Type.file) {
        GrErrorRecord(grERRORFILEOPEN);
        return false;
    }
    return true;
}

// Fills the cursor as {position, nSize, memBlock}. Only read and append look at `memory`; a write
// stream starts with no buffer, so its `memory` may be null.
bool OpenMemory(GrStream* stream, GrStreamAccessType access, const GrMemory* memory)
{
    GrStreamMemory& m = stream->Type.memory;
    switch (access) {
    case grSTREAMREAD: m = {0, memory->length, memory->start}; return true;
    case grSTREAMWRITE: m = {0, 0, nullptr}; return true;
    // Starts at the end of the existing bytes: a 100-byte block gives position 100 and size 100,
    // so the first non-empty write finds no room and reallocates.
    case grSTREAMAPPEND: m = {memory->length, memory->length, memory->start}; return true;
    default: GrErrorRecord(grERRORBADSTREAMACCESS); return false;
    }
}

std::uint32_t ReadFile(GrStream* stream, void* buffer, std::uint32_t length)
{
    GrFileFunctions& f = grEngineInstance->fileFuncs;
    // An element size of 1 makes the returned element count a byte count, so a partial read is
    // reported exactly.
    auto got = static_cast<std::uint32_t>(f.read(buffer, 1, length, stream->Type.file));
    if (got != length) {
        GrErrorRecord(f.eof(stream->Type.file) ? grERRORENDOFSTREAM : grERRORREAD);
    }
    return got;
}

// Cuts the request to what is left and still delivers that part. With 10 bytes, position 6 and a
// request for 8, it copies 4, moves to 10, records end of stream and returns 4.
std::uint32_t ReadMemory(GrStream* stream, void* buffer, std::uint32_t length)
{
    GrStreamMemory& m = stream->Type.memory;
    std::uint32_t left = m.nSize - m.position;
    if (length > left) {
        length = left;
        GrErrorRecord(grERRORENDOFSTREAM);
    }
    // An empty block may have a null pointer, which memcpy must not be given even for zero bytes.
    if (length) {
        std::memcpy(buffer, m.memBlock + m.position, length);
    }
    m.position += length;
    return length;
}

// Makes room, copies and advances. A first write of 700 bytes allocates 512, finds that too small,
// grows to 512 + 700 = 1212 and leaves position at 700; a further 512 bytes then fit exactly.
bool WriteMemory(GrStream* stream, const void* buffer, std::uint32_t length)
{
    GrStreamMemory& m = stream->Type.memory;
    if (!m.memBlock) {
        m.memBlock = static_cast<std::uint8_t*>(GrMalloc(kMemoryGrowth));
        if (!m.memBlock) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return false;
        }
        m.nSize = kMemoryGrowth;
    }
    // Compares against the remaining room instead of adding position and length, a sum that could
    // wrap in 32 bits.
    if (m.nSize - m.position < length) {
        // Adding at least `length` means one growth step is enough. The sum is made in 64 bits so
        // that a size beyond 32 bits is caught below and reported as out of memory.
        std::uint64_t newSize =
            static_cast<std::uint64_t>(m.nSize) + (length >= kMemoryGrowth ? length : kMemoryGrowth);
        // Kept in its own pointer so that on failure memBlock, nSize and position still describe
        // the old buffer, which close can hand over or free.
        void* grown = newSize > UINT32_MAX ? nullptr : GrRealloc(m.memBlock, static_cast<std::size_t>(newSize));
        if (!grown) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return false;
        }
        m.memBlock = static_cast<std::uint8_t*>(grown);
        m.nSize = static_cast<std::uint32_t>(newSize);
    }
    if (length) {
        std::memcpy(m.memBlock + m.position, buffer, length);
    }
    m.position += length;
    return true;
}

} // namespace

GrStream* GrStreamOpen(GrStreamType type, GrStreamAccessType accessType, const void* data)
{
    GrStream* stream = NewRecord();
    if (!stream) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    stream->type = type;
    stream->accessType = accessType;
    stream->position = 0;
    // Set before the type is handled, because ReleaseRecord on the failure path returns the record
    // only when this is 1.
    stream->rwOwned = 1;

    bool opened = false;
    switch (type) {
    case grSTREAMFILE:
        stream->Type.file = const_cast<void*>(data);
        // Asking for the position probes the handle: -1 means the file functions can't use it. The
        // access type is not compared with how the handle was opened.
        opened = data && grEngineInstance->fileFuncs.tell(stream->Type.file) != -1;
        if (!opened) {
            GrErrorRecord(grERRORBADARGUMENT);
        }
        break;
    case grSTREAMFILENAME: opened = OpenFileName(stream, accessType, static_cast<const char*>(data)); break;
    case grSTREAMMEMORY: opened = OpenMemory(stream, accessType, static_cast<const GrMemory*>(data)); break;
    case grSTREAMCUSTOM:
        // The callback table is copied, so the caller's struct may go away after open; what its
        // data pointer refers to must last until close.
        stream->Type.custom = *static_cast<const GrStreamCustom*>(data);
        opened = true;
        break;
    default: GrErrorRecord(grERRORBADSTREAMTYPE); break;
    }
    if (!opened) {
        ReleaseRecord(stream);
        return nullptr;
    }
    return stream;
}

// Releases what the stream itself owns, then the record, even for an unknown type; the stream
// pointer must not be used afterwards.
int GrStreamClose(GrStream* stream, GrMemory* memory)
{
    int result = 1;
    switch (stream->type) {
    // The handle came from the caller and stays open.
    case grSTREAMFILE: break;
    case grSTREAMFILENAME: grEngineInstance->fileFuncs.close(stream->Type.file); break;
    case grSTREAMMEMORY:
        if (stream->accessType == grSTREAMWRITE || stream->accessType == grSTREAMAPPEND) {
            if (memory) {
                memory->start = stream->Type.memory.memBlock;
                // Reports position and not nSize, which for a grown buffer is the allocated
                // capacity.
                memory->length = stream->Type.memory.position;
            } else if (stream->accessType == grSTREAMWRITE) {
                // The stream allocated this buffer itself, and with no `memory` to receive the
                // address nobody else could free it.
                GrFree(stream->Type.memory.memBlock);
            }
        }
        break;
    case grSTREAMCUSTOM:
        if (stream->Type.custom.sfnclose) {
            stream->Type.custom.sfnclose(stream->Type.custom.data);
        }
        break;
    default:
        GrErrorRecord(grERRORBADSTREAMTYPE);
        result = 0;
        break;
    }
    ReleaseRecord(stream);
    return result;
}

std::uint32_t GrStreamRead(GrStream* stream, void* buffer, std::uint32_t length)
{
    switch (stream->type) {
    case grSTREAMFILE:
    case grSTREAMFILENAME: return ReadFile(stream, buffer, length);
    case grSTREAMMEMORY: return ReadMemory(stream, buffer, length);
    // The callback's count is passed on as it is, with no error recorded for a short one.
    case grSTREAMCUSTOM: return stream->Type.custom.sfnread(stream->Type.custom.data, buffer, length);
    default: GrErrorRecord(grERRORBADSTREAMTYPE); return 0;
    }
}

GrStream* GrStreamWrite(GrStream* stream, const void* buffer, std::uint32_t length)
{
    switch (stream->type) {
    case grSTREAMFILE:
    case grSTREAMFILENAME:
        // A short write returns null although some of the bytes may already be in the file.
        if (grEngineInstance->fileFuncs.write(buffer, 1, length, stream->Type.file) != length) {
            GrErrorRecord(grERRORWRITE);
            return nullptr;
        }
        return stream;
    case grSTREAMMEMORY:
        // A read stream's buffer is the caller's: never write into or grow it.
        if (stream->accessType == grSTREAMREAD) {
            GrErrorRecord(grERRORBADSTREAMACCESS);
            return nullptr;
        }
        return WriteMemory(stream, buffer, length) ? stream : nullptr;
    case grSTREAMCUSTOM:
        return stream->Type.custom.sfnwrite(stream->Type.custom.data, buffer, length) > 0 ? stream : nullptr;
    default: GrErrorRecord(grERRORBADSTREAMTYPE); return nullptr;
    }
}

GrStream* GrStreamSkip(GrStream* stream, std::uint32_t length)
{
    // Answered before the type is looked at, so skipping nothing touches neither the source nor
    // the error record.
    if (length == 0) {
        return stream;
    }
    switch (stream->type) {
    case grSTREAMFILE:
    case grSTREAMFILENAME: {
        GrFileFunctions& f = grEngineInstance->fileFuncs;
        // A seek past the end succeeds on stdio, so check against the length.
        long here = f.tell(stream->Type.file);
        // Finds the length by seeking to the end, then seeks to the target. From 10 in a 25-byte
        // file, skipping 30 aims at 40, so the position is left at 25 and null returned.
        if (here >= 0 && f.seek(stream->Type.file, 0, SEEK_END) == 0) {
            long end = f.tell(stream->Type.file);
            long target = here + static_cast<long>(length);
            if (target > end) {
                f.seek(stream->Type.file, end, SEEK_SET);
                GrErrorRecord(grERRORENDOFSTREAM);
                return nullptr;
            }
            if (f.seek(stream->Type.file, target, SEEK_SET) == 0) {
                return stream;
            }
        }
        GrErrorRecord(f.eof(stream->Type.file) ? grERRORENDOFSTREAM : grERRORREAD);
        return nullptr;
    }
    case grSTREAMMEMORY: {
        GrStreamMemory& m = stream->Type.memory;
        if (length > m.nSize - m.position) {
            // Stops at the end, as the file branch does, so a later read gets no bytes.
            m.position = m.nSize;
            GrErrorRecord(grERRORENDOFSTREAM);
            return nullptr;
        }
        m.position += length;
        return stream;
    }
    case grSTREAMCUSTOM: return stream->Type.custom.sfnskip(stream->Type.custom.data, length) > 0 ? stream : nullptr;
    default: GrErrorRecord(grERRORBADSTREAMTYPE); return nullptr;
    }
}

void* GrStreamModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    moduleOffset = offset;
    auto* data = reinterpret_cast<StreamModule*>(static_cast<std::uint8_t*>(instance) + offset);
    data->streamFreeList = GrFreeListCreateAndPreallocate(sizeof(GrStream), kStreamsPerBlock, alignof(GrStream),
                                                          kStreamsPreallocated, nullptr);
    if (!data->streamFreeList) {
        return nullptr;
    }
    // Raised only once the free list exists; after a failed open NewRecord therefore doesn't reach
    // for a null list.
    ++moduleOpen;
    return instance;
}

void* GrStreamModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* data = reinterpret_cast<StreamModule*>(static_cast<std::uint8_t*>(instance) + offset);
    if (data->streamFreeList) {
        GrFreeListDestroy(data->streamFreeList);
        data->streamFreeList = nullptr;
    }
    // Once the count is back at 0, opening a stream fails and ReleaseRecord leaves records alone.
    --moduleOpen;
    return instance;
}
