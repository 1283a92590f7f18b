// Feeds arbitrary bytes as a compiled level configuration the way a race
// reads its level file (Race_LoadLevel): the "TrackConfig" section's clip
// distances (one per viewport count), laps, track time, gravity, fog, the
// names of the mission screens, mission settings, layout folder, map and sky
// dome, and the weather list; then the mission settings file it names (the
// same bytes when it names "Fuzz"), walked as the race walks it: every
// depth-1 entry a mission whose four values are read in its own section.
#include <string>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

volatile float g_sink;

void ReadFloat(ConfigNode* cfg, const char* key)
{
    float v = 0.0f;
    if (cfg && Config_GetFloat(cfg, key, &v)) g_sink = g_sink + v;
}

void ReadMissionSettings(const char* name)
{
    ConfigNode* cfg = Config_Load(name);
    if (!cfg) return;
    int missions = 0;
    for (ConfigNode* n = cfg; n && missions < 64; n = n->next) {
        if (n->depth != 1) continue;
        ++missions;
        Config_SetSection(cfg, "MissionSettings");
        Config_SetSubSection(cfg, n->key);
        for (const char* key : {"timeAllowed", "fare", "TimeRemainingTip", "AngerPerHit"}) ReadFloat(cfg, key);
    }
    Config_Close(cfg);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const std::string path = "DATA/" + Cfb_CachePath("Levels\\Fuzz\\Fuzz.cfg");
    fuzz::PutFile(path.c_str(), data, size);
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Config_Open();
    if (ConfigNode* cfg = Config_Load("Levels\\Fuzz\\Fuzz.cfg")) {
        Config_SetSection(cfg, "TrackConfig");
        for (const char* key : {"NearClipDistance", "FarClipDistance", "FarClipDistance1", "FarClipDistance2",
                                "FarClipDistance3", "FarClipDistance4", "TrackTime", "Gravity", "FogStart"})
            ReadFloat(cfg, key);
        int32_t laps = 0;
        Config_GetInt(cfg, "numLaps", &laps);
        float rgb[3];
        Config_GetVector3(cfg, "FogColourRGB", rgb);
        char name[CONFIG_NAME_SIZE];
        for (const char* key : {"MissionScreens", "ConfigRoot", "MapFilename", "SkyDome"})
            Config_GetString(cfg, key, name, sizeof name);
        // The weather: kinds separated by commas.
        char list[256] = "";
        Config_GetString(cfg, "Weather", list, sizeof list);
        char* words[8];
        String_Tokenize(list, words, 8, ",", 1);
        if (Config_GetString(cfg, "MissionSettings", name, sizeof name)) {
            // A name the input gives is read when it is the input itself.
            if (std::string(name) == "Fuzz") ReadMissionSettings("Levels\\Fuzz\\Fuzz.cfg");
        }
        ReadMissionSettings("Levels\\Fuzz\\Fuzz.cfg");
        Config_Close(cfg);
    }
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
    return 0;
}
