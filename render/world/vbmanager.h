#pragma once
// The vertex buffer manager: instanced meshes get a slice of a shared,
// managed, write-only vertex buffer of at least 128 KB instead of a buffer
// each.  Per vertex layout the manager keeps the buffers it made and the
// free ranges inside them, hands out ranges aligned to the vertex stride
// and merges ranges as they come back.

#include <cstdint>

#include "platform/d3d8/d3d8.h"

// Bytes of a vertex of a flexible vertex format (0 for one it cannot size).
std::uint32_t GrD3D8VertexFormatStride(std::uint32_t fvf);

// Open drops any previous state and makes the record free lists; close
// releases every buffer made and every record.  Open returns 1.
int GrD3D8VertexBufferManagerOpen();
void GrD3D8VertexBufferManagerClose();

// A range of `size` bytes for vertices of format `fvf`: the buffer and the
// index of the range's first vertex in it.  1, or 0 when no buffer can be
// made.
int GrD3D8CreateVertexBuffer(std::uint32_t fvf, std::uint32_t size, IDirect3DVertexBuffer8** buffer,
                             std::uint32_t* baseIndex);
// Gives a range back (by format, or by stride for a programmable layout);
// a layout the manager does not know is ignored.
void GrD3D8DestroyVertexBuffer(std::uint32_t fvf, std::uint32_t size, IDirect3DVertexBuffer8* buffer,
                               std::uint32_t baseIndex);
void GrD3D8DestroyVertexBufferByStride(std::uint32_t stride, std::uint32_t size, IDirect3DVertexBuffer8* buffer,
                                       std::uint32_t baseIndex);

// The free ranges of a layout key, for checks: calls back with each range's
// buffer, byte offset and size, newest first.  The number of ranges.
using GrD3D8FreeRangeCallBack = void (*)(IDirect3DVertexBuffer8* buffer, std::uint32_t offset, std::uint32_t size,
                                         void* data);
std::int32_t GrD3D8VertexBufferManagerForAllFreeRanges(std::uint32_t key, GrD3D8FreeRangeCallBack callback, void* data);
// Buffers the manager has made for a layout key.
std::int32_t GrD3D8VertexBufferManagerCountBuffers(std::uint32_t key);
