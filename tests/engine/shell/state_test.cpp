#include "engine/shell/camera.h"
#include "engine/shell/state.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "render/core/freelist.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Everything the callbacks and the camera observer see, as one line each.
std::vector<std::string> g_log;
std::map<const AppState*, std::string> g_names;
// What each state's update returns next (by name); missing means "stay".
std::map<std::string, AppState*> g_nextOf;
std::map<std::string, bool> g_popOf;
std::map<std::string, bool> g_prePopOf;
std::map<std::string, int32_t> g_resumeResult;

std::string Name(const AppState* s)
{
    auto it = g_names.find(s);
    return it != g_names.end() ? it->second : "?";
}

std::string Fmt(float f)
{
    std::ostringstream out;
    out << f;
    return out.str();
}

void OnBeginEnd(int32_t begin, void*) { g_log.push_back(begin ? "begin" : "end"); }

void OnPresent(void*) { g_log.push_back("present"); }

void Load(AppState* s) { g_log.push_back(Name(s) + ".load"); }

void LoadRender(AppState* s)
{
    g_log.push_back(Name(s) + ".loadRender" + (Camera_IsUpdating() ? "" : " OUTSIDE UPDATE"));
}

int32_t Resume(AppState* s, uint32_t arg)
{
    g_log.push_back(Name(s) + ".resume(" + std::to_string(arg) + ")");
    auto it = g_resumeResult.find(Name(s));
    return it != g_resumeResult.end() ? it->second : 1;
}

AppState* Update(AppState* s, float dt)
{
    g_log.push_back(Name(s) + ".update(" + Fmt(dt) + ")");
    if (g_popOf[Name(s)]) {
        g_popOf[Name(s)] = false;
        return nullptr;
    }
    auto it = g_nextOf.find(Name(s));
    if (it != g_nextOf.end()) {
        AppState* next = it->second;
        g_nextOf.erase(it);
        return next;
    }
    return s;
}

AppState* PreUpdate(AppState* s, float dt)
{
    g_log.push_back(Name(s) + ".preUpdate(" + Fmt(dt) + ")");
    if (g_prePopOf[Name(s)]) {
        g_prePopOf[Name(s)] = false;
        return nullptr;
    }
    return s;
}

void Render(AppState* s) { g_log.push_back(Name(s) + ".render" + (Camera_IsUpdating() ? "" : " OUTSIDE UPDATE")); }

void RenderOverlay(AppState* s)
{
    State_RenderBeneath(s);
    Render(s);
}

void Exit(AppState* s) { g_log.push_back(Name(s) + ".exit"); }

AppState* MakeState(const std::string& name)
{
    AppState* s = State_Create();
    EXPECT_NE(s, nullptr);
    g_names[s] = name;
    State_SetUpdate(s, Update);
    State_SetRender(s, Render);
    State_SetExit(s, Exit);
    return s;
}

class StateStack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The rendering library's free lists stay open for the whole run;
        // each test reopens the state module, which drops the old pool.
        static const bool opened = (GrFreeListModuleOpen(nullptr), true);
        (void)opened;
    }
    void SetUp() override
    {
        ASSERT_NE(State_Open(), nullptr);
        g_log.clear();
        g_names.clear();
        g_nextOf.clear();
        g_popOf.clear();
        g_prePopOf.clear();
        g_resumeResult.clear();
        const CameraObserver observer{OnBeginEnd, OnPresent, nullptr};
        Camera_SetObserver(&observer);
    }
    void TearDown() override { Camera_SetObserver(nullptr); }

    // Runs one step and returns what it logged.
    std::vector<std::string> Step(float dt, int32_t expectedResult = 1)
    {
        g_log.clear();
        EXPECT_EQ(State_Update(dt), expectedResult);
        return g_log;
    }
};

using Lines = std::vector<std::string>;

