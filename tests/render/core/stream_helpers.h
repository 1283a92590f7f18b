#pragma once
// Memory streams written and read back, and little-endian words and chunk
// headers put into and found in byte arrays.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/core/stream.h"

// Bytes written by `write` to a memory stream.
template <typename Write>
std::vector<std::uint8_t> WriteToMemory(Write write)
{
    GrStream* stream = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    EXPECT_NE(stream, nullptr);
    const bool ok = write(stream);
    EXPECT_TRUE(ok) << "the writer failed";
    GrMemory memory{};
    GrStreamClose(stream, &memory);
    std::vector<std::uint8_t> bytes(memory.start, memory.start + memory.length);
    GrFree(memory.start);
    return bytes;
}

// Runs `read` on a memory stream over `bytes`.
template <typename Read>
auto ReadFromMemory(const std::vector<std::uint8_t>& bytes, Read read)
{
    std::vector<std::uint8_t> copy = bytes;
    GrMemory memory{copy.data(), static_cast<std::uint32_t>(copy.size())};
    GrStream* stream = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    EXPECT_NE(stream, nullptr);
    auto result = read(stream);
    GrStreamClose(stream, nullptr);
    return result;
}

// A little-endian 32-bit word at byte `at`.
inline std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

inline void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t w)
{
    std::memcpy(bytes.data() + at, &w, 4);
}

inline void AppendWord(std::vector<std::uint8_t>& bytes, std::uint32_t w)
{
    const std::size_t at = bytes.size();
    bytes.resize(at + 4);
    PutWord(bytes, at, w);
}

inline void AppendHeader(std::vector<std::uint8_t>& bytes, std::uint32_t type, std::uint32_t length,
                         std::uint32_t version = kGrLibraryVersion)
{
    AppendWord(bytes, type);
    AppendWord(bytes, length);
    AppendWord(bytes, GrChunkPackStamp(version, kGrLibraryBuild));
}

// Offsets of every chunk header of `type` found by walking the chunk tree
// (containers and extension chunks entered, other payloads skipped).
inline std::vector<std::size_t> FindChunks(const std::vector<std::uint8_t>& bytes, std::uint32_t type)
{
    std::vector<std::size_t> found;
    std::vector<std::size_t> ends = {bytes.size()};
    std::size_t at = 0;
    while (at + 12 <= bytes.size()) {
        while (ends.size() > 1 && at >= ends.back()) {
            ends.pop_back();
        }
        const std::uint32_t t = WordAt(bytes, at);
        const std::uint32_t length = WordAt(bytes, at + 4);
        if (t == type) {
            found.push_back(at);
        }
        GrChunkHeaderInfo info{};
        info.type = t;
        if ((GrChunkIsContainer(&info) || t == grCHUNKEXTENSION) && t != grCHUNKSTRUCT) {
            ends.push_back(at + 12 + length);
            at += 12;
        } else {
            at += 12 + length;
        }
    }
    return found;
}
