// Feeds arbitrary bytes as a compiled ".cfb" configuration: loads it and
// runs every typed getter on every key it holds.
#include <string>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/wad.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ScratchFolder();
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // Configurations are data names: the file layer looks for them below DATA.
    fuzz::PutFile("DATA/input.cfb", data, size);
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Config_Open();
    if (ConfigNode* root = Config_LoadFile("input.cfb")) {
        int visited = 0;
        for (ConfigNode* n = root; n && visited < 256; n = n->next, ++visited) {
            const char* key = Config_GetNodeKey(n);
            Config_GetNodeValue(n);
            if (!key)
                continue;
            if (n->depth == 0)
                Config_SetSection(root, key);
            else if (n->depth == 1)
                Config_SetSubSection(root, key);
            char text[CONFIG_NAME_SIZE];
            float floats[16], x, y, z;
            std::int32_t i;
            Config_GetValue(root, key);
            Config_GetString(root, key, text, sizeof text);
            Config_GetFloat(root, key, &x);
            Config_GetInt(root, key, &i);
            Config_GetBool(root, key, &i);
            Config_GetBoolTri(root, key);
            Config_GetFloatArray(root, key, floats, 16);
            Config_GetInt3AsFloats(root, key, floats);
            Config_GetInt4(root, key, floats);
            Config_GetFloat2or3(root, key, &x, &y, &z);
            Config_GetVector2(root, key, floats);
            Config_GetVector3(root, key, floats);
            Config_GetVector2List(root, key, floats, 8);
            Config_GetVector3List(root, key, floats, 5);
            std::uint8_t colours[4 * 8];
            Config_GetColour(root, key, colours);
            Config_GetColourList(root, key, colours, 8);
            if (char* copy = Config_GetStringAlloc(root, key))
                Mem_Free(copy);
            Config_FindNode(root, key);
            Config_GetFirstChild(root, key);
        }
        Config_Close(root);
    }
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
    GrError e;
    GrErrorGet(&e);
    return 0;
}