TEST_F(StateStack, PushRenderPopAndResumeInOrder)
{
    AppState* root = MakeState("root");
    State_SetLoadCallback(root, Load);
    root->resume = Resume;

    // The first state is current at once: loaded before its first update,
    // which gets time step 0, then rendered inside a camera update.
    EXPECT_EQ(Step(0.25f), (Lines{"root.load", "root.update(0)", "begin", "root.render", "end"}));
    EXPECT_EQ(State_GetFrameTime(), 0.0f);
    EXPECT_EQ(Step(0.5f), (Lines{"root.update(0.5)", "begin", "root.render", "end"}));
    EXPECT_EQ(State_GetFrameTime(), 0.5f);

    // Pushing: the frame that returns the new state renders nothing.
    AppState* overlay = MakeState("overlay");
    State_SetRender(overlay, RenderOverlay);
    overlay->loadRender = LoadRender;
    State_SetLoadCallback(overlay, Load);
    g_nextOf["root"] = overlay;
    EXPECT_EQ(Step(0.5f), (Lines{"root.update(0.5)"}));
    EXPECT_EQ(overlay->previous, root);

    // The pushed state's first step: time 0, one-shot render presented at
    // once, then the one-shot, then update and render (drawing what it covers).
    EXPECT_EQ(Step(0.125f), (Lines{"begin", "overlay.loadRender", "end", "present", "overlay.load", "overlay.update(0)",
                                   "begin", "root.render", "overlay.render", "end"}));
    EXPECT_EQ(overlay->loadRender, nullptr);
    EXPECT_EQ(overlay->load, nullptr);
    EXPECT_EQ(Step(0.125f), (Lines{"overlay.update(0.125)", "begin", "root.render", "overlay.render", "end"}));

    // Popping the overlay runs its exit; the root resumes on the next step
    // with time 0 and the stored argument, which is then cleared.
    root->resumeArg = 7;
    g_popOf["overlay"] = true;
    EXPECT_EQ(Step(0.125f), (Lines{"overlay.update(0.125)", "overlay.exit"}));
    EXPECT_EQ(Step(0.25f), (Lines{"root.resume(7)", "root.update(0)", "begin", "root.render", "end"}));
    EXPECT_EQ(root->resumeArg, 0u);
    EXPECT_EQ(Step(0.25f), (Lines{"root.update(0.25)", "begin", "root.render", "end"}));

    // Popping the last state empties the stack.
    g_popOf["root"] = true;
    EXPECT_EQ(Step(0.25f, 0), (Lines{"root.update(0.25)", "root.exit"}));
    EXPECT_EQ(Step(0.25f, 0), Lines{});
}

TEST_F(StateStack, ResumeReturningZeroPopsAfterTheOneShots)
{
    AppState* root = MakeState("root");
    EXPECT_EQ(Step(0.5f).size(), 4u);

    AppState* middle = MakeState("middle");
    middle->resume = Resume;
    g_resumeResult["middle"] = 0;
    g_nextOf["root"] = middle;
    Step(0.5f);
    Step(0.5f); // middle's first step

    AppState* top = MakeState("top");
    g_nextOf["middle"] = top;
    Step(0.5f);
    Step(0.5f); // top's first step

    // While `top` ran, middle got a one-shot render and a one-shot queued.
    middle->loadRender = LoadRender;
    State_SetLoadCallback(middle, Load);
    middle->resumeArg = 3;
    g_popOf["top"] = true;
    EXPECT_EQ(Step(0.5f), (Lines{"top.update(0.5)", "top.exit"}));
    // Middle: resume says 0; its one-shots still run, then it is popped on
    // this same step, without an update. Its exit runs (the one-shot has).
    EXPECT_EQ(Step(0.5f), (Lines{"middle.resume(3)", "begin", "middle.loadRender", "end", "present", "middle.load",
                                 "middle.exit"}));
    // The root is uncovered in turn: time 0, and no resume callback is fine.
    EXPECT_EQ(Step(0.5f), (Lines{"root.update(0)", "begin", "root.render", "end"}));
    (void)root;
}

TEST_F(StateStack, PreUpdateDecidesBeforeTheUpdate)
{
    AppState* root = MakeState("root");
    root->preUpdate = PreUpdate;
    Step(0.5f);
    // A pre-update that keeps the state lets the update run as well.
    EXPECT_EQ(Step(0.5f), (Lines{"root.preUpdate(0.5)", "root.update(0.5)", "begin", "root.render", "end"}));

    // A pre-update whose result differs is taken instead; the update is skipped.
    g_prePopOf["root"] = true;
    EXPECT_EQ(Step(0.5f, 0), (Lines{"root.preUpdate(0.5)", "root.exit"}));
}

TEST_F(StateStack, StateWithoutUpdateIsPoppedAndNoRenderIsFine)
{
    AppState* root = MakeState("root");
    State_SetUpdate(root, nullptr);
    State_SetRender(root, nullptr);
    EXPECT_EQ(Step(0.5f, 0), (Lines{"root.exit"}));
}

