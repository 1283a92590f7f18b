/*
 * Turns a spec text that mixes track statements with passenger and destination lines into one
 * level scene. Parsing goes over the text twice: the first pass takes the taxi lines out as
 * places, the second hands what is left to the track parser. Building starts from the scene the
 * track generator makes and appends one item a place. Statement errors travel as exceptions inside
 * the parser and leave it as text, and the caller's spec is assigned only after both passes have
 * succeeded.
 */
#include "tools/datagen/taxigen.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "tools/datagen/gen.h"
#include "tools/datagen/genstatement.h"

namespace {

constexpr float kAboveRoad = 1.0f;
constexpr int kMaxRoute = 99;
constexpr const char* kDestinations[] = {"DROPOFF", "DROPOFF_FINAL", "VISIT", "VISIT_FINAL"};

bool IsTaxiStatement(const std::string& word) { return word == "passenger" || word == "destination"; }

int Route(const GenStatement& s, size_t i)
{
    // The checks come before the cast, so 2.5, 0 and 100 are refused and the cast loses nothing.
    const float v = s.Number(i);
    if (v != std::floor(v) || v < 1.0f || v > float(kMaxRoute))
        s.Fail("ROUTE must be a whole number from 1 to " + std::to_string(kMaxRoute));
    return int(v);
}

TaxiGenPlace Place(const GenStatement& s)
{
    s.Allow({"offset"});
    TaxiGenPlace p;
    p.line = s.line;
    if (s.words[0] == "passenger") {
        // The word counts include the statement word, so a passenger has three and its route is
        // word 1.
        s.Need(3, 3, "passenger ROUTE AT [offset=M]");
        p.kind = "MISSION";
        p.route = Route(s, 1);
        p.at = s.Number(2);
    } else {
        s.Need(4, 4, "destination KIND ROUTE AT [offset=M]");
        bool known = false;
        for (const char* k : kDestinations) known = known || s.words[1] == k;
        if (!known) s.Fail("KIND must be DROPOFF, DROPOFF_FINAL, VISIT or VISIT_FINAL");
        p.kind = s.words[1];
        p.route = Route(s, 2);
        p.at = s.Number(3);
    }
    p.offset = s.Option("offset", 0.0f);
    return p;
}

// A quarter turn in the ground plane: forward (0, 0, 1) gives (1, 0, 0). The height part is
// dropped, so an offset moves sideways without climbing.
lwo::Vec3 Right(const lwo::Vec3& forward) { return {forward.z, 0.0f, -forward.x}; }

} // namespace

bool TaxiGen_Parse(const std::string& text, const std::string& source, TaxiGenSpec& spec, std::string* error)
{
    // The track's own lines go to the track parser with the taxi lines
    // blanked, so that its messages keep the source's line numbers.
    std::vector<std::string> lines = Gen_SplitLines(text);
    TaxiGenSpec parsed;
    GenStatement last;
    last.source = source;
    std::map<int, bool> routes; // route -> has a final destination
    try {
        for (const GenSpecLine& line : Gen_SpecLines(text)) {
            if (!IsTaxiStatement(line.words[0])) continue;
            const GenStatement s = Gen_Statement(line, source);
            const TaxiGenPlace p = Place(s);
            bool& final = routes[p.route];
            final = final || p.kind == "DROPOFF_FINAL" || p.kind == "VISIT_FINAL";
            // A passenger is noted under the negated route, which cannot clash because routes
            // start at 1. After "passenger 3 ..." alone the map holds -3: true and 3: false. The
            // reference above survives this insertion, as std::map does not move its elements.
            if (p.kind == "MISSION") routes[-p.route] = true;
            parsed.places.push_back(p);
            lines[size_t(line.line - 1)].clear();
            last = s;
        }
        // Checked after the loop, since a destination may stand before or after its passenger.
        for (const auto& [route, flag] : routes)
            if (route < 0 && !routes[-route])
                last.Fail("route " + std::to_string(-route) + " has a passenger but no final destination");
    } catch (const GenStatementError& e) {
        if (error) *error = e.text;
        return false;
    }
    std::string track;
    for (const std::string& l : lines) track += l + "\n";
    if (!TrackGen_Parse(track, source, parsed.track, error)) return false;
    spec = std::move(parsed);
    return true;
}

lws::Scene TaxiGen_BuildScene(const TaxiGenSpec& spec)
{
    lws::Scene scene = TrackGen_Build(spec.track).scene;
    for (const TaxiGenPlace& p : spec.places) {
        const TrackGenPlace place = TrackGen_At(spec.track, p.at);
        const lwo::Vec3 right = Right(place.forward);
        lws::Item item;
        // The scene loader numbers the frame ("_00" on), so the type the
        // object library reads is this whole name: one definition a kind and
        // route.
        char name[32];
        // Route 7 of a passenger gives "MISSION_R07"; the longest name, "DROPOFF_FINAL_R99", has
        // 17 characters and fits.
        std::snprintf(name, sizeof name, "%s_R%02d", p.kind.c_str(), p.route);
        item.name = name;
        lws::Key key;
        key.position[0] = place.position.x + right.x * p.offset;
        key.position[1] = place.position.y + kAboveRoad;
        key.position[2] = place.position.z + right.z * p.offset;
        // In radians: 0 looks along +z, and forward (1, 0, 0) gives a quarter turn.
        key.rotation[0] = std::atan2(place.forward.x, place.forward.z); // along the road, as the track's nulls
        item.keys.push_back(key);
        scene.items.push_back(item);
    }
    return scene;
}

bool TaxiGen_WriteScene(const TaxiGenSpec& spec, const std::string& folder, std::string* error)
{
    const std::string scene = TaxiGen_BuildScene(spec).Build();
    return Gen_WriteFile((std::filesystem::path(folder) / spec.track.scene).string(), scene.data(), scene.size(),
                         error);
}
