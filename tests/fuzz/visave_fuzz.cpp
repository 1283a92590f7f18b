// Feeds arbitrary bytes as the save file of slot 1 and reads it through the
// save/load flow's header and whole-file reads, with the data size the file
// needs, one byte less and one more (the input's first byte chooses), so
// that the size, header and data checks all meet damaged files. The
// application's buffers must come back untouched unless the file is sound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/shell/save.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vi.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/viserialise.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    Sprite_Open(640, 480);
    Vi_Init();
    char name[SAVE_PATH_SIZE], file[SAVE_PATH_SIZE], folder[SAVE_PATH_SIZE];
    ViSerialise_GetSaveName(0, name, sizeof name);
    ViSerialise_GetFileName(0, file, sizeof file);
    if (Save_GetFolder('A', name, folder) && Save_WriteFile(folder, file, data, static_cast<uint32_t>(size))) {
        // The size the file needs, one byte less or one more.
        const std::int64_t want = static_cast<std::int64_t>(size) - 8 + (size ? data[0] % 3 : 1) - 1;
        const size_t dataSize = static_cast<size_t>(std::max<std::int64_t>(want, 0));
        std::vector<std::uint8_t> buffer(dataSize, 0x5A), header(8, 0xA5);
        ViSerialise_SetData(header.data(), buffer.data(), static_cast<uint32_t>(buffer.size()));
        ViGlobals_GetSerialise()->slot = 0;
        std::uint8_t read[8];
        ViSerialise_ReadHeader('A', name, read);
        if (!ViSerialise_ReadFile('A', name)) {
            for (std::uint8_t b : buffer)
                if (b != 0x5A) std::abort();
            for (std::uint8_t b : header)
                if (b != 0xA5) std::abort();
        }
    }
    Vi_Shutdown();
    Sprite_Close();
    return 0;
}
