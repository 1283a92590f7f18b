// The LightWave generators: objects and scenes from spec text, written
// byte for byte the same on every run and read back (objects through the
// engine's reader, scenes line by line as the version 3 grammar gives them),
// bad spec lines refused with their line, and both kinds built into a data
// set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/graphics/lwo.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/wad.h"
#include "tests/engine/core/file_test_fixture.h"
#include "engine/core/cache.h"
#include "tools/datagen/atfgen.h"
#include "tools/datagen/dataset.h"
#include "tools/datagen/lwogen.h"
#include "tools/datagen/lwsgen.h"
#include "tools/datagen/trackgen.h"

namespace fs = std::filesystem;

namespace {

// Lets a smart pointer give a loaded object back through Lwo_ReleaseArrays, so a test that leaves
// early on a failed ASSERT still releases what it loaded. A unique_ptr doesn't call its deleter on
// null, so a load that returned nothing is not passed on.
struct ObjectDeleter {
    void operator()(LwoObject* o) const { Lwo_ReleaseArrays(o); }
};
using ObjectPtr = std::unique_ptr<LwoObject, ObjectDeleter>;

const char kTrack[] = "# a small track\n"
                      "object Objects/Track.lwo\n"
                      "surface Road colour=0.3,0.3,0.3 image=road.bmp uv=RoadUV smoothing=30\n"
                      "surface Kerb colour=1,0,0 double envimage=chrome.png reflection=0.4\n"
                      "layer Base\n"
                      "box 0 -0.5 0 40 1 40 surface=Road uv=RoadUV uvscale=4\n"
                      "ramp 0 0 10 4 6 1 heading=90\n"
                      "wall -10 0 -10 10 0 -10 1 0.5 surface=Kerb\n"
                      "layer Road\n"
                      "ribbon 6 closed surface=Road uv=RoadUV uvscale=6\n"
                      "  point -10 0 -5\n"
                      "  point 10 0 -5 bank=10\n"
                      "  point 10 0 5 bank=10\n"
                      "  point -10 0 5\n"
                      "end\n"
                      "object Crate.lwo\n"
                      "box 0 0 0 1 1 1\n";

// A bump picture and a second picture over a surface's image: texture
// blocks after the image's, on the bump and colour channels, with the
// surface's bump value, as the engine's reader sees them.
TEST(LwoGen, BumpAndSecondPicturesBecomeBlocksAfterTheImage)
{
    // The scratch folder and the file functions come before the write and the load, since the
    // object goes through a real file: written under DATA in the scratch folder, then loaded by
    // the bare name "Layers".
    datatest::ScratchFolder scratch;
    datatest::InstallPlatformFileFunctions();
    std::vector<LwoGenObject> objects;
    std::string error;
    // Surface A has all three pictures, so the order of its blocks can be seen. Surface B has the
    // image alone, as the plain case to compare with. The box names no surface, but both surfaces
    // are still written and counted below.
    ASSERT_TRUE(LwoGen_Parse("object Layers.lwo\n"
                             "surface A image=a.png bumpimage=b.png bump=3 dualimage=c.png uv=UV\n"
                             "surface B image=a.png\n"
                             "box 0 0 0 1 1 1 uv=UV\n",
                             "layers.lwos", objects, &error))
        << error;
    ASSERT_TRUE(LwoGen_WriteAll(objects, (scratch.Root() / "DATA").string(), &error)) << error;
    ObjectPtr o(Lwo_Load("Layers", LWO_ALL_LAYERS));
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->surfaceCount, 2u);
    const LwoSurface& a = o->surfaces[0];
    ASSERT_EQ(a.blockCount, 3u);
    // Channel tags are four letters packed with the first in the top byte: C, O, L, R are 43, 4F,
    // 4C, 52.
    const uint32_t colour = 0x434F4C52u, bump = 0x42554D50u; // "COLR", "BUMP"
    // The expected blocks in file order. The first and the third are both on the colour channel,
    // so the picture's name is what tells the image from the one laid over it.
    const struct {
        uint32_t channel;
        const char* image;
    } blocks[] = {{colour, "a.png"}, {bump, "b.png"}, {colour, "c.png"}};
    for (uint32_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(a.blocks[b].channel, blocks[b].channel);
        char name[64] = "";
        // The picture is looked up through the block's clip, so this also checks that the block
        // points at the right clip and not merely that three blocks exist. The arguments before
        // the buffer are surface 0, block b and frame 0.
        ASSERT_TRUE(Lwo_GetClipImageName(o.get(), 0, b, 0, name, sizeof name));
        EXPECT_STREQ(name, blocks[b].image);
    }
    EXPECT_FLOAT_EQ(a.bump, 3.0f);
    // Without the extra pictures the image's block stands alone, which shows that surface A's
    // settings did not carry over to the surface after it.
    EXPECT_EQ(o->surfaces[1].blockCount, 1u);
    EXPECT_FLOAT_EQ(o->surfaces[1].bump, 0.0f) << "no BUMP value without a bump picture";
}

// A sequence of pictures and a vertex colour map as the engine's reader
// sees them: the sequence's clip names its frames 1 to N in the digits its
// '#'s give; the surface's colour map is the layer's RGB map, each box's
// lower points in its first colour and its upper points in its second.
TEST(LwoGen, SequencesAndVertexColoursReadBack)
{
    datatest::ScratchFolder scratch;
    datatest::InstallPlatformFileFunctions();
    std::vector<LwoGenObject> objects;
    std::string error;
    // Three boxes: one under the sequence, at the origin, and two under the colour map. The first
    // coloured box is centred at height 5 and 2 high, so its points lie at heights 4 and 6. The
    // second is centred at x = 3 and gives a single colour, which then goes to its lower and upper
    // points alike.
    ASSERT_TRUE(LwoGen_Parse("object Screen.lwo\n"
                             "surface Picture sequence=Show##.png frames=12 uv=UV\n"
                             "surface Glow vcolours=Paint\n"
                             "box 0 0 0 1 1 1 surface=Picture uv=UV\n"
                             "box 0 5 0 1 2 1 surface=Glow rgb=1,0,0,0,0,1\n"
                             "box 3 0 0 1 1 1 surface=Glow rgb=0,1,0\n",
                             "screen.lwos", objects, &error))
        << error;
    ASSERT_TRUE(LwoGen_WriteAll(objects, (scratch.Root() / "DATA").string(), &error)) << error;
    ObjectPtr o(Lwo_Load("Screen", LWO_ALL_LAYERS));
    ASSERT_NE(o, nullptr);
    uint32_t frames = 0;
    // The count comes back through the last argument, while the return value says whether the clip
    // was found. The two are checked apart, the first with an ASSERT because the names below
    // depend on it.
    ASSERT_EQ(Lwo_GetClipFrameCount(o.get(), 0, 0, &frames), 1u);
    EXPECT_EQ(frames, 12u);
    // The reader counts frames from 0 and the file names count from 1, so frame n is picture n + 1
    // in two digits: frame 0 is Show01, frame 8 is Show09 with its zero kept, and frame 11, the
    // last of 12, is Show12.
    const struct {
        uint32_t frame;
        const char* name;
    } names[] = {{0, "Show01.png"}, {8, "Show09.png"}, {11, "Show12.png"}};
    for (const auto& n : names) {
        char name[32] = "";
        ASSERT_EQ(Lwo_GetClipImageName(o.get(), 0, 0, n.frame, name, sizeof name), 1u) << n.frame;
        EXPECT_STREQ(name, n.name);
    }

    uint32_t map = 0;
    // The spec calls the map "Paint" and the lookup asks for "paint": map names are matched
    // whatever their case.
    ASSERT_EQ(Lwo_FindColourMap(o.get(), "paint", &map), 1u);
    // A surface stores the same map index that the lookup by name returns. One that names no
    // colour map holds LWO_NONE, since 0 could be a real index.
    EXPECT_EQ(o->surfaces[1].colourMap, map);
    EXPECT_EQ(o->surfaces[0].colourMap, LWO_NONE);
    // Every corner of the two coloured boxes: red at the foot and blue at
    // the head of the first (centre height 5), green all over the second.
    size_t seen[3] = {0, 0, 0};
    for (uint32_t p = 0; p < o->polygonCount; ++p) {
        // Surface 0 is the box with the sequence. It has no vertex colours, so asking for its
        // corners' colours would fail the ASSERT below.
        if (o->polygons[p].surface != 1) continue;
        for (uint32_t c = 0; c < o->polygons[p].vertexCount; ++c) {
            uint32_t colour = 0;
            ASSERT_EQ(Lwo_GetCornerColour(o.get(), p, c, &colour), 1u) << p << "," << c;
            GrV3d at{};
            ASSERT_EQ(Lwo_GetCornerPosition(o.get(), p, c, &at), 1u);
            // The low three bytes are red, green and blue from the top down. The byte above them
            // is masked off and plays no part in the comparison.
            const uint32_t rgb = colour & 0xFFFFFFu;
            // The second box must be picked out by x before height is looked at: its points are at
            // heights -0.5 and 0.5, also below 5, and would otherwise be taken for the red foot of
            // the first box. Its x runs from 2.5 to 3.5, the first box's from -0.5 to 0.5.
            if (at.x > 2.0f) {
                EXPECT_EQ(rgb, 0x00FF00u) << p << "," << c;
                ++seen[2];
            } else if (at.y < 5.0f) {
                EXPECT_EQ(rgb, 0xFF0000u) << p << "," << c;
                ++seen[0];
            } else {
                EXPECT_EQ(rgb, 0x0000FFu) << p << "," << c;
                ++seen[1];
            }
        }
    }
    // A box has 6 faces of 4 corners, 24 in all. Its lower half takes the 4 corners of the bottom
    // and 2 of each of the 4 sides, 12, and its upper half the same. The counts also make sure
    // that the loop above did visit both boxes.
    EXPECT_EQ(seen[0], 12u);
    EXPECT_EQ(seen[1], 12u);
    EXPECT_EQ(seen[2], 24u);
}

