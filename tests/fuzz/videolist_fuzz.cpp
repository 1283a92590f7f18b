// Feeds arbitrary bytes as the intro video list ("Streams\VideoPC.dat",
// lines of a name, a flag and an optional TV word) the way the game reads
// it before its first screen, with the PAL option on for inputs whose first
// byte is odd; the names that exist under "Streams\VIDEO" play (the
// headless player completes them at once).
#include <filesystem>

#include "engine/shell/input.h"
#include "engine/shell/win.h"
#include "game/race/boot/game.h"
#include "tests/fuzz/sound_setup.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    if (!fuzz::StartSound()) {
        std::fprintf(stderr, "videolist_fuzz: the platform could not be set up\n");
        std::abort();
    }
    for (const char* name : {"logo", "intro", "a"}) {
        const std::string file = std::string("Streams/VIDEO/") + name + ".mpg";
        fuzz::PutFile(file.c_str(), reinterpret_cast<const std::uint8_t*>("not decoded"), 11);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::PutFile("Streams/VideoPC.dat", data, size);
    Win_ReadCommandLine(size > 0 && (data[0] & 1) ? "-PAL" : "");
    Game_LoadVideoList();
    return 0;
}
