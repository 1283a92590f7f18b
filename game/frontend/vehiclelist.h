// The front end's vehicle lists, read from "Configs\Vehicles.cfg" into the
// game context: per engine class the names "Class<c+1>::Vehicle<n>".
#pragma once

// For each engine class of the game data: its 24 names cleared, then
// "Vehicle0", "Vehicle1", ... copied until one is missing (at most 24 for
// class 1, at most class 1's count for the others). Class 1's count becomes
// the game's vehicle list count. Nothing happens without a context; a
// missing file leaves the count at 0.
void FrontEnd_LoadVehicleList();
