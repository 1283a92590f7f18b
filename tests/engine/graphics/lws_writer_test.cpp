// The LWS writer and the lwsgen tool: scenes read back line by line as the
// version 3 text grammar gives them (items, parents by object number,
// channels of keys with values and times), the same bytes on every run, and
// bad descriptions refused with their line named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/core/file_test_fixture.h"
#include "tests/engine/graphics/tool_runner.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

// What a version 3 scene says about its items.
struct ReadItem {
    std::string keyword; // AddNullObject, LoadObjectLayer, AddCamera
    std::string name;    // the last word of the item line, or CameraName
    // Object numbers count from 1, so 0 stands for no parent. Cameras take no number.
    int parentObject = 0;
    float zoom = 0;
    // Keys keep the order of the text, so a test can tell the first from the second by index.
    std::map<int, std::vector<std::pair<float, float>>> channels; // channel -> (value, time)
};

// The starting values are ones the test scenes never use, so a line the writer leaves out fails a
// comparison instead of passing as a written 0.
struct ReadScene {
    std::string header;
    int version = 0;
    int firstFrame = -1, lastFrame = -1;
    float fps = 0;
    std::vector<ReadItem> items;
};

// Reads the first two lines by position and the rest by their first word. An item line opens a new
// item and the lines after it fill in the last one opened, so an item line must come before any
// name, parent, zoom or key line. Words it does not know are passed over, and a number that does
// not parse throws, which fails the test.
ReadScene Parse(const std::string& text)
{
    ReadScene scene;
    std::istringstream in(text);
    std::getline(in, scene.header);
    std::string line;
    std::getline(in, line);
    scene.version = std::stoi(line);
    // Kept from line to line: a Key line does not name its channel, it belongs to the last Channel
    // line read.
    int channel = -1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        if (w[0] == "PreviewFirstFrame") scene.firstFrame = std::stoi(w[1]);
        if (w[0] == "PreviewLastFrame") scene.lastFrame = std::stoi(w[1]);
        if (w[0] == "FramesPerSecond") scene.fps = std::stof(w[1]);
        if (w[0] == "AddNullObject" || w[0] == "LoadObjectLayer" || w[0] == "AddCamera")
        {
            ReadItem item;
            item.keyword = w[0];
            // For a camera this is only a placeholder until its CameraName line replaces it.
            item.name = w.back();
            scene.items.push_back(item);
        }
        if (w[0] == "CameraName") scene.items.back().name = w[1];
        if (w[0] == "ParentObject") scene.items.back().parentObject = std::stoi(w[1]);
        if (w[0] == "ZoomFactor") scene.items.back().zoom = std::stof(w[1]);
        if (w[0] == "Channel") channel = std::stoi(w[1]);
        // The value comes first and the time second; whatever follows on the line is ignored.
        if (w[0] == "Key") scene.items.back().channels[channel].push_back({std::stof(w[1]), std::stof(w[2])});
    }
    return scene;
}

// A parent in lws::Item is a zero-based index into the scene's list, while the text holds a
// one-based object number that skips cameras. The kart has index 2; with the one camera ahead of
// it left out it is the second object, so its children must read back 2.
TEST(LwsWriter, SceneReadsBackItemsParentsAndKeys)
{
    lws::Scene s;
    s.firstFrame = 0;
    s.lastFrame = 90;
    s.framesPerSecond = 30;
    lws::Item camera;
    camera.kind = lws::Item::Camera;
    camera.name = "Chase";
    camera.parent = 2; // the kart, which comes after it in the list
    camera.zoom = 2.5f;
    lws::Item wheel;
    wheel.name = "LFWheel";
    wheel.parent = 2;
    lws::Key k;
    k.position[0] = -0.75f;
    wheel.keys = {k};
    lws::Item kart;
    kart.kind = lws::Item::Object;
    kart.name = "Kart";
    kart.objectFile = "Objects\\Kart.lwo";
    // Key a keeps its defaults, which read back as time 0, position and rotation 0 and scale 1.
    lws::Key a, b;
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
    EXPECT_EQ(r.items[2].channels.size(), 6u);
    ASSERT_EQ(r.items[2].channels.at(0).size(), 1u);
    EXPECT_EQ(r.items[0].channels.at(0).at(0).first, -0.75f);
    struct Case {
        int channel;
        float first, second;
    };
    // Channels 0 to 2 are position, 3 to 5 rotation and 6 to 8 scale, so position[2] lands in
    // channel 2, rotation[0] in 3 and scale[1] in 7. Channel 6 was never changed and must hold 1
    // at both keys. The comparisons are exact, so the writer has to print enough digits for
    // 1.5707964 to read back as the same float.
    for (const Case& c : {Case{2, 0.0f, 10.0f}, Case{3, 0.0f, 1.5707964f}, Case{7, 1.0f, 2.0f}, Case{6, 1.0f, 1.0f}}) {
        const auto& keys = r.items[1].channels.at(c.channel);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].first, c.first) << "channel " << c.channel;
        EXPECT_EQ(keys[1].first, c.second) << "channel " << c.channel;
        EXPECT_EQ(keys[0].second, 0.0f);
        EXPECT_EQ(keys[1].second, 2.0f);
    }
}

