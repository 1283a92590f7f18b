// What the race tests write into the run's folder with the project's own
// writers: compiled configuration under "Data" and LightWave objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/common/setups.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/core/player.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"

namespace racetest {

// Compiles `text` as the configuration file `name` into "Data".
inline void Compile(const std::string& name, const std::string& text)
{
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo(name, text, "Data", &error)) << error;
}

// Writes `object` as "Data/<name>.lwo".
inline void PutObject(const std::string& name, const lwo::Object& object)
{
    const std::vector<uint8_t> bytes = object.Build().Data();
    std::ofstream(std::filesystem::path("Data") / (name + ".lwo"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A box of surface "Ground" around `centre`.
inline lwo::Object Box(const lwo::Vec3& centre, const lwo::Vec3& size)
{
    lwo::Object o;
    o.surfaces.resize(1);
    o.surfaces[0].name = "Ground";
    o.layers.resize(1);
    lwo::AddBox(o.layers[0], centre, size, {});
    return o;
}

// The race set-up the front end would leave: `humans` people first, then
// computer drivers, `count` vehicles, `level` then `next`; with
// `selections`, person i has picked character i.
inline void SetUpRace(const char* level, int32_t count, int32_t humans, int32_t mode, const char* next, bool selections)
{
    Game_ClearData();
    FrontEnd_ClearPlayerSetups();
    FrontEnd_ResetPlayerSetups();
    FrontEnd_SetLevelFile(level, 0);
    FrontEnd_SetLevelFile(next, 1);
    for (int32_t i = 0; i < count; ++i) FrontEnd_SetPlayerAi(i >= humans, i);
    if (selections)
        for (int32_t i = 0; i < count; ++i) FrontEnd_SetPlayerSelection(i, i);
    GameMode_SetCurrent(mode);
    Game_SetMaxVehicles(PLAYER_MAX);
    Game_SetVehicleCount(count);
    Game_SetLocalPlayerCount(humans);
    Game_SetLapCount(3);
}

} // namespace racetest
