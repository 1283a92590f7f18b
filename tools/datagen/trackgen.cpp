/*
 * Turns a text description of a race track into 3D models and level scenes. TrackGen_Parse reads
 * the statements one by one into a spec and, once the shape is known, checks that the pieces fit
 * together; the caller's spec changes only if all of it passes. TrackGen_Build then cuts the lap
 * into sections and sweeps the road, walls and roofs along them, while Scene places the grid,
 * route, pickups and cameras. Nearly all placing goes through TrackGen_At, which turns a distance
 * along the lap into a position, direction and bank. Build checks nothing itself, so it needs a
 * spec that Parse accepted; TrackGen_WriteAll builds and writes the files.
 */
#include "tools/datagen/trackgen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "tools/datagen/gen.h"
#include "tools/datagen/genstatement.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegrees = kPi / 180.0f;
// The turns bank up over their first and last 60 degrees, smoothly (the
// bank's rate of change is 0 at both ends): a bank that starts and stops
// at once puts a crease across the road that throws a fast kart off its
// wheels.
constexpr float kBankRamp = kPi / 3.0f;
// Room the route table of a level has.
constexpr int kMaxWaypoints = 150;
// Height of the grid places and waypoints above the road's centre line.
constexpr float kAboveRoad = 0.5f;
// Flat strip between the road's edge and the near face of its wall.
constexpr float kWallGap = 0.2f;
// Wall feet stand this far below height 0, which is deeper than the base's top, so no slit shows
// beneath a wall.
constexpr float kWallSink = 0.3f;
// Shortcut roads lie 0.01 below the lap's road, so this must stay above 0.01 or the base would
// cover them.
constexpr float kBaseBelowRoad = 0.02f;
constexpr float kStraightStep = 10.0f;
// Steps for a half turn, so 5 degrees each; a bend of a course gets its share by angle.
constexpr int kTurnSteps = 36;
constexpr float kLongestLap = 20000.0f;
// The position in this list is the part's number: it indexes the spec's images and is the surface
// number in both models, so the order must match the names and colours in TrackGen_Build.
constexpr const char* kParts[5] = {"road", "wall", "base", "ramp", "roof"};
constexpr int kPartCount = 5;
// Where the road rises or falls, sections every 2 m at most.
constexpr float kRiseStep = 2.0f;
// Distance between the roof's lower and upper faces. Walls in a tunnel rise by this much more so
// that they end level with the upper one.
constexpr float kRoofThickness = 0.4f;
constexpr int kMaxCameras = 100;

