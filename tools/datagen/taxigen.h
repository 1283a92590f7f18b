// Taxi levels: the level scene of a race track (trackgen.h) with the taxi
// mission objects placed along it, for a level whose track objects come
// from the track's own source.
//
// Spec text: the track's statements (track, oval, wall, base, start, grid,
// waypoints, ramp, surface, as trackgen reads them; of the "track"
// statement only the scene name is used) and any number of:
//
//   passenger ROUTE AT [offset=M]
//       A null "MISSION_R<RR>" (RR: the route in two digits) AT metres along
//       the lap, M to the right of the centre line, a metre above the road,
//       facing along it.
//   destination KIND ROUTE AT [offset=M]
//       A null "<KIND>_R<RR>", KIND one of DROPOFF, DROPOFF_FINAL, VISIT,
//       VISIT_FINAL.
//
// ROUTE is a whole number from 1 to 99; every route that has a passenger
// needs a final destination. The level's object folder holds a definition
// "<KIND>_R<RR>.cfg" for each name (Name KIND, S32Val0 the route; see
// game/race/modes/taxi.h).
#pragma once

#include <string>
#include <vector>

#include "tools/datagen/trackgen.h"

struct TaxiGenPlace {
    std::string kind; // MISSION, DROPOFF, ...
    int route = 0;
    float at = 0, offset = 0;
    int line = 0;
};

struct TaxiGenSpec {
    TrackGenSpec track;
    std::vector<TaxiGenPlace> places;
};

// False with "<source>:<line>: reason" on the first bad line.
bool TaxiGen_Parse(const std::string& text, const std::string& source, TaxiGenSpec& spec, std::string* error);
// The track's level scene with the mission nulls after its own items.
lws::Scene TaxiGen_BuildScene(const TaxiGenSpec& spec);
// Writes the scene below `folder` (sub-folders created).
bool TaxiGen_WriteScene(const TaxiGenSpec& spec, const std::string& folder, std::string* error);
