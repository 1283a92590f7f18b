// Scratch folders and byte helpers shared by the data-service tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "render/core/filesys.h"
#include "render/core/engine.h"

namespace datatest {

// A fresh folder under VOST_TEST_TMP, made the working folder for the test's
// lifetime (the engine names data relative to the working folder).
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* base = std::getenv("VOST_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::path(base ? base : "/tmp") / "data-services" /
                (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root_);
    }
    ~ScratchFolder() { std::filesystem::current_path(previous_); }
    const std::filesystem::path& Root() const { return root_; }

private:
    std::filesystem::path root_;
    std::filesystem::path previous_;
};

// Marks `data` (a scratch game's "Data" folder) as game data, as a built
// data set is: the cache refuses a folder without its marker.
inline void MarkGameData(const std::filesystem::path& data)
{
    std::filesystem::create_directories(data / "[Cache]");
    std::ofstream(data / "[Cache]" / "cache.dir") << "";
}

// The live file table over the platform's runtime, which resolves Windows
// paths ("DATA\\Configs\\x.cfg") and opens text modes as Windows does.
inline void InstallPlatformFileFunctions()
{
    static const GrFileFunctions table = {
        [](const char* name) {
            crt::FILE* f = crt::fopen(name, "rb");
            if (f) crt::fclose(f);
            return f ? 1 : 0;
        },
        [](const char* name, const char* mode) -> void* { return crt::fopen(name, mode); },
        [](void* f) { return crt::fclose(static_cast<crt::FILE*>(f)); },
        [](void* b, size_t s, size_t c, void* f) { return crt::fread(b, s, c, static_cast<crt::FILE*>(f)); },
        [](const void* b, size_t s, size_t c, void* f) { return crt::fwrite(b, s, c, static_cast<crt::FILE*>(f)); },
        [](char* b, int m, void* f) { return crt::fgets(b, m, static_cast<crt::FILE*>(f)); },
        [](const char* t, void* f) { return crt::fputs(t, static_cast<crt::FILE*>(f)); },
        [](void* f) { return crt::feof(static_cast<crt::FILE*>(f)); },
        [](void* f, long o, int w) { return crt::fseek(static_cast<crt::FILE*>(f), o, w); },
        [](void* f) { return crt::fflush(static_cast<crt::FILE*>(f)); },
        [](void* f) { return crt::ftell(static_cast<crt::FILE*>(f)); },
    };
    *GrFileSystemGetInterface() = table;
}

// The rendering engine from Init to Start on a stand-in display driver that
// accepts every lifecycle request: enough for streams and the file table.
class RendererRunning {
public:
    RendererRunning()
    {
        static GrDeviceBlock block{};
        block.system = [](std::int32_t request, void* out, void*, std::int32_t number) -> int {
            switch (request) {
            case grDEVICEREGISTER: std::memcpy(out, &block, sizeof block); return 1;
            case grDEVICESTANDARDFUNCTIONS:
                for (std::int32_t i = 0; i < number; ++i) static_cast<GrStandardFunc*>(out)[i] = nullptr;
                return 1;
            case grDEVICEOPEN:
            case grDEVICECLOSE:
            case grDEVICESTART:
            case grDEVICESTOP:
            case grDEVICEFINALIZESTART:
            case grDEVICEINITIATESTOP: return 1;
            default: return 0;
            }
        };
        static const GrEngineDriver driver = {[] { return &block; }, nullptr};
        GrEngineSetDriver(&driver);
        ok_ = GrEngineInit(nullptr, 0, 4096) && GrEngineOpen(&window_) && GrEngineStart();
    }
    ~RendererRunning()
    {
        GrEngineStop();
        GrEngineClose();
        GrEngineTerm();
        GrEngineSetDriver(nullptr);
    }
    bool Started() const { return ok_; }

private:
    int window_ = 0;
    bool ok_ = false;
};

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int b = 0; b < 4; ++b) bytes.at(at + b) = static_cast<uint8_t>(value >> (8 * b));
}

inline uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t{bytes.at(at + b)} << (8 * b);
    return v;
}

} // namespace datatest
