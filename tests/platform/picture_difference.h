#pragma once
// Comparing two pictures of the same width, rows of 0xAARRGGBB.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// "" when the pictures are the same, else how many pixels differ and the
// first of them.
inline std::string PictureDifference(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want,
                                     std::size_t width)
{
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    std::size_t count = 0, first = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && count++ == 0) first = i;
    if (count == 0) return "";
    char text[128];
    std::snprintf(text, sizeof text, "%zu pixels differ, the first at (%zu, %zu): %08X for %08X", count, first % width,
                  first / width, got[first], want[first]);
    return text;
}
