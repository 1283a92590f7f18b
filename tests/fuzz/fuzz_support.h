// What every fuzz target needs around the reader it feeds: a running
// rendering engine (streams, images), the platform's file functions and a
// scratch file of this process to hand the bytes over by name.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "render/core/core.h"
#include "render/core/filesys.h"
#include "render/core/image.h"
#include "render/d3d8/d3d8.h"

namespace fuzz {

// Starts the rendering engine on a stand-in display driver that accepts every
// lifecycle request (once per process; it stays up until exit).  `attach`,
// when given, registers plugins between initialisation and opening.
inline bool StartRenderer(int (*attach)() = nullptr)
{
    static GrDeviceBlock block{};
    static int window = 0;
    static bool started = false;
    if (started) return true;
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
    started = GrEngineInit(nullptr, 0, 4096) && (!attach || attach()) && GrEngineOpen(&window) && GrEngineStart();
    return started;
}

// Starts the rendering engine on the Direct3D 8 driver over the headless
// software device, on a 160 x 160 window of class `name` (once per process).
// `attach`, when given, registers plugins between initialisation and opening.
inline bool StartSoftwareRenderer(const char* name, int (*attach)() = nullptr)
{
    static bool started = false;
    if (started) return true;
    plat::test::Reset(plat::test::DefaultOptions());
    WNDCLASSA c{};
    c.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcA(h, m, w, l); };
    c.lpszClassName = name;
    RegisterClassA(&c);
    HWND window = CreateWindowExA(0, name, "fuzz", 0x80C00000u, 0, 0, 160, 160, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    GrD3D8InstallDriver();
    void* word = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window.value));
    started = GrEngineInit(nullptr, 0, 4096) && (!attach || attach()) && GrEngineOpen(word) && GrEngineStart();
    return started;
}

// The engine's file table over the platform's runtime (Windows paths resolve).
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

// Set once the command line's paths were made absolute (Setup): only then
// may the working folder change.
inline bool g_argumentsTaken = false;

// A folder of this process under the system's temporary folder, made the
// working folder (archives and configurations are named relative to it).
// Removed at exit; folders left by fuzzers that died (a crash ends the
// process without exit handlers) are removed when the next one starts.
// Asked for before Setup read the command line it aborts: libFuzzer would
// then read relative corpus paths from the scratch folder and leave crash
// files there.
inline const std::filesystem::path& ScratchFolder()
{
    if (!g_argumentsTaken) {
        std::fprintf(stderr, "fuzz: the scratch folder was asked for before fuzz::Setup read the command line\n");
        std::abort();
    }
    static const std::filesystem::path dir = [] {
        const auto temp = std::filesystem::temp_directory_path();
        std::error_code error;
        for (const auto& old : std::filesystem::directory_iterator(temp, error)) {
            const std::string name = old.path().filename().string();
            if (name.rfind("vost-fuzz-", 0) != 0) continue;
            const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(old.path(), error);
        }
        auto d = temp / ("vost-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::filesystem::current_path(d);
        // The exit handler runs after this static is destroyed: it keeps a
        // copy of its own, never freed.
        static const std::filesystem::path* const removeAtExit = new std::filesystem::path(d);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::current_path(removeAtExit->parent_path(), ignored);
            std::filesystem::remove_all(*removeAtExit, ignored);
        });
        return d;
    }();
    return dir;
}

