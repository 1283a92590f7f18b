/*
 * Moves typed arrays, strings and record indexes between memory and GrStream. The typed functions
 * turn an element count into a byte count and leave the checks and the transfer to ReadBytes or
 * WriteBytes. Bytes pass as they lie in memory, with no conversion of byte order here. Strings are
 * written with their length word in front, which a reader must fetch before calling
 * Stream_ReadString.
 */
#include "engine/core/stream.h"

#include <cstring>

#include "engine/core/file.h"

namespace {

// The count is 64 bits wide so that an oversized request is refused rather than wrapped:
// 0x40000000 four-byte items make 2^32 bytes, which 32 bits would turn into 0. A null buffer is
// accepted only for zero bytes, and a short read counts as failure.
int32_t ReadBytes(GrStream* stream, void* buffer, uint64_t bytes)
{
    if (!stream || (!buffer && bytes) || bytes > 0xFFFFFFFFull) return 0;
    return GrStreamRead(stream, buffer, static_cast<uint32_t>(bytes)) == bytes ? 1 : 0;
}

int32_t WriteBytes(GrStream* stream, const void* data, uint64_t bytes)
{
    if (!stream || (!data && bytes) || bytes > 0xFFFFFFFFull) return 0;
    // The condition groups as (bytes == 0 || write succeeded) ? 1 : 0, so an empty write succeeds
    // without calling the library.
    return bytes == 0 || GrStreamWrite(stream, data, static_cast<uint32_t>(bytes)) ? 1 : 0;
}

int32_t WriteRecordIndex(const void* array, GrStream* stream, void** record, uint32_t recordSize)
{
    int32_t index = -1;
    if (record && *record) {
        // The byte distance divided by the record size gives the index: with 160-byte records, a
        // pointer 480 bytes into the array becomes 3.
        const auto offset = static_cast<const uint8_t*>(*record) - static_cast<const uint8_t*>(array);
        index = static_cast<int32_t>(offset / static_cast<ptrdiff_t>(recordSize));
    }
    // The index takes the pointer's place, as the reader of the file expects.
    if (record) *record = reinterpret_cast<void*>(static_cast<intptr_t>(index));
    return WriteBytes(stream, &index, 4);
}

constexpr uint32_t kTriVecRecordSize = 44;

} // namespace

GrStream* Stream_OpenFile(const char* name, const char* mode)
{
    if (!name || !mode) return nullptr;
    GrStreamAccessType access;
    switch (mode[0]) {
    case 'r': access = grSTREAMREAD; break;
    case 'w': access = grSTREAMWRITE; break;
    case 'a': access = grSTREAMAPPEND; break;
    default: return nullptr;
    }
    return GrStreamOpen(grSTREAMFILENAME, access, File_ResolvePath(name, 0));
}

void Stream_Close(GrStream* stream)
{
    // Accepting null lets a caller close the result of a failed open without testing it.
    if (stream) GrStreamClose(stream, nullptr);
}

int32_t Stream_ReadShorts(GrStream* s, void* b, uint32_t n) { return ReadBytes(s, b, uint64_t{n} * 2); }
int32_t Stream_ReadInt32s(GrStream* s, void* b, uint32_t n) { return ReadBytes(s, b, uint64_t{n} * 4); }
int32_t Stream_ReadVector3s(GrStream* s, void* b, uint32_t n) { return ReadBytes(s, b, uint64_t{n} * 12); }
int32_t Stream_ReadMatrix(GrStream* s, void* m) { return ReadBytes(s, m, 64); }
int32_t Stream_ReadInt32(GrStream* s, void* v) { return ReadBytes(s, v, 4); }
int32_t Stream_WriteShorts(GrStream* s, const void* d, uint32_t n) { return WriteBytes(s, d, uint64_t{n} * 2); }
int32_t Stream_WriteInt32s(GrStream* s, const void* d, uint32_t n) { return WriteBytes(s, d, uint64_t{n} * 4); }
int32_t Stream_WriteFloats(GrStream* s, const void* d, uint32_t n) { return WriteBytes(s, d, uint64_t{n} * 4); }
int32_t Stream_WriteVector3s(GrStream* s, const void* d, uint32_t n) { return WriteBytes(s, d, uint64_t{n} * 12); }
int32_t Stream_WriteMatrix(GrStream* s, const void* m) { return WriteBytes(s, m, 64); }

int32_t Stream_WriteString(GrStream* stream, const char* text, uint32_t length)
{
    if (!stream || (!text && length)) return 0;
    if (!WriteBytes(stream, &length, 4) || !WriteBytes(stream, text, length)) return 0;
    static const uint8_t zeros[5] = {}; // the NUL and at most one whole zero word
    // The padding is 2 to 5 bytes: length 6 fills 8 bytes with 2 zeros, while length 3 also takes
    // 8 and needs all 5.
    return WriteBytes(stream, zeros, Stream_StringSize(length) - length);
}

int32_t Stream_ReadString(GrStream* stream, char* buffer, uint32_t length)
{
    // Keeps clear of the lengths near 2^32 for which Stream_StringSize would wrap to a tiny size
    // while the terminator still went to buffer[length].
    if (!buffer || length > 0xFFFFFFF0u) return 0;
    const int32_t ok = ReadBytes(stream, buffer, Stream_StringSize(length));
    // Written after a failed read as well, so the buffer is terminated either way; only the return
    // value tells whether the text is complete.
    buffer[length] = '\0';
    return ok;
}

int32_t Stream_WriteTriVecRecords(GrStream* s, const void* r, uint32_t n)
{
    return WriteBytes(s, r, uint64_t{n} * kTriVecRecordSize);
}

int32_t Stream_ReadTriVecRecords(GrStream* s, void* r, uint32_t n)
{
    return ReadBytes(s, r, uint64_t{n} * kTriVecRecordSize);
}

// The size passed on must match the records of the array, since it is the divisor that turns the
// byte distance into an index.
int32_t Stream_WriteRecordIndex160(const void* a, GrStream* s, void** r) { return WriteRecordIndex(a, s, r, 160); }
int32_t Stream_WriteRecordIndex76(const void* a, GrStream* s, void** r) { return WriteRecordIndex(a, s, r, 76); }
int32_t Stream_WriteRecordIndex28(const void* a, GrStream* s, void** r) { return WriteRecordIndex(a, s, r, 28); }
