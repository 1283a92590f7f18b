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
constexpr float kAboveRoad = 0.5f;
constexpr float kWallGap = 0.2f;
constexpr float kWallSink = 0.3f;
constexpr float kBaseBelowRoad = 0.02f;
constexpr float kStraightStep = 10.0f;
constexpr int kTurnSteps = 36;
constexpr float kLongestLap = 20000.0f;
constexpr const char* kParts[4] = {"road", "wall", "base", "ramp"};

lwo::Vec3 Add(const lwo::Vec3& a, const lwo::Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
lwo::Vec3 Scale(const lwo::Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Horizontal right of a direction of travel (+x for +z).
lwo::Vec3 FlatRight(const lwo::Vec3& forward) { return {forward.z, 0.0f, -forward.x}; }
float Heading(const lwo::Vec3& forward) { return std::atan2(forward.x, forward.z); }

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
    const bool once = what != "ramp" && what != "surface" && what != "pickup" && what != "straight" && what != "bend";
    if (once && !seen.insert(what).second) s.Fail("a second " + what + " statement");
    if (what != "track" && !seen.count("track"))
        s.Fail("a track spec begins with track VISUAL.lwo COLLISION.lwo SCENE.lws");
    auto positive = [&](size_t i, const char* name) {
        const float v = s.Number(i);
        if (!(v > 0)) s.Fail(std::string(name) + " must be above 0");
        return v;
    };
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
        piece.angle = degrees * kDegrees;
        piece.radius = positive(2, "the radius");
        piece.length = piece.radius * std::fabs(piece.angle);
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
        if (!std::all_of(type.begin(), type.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
            s.Fail("a pickup's type is a word of letters and digits");
        spec.pickups.push_back({type, s.Number(2), s.Option("offset", 0.0f), s.line});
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
        s.Need(3, 3, "surface road|wall|base|ramp IMAGE [uvscale=METRES]");
        s.Allow({"uvscale"});
        int part = -1;
        for (int i = 0; i < 4; ++i)
            if (s.words[1] == kParts[i]) part = i;
        if (part < 0) s.Fail("surface names road, wall, base or ramp, not " + s.words[1]);
        if (!spec.images[part].file.empty()) s.Fail("a second surface " + s.words[1]);
        if (Gen_CleanRelativePath(s.words[2]).empty()) s.Fail("bad image path '" + s.words[2] + "'");
        spec.images[part].file = s.words[2];
        spec.images[part].uvScale = s.Option("uvscale", 8.0f);
        if (!(spec.images[part].uvScale > 0)) s.Fail("uvscale must be above 0");
    } else {
        s.Fail("unknown statement " + what);
    }
}

// Checks the places of ramps, start line and grid once the shape is known.
void CheckPlaces(const TrackGenSpec& spec, const GenStatement& last)
{
    GenStatement at = last;
    for (const TrackGenRamp& r : spec.ramps) {
        at.line = r.line;
        if (!OnStraight(spec, r.at - r.length * 0.5f, r.at + r.length * 0.5f, nullptr))
            at.Fail("the ramp must lie on a straight");
        if (std::fabs(r.offset) + r.width * 0.5f > spec.width * 0.5f) at.Fail("the ramp must lie on the road");
    }
    for (const TrackGenPickup& p : spec.pickups) {
        at.line = p.line;
        if (std::fabs(p.offset) > spec.width * 0.5f) at.Fail("the pickup must lie on the road");
    }
    int startPiece = -1;
    if (!OnStraight(spec, spec.start, spec.start, &startPiece)) last.Fail("the start line must lie on a straight");
    const float back = 3.0f + float((spec.gridCount - 1) / 2) * spec.gridSpacing + spec.gridSpacing * 0.5f;
    int gridPiece = -1;
    if (!OnStraight(spec, spec.start - back, spec.start, &gridPiece) || gridPiece != startPiece)
        last.Fail("the grid must lie on the straight of the start line");
}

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

// The distances along the lap where the road's sections meet: every 10 m
// or less on the straights, 36 steps a turn.
std::vector<float> Sections(const TrackGenSpec& spec)
{
    std::vector<float> out;
    if (!spec.course.empty()) {
        // A bend gets as many steps for its angle as a half turn of an oval.
        float base = 0.0f;
        for (const TrackGenPiece& piece : spec.course) {
            const int steps = piece.angle == 0.0f ? int(std::ceil(piece.length / kStraightStep))
                                                  : std::max(2, int(std::ceil(kTurnSteps * std::fabs(piece.angle) / kPi)));
            for (int i = 0; i < steps; ++i) out.push_back(base + piece.length * float(i) / float(steps));
            base += piece.length;
        }
        return out;
    }
    const float turn = kPi * spec.radius;
    const int straightSteps = int(std::ceil(spec.straight / kStraightStep));
    float base = 0.0f;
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
    lwo::Vec3 at{0, 0, 0};
    float heading = 0.0f;
    for (size_t i = 0; i < spec.course.size(); ++i) {
        const TrackGenPiece& piece = spec.course[i];
        const bool last = i + 1 == spec.course.size();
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
            const float d = piece.angle > 0 ? 1.0f : -1.0f;
            const float h = heading + d * t / piece.radius;
            p.position = {at.x + piece.radius * d * (std::cos(heading) - std::cos(h)), 0.0f,
                          at.z + piece.radius * d * (std::sin(h) - std::sin(heading))};
            p.forward = {std::sin(h), 0.0f, std::cos(h)};
            const float turned = t / piece.radius, whole = std::fabs(piece.angle);
            const float ramp = std::fmin(kBankRamp, whole / 3.0f);
            const float x = std::fmax(std::fmin(1.0f, std::fmin(turned, whole - turned) / ramp), 0.0f);
            const float bank = piece.bank * kDegrees * x * x * (3.0f - 2.0f * x);
            p.bank = d * bank;
            p.position.y = 0.5f * spec.width * std::sin(bank);
            return p;
        }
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
    return {};
}

// A course turns once round and ends where it began, along +z.
void CheckCourse(const TrackGenSpec& spec, const GenStatement& last)
{
    GenStatement at = last;
    float turned = 0.0f;
    for (const TrackGenPiece& piece : spec.course) {
        at.line = piece.line;
        if (piece.angle != 0.0f && !(piece.radius > 0.5f * spec.width))
            at.Fail("the bend's radius must be more than half the road's width");
        turned += piece.angle;
    }
    if (std::fabs(std::fabs(turned) - 2.0f * kPi) > kDegrees) {
        char why[96];
        std::snprintf(why, sizeof why, "the course turns %.1f degrees in all, not once round", turned / kDegrees);
        at.Fail(why);
    }
    const TrackGenPlace end = CourseAt(spec, TrackGen_LapLength(spec));
    const float gap = std::sqrt(end.position.x * end.position.x + end.position.z * end.position.z);
    if (gap > 0.5f) {
        char why[96];
        std::snprintf(why, sizeof why, "the course does not close: it ends %.1f m from its start", gap);
        at.Fail(why);
    }
}

} // namespace

TrackGenPlace TrackGen_At(const TrackGenSpec& spec, float distance)
{
    const float lap = TrackGen_LapLength(spec);
    float s = std::fmod(distance, lap);
    if (s < 0) s += lap;
    if (!spec.course.empty()) return CourseAt(spec, s);
    const float S = spec.straight, R = spec.radius, turn = kPi * R;
    TrackGenPlace p;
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
        const float x = std::fmax(std::fmin(1.0f, std::fmin(phi, kPi - phi) / kBankRamp), 0.0f);
        p.bank = spec.bank * kDegrees * x * x * (3.0f - 2.0f * x);
        // Lifted so that the inner edge stays on the ground.
        p.position.y = 0.5f * spec.width * std::sin(p.bank);
    }
    return p;
}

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
            last = s;
        }
        const bool course = !parsed.course.empty();
        if (seen.count("oval") && (course || seen.count("width")))
            last.Fail("a track is an oval or a course of straights and bends with its width, not both");
        for (const char* needed : {"track", course ? "width" : "oval", "wall", "base", "start", "grid", "waypoints"})
            if (!seen.count(needed)) last.Fail(std::string("the track has no ") + needed + " statement");
        if (course) CheckCourse(parsed, last);
        // The road is built in sections of at most 10 m: a lap beyond any
        // track's length would only exhaust the memory.
        if (!(TrackGen_LapLength(parsed) <= kLongestLap)) last.Fail("the lap is longer than 20 km");
        CheckPlaces(parsed, last);
    } catch (const GenStatementError& e) {
        if (error) *error = e.text;
        return false;
    }
    spec = std::move(parsed);
    return true;
}