lwo::Vec3 Add(const lwo::Vec3& a, const lwo::Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
lwo::Vec3 Scale(const lwo::Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Horizontal right of a direction of travel (+x for +z).
lwo::Vec3 FlatRight(const lwo::Vec3& forward) { return {forward.z, 0.0f, -forward.x}; }
// Angle in radians from +z towards +x: 0 for +z, a quarter turn for +x.
float Heading(const lwo::Vec3& forward) { return std::atan2(forward.x, forward.z); }

// True when the stretch lies on a single straight piece, whose number goes to `piece` if that is
// given. `from` must not lie beyond `to`. Two straights that follow each other in a course count
// as separate pieces, so a stretch across their joint is refused.
bool OnStraight(const TrackGenSpec& spec, float from, float to, int* piece)
{
    const TrackGenPlace a = TrackGen_At(spec, from), b = TrackGen_At(spec, to);
    // Both ends on one straight, and the stretch between them too (a
    // stretch longer than the straight would wrap onto the other one).
    const float length = spec.course.empty() ? spec.straight : spec.course[size_t(a.piece)].length;
    if (a.piece != b.piece || !a.straight || to - from > length) return false;
    if (piece) *piece = a.piece;
    return true;
}

// Reads one statement into the spec; `seen` counts the once-only ones.
void Statement(const GenStatement& s, TrackGenSpec& spec, std::set<std::string>& seen)
{
    const std::string& what = s.words[0];
    const bool once = what != "ramp" && what != "surface" && what != "pickup" && what != "straight" && what != "bend" &&
                      what != "hill" && what != "jump" && what != "tunnel" && what != "shortcut" && what != "lamp";
    // The insert also records the statement, and TrackGen_Parse later looks in `seen` for the ones
    // a track must have.
    if (once && !seen.insert(what).second) s.Fail("a second " + what + " statement");
    // "track" was inserted just above if this is it, so this makes it the first statement. Later
    // branches rely on that: night, for one, falls back on the track's ground.
    if (what != "track" && !seen.count("track"))
        s.Fail("a track spec begins with track VISUAL.lwo COLLISION.lwo SCENE.lws");
    // Written as !(v > 0) so that a NaN fails too; v <= 0 would let it through.
    auto positive = [&](size_t i, const char* name) {
        const float v = s.Number(i);
        if (!(v > 0)) s.Fail(std::string(name) + " must be above 0");
        return v;
    };
    // The range is checked before the cast to int, so a huge number fails here instead of
    // overflowing. NaN fails as well, since it differs from its own floor.
    auto whole = [&](size_t i, const char* name, int lo, int hi) {
        const float v = s.Number(i);
        if (v != std::floor(v) || v < float(lo) || v > float(hi))
            s.Fail(std::string(name) + " must be a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi));
        return int(v);
    };
    if (what == "track") {
        s.Need(4, 4, "track VISUAL.lwo COLLISION.lwo SCENE.lws [ground=NAME]");
        s.Allow({"ground"});
        // One GenOutputs takes all three names. An empty result means the name was refused, with
        // the reason in `why`.
        GenOutputs names;
        std::string why;
        spec.visual = names.Take(s.words[1], {".lwo"}, &why);
        if (spec.visual.empty()) s.Fail(why);
        spec.collision = names.Take(s.words[2], {".lwo"}, &why);
        if (spec.collision.empty()) s.Fail(why);
        spec.scene = names.Take(s.words[3], {".lws"}, &why);
        if (spec.scene.empty()) s.Fail(why);
        if (s.Has("ground")) spec.ground = s.Text("ground");
        spec.line = s.line;
    } else if (what == "oval") {
        s.Need(5, 5, "oval STRAIGHT RADIUS WIDTH BANK");
        s.Allow({});
        spec.straight = positive(1, "the straight");
        spec.radius = positive(2, "the radius");
        spec.width = positive(3, "the width");
        spec.bank = s.Number(4);
        // Half the width must stay below the radius, or the road's inner edge would pass the
        // middle of the turn and fold over. With a radius of 20 the width must be below 40.
        if (!(spec.width < 2.0f * spec.radius)) s.Fail("the road must be narrower than the turns are wide");
        if (!(spec.bank >= 0 && spec.bank < 45)) s.Fail("the bank must be from 0 to below 45 degrees");
    } else if (what == "straight") {
        s.Need(2, 2, "straight LENGTH");
        s.Allow({});
        TrackGenPiece piece;
        piece.length = positive(1, "the length");
        piece.line = s.line;
        spec.course.push_back(piece);
    } else if (what == "bend") {
        s.Need(3, 3, "bend ANGLE RADIUS [bank=DEG]");
        s.Allow({"bank"});
        TrackGenPiece piece;
        const float degrees = s.Number(1);
        if (!(std::fabs(degrees) > 0 && std::fabs(degrees) <= 270))
            s.Fail("a bend turns from above 0 to 270 degrees either way");
        // The sign is kept: a positive angle turns right, from +z towards +x. The length is the
        // arc on the centre line, so 90 degrees at radius 20 gives about 31.4 m.
        piece.angle = degrees * kDegrees;
        piece.radius = positive(2, "the radius");
        piece.length = piece.radius * std::fabs(piece.angle);
        // Kept in degrees, unlike the angle; CourseAt converts it.
        piece.bank = s.Option("bank", 0.0f);
        if (!(piece.bank >= 0 && piece.bank < 45)) s.Fail("the bank must be from 0 to below 45 degrees");
        piece.line = s.line;
        spec.course.push_back(piece);
    } else if (what == "width") {
        s.Need(2, 2, "width WIDTH");
        s.Allow({});
        spec.width = positive(1, "the width");
    } else if (what == "wall") {
        s.Need(3, 3, "wall HEIGHT THICKNESS");
        s.Allow({});
        spec.wallHeight = positive(1, "the height");
        spec.wallThickness = positive(2, "the thickness");
    } else if (what == "base") {
        s.Need(3, 3, "base MARGIN DEPTH");
        s.Allow({});
        spec.margin = positive(1, "the margin");
        spec.baseDepth = positive(2, "the depth");
    } else if (what == "ramp") {
        s.Need(5, 5, "ramp AT WIDTH LENGTH HEIGHT [offset=M]");
        s.Allow({"offset"});
        // AT is the middle of the ramp. Whether it lies on a straight and on the road is left to
        // CheckPlaces, since the pieces and the width may follow in later statements.
        TrackGenRamp r{s.Number(1),
                       positive(2, "the width"),
                       positive(3, "the length"),
                       positive(4, "the height"),
                       s.Option("offset", 0.0f),
                       s.line};
        spec.ramps.push_back(r);
    } else if (what == "pickup") {
        s.Need(3, 3, "pickup TYPE AT [offset=M]");
        s.Allow({"offset"});
        const std::string& type = s.words[1];
        // The parameter is unsigned char because isalnum is undefined for the negative values a
        // plain char can hold.
        if (!std::all_of(type.begin(), type.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
            s.Fail("a pickup's type is a word of letters and digits");
        spec.pickups.push_back({type, s.Number(2), s.Option("offset", 0.0f), s.line});
    } else if (what == "lamp") {
        s.Need(3, 3, "lamp TYPE AT [offset=M]");
        s.Allow({"offset"});
        const std::string& type = s.words[1];
        if (!std::all_of(type.begin(), type.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
            s.Fail("a lamp's type is a word of letters and digits");
        spec.lamps.push_back({type, s.Number(2), s.Option("offset", 0.0f), s.line});
    } else if (what == "night") {
        s.Need(2, 2, "night SCENE.lws [reverse=SCENE.lws] [visual=VISUAL.lwo] [ground=NAME]");
        s.Allow({"reverse", "visual", "ground"});
        // A new GenOutputs knows nothing of earlier statements, so the names already given are
        // taken first and the new ones after them. Their results are ignored, as each was accepted
        // when its own statement was read.
        GenOutputs names;
        std::string why;
        for (const std::string* taken : {&spec.visual, &spec.collision, &spec.scene, &spec.reverse})
            if (!taken->empty()) names.Take(*taken, {".lwo", ".lws"}, &why);
        spec.night = names.Take(s.words[1], {".lws"}, &why);
        if (spec.night.empty()) s.Fail(why);
        if (s.Has("reverse")) {
            spec.nightReverse = names.Take(s.Text("reverse"), {".lws"}, &why);
            if (spec.nightReverse.empty()) s.Fail(why);
        }
        if (s.Has("visual")) {
            spec.nightVisual = names.Take(s.Text("visual"), {".lwo"}, &why);
            if (spec.nightVisual.empty()) s.Fail(why);
        }
        // The ground is already settled here, because the track statement comes first.
        spec.nightGround = s.Has("ground") ? s.Text("ground") : spec.ground;
        spec.nightLine = s.line;
    } else if (what == "hill" || what == "jump") {
        const bool jump = what == "jump";
        s.Need(4, 4, jump ? "jump AT RUN HEIGHT" : "hill AT LENGTH HEIGHT");
        s.Allow({});
        TrackGenRise r;
        // AT is the crest of a hill or the lip of a jump. A hill's length is its whole extent,
        // half on each side; a jump's run is the extent on each side of the lip.
        r.at = s.Number(1);
        r.length = positive(2, jump ? "the run" : "the length");
        r.height = positive(3, "the height");
        if (r.height > (jump ? 10.0f : 30.0f))
            s.Fail(jump ? "a jump is at most 10 m high" : "a hill is at most 30 m high");
        r.jump = jump;
        r.line = s.line;
        spec.rises.push_back(r);
    } else if (what == "tunnel" || what == "shortcut") {
        const bool tunnel = what == "tunnel";
        s.Need(4, 4, tunnel ? "tunnel FROM TO HEIGHT" : "shortcut FROM TO WIDTH");
        s.Allow({});
        TrackGenStretch t{s.Number(1), s.Number(2), positive(3, tunnel ? "the height" : "the width"), s.line};
        // With TO beyond FROM a stretch can't run over the start of the lap. The upper limit, the
        // lap's length, is checked in CheckFeatures, when it is known.
        if (!(t.from >= 0 && t.to > t.from)) s.Fail("FROM must be 0 or more and TO beyond it");
        if (tunnel && t.size > 30.0f) s.Fail("a tunnel is at most 30 m high");
        (tunnel ? spec.tunnels : spec.shortcuts).push_back(t);
    } else if (what == "cameras") {
        s.Need(4, 4, "cameras COUNT HEIGHT OFFSET");
        s.Allow({});
        spec.cameraCount = whole(1, "the count", 1, kMaxCameras);
        spec.cameraHeight = positive(2, "the height");
        spec.cameraOffset = positive(3, "the offset");
    } else if (what == "reverse") {
        s.Need(2, 2, "reverse SCENE.lws [start=AT]");
        s.Allow({"start"});
        // Takes the names of the night statement as well, as that statement takes this one's, so
        // the two may come in either order.
        GenOutputs names;
        std::string why;
        for (const std::string* taken :
             {&spec.visual, &spec.collision, &spec.scene, &spec.night, &spec.nightReverse, &spec.nightVisual})
            if (!taken->empty()) names.Take(*taken, {".lwo", ".lws"}, &why);
        spec.reverse = names.Take(s.words[1], {".lws"}, &why);
        if (spec.reverse.empty()) s.Fail(why);
        // This default is only right if the start statement came before. ReverseStart therefore
        // goes by the flag below and not by this value alone.
        spec.reverseStart = s.Option("start", spec.start);
        spec.reverseStartGiven = s.Has("start");
    } else if (what == "start") {
        s.Need(2, 2, "start AT");
        s.Allow({});
        spec.start = s.Number(1);
    } else if (what == "grid") {
        s.Need(3, 3, "grid COUNT SPACING");
        s.Allow({});
        spec.gridCount = whole(1, "the count", 1, 16);
        spec.gridSpacing = positive(2, "the spacing");
    } else if (what == "waypoints") {
        s.Need(3, 3, "waypoints COUNT BRAKE");
        s.Allow({});
        spec.waypointCount = whole(1, "the count", 3, kMaxWaypoints);
        spec.brake = s.Number(2);
        if (!(spec.brake >= 0 && spec.brake < 1000)) s.Fail("the braking distance must be from 0 to below 1000");
    } else if (what == "surface") {
        s.Need(3, 3, "surface road|wall|base|ramp|roof IMAGE [uvscale=METRES]");
        s.Allow({"uvscale"});
        int part = -1;
        for (int i = 0; i < kPartCount; ++i)
            if (s.words[1] == kParts[i]) part = i;
        if (part < 0) s.Fail("surface names road, wall, base, ramp or roof, not " + s.words[1]);
        // Surface statements may repeat, but only once for each part; a file name already set
        // marks the part as given.
        if (!spec.images[part].file.empty()) s.Fail("a second surface " + s.words[1]);
        if (Gen_CleanRelativePath(s.words[2]).empty()) s.Fail("bad image path '" + s.words[2] + "'");
        spec.images[part].file = s.words[2];
        // Metres of surface that one unit of texture coordinate covers: Point divides by it, so at
        // 8 a point 16 m along gets 2.
        spec.images[part].uvScale = s.Option("uvscale", 8.0f);
        if (!(spec.images[part].uvScale > 0)) s.Fail("uvscale must be above 0");
    } else {
        s.Fail("unknown statement " + what);
    }
}

// Checks the places of ramps, start line and grid once the shape is known.
void CheckPlaces(const TrackGenSpec& spec, const GenStatement& last)
{
    // A copy of the last statement, for its source name. Setting its line to that of the item
    // being checked makes the message point at that item.
    GenStatement at = last;
    for (const TrackGenRamp& r : spec.ramps) {
        at.line = r.line;
        // The whole length must fit, half of it on each side of AT: a ramp of 8 m at 50 needs the
        // straight from 46 to 54.
        if (!OnStraight(spec, r.at - r.length * 0.5f, r.at + r.length * 0.5f, nullptr))
            at.Fail("the ramp must lie on a straight");
        // On a road 12 wide, a ramp 4 wide may be offset by up to 4, as 4 + 2 reaches the edge at
        // 6.
        if (std::fabs(r.offset) + r.width * 0.5f > spec.width * 0.5f) at.Fail("the ramp must lie on the road");
    }
    for (const TrackGenPickup& p : spec.pickups) {
        at.line = p.line;
        if (std::fabs(p.offset) > spec.width * 0.5f) at.Fail("the pickup must lie on the road");
    }
    for (const TrackGenPickup& p : spec.lamps) {
        at.line = p.line;
        if (spec.night.empty()) at.Fail("a lamp stands in the night scenes: name them with night first");
        // Lamps may stand beside the road, up to 30 m beyond its edge.
        if (std::fabs(p.offset) > spec.width * 0.5f + 30.0f) at.Fail("the lamp stands too far from the road");
    }
    // Checked here and not in Statement because the reverse statement may follow the night one.
    if (!spec.nightReverse.empty() && spec.reverse.empty()) {
        at.line = spec.nightLine;
        at.Fail("a reversed night scene needs the track's reverse scene");
    }
    int startPiece = -1;
    // A stretch of no length: this only asks whether the start is on a straight, and on which.
    if (!OnStraight(spec, spec.start, spec.start, &startPiece)) last.Fail("the start line must lie on a straight");
    // How far the grid reaches behind the line, matching the places Scene gives out. With 8 karts
    // and a spacing of 6 the last row is row 3, so 3 + 18 + 3 = 24 m, just where the eighth kart
    // stands. CheckFeatures has the same formula; the three must change together.
    const float back = 3.0f + float((spec.gridCount - 1) / 2) * spec.gridSpacing + spec.gridSpacing * 0.5f;
    int gridPiece = -1;
    if (!OnStraight(spec, spec.start - back, spec.start, &gridPiece) || gridPiece != startPiece)
        last.Fail("the grid must lie on the straight of the start line");
}

// A scene item with a single key: a name, a place and a heading in radians. The other two rotation
// angles keep their defaults.
void AddNull(lws::Scene& scene, const std::string& name, const lwo::Vec3& at, float heading)
{
    lws::Item item;
    item.name = name;
    lws::Key key;
    key.position[0] = at.x;
    key.position[1] = at.y;
    key.position[2] = at.z;
    key.rotation[0] = heading;
    item.keys.push_back(key);
    scene.items.push_back(item);
}

std::vector<float> PieceSections(const TrackGenSpec& spec);

// The distances along the lap where the road's sections meet, in order
// from 0: every 10 m or less on the straights, 36 steps a turn, every 2 m
// over hills and jumps (a section at each crest and lip) and along
// shortcuts, and one at each end of a tunnel.
std::vector<float> Sections(const TrackGenSpec& spec)
{
    // Starts from the even division of each piece, then adds distances where something needs a
    // joint. The list may hold duplicates and be out of order until it is sorted and thinned
    // below.
    std::vector<float> out = PieceSections(spec);
    const float lap = TrackGen_LapLength(spec);
    for (const TrackGenRise& r : spec.rises) {
        // A hill of length 40 at 100 covers 80 to 120; a jump with a run of 10 at 100 covers 90 to
        // 110.
        const float from = r.at - (r.jump ? r.length : 0.5f * r.length);
        const float to = r.at + (r.jump ? r.length : 0.5f * r.length);
        // fmod keeps the sign of a negative number, so the lap is added and the result wrapped
        // again: on a lap of 500, -3 becomes 497.
        for (float s = from; s < to; s += kRiseStep) out.push_back(std::fmod(std::fmod(s, lap) + lap, lap));
        // The 2 m steps count from the foot and may miss the top and the far end, so both are
        // added outright.
        out.push_back(std::fmod(std::fmod(r.at, lap) + lap, lap));
        out.push_back(std::fmod(std::fmod(to, lap) + lap, lap));
    }
    for (const TrackGenStretch& t : spec.tunnels) {
        out.push_back(t.from);
        // A tunnel may end exactly at the lap's end, which is section 0.
        out.push_back(std::fmod(t.to, lap));
    }
    // Where a shortcut runs beside the lap, the wall's joints lie close
    // enough together for the gap to open just where it passes.
    for (const TrackGenStretch& t : spec.shortcuts)
        for (float s = t.from - 5.0f; s < t.to + 5.0f; s += kRiseStep)
            out.push_back(std::fmod(std::fmod(s, lap) + lap, lap));
    // Distance 0 begins the first piece and so is always in the list, which makes it the first one
    // kept.
    std::sort(out.begin(), out.end());
    std::vector<float> kept;
    // Keeps a distance only if it is more than 0.25 m past the last one kept, since nearly equal
    // sections would make slivers: of 100, 100.1 and 102 the middle one goes.
    for (float s : out)
        if (s < lap && (kept.empty() || s - kept.back() > 0.25f)) kept.push_back(s);
    // The last section joins section 0 across the lap's end, so the same spacing is kept there. On
    // a lap of 500 a section at 499.9 is dropped.
    if (kept.size() > 1 && lap - kept.back() < 0.25f) kept.pop_back();
    return kept;
}

// Divides each piece evenly and lists its start but not its end, because the end is the start of
// the next piece or, after the last one, section 0.
std::vector<float> PieceSections(const TrackGenSpec& spec)
{
    std::vector<float> out;
    if (!spec.course.empty()) {
        // A bend gets as many steps for its angle as a half turn of an oval.
        float base = 0.0f;
        for (const TrackGenPiece& piece : spec.course) {
            // Rounded up so that no step is longer than allowed: a straight of 25 m gets 3 steps,
            // a bend of 92 degrees gets 19 (36 * 92 / 180 = 18.4). A slight bend still gets 2.
            const int steps = piece.angle == 0.0f
                                  ? int(std::ceil(piece.length / kStraightStep))
                                  : std::max(2, int(std::ceil(kTurnSteps * std::fabs(piece.angle) / kPi)));
            for (int i = 0; i < steps; ++i) out.push_back(base + piece.length * float(i) / float(steps));
            base += piece.length;
        }
        return out;
    }
    const float turn = kPi * spec.radius;
    const int straightSteps = int(std::ceil(spec.straight / kStraightStep));
    float base = 0.0f;
    // Straight, turn, straight, turn: the same order and numbering that FlatAt uses for an oval.
    for (int piece = 0; piece < 4; ++piece) {
        const bool straight = piece % 2 == 0;
        const int steps = straight ? straightSteps : kTurnSteps;
        const float length = straight ? spec.straight : turn;
        for (int i = 0; i < steps; ++i) out.push_back(base + length * float(i) / float(steps));
        base += length;
    }
    return out;
}

} // namespace

// Length of the centre line measured flat; hills and jumps add nothing. An oval with straights of
// 100 and a radius of 30 has 200 + 188.5 = 388.5 m. Distances along the lap are wrapped by this
// value, so it must agree with the piece lengths used by FlatAt and CourseAt.
float TrackGen_LapLength(const TrackGenSpec& spec)
{
    if (spec.course.empty()) return 2.0f * spec.straight + 2.0f * kPi * spec.radius;
    float lap = 0.0f;
    for (const TrackGenPiece& piece : spec.course) lap += piece.length;
    return lap;
}

namespace {

// The place `s` metres into a course (0 <= s below the lap), walking the
// pieces from the origin along +z. Along a bend of signed turn d on radius
// R the heading h grows by d per R metres, and the position follows
// x += R d (cos h0 - cos h), z += R d (sin h - sin h0).
TrackGenPlace CourseAt(const TrackGenSpec& spec, float s)
{
    // Start of the current piece. It stays at height 0, since the bank, and the lift that goes
    // with it, is back to 0 at the end of each bend.
    lwo::Vec3 at{0, 0, 0};
    float heading = 0.0f;
    for (size_t i = 0; i < spec.course.size(); ++i) {
        const TrackGenPiece& piece = spec.course[i];
        const bool last = i + 1 == spec.course.size();
        // The last piece takes whatever is left, held to its own length, so a distance equal to
        // the lap gives the course's end. CheckCourse needs this, and it also absorbs rounding in
        // the subtractions.
        const float t = last ? std::fmin(s, piece.length) : s;
        if (t < piece.length || last) {
            TrackGenPlace p;
            p.piece = int(i);
            p.straight = piece.angle == 0.0f;
            if (p.straight) {
                p.forward = {std::sin(heading), 0.0f, std::cos(heading)};
                p.position = Add(at, Scale(p.forward, t));
                return p;
            }
            // +1 for a right bend, -1 for a left one.
            const float d = piece.angle > 0 ? 1.0f : -1.0f;
            const float h = heading + d * t / piece.radius;
            p.position = {at.x + piece.radius * d * (std::cos(heading) - std::cos(h)), 0.0f,
                          at.z + piece.radius * d * (std::sin(h) - std::sin(heading))};
            p.forward = {std::sin(h), 0.0f, std::cos(h)};
            const float turned = t / piece.radius, whole = std::fabs(piece.angle);
            // Short bends ramp their bank over a third of the angle at each end instead of 60
            // degrees: a bend of 90 uses 30 up, 30 at full bank and 30 down.
            const float ramp = std::fmin(kBankRamp, whole / 3.0f);
            // 0 at either end of the bend, rising to 1 once the ramp is done; the outer fmax
            // catches rounding that would make it slightly negative. 15 degrees into a bend of 90,
            // x is 0.5, and the curve below gives half the bank.
            const float x = std::fmax(std::fmin(1.0f, std::fmin(turned, whole - turned) / ramp), 0.0f);
            const float bank = piece.bank * kDegrees * x * x * (3.0f - 2.0f * x);
            // Positive banks drop the right edge, negative ones the left, so the inside of the
            // bend is the low side either way.
            p.bank = d * bank;
            // Raises the centre so that the low edge stays at height 0. For a width of 12 and a
            // bank of 30 degrees that is 3 m, with the outer edge at 6. The unsigned bank is used,
            // so left bends are lifted too.
            p.position.y = 0.5f * spec.width * std::sin(bank);
            return p;
        }
        // Past this piece: `s` is now counted from the start of the next, and the place and
        // heading move on to its start.
        s -= piece.length;
        if (piece.angle == 0.0f) {
            at = Add(at, Scale({std::sin(heading), 0.0f, std::cos(heading)}, piece.length));
        } else {
            const float d = piece.angle > 0 ? 1.0f : -1.0f;
            const float h = heading + piece.angle;
            at = {at.x + piece.radius * d * (std::cos(heading) - std::cos(h)), 0.0f,
                  at.z + piece.radius * d * (std::sin(h) - std::sin(heading))};
            heading = h;
        }
    }
    // Reached only for an empty course, since the last piece always returns.
    return {};
}

// A course turns once round and ends where it began, along +z.
void CheckCourse(const TrackGenSpec& spec, const GenStatement& last)
{
    GenStatement at = last;
    float turned = 0.0f;
    for (const TrackGenPiece& piece : spec.course) {
        // After the loop this is still the line of the last piece, so the two checks of the whole
        // course report there.
        at.line = piece.line;
        if (piece.angle != 0.0f && !(piece.radius > 0.5f * spec.width))
            at.Fail("the bend's radius must be more than half the road's width");
        turned += piece.angle;
    }
    // The signed angles must come to 360 degrees either way, give or take one. A figure of eight,
    // whose turns cancel to 0, is refused.
    if (std::fabs(std::fabs(turned) - 2.0f * kPi) > kDegrees) {
        char why[96];
        std::snprintf(why, sizeof why, "the course turns %.1f degrees in all, not once round", turned / kDegrees);
        at.Fail(why);
    }
    // Asks CourseAt directly, because TrackGen_At would wrap the full lap to 0 and find the start
    // instead of the end.
    const TrackGenPlace end = CourseAt(spec, TrackGen_LapLength(spec));
    const float gap = std::sqrt(end.position.x * end.position.x + end.position.z * end.position.z);
    // Up to half a metre is let pass, as angles and lengths typed by hand seldom close exactly;
    // the stretch from the last section to section 0 takes it up.
    if (gap > 0.5f) {
        char why[96];
        std::snprintf(why, sizeof why, "the course does not close: it ends %.1f m from its start", gap);
        at.Fail(why);
    }
}

} // namespace

namespace {

// `distance` wrapped into the lap.
float Wrap(float distance, float lap)
{
    // Takes any distance, negative ones too: on a lap of 500, -20 gives 480. A tiny negative
    // distance can round to the lap itself, which CourseAt and FlatAt both treat as the end of the
    // last piece.
    float s = std::fmod(distance, lap);
    if (s < 0) s += lap;
    return s;
}

// The signed distance from `from` to `s` along the lap, the shorter way.
float Apart(float s, float from, float lap)
{
    // On a lap of 500, 10 lies 20 past 490, and 480 lies 40 before 20, which gives -40.
    float d = Wrap(s - from, lap);
    if (d > 0.5f * lap) d -= lap;
    return d;
}

// Goes from 0 to 1 with no slope at either end; meant for x from 0 to 1 only.
float Smooth(float x) { return x * x * (3.0f - 2.0f * x); }

// The place on the flat lap (no hills or jumps), `s` within the lap.
TrackGenPlace FlatAt(const TrackGenSpec& spec, float s);

} // namespace

// Height that the hills and jumps add to the road at a distance. Each rise is measured the shorter
// way round, so one near the start line works across the lap's end. Rises that overlap add up.
float TrackGen_Rise(const TrackGenSpec& spec, float distance)
{
    const float lap = TrackGen_LapLength(spec);
    float h = 0.0f;
    for (const TrackGenRise& r : spec.rises) {
        const float d = Apart(distance, r.at, lap);
        if (!r.jump) {
            // A whole cosine wave: full height at the crest, half of it a quarter of the length
            // away, and level where the hill begins and ends.
            if (std::fabs(d) < 0.5f * r.length) h += 0.5f * r.height * (1.0f + std::cos(2.0f * kPi * d / r.length));
        } else if (d > -r.length && d <= 0.0f) {
            // Ever steeper up to the lip.
            const float x = (d + r.length) / r.length;
            // With a run of 10, 5 m before the lip x is 0.5 and the road is at a quarter of the
            // height. The slope is greatest at the lip, where d = 0 still belongs to this side and
            // gives the full height.
            h += r.height * x * x;
        } else if (d > 0.0f && d < r.length) {
            // Beyond the lip the road sinks back smoothly over another run's length.
            h += r.height * (1.0f - Smooth(d / r.length));
        }
    }
    return h;
}

// The place at any distance along the lap, wrapped if it is negative or beyond the end. A hill or
// jump changes only the height: the direction stays horizontal, which FlatRight and Heading count
// on.
TrackGenPlace TrackGen_At(const TrackGenSpec& spec, float distance)
{
    const float s = Wrap(distance, TrackGen_LapLength(spec));
    TrackGenPlace p = FlatAt(spec, s);
    if (!spec.rises.empty()) p.position.y += TrackGen_Rise(spec, s);
    return p;
}

namespace {

// An oval is centred on the origin. It starts at x = -R at the near end of the left straight,
// drives along +z and turns right at both ends. A course is handed to CourseAt.
TrackGenPlace FlatAt(const TrackGenSpec& spec, float s)
{
    if (!spec.course.empty()) return CourseAt(spec, s);
    const float S = spec.straight, R = spec.radius, turn = kPi * R;
    TrackGenPlace p;
    // Stays negative on the straights; on a turn it is the angle driven so far, from 0 to pi.
    float phi = -1.0f;
    if (s < S) {
        p.piece = 0;
        p.position = {-R, 0.0f, -0.5f * S + s};
        p.forward = {0, 0, 1};
    } else if (s < S + turn) {
        p.piece = 1;
        phi = (s - S) / R;
        p.position = {-R * std::cos(phi), 0.0f, 0.5f * S + R * std::sin(phi)};
        p.forward = {std::sin(phi), 0.0f, std::cos(phi)};
    } else if (s < 2.0f * S + turn) {
        p.piece = 2;
        p.position = {R, 0.0f, 0.5f * S - (s - S - turn)};
        p.forward = {0, 0, -1};
    } else {
        p.piece = 3;
        phi = (s - 2.0f * S - turn) / R;
        p.position = {R * std::cos(phi), 0.0f, -0.5f * S - R * std::sin(phi)};
        p.forward = {-std::sin(phi), 0.0f, -std::cos(phi)};
    }
    p.straight = p.piece % 2 == 0;
    if (phi >= 0.0f) {
        // Same ramp as in CourseAt, but always the full 60 degrees at each end, as a half turn has
        // room for it.
        const float x = std::fmax(std::fmin(1.0f, std::fmin(phi, kPi - phi) / kBankRamp), 0.0f);
        p.bank = spec.bank * kDegrees * x * x * (3.0f - 2.0f * x);
        // Lifted so that the inner edge stays on the ground.
        p.position.y = 0.5f * spec.width * std::sin(p.bank);
    }
    return p;
}

// Distance seen from above; heights are ignored.
float Distance2D(const lwo::Vec3& a, const lwo::Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// +1 when the lap turns right once round (its inside on the right), -1 left.
float InsideSide(const TrackGenSpec& spec)
{
    float turned = 0.0f;
    for (const TrackGenPiece& piece : spec.course) turned += piece.angle;
    return spec.course.empty() || turned > 0.0f ? 1.0f : -1.0f;
}

// A shortcut's centre line: a curve leaving the lap's centre line along it
// at FROM and joining it again along it at TO, in steps of about 2.5 m.
struct ShortcutPath {
    std::vector<lwo::Vec3> points;
    float length = 0;
    float side = 0; // +1 it bulges to the right of the lap at FROM, -1 left
};

ShortcutPath Shortcut(const TrackGenSpec& spec, const TrackGenStretch& cut)
{
    // Builds a cubic Bezier curve from FROM to TO. Its two inner control points lie along the
    // lap's direction at each end, 0.4 of the straight distance away, so a driver leaves and
    // rejoins without a kink.
    const TrackGenPlace a = TrackGen_At(spec, cut.from), b = TrackGen_At(spec, cut.to);
    const float chord = Distance2D(a.position, b.position);
    const float reach = chord * 0.4f;
    const lwo::Vec3 p0 = a.position, p1 = Add(a.position, Scale(a.forward, reach)),
                    p2 = Add(b.position, Scale(b.forward, -reach)), p3 = b.position;
    // The straight distance plus one reach stands in for the curve's length: ends 50 m apart give
    // (50 + 20) / 2.5 = 28 steps. Very short ones still get 8.
    const int steps = std::max(8, int(std::ceil((chord + reach) / 2.5f)));
    ShortcutPath path;
    for (int i = 0; i <= steps; ++i) {
        const float t = float(i) / float(steps), u = 1.0f - t;
        lwo::Vec3 q = Add(Add(Scale(p0, u * u * u), Scale(p1, 3.0f * u * u * t)),
                          Add(Scale(p2, 3.0f * u * t * t), Scale(p3, t * t * t)));
        // The height runs evenly from one end to the other and doesn't follow the hills of the lap
        // beside it.
        q.y = u * a.position.y + t * b.position.y;
        if (i > 0) path.length += Distance2D(q, path.points.back());
        path.points.push_back(q);
    }
    const lwo::Vec3 mid = path.points[path.points.size() / 2];
    const lwo::Vec3 right = FlatRight(a.forward);
    // Which side the curve's middle lies on, seen along the lap at FROM; dead straight counts as
    // right.
    path.side = (mid.x - a.position.x) * right.x + (mid.z - a.position.z) * right.z >= 0.0f ? 1.0f : -1.0f;
    return path;
}

// Half the room a road takes across: its half width, the gap to its wall
// and the wall.
float Shoulder(const TrackGenSpec& spec, float width) { return 0.5f * width + kWallGap + spec.wallThickness; }

// An explicit start= wins; otherwise the reversed race uses the forward start line, whichever
// order the two statements came in.
float ReverseStart(const TrackGenSpec& spec) { return spec.reverseStartGiven ? spec.reverseStart : spec.start; }

// Checks hills, jumps, tunnels, shortcuts, cameras and the reversed grid
// once the shape is known.
void CheckFeatures(const TrackGenSpec& spec, const GenStatement& last)
{
    GenStatement at = last;
    const float lap = TrackGen_LapLength(spec);
    for (const TrackGenStretch& t : spec.tunnels) {
        at.line = t.line;
        if (t.to > lap) at.Fail("the tunnel ends beyond the lap");
        // Tunnel walls reach up to the roof, so the roof has to be above the normal wall height.
        if (t.size < 3.0f || t.size <= spec.wallHeight) at.Fail("a tunnel is at least 3 m high and above the walls");
        // The jump covers a run's length on each side of its lip, and the two stretches overlap
        // when the jump's end is less than the tunnel's length plus two runs past FROM. For a
        // tunnel from 100 to 150, a jump at 95 with a run of 10 ends 5 m past FROM, below 70, and
        // fails; one at 200 ends 110 past it and passes.
        for (const TrackGenRise& r : spec.rises)
            if (r.jump && Wrap(r.at + r.length - t.from, lap) < t.to - t.from + 2.0f * r.length)
                at.Fail("a jump lies in the tunnel");
    }
    const float inside = InsideSide(spec);
    for (const TrackGenStretch& cut : spec.shortcuts) {
        at.line = cut.line;
        if (cut.to > lap) at.Fail("the shortcut ends beyond the lap");
        if (cut.size > spec.width) at.Fail("a shortcut is no wider than the road");
        for (float end : {cut.from, cut.to}) {
            // Shortcut roads are laid without any bank, so an end on a banked or raised stretch
            // would leave a step.
            const TrackGenPlace p = TrackGen_At(spec, end);
            if (std::fabs(p.position.y) > 0.01f || std::fabs(p.bank) > 1e-4f)
                at.Fail("the shortcut must leave and rejoin the lap on level road");
        }
        const ShortcutPath path = Shortcut(spec, cut);
        // Only the inner wall of the lap is opened for shortcuts in TrackGen_Build; one on the
        // outside would run into a closed wall.
        if (path.side != inside) at.Fail("the shortcut must cut across the inside of the lap");
        // It must save more than 5 m: where the lap has 120 m between the ends, the shortcut must
        // be under 115.
        if (!(path.length < cut.to - cut.from - 5.0f)) {
            char why[128];
            std::snprintf(why, sizeof why, "the shortcut is %.0f m, no shorter than the lap's %.0f m between its ends",
                          path.length, cut.to - cut.from);
            at.Fail(why);
        }
        // Clear of the road before and after it (not of its own ends).
        const float clear = Shoulder(spec, spec.width) + Shoulder(spec, cut.size);
        for (float s = 0.0f; s < lap; s += kRiseStep) {
            // Skips the lap from `clear` before FROM to `clear` beyond TO, where the two roads are
            // bound to be close. The rest is sampled every 2 m against each point of the curve.
            if (Wrap(s - cut.from, lap) <= cut.to - cut.from + clear || Wrap(cut.from - s, lap) < clear) continue;
            const TrackGenPlace p = TrackGen_At(spec, s);
            for (const lwo::Vec3& q : path.points)
                if (Distance2D(p.position, q) < clear) at.Fail("the shortcut crosses the road");
        }
    }
    // Camera offset and base margin are both measured from the wall's outer face, so they can be
    // compared directly.
    if (spec.cameraCount > 0 && !(spec.cameraOffset + 1.0f < spec.margin))
        last.Fail("the cameras stand on the base: their offset is at least a metre below its margin");
    const float back = 3.0f + float((spec.gridCount - 1) / 2) * spec.gridSpacing + spec.gridSpacing * 0.5f;
    // Samples every half metre, from a metre behind the grid to a metre past the line.
    for (float s = -back - 1.0f; s <= 1.0f; s += 0.5f)
        if (TrackGen_Rise(spec, spec.start + s) > 0.0f) last.Fail("a hill or jump reaches the grid");
    if (!spec.reverse.empty()) {
        // Driven the other way, the grid waits at larger distances than its line, so the stretch
        // runs from the start to start + back.
        const float start = ReverseStart(spec);
        int startPiece = -1, gridPiece = -1;
        if (!OnStraight(spec, start, start, &startPiece)) last.Fail("the reversed start line must lie on a straight");
        if (!OnStraight(spec, start, start + back, &gridPiece) || gridPiece != startPiece)
            last.Fail("the reversed grid must lie on the straight of its start line");
        for (float s = -1.0f; s <= back + 1.0f; s += 0.5f)
            if (TrackGen_Rise(spec, start + s) > 0.0f) last.Fail("a hill or jump reaches the reversed grid");
    }
}

} // namespace

// Reads the whole text into a local spec and hands it over only at the end, so on failure the
// caller's spec is untouched and `error`, if given, holds the message.
bool TrackGen_Parse(const std::string& text, const std::string& source, TrackGenSpec& spec, std::string* error)
{
    TrackGenSpec parsed;
    std::set<std::string> seen;
    GenStatement last;
    last.source = source;
    try {
        for (const GenSpecLine& line : Gen_SpecLines(text)) {
            const GenStatement s = Gen_Statement(line, source);
            Statement(s, parsed, seen);
            // Failures found after the loop have no statement of their own and are reported at the
            // last one read.
            last = s;
        }
        const bool course = !parsed.course.empty();
        if (seen.count("oval") && (course || seen.count("width")))
            last.Fail("a track is an oval or a course of straights and bends with its width, not both");
        // Checked in this order, so a text with no statements is told that the track is missing.
        for (const char* needed : {"track", course ? "width" : "oval", "wall", "base", "start", "grid", "waypoints"})
            if (!seen.count(needed)) last.Fail(std::string("the track has no ") + needed + " statement");
        // The course must close before anything is placed along it.
        if (course) CheckCourse(parsed, last);
        // The road is built in sections of at most 10 m: a lap beyond any
        // track's length would only exhaust the memory.
        if (!(TrackGen_LapLength(parsed) <= kLongestLap)) last.Fail("the lap is longer than 20 km");
        // Both walk or measure the lap, so they come after the limit on its length.
        CheckPlaces(parsed, last);
        CheckFeatures(parsed, last);
    } catch (const GenStatementError& e) {
        if (error) *error = e.text;
        return false;
    }
    spec = std::move(parsed);
    return true;
}

namespace {

// Adds a point and, if the style names a texture map, its coordinates, given in metres and divided
// by the style's scale. Styles without a map, as all the collision styles are, get the bare point.
uint32_t Point(lwo::Layer& layer, const lwo::Vec3& p, float u, float v, const lwo::ShapeStyle& style)
{
    const uint32_t index = uint32_t(layer.points.size());
    layer.points.push_back(p);
    if (!style.uvMap.empty()) {
        lwo::VertexMap* map = nullptr;
        for (lwo::VertexMap& m : layer.maps)
            if (m.type == "TXUV" && m.name == style.uvMap) map = &m;
        if (map == nullptr) {
            layer.maps.push_back({"TXUV", style.uvMap, 2, {}});
            // Fetched after the push_back, which may move the maps and would leave an earlier
            // pointer dangling.
            map = &layer.maps.back();
        }
        map->values.push_back({index, lwo::kNone, {u / style.uvScale, v / style.uvScale}});
    }
    return index;
}

// A quad of four points, its corners turned so that it faces `front`.
void Quad(lwo::Layer& layer, std::vector<uint32_t> corners, const lwo::Vec3& front, uint32_t surface)
{
    // The points must already be in the layer; nothing is added to it while these references are
    // held.
    const lwo::Vec3& a = layer.points[corners[0]];
    const lwo::Vec3& b = layer.points[corners[1]];
    const lwo::Vec3& c = layer.points[corners[2]];
    const lwo::Vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, bc{c.x - b.x, c.y - b.y, c.z - b.z};
    const lwo::Vec3 n{ab.y * bc.z - ab.z * bc.y, ab.z * bc.x - ab.x * bc.z, ab.x * bc.y - ab.y * bc.x};
    // Only the sign counts, so `front` needn't have length 1. The facing is judged from the first
    // three corners, which is enough for a quad that is nearly flat.
    if (n.x * front.x + n.y * front.y + n.z * front.z < 0.0f) std::reverse(corners.begin(), corners.end());
    layer.polygons.push_back({std::move(corners), surface});
}

// A wall along `feet` (its centre line on the ground), each joint reaching
// up to its own top, `thickness` thick: both sides and the top as one
// strip, closed round the loop or open with its two ends capped. Every
// joint is turned halfway between its two stretches, so that something
// sliding along a side finds no edge to catch on.
void Fence(lwo::Layer& layer, const std::vector<lwo::Vec3>& feet, const std::vector<float>& tops, float thickness,
           bool closed, const lwo::ShapeStyle& style)
{
    const size_t n = feet.size();
    // Too few joints make no wall and no error; a run of a single joint just vanishes.
    if (n < 2 || (closed && n < 3)) return;
    struct Joint {
        uint32_t corner[4]; // left foot, left top, right foot, right top
        lwo::Vec3 side;
    };
    std::vector<Joint> joints;
    float travelled = 0.0f;
    // A closed wall gets its first joint a second time at the end, with its own points. There v is
    // the full length travelled; sharing the first points would squeeze the whole texture back to
    // 0 over the last stretch.
    const size_t count = closed ? n + 1 : n;
    for (size_t k = 0; k < count; ++k) {
        const size_t i = k % n;
        const lwo::Vec3& p = feet[i];
        if (k > 0) travelled += Distance2D(p, feet[k - 1]);
        // An open wall's end has a neighbour on one side only and uses itself for the other, so
        // the end is square to its one stretch.
        const lwo::Vec3& before = closed || i > 0 ? feet[(i + n - 1) % n] : p;
        const lwo::Vec3& after = closed || i + 1 < n ? feet[(i + 1) % n] : p;
        lwo::Vec3 tangent{after.x - before.x, 0.0f, after.z - before.z};
        const float length = std::hypot(tangent.x, tangent.z);
        // The lower limit avoids dividing by 0 when the neighbours coincide.
        tangent = Scale(tangent, 1.0f / std::fmax(length, 1e-6f));
        Joint j{};
        j.side = {tangent.z, 0.0f, -tangent.x};
        // `tops` holds absolute heights, not heights above the foot.
        const float height = tops[i] - p.y;
        for (int c = 0; c < 4; ++c) {
            // Bit 1 of c picks the right side and bit 0 the top, which gives the corner order
            // noted in Joint.
            const float across = (c & 2) ? 0.5f * thickness : -0.5f * thickness;
            lwo::Vec3 at = Add(p, Scale(j.side, across));
            at.y += (c & 1) ? height : 0.0f;
            // u up the side (and across the top), v along the wall.
            j.corner[c] = Point(layer, at, (c & 1) ? height : 0.0f, travelled, style);
        }
        joints.push_back(j);
    }
    const lwo::Vec3 up{0, 1, 0};
    for (size_t k = 0; k + 1 < joints.size(); ++k) {
        const Joint& a = joints[k];
        const Joint& b = joints[k + 1];
        // Sum of both joints' right sides, used only as the direction the faces look: the left
        // face gets its opposite. The underside is left out, as it is below the ground.
        const lwo::Vec3 side = Add(a.side, b.side);
        Quad(layer, {a.corner[0], a.corner[1], b.corner[1], b.corner[0]}, Scale(side, -1.0f), style.surface);
        Quad(layer, {a.corner[2], a.corner[3], b.corner[3], b.corner[2]}, side, style.surface);
        Quad(layer, {a.corner[1], a.corner[3], b.corner[3], b.corner[1]}, up, style.surface);
    }
    if (!closed) {
        const Joint& first = joints.front();
        const Joint& last = joints.back();
        // The side direction turned by a quarter: `back` points against the wall's travel at its
        // first joint, `ahead` along it at the last.
        const lwo::Vec3 back{first.side.z, 0.0f, -first.side.x}, ahead{-last.side.z, 0.0f, last.side.x};
        Quad(layer, {first.corner[0], first.corner[1], first.corner[3], first.corner[2]}, back, style.surface);
        Quad(layer, {last.corner[0], last.corner[1], last.corner[3], last.corner[2]}, ahead, style.surface);
    }
}

// The runs of consecutive kept joints round a loop of `n` (all kept: one
// closed run), each as its list of joint numbers.
std::vector<std::vector<size_t>> Runs(const std::vector<bool>& kept, bool* closed)
{
    const size_t n = kept.size();
    std::vector<std::vector<size_t>> runs;
    *closed = std::all_of(kept.begin(), kept.end(), [](bool k) { return k; });
    // An empty list also counts as all kept and gives one empty run, which Fence ignores.
    if (*closed) {
        runs.emplace_back();
        for (size_t i = 0; i < n; ++i) runs.back().push_back(i);
        return runs;
    }
    // Start just after a dropped joint so that no run wraps apart.
    size_t first = 0;
    while (kept[first]) ++first;
    // Goes once round from the joint after the dropped one. With joints 0, 1 and 3 kept and 2
    // dropped, it visits 3, 0, 1, 2 and finds the single run 3, 0, 1.
    for (size_t k = 1; k <= n; ++k) {
        const size_t i = (first + k) % n;
        if (!kept[i]) continue;
        if (!kept[(i + n - 1) % n] || runs.empty()) runs.emplace_back();
        runs.back().push_back(i);
    }
    return runs;
}

// A millimetre of slack at both ends takes in the sections placed exactly there in spite of
// rounding.
bool InTunnel(const TrackGenSpec& spec, float s)
{
    for (const TrackGenStretch& t : spec.tunnels)
        if (s >= t.from - 1e-3f && s <= t.to + 1e-3f) return true;
    return false;
}

// The first tunnel that covers the place decides; 0 means there is none.
float TunnelHeight(const TrackGenSpec& spec, float s)
{
    for (const TrackGenStretch& t : spec.tunnels)
        if (s >= t.from - 1e-3f && s <= t.to + 1e-3f) return t.size;
    return 0.0f;
}

// The level scene of the lap driven forward or the other way round.
lws::Scene Scene(const TrackGenSpec& spec, bool reverse, bool night = false)
{
    lws::Scene scene;
    // Distances from the start are multiplied by this, so the reversed race uses the same lap
    // counted backwards.
    const float way = reverse ? -1.0f : 1.0f;
    const float start = reverse ? ReverseStart(spec) : spec.start;
    AddNull(scene, night ? spec.nightGround : spec.ground, {0, 0, 0}, 0.0f);
    for (int k = 0; k < spec.gridCount; ++k) {
        const int row = k / 2, column = k % 2;
        // Karts stand two to a row, the second of each half a spacing further back. With a spacing
        // of 6 the fourth (k = 3) is in row 1, column 1, so 3 + 6 + 3 = 12 m behind the line.
        const TrackGenPlace p = TrackGen_At(
            spec, start - way * (3.0f + float(row) * spec.gridSpacing + float(column) * 0.5f * spec.gridSpacing));
        const lwo::Vec3 travel = Scale(p.forward, way);
        // A quarter of the width from the middle: the first column on the driver's left, the
        // second on the right, in either direction.
        lwo::Vec3 at = Add(p.position, Scale(FlatRight(travel), (column ? 0.25f : -0.25f) * spec.width));
        at.y += kAboveRoad;
        AddNull(scene, "__TruckPosition" + std::to_string(k + 1), at, Heading(travel));
    }
    const float lap = TrackGen_LapLength(spec);
    // The width written into the waypoint names stays a metre inside each edge of the road and is
    // never below 1.
    const long width = std::lround(std::fmax(spec.width - 2.0f, 1.0f));
    for (int n = 1; n <= spec.waypointCount; ++n) {
        // Waypoints are spread evenly round the lap, the first one 4 m past the start line.
        const TrackGenPlace p =
            TrackGen_At(spec, start + way * (4.0f + float(n - 1) * lap / float(spec.waypointCount)));
        lwo::Vec3 at = p.position;
        at.y += kAboveRoad;
        char name[96];
        // The numbers travel inside the name: the waypoint's own, the width, the braking distance
        // and 1 on a straight or 0 on a turn.
        std::snprintf(name, sizeof name, "__Waypoint%d_%ld_%ld_%d_1", n, width, std::lround(spec.brake),
                      p.straight ? 1 : 0);
        // The route drives along each waypoint's backward axis.
        AddNull(scene, name, at, Heading(Scale(p.forward, -way)));
    }
    for (const TrackGenPickup& k : spec.pickups) {
        const TrackGenPlace p = TrackGen_At(spec, k.at);
        // The offset counts to the right of the forward lap, also in the reversed scene, so
        // pickups keep their places and only face the other way.
        lwo::Vec3 at = Add(p.position, Scale(FlatRight(p.forward), k.offset));
        at.y += 1.0f;
        AddNull(scene, k.type, at, Heading(Scale(p.forward, way)));
    }
    // Trackside cameras outside the lap's outer edge, in driving order.
    const float outside = -InsideSide(spec);
    for (int n = 1; n <= spec.cameraCount; ++n) {
        // Spread evenly from the start line on, in driving order, and wrapped so that the distance
        // can be compared with the tunnels.
        float s = Wrap(start + way * float(n - 1) * lap / float(spec.cameraCount), lap);
        // A camera in a tunnel, or within 5 m of one, moves to 5 m before the mouth the driver
        // enters by: FROM when driving forward, TO in reverse.
        for (const TrackGenStretch& t : spec.tunnels)
            if (s >= t.from - 5.0f && s <= t.to + 5.0f) s = reverse ? Wrap(t.to + 5.0f, lap) : Wrap(t.from - 5.0f, lap);
        const TrackGenPlace p = TrackGen_At(spec, s);
        lwo::Vec3 at =
            Add(p.position, Scale(FlatRight(p.forward), outside * (Shoulder(spec, spec.width) + spec.cameraOffset)));
        at.y = p.position.y + spec.cameraHeight;
        AddNull(scene, "__Fixed_Camera" + std::to_string(n), at, Heading(Scale(p.forward, way)));
    }
    if (night)
        for (const TrackGenPickup& k : spec.lamps) {
            // Placed and turned by the forward lap in both night scenes, so a lamp stands the same
            // whichever way the race goes.
            const TrackGenPlace p = TrackGen_At(spec, k.at);
            AddNull(scene, k.type, Add(p.position, Scale(FlatRight(p.forward), k.offset)), Heading(p.forward));
        }
    return scene;
}

} // namespace

TrackGenOutput TrackGen_Build(const TrackGenSpec& spec)
{
    TrackGenOutput out;
    // Surfaces in part order, the same in both objects; the visual's carry
    // their images.
    const float colours[kPartCount][3] = {
        {0.35f, 0.35f, 0.38f}, {0.8f, 0.75f, 0.7f}, {0.3f, 0.55f, 0.25f}, {0.85f, 0.6f, 0.2f}, {0.3f, 0.28f, 0.26f}};
    const char* names[kPartCount] = {"Road", "Wall", "Base", "Ramp", "Roof"};
    lwo::ShapeStyle visualStyle[kPartCount], plainStyle[kPartCount];
    for (int i = 0; i < kPartCount; ++i) {
        lwo::Surface surface;
        surface.name = names[i];
        surface.colour = {colours[i][0], colours[i][1], colours[i][2]};
        // Copied before the image is added, so the collision model's surfaces have a name and
        // colour but no texture.
        out.collision.surfaces.push_back(surface);
        plainStyle[i].surface = uint32_t(i);
        visualStyle[i].surface = uint32_t(i);
        if (!spec.images[i].file.empty()) {
            lwo::Clip clip;
            clip.still = spec.images[i].file;
            out.visual.clips.push_back(clip);
            lwo::TextureBlock block;
            // The size after the push, so clips are numbered from 1.
            block.clip = uint32_t(out.visual.clips.size());
            block.uvMap = std::string(names[i]) + "UV";
            surface.blocks.push_back(block);
            visualStyle[i].uvMap = block.uvMap;
            visualStyle[i].uvScale = spec.images[i].uvScale;
        }
        out.visual.surfaces.push_back(surface);
    }
    out.visual.layers.resize(1);
    out.collision.layers.resize(1);
    // Runs one builder on both models, so the collision shape matches the visual one point for
    // point; they differ only in style.
    auto both = [&](int part, auto add) {
        add(out.visual.layers[0], visualStyle[part]);
        add(out.collision.layers[0], plainStyle[part]);
    };

    // `sections`, `places` and `line` run in step: the walls and roofs below look up all three by
    // the same index, so their joints line up with the road's.
    const std::vector<float> sections = Sections(spec);
    std::vector<TrackGenPlace> places;
    std::vector<lwo::RibbonPoint> line;
    for (float s : sections) {
        places.push_back(TrackGen_At(spec, s));
        line.push_back({places.back().position, places.back().bank});
    }
    both(0, [&](lwo::Layer& l, const lwo::ShapeStyle& st) { lwo::AddRibbon(l, line, spec.width, true, st); });

    // The shortcuts: their roads just below the lap's where they overlap it
    // (the base's top lies lower still).
    std::vector<ShortcutPath> cuts;
    for (const TrackGenStretch& cut : spec.shortcuts) {
        // Computed the same way as in CheckFeatures, so what is built is the path that was
        // checked.
        cuts.push_back(Shortcut(spec, cut));
        std::vector<lwo::RibbonPoint> road;
        // Taken by value: the lowering must not reach `cuts`, whose heights the walls use.
        for (lwo::Vec3 q : cuts.back().points) {
            q.y -= 0.01f; // between the lap's road and the base
            road.push_back({q, 0.0f});
        }
        both(0, [&](lwo::Layer& l, const lwo::ShapeStyle& st) { lwo::AddRibbon(l, road, cut.size, false, st); });
    }

    // Walls beside both edges, standing on the ground and reaching the wall
    // height above the road's edge (up to the roof in a tunnel). A wall is
    // open where a shortcut leaves through it; the shortcuts have walls of
    // their own where they run apart from the lap.
    const float t = spec.wallThickness;
    const float inside = InsideSide(spec);
    for (float side : {-1.0f, 1.0f}) {
        std::vector<lwo::Vec3> feet;
        std::vector<float> tops;
        std::vector<bool> kept;
        for (size_t k = 0; k < sections.size(); ++k) {
            const TrackGenPlace& p = places[k];
            const lwo::Vec3 right = FlatRight(p.forward);
            // The edge of the banked road, then out past it.
            const float halfAcross = 0.5f * spec.width * std::cos(p.bank);
            // With a positive bank the right edge is the low one: for a width of 12 and 30 degrees
            // the centre is at 3, the right edge at 0 and the left at 6.
            const float edgeHeight = p.position.y - side * 0.5f * spec.width * std::sin(p.bank);
            lwo::Vec3 at = Add(p.position, Scale(right, side * (halfAcross + kWallGap + 0.5f * t)));
            // Feet stay at one depth even under hills and banked edges, so the wall also closes
            // off the drop beside a raised road.
            at.y = -kWallSink;
            feet.push_back(at);
            tops.push_back(edgeHeight + (InTunnel(spec, sections[k]) ? TunnelHeight(spec, sections[k]) + kRoofThickness
                                                                     : spec.wallHeight));
            bool open = false;
            // Only the inner wall can open. A joint is dropped when it comes closer to a
            // shortcut's centre line than half its width plus the gap and the wall thickness.
            for (size_t c = 0; c < cuts.size() && side == inside; ++c)
                for (const lwo::Vec3& q : cuts[c].points)
                    open = open || Distance2D(q, at) < 0.5f * spec.shortcuts[c].size + kWallGap + t;
            kept.push_back(!open);
        }
        bool closed = false;
        // Each run becomes a wall of its own, with capped ends at the openings; with no openings
        // there is one closed loop.
        for (const std::vector<size_t>& run : Runs(kept, &closed)) {
            std::vector<lwo::Vec3> f;
            std::vector<float> h;
            for (size_t i : run) {
                f.push_back(feet[i]);
                h.push_back(tops[i]);
            }
            both(1, [&](lwo::Layer& l, const lwo::ShapeStyle& st) { Fence(l, f, h, t, closed, st); });
        }
    }
    for (size_t c = 0; c < cuts.size(); ++c) {
        const float w = spec.shortcuts[c].size;
        const std::vector<lwo::Vec3>& pts = cuts[c].points;
        for (float side : {-1.0f, 1.0f}) {
            std::vector<lwo::Vec3> feet;
            std::vector<float> tops;
            std::vector<bool> kept;
            for (size_t i = 0; i < pts.size(); ++i) {
                // The direction at a point comes from its neighbours on both sides, or from the
                // one it has at the path's ends.
                const lwo::Vec3& a = pts[i > 0 ? i - 1 : i];
                const lwo::Vec3& b = pts[i + 1 < pts.size() ? i + 1 : i];
                lwo::Vec3 forward{b.x - a.x, 0.0f, b.z - a.z};
                forward = Scale(forward, 1.0f / std::fmax(std::hypot(forward.x, forward.z), 1e-6f));
                lwo::Vec3 at = Add(pts[i], Scale(FlatRight(forward), side * (0.5f * w + kWallGap + 0.5f * t)));
                at.y = -kWallSink;
                // Apart from the lap: clear of its road and its walls.
                bool apart = true;
                // Measured to the lap's section points and not to the lines between them, which is
                // one reason Sections places them 2 m apart along a shortcut.
                for (const TrackGenPlace& p : places)
                    apart = apart && Distance2D(p.position, at) > Shoulder(spec, spec.width) + 0.5f * t;
                feet.push_back(at);
                tops.push_back(pts[i].y + spec.wallHeight);
                kept.push_back(apart);
            }
            kept.push_back(false); // the path is open: never one loop
            // Fillers that keep the three lists equally long. Their joint is never kept, so no run
            // includes them.
            feet.push_back({});
            tops.push_back(0.0f);
            bool closed = false;
            for (const std::vector<size_t>& run : Runs(kept, &closed)) {
                if (run.size() < 2) continue;
                std::vector<lwo::Vec3> f;
                std::vector<float> h;
                for (size_t i : run) {
                    f.push_back(feet[i]);
                    h.push_back(tops[i]);
                }
                both(1, [&](lwo::Layer& l, const lwo::ShapeStyle& st) { Fence(l, f, h, t, false, st); });
            }
        }
    }

    // Tunnel roofs: resting on the walls, seen from below and from above.
    for (const TrackGenStretch& tunnel : spec.tunnels) {
        std::vector<lwo::RibbonPoint> under, over;
        for (size_t k = 0; k < sections.size(); ++k) {
            // Uses the same slack as InTunnel, so the roof covers the same sections whose walls
            // were raised.
            if (sections[k] < tunnel.from - 1e-3f || sections[k] > tunnel.to + 1e-3f) continue;
            lwo::Vec3 q = places[k].position;
            q.y += tunnel.size;
            under.push_back({q, places[k].bank});
            q.y += kRoofThickness;
            over.push_back({q, places[k].bank});
        }
        // A tunnel that ends with the lap has its last section at distance 0, which the loop above
        // can't match to TO; it is added at the end to keep the ribbon in order.
        if (tunnel.to >= TrackGen_LapLength(spec) - 1e-3f) {
            lwo::Vec3 q = places[0].position;
            q.y += tunnel.size;
            under.push_back({q, places[0].bank});
            q.y += kRoofThickness;
            over.push_back({q, places[0].bank});
        }
        // Wide enough to reach the outer faces of both walls.
        const float span = spec.width + 2.0f * (kWallGap + t);
        both(4, [&](lwo::Layer& l, const lwo::ShapeStyle& st) {
            // Marks where the lower ribbon's polygons begin, so that only those are turned round
            // to face down into the tunnel.
            const size_t first = l.polygons.size();
            lwo::AddRibbon(l, under, span, false, st);
            for (size_t i = first; i < l.polygons.size(); ++i)
                std::reverse(l.polygons[i].corners.begin(), l.polygons[i].corners.end());
            lwo::AddRibbon(l, over, span, false, st);
        });
    }

    // The base: its top just below the road.
    const float half = spec.radius + 0.5f * spec.width + kWallGap + t + spec.margin;
    // Half the depth below the top, so that the box's upper face lies kBaseBelowRoad under height
    // 0 whatever its depth.
    lwo::Vec3 baseCentre{0.0f, -kBaseBelowRoad - 0.5f * spec.baseDepth, 0.0f};
    // For straights of 100, radius 30, width 12, walls of 0.5 and a margin of 20, `half` is 56.7
    // and the base 113.4 by 213.4. A course replaces this centre and these two sides below.
    lwo::Vec3 baseSize{2.0f * half, spec.baseDepth, spec.straight + 2.0f * half};
    if (!spec.course.empty()) {
        // The centre line's bounds, out past the walls by the margin.
        const float reach = 0.5f * spec.width + kWallGap + t + spec.margin;
        float lo[2] = {line[0].position.x, line[0].position.z}, hi[2] = {lo[0], lo[1]};
        for (const lwo::RibbonPoint& q : line) {
            lo[0] = std::fmin(lo[0], q.position.x), hi[0] = std::fmax(hi[0], q.position.x);
            lo[1] = std::fmin(lo[1], q.position.z), hi[1] = std::fmax(hi[1], q.position.z);
        }
        baseCentre.x = 0.5f * (lo[0] + hi[0]);
        baseCentre.z = 0.5f * (lo[1] + hi[1]);
        baseSize.x = hi[0] - lo[0] + 2.0f * reach;
        baseSize.z = hi[1] - lo[1] + 2.0f * reach;
    }
    both(2, [&](lwo::Layer& l, const lwo::ShapeStyle& st) { lwo::AddBox(l, baseCentre, baseSize, st); });

    for (const TrackGenRamp& r : spec.ramps) {
        // The ramp rises along the forward lap, in the reversed race too, since both share one
        // model.
        const TrackGenPlace p = TrackGen_At(spec, r.at);
        lwo::Vec3 centre = Add(p.position, Scale(FlatRight(p.forward), r.offset));
        centre.y += 0.01f; // clear of the road's own triangles
        both(3, [&](lwo::Layer& l, const lwo::ShapeStyle& st) {
            // Sides sloping out twice the height: a kart glancing off a side
            // rides up it rather than catching on an upright face.
            lwo::AddRamp(l, centre, r.width, r.length, r.height, Heading(p.forward), st, 2.0f * r.height);
        });
    }

    out.scene = Scene(spec, false);
    // Scenes that weren't asked for stay empty, and TrackGen_WriteAll goes by the same names when
    // it decides what to write.
    if (!spec.reverse.empty()) out.reverse = Scene(spec, true);
    if (!spec.night.empty()) out.night = Scene(spec, false, true);
    if (!spec.nightReverse.empty()) out.nightReverse = Scene(spec, true, true);
    return out;
}

// Builds everything first and then writes. The chain of && stops at the first file that fails and
// returns false; files written before it stay on disk.
bool TrackGen_WriteAll(const TrackGenSpec& spec, const std::string& folder, std::string* error)
{
    const TrackGenOutput out = TrackGen_Build(spec);
    const std::filesystem::path root(folder);
    const std::string scene = out.scene.Build();
    const std::string reverse = spec.reverse.empty() ? std::string() : out.reverse.Build();
    const std::string night = spec.night.empty() ? std::string() : out.night.Build();
    const std::string nightReverse = spec.nightReverse.empty() ? std::string() : out.nightReverse.Build();
    // Built once and written twice if the night has its own visual file: both get the same bytes.
    const auto visual = out.visual.Build();
    return Gen_WriteFile((root / spec.visual).string(), visual.Data(), error) &&
           (spec.nightVisual.empty() || Gen_WriteFile((root / spec.nightVisual).string(), visual.Data(), error)) &&
           (spec.night.empty() || Gen_WriteFile((root / spec.night).string(), night.data(), night.size(), error)) &&
           (spec.nightReverse.empty() ||
            Gen_WriteFile((root / spec.nightReverse).string(), nightReverse.data(), nightReverse.size(), error)) &&
           Gen_WriteFile((root / spec.collision).string(), out.collision.Build().Data(), error) &&
           Gen_WriteFile((root / spec.scene).string(), scene.data(), scene.size(), error) &&
           (spec.reverse.empty() ||
            Gen_WriteFile((root / spec.reverse).string(), reverse.data(), reverse.size(), error));
}
