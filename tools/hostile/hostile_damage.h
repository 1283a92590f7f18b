#pragma once
// Damage done to the game's files as a failing disk, an interrupted copy or
// a careless hand would do it: cuts, zeroed and flipped bytes, lengths and
// counts overwritten with huge values, directory links that loop.  Tests
// apply them to files the project's own writers made and check that every
// reader refuses the result and says what it refused.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first n bytes (all of them when there are fewer).
inline Bytes Cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + (n < b.size() ? n : b.size())); }

// The same size, every byte 0.
inline Bytes Zeroed(const Bytes& b) { return Bytes(b.size(), 0); }

// One byte changed by `mask` (nothing when `at` is past the end).
inline Bytes Flipped(Bytes b, std::size_t at, std::uint8_t mask)
{
    if (at < b.size()) b[at] ^= mask;
    return b;
}

// A little-endian word overwritten (nothing when it does not fit).
inline Bytes WithLE32(Bytes b, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
}

// Bytes that follow no format: a fixed sequence, the same size.
inline Bytes Garbage(const Bytes& b)
{
    Bytes g(b.size());
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return g;
}

struct Damage {
    std::string name;
    std::function<Bytes(const Bytes&)> apply;
};

// What any whole-file reader is held against.
inline std::vector<Damage> CommonDamages()
{
    return {
        {"cut in half", [](const Bytes& b) { return Cut(b, b.size() / 2); }},
        {"cut to 7 bytes", [](const Bytes& b) { return Cut(b, 7); }},
        {"emptied", [](const Bytes&) { return Bytes{}; }},
        {"zeroed", [](const Bytes& b) { return Zeroed(b); }},
        {"garbage", [](const Bytes& b) { return Garbage(b); }},
        {"first word huge", [](const Bytes& b) { return WithLE32(b, 0, 0x7FFFFFFFu); }},
    };
}

// The ways an archive (".wad": a 16-byte header {"WADH", data base, count,
// name-block size}, 28-byte directory records {first word, hash, offset,
// size, flags, first child, next sibling}) is damaged, each with the reason
// the archive layer gives for refusing it.  `archive` must hold a root with
// at least one child file as its second record.
struct ArchiveDamage {
    std::string name;
    std::string reason;
    std::function<Bytes(const Bytes&)> apply;
};

inline std::vector<ArchiveDamage> ArchiveDamages()
{
    constexpr std::size_t kRecord = 16;       // first directory record
    constexpr std::size_t kChild = 16 + 28;   // second record
    constexpr std::size_t kFirstChild = 20;   // within a record
    constexpr std::size_t kNextSibling = 24;
    constexpr std::size_t kSize = 12;
    constexpr std::size_t kOffset = 8;
    return {
        {"emptied", "it is shorter than an archive's header", [](const Bytes&) { return Bytes{}; }},
        {"cut to 7 bytes", "it is shorter than an archive's header", [](const Bytes& b) { return Cut(b, 7); }},
        {"cut inside the directory", "its directory and names run past the end of the file",
         [](const Bytes& b) { return Cut(b, 16 + 20); }},
        {"cut inside the data", "a file's data runs past the end of the archive",
         [](const Bytes& b) { return Cut(b, b.size() - 1); }},
        {"zeroed", "it does not start with \"WADH\"", [](const Bytes& b) { return Zeroed(b); }},
        {"garbage", "it does not start with \"WADH\"", [](const Bytes& b) { return Garbage(b); }},
        {"magic flipped", "it does not start with \"WADH\"", [](const Bytes& b) { return Flipped(b, 0, 0x20); }},
        {"huge record count", "its directory and names run past the end of the file",
         [](const Bytes& b) { return WithLE32(b, 8, 0x7FFFFFFFu); }},
        {"no records", "its directory is empty", [](const Bytes& b) { return WithLE32(b, 8, 0); }},
        {"huge name block", "its directory and names run past the end of the file",
         [](const Bytes& b) { return WithLE32(b, 12, 0xFFFFFFF0u); }},
        {"data base 0", "its data starts outside the file", [](const Bytes& b) { return WithLE32(b, 4, 0); }},
        {"data base past the end", "its data starts outside the file",
         [](const Bytes& b) { return WithLE32(b, 4, 0xFFFFFFF0u); }},
        {"file size huge", "a file's data runs past the end of the archive",
         [](const Bytes& b) { return WithLE32(b, kChild + kSize, 0x7FFFFFFFu); }},
        {"file offset huge", "a file's data runs past the end of the archive",
         [](const Bytes& b) { return WithLE32(b, kChild + kOffset, 0xFFFFFF00u); }},
        {"root's sibling is the root", "its directory's links leave the directory, loop or join",
         [](const Bytes& b) { return WithLE32(b, kRecord + kNextSibling, 0); }},
        {"child points past the directory", "its directory's links leave the directory, loop or join",
         [](const Bytes& b) { return WithLE32(b, kRecord + kFirstChild, 0x00FFFFFFu); }},
        {"child is its own sibling", "its directory's links leave the directory, loop or join",
         [](const Bytes& b) { return WithLE32(b, kChild + kNextSibling, 1); }},
    };
}

} // namespace hostile
