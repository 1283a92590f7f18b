#include "game/frontend/vehiclelist.h"

#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"

namespace {

// A kart is raced from its configuration as a whole (its body, wheels and
// engine all come from it), so one that is there but does not read whole
// (empty or damaged) is left out of the choice rather than built half; null
// when it reads whole or is not there (a set without karts, such as the
// front end's alone, lists karts it does not hold), else what is wrong with
// it, in `why`.
const char* KartProblem(const char* name, char* why, size_t size)
{
    ConfigNode* kart = Config_LoadWhole(name);
    const char* problem = Config_DescribeLoad(why, size);
    Config_Close(kart);
    return problem != nullptr && std::strcmp(problem, "is missing") != 0 ? problem : nullptr;
}

// The karts one reading of the list has judged, so that a kart listed in
// several places is read (and told of) once.
struct Judged {
    char names[3 * GAME_CLASS_VEHICLES][GAME_VEHICLE_NAME_SIZE];
    bool raceable[3 * GAME_CLASS_VEHICLES];
    int32_t count = 0;

    // Whether the kart can be raced; `told` is called with the reason the
    // first time a kart is found that cannot.
    template <typename Tell>
    bool Raceable(const char* name, Tell told)
    {
        for (int32_t i = 0; i < count; ++i)
            if (std::strcmp(names[i], name) == 0) return raceable[i];
        char problem[200];
        const bool ok = KartProblem(name, problem, sizeof problem) == nullptr;
        if (!ok) told(problem);
        if (count < 3 * GAME_CLASS_VEHICLES) {
            std::snprintf(names[count], GAME_VEHICLE_NAME_SIZE, "%s", name);
            raceable[count++] = ok;
        }
        return ok;
    }
};

} // namespace

int32_t FrontEnd_CheckVehicleList(char* why, size_t size)
{
    std::snprintf(why, size, "its vehicle list \"Configs\\Vehicles.cfg\" names no kart");
    ConfigNode* config = Config_Load("Configs\\Vehicles.cfg");
    if (config == nullptr) return 0;
    Config_SetSection(config, "Class1");
    char key[24], name[GAME_VEHICLE_NAME_SIZE];
    Judged judged;
    int32_t found = 0;
    for (int32_t n = 0; n < GAME_CLASS_VEHICLES && !found; ++n) {
        std::snprintf(key, sizeof key, "Vehicle%d", n);
        if (!Config_GetString(config, key, name, sizeof name)) break;
        found = judged.Raceable(name, [&](const char* problem) {
            if (judged.count == 0) std::snprintf(why, size, "the configuration of its kart \"%s\" %s", name, problem);
        });
    }
    Config_Close(config);
    return found;
}

void FrontEnd_LoadVehicleList()
{
    GameContext* c = Game_GetContext();
    if (c == nullptr) return;
    c->class1VehicleCount = 0;
    Game_SetVehicleListCount(0);
    ConfigNode* config = Config_Load("Configs\\Vehicles.cfg");
    if (config == nullptr) return;
    char section[24], key[24], name[GAME_VEHICLE_NAME_SIZE];
    Judged judged;
    int32_t listed = 0; // class 1's names, offered or not
    for (int32_t cls = 0; cls < Game_GetEngineCount() && cls < 3; ++cls) {
        std::memset(c->vehicleNames[cls], 0, sizeof c->vehicleNames[cls]);
        std::snprintf(section, sizeof section, "Class%d", cls + 1);
        Config_SetSection(config, section);
        const int32_t most = cls == 0 ? GAME_CLASS_VEHICLES : listed;
        int32_t kept = 0;
        for (int32_t n = 0; n < most; ++n) {
            std::snprintf(key, sizeof key, "Vehicle%d", n);
            if (!Config_GetString(config, key, name, sizeof name)) break;
            if (cls == 0) ++listed;
            const bool raceable = judged.Raceable(name, [&](const char* problem) {
                std::fprintf(stderr, "FrontEnd_LoadVehicleList: the kart \"%s\" is not offered: its configuration %s\n",
                             name, problem);
            });
            if (!raceable) continue;
            std::snprintf(c->vehicleNames[cls][kept++], GAME_VEHICLE_NAME_SIZE, "%s", name);
        }
        if (cls == 0) c->class1VehicleCount = kept;
    }
    Config_Close(config);
    Game_SetVehicleListCount(c->class1VehicleCount);
}