// Parses kTrack twice and writes it to two folders to compare the bytes, then loads the first copy
// layer by layer and checks shapes, surfaces and maps against the spec. A shape added to kTrack or
// moved in it changes the polygon counts and indices here.
TEST(LwoGen, SpecBecomesTheSameObjectsEveryRunAndReadsBack)
{
    datatest::ScratchFolder scratch;
    datatest::InstallPlatformFileFunctions();
    std::vector<LwoGenObject> objects;
    std::string error;
    ASSERT_TRUE(LwoGen_Parse(kTrack, "track.lwos", objects, &error)) << error;
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].output, "Objects/Track.lwo");
    // An object remembers the line its statement stood on, counted with comments, which is what
    // lets later messages name it.
    EXPECT_EQ(objects[1].line, 16);
    ASSERT_TRUE(LwoGen_WriteAll(objects, (scratch.Root() / "DATA").string(), &error)) << error;
    // Parsed afresh rather than written again from the same objects, so that anything in the
    // parsing that varied between runs would show in the bytes too.
    std::vector<LwoGenObject> again;
    ASSERT_TRUE(LwoGen_Parse(kTrack, "track.lwos", again, &error));
    ASSERT_TRUE(LwoGen_WriteAll(again, (scratch.Root() / "second").string(), &error));
    EXPECT_EQ(datatest::ReadBytes(scratch.Root() / "DATA" / "Objects" / "Track.lwo"),
              datatest::ReadBytes(scratch.Root() / "second" / "Objects" / "Track.lwo"));

    // The last argument picks one layer by its index, 0 for Base and 1 for Road, or all of them
    // together. The spec's path has a forward slash and the engine's a backslash, and both lead to
    // the same file.
    ObjectPtr base(Lwo_Load("Objects\\Track", 0));
    ObjectPtr road(Lwo_Load("Objects\\Track", 1));
    ObjectPtr crate(Lwo_Load("Crate", LWO_ALL_LAYERS));
    ASSERT_NE(base, nullptr);
    ASSERT_NE(road, nullptr);
    ASSERT_NE(crate, nullptr);
    // Layer Base alone: 6 faces for the box, 5 for the ramp's wedge and 6 for the wall. The
    // ribbon's faces are in the other layer and must not be counted here.
    EXPECT_EQ(base->polygonCount, 6u + 5u + 6u);
    // Four points make three stretches of road, and "closed" adds the fourth from the last point
    // back to the first. Each gives one polygon.
    EXPECT_EQ(road->polygonCount, 4u);
    EXPECT_EQ(crate->polygonCount, 6u);
    EXPECT_EQ(crate->surfaceCount, 1u); // "Default", made for the box
    EXPECT_EQ(base->surfaceCount, 2u);
    // Polygons keep the order of the statements: 0 to 5 are the box, 6 to 10 the ramp and 11 to 16
    // the wall. Polygon 16 is therefore the last of the wall, which asked for Kerb, the second
    // surface.
    EXPECT_EQ(base->polygons[16].surface, 1u); // the wall's last face
    EXPECT_EQ(base->polygons[6].surface, 0u);  // the ramp takes the first surface
    // The road surface's image reaches the reader through its clip and UV map.
    ASSERT_EQ(base->surfaces[0].blockCount, 1u);
    char image[32];
    ASSERT_EQ(Lwo_GetClipImageName(base.get(), 0, 0, 0, image, sizeof image), 1u);
    EXPECT_STREQ(image, "road.bmp");
    uint32_t uvMap;
    ASSERT_EQ(Lwo_FindUVMap(base.get(), "RoadUV", &uvMap), 1u);
    EXPECT_EQ(base->surfaces[0].uvMap, uvMap);
    // The spec gives the smoothing angle in degrees, and the surface holds its cosine: 30 degrees
    // becomes about 0.866.
    EXPECT_NEAR(base->surfaces[0].smoothing, std::cos(30.0f * 3.14159265f / 180.0f), 1e-5f);
    // Masked with the flag before comparing, so other flags on the surface make no difference to
    // the check.
    EXPECT_EQ(base->surfaces[1].flags & LWO_SURFACE_DOUBLE_SIDED, LWO_SURFACE_DOUBLE_SIDED);
    // The kerb reflects its environment map; the road reflects nothing.
    const char* reflected = nullptr;
    float amount = 0.0f;
    ASSERT_EQ(Lwo_GetSurfaceImage(base.get(), 1, &reflected, &amount), 1u);
    EXPECT_STREQ(reflected, "chrome.png");
    EXPECT_FLOAT_EQ(amount, 0.4f);
    // A return of 0 means that the surface reflects nothing. The name and amount are not looked at
    // after it, as they may still hold the kerb's.
    EXPECT_EQ(Lwo_GetSurfaceImage(base.get(), 0, &reflected, &amount), 0u);
}

// A spec that must be refused and a piece of the message it must give, shared by the parser tests
// for objects, animation sets and scenes.
struct BadSpec {
    const char* text;
    // Searched for anywhere in the error, so it may be just the start of the message. An entry
    // such as "s.lwos:3:" checks the line number alone and leaves the wording free.
    const char* message;
};

