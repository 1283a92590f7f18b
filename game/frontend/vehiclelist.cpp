#include "game/frontend/vehiclelist.h"

#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "game/race/game.h"
#include "game/race/gamedata.h"

void FrontEnd_LoadVehicleList()
{
    GameContext* c = Game_GetContext();
    if (c == nullptr) return;
    c->class1VehicleCount = 0;
    Game_SetVehicleListCount(0);
    ConfigNode* config = Config_Load("Configs\\Vehicles.cfg");
    if (config == nullptr) return;
    char section[24], key[24];
    for (int32_t cls = 0; cls < Game_GetEngineCount() && cls < 3; ++cls) {
        std::memset(c->vehicleNames[cls], 0, sizeof c->vehicleNames[cls]);
        std::snprintf(section, sizeof section, "Class%d", cls + 1);
        Config_SetSection(config, section);
        const int32_t most = cls == 0 ? GAME_CLASS_VEHICLES : c->class1VehicleCount;
        for (int32_t n = 0; n < most; ++n) {
            std::snprintf(key, sizeof key, "Vehicle%d", n);
            if (!Config_GetString(config, key, c->vehicleNames[cls][n], GAME_VEHICLE_NAME_SIZE)) break;
            if (cls == 0) ++c->class1VehicleCount;
        }
    }
    Config_Close(config);
    Game_SetVehicleListCount(c->class1VehicleCount);
}