// Makes every path on libFuzzer's command line absolute (corpus folders and
// files, dictionaries, artifact and merge paths) and sends artifacts to the
// folder the fuzzer was started in, before the scratch folder becomes the
// working folder: libFuzzer reads its arguments after this, from `*argv`.
inline void AbsolutePathArguments(int* argc, char*** argv)
{
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    const std::filesystem::path here = std::filesystem::current_path();
    auto absolute = [&](const std::string& path) {
        return path.empty() ? path : std::filesystem::absolute(here / path).lexically_normal().string();
    };
    static const char* const pathFlags[] = {"-dict=",
                                            "-exact_artifact_path=",
                                            "-merge_control_file=",
                                            "-features_dir=",
                                            "-mutation_graph_file=",
                                            "-data_flow_trace=",
                                            "-focus_function_file=",
                                            "-stop_file="};
    bool artifactPrefix = false;
    args.assign(*argv, *argv + *argc);
    for (size_t i = 1; i < args.size(); ++i) {
        std::string& a = args[i];
        if (a.empty()) continue;
        if (a[0] != '-') {
            a = absolute(a);
            continue;
        }
        for (const char* flag : pathFlags) {
            const size_t n = std::strlen(flag);
            if (a.compare(0, n, flag) == 0) a = flag + absolute(a.substr(n));
        }
        if (a.rfind("-artifact_prefix=", 0) == 0) {
            // A prefix names a folder when it ends in a separator.
            const std::string prefix = a.substr(17);
            const bool folder = !prefix.empty() && prefix.back() == '/';
            a = "-artifact_prefix=" + absolute(prefix) + (folder ? "/" : "");
            artifactPrefix = true;
        }
    }
    if (!artifactPrefix) args.push_back("-artifact_prefix=" + here.string() + "/");
    g_argumentsTaken = true;
    pointers.clear();
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(args.size());
    *argv = pointers.data();
}

// What every target's LLVMFuzzerInitialize starts with.
inline void Setup(int* argc, char*** argv)
{
    AbsolutePathArguments(argc, argv);
    // The player's saves and cache folders go into the scratch folder too,
    // never into the real ones the environment names.
    ::setenv("XDG_DATA_HOME", (ScratchFolder() / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (ScratchFolder() / "cache").c_str(), 1);
}

// Writes the input as `name` (folders created) in the scratch folder; its
// full path.
inline std::string PutFile(const char* name, const std::uint8_t* data, size_t size)
{
    const std::filesystem::path file = ScratchFolder() / name;
    std::filesystem::create_directories(file.parent_path());
    std::string path = file.string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// Reads every pixel row and palette entry the image claims (the sanitizers
// catch a row or palette that is not all there).
inline void TouchImage(const GrImage* image)
{
    volatile std::uint8_t sum = 0;
    for (std::int32_t y = 0; y < image->height; ++y)
        for (std::int32_t x = 0; x < image->stride; ++x)
            sum = std::uint8_t(sum + image->cpPixels[size_t(y) * size_t(image->stride) + size_t(x)]);
    if (image->palette)
        for (int i = 0; i < (image->depth == 4 ? 16 : 256); ++i)
            sum = std::uint8_t(sum + image->palette[i].red + image->palette[i].alpha);
}

// The colour of a pixel, through the palette for depths 4 and 8.
inline GrRGBA PixelColour(const GrImage* image, std::int32_t x, std::int32_t y)
{
    const std::uint8_t* row = image->cpPixels + size_t(y) * size_t(image->stride);
    if (image->depth == 32) {
        GrRGBA c;
        std::memcpy(&c, row + 4 * size_t(x), sizeof c);
        return c;
    }
    return image->palette[image->depth == 4 ? (row[x] & 0x0F) : row[x]];
}

// Writes `image` with `write` as `name` in the scratch folder and reads it
// back with `read`; aborts (a finding) when the writer refuses an image its
// own reader made, or when the image read back differs from `expected`
// (called for each pixel with the written and the re-read colour).
// Images above a million pixels are left out: writing, reading back and
// comparing them takes seconds under the fuzzer's instrumentation, and the
// code they run is the same as for small ones.
template <class Same>
void RoundTrip(GrImage* image, const char* name, GrImageWriteFn write, GrImageReadFn read, Same same)
{
    if (std::int64_t(image->width) * image->height > (std::int64_t(1) << 20)) return;
    const std::string path = (ScratchFolder() / name).string();
    if (write(image, path.c_str()) != image) {
        std::fprintf(stderr, "%s: the writer refused an image its reader made\n", name);
        std::abort();
    }
    GrImage* again = read(path.c_str());
    if (!again || again->width != image->width || again->height != image->height) {
        std::fprintf(stderr, "%s: the written image does not read back at its size\n", name);
        std::abort();
    }
    for (std::int32_t y = 0; y < image->height; ++y)
        for (std::int32_t x = 0; x < image->width; ++x)
            if (!same(image, again, x, y)) {
                std::fprintf(stderr, "%s: pixel %d,%d differs after writing and reading back\n", name, x, y);
                std::abort();
            }
    GrImageDestroy(again);
}

} // namespace fuzz