TEST(LwoGen, BadSpecLinesAreNamed)
{
    // Most errors carry the line that was being read, but some are found later and point back. An
    // object with no shapes is known to be empty when the next one starts, yet is named by its own
    // line. A ribbon left open is reported where the text ends, with the line it began on in the
    // message. Output names clash whatever their case, as a.lwo and A.LWO do. One '#' has room for
    // 9 frames and two for 99, hence the cases with 10 and 100.
    const BadSpec cases[] = {
        {"object a.lwo\nsurface A\nbox 0 0 0 1 x 1\n", "s.lwos:3: not a number: x"},
        {"object a.lwo\nbox 0 0 0 1 1 1 surface=Missing\n", "s.lwos:2: no surface named Missing"},
        {"object a.lwo\nribbon 4\n  point 0 0 0\n  box 0 0 0 1 1 1\n", "s.lwos:4: expected point or end"},
        {"object a.lwo\nribbon 4\n  point 0 0 0\n  point 1 0 0\n", "s.lwos:4: the ribbon begun on line 2 has no end"},
        {"object a.lwo\nsurface A\nsurface A\n", "s.lwos:3: a second surface named A"},
        {"object a.lwo\nbox 0 0 0 1 1 1 colour=1\n", "s.lwos:2: unknown option colour="},
        {"object a.lwo\nsphere 1\n", "s.lwos:2: unknown statement sphere"},
        {"box 0 0 0 1 1 1\n", "s.lwos:1: statements belong to an object"},
        {"object a.lwo\nbox 0 0 0 1 1 1\nobject A.LWO\nbox 0 0 0 1 1 1\n", "s.lwos:3:"},
        {"object a.png\n", "s.lwos:1:"},
        {"object a.lwo\nlayer\nbox 0 0 0 1 1 1\nlayer Empty\n", "s.lwos:4: the object has no shapes in its last layer"},
        {"object a.lwo\nobject b.lwo\nbox 0 0 0 1 1 1\n", "s.lwos:1: the object has no shapes"},
        {"object a.lwo\nbox 0 0 0 1 1 1 uvscale=1 uvscale=2\n", "s.lwos:2: option uvscale= given twice"},
        {"# nothing\n", "s.lwos: no object"},
        {"object a.lwo\ndome 0 0 0 0\n", "s.lwos:2: a dome's radius must be above 0"},
        {"object a.lwo\ndome 0 0 0 5 segments=2\n", "s.lwos:2: segments must be a whole number from 3"},
        {"object a.lwo\ndome 0 0 0 5 rings=1.5\n", "s.lwos:2: rings must be a whole number from 1"},
        {"object a.lwo\nsurface A reflection=0.5\n", "s.lwos:2: reflection= goes with envimage="},
        {"object a.lwo\nsurface A envimage=e.png reflection=1.5\n", "s.lwos:2: reflection must be above 0, up to 1"},
        {"object a.lwo\nsurface A envimage=e.png reflection=0\n", "s.lwos:2: reflection must be above 0, up to 1"},
        {"object a.lwo\nsurface A bumpimage=b.png\n", "s.lwos:2: bumpimage= and dualimage= go over an image="},
        {"object a.lwo\nsurface A dualimage=d.png\n", "s.lwos:2: bumpimage= and dualimage= go over an image="},
        {"object a.lwo\nsurface A image=a.png bump=2\n", "s.lwos:2: bump= goes with bumpimage="},
        {"object a.lwo\nsurface A image=a.png bumpimage=b.png bump=0\n", "s.lwos:2: bump must be above 0, up to 16"},
        {"object a.lwo\nsurface A image=a.png bumpimage=b.png bump=17\n", "s.lwos:2: bump must be above 0, up to 16"},
        {"object a.lwo\nbox 0 0 0 1 1 1 weight=A,,B\n", "s.lwos:2: weight= names maps"},
        {"object a.lwo\nbox 0 0 0 1 1 1 weight=A,\n", "s.lwos:2: weight= names maps"},
        {"object a.lwo\nbox 0 0 0 1 1 1 weight=A,B,A\n", "s.lwos:2: weight map A named twice"},
        {"object a.lwo\nbox 0 0 0 1 1 1 slices=0\n", "s.lwos:2: slices must be a whole number from 1 to 64"},
        {"object a.lwo\nbox 0 0 0 1 1 1 slices=2.5\n", "s.lwos:2: slices must be a whole number from 1 to 64"},
        {"object a.lwo\nramp 0 0 0 1 1 1 weight=A\n", "s.lwos:2: unknown option weight="},
        {"object a.lwo\nsurface A sequence=Show.png frames=4\n", "s.lwos:2: sequence= names its pictures"},
        {"object a.lwo\nsurface A sequence=S#a#.png frames=4\n", "s.lwos:2: sequence= names its pictures"},
        {"object a.lwo\nsurface A sequence=#.png frames=4\n", "s.lwos:2: sequence= needs a name before its '#'"},
        {"object a.lwo\nsurface A sequence=S#.png\n", "s.lwos:2: frames must be a whole number from 2 to 99"},
        {"object a.lwo\nsurface A sequence=S#.png frames=1\n", "s.lwos:2: frames must be a whole number from 2"},
        {"object a.lwo\nsurface A sequence=S##.png frames=100\n", "s.lwos:2: frames must be a whole number"},
        {"object a.lwo\nsurface A sequence=S#.png frames=2.5\n", "s.lwos:2: frames must be a whole number"},
        {"object a.lwo\nsurface A sequence=S#.png frames=10\n", "s.lwos:2: frames above 9 need two '#'s"},
        {"object a.lwo\nsurface A frames=4\n", "s.lwos:2: frames= goes with sequence="},
        {"object a.lwo\nsurface A image=a.png sequence=S#.png frames=4\n", "s.lwos:2: image= and sequence="},
        {"object a.lwo\nsurface A\nbox 0 0 0 1 1 1 rgb=1,0,0\n", "s.lwos:3: rgb= colours the points of a surface"},
        {"object a.lwo\nsurface A vcolours=C\nbox 0 0 0 1 1 1 rgb=1,0\n", "s.lwos:3:"},
        {"object a.lwo\nsurface A vcolours=C\nbox 0 0 0 1 1 1 rgb=1,0,0,1\n", "s.lwos:3:"},
        {"object a.lwo\nsurface A vcolours=C\nbox 0 0 0 1 1 1 rgb=1,0,2\n",
         "s.lwos:3: rgb= colours are numbers from 0 to 1"},
        {"object a.lwo\nsurface A vcolours=C\nbox 0 0 0 1 1 1 rgb=1,0,0,0,0,-1\n", "s.lwos:3: rgb= colours are"},
    };
    for (const BadSpec& c : cases) {
        std::vector<LwoGenObject> objects;
        std::string error;
        EXPECT_FALSE(LwoGen_Parse(c.text, "s.lwos", objects, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
        // A refused spec gives no objects at all, not even those finished before the bad line. In
        // the case with A.LWO the first object was complete, and it must still not come out.
        EXPECT_TRUE(objects.empty());
    }
}

// Checks a dome's geometry: every face turned towards the centre, every point on the sphere and
// none below the centre's height. The centre is off the origin so that a dome built around the
// origin would fail.
TEST(LwoGen, ADomeIsSeenFromInside)
{
    datatest::ScratchFolder scratch;
    datatest::InstallPlatformFileFunctions();
    std::vector<LwoGenObject> objects;
    std::string error;
    // With 3 rings of 8 segments the two lower rings are quads, 16 in all, and the ring at the top
    // is 8 triangles.
    ASSERT_TRUE(LwoGen_Parse("object Sky.lwo\nsurface Sky image=sky.png uv=SkyUV\n"
                             "dome 1 2 3 50 segments=8 rings=3 surface=Sky uv=SkyUV\n",
                             "sky.lwos", objects, &error))
        << error;
    ASSERT_TRUE(LwoGen_WriteAll(objects, (scratch.Root() / "DATA").string(), &error)) << error;
    ObjectPtr sky(Lwo_Load("Sky", LWO_ALL_LAYERS));
    ASSERT_NE(sky, nullptr);
    // Eight quads a ring below the top, eight triangles meeting at the top.
    ASSERT_EQ(sky->polygonCount, 8u * 3u);
    const GrV3d centre{1, 2, 3};
    for (uint32_t i = 0; i < sky->polygonCount; ++i) {
        const LwoPolygon& p = sky->polygons[i];
        // The quads come first in the file: polygons 0 to 15 have four corners and 16 to 23 have
        // three.
        EXPECT_EQ(p.vertexCount, i < 16 ? 4u : 3u) << i;
        // A polygon has no points of its own. It names a run in the object's index list, starting
        // at firstIndex, and the indices there lead to the points.
        const GrV3d& a = sky->points[sky->indices[p.firstIndex]];
        const GrV3d& b = sky->points[sky->indices[p.firstIndex + 1]];
        const GrV3d& c = sky->points[sky->indices[p.firstIndex + 2]];
        // Front as the writer's shapes take it: (b - a) x (c - b).
        const GrV3d ab{b.x - a.x, b.y - a.y, b.z - a.z}, bc{c.x - b.x, c.y - b.y, c.z - b.z};
        // The cross product of two edges in a row gives the normal, and its direction depends on
        // the order of the corners. It is left at its own length, since only its side matters
        // here.
        const GrV3d n{ab.y * bc.z - ab.z * bc.y, ab.z * bc.x - ab.x * bc.z, ab.x * bc.y - ab.y * bc.x};
        const GrV3d in{centre.x - a.x, centre.y - a.y, centre.z - a.z};
        // The dot product with the direction to the centre is positive exactly when the normal has
        // a part pointing inwards. Reversing the order of the corners would turn its sign and make
        // the sky vanish for a viewer inside, if back faces are culled.
        EXPECT_GT(n.x * in.x + n.y * in.y + n.z * in.z, 0.0f) << "polygon " << i << " faces out";
        for (uint32_t k = 0; k < p.vertexCount; ++k) {
            const GrV3d& q = sky->points[sky->indices[p.firstIndex + k]];
            const GrV3d d{q.x - centre.x, q.y - centre.y, q.z - centre.z};
            EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 50.0f, 1e-3f);
            // The slack takes up the rounding of the lowest ring, which lies at the height of the
            // centre itself.
            EXPECT_GE(q.y, centre.y - 1e-4f);
        }
    }
}

// A set is written where the engine's loader looks for the folder's set
// (the cache path of "<folder>ANIM" with extension atf, under Data), with
// its animations in order; bad lines are named.
TEST(AtfGen, SetsLieOnTheEnginesPathAndBadLinesAreNamed)
{
    // Two sets in one text, so the second "set" line also has to close the first. The second
    // animation gives its folder with a forward slash and has a blend length, while the others
    // keep to the plain form.
    std::vector<AtfGenSet> sets;
    std::string error;
    ASSERT_TRUE(AtfGen_Parse("set Vehicles\\Kart01\\\nanim Idle0 Driver.lws\nanim Wave sub/Wave.lws blend=0.25\n"
                             "set Props\\Flag\\\nanim Flap Flag.lws\n",
                             "s.atfs", sets, &error))
        << error;
    ASSERT_EQ(sets.size(), 2u);
    char path[CACHE_PATH_SIZE];
    // The expected path is asked of the engine's own cache code instead of being spelled out, so
    // that generator and loader can't drift apart. It comes back with backslashes, which are
    // turned to forward slashes because the generator's output path uses those.
    Cache_GetPath(path, "Vehicles\\Kart01\\ANIM", 1, "atf");
    std::string expected = path;
    std::replace(expected.begin(), expected.end(), '\\', '/');
    EXPECT_EQ(sets[0].output, expected);
    ASSERT_EQ(sets[0].set.animations.size(), 2u);
    EXPECT_EQ(sets[0].set.animations[0].name, "Idle0");
    // Inside the set it is the other way round from the output path: the scene's name is stored
    // with backslashes, so "sub/Wave.lws" becomes "sub\Wave.lws".
    EXPECT_EQ(sets[0].set.animations[1].scene, "sub\\Wave.lws");
    EXPECT_FLOAT_EQ(sets[0].set.animations[1].blendLength, 0.25f);
    EXPECT_EQ(sets[1].set.animations.size(), 1u);

    // Folder and animation names are compared whatever their case: "A\" clashes with "a\" and "X"
    // with "x". A set's folder must end in a backslash and may not climb out with "..", and its
    // scene files must stay within it. A set without animations is named by its own line, even
    // when that is only found out at the next "set".
    const BadSpec cases[] = {
        {"anim Idle0 a.lws\n", "s.atfs:1: statements belong to a set"},
        {"set Vehicles\\Kart01\n", "s.atfs:1: a set is named by its folder"},
        {"set ..\\\nanim A a.lws\n", "s.atfs:1: a set is named by its folder"},
        {"set A\\\n", "s.atfs:1: the set has no animations"},
        {"set A\\\nset B\\\nanim A a.lws\n", "s.atfs:1: the set has no animations"},
        {"set A\\\nanim X a.lws\nset a\\\nanim X a.lws\n", "s.atfs:3: a second set named a\\"},
        {"set A\\\nanim X a.lws\nanim x b.lws\n", "s.atfs:3: a second animation named x"},
        {"set A\\\nanim X a.lwo\n", "s.atfs:2: a scene file ends in .lws"},
        {"set A\\\nanim X ../a.lws\n", "s.atfs:2: a scene file lies in the set's folder"},
        {"set A\\\nanim X a.lws blend=-1\n", "s.atfs:2: a blend length is not negative"},
        {"set A\\\nanim X a.lws speed=2\n", "s.atfs:2: unknown option speed="},
        {"set A\\\nanim X\n", "s.atfs:2: expected: anim NAME SCENE.lws"},
        {"set A\\\nanim X a.lws\nkey 0 0 0 0\n", "s.atfs:3: unknown statement key"},
        {"# nothing\n", "s.atfs: no set"},
    };
    for (const BadSpec& c : cases) {
        std::vector<AtfGenSet> bad;
        EXPECT_FALSE(AtfGen_Parse(c.text, "s.atfs", bad, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
        // As with objects, one bad line leaves no sets behind, including those already read in
        // full.
        EXPECT_TRUE(bad.empty());
    }
}

// A weapon figure's set: named by folder and file, its animations' triggers
// on scene items by index, each type name kept once; bad lines are named.
TEST(AtfGen, FileNamedSetsCarryTriggers)
{
    std::vector<AtfGenSet> sets;
    std::string error;
    // The triggers cover three things: "fire2" written in another case than the animation's name,
    // the type with Rockets used twice, and a trigger with a start but no end.
    ASSERT_TRUE(AtfGen_Parse("set Anim\\ file=Launcher\nanim Rest Rest.lws\nanim Fire1 Fire1.lws\n"
                             "anim Fire2 Fire2.lws\ntrigger Fire1 1 ProjType,Rockets 0.1 0.2\n"
                             "trigger fire2 2 ProjType,Bombs 0.15\ntrigger Fire2 1 ProjType,Rockets 0.3 0.4\n",
                             "s.atfs", sets, &error))
        << error;
    ASSERT_EQ(sets.size(), 1u);
    char path[CACHE_PATH_SIZE];
    // With file= the name given stands where "ANIM" stands for a set named by its folder alone.
    Cache_GetPath(path, "Anim\\Launcher", 1, "atf");
    std::string expected = path;
    std::replace(expected.begin(), expected.end(), '\\', '/');
    EXPECT_EQ(sets[0].output, expected);
    const atf::Set& set = sets[0].set;
    // Types are listed in the order they first appear. The third trigger uses Rockets again and
    // refers back to entry 0 instead of adding another.
    EXPECT_EQ(set.types, (std::vector<std::string>{"ProjType,Rockets", "ProjType,Bombs"}));
    // Animations are counted from 0 in the order of the set, so Rest is 0, Fire1 is 1 and Fire2 is
    // 2. The trigger with the single time 0.15 ends where it starts.
    const struct {
        uint32_t animation, type, object;
        float start, end;
    } triggers[] = {{1, 0, 1, 0.1f, 0.2f}, {2, 1, 2, 0.15f, 0.15f}, {2, 0, 1, 0.3f, 0.4f}};
    // An ASSERT, because the loop below indexes the set's triggers by the length of the expected
    // list.
    ASSERT_EQ(set.triggers.size(), std::size(triggers));
    for (size_t i = 0; i < std::size(triggers); ++i) {
        EXPECT_EQ(set.triggers[i].animation, triggers[i].animation) << i;
        EXPECT_EQ(set.triggers[i].type, triggers[i].type) << i;
        EXPECT_EQ(set.triggers[i].object, triggers[i].object) << i;
        EXPECT_FLOAT_EQ(set.triggers[i].start, triggers[i].start) << i;
        EXPECT_FLOAT_EQ(set.triggers[i].end, triggers[i].end) << i;
    }

    // A trigger can only name an animation already read: in the fourth group X does come, but a
    // line too late. Items are whole numbers from 0, an end may not lie before its start, and the
    // file is a bare name with no folder or extension. Files B and b in the same folder count as
    // the same set.
    const BadSpec cases[] = {
        {"set A\\ file=\nanim X a.lws\n", "s.atfs:1: a set's file is a name"},
        {"set A\\ file=b\\c\nanim X a.lws\n", "s.atfs:1: a set's file is a name"},
        {"set A\\ file=b.atf\nanim X a.lws\n", "s.atfs:1: a set's file is a name"},
        {"set A\\ file=B\nanim X a.lws\nset A\\ file=b\nanim X a.lws\n", "s.atfs:3: a second set named A\\"},
        {"set A\\\ntrigger X 0 T 0\nanim X a.lws\n", "s.atfs:2: no animation named X"},
        {"set A\\\nanim X a.lws\ntrigger X -1 T 0\n", "s.atfs:3: an item is its index"},
        {"set A\\\nanim X a.lws\ntrigger X 1.5 T 0\n", "s.atfs:3: an item is its index"},
        {"set A\\\nanim X a.lws\ntrigger X 0 T 0.5 0.25\n", "s.atfs:3: a trigger starts at 0 or later"},
        {"set A\\\nanim X a.lws\ntrigger X 0 T -1\n", "s.atfs:3: a trigger starts at 0 or later"},
        {"set A\\\nanim X a.lws\ntrigger X 0 T\n", "s.atfs:3: expected: trigger ANIM ITEM TYPE START"},
    };
    for (const BadSpec& c : cases) {
        std::vector<AtfGenSet> bad;
        EXPECT_FALSE(AtfGen_Parse(c.text, "s.atfs", bad, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(TrackGen, BadSpecLinesAreNamed)
{
    const std::string head = "track t.lwo t_col.lwo t.lws\noval 100 40 12 10\nwall 1 0.5\nbase 20 2\n";
    // The statements that finish a good track. They come after the line under test, so the number
    // in its message stays 5.
    const std::string tail = "start 60\ngrid 8 5\nwaypoints 12 20\n";
    // The text is a std::string here and not the const char* of BadSpec, since many cases are
    // joined from pieces and the table has to own the result.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"oval 100 40 12 10\n", "t.track:1: a track spec begins with track"},
        {"track t.lwo t.lwo t.lws\n", "t.track:1: output 't.lwo' named twice"},
        {"track t.lwo t_col.lwo t.lwo\n", "t.track:1: output 't.lwo' is not .lws"},
        {"track t.lwo t_col.lwo t.lws\noval 100 40 90 10\n", "t.track:2: the road must be narrower"},
        {"track t.lwo t_col.lwo t.lws\noval 100 40 12 50\n", "t.track:2: the bank must be from 0"},
        {"track t.lwo t_col.lwo t.lws\nwall 1 0.5\nwall 1 0.5\n", "t.track:3: a second wall statement"},
        {"track t.lwo t_col.lwo t.lws\nsurface kerb k.png\n",
         "t.track:2: surface names road, wall, base, ramp or roof"},
        {"track t.lwo t_col.lwo t.lws\ngrid 17 5\n", "t.track:2: the count must be a whole number from 1 to 16"},
        {"track t.lwo t_col.lwo t.lws\nwaypoints 151 20\n", "t.track:2: the count must be a whole number from 3"},
        {head + "start 60\ngrid 8 5\n", "t.track:6: the track has no waypoints statement"},
        {head + "ramp 150 4 6 1\n" + tail, "t.track:5: the ramp must lie on a straight"},
        {head + "ramp 50 14 6 1\n" + tail, "t.track:5: the ramp must lie on the road"},
        {head + "start 150\ngrid 8 5\nwaypoints 12 20\n", "the start line must lie on a straight"},
        {head + "start 10\ngrid 8 5\nwaypoints 12 20\n", "the grid must lie on the straight of the start line"},
        {head + "pickup Crate 50 offset=7\n" + tail, "t.track:5: the pickup must lie on the road"},
        {head + "pickup Crate_1 50\n" + tail, "t.track:5: a pickup's type is a word of letters and digits"},
        {head + "pickup Crate\n" + tail, "t.track:5: expected: pickup TYPE AT"},
        {"track t.lwo t_col.lwo t.lws\noval 100000 40 12 10\nwall 1 0.5\nbase 20 2\n" + tail,
         "the lap is longer than 20 km"},
        // Courses of straights and bends.
        {"track t.lwo t_col.lwo t.lws\nbend 0 40\n", "t.track:2: a bend turns from above 0 to 270 degrees"},
        {"track t.lwo t_col.lwo t.lws\nbend 90 40 bank=45\n", "t.track:2: the bank must be from 0"},
        {"track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend 180 40\nstraight 100\nbend 180 40\n" + tail,
         "the track has no wall statement"},
        {"track t.lwo t_col.lwo t.lws\nstraight 100\nbend 180 40\nstraight 100\nbend 180 40\nwall 1 0.5\n"
         "base 20 2\n" +
             tail,
         "the track has no width statement"},
        {head + "width 12\n" + tail, "an oval or a course of straights and bends with its width, not both"},
        {"track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend 180 40\nstraight 100\nbend 90 40\nwall 1 0.5\n"
         "base 20 2\n" +
             tail,
         "t.track:6: the course turns 270.0 degrees in all, not once round"},
        {"track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend 180 40\nstraight 90\nbend 180 40\nwall 1 0.5\n"
         "base 20 2\n" +
             tail,
         "t.track:6: the course does not close: it ends 10.0 m from its start"},
        {"track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend 180 5\nstraight 100\nbend 180 5\nwall 1 0.5\n"
         "base 20 2\n" +
             tail,
         "t.track:4: the bend's radius must be more than half the road's width"},
    };
    // The spec and the message are made anew for each case, so nothing from one refusal can
    // satisfy the next.
    for (const auto& c : cases) {
        TrackGenSpec spec;
        std::string error;
        EXPECT_FALSE(TrackGen_Parse(c.text, "t.track", spec, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
    TrackGenSpec spec;
    std::string error;
    // The counterpart of the cases above: head and tail with nothing between them are accepted, so
    // a refusal of the two with a line added is due to that line.
    EXPECT_TRUE(TrackGen_Parse(head + tail, "t.track", spec, &error)) << error;
}

// A course of two straights and two half-circle bends is the oval of the
// same sizes moved so that its lap starts at the origin: the oval's lap
// starts at (-R, 0, -S/2). Turned the other way (bends to the left) it is
// that oval mirrored across x, its banks lifting the other edge.
TEST(TrackGen, ACourseOfHalfCirclesIsTheOval)
{
    // Everything but the shape of the course, shared by the three specs so that they differ in
    // nothing else.
    const std::string rest = "wall 1 0.5\nbase 20 2\nstart 60\ngrid 8 5\nwaypoints 12 20\n";
    TrackGenSpec oval, right, left;
    std::string error;
    ASSERT_TRUE(TrackGen_Parse("track t.lwo t_col.lwo t.lws\noval 100 40 12 10\n" + rest, "o.track", oval, &error))
        << error;
    ASSERT_TRUE(TrackGen_Parse("track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend 180 40 bank=10\n"
                               "straight 100\nbend 180 40 bank=10\n" +
                                   rest,
                               "r.track", right, &error))
        << error;
    // A negative angle turns the bend to the left. The bank is still written as a positive 10, and
    // which edge it lifts follows from the direction of the turn.
    ASSERT_TRUE(TrackGen_Parse("track t.lwo t_col.lwo t.lws\nwidth 12\nstraight 100\nbend -180 40 bank=10\n"
                               "straight 100\nbend -180 40 bank=10\n" +
                                   rest,
                               "l.track", left, &error))
        << error;
    // Two straights of 100 m and a full circle of 40 m radius, about 451.3 m.
    EXPECT_NEAR(TrackGen_LapLength(right), TrackGen_LapLength(oval), 1e-3f);
    // Steps of 7.3 m give 62 places round the lap, on both straights and in both bends. None of
    // them falls on a join, at 100, 225.7 or 325.7 m, where rounding could put the courses on
    // different sides and upset the exact comparison of "straight".
    for (float s = 0.0f; s < TrackGen_LapLength(oval); s += 7.3f) {
        const TrackGenPlace o = TrackGen_At(oval, s), r = TrackGen_At(right, s), l = TrackGen_At(left, s);
        // The same checks serve both courses. The factor is 1 for the right-hand one and -1 for
        // the left-hand one, and it goes on what a mirror across x reverses: the x of place and
        // direction, and the bank.
        const struct {
            const char* name;
            const TrackGenPlace& got;
            float mirror;
        } courses[] = {{"right", r, 1.0f}, {"left", l, -1.0f}};
        for (const auto& c : courses) {
            // The oval's lap starts at (-40, 0, -50), so adding 40 to x and 50 to z brings that
            // point to the origin, where a course begins. The shift comes before the mirroring, or
            // the left course would be mirrored about the wrong line.
            EXPECT_NEAR(c.got.position.x, c.mirror * (o.position.x + 40.0f), 2e-3f) << c.name << " at " << s;
            EXPECT_NEAR(c.got.position.y, o.position.y, 1e-4f) << c.name << " at " << s;
            EXPECT_NEAR(c.got.position.z, o.position.z + 50.0f, 2e-3f) << c.name << " at " << s;
            EXPECT_NEAR(c.got.forward.x, c.mirror * o.forward.x, 1e-4f) << c.name << " at " << s;
            EXPECT_NEAR(c.got.forward.z, o.forward.z, 1e-4f) << c.name << " at " << s;
            EXPECT_NEAR(c.got.bank, c.mirror * o.bank, 1e-4f) << c.name << " at " << s;
            EXPECT_EQ(c.got.straight, o.straight) << c.name << " at " << s;
        }
    }
}

// Pickups are nulls named by their type, a metre above the road at their
// place along the lap (on a straight or in a turn), offset to the side.
TEST(TrackGen, PickupsStandAboveTheRoadAtTheirPlace)
{
    // The three places fall on different parts of the lap: 50 m is on the first straight, 150 m in
    // the first bend, which runs from 100 to about 225.7 m, and 300 m on the second straight. The
    // offsets are one to each side and one left out.
    TrackGenSpec spec;
    std::string error;
    ASSERT_TRUE(TrackGen_Parse("track t.lwo t_col.lwo t.lws\noval 100 40 12 10\nwall 1 0.5\nbase 20 2\n"
                               "pickup Crate 50 offset=3\npickup Crate 150\npickup Ammo2 300 offset=-4\n"
                               "start 60\ngrid 8 5\nwaypoints 12 20\n",
                               "t.track", spec, &error))
        << error;
    const TrackGenOutput out = TrackGen_Build(spec);
    const struct {
        const char* type;
        float at, offset;
    } expected[] = {{"Crate", 50, 3}, {"Crate", 150, 0}, {"Ammo2", 300, -4}};
    size_t found = 0;
    for (const lws::Item& item : out.scene.items) {
        // The track's scene holds other items too, so those with other names are passed over. This
        // works as long as the generator gives no other item one of these two names.
        if (item.name != "Crate" && item.name != "Ammo2") continue;
        // Checked before the table is indexed, so a pickup too many fails the test instead of
        // reading past the end.
        ASSERT_LT(found, std::size(expected));
        // Items are matched to the table by their order, so this also checks that pickups are
        // written in the order of the spec.
        const auto& e = expected[found++];
        EXPECT_EQ(item.name, e.type);
        const TrackGenPlace p = TrackGen_At(spec, e.at);
        ASSERT_EQ(item.keys.size(), 1u);
        const float* q = item.keys[0].position;
        EXPECT_NEAR(q[1], p.position.y + 1.0f, 1e-4f) << e.at;
        // The distance on the ground from the middle of the road, without height, must be the size
        // of the offset. With the check for squareness below it, this puts the pickup straight out
        // to the side.
        EXPECT_NEAR(std::hypot(q[0] - p.position.x, q[2] - p.position.z), std::fabs(e.offset), 1e-3f) << e.at;
        // Across the road: square to the direction of travel.
        EXPECT_NEAR((q[0] - p.position.x) * p.forward.x + (q[2] - p.position.z) * p.forward.z, 0.0f, 1e-3f) << e.at;
    }
    // The loop passes quietly over a pickup that is missing, and this count is what would show it.
    EXPECT_EQ(found, std::size(expected));
}

// What a version 3 scene says about its items.
struct ReadItem {
    std::string keyword; // AddNullObject, LoadObjectLayer, AddCamera
    std::string name;    // the last word of the item line, or CameraName
    // The parent's number among the objects, counted from 1, as the file gives it. It stays 0 for
    // an item with no parent.
    int parentObject = 0;
    float zoom = 0;
    std::map<int, std::vector<std::pair<float, float>>> channels; // channel -> (value, time)
};

// A scene's text taken apart for the tests, independent of the engine's reader, so that the writer
// is checked against the grammar itself.
struct ReadScene {
    std::string header;
    int version = 0;
    // These start at -1 so that a missing line can be told from a real frame 0.
    int firstFrame = -1, lastFrame = -1;
    float fps = 0;
    std::vector<ReadItem> items;
};

// Reads a scene line by line and keeps the few keywords the tests ask about, skipping the rest. A
// line about an item belongs to the last one added, so an item's keyword must come before its
// name, parent, zoom and channels. Numbers go through stoi and stof, which throw on text that is
// none and so fail the test.
ReadScene Parse(const std::string& text)
{
    ReadScene scene;
    std::istringstream in(text);
    // The first two lines have no keyword, so they are taken by position: the header, then the
    // version.
    std::getline(in, scene.header);
    std::string line;
    std::getline(in, line);
    scene.version = std::stoi(line);
    // Kept from line to line, since a Key line does not say which channel it is for: it belongs to
    // the last Channel line read.
    int channel = -1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        if (w[0] == "PreviewFirstFrame") scene.firstFrame = std::stoi(w[1]);
        if (w[0] == "PreviewLastFrame") scene.lastFrame = std::stoi(w[1]);
        if (w[0] == "FramesPerSecond") scene.fps = std::stof(w[1]);
        if (w[0] == "AddNullObject" || w[0] == "LoadObjectLayer" || w[0] == "AddCamera") {
            ReadItem item;
            item.keyword = w[0];
            // The last word is the name for a null and the file for an object. A camera's line has
            // no name, so what is stored here is replaced when its CameraName line comes.
            item.name = w.back();
            scene.items.push_back(item);
        }
        if (w[0] == "CameraName") scene.items.back().name = w[1];
        if (w[0] == "ParentObject") scene.items.back().parentObject = std::stoi(w[1]);
        if (w[0] == "ZoomFactor") scene.items.back().zoom = std::stof(w[1]);
        if (w[0] == "Channel") channel = std::stoi(w[1]);
        // The file writes the value first and the time second, and the pair keeps that order.
        if (w[0] == "Key") scene.items.back().channels[channel].push_back({std::stof(w[1]), std::stof(w[2])});
    }
    return scene;
}

// Builds a scene in memory, reads its text back and checks order, parents, channels and keys. The
// items are listed with the camera first and the kart last, the opposite of what the file needs,
// so that the writer has to reorder them and renumber the parents.
TEST(LwsWriter, SceneReadsBackItemsParentsAndKeys)
{
    lws::Scene s;
    s.firstFrame = 0;
    s.lastFrame = 90;
    s.framesPerSecond = 30;
    lws::Item camera;
    camera.kind = lws::Item::Camera;
    camera.name = "Chase";
    // An index into the list of items, counted from 0: camera 0, wheel 1, kart 2. The file also
    // says 2 for the kart, but by another count, as objects and nulls are numbered from 1 there
    // and the camera is left out.
    camera.parent = 2; // the kart, which comes after it in the list
    camera.zoom = 2.5f;
    lws::Item wheel;
    wheel.name = "LFWheel";
    wheel.parent = 2;
    lws::Key k;
    k.position[0] = -0.75f;
    // The wheel's kind is left at its default, which the writer puts out as a null.
    wheel.keys = {k};
    lws::Item kart;
    kart.kind = lws::Item::Object;
    kart.name = "Kart";
    kart.objectFile = "Objects\\Kart.lwo";
    lws::Key a, b;
    // The second key sets only what moves. All else keeps the defaults of a key, which the channel
    // checks below rely on: 0 for position and rotation and 1 for scale. Rotations are in radians
    // here, so 1.5707964 is a quarter turn.
    b.time = 2.0f;
    b.position[2] = 10.0f;
    b.rotation[0] = 1.5707964f;
    b.scale[1] = 2.0f;
    kart.keys = {a, b};
    s.items = {camera, wheel, kart};

    const ReadScene r = Parse(s.Build());
    EXPECT_EQ(r.header, "LWSC");
    EXPECT_EQ(r.version, 3);
    EXPECT_EQ(r.firstFrame, 0);
    EXPECT_EQ(r.lastFrame, 90);
    EXPECT_EQ(r.fps, 30.0f);
    ASSERT_EQ(r.items.size(), 3u);
    // Objects first in their order (object numbers 1 and 2), then cameras.
    EXPECT_EQ(r.items[0].keyword, "AddNullObject");
    EXPECT_EQ(r.items[0].name, "LFWheel");
    // The wheel's parent was set as item 2 and comes out as object 2, because the wheel is object
    // 1 once the camera has moved behind the objects.
    EXPECT_EQ(r.items[0].parentObject, 2);
    EXPECT_EQ(r.items[1].keyword, "LoadObjectLayer");
    EXPECT_EQ(r.items[1].name, "Objects\\Kart.lwo");
    EXPECT_EQ(r.items[1].parentObject, 0);
    EXPECT_EQ(r.items[2].keyword, "AddCamera");
    EXPECT_EQ(r.items[2].name, "Chase");
    EXPECT_EQ(r.items[2].parentObject, 2);
    EXPECT_EQ(r.items[2].zoom, 2.5f);

    // Nine channels for objects, six for cameras; an item without keys gets
    // one at time 0.
    EXPECT_EQ(r.items[1].channels.size(), 9u);
    // Channels 0 to 2 are position, 3 to 5 rotation and 6 to 8 scale. A camera has no scale, so it
    // stops after six.
    EXPECT_EQ(r.items[2].channels.size(), 6u);
    ASSERT_EQ(r.items[2].channels.at(0).size(), 1u);
    EXPECT_EQ(r.items[0].channels.at(0).at(0).first, -0.75f);
    struct Case {
        int channel;
        float first, second;
    };
    // One channel of each sort: the z position, the first rotation and the y scale that the second
    // key changes, and the x scale that it doesn't. Even that one has both keys, as every channel
    // gets a key at each of the item's times.
    for (const Case& c : {Case{2, 0.0f, 10.0f}, Case{3, 0.0f, 1.5707964f}, Case{7, 1.0f, 2.0f}, Case{6, 1.0f, 1.0f}}) {
        const auto& keys = r.items[1].channels.at(c.channel);
        ASSERT_EQ(keys.size(), 2u);
        // Compared exactly, so the text must carry enough digits for a float to be read back as
        // the same number.
        EXPECT_EQ(keys[0].first, c.first) << "channel " << c.channel;
        EXPECT_EQ(keys[1].first, c.second) << "channel " << c.channel;
        EXPECT_EQ(keys[0].second, 0.0f);
        EXPECT_EQ(keys[1].second, 2.0f);
    }
}

// An empty text is how Build refuses a scene. Parents are given by index with -1 for none, and the
// items are A at 0, B at 1 and the camera at 2. So 0 makes A its own parent, 7 is past the end, 2
// is the camera, and 1 with 0 is a loop of A and B.
TEST(LwsWriter, ParentsThatAreMissingCamerasOrLoopsAreRefused)
{
    lws::Item a, b, cam;
    a.name = "A";
    b.name = "B";
    cam.kind = lws::Item::Camera;
    cam.name = "C";
    struct Case {
        const char* what;
        int parentA, parentB, parentCam;
    };
    for (const Case& c :
         {Case{"itself", 0, -1, -1}, Case{"missing", 7, -1, -1}, Case{"camera", 2, -1, -1}, Case{"loop", 1, 0, -1}}) {
        lws::Scene s;
        // Copied from the three items above for each case, so that the parents set in one do not
        // carry over to the next.
        s.items = {a, b, cam};
        s.items[0].parent = c.parentA;
        s.items[1].parent = c.parentB;
        s.items[2].parent = c.parentCam;
        EXPECT_TRUE(s.Build().empty()) << c.what;
    }
}

TEST(LwsGen, SpecBecomesScenesWithParentsNamedEitherWay)
{
    // Covers a parent named on a line before it exists, a comment after a statement, and both
    // forms of an object's key: a place alone, or a place, three angles and a scale. The second
    // scene has one null, despite its name, because a scene without items is refused.
    const char spec[] = "scene Kart.lws fps=25 first=0 last=50\n"
                        "ambient 1 1 1 intensity=0.5\n"
                        "null LFWheel parent=Kart   # named before its parent\n"
                        "key 0 -0.6 0.2 0.8\n"
                        "object Kart Objects\\Kart.lwo\n"
                        "key 0 0 0 0\n"
                        "key 1 0 0 5 90 0 0 scale=1,2,1\n"
                        "camera Cam parent=Kart zoom=3\n"
                        "scene Empty.lws\n"
                        "null Alone\n";
    std::vector<LwsGenScene> scenes;
    std::string error;
    ASSERT_TRUE(LwsGen_Parse(spec, "s.lwss", scenes, &error)) << error;
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[1].output, "Empty.lws");
    const ReadScene r = Parse(scenes[0].scene.Build());
    EXPECT_EQ(r.fps, 25.0f);
    EXPECT_EQ(r.lastFrame, 50);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].name, "LFWheel");
    // The wheel's parent is looked up by name once the whole scene is read, and Kart is the second
    // of the objects and nulls.
    EXPECT_EQ(r.items[0].parentObject, 2);
    EXPECT_EQ(r.items[2].parentObject, 2);
    EXPECT_EQ(r.items[2].zoom, 3.0f);
    // Degrees become radians.
    EXPECT_NEAR(r.items[1].channels.at(3).at(1).first, 1.5707964f, 1e-6f);
    // The middle number of scale=1,2,1 is the y scale, channel 7, at the second key.
    EXPECT_EQ(r.items[1].channels.at(7).at(1).first, 2.0f);
    // Another parse gives the same text.
    std::vector<LwsGenScene> again;
    ASSERT_TRUE(LwsGen_Parse(spec, "s.lwss", again, &error));
    EXPECT_EQ(again[0].scene.Build(), scenes[0].scene.Build());
}

// An object's dissolve: one value for the whole scene, or the keys of an
// envelope that fades it in and out, as the scene's items carry them to the
// writer.
TEST(LwsGen, DissolveIsOneValueOrAnEnvelope)
{
    // One number after "dissolve" is a value for the whole scene, while two are a time and a
    // value, one key of an envelope. Board uses the first form, Sign the second with three keys,
    // and the null has none.
    const char spec[] = "scene Sign.lws fps=30 first=0 last=120\n"
                        "object Board Board.lwo\n"
                        "key 0 0 0 0\n"
                        "dissolve 0.25\n"
                        "object Sign Sign.lwo\n"
                        "key 0 0 0 0\n"
                        "dissolve 0 1\n"
                        "dissolve 0.5 0\n"
                        "dissolve 3 1\n"
                        "null Plain\n";
    std::vector<LwsGenScene> scenes;
    std::string error;
    ASSERT_TRUE(LwsGen_Parse(spec, "s.lwss", scenes, &error)) << error;
    const std::vector<lws::Item>& items = scenes.at(0).scene.items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FLOAT_EQ(items[0].dissolve, 0.25f);
    EXPECT_TRUE(items[0].dissolveKeys.empty());
    // An item with an envelope leaves its single value at 0. The keys are what count, and the
    // writer tells the two forms apart by whether there are any.
    EXPECT_FLOAT_EQ(items[1].dissolve, 0.0f);
    const float keys[][2] = {{0, 1}, {0.5f, 0}, {3, 1}};
    ASSERT_EQ(items[1].dissolveKeys.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(items[1].dissolveKeys[k].time, keys[k][0]) << k;
        EXPECT_FLOAT_EQ(items[1].dissolveKeys[k].value, keys[k][1]) << k;
    }
    EXPECT_TRUE(items[2].dissolveKeys.empty());
    EXPECT_FLOAT_EQ(items[2].dissolve, 0.0f);
    const std::string text = scenes[0].scene.Build();
    // In the text a fixed value follows the keyword directly, while an envelope is announced by a
    // word in its place.
    EXPECT_NE(text.find("ObjectDissolve 0.25"), std::string::npos);
    EXPECT_NE(text.find("ObjectDissolve (envelope)"), std::string::npos);
}

TEST(LwsGen, BadSpecLinesAreNamed)
{
    // A parent may come later in the scene, so "parent=B" is judged at the end but reported on the
    // line that asked for it. A bone's parent, however, must stand before the bone. Key times must
    // rise, so two equal ones are refused. An object's dissolve is either one value or an envelope
    // of at least two keys, and the forms can't be mixed in either order. A value of 0 counts as
    // given, which is why "dissolve 0" followed by a key is refused as well.
    const BadSpec cases[] = {
        {"scene a.lws\nkey 0 0 0 0\n", "s.lwss:2: a key needs an item before it"},
        {"scene a.lws\nnull A\nkey 1 0 0 0\nkey 1 0 0 0\n", "s.lwss:4: key times must rise"},
        {"scene a.lws\nnull A parent=B\nnull C\n", "s.lwss:2: no null or object named B"},
        {"scene a.lws\ncamera C\nnull A parent=C\n", "s.lwss:3: a camera cannot be a parent"},
        {"scene a.lws\nnull A parent=B\nnull B parent=A\n", "the parents form a loop"},
        {"scene a.lws\nnull A\nnull A\n", "s.lwss:3: a second item named A"},
        {"scene a.lws\nnull A\nkey 0 0 0\n", "s.lwss:3: expected: key TIME X Y Z"},
        {"scene a.lws fps=0\nnull A\n", "s.lwss:1: fps must be above 0"},
        {"scene a.lws\nscene b.lws\nnull A\n", "s.lwss:1: the scene has no items"},
        {"null A\n", "s.lwss:1: statements belong to a scene"},
        {"scene a.lws\nnull A\nbone B at=0,0,0\n", "s.lwss:3: a bone belongs to the object before it"},
        {"scene a.lws\nobject A a.lwo\nbone B\n", "s.lwss:3: a bone needs its joint"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0\n", "s.lwss:3:"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0,0 parent=C\n", "s.lwss:3: no bone named C before it"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0,0\nbone B at=0,1,0\n", "s.lwss:4: a second bone named B"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0,0 length=0\n", "s.lwss:3: a bone's length must be above 0"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0,0\nkey 0 0 0 0 0\n",
         "s.lwss:4: expected: key TIME HEADING PITCH BANK"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0,0\nkey 1 0 0 0\nkey 1 0 5 0\n", "s.lwss:5: key times must rise"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0,0\nkey 0 0 0 0 scale=2,2,2\n", "s.lwss:4: unknown option scale="},
        {"scene a.lws\ndissolve 0.5\nobject A a.lwo\n", "s.lwss:2: a dissolve belongs to the object before it"},
        {"scene a.lws\nnull A\ndissolve 0.5\n", "s.lwss:3: a dissolve belongs to the object before it"},
        {"scene a.lws\nobject A a.lwo\nbone B at=0,0,0\ndissolve 0.5\n", "s.lwss:4: a dissolve belongs to"},
        {"scene a.lws\nobject A a.lwo\ndissolve 1.5\n", "s.lwss:3: a dissolve is from 0 (whole) to 1 (gone)"},
        {"scene a.lws\nobject A a.lwo\ndissolve 0 -0.1\n", "s.lwss:3: a dissolve is from 0 (whole) to 1 (gone)"},
        {"scene a.lws\nobject A a.lwo\ndissolve -1 0.5\ndissolve 1 0\n", "s.lwss:3: a dissolve key's time"},
        {"scene a.lws\nobject A a.lwo\ndissolve 1 0\ndissolve 1 1\n", "s.lwss:4: key times must rise"},
        {"scene a.lws\nobject A a.lwo\ndissolve 1 0\n", "s.lwss:3: a dissolve envelope needs at least two keys"},
        {"scene a.lws\nobject A a.lwo\ndissolve 0.5\ndissolve 0 1\n", "s.lwss:4: the object's dissolve is one value"},
        {"scene a.lws\nobject A a.lwo\ndissolve 0\ndissolve 0 1\n", "s.lwss:4: the object's dissolve is one value"},
        {"scene a.lws\nobject A a.lwo\ndissolve 0 1\ndissolve 1 0\ndissolve 0.5\n", "s.lwss:5: the object's"},
        {"scene a.lws\nobject A a.lwo\ndissolve 0.5\ndissolve 0.5\n", "s.lwss:4: a second dissolve for A"},
        {"scene a.lws\nobject A a.lwo\ndissolve 1 2 3\n", "s.lwss:3:"},
    };
    for (const BadSpec& c : cases) {
        std::vector<LwsGenScene> scenes;
        std::string error;
        EXPECT_FALSE(LwsGen_Parse(c.text, "s.lwss", scenes, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

// Lights as the engine's scene reader takes them: each kind with its
// colour, intensity, reach, cone and edge, placed and turned by its keys,
// after the objects and nulls whatever the order of the statements; and the
// light statements' bad lines named.
TEST(LwsGen, LightsReadBackWithTheirKindsAndValues)
{
    // A light statement with its key line, and what the engine's reader must make of it. The kinds
    // are numbered distant 0, point 1 and spot 2.
    struct Light {
        const char* statement;
        const char* name;
        uint32_t type, colour;
        float intensity, range, cone, edge;
    };
    // Colours from 0 to 1 become bytes under a full top byte: 0.2, 0.4, 0.6 times 255 are 51, 102,
    // 153, or 336699, and 0.5 rounds up to 80. The entries also show what stands for options left
    // out: white, intensity 1, range 0, cone 30 and edge 5. Cone and edge stay in degrees.
    const Light lights[] = {
        {"light Moon distant 0.2 0.4 0.6\nkey 0 0 100 0 20 50 0\n", "Moon", 0, 0xFF336699u, 1.0f, 0.0f, 30.0f, 5.0f},
        {"light Bulb point 1 0.8 0.5 intensity=3 range=20\nkey 0 3.6 6.2 0\n", "Bulb", 1, 0xFFFFCC80u, 3.0f, 20.0f,
         30.0f, 5.0f},
        {"light Beam spot intensity=2 range=45 cone=40 edge=7.5\nkey 0 6 11 0 90 70 0\n", "Beam", 2, 0xFFFFFFFFu, 2.0f,
         45.0f, 40.0f, 7.5f},
    };
    std::string spec = "scene Night.lws\n";
    for (const Light& l : lights) spec += l.statement;
    // The object comes last in the spec on purpose, so that the order of the channels below has to
    // come from the writer's sorting and not from the statements.
    spec += "object Post Post.lwo\nkey 0 1 0 2\n";
    std::vector<LwsGenScene> scenes;
    std::string error;
    ASSERT_TRUE(LwsGen_Parse(spec, "night.lwss", scenes, &error)) << error;
    const std::string text = scenes[0].scene.Build();
    LwsScene s{};
    ASSERT_EQ(Lws_ParseText(&s, text.data(), text.size()), 1) << text;
    ASSERT_EQ(s.lightCount, 3u);
    ASSERT_EQ(s.firstLightChannel, 1u) << "the object first, then the lights";
    for (uint32_t i = 0; i < 3; ++i) {
        const Light& want = lights[i];
        // The object is channel 0, so the lights are channels 1 to 3 in the order of their
        // statements.
        const LwsChannel& c = s.channels[s.firstLightChannel + i];
        ASSERT_NE(c.light, nullptr) << want.name;
        EXPECT_TRUE(c.kindFlags & kLwsItemLight) << want.name;
        // The names lie together in one block of text, and a light holds the offset at which its
        // own begins.
        EXPECT_STREQ(s.itemNames + c.light->nameOffset, want.name);
        EXPECT_EQ(c.light->type, want.type) << want.name;
        EXPECT_EQ(c.light->colour, want.colour) << want.name;
        EXPECT_FLOAT_EQ(c.light->intensity, want.intensity) << want.name;
        EXPECT_FLOAT_EQ(c.light->range, want.range) << want.name;
        EXPECT_FLOAT_EQ(c.light->coneAngle, want.cone) << want.name;
        EXPECT_FLOAT_EQ(c.light->edgeAngle, want.edge) << want.name;
        ASSERT_EQ(c.keyCount, 1u) << want.name;
    }
    // The beam's key: its place and its turn, degrees to radians.
    const LwsKey& beam = s.channels[3].keys[0];
    EXPECT_FLOAT_EQ(beam.position[1], 11.0f);
    EXPECT_NEAR(beam.rotation[0], 3.14159265f / 2.0f, 1e-5f);
    EXPECT_NEAR(beam.rotation[1], 70.0f * 3.14159265f / 180.0f, 1e-5f);
    Lws_FreeParsed(&s);

    // Range and intensity may be 0 but not less, while a cone must be above 0 and no wider than
    // 90. A light's name shares one list with the other items, so a null may not repeat it, and
    // like a camera a light cannot have children.
    const BadSpec bad[] = {
        {"scene a.lws\nlight L lamp\n", "s.lwss:2: a light is distant, point or spot, not lamp"},
        {"scene a.lws\nlight L point 1 1\n", "s.lwss:2: a light's colour takes three numbers"},
        {"scene a.lws\nlight L point 1 2 1\n", "s.lwss:2: a light's colour is three numbers from 0 to 1"},
        {"scene a.lws\nlight L point range=-1\n", "s.lwss:2: a light's range must not be below 0"},
        {"scene a.lws\nlight L point intensity=-1\n", "s.lwss:2: a light's intensity must not be below 0"},
        {"scene a.lws\nlight L spot cone=95\n", "s.lwss:2: a spot light's cone is above 0 and at most 90"},
        {"scene a.lws\nlight L spot cone=0\n", "s.lwss:2: a spot light's cone is above 0 and at most 90"},
        {"scene a.lws\nlight L point zoom=2\n", "s.lwss:2: unknown option zoom="},
        {"scene a.lws\nlight L point\nnull A parent=L\n", "s.lwss:3: a light cannot be a parent"},
        {"scene a.lws\nlight L point\nnull L\n", "s.lwss:3: a second item named L"},
    };
    for (const BadSpec& c : bad) {
        std::vector<LwsGenScene> out;
        EXPECT_FALSE(LwsGen_Parse(c.text, "s.lwss", out, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

// A skinned figure as the engine reads it: the object's boxes put their
// points in the weight maps they name (a sliced box cut along its longest
// side), and the scene's bones hang from each other with their joints
// taken relative to their parent's, their weight maps named, and their keys
// turning them about the joint at rest. The item after the bones takes its
// own keys again.
TEST(LwGen, ASkinnedFigureCarriesWeightMapsAndBones)
{
    datatest::ScratchFolder scratch;
    datatest::InstallPlatformFileFunctions();
    std::vector<LwoGenObject> objects;
    std::string error;
    // Three boxes, for the three ways to be weighted: in two maps at once, in one and in none. The
    // first is 0.6 high and 0.2 across, so its height is the side that gets sliced.
    ASSERT_TRUE(LwoGen_Parse("object Figure.lwo\n"
                             "box 0 0.3 0 0.2 0.6 0.2 slices=3 weight=Low,High\n"
                             "box 0 1 0 0.2 0.2 0.2 weight=High\n"
                             "box 0 2 0 0.2 0.2 0.2\n",
                             "figure.lwos", objects, &error))
        << error;
    ASSERT_TRUE(LwoGen_WriteAll(objects, (scratch.Root() / "DATA").string(), &error)) << error;
    ObjectPtr figure(Lwo_Load("Figure", LWO_ALL_LAYERS));
    ASSERT_NE(figure, nullptr);
    // Each of the three slices is a box with its own 6 faces, 18 for the sliced box, and the two
    // plain boxes add 6 each.
    ASSERT_EQ(figure->polygonCount, 6u * 3u + 6u + 6u);
    // The slices meet at a third and two thirds of the sliced box's height.
    for (float cut : {0.2f, 0.4f}) {
        // A corner of the box at the height of the cut: the box runs from 0 to 0.6, so its three
        // slices meet at 0.2 and 0.4. Without slicing there would be no points there for the
        // figure to bend at.
        GrV3d at{0.1f, cut, 0.1f};
        uint32_t point = 0;
        EXPECT_EQ(Lwo_FindPointByPosition(figure.get(), &at, &point), 1u) << cut;
    }
    uint32_t low = 0, high = 0;
    ASSERT_EQ(Lwo_FindWeightMap(figure.get(), "Low", &low), 1u);
    ASSERT_EQ(Lwo_FindWeightMap(figure.get(), "High", &high), 1u);
    struct Weights {
        uint32_t polygon;
        bool inLow, inHigh;
    };
    for (const Weights w :
         {Weights{0, true, true}, Weights{17, true, true}, Weights{18, false, true}, Weights{24, false, false}}) {
        for (uint32_t corner = 0; corner < 3; ++corner) {
            float value = -1.0f;
            // The lookup returns 0 for a corner that the map doesn't hold, which is not the same
            // as a weight of 0. The value is therefore looked at only where the corner is expected
            // in the map.
            EXPECT_EQ(Lwo_GetCornerWeight(figure.get(), low, w.polygon, corner, &value), w.inLow ? 1u : 0u)
                << w.polygon;
            if (w.inLow) {
                EXPECT_EQ(value, 1.0f);
            }
            // Reset so that the 1.0 found in the first map can't pass for an answer from the
            // second.
            value = -1.0f;
            EXPECT_EQ(Lwo_GetCornerWeight(figure.get(), high, w.polygon, corner, &value), w.inHigh ? 1u : 0u)
                << w.polygon;
            if (w.inHigh) {
                EXPECT_EQ(value, 1.0f);
            }
        }
    }

    std::vector<LwsGenScene> scenes;
    // Joints are given in the object's own space, not relative to the parent. Hips and Arm have no
    // keys, Hips and Spine name no weight map, and Hips and Arm give no length, so the defaults
    // show. The key lines after "null Flag" must go to the null and not to the last bone.
    ASSERT_TRUE(LwsGen_Parse("scene Wave.lws last=30\n"
                             "object Figure Figure.lwo\n"
                             "key 0 0 0.5 0\n"
                             "bone Hips at=0,0.1,0\n"
                             "bone Spine at=0,0.3,0 parent=Hips length=0.2\n"
                             "key 0 0 0 0\n"
                             "key 1 0 30 -15\n"
                             "bone Arm at=0.2,0.5,0.1 parent=Spine weightmap=High\n"
                             "null Flag parent=Figure\n"
                             "key 0 1 2 3\n"
                             "key 1 1 3 3\n",
                             "figure.lwss", scenes, &error))
        << error;
    const std::string text = scenes[0].scene.Build();
    LwsScene s{};
    ASSERT_EQ(Lws_ParseText(&s, text.data(), text.size()), 1) << text;
    ASSERT_EQ(s.boneCount, 3u);
    // Bones are counted apart from items, so the two items are the object and the null.
    ASSERT_EQ(s.itemCount, 2u);
    struct Bone {
        const char* name;
        GrV3d rest;
        const char* map;
        int parent;
        float length;
        uint16_t keys;
    };
    // A bone without keys has the one key of its rest.
    const Bone bones[] = {{"Hips", {0, 0.1f, 0}, "Hips", -1, 0.1f, 1},
                          {"Spine", {0, 0.2f, 0}, "Spine", 0, 0.2f, 2},
                          {"Arm", {0.2f, 0.2f, 0.1f}, "High", 1, 0.1f, 1}};
    for (int b = 0; b < 3; ++b) {
        const LwsBone& got = s.bones[b];
        const Bone& want = bones[b];
        EXPECT_STREQ(s.boneNames + got.nameOffset, want.name);
        EXPECT_NEAR(got.restPosition[0], want.rest.x, 1e-5f) << want.name;
        EXPECT_NEAR(got.restPosition[1], want.rest.y, 1e-5f) << want.name;
        EXPECT_NEAR(got.restPosition[2], want.rest.z, 1e-5f) << want.name;
        for (float d : got.restDirection) EXPECT_EQ(d, 0.0f) << want.name;
        EXPECT_NEAR(got.restLength, want.length, 1e-6f) << want.name;
        ASSERT_NE(got.weightMap, nullptr);
        EXPECT_STREQ(got.weightMap, want.map);
        EXPECT_EQ(got.item, 0u) << want.name;
        ASSERT_EQ(got.keyCount, want.keys) << want.name;
        if (want.parent >= 0) {
            // The link is checked from the parent's side, by address. Each parent here has a
            // single child, so its child pointer must be this very bone.
            EXPECT_EQ(s.bones[want.parent].child, &got) << want.name;
        }
    }
    // The spine turns about its joint: its keys hold the rest position.
    const LwsKey& turned = s.bones[1].keys[1];
    EXPECT_EQ(turned.time, 1.0f);
    EXPECT_NEAR(turned.position[1], 0.2f, 1e-5f);
    EXPECT_NEAR(turned.rotation[1], 30.0f * 3.14159265f / 180.0f, 1e-5f);
    EXPECT_NEAR(turned.rotation[2], -15.0f * 3.14159265f / 180.0f, 1e-5f);
    EXPECT_EQ(s.channels[1].keyCount, 2u) << "the null's keys are its own";
    Lws_FreeParsed(&s);
}

// A data set with an object spec and a scene spec gets their outputs beside
// the specs; a clash with a copied file of the same path is refused.
TEST(LwGenDataSet, SpecsInASetBecomeObjectsAndScenes)
{
    datatest::ScratchFolder scratch;
    // The object is named without a folder in its spec and must come out in the folder the spec
    // lies in, as must the scene.
    datatest::WriteText(scratch.Root() / "src" / "Data" / "Vehicles" / "kart.lwos",
                        "object Kart01_col.lwo\nbox 0 0.25 0 1.2 0.5 2\n");
    datatest::WriteText(scratch.Root() / "src" / "Data" / "Vehicles" / "kart.lwss",
                        "scene Kart01.lws\nnull LFWheel\nkey 0 -0.6 0.2 0.8\n");
    std::string error;
    ASSERT_TRUE(DataSet_Build({(scratch.Root() / "src").string()}, (scratch.Root() / "out").string(), &error)) << error;
    EXPECT_TRUE(fs::exists(scratch.Root() / "out" / "Data" / "Vehicles" / "Kart01_col.lwo"));
    EXPECT_TRUE(fs::exists(scratch.Root() / "out" / "Data" / "Vehicles" / "Kart01.lws"));
    // The specs are the source of the set's files and are not copied into it.
    EXPECT_FALSE(fs::exists(scratch.Root() / "out" / "Data" / "Vehicles" / "kart.lwos"));

    // A file to be copied now has the path that kart.lwss generates. The set can't hold both, so
    // the build must fail instead of letting one replace the other.
    datatest::WriteText(scratch.Root() / "src" / "Data" / "Vehicles" / "Kart01.lws", "LWSC\n3\n");
    // Built into a new folder, so the output of the first build can't be the cause of the refusal.
    EXPECT_FALSE(DataSet_Build({(scratch.Root() / "src").string()}, (scratch.Root() / "out2").string(), &error));
    EXPECT_NE(error.find("Kart01.lws"), std::string::npos) << error;
}

// A sequence's timing beside its first picture ("Screen1.sqt") is compiled
// under its own name, where the engine's sequence reader finds it by the
// first picture's name in any case: the frame time and the frame order
// reach the sequence; with no timing the defaults stand.
TEST(LwGenDataSet, ASequencesTimingIsCompiledWhereTheReaderLooks)
{
    datatest::ScratchFolder scratch;
    // Five entries over four pictures: the order may repeat a picture and be longer than the
    // sequence, so its length is not the frame count.
    datatest::WriteText(scratch.Root() / "src" / "Data" / "Levels" / "Screen1.sqt",
                        "# half a second a picture, the third shown twice\n"
                        "SQT\n    TIME = 0.5\n    IndexList = 0,2,1,2,3\n");
    std::string error;
    ASSERT_TRUE(DataSet_Build({(scratch.Root() / "src").string()}, (scratch.Root() / "out").string(), &error)) << error;
    EXPECT_FALSE(fs::exists(scratch.Root() / "out" / "Data" / "Levels" / "Screen1.sqt")) << "compiled, not copied";

    datatest::RendererRunning renderer;
    ASSERT_TRUE(renderer.Started());
    // The engine opens its files relative to the current folder, so the test moves into the built
    // set. No ASSERT stands between here and the move back, so a failed check can't leave later
    // tests in this folder.
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.Root() / "out");
    datatest::InstallPlatformFileFunctions();
    // File access first, then the archives, then the configuration. They are shut down below in
    // the reverse order.
    File_Init();
    Wad_Init();
    Config_Open();
    // The first two name the same pictures, with and without extension and in another case, and
    // must find the same timing. The third has no timing, so it gets 0.08 seconds a picture and
    // each picture once in order.
    const struct {
        const char* first;
        float frameTime;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"Levels\\Screen1.png", 0.5f, {0, 2, 1, 2, 3}},
        {"LEVELS\\screen1", 0.5f, {0, 2, 1, 2, 3}}, // ".bmp" added, then the timing's name
        {"Levels\\Other1.png", 0.08f, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        TextureSequence sequence{};
        // Set before the load, as the default order is made from it: 4 frames give 0, 1, 2, 3.
        sequence.frameCount = 4;
        Mesh_LoadTextureSequence(c.first, &sequence);
        EXPECT_FLOAT_EQ(sequence.frameTime, c.frameTime);
        EXPECT_EQ(std::vector<uint32_t>(sequence.indices, sequence.indices + sequence.indexCount), c.indices);
        // The load hands over the index list in the engine's memory, so it is freed for each case
        // while the engine is still running.
        Mem_Free(sequence.indices);
    }
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
    // Moves out of the scratch folder before it goes away at the end of the test, and puts back
    // the folder that other tests expect.
    fs::current_path(previous);
}

} // namespace
