/*
 * Lets a test reach its generated files in two ways. SetUp puts the sub-folders "a" and "b" on the
 * image search path, in that order, so a file opens either by bare name through GrImageRead or by
 * the full path that Put and PathOf return. Pixel and Index then look into the decoded image, and
 * the GrRGBA operators let EXPECT_EQ compare colours and print them.
 */
#pragma once
// A started engine with the "bmp" and "png" formats registered, a scratch
// folder for generated files, and byte helpers for building them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/core/core.h"
#include "render/core/image.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "tests/render/core/test_engine.h"
#include "tools/hostile/hostile_files.h"

using Bytes = std::vector<std::uint8_t>;

inline void Append16(Bytes& b, std::uint32_t v) { hostile::PutLE16(b, v); }
inline void Append32(Bytes& b, std::uint32_t v) { hostile::PutLE32(b, v); }
inline void AppendBytes(Bytes& b, std::initializer_list<int> values)
{
    for (int v : values) {
        b.push_back(static_cast<std::uint8_t>(v));
    }
}

class FormatTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        const char* base = std::getenv("VOST_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name form the folder name, so tests running side by side do not overwrite
        // each other's files.
        root_ = std::filesystem::path(base ? base : "/tmp") / "image-formats" /
                (std::string(info->test_suite_name()) + "." + info->name());
        // Clears what an earlier run left, so that no test passes on a stale file.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "a");
        std::filesystem::create_directories(root_ / "b");
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite), 1);
        const std::string path = (root_ / "a").string() + "/;" + (root_ / "b").string() + "/";
        ASSERT_EQ(GrImageSetPath(path.c_str()), 1);
    }

    // Writes `bytes` as `name` in the scratch folder (sub-folder "b" unless
    // `folder` says otherwise) and returns its full path.
    std::string Put(const std::string& name, const Bytes& bytes, const char* folder = "b")
    {
        const std::filesystem::path file = root_ / folder / name;
        // The stream is flushed and closed on return, so the file is complete before the caller
        // opens it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::string PathOf(const std::string& name, const char* folder = "b") const
    {
        return (root_ / folder / name).string();
    }

    static GrRGBA Pixel(const GrImage* image, int x, int y)
    {
        // The stride counts bytes, so the row offset is added before the cast; x then steps in
        // whole pixels.
        return reinterpret_cast<const GrRGBA*>(image->cpPixels + y * image->stride)[x];
    }
    static std::uint8_t Index(const GrImage* image, int x, int y) { return image->cpPixels[y * image->stride + x]; }

    std::filesystem::path root_;
};

inline bool operator==(const GrRGBA& a, const GrRGBA& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}
inline std::ostream& operator<<(std::ostream& os, const GrRGBA& c)
{
    // Without the casts the 8-bit channels would print as characters.
    return os << "(" << int(c.red) << "," << int(c.green) << "," << int(c.blue) << "," << int(c.alpha) << ")";
}
