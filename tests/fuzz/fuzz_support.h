// What every fuzz target needs around the reader it feeds: a running
// rendering engine (streams, images), the platform's file functions and a
// scratch file of this process to hand the bytes over by name.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win32/win32.h"
#include "render/core/core.h"
#include "render/core/filesys.h"

namespace fuzz {

// Starts the rendering engine on a stand-in display driver that accepts every
// lifecycle request (once per process; it stays up until exit).  `attach`,
// when given, registers plugins between initialisation and opening.
inline bool StartRenderer(int (*attach)() = nullptr)
{
    static GrDeviceBlock block{};
    static int window = 0;
    static bool started = false;
    if (started)
        return true;
    block.system = [](std::int32_t request, void* out, void*, std::int32_t number) -> int {
        switch (request) {
        case grDEVICEREGISTER:
            std::memcpy(out, &block, sizeof block);
            return 1;
        case grDEVICESTANDARDFUNCTIONS:
            for (std::int32_t i = 0; i < number; ++i)
                static_cast<GrStandardFunc*>(out)[i] = nullptr;
            return 1;
        case grDEVICEOPEN:
        case grDEVICECLOSE:
        case grDEVICESTART:
        case grDEVICESTOP:
        case grDEVICEFINALIZESTART:
        case grDEVICEINITIATESTOP:
            return 1;
        default:
            return 0;
        }
    };
    static const GrEngineDriver driver = {[] { return &block; }, nullptr};
    GrEngineSetDriver(&driver);
    started = GrEngineInit(nullptr, 0, 4096) && (!attach || attach()) && GrEngineOpen(&window) && GrEngineStart();
    return started;
}

// The engine's file table over the platform's runtime (Windows paths resolve).
inline void InstallPlatformFileFunctions()
{
    static const GrFileFunctions table = {
        [](const char* name) {
            crt::FILE* f = crt::fopen(name, "rb");
            if (f)
                crt::fclose(f);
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

// A folder of this process under the system's temporary folder, made the
// working folder (archives and configurations are named relative to it).
inline const std::filesystem::path& ScratchFolder()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("vost-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::filesystem::current_path(d);
        return d;
    }();
    return dir;
}

// Writes the input as `name` (folders created) in the scratch folder; its
// full path.
inline std::string PutFile(const char* name, const std::uint8_t* data, size_t size)
{
    const std::filesystem::path file = ScratchFolder() / name;
    std::filesystem::create_directories(file.parent_path());
    std::string path = file.string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace fuzz
