/*
 * Reads and writes the 12-byte headers that open chunks, and moves arrays of reals and integers
 * for their payloads. Raw headers are decoded in one place, GrChunkReadHeaderInfo;
 * GrChunkReadHeader and the search in GrChunkFind go through it and so also replace the shared
 * lastHeader. Writing packs version and build into one stamp word, which reading unpacks again.
 * Failure shows as a zero or null result, and the stream is not moved back.
 */
#include "render/core/chunk.h"

#include <cstring>

#include "render/core/error.h"

namespace {

// Session lifetime: the last header read.
GrChunkHeaderInfo lastHeader{};

constexpr std::uint32_t kContainerTypes[] = {5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 18, 20, 26};

// Assembles the word byte by byte, so neither the buffer's alignment nor the host's byte order
// matters: 00 50 03 00 gives 0x35000.
std::uint32_t LoadLE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void StoreLE(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

} // namespace

// The stamp keeps the version's middle digits (after adding one to the
// leading 3, so they never pack to zero) in the top ten bits, its low six bits
// in bits 16-21 and the build in the low half.  A version 0x3XY0Z has
// ((v + 0x10000) >> 8) = 0x4XY0, of which the low ten bits survive the shift.
std::uint32_t GrChunkPackStamp(std::uint32_t version, std::uint32_t build)
{
    // For version 0x35000 and build 0xFFFF, 0x45000 >> 8 is 0x450, whose low ten bits 0x050 land
    // in the top of the word, giving 0x1400FFFF.
    return (((version + 0x10000u) >> 8) << 22) | ((version & 0x3Fu) << 16) | (build & 0xFFFFu);
}

void GrChunkUnpackStamp(std::uint32_t stamp, std::uint32_t* version, std::uint32_t* build)
{
    // A plain old version such as 0x310 becomes 0x31000. For 0x1400FFFF the shift by 14 and the
    // mask give 0x5000, and adding 0x30000 restores 0x35000; the mask also drops the low version
    // bits, which are added separately.
    if (stamp < 0x10000u) {
        *version = stamp << 8;
        *build = 0;
        return;
    }
    *version = ((stamp >> 14) & 0x3FF00u) + 0x30000u + ((stamp >> 16) & 0x3Fu);
    *build = stamp & 0xFFFFu;
}

int GrChunkIsContainer(const GrChunkHeaderInfo* info)
{
    for (std::uint32_t t : kContainerTypes) {
        if (info->type == t) {
            return 1;
        }
    }
    return 0;
}

int GrChunkReadHeaderInfo(GrStream* stream, GrChunkHeaderInfo* info)
{
    std::uint8_t raw[kGrChunkHeaderSize];
    if (GrStreamRead(stream, raw, kGrChunkHeaderSize) != kGrChunkHeaderSize) {
        GrErrorRecord(grERRORREAD);
        return 0;
    }
    // Decoded into a local first, so a short read leaves both the caller's record and lastHeader
    // as they were.
    GrChunkHeaderInfo read{};
    read.type = LoadLE(raw);
    read.length = LoadLE(raw + 4);
    GrChunkUnpackStamp(LoadLE(raw + 8), &read.version, &read.buildNum);
    read.isComplex = GrChunkIsContainer(&read);
    lastHeader = read;
    *info = read;
    return 1;
}

int GrChunkReadHeader(GrStream* stream, std::uint32_t* type, std::uint32_t* length, std::uint32_t* version,
                      std::uint32_t* build)
{
    GrChunkHeaderInfo info;
    if (!GrChunkReadHeaderInfo(stream, &info)) {
        return 0;
    }
    if (type) {
        *type = info.type;
    }
    if (length) {
        *length = info.length;
    }
    if (version) {
        *version = info.version;
    }
    if (build) {
        *build = info.buildNum;
    }
    return 1;
}

// Points at shared storage that the next successful header read overwrites; all fields are zero
// before the first one.
const GrChunkHeaderInfo* GrChunkGetLastHeader() { return &lastHeader; }

GrStream* GrChunkWriteHeader(GrStream* stream, std::uint32_t type, std::uint32_t length, std::uint32_t version,
                             std::uint32_t build)
{
    std::uint8_t raw[kGrChunkHeaderSize];
    StoreLE(raw, type);
    StoreLE(raw + 4, length);
    StoreLE(raw + 8, GrChunkPackStamp(version, build));
    return GrStreamWrite(stream, raw, kGrChunkHeaderSize);
}

// Searches one level only: a container of another type is skipped with everything inside it.
// Without a match the loop ends when a header read or a skip fails.
int GrChunkFind(GrStream* stream, std::uint32_t type, std::uint32_t* length, std::uint32_t* version)
{
    GrChunkHeaderInfo info;
    for (;;) {
        if (!GrChunkReadHeaderInfo(stream, &info)) {
            return 0;
        }
        if (info.type == type) {
            break;
        }
        if (!GrStreamSkip(stream, info.length)) {
            return 0;
        }
    }
    // Only the matching chunk's version is checked, after its header has been consumed. 0x30000 is
    // refused, 0x32000 succeeds with the error pending, and 0x33001 passes silently.
    if (info.version < kGrOldestReadVersion || info.version > kGrLibraryVersion) {
        GrErrorRecord(grERRORCHUNKVERSION);
        return 0;
    }
    if (info.version < kGrOldestSilentVersion) {
        GrErrorRecord(grERRORCHUNKVERSION);
    }
    if (length) {
        *length = info.length;
    }
    if (version) {
        *version = info.version;
    }
    return 1;
}

GrStream* GrChunkWriteReals(GrStream* stream, const float* reals, std::uint32_t numBytes)
{
    std::uint8_t batch[256];
    const auto* source = reinterpret_cast<const std::uint8_t*>(reals);
    // The size is in bytes, not elements: 600 bytes go out as 256, 256 and 88, and zero writes
    // nothing. If a batch fails, the earlier ones are already on the stream.
    while (numBytes > 0) {
        std::uint32_t n = numBytes < sizeof batch ? numBytes : std::uint32_t(sizeof batch);
        std::memcpy(batch, source, n);
        if (!GrStreamWrite(stream, batch, n)) {
            return nullptr;
        }
        source += n;
        numBytes -= n;
    }
    return stream;
}

GrStream* GrChunkWriteInt32s(GrStream* stream, const std::int32_t* ints, std::uint32_t numBytes)
{
    return GrStreamWrite(stream, ints, numBytes);
}

GrStream* GrChunkReadInt32s(GrStream* stream, std::int32_t* ints, std::uint32_t numBytes)
{
    // A short read is as bad as none: the caller would use the unread tail.
    if (GrStreamRead(stream, ints, numBytes) != numBytes) {
        GrErrorRecord(grERRORREAD);
        return nullptr;
    }
    return stream;
}
