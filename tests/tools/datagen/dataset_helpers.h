// Helpers the data-set tests share: a folder's files with their bytes, a
// scratch folder per test, and two data names that share a cache file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/core/string.h"

namespace datasettest {

namespace fs = std::filesystem;

// Every file below a folder, by '/'-separated relative path, with its bytes.
inline std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        files[fs::relative(e.path(), root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// An emptied path "<test name>-<what>" in the folder `group` of the tests'
// temporary folder, whose parent exists.
inline fs::path Scratch(const char* group, const char* what)
{
    const char* base = std::getenv("VOST_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path p = fs::path(base ? base : "/tmp") / group / (std::string(info->name()) + "-" + what);
    fs::remove_all(p);
    fs::create_directories(p.parent_path());
    return p;
}

// Two data names "<prefix><ten capitals><suffix>" of one hash: a birthday
// search from `seed`.
inline std::pair<std::string, std::string> CollidingNames(const std::string& prefix, const std::string& suffix,
                                                          uint32_t seed)
{
    std::unordered_map<uint32_t, std::string> seen;
    uint32_t state = seed;
    for (;;) {
        std::string name = prefix;
        for (int i = 0; i < 10; ++i) {
            state = state * 1664525u + 1013904223u;
            name += static_cast<char>('A' + (state >> 24) % 26);
        }
        name += suffix;
        const auto [it, added] = seen.emplace(String_Hash(name.c_str(), 0, 1), name);
        if (!added && it->second != name) return {it->second, name};
    }
}

} // namespace datasettest
