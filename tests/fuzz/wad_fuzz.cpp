// Feeds arbitrary bytes as a ".wad" archive: mounts it and opens, reads,
// seeks and reads lines from the entries a seed archive holds (the fuzzer
// keeps names it finds interesting in the directory).
#include <cstring>

#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kNames[] = {
    "DATA\\Configs\\Game.cfb", "DATA\\Text\\english.txt", "DATA\\Mixed\\Same.dat",
    "DATA\\Deep\\A\\B\\C\\leaf.bin", "DATA\\Empty", "DATA\\Missing.txt", "DATA",
};

void ReadEntry(const char* name, const char* mode)
{
    void* f = Wad_FileOpen(name, mode);
    if (!f)
        return;
    char buffer[256];
    while (Wad_FileRead(buffer, 1, sizeof buffer, f) > 0) {
    }
    Wad_FileSeek(f, 3, SEEK_SET);
    Wad_FileTell(f);
    while (Wad_FileGets(buffer, int(sizeof buffer), f)) {
    }
    Wad_FileEof(f);
    Wad_FileSeek(f, -2, SEEK_END);
    Wad_FileRead(buffer, 1, 8, f);
    Wad_FileClose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::PutFile("input.wad", data, size);
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    if (Wad_Mount("input.wad", size > 0 && (data[size - 1] & 1))) {
        for (const char* name : kNames) {
            Wad_FileExists(name);
            ReadEntry(name, "rb");
            ReadEntry(name, "r");
        }
    }
    Wad_Shutdown();
    File_Shutdown();
    return 0;
}