// Build answers a bad parent with an empty text and Write with false.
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
    // Indices are 0 for A, 1 for B and 2 for the camera, and -1 means no parent. So 7 lies past
    // the three items, and the loop runs from A to B and back to A.
    for (const Case& c : {Case{"itself", 0, -1, -1}, Case{"missing", 7, -1, -1}, Case{"camera", 2, -1, -1},
                          Case{"loop", 1, 0, -1}}) {
        lws::Scene s;
        s.items = {a, b, cam};
        s.items[0].parent = c.parentA;
        s.items[1].parent = c.parentB;
        s.items[2].parent = c.parentCam;
        EXPECT_TRUE(s.Build().empty()) << c.what;
        EXPECT_FALSE(s.Write((std::filesystem::temp_directory_path() / "never.lws").string())) << c.what;
    }
}

int RunTool(const std::string& arguments, std::string* errors = nullptr)
{
    return tooltest::Run(LWSGEN_PATH, arguments, errors);
}

// The tool gets bare file names while the test looks under scratch.Root(), so this relies on the
// scratch folder being the working folder during the run.
TEST(LwsTool, DescriptionBecomesTheSameSceneEveryRun)
{
    datatest::ScratchFolder scratch;
    datatest::WriteText(scratch.Root() / "kart.txt",
                        "scene fps=25 first=0 last=50\n"
                        "ambient 1 1 1 intensity=0.5\n"
                        "null LFWheel parent=Kart   # named before its parent\n"
                        "key 0 -0.6 0.2 0.8\n"
                        "object Kart Objects\\Kart.lwo\n"
                        "key 0 0 0 0\n"
                        "key 1 0 0 5 90 0 0 scale=1,2,1\n"
                        "camera Cam parent=Kart zoom=3\n");
    ASSERT_EQ(RunTool("kart.txt one.lws"), 0);
    ASSERT_EQ(RunTool("kart.txt two.lws"), 0);
    const std::vector<uint8_t> one = datatest::ReadBytes(scratch.Root() / "one.lws");
    // Compared byte for byte, so anything that changes between runs, such as a time stamp, must
    // stay out of the output.
    EXPECT_EQ(one, datatest::ReadBytes(scratch.Root() / "two.lws"));
    const ReadScene r = Parse(std::string(one.begin(), one.end()));
    EXPECT_EQ(r.fps, 25.0f);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].name, "LFWheel");
    EXPECT_EQ(r.items[0].parentObject, 2);
    EXPECT_EQ(r.items[2].parentObject, 2);
    // Degrees become radians.
    EXPECT_NEAR(r.items[1].channels.at(3).at(1).first, 1.5707964f, 1e-6f);
    // The second number of scale=1,2,1 at the second key.
    EXPECT_EQ(r.items[1].channels.at(7).at(1).first, 2.0f);

    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"key 0 0 0 0\n", "desc.txt:1: a key needs an item before it"},
        {"null A\nkey 1 0 0 0\nkey 1 0 0 0\n", "desc.txt:3: key times must rise"},
        {"null A parent=B\nnull C\n", "desc.txt:1: no null or object named B"},
        {"camera C\nnull A parent=C\n", "desc.txt:2: a camera cannot be a parent"},
        {"null A parent=B\nnull B parent=A\n", "the parents form a loop"},
        {"null A\nnull A\n", "desc.txt:2: a second item named A"},
        {"null A\nkey 0 0 0\n", "desc.txt:2: expected: key TIME X Y Z"},
    };
    for (const Case& c : cases) {
        datatest::WriteText(scratch.Root() / "desc.txt", c.text);
        std::string errors;
        EXPECT_EQ(RunTool("desc.txt out.lws", &errors), 1) << c.text;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        // All cases share this output name and folder, so a scene left behind by one would also
        // fail the cases after it.
        EXPECT_FALSE(std::filesystem::exists(scratch.Root() / "out.lws"));
    }
    // Asking for help counts as success, unlike the status 1 of a refused description.
    EXPECT_EQ(RunTool("--help"), 0);
}

} // namespace