TrackGenOutput TrackGen_Build(const TrackGenSpec& spec)
{
    TrackGenOutput out;
    // Surfaces in part order, the same in both objects; the visual's carry
    // their images.
    const float colours[4][3] = {{0.35f, 0.35f, 0.38f}, {0.8f, 0.75f, 0.7f}, {0.3f, 0.55f, 0.25f}, {0.85f, 0.6f, 0.2f}};
    const char* names[4] = {"Road", "Wall", "Base", "Ramp"};
    lwo::ShapeStyle visualStyle[4], plainStyle[4];
    for (int i = 0; i < 4; ++i) {
        lwo::Surface surface;
        surface.name = names[i];
        surface.colour = {colours[i][0], colours[i][1], colours[i][2]};
        out.collision.surfaces.push_back(surface);
        plainStyle[i].surface = uint32_t(i);
        visualStyle[i].surface = uint32_t(i);
        if (!spec.images[i].file.empty()) {
            lwo::Clip clip;
            clip.still = spec.images[i].file;
            out.visual.clips.push_back(clip);
            lwo::TextureBlock block;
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

    // Each shape goes into both objects.
    const std::vector<float> sections = Sections(spec);
    std::vector<lwo::RibbonPoint> line;
    for (float s : sections) {
        const TrackGenPlace p = TrackGen_At(spec, s);
        line.push_back({p.position, p.bank});
    }
    auto both = [&](int part, auto add) {
        add(out.visual.layers[0], visualStyle[part]);
        add(out.collision.layers[0], plainStyle[part]);
    };
    both(0, [&](lwo::Layer& l, const lwo::ShapeStyle& st) { lwo::AddRibbon(l, line, spec.width, true, st); });

    // Walls beside both edges: each a fence round the lap, one piece, so
    // that a kart sliding along it finds no joint to catch on.
    const float t = spec.wallThickness;
    for (float side : {-1.0f, 1.0f}) {
        std::vector<lwo::Vec3> feet;
        for (float s : sections) {
            const TrackGenPlace p = TrackGen_At(spec, s);
            const lwo::Vec3 right = FlatRight(p.forward);
            // The edge of the banked road, then out past it.
            const float halfAcross = 0.5f * spec.width * std::cos(p.bank);
            const float edgeHeight = p.position.y - side * 0.5f * spec.width * std::sin(p.bank);
            lwo::Vec3 at = Add(p.position, Scale(right, side * (halfAcross + kWallGap + 0.5f * t)));
            at.y = edgeHeight - kWallSink;
            feet.push_back(at);
        }
        both(1, [&](lwo::Layer& l, const lwo::ShapeStyle& st) {
            lwo::AddFence(l, feet, spec.wallHeight + kWallSink, t, st);
        });
    }

    // The base: its top just below the road.
    const float half = spec.radius + 0.5f * spec.width + kWallGap + t + spec.margin;
    lwo::Vec3 baseCentre{0.0f, -kBaseBelowRoad - 0.5f * spec.baseDepth, 0.0f};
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
        const TrackGenPlace p = TrackGen_At(spec, r.at);
        lwo::Vec3 centre = Add(p.position, Scale(FlatRight(p.forward), r.offset));
        centre.y += 0.01f; // clear of the road's own triangles
        both(3, [&](lwo::Layer& l, const lwo::ShapeStyle& st) {
            // Sides sloping out twice the height: a kart glancing off a side
            // rides up it rather than catching on an upright face.
            lwo::AddRamp(l, centre, r.width, r.length, r.height, Heading(p.forward), st, 2.0f * r.height);
        });
    }

    // The scene: the ground, the grid, the waypoints.
    lws::Scene& scene = out.scene;
    AddNull(scene, spec.ground, {0, 0, 0}, 0.0f);
    for (int k = 0; k < spec.gridCount; ++k) {
        const int row = k / 2, column = k % 2;
        const TrackGenPlace p = TrackGen_At(spec, spec.start - 3.0f - float(row) * spec.gridSpacing -
                                                      float(column) * 0.5f * spec.gridSpacing);
        lwo::Vec3 at = Add(p.position, Scale(FlatRight(p.forward), (column ? 0.25f : -0.25f) * spec.width));
        at.y += kAboveRoad;
        AddNull(scene, "__TruckPosition" + std::to_string(k + 1), at, Heading(p.forward));
    }
    const float lap = TrackGen_LapLength(spec);
    const long width = std::lround(std::fmax(spec.width - 2.0f, 1.0f));
    for (int n = 1; n <= spec.waypointCount; ++n) {
        const TrackGenPlace p = TrackGen_At(spec, spec.start + 4.0f + float(n - 1) * lap / float(spec.waypointCount));
        lwo::Vec3 at = p.position;
        at.y += kAboveRoad;
        char name[96];
        std::snprintf(name, sizeof name, "__Waypoint%d_%ld_%ld_%d_1", n, width, std::lround(spec.brake),
                      p.straight ? 1 : 0);
        // The route drives along each waypoint's backward axis.
        AddNull(scene, name, at, Heading(Scale(p.forward, -1.0f)));
    }
    for (const TrackGenPickup& k : spec.pickups) {
        const TrackGenPlace p = TrackGen_At(spec, k.at);
        lwo::Vec3 at = Add(p.position, Scale(FlatRight(p.forward), k.offset));
        at.y += 1.0f;
        AddNull(scene, k.type, at, Heading(p.forward));
    }
    return out;
}

bool TrackGen_WriteAll(const TrackGenSpec& spec, const std::string& folder, std::string* error)
{
    const TrackGenOutput out = TrackGen_Build(spec);
    const std::filesystem::path root(folder);
    const std::string scene = out.scene.Build();
    return Gen_WriteFile((root / spec.visual).string(), out.visual.Build().Data(), error) &&
           Gen_WriteFile((root / spec.collision).string(), out.collision.Build().Data(), error) &&
           Gen_WriteFile((root / spec.scene).string(), scene.data(), scene.size(), error);
}
