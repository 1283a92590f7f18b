#pragma once
// Native geometry data: a native geometry or world sector (flag bit 24)
// keeps no vertex arrays; its vertices and indices live only in its
// Direct3D 8 instance data.  The native data extension (plugin id 0x510)
// writes that instance data and, when reading, rebuilds it with fresh index
// and vertex buffers (nothing of the file's buffer words is trusted).
//
// Extension body:
//   struct chunk header (type 1) with payload size P
//   uint32 platform code    8
//   uint32 D                bytes of the instance data that follow
//   instance data           uint16 serial number, uint16 mesh count, then
//                           per mesh 44 bytes: uint32 minimum vertex,
//                           stride, vertex count, index count, material
//                           position in the owner's list (-1: none), vertex
//                           format, primitive type, index buffer (0), vertex
//                           buffer (0), base vertex; uint8 vertex alpha,
//                           managed, remapped, pad
//   per mesh: its indices (uint16 each), then its vertices (stride bytes each)
// P = 8 + D + the sum over meshes of (stride x vertex count + 2 x index count).

#include <cstdint>

#include "render/core/stream.h"

inline constexpr std::uint32_t kGpD3D8PlatformCode = 8;

// Extension callbacks for geometries (the geometry's own material list).
// A non-native object writes nothing and reports size 0; reading on it
// skips the bytes.
GrStream* GpD3D8NativeDataStreamRead(GrStream* stream, std::int32_t length, void* geometry, std::int32_t offset,
                                     std::int32_t size);
GrStream* GpD3D8NativeDataStreamWrite(GrStream* stream, std::int32_t length, const void* geometry, std::int32_t offset,
                                      std::int32_t size);
std::int32_t GpD3D8NativeDataStreamGetSize(const void* geometry, std::int32_t offset, std::int32_t size);
// The same for world sectors (their world's material list and flags).
GrStream* GpD3D8SectorNativeDataStreamRead(GrStream* stream, std::int32_t length, void* sector, std::int32_t offset,
                                           std::int32_t size);
GrStream* GpD3D8SectorNativeDataStreamWrite(GrStream* stream, std::int32_t length, const void* sector,
                                            std::int32_t offset, std::int32_t size);
std::int32_t GpD3D8SectorNativeDataStreamGetSize(const void* sector, std::int32_t offset, std::int32_t size);