TEST_F(StateStack, ExitRunsOnlyOnceTheOneShotHasRun)
{
    AppState* root = MakeState("root");
    Step(0.5f);

    // Created but never stepped: freeing it skips the exit.
    AppState* unloaded = MakeState("unloaded");
    State_SetLoadCallback(unloaded, Load);
    g_log.clear();
    State_Free(unloaded);
    EXPECT_EQ(g_log, Lines{});

    // Without a one-shot the exit runs.
    AppState* plain = MakeState("plain");
    g_log.clear();
    State_Free(plain);
    EXPECT_EQ(g_log, (Lines{"plain.exit"}));
    (void)root;
}

TEST_F(StateStack, FreedRecordsComeBackZeroed)
{
    AppState* root = MakeState("root");
    AppState* child = MakeState("child");
    child->resumeArg = 99;
    child->preUpdate = PreUpdate;
    State_Free(child);
    AppState* again = State_Create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->resumeArg, 0u);
    EXPECT_EQ(again->preUpdate, nullptr);
    EXPECT_EQ(again->previous, nullptr);
    EXPECT_EQ(again->update, nullptr);
    State_Free(again);
    (void)root;
}

TEST_F(StateStack, TotalTimeCountsEveryStep)
{
    const float before = State_GetTotalTime();
    EXPECT_EQ(before, 0.0f); // the module was just opened
    Step(0.25f, 0);          // empty stack still counts
    AppState* root = MakeState("root");
    Step(0.5f); // the state's step time is 0, the total still grows
    Step(0.125f);
    g_popOf["root"] = true;
    Step(1.0f, 0);
    Step(2.0f, 0);
    EXPECT_EQ(State_GetTotalTime(), 0.25f + 0.5f + 0.125f + 1.0f + 2.0f);
    (void)root;
}

TEST_F(StateStack, RenderBeneathNeedsAStateBeneath)
{
    AppState* root = MakeState("root");
    g_log.clear();
    State_RenderBeneath(nullptr);
    State_RenderBeneath(root); // nothing beneath the root
    AppState* top = MakeState("top");
    top->previous = root;
    State_SetRender(root, nullptr);
    State_RenderBeneath(top); // beneath has no render callback
    EXPECT_EQ(g_log, Lines{});
    State_SetRender(root, Render);
    State_RenderBeneath(top);
    EXPECT_EQ(g_log, (Lines{"root.render OUTSIDE UPDATE"}));
    State_Free(top);
}

} // namespace

namespace {

// Quads the batcher holds when a state's render runs.
uint32_t g_quadsAtRender = 0;
void RenderCountingQuads(AppState*) { g_quadsAtRender = PrimBatch_GetUsed(); }

AppState* UpdateQueuingAQuad(AppState* s, float)
{
    static Sprite3d texture{};
    const GrV3d centre{0.0f, 0.0f, 5.0f};
    EXPECT_NE(PrimBatch_AddQuad(nullptr, &texture, &centre, GrRGBA{255, 255, 255, 255}, 0.0f, GrV2d{1.0f, 1.0f}, 0),
              nullptr);
    return g_popOf[Name(s)] ? nullptr : s;
}

} // namespace

// Quads an update queues are drawn by that state's render; a state that
// leaves on its update takes them with it (they refer to what its exit
// frees), so the state beneath never draws them.
TEST_F(StateStack, QuadsQueuedByAStateThatLeavesAreNotLeftForTheStateBeneath)
{
    ASSERT_EQ(PrimBatch_Create(16), 1);
    AppState* root = MakeState("root");
    State_SetRender(root, RenderCountingQuads);
    AppState* top = MakeState("top");
    State_SetUpdate(top, UpdateQueuingAQuad);
    State_SetRender(top, RenderCountingQuads);
    Step(0.1f);
    g_nextOf["root"] = top;
    Step(0.1f); // root pushes top
    g_quadsAtRender = 99;
    Step(0.1f); // top queues a quad and stays
    EXPECT_EQ(g_quadsAtRender, 1u) << "the state's own render sees its quad";
    g_popOf["top"] = true;
    Step(0.1f); // top queues a quad and leaves
    EXPECT_EQ(PrimBatch_GetUsed(), 0u) << "the leaving state's quad was dropped";
    g_quadsAtRender = 99;
    Step(0.1f); // root resumes
    EXPECT_EQ(g_quadsAtRender, 0u) << "the state beneath draws nothing of it";
    PrimBatch_Destroy();
}
