// The track generator's circuits beyond a flat lap: hills and jumps in the
// road's surface and in the walls standing on the ground, tunnel roofs, a
// shortcut through a gap in the wall, trackside cameras and the reversed
// lap's scene; and the bad lines of those statements named by line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/datagen/trackgen.h"

namespace {

// A right-turning course with a hairpin: the lap starts at the origin along
// +z; the hairpin (180 degrees on 30 m) runs from 100 to 194.25 m.
const std::string kHead = "track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend 180 30\nstraight 100\n"
                          "bend 180 30\n";
// A right-turning course with a left-right dogleg: the left bend runs from
// 266.4 to 297.8 m, the right after it from 317.8 to 349.2 m.
const std::string kDogleg = "track t.lwo t_col.lwo t.lws\nwidth 14\nstraight 110\nbend 90 30\nstraight 40\n"
                            "bend 90 25\nstraight 30\nbend -90 20\nstraight 20\nbend 90 20\nstraight 45\n"
                            "bend 90 30\nstraight 95\nbend 90 30\n";
const std::string kTail = "wall 1 0.5\nbase 30 2\nstart 50\ngrid 8 5\nwaypoints 20 30\n";

TrackGenSpec Parse(const std::string& text)
{
    TrackGenSpec spec;
    std::string error;
    EXPECT_TRUE(TrackGen_Parse(text, "t.track", spec, &error)) << error;
    return spec;
}

float Flat(const lwo::Vec3& a, const lwo::Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The points of the layer's polygons of one surface.
std::vector<lwo::Vec3> SurfacePoints(const lwo::Object& object, uint32_t surface)
{
    std::vector<lwo::Vec3> out;
    for (const lwo::Polygon& p : object.layers[0].polygons)
        if (p.surface == surface)
            for (uint32_t c : p.corners) out.push_back(object.layers[0].points[c]);
    return out;
}

const lws::Item* Named(const lws::Scene& scene, const std::string& name)
{
    for (const lws::Item& item : scene.items)
        if (item.name == name) return &item;
    return nullptr;
}

lwo::Vec3 At(const lws::Item& item)
{
    return {item.keys[0].position[0], item.keys[0].position[1], item.keys[0].position[2]};
}

TEST(TrackGenFeatures, BadLinesAreNamed)
{
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {kHead + "hill 50 40\n", "t.track:7: expected: hill AT LENGTH HEIGHT"},
        {kHead + "hill 250 40 0\n", "t.track:7: the height must be above 0"},
        {kHead + "hill 250 40 31\n", "t.track:7: a hill is at most 30 m high"},
        {kHead + "jump 250 -5 1\n", "t.track:7: the run must be above 0"},
        {kHead + "jump 250 20 11\n", "t.track:7: a jump is at most 10 m high"},
        {kHead + "tunnel 120 110 5\n", "t.track:7: FROM must be 0 or more and TO beyond it"},
        {kHead + "tunnel 300 400 5\n" + kTail, "t.track:7: the tunnel ends beyond the lap"},
        {kHead + "tunnel 110 150 2\n" + kTail, "t.track:7: a tunnel is at least 3 m high"},
        {kHead + "tunnel 200 250 5\njump 240 10 1\n" + kTail, "t.track:7: a jump lies in the tunnel"},
        {kHead + "shortcut 95 199 14\n" + kTail, "t.track:7: a shortcut is no wider than the road"},
        {kHead + "hill 95 8 1\nshortcut 95 199 6\n" + kTail,
         "t.track:8: the shortcut must leave and rejoin the lap on level road"},
        {kDogleg + "shortcut 260 322 6\n" + kTail, "t.track:15: the shortcut must cut across the inside of the lap"},
        {kHead + "shortcut 90 380 6\n" + kTail, "t.track:7: the shortcut crosses the road"},
        {kHead + "cameras 101 5 5\n", "t.track:7: the count must be a whole number from 1 to 100"},
        {kHead + "cameras 8 5 29.5\n" + kTail, "the cameras stand on the base"},
        {kHead + "reverse t.lws\n", "t.track:7: output 't.lws' named twice"},
        {kHead + "reverse r.lwo\n", "t.track:7: output 'r.lwo' is not .lws"},
        {kHead + "reverse r.lws start=80\n" + kTail, "the reversed grid must lie on the straight of its start line"},
        {kHead + "reverse r.lws start=150\n" + kTail, "the reversed start line must lie on a straight"},
        {kHead + "hill 30 20 2\n" + kTail, "a hill or jump reaches the grid"},
        {kHead + "jump 80 10 1\nreverse r.lws\n" + kTail, "a hill or jump reaches the reversed grid"},
        {kHead + "surface kerb k.png\n", "t.track:7: surface names road, wall, base, ramp or roof"},
        {kHead + "lamp Lamp 50 offset=-8\n" + kTail, "t.track:7: a lamp stands in the night scenes: name them"},
        {kHead + "night n.lws\nlamp Lamp 50 offset=-36.5\n" + kTail, "t.track:8: the lamp stands too far from the road"},
        {kHead + "night n.lws reverse=nr.lws\n" + kTail, "t.track:7: a reversed night scene needs the track's reverse"},
        {kHead + "night t.lws\n", "t.track:7: output 't.lws' named twice"},
        {kHead + "reverse r.lws\nnight n.lws visual=t.lwo\n", "t.track:8: output 't.lwo' named twice"},
        {kHead + "night n.lws reverse=n.lws\n", "t.track:7: output 'n.lws' named twice"},
        {kHead + "night n.lws\nreverse n.lws\n", "t.track:8: output 'n.lws' named twice"},
        {kHead + "night n.lws\nlamp Lamp-1 50\n", "t.track:8: a lamp's type is a word of letters and digits"},
    };
    for (const auto& c : cases) {
        TrackGenSpec spec;
        std::string error;
        EXPECT_FALSE(TrackGen_Parse(c.text, "t.track", spec, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

// A hill is a smooth crest peaking at its place; a jump climbs ever more
// steeply to its lip and falls away beyond it. The road's surface and the
// walls' tops follow, the walls standing on the ground throughout.
TEST(TrackGenFeatures, HillsAndJumpsLiftTheRoadAndTheWallsFollow)
{
    const TrackGenSpec spec = Parse(kHead + "hill 250 40 4\njump 330 20 2\n" + kTail);
    const struct {
        float at, rise;
    } profile[] = {{229, 0}, {230, 0},   {240, 2}, {250, 4}, {260, 2}, {271, 0},
                   {310, 0}, {320, 0.5}, {330, 2}, {340, 1}, {350, 0}, {0, 0}};
    for (const auto& p : profile) {
        EXPECT_NEAR(TrackGen_Rise(spec, p.at), p.rise, 1e-3f) << p.at;
        EXPECT_NEAR(TrackGen_At(spec, p.at).position.y, p.rise, 1e-3f) << p.at;
    }
    // The jump is steepest just before its lip: steeper than the slope
    // just after it, so a fast kart leaves the road there.
    const float up = TrackGen_Rise(spec, 330) - TrackGen_Rise(spec, 329);
    const float down = TrackGen_Rise(spec, 330) - TrackGen_Rise(spec, 331);
    EXPECT_GT(up, 0.15f);
    EXPECT_LT(down, 0.05f);

    const TrackGenOutput out = TrackGen_Build(spec);
    for (const lwo::Object* object : {&out.visual, &out.collision}) {
        // The road's surface carries points at the crest and the lip.
        for (const auto& [at, rise] : {std::pair{250.0f, 4.0f}, std::pair{330.0f, 2.0f}}) {
            const lwo::Vec3 centre = TrackGen_At(spec, at).position;
            int found = 0;
            for (const lwo::Vec3& q : SurfacePoints(*object, 0))
                if (Flat(q, centre) < 6.5f && std::fabs(q.y - rise) < 0.05f) ++found;
            EXPECT_GE(found, 2) << at;
        }
        // Every wall stands on the ground; beside the crest it reaches the
        // wall's height above the road.
        float lowest = 1e9f, highestNearCrest = -1e9f;
        const lwo::Vec3 crest = TrackGen_At(spec, 250).position;
        for (const lwo::Vec3& q : SurfacePoints(*object, 1)) {
            lowest = std::min(lowest, q.y);
            if (Flat(q, crest) < 8.0f) highestNearCrest = std::max(highestNearCrest, q.y);
        }
        EXPECT_LT(lowest, 0.0f);
        EXPECT_NEAR(highestNearCrest, 4.0f + 1.0f, 0.05f);
    }
}

// A tunnel's roof spans the road and its walls at its height along its
// stretch only, and the walls there reach up to it.
TEST(TrackGenFeatures, ATunnelRoofsItsStretchOnly)
{
    const TrackGenSpec spec = Parse(kHead + "tunnel 120 170 5\n" + kTail);
    const TrackGenOutput out = TrackGen_Build(spec);
    for (const lwo::Object* object : {&out.visual, &out.collision}) {
        const std::vector<lwo::Vec3> roof = SurfacePoints(*object, 4);
        ASSERT_FALSE(roof.empty());
        for (float at : {120.0f, 145.0f, 170.0f}) {
            const lwo::Vec3 centre = TrackGen_At(spec, at).position;
            bool under = false, over = false;
            for (const lwo::Vec3& q : roof) {
                if (Flat(q, centre) > 0.5f * 12 + 1.0f) continue;
                under = under || std::fabs(q.y - 5.0f) < 0.01f;
                over = over || std::fabs(q.y - 5.4f) < 0.01f;
            }
            EXPECT_TRUE(under && over) << at;
        }
        for (float at : {110.0f, 180.0f, 0.0f, 250.0f}) {
            const lwo::Vec3 centre = TrackGen_At(spec, at).position;
            for (const lwo::Vec3& q : roof) EXPECT_GT(Flat(q, centre), 8.0f) << at;
        }
        float wallTop = 0.0f;
        const lwo::Vec3 mid = TrackGen_At(spec, 145).position;
        for (const lwo::Vec3& q : SurfacePoints(*object, 1))
            if (Flat(q, mid) < 8.0f) wallTop = std::max(wallTop, q.y);
        EXPECT_NEAR(wallTop, 5.4f, 0.01f);
    }
}

// Whether the horizontal segments a-b and c-d cross.
bool Cross2D(const lwo::Vec3& a, const lwo::Vec3& b, const lwo::Vec3& c, const lwo::Vec3& d)
{
    auto side = [](const lwo::Vec3& p, const lwo::Vec3& q, const lwo::Vec3& r) {
        return (q.x - p.x) * (r.z - p.z) - (q.z - p.z) * (r.x - p.x);
    };
    return side(a, b, c) * side(a, b, d) < 0.0f && side(c, d, a) * side(c, d, b) < 0.0f;
}

// A shortcut across the hairpin's inside: its road leaves the lap's road
// and comes back to it, no wall stands across its way (the lap's wall is
// open where it passes), and where it runs apart from the lap it has walls
// on both sides.
TEST(TrackGenFeatures, AShortcutPassesThroughAGapInTheWallAndHasWallsOfItsOwn)
{
    const TrackGenSpec spec = Parse(kHead + "shortcut 90 205 6\n" + kTail);
    const TrackGenOutput out = TrackGen_Build(spec);
    const lwo::Layer& layer = out.collision.layers[0];
    // The shortcut's road: the road polygons just below the lap's (its
    // points lie 1 cm down), its centre line the middles of their sides.
    std::vector<lwo::Vec3> centre;
    for (const lwo::Polygon& p : layer.polygons) {
        if (p.surface != 0 || std::fabs(layer.points[p.corners[0]].y + 0.01f) > 1e-3f) continue;
        const lwo::Vec3& a = layer.points[p.corners[0]];
        const lwo::Vec3& b = layer.points[p.corners[1]];
        const lwo::Vec3 m{0.5f * (a.x + b.x), a.y, 0.5f * (a.z + b.z)};
        if (centre.empty() || Flat(centre.back(), m) > 1e-3f) centre.push_back(m);
    }
    ASSERT_GE(centre.size(), 8u);
    const lwo::Vec3 from = TrackGen_At(spec, 90).position, to = TrackGen_At(spec, 205).position;
    // Its ends: within a step (2.5 m) of where it leaves and rejoins.
    EXPECT_LT(std::min(Flat(centre.front(), from), Flat(centre.back(), from)), 2.6f);
    EXPECT_LT(std::min(Flat(centre.front(), to), Flat(centre.back(), to)), 2.6f);
    // Half way it is well off the lap's road.
    const lwo::Vec3 middle = centre[centre.size() / 2];
    float nearest = 1e9f;
    for (float s = 0; s < TrackGen_LapLength(spec); s += 1.0f)
        nearest = std::min(nearest, Flat(middle, TrackGen_At(spec, s).position));
    EXPECT_GT(nearest, 6.0f + 4.0f);

    // No wall side stands across it.
    for (const lwo::Polygon& p : layer.polygons) {
        if (p.surface != 1) continue;
        std::vector<lwo::Vec3> feet;
        for (uint32_t c : p.corners)
            if (layer.points[c].y < -0.2f) feet.push_back(layer.points[c]);
        if (feet.size() != 2) continue; // a top
        for (size_t i = 0; i + 1 < centre.size(); ++i)
            ASSERT_FALSE(Cross2D(centre[i], centre[i + 1], feet[0], feet[1])) << "step " << i;
    }
    // Walls beside it half way, on both sides.
    const lwo::Vec3 ahead = centre[centre.size() / 2 + 1];
    const lwo::Vec3 right{ahead.z - middle.z, 0.0f, -(ahead.x - middle.x)};
    bool left = false, rightSide = false;
    for (const lwo::Vec3& q : SurfacePoints(out.collision, 1)) {
        const float d = Flat(q, middle);
        if (d < 3.0f || d > 4.5f) continue;
        const float across = (q.x - middle.x) * right.x + (q.z - middle.z) * right.z;
        (across > 0 ? rightSide : left) = true;
    }
    EXPECT_TRUE(left && rightSide);
}

// The cameras stand outside the lap's outer edge in driving order, at
// their height above the road, one that would stand in the tunnel before
// its mouth; the reversed scene drives the same lap the other way: its
// grid ahead of its start line facing back, its waypoints and cameras in
// the reversed order.
TEST(TrackGenFeatures, CamerasAndTheReversedLap)
{
    const TrackGenSpec spec =
        Parse(kHead + "tunnel 140 160 5\nhill 250 40 3\ncameras 4 6 5\nreverse r.lws start=40\n" + kTail);
    const TrackGenOutput out = TrackGen_Build(spec);
    const float lap = TrackGen_LapLength(spec);
    ASSERT_NEAR(lap, 200.0f + 60.0f * 3.14159265f, 1e-2f);
    const float shoulder = 6.0f + 0.2f + 0.5f + 5.0f; // half the road, the gap, the wall, the offset
    auto expectCamera = [&](const lws::Scene& scene, int n, float s) {
        const lws::Item* camera = Named(scene, "__Fixed_Camera" + std::to_string(n));
        ASSERT_NE(camera, nullptr) << n;
        const TrackGenPlace p = TrackGen_At(spec, s);
        const lwo::Vec3 q = At(*camera);
        EXPECT_NEAR(Flat(q, p.position), shoulder, 0.05f) << n;
        // Outside: to the left of a lap that turns right.
        EXPECT_LT((q.x - p.position.x) * p.forward.z - (q.z - p.position.z) * p.forward.x, 0.0f) << n;
        EXPECT_NEAR(q.y, p.position.y + 6.0f, 1e-3f) << n;
    };
    // Forward from 50 m, a quarter lap apart; the second (at 50 + lap / 4,
    // about 147 m) would stand in the tunnel and stands 5 m before it. Back
    // from 40 m the fourth (about 137 m) stands 5 m before it the other way.
    const float forward[] = {50.0f, 135.0f, 50.0f + lap / 2, 50.0f + 3 * lap / 4};
    const float backward[] = {40.0f, 40.0f - lap / 4, 40.0f - lap / 2, 165.0f};
    for (int n = 1; n <= 4; ++n) {
        expectCamera(out.scene, n, forward[n - 1]);
        expectCamera(out.reverse, n, backward[n - 1]);
    }
    EXPECT_EQ(Named(out.scene, "__Fixed_Camera5"), nullptr);

    // The reversed grid: ahead of its start line along the lap, facing back.
    for (int k = 1; k <= 8; ++k) {
        const lws::Item* slot = Named(out.reverse, "__TruckPosition" + std::to_string(k));
        ASSERT_NE(slot, nullptr) << k;
        const float s = 40.0f + 3.0f + float((k - 1) / 2) * 5.0f + float((k - 1) % 2) * 2.5f;
        EXPECT_NEAR(At(*slot).z, TrackGen_At(spec, s).position.z, 1e-3f) << k;
        EXPECT_NEAR(std::fabs(slot->keys[0].rotation[0]), 3.14159265f, 1e-4f) << k; // facing -z
    }
    // The waypoints run back round the lap in order, each facing along the
    // lap (a route drives along its waypoints' backward axes).
    int count = 0;
    for (const lws::Item& item : out.reverse.items) {
        if (item.name.rfind("__Waypoint", 0) != 0) continue;
        ++count;
        const int n = std::stoi(item.name.substr(10));
        const TrackGenPlace p = TrackGen_At(spec, 40.0f - 4.0f - float(n - 1) * lap / 20.0f);
        EXPECT_NEAR(Flat(At(item), p.position), 0.0f, 1e-3f) << item.name;
        EXPECT_NEAR(At(item).y, p.position.y + 0.5f, 1e-3f) << item.name;
        EXPECT_NEAR(item.keys[0].rotation[0], std::atan2(p.forward.x, p.forward.z), 1e-4f) << item.name;
    }
    EXPECT_EQ(count, 20);
    // The forward scene is the lap as the forward spec alone makes it.
    const TrackGenSpec alone = Parse(kHead + "tunnel 140 160 5\nhill 250 40 3\ncameras 4 6 5\n" + kTail);
    EXPECT_EQ(TrackGen_Build(alone).scene.Build(), out.scene.Build());
    EXPECT_TRUE(TrackGen_Build(alone).reverse.items.empty());
}

// The night scenes: the day's scenes again with the lamps' nulls at their
// places beside the road (on its level, facing along the forward lap) and
// the ground null renamed; the day's scenes have no lamps; the visual's
// night copy is the visual byte for byte.
TEST(TrackGenFeatures, NightScenesAddTheLampsToTheDaysScenes)
{
    const std::string lamps = "reverse r.lws start=40\nnight n.lws reverse=nr.lws visual=tn.lwo ground=NightGround\n"
                              "lamp Moon 0\nlamp Lamp 30 offset=-9\nlamp Lamp 150 offset=9\nlamp Flood 250 offset=-20\n";
    const TrackGenSpec spec = Parse(kHead + lamps + kTail);
    const TrackGenOutput out = TrackGen_Build(spec);
    const TrackGenSpec day = Parse(kHead + "reverse r.lws start=40\n" + kTail);
    const TrackGenOutput dayOut = TrackGen_Build(day);
    EXPECT_EQ(out.scene.Build(), dayOut.scene.Build());
    EXPECT_EQ(out.reverse.Build(), dayOut.reverse.Build());
    struct Lamp {
        const char* type;
        float at, offset;
    };
    const Lamp want[] = {{"Moon", 0, 0}, {"Lamp", 30, -9}, {"Lamp", 150, 9}, {"Flood", 250, -20}};
    for (const lws::Scene* night : {&out.night, &out.nightReverse}) {
        // Everything of the day's scene but the ground's name, then the lamps.
        const lws::Scene& same = night == &out.night ? dayOut.scene : dayOut.reverse;
        ASSERT_EQ(night->items.size(), same.items.size() + 4);
        EXPECT_EQ(night->items[0].name, "NightGround");
        EXPECT_EQ(same.items[0].name, "Ground");
        for (size_t i = 1; i < same.items.size(); ++i) EXPECT_EQ(night->items[i].name, same.items[i].name) << i;
        for (size_t k = 0; k < 4; ++k) {
            const lws::Item& lamp = night->items[same.items.size() + k];
            EXPECT_EQ(lamp.name, want[k].type) << k;
            const TrackGenPlace p = TrackGen_At(spec, want[k].at);
            const lwo::Vec3 q = At(lamp);
            // Offset to the right of the forward lap, on the road's level.
            const float right = (q.x - p.position.x) * p.forward.z - (q.z - p.position.z) * p.forward.x;
            EXPECT_NEAR(right, want[k].offset, 1e-3f) << k;
            EXPECT_NEAR(Flat(q, p.position), std::fabs(want[k].offset), 1e-3f) << k;
            EXPECT_NEAR(q.y, p.position.y, 1e-4f) << k;
            EXPECT_NEAR(lamp.keys[0].rotation[0], std::atan2(p.forward.x, p.forward.z), 1e-4f) << k;
        }
    }
    for (const lws::Item& item : dayOut.scene.items) EXPECT_TRUE(item.name != "Lamp" && item.name != "Moon");

    // Written: the night scenes and the visual's copy beside the day's.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("trackgen_night_" + std::to_string(::getpid()));
    std::string error;
    ASSERT_TRUE(TrackGen_WriteAll(spec, folder.string(), &error)) << error;
    auto read = [&](const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_FALSE(read("t.lwo").empty());
    EXPECT_EQ(read("tn.lwo"), read("t.lwo"));
    EXPECT_EQ(read("n.lws"), out.night.Build());
    EXPECT_EQ(read("nr.lws"), out.nightReverse.Build());
    std::filesystem::remove_all(folder);
}

} // namespace
