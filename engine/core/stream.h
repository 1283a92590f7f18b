// Typed transfers over the rendering library's streams, and file-name
// streams on resolved data names.
#pragma once

#include <cstdint>

#include "render/core/stream.h"

// A file-name stream on the resolved data name: mode 'r' reads, 'w' writes,
// 'a' appends (first character); other modes, and names that do not open,
// give null.
GrStream* Stream_OpenFile(const char* name, const char* mode);
void Stream_Close(GrStream* stream);

// Each returns 1 when all count x 2, x 4, x 12, 64 or 4 bytes moved, else 0.
int32_t Stream_ReadShorts(GrStream* stream, void* buffer, uint32_t count);
int32_t Stream_ReadInt32s(GrStream* stream, void* buffer, uint32_t count);
int32_t Stream_ReadVector3s(GrStream* stream, void* buffer, uint32_t count);
int32_t Stream_ReadMatrix(GrStream* stream, void* matrix);
int32_t Stream_ReadInt32(GrStream* stream, void* value);
int32_t Stream_WriteShorts(GrStream* stream, const void* data, uint32_t count);
int32_t Stream_WriteInt32s(GrStream* stream, const void* data, uint32_t count);
int32_t Stream_WriteFloats(GrStream* stream, const void* data, uint32_t count);
int32_t Stream_WriteVector3s(GrStream* stream, const void* data, uint32_t count);
int32_t Stream_WriteMatrix(GrStream* stream, const void* matrix);

// String layout: the L characters, a NUL, then zero bytes up to
// Stream_StringSize(L) = 4 x (floor((L + 1) / 4) + 1) bytes; when L + 1 is a
// multiple of 4 a whole zero word follows the NUL.
constexpr uint32_t Stream_StringSize(uint32_t length) { return 4u * ((length + 1u) / 4u + 1u); }
// Writes the length word, then the text in the string layout; 0 when a write
// fails.
int32_t Stream_WriteString(GrStream* stream, const char* text, uint32_t length);
// Reads the string layout of a text of `length` characters (the length word
// was read by the caller) into `buffer`, which must hold
// Stream_StringSize(length) bytes; the text is NUL-terminated at `length`
// whatever the file holds there. 1 when all bytes were read.
int32_t Stream_ReadString(GrStream* stream, char* buffer, uint32_t length);

// 44-byte records: three 3-vectors, one float and one 32-bit integer.
int32_t Stream_WriteTriVecRecords(GrStream* stream, const void* records, uint32_t count);
int32_t Stream_ReadTriVecRecords(GrStream* stream, void* records, uint32_t count);

// Replaces *record (a pointer into the array that starts at `array`, of
// records of 160, 76 or 28 bytes) by its index in place and writes the index
// as a 32-bit integer; -1 for a null pointer. 1 when written.
int32_t Stream_WriteRecordIndex160(const void* array, GrStream* stream, void** record);
int32_t Stream_WriteRecordIndex76(const void* array, GrStream* stream, void** record);
int32_t Stream_WriteRecordIndex28(const void* array, GrStream* stream, void** record);
