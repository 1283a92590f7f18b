#pragma once
// Binary chunks: every serialised object is a tree of chunks, each opened by
// a 12-byte header on the stream:
//   uint32 type
//   uint32 payload size   bytes after this header; a container's payload is
//                         a sequence of chunks
//   uint32 library stamp  version and build packed (GrChunkPackStamp)
// All words little-endian.

#include <cstdint>

#include "render/core/stream.h"

enum GrCorePluginChunk : std::uint32_t {
    grCHUNKSTRUCT = 1,
    grCHUNKSTRING = 2,
    grCHUNKEXTENSION = 3,
    grCHUNKTEXTURE = 6,
    grCHUNKMATERIAL = 7,
    grCHUNKMATLIST = 8,
    grCHUNKGEOMETRY = 15,
};

inline constexpr std::uint32_t kGrChunkHeaderSize = 12;
inline constexpr std::uint32_t kGrLibraryVersion = 0x35000; // written
inline constexpr std::uint32_t kGrLibraryBuild = 0xFFFF;    // written
inline constexpr std::uint32_t kGrOldestReadVersion = 0x31000;
inline constexpr std::uint32_t kGrOldestSilentVersion = 0x33001; // older ones read with an error pending

struct GrChunkHeaderInfo {
    std::uint32_t type;
    std::uint32_t length;
    std::uint32_t version;
    std::uint32_t buildNum;
    int isComplex; // container chunk
};

// Packs a version of the form 0x3XY0Z and a build into a stamp.  Unpacking a
// stamp below 0x10000 reads it as an old plain version (stamp << 8, build 0).
std::uint32_t GrChunkPackStamp(std::uint32_t version, std::uint32_t build);
void GrChunkUnpackStamp(std::uint32_t stamp, std::uint32_t* version, std::uint32_t* build);

// Reads a header; every out pointer may be null.  Non-zero on success.
int GrChunkReadHeader(GrStream* stream, std::uint32_t* type, std::uint32_t* length, std::uint32_t* version,
                      std::uint32_t* build);
int GrChunkReadHeaderInfo(GrStream* stream, GrChunkHeaderInfo* info);
// The last header read.
const GrChunkHeaderInfo* GrChunkGetLastHeader();
GrStream* GrChunkWriteHeader(GrStream* stream, std::uint32_t type, std::uint32_t length, std::uint32_t version,
                             std::uint32_t build);
// Skips chunks of other types up to one of `type`, leaving the stream at its
// payload.  Versions outside the readable range are refused (error pending);
// old but readable versions succeed with the version error pending.
int GrChunkFind(GrStream* stream, std::uint32_t type, std::uint32_t* length, std::uint32_t* version);
int GrChunkIsContainer(const GrChunkHeaderInfo* info);

// Typed array transfer (the stream format is little-endian, as the machine).
// Each returns the stream, or null with the error recorded; a read that
// delivers fewer bytes than asked fails.
GrStream* GrChunkWriteReals(GrStream* stream, const float* reals, std::uint32_t numBytes);
GrStream* GrChunkWriteInt32s(GrStream* stream, const std::int32_t* ints, std::uint32_t numBytes);
GrStream* GrChunkReadInt32s(GrStream* stream, std::int32_t* ints, std::uint32_t numBytes);
