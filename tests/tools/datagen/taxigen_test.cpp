// The taxi level generator: passenger and destination statements among a
// track's, refused with their line when bad; the nulls they place stand
// where the track's centre line and their offset put them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/datagen/taxigen.h"

namespace {

const std::string kTrack = "track t.lwo t_col.lwo t.lws\noval 100 40 12 10\nwall 1 0.5\nbase 20 2\n"
                           "start 60\ngrid 8 5\nwaypoints 12 20\n";

TEST(TaxiGen, BadSpecLinesAreNamed)
{
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {kTrack + "passenger 0 80\n", "t.taxi:8: ROUTE must be a whole number from 1 to 99"},
        {kTrack + "passenger 1.5 80\n", "t.taxi:8: ROUTE must be a whole number"},
        {kTrack + "passenger 100 80\n", "t.taxi:8: ROUTE must be a whole number"},
        {kTrack + "passenger 1\n", "t.taxi:8:"},
        {kTrack + "passenger 1 80 side=2\n", "t.taxi:8:"},
        {kTrack + "destination TAXIRANK 1 80\n", "t.taxi:8: KIND must be DROPOFF, DROPOFF_FINAL, VISIT or VISIT_FINAL"},
        {kTrack + "passenger 1 80\ndestination DROPOFF 1 200\n",
         "t.taxi:9: route 1 has a passenger but no final destination"},
        // A bad track line after taxi lines keeps its own line number.
        {"passenger 1 80\ndestination VISIT_FINAL 1 200\n" + kTrack + "wall 1 0.5\n",
         "t.taxi:10: a second wall statement"},
    };
    for (const auto& c : cases) {
        TaxiGenSpec spec;
        std::string error;
        EXPECT_FALSE(TaxiGen_Parse(c.text, "t.taxi", spec, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(TaxiGen, NullsStandBesideTheCentreLine)
{
    TaxiGenSpec spec;
    std::string error;
    ASSERT_TRUE(TaxiGen_Parse(kTrack + "passenger 3 80 offset=4\ndestination DROPOFF_FINAL 3 250 offset=-3\n"
                                       "destination VISIT 3 170\n",
                              "t.taxi", spec, &error))
        << error;
    const lws::Scene track = TrackGen_Build(spec.track).scene;
    const lws::Scene scene = TaxiGen_BuildScene(spec);
    ASSERT_EQ(scene.items.size(), track.items.size() + 3);
    const struct {
        const char* name;
        float at, offset;
    } nulls[] = {{"MISSION_R03", 80, 4}, {"DROPOFF_FINAL_R03", 250, -3}, {"VISIT_R03", 170, 0}};
    for (size_t i = 0; i < 3; ++i) {
        const lws::Item& item = scene.items[track.items.size() + i];
        const auto& n = nulls[i];
        EXPECT_EQ(item.name, n.name);
        ASSERT_EQ(item.keys.size(), 1u);
        const TrackGenPlace p = TrackGen_At(spec.track, n.at);
        const float* at = item.keys[0].position;
        // Across the road from the centre line by the offset (right of the
        // direction of travel positive), a metre above the road.
        const float dx = at[0] - p.position.x, dz = at[2] - p.position.z;
        EXPECT_NEAR(dx * p.forward.x + dz * p.forward.z, 0.0f, 1e-4f) << n.name;
        EXPECT_NEAR(dx * p.forward.z - dz * p.forward.x, n.offset, 1e-4f) << n.name;
        EXPECT_NEAR(at[1], p.position.y + 1.0f, 1e-4f) << n.name;
    }
}

} // namespace
