// The front end's vehicle lists, read from "Configs\Vehicles.cfg" into the
// game context: per engine class the names "Class<c+1>::Vehicle<n>".
#pragma once

#include <cstddef>
#include <cstdint>

// For each engine class of the game data: its 24 names cleared, then
// "Vehicle0", "Vehicle1", ... read until one is missing (at most 24 for
// class 1, at most class 1's count for the others). A kart whose own
// configuration is there but empty or damaged is not offered: one line on
// stderr names it and why, and the names after it move up (one that is not
// there is listed still: a set without karts names karts all the same). The count of
// karts offered in class 1 becomes the game's vehicle list count.
// Nothing happens without a context; a missing file leaves the count at 0.
void FrontEnd_LoadVehicleList();
// Whether the first engine class lists a kart that is not refused (see
// FrontEnd_LoadVehicleList), for the start-up check: 1 when one is; else 0
// with the reason (the first kart refused and what is wrong with it, or an
// empty list) in `why`; only the configurations' own lines are printed.
int32_t FrontEnd_CheckVehicleList(char* why, size_t size);
