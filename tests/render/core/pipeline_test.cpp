// Pipelines built from synthetic node definitions: building and its errors,
// the node sort, set-up callbacks and private data, execution, dependency
// chasing with slot sharing, the pipeline heap, the default render state and
// the record sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/core/pipeline.h"
#include "tests/render/core/test_engine.h"

namespace {

// ---- Synthetic node definitions ---------------------------------------------------

std::vector<std::string> events;

// Logs the run and, when the pipeline was given data, appends the heap it was handed. Data passed
// to a pipeline using this body must therefore be null or point to a vector of const void*.
int Body(GrPipelineNode* self, const GrPipelineNodeParam* params)
{
    events.push_back(std::string("body ") + self->nodeDef->name);
    auto* out = static_cast<std::vector<const void*>*>(params->data);
    if (out) {
        out->push_back(params->heap);
    }
    return 1;
}

// Returning 0 is how a node body reports failure; nothing is logged.
int FailingBody(GrPipelineNode*, const GrPipelineNodeParam*) { return 0; }

int NodeInit(GrNodeDefinition* d)
{
    events.push_back(std::string("nodeInit ") + d->name);
    return 1;
}
int NodeTerm(GrNodeDefinition* d)
{
    events.push_back(std::string("nodeTerm ") + d->name);
    return 1;
}
// Logs the call and uses the first four bytes of the node's private data as a counter. The first
// unlock is expected to leave 1 there, so the counter relies on new private data being zeroed.
// Nodes with less than four bytes, or none, are only logged.
int PipeInit(GrPipelineNode* n)
{
    events.push_back(std::string("pipeInit ") + n->nodeDef->name);
    if (n->privateDataSize >= sizeof(std::uint32_t) && n->privateData) {
        std::uint32_t v;
        // Copied through a local value, so the test assumes nothing about the alignment or type of
        // the private block.
        std::memcpy(&v, n->privateData, sizeof v);
        v += 1; // counts initialisations of this node's data
        std::memcpy(n->privateData, &v, sizeof v);
    }
    return 1;
}
// Logs before failing, so that the attempt itself shows up in the expected order of events.
int PipeInitFails(GrPipelineNode* n)
{
    events.push_back(std::string("pipeInit ") + n->nodeDef->name);
    return 0;
}
int PipeTerm(GrPipelineNode* n)
{
    events.push_back(std::string("pipeTerm ") + n->nodeDef->name);
    return 1;
}
int PipeConfig(GrPipelineNode* n, GrPipeline*)
{
    events.push_back(std::string("config ") + n->nodeDef->name);
    return 1;
}

// One output without modes per cluster: whatever clusters reach the node are passed through.
const GrOutputDesc kOneOutput[] = {{"out", nullptr, grCLUSTERPASSTHROUGH}};

// Builds a minimal definition whose callbacks are null apart from the body. The name is kept as a
// pointer, so the string has to outlive the definition. kOneOutput holds a single element: a
// caller asking for more than one output must point outputs at an array of that length before use.
GrNodeDefinition Def(const char* name, std::uint32_t outputs = 1)
{
    GrNodeDefinition d{};
    d.name = name;
    d.nodeMethod = Body;
    d.numOutputs = outputs;
    d.outputs = outputs ? kOneOutput : nullptr;
    return d;
}

// Adds the logging callbacks to a plain definition, so that events shows the order in which set-up
// and tear-down reach the nodes. A private size of 0 leaves PipeInit with nothing to count in.
GrNodeDefinition TrackedDef(const char* name, std::uint32_t privateSize = 0)
{
    GrNodeDefinition d = Def(name);
    d.nodeInit = NodeInit;
    d.nodeTerm = NodeTerm;
    d.pipelineNodeInit = PipeInit;
    d.pipelineNodeTerm = PipeTerm;
    d.pipelineNodeConfig = PipeConfig;
    d.pipelineNodePrivateDataSize = privateSize;
    return d;
}

class Pipelines : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The log is shared by the whole file, so events of an earlier test would spoil the exact
        // comparisons.
        events.clear();
    }

    // Returns a new pipeline ready for fragments; the caller destroys it. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    GrPipeline* Locked()
    {
        GrPipeline* p = GrPipelineCreate();
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(GrPipelineLock(p), p);
        return p;
    }

    // Lists the names in array order, which after an unlock is the sorted order.
    std::vector<std::string> NodeNames(const GrPipeline* p)
    {
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < p->numNodes; ++i) {
            names.push_back(p->nodes[i].nodeDef->name);
        }
        return names;
    }
};

// ---- Building and its errors ----------------------------------------------------------

TEST_F(Pipelines, BuildErrorsAreReportedWithTheirCodes)
{
    // These are static so that the lambdas below can name them without a capture; only a lambda
    // without captures converts to the plain function pointer in Case.
    static GrNodeDefinition a = Def("a"), b = Def("b"), c = Def("c");
    static GrNodeDefinition tooManyOutputs = Def("outs", 33);
    // Replaces the one-element array set by Def, so that the array really is as long as numOutputs
    // claims.
    static GrOutputDesc outs33[33];
    tooManyOutputs.outputs = outs33;
    static GrClusterDefinition cluster{"c", 4, 0};
    static GrClusterRef refs33[33];
    // The 33 entries name the same cluster, yet the case expects the too-many code: the count is
    // refused when the fragment is added, before an unlock could look at duplicates.
    for (GrClusterRef& r : refs33) {
        r.clusterDef = &cluster;
    }
    static GrNodeDefinition tooManyClusters = Def("clusters");
    tooManyClusters.numClustersOfInterest = 33;
    tooManyClusters.clustersOfInterest = refs33;

    // Each case gets a locked, empty pipeline and returns the result that has to be null; the
    // error raised must then carry the given code.
    struct Case {
        const char* name;
        GrPipeline* (*run)(GrPipeline* locked);
        std::int32_t code;
    };
    const Case cases[] = {
        {"unlock of null", [](GrPipeline*) { return GrPipelineUnlock(nullptr); }, grERRORBADARGUMENT},
        {"fragment on null",
         [](GrPipeline*) { return GrPipelineAddFragment(nullptr, nullptr, &a, (GrNodeDefinition*)nullptr); },
         grERRORBADARGUMENT},
        {"fragment on unlocked",
         [](GrPipeline* p) {
             // Unlocking an empty pipeline succeeds and only clears the lock, so the error comes
             // from the call after it.
             GrPipelineUnlock(p);
             return GrPipelineAddFragment(p, nullptr, &a, (GrNodeDefinition*)nullptr);
         },
         grERRORPIPENOTLOCKED},
        {"unlock of unlocked",
         [](GrPipeline* p) {
             GrPipelineUnlock(p);
             return GrPipelineUnlock(p);
         },
         grERRORPIPENOTLOCKED},
        {"33 outputs",
         [](GrPipeline* p) { return GrPipelineAddFragment(p, nullptr, &tooManyOutputs, (GrNodeDefinition*)nullptr); },
         grERRORPIPETOOMANYOUTPUTS},
        {"33 clusters",
         [](GrPipeline* p) { return GrPipelineAddFragment(p, nullptr, &tooManyClusters, (GrNodeDefinition*)nullptr); },
         grERRORPIPETOOMANYCLUSTERS},
        {"two unconnected chains",
         [](GrPipeline* p) {
             // The nodes are a = 0, b = 1 and c = 2. Adding fragments does not join them, so c is
             // neither the entry nor fed by another node.
             GrPipelineAddFragment(p, nullptr, &a, &b, (GrNodeDefinition*)nullptr);
             GrPipelineAddFragment(p, nullptr, &c, (GrNodeDefinition*)nullptr);
             return GrPipelineUnlock(p);
         },
         grERRORPIPENODENOINPUT},
        {"cycle behind the entry",
         [](GrPipeline* p) {
             // After the rewiring b waits for c and c waits for b. Both have an input, so this is
             // told apart from an unconnected node and can only be reported as a cycle.
             GrPipelineAddFragment(p, nullptr, &a, &b, &c, (GrNodeDefinition*)nullptr);
             p->nodes[2].outputs[0] = 1; // c feeds b again
             return GrPipelineUnlock(p);
         },
         grERRORPIPECYCLE},
        {"entry node with an input",
         [](GrPipeline* p) {
             GrPipelineAddFragment(p, nullptr, &a, &b, (GrNodeDefinition*)nullptr);
             // b now feeds a, which is node 0 and the entry; nothing may feed the entry.
             p->nodes[1].outputs[0] = 0;
             return GrPipelineUnlock(p);
         },
         grERRORPIPEENTRY},
        {"entry index beyond the nodes",
         [](GrPipeline* p) {
             GrPipelineAddFragment(p, nullptr, &a, (GrNodeDefinition*)nullptr);
             // Only index 0 exists, so 5 has to be refused before it is used to reach a node.
             p->entryPoint = 5;
             return GrPipelineUnlock(p);
         },
         grERRORPIPEENTRY},
        {"no memory for a storage block",
         [](GrPipeline*) {
             // Made before memory is cut off, so that the failure falls on the storage block of
             // the lock and not on creating the pipeline.
             GrPipeline* fresh = GrPipelineCreate();
             // With failAfter at 0 the next allocation fails; -1 lets allocations succeed again.
             // It has to be restored before other calls, or later cases would fail for the wrong
             // reason.
             testMemory.failAfter = 0;
             GrPipeline* locked = GrPipelineLock(fresh);
             testMemory.failAfter = -1;
             // The failed lock must leave no trace. The case can only report through its return
             // value, so a changed pipeline is turned into a non-null result, which fails the null
             // check of the loop.
             const bool untouched = fresh->locked == 0 && fresh->storage == nullptr;
             GrPipelineDestroy(fresh);
             return untouched ? locked : fresh;
         },
         grERROROUTOFMEMORY},
        {"no memory to build",
         [](GrPipeline* p) {
             GrPipelineAddFragment(p, nullptr, &a, &b, (GrNodeDefinition*)nullptr);
             testMemory.failAfter = 0;
             GrPipeline* built = GrPipelineUnlock(p);
             testMemory.failAfter = -1;
             // Still locked with both nodes: it can be unlocked once memory is back.
             const bool untouched = p->locked == 1 && p->numNodes == 2 && p->nodes[0].outputs[0] == 1;
             return untouched ? built : p;
         },
         grERROROUTOFMEMORY},
        {"no memory for a heap",
         [](GrPipeline*) {
             testMemory.failAfter = 0;
             GrPipelineHeap* heap = GrPipelineHeapCreate(4096);
             testMemory.failAfter = -1;
             // The cast only fits the heap into the shared signature; the result is compared with
             // null and never used as a pipeline.
             return reinterpret_cast<GrPipeline*>(heap);
         },
         grERROROUTOFMEMORY},
    };
    for (const Case& c : cases) {
        // A new pipeline per case, because several cases leave theirs unlocked or with broken
        // links.
        GrPipeline* p = Locked();
        EXPECT_EQ(c.run(p), nullptr) << c.name;
        const GrError e = TakeError();
        EXPECT_EQ(e.errorCode, c.code) << c.name;
        GrPipelineDestroy(p);
    }
}

TEST_F(Pipelines, UnlockingWithoutNodesOnlyClearsTheLock)
{
    GrPipeline* p = Locked();
    // Having no nodes is not a build error: the entry index is not complained about, the same
    // pipeline comes back and no error is raised.
    ASSERT_EQ(GrPipelineUnlock(p), p);
    EXPECT_EQ(p->locked, 0u);
    EXPECT_EQ(p->numNodes, 0u);
    EXPECT_EQ(TakeError().errorCode, grERRORNONE);
    GrPipelineDestroy(p);
}

TEST_F(Pipelines, AFragmentPastSixtyFourNodesLeavesThePipelineUnchanged)
{
    // Single nodes without outputs just fill up the count. The pipeline is never unlocked, so it
    // does not matter that they are unconnected.
    static GrNodeDefinition n = Def("n", 0);
    GrPipeline* p = Locked();
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &n, (GrNodeDefinition*)nullptr), p) << i;
    }
    static GrNodeDefinition chain = Def("chain");
    GrNodeDefinition* five[] = {&chain, &chain, &chain, &chain, &chain};
    // 60 + 5 = 65 is one too many, and the fragment is refused as a whole: no part of it is added
    // to reach 64.
    EXPECT_EQ(GrPipelineAddFragmentArray(p, nullptr, five, 5), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORPIPETOOMANYNODES);
    EXPECT_EQ(p->numNodes, 60u);
    // The 99 shows that the index is really written: it must become 60, the position of the first
    // added node.
    std::uint32_t first = 99;
    // 60 + 4 = 64 fits exactly, so the limit itself is allowed.
    EXPECT_EQ(GrPipelineAddFragmentArray(p, &first, five, 4), p);
    EXPECT_EQ(first, 60u);
    EXPECT_EQ(p->numNodes, 64u);
    GrPipelineDestroy(p);
}

TEST_F(Pipelines, AFragmentThatCannotBeChainedIsTakenOutAgain)
{
    // A node without outputs cannot feed the next one of its fragment.
    static GrNodeDefinition sink = Def("sink", 0), other = Def("other");
    GrPipeline* p = Locked();
    ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &other, (GrNodeDefinition*)nullptr), p);
    // sink would have to feed other through an output it does not have. Both new nodes go again,
    // which leaves the count at 1.
    EXPECT_EQ(GrPipelineAddFragment(p, nullptr, &sink, &other, (GrNodeDefinition*)nullptr), nullptr);
    EXPECT_EQ(p->numNodes, 1u);
    // The node that was there before must not keep a link to one that was taken out.
    EXPECT_EQ(p->nodes[0].outputs[0], kGrPipelineUnconnected);
    GrPipelineDestroy(p);
}

TEST_F(Pipelines, UnlockSortsFromTheEntryNodeAndPacksTheLinks)
{
    static GrNodeDefinition a = Def("a"), b = Def("b"), c = Def("c");
    GrPipeline* p = Locked();
    // The nodes are added out of order: b = 0 and c = 1, linked by their fragment, then a = 2 on
    // its own.
    ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &b, &c, (GrNodeDefinition*)nullptr), p);
    std::uint32_t first = 0;
    ASSERT_EQ(GrPipelineAddFragment(p, &first, &a, (GrNodeDefinition*)nullptr), p);
    ASSERT_EQ(first, 2u);
    // Links are indices into the node array and can be set by hand while the pipeline is locked.
    p->nodes[2].outputs[0] = 0; // a feeds b
    p->entryPoint = 2;
    ASSERT_EQ(GrPipelineUnlock(p), p);
    GrPipelineValidate(p);
    // The sort moves a from 2 to 0, b from 0 to 1 and c from 1 to 2. The links must follow: a's
    // link to 0 becomes 1 and b's link to 1 becomes 2.
    EXPECT_EQ(NodeNames(p), (std::vector<std::string>{"a", "b", "c"}));
    // The entry index follows its node as well, from 2 to 0.
    EXPECT_EQ(p->entryPoint, 0u);
    EXPECT_EQ(p->nodes[0].outputs[0], 1u);
    EXPECT_EQ(p->nodes[1].outputs[0], 2u);
    EXPECT_EQ(p->nodes[2].outputs[0], kGrPipelineUnconnected);
    GrPipelineDestroy(p);
}

// Node graphs wired by hand (one-node fragments, links set afterwards); the
// orders are worked out from the rule: the entry node first, then a node
// only once every node feeding it is placed.
TEST_F(Pipelines, UnlockPlacesEachNodeAfterEveryNodeThatFeedsIt)
{
    // Static, like the definitions that keep pointers to it.
    static const GrOutputDesc threeOutputs[3] = {{"o0", nullptr, grCLUSTERPASSTHROUGH},
                                                 {"o1", nullptr, grCLUSTERPASSTHROUGH},
                                                 {"o2", nullptr, grCLUSTERPASSTHROUGH}};
    static const char* const names[6] = {"n0", "n1", "n2", "n3", "n4", "n5"};
    static GrNodeDefinition defs[6];
    for (int i = 0; i < 6; ++i) {
        defs[i] = Def(names[i], 3);
        // Def set the one-element array, which is too short for three outputs.
        defs[i].outputs = threeOutputs;
    }
    // Both ends are positions in the order of adding, before the unlock moves the nodes.
    struct Link {
        std::uint32_t from, output, to;
    };
    struct Case {
        const char* name;
        std::uint32_t numNodes;
        std::uint32_t entry;
        std::vector<Link> links;
        std::vector<std::vector<std::string>> allowed; // every order the rule permits
    };
    // A trace for two joins: n4 comes first; n0 still waits for n3, so n3 is next; then n0 has
    // both inputs, n1 has n3 and n0, and n2 follows n1. In the last case n4 and n0 depend on the
    // entry alone, so either may come first, and n1 waits for both.
    const Case cases[] = {
        {"chain added back to front", 4, 3, {{3, 0, 2}, {2, 0, 1}, {1, 0, 0}}, {{"n3", "n2", "n1", "n0"}}},
        // n0 is fed by the entry and by n1: it has to wait for n1.
        {"join waits for its second input", 3, 2, {{2, 0, 0}, {2, 1, 1}, {1, 0, 0}}, {{"n2", "n1", "n0"}}},
        // e=n4 feeds n3 and n0, n3 feeds n0 and n1, n0 feeds n1: one order only.
        {"two joins",
         5,
         4,
         {{4, 0, 3}, {4, 1, 0}, {3, 0, 0}, {3, 1, 1}, {0, 0, 1}, {1, 0, 2}},
         {{"n4", "n3", "n0", "n1", "n2"}}},
        // e=n0 feeds n1 and n2, both feed n3, which feeds n4.
        {"diamond",
         5,
         0,
         {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}, {2, 0, 3}, {3, 0, 4}},
         {{"n0", "n1", "n2", "n3", "n4"}, {"n0", "n2", "n1", "n3", "n4"}}},
        // The entry in the middle of the array with its successors on both sides.
        {"entry in the middle",
         5,
         2,
         {{2, 0, 4}, {2, 1, 0}, {4, 0, 1}, {0, 0, 1}, {1, 0, 3}},
         {{"n2", "n4", "n0", "n1", "n3"}, {"n2", "n0", "n4", "n1", "n3"}}},
    };
    for (const Case& c : cases) {
        GrPipeline* p = Locked();
        for (std::uint32_t i = 0; i < c.numNodes; ++i) {
            ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &defs[i], (GrNodeDefinition*)nullptr), p) << c.name;
        }
        for (const Link& l : c.links) {
            // Outputs that no link names stay unconnected, as they were when the node was added.
            p->nodes[l.from].outputs[l.output] = l.to;
        }
        p->entryPoint = c.entry;
        ASSERT_EQ(GrPipelineUnlock(p), p) << c.name << " error " << TakeError().errorCode;
        const std::vector<std::string> got = NodeNames(p);
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), got), c.allowed.end())
            << c.name << ": got " << ::testing::PrintToString(got);
        // The links still join the same pairs of nodes, now by the new positions.
        for (const Link& l : c.links) {
            // The names are unique within a case, so a node's new position can be found by its
            // name.
            const std::uint32_t from =
                static_cast<std::uint32_t>(std::find(got.begin(), got.end(), names[l.from]) - got.begin());
            const std::uint32_t to =
                static_cast<std::uint32_t>(std::find(got.begin(), got.end(), names[l.to]) - got.begin());
            EXPECT_EQ(p->nodes[from].outputs[l.output], to)
                << c.name << ": " << names[l.from] << " output " << l.output;
        }
        GrPipelineDestroy(p);
    }
}

TEST_F(Pipelines, FindNamedNodeStartsAfterTheGivenNode)
{
    static GrNodeDefinition x = Def("x"), y = Def("y");
    GrPipeline* p = Locked();
    // Gives x at 0 and 2 and y at 1 and 3, so that a search has a second match to continue to.
    ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &x, &y, &x, &y, (GrNodeDefinition*)nullptr), p);
    struct Case {
        const char* name;
        int after; // -1: from the start
        int expected;
    };
    // The given node itself is not looked at: x after node 0 gives 2, and x after node 2 only has
    // node 3 left, a y, so it gives -1.
    const Case cases[] = {{"x", -1, 0}, {"y", -1, 1}, {"x", 0, 2}, {"y", 1, 3}, {"x", 2, -1}, {"z", -1, -1}};
    for (const Case& c : cases) {
        // 42 is neither a position here nor -1, so the test sees that a miss writes -1 instead of
        // leaving the index alone.
        std::int32_t index = 42;
        GrPipelineNode* found = GrPipelineFindNamedNode(p, c.name, c.after < 0 ? nullptr : &p->nodes[c.after], &index);
        EXPECT_EQ(index, c.expected) << c.name << " after " << c.after;
        EXPECT_EQ(found, c.expected < 0 ? nullptr : &p->nodes[c.expected]) << c.name << " after " << c.after;
    }
    GrPipelineDestroy(p);
}

// ---- Callbacks, private data, execution ----------------------------------------------------

TEST_F(Pipelines, SetUpCallbacksRunLastNodeFirstAndTermsMirrorThem)
{
    static GrNodeDefinition a = TrackedDef("a"), b = TrackedDef("b");
    GrPipeline* p = Locked();
    // Using a for two nodes shows which callbacks run per node and which run per definition.
    ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &a, &b, &a, (GrNodeDefinition*)nullptr), p);
    ASSERT_EQ(GrPipelineUnlock(p), p);
    // Node init once per definition on its first use, walking from the last node.
    EXPECT_EQ(events, (std::vector<std::string>{"nodeInit a", "pipeInit a", "nodeInit b", "pipeInit b", "pipeInit a",
                                                "config a", "config b", "config a"}));
    // inPipes counts nodes, not pipelines: a is used by two nodes of the same pipeline.
    EXPECT_EQ(a.inPipes, 2);
    EXPECT_EQ(b.inPipes, 1);

    events.clear();
    ASSERT_EQ(GrPipelineLock(p), p);
    // Lock walks from the last node too. A definition is ended when its last node goes: b right
    // after its only node, a only after node 0, since node 2 left its count at 1.
    EXPECT_EQ(events, (std::vector<std::string>{"pipeTerm a", "pipeTerm b", "nodeTerm b", "pipeTerm a", "nodeTerm a"}));
    EXPECT_EQ(a.inPipes, 0);

    ASSERT_EQ(GrPipelineUnlock(p), p);
    // Cleared after the second unlock, so that only the events of the destroy remain. Destroying
    // an unlocked pipeline has to run the same terms as locking it.
    events.clear();
    GrPipelineDestroy(p);
    EXPECT_EQ(events, (std::vector<std::string>{"pipeTerm a", "pipeTerm b", "nodeTerm b", "pipeTerm a", "nodeTerm a"}));
    EXPECT_EQ(a.inPipes, 0);
    EXPECT_EQ(b.inPipes, 0);
}

TEST_F(Pipelines, AFailingNodeInitUndoesTheNodesAlreadyInitialised)
{
    static GrNodeDefinition a = TrackedDef("a"), bad = TrackedDef("bad"), c = TrackedDef("c");
    // The definition's own init still succeeds; only the init of its node fails.
    bad.pipelineNodeInit = PipeInitFails;
    GrPipeline* p = Locked();
    ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &a, &bad, &c, (GrNodeDefinition*)nullptr), p);
    EXPECT_EQ(GrPipelineUnlock(p), nullptr);
    // The walk starts at c and stops at bad, so a never appears. bad gets nodeTerm but no
    // pipeTerm, because its node init did not succeed; c is undone in full. No config is logged,
    // as those calls come only after the inits of the nodes have succeeded.
    EXPECT_EQ(events, (std::vector<std::string>{"nodeInit c", "pipeInit c", "nodeInit bad", "pipeInit bad",
                                                "nodeTerm bad", "pipeTerm c", "nodeTerm c"}));
    EXPECT_EQ(a.inPipes, 0);
    EXPECT_EQ(bad.inPipes, 0);
    EXPECT_EQ(c.inPipes, 0);
    // A failed unlock leaves the pipeline locked, so it can still be edited.
    EXPECT_EQ(p->locked, 1u);
    // Still editable: the bad node can be taken out by destroying.
    GrPipelineDestroy(p);
}

TEST_F(Pipelines, PrivateDataSurvivesEditingAgain)
{
    // Both sizes leave room for the four-byte counter of PipeInit and differ, so mixed-up blocks
    // would show in the size checks.
    static GrNodeDefinition a = TrackedDef("a", 8), b = TrackedDef("b", 16);
    GrPipeline* p = Locked();
    ASSERT_EQ(GrPipelineAddFragment(p, nullptr, &a, &b, (GrNodeDefinition*)nullptr), p);
    ASSERT_EQ(GrPipelineUnlock(p), p);
    std::uint32_t count = 0;
    // Each unlock runs PipeInit once more on the same data. The count is 1 after the first unlock
    // and 2 after the next lock and unlock; if editing dropped the data it would be back at 1.
    for (int round = 1; round <= 3; ++round) {
        for (std::uint32_t i = 0; i < 2; ++i) {
            // Read while the pipeline is unlocked, so the count includes the unlock just made.
            ASSERT_NE(p->nodes[i].privateData, nullptr);
            std::memcpy(&count, p->nodes[i].privateData, sizeof count);
            EXPECT_EQ(count, static_cast<std::uint32_t>(round)) << "node " << i << " round " << round;
        }
        ASSERT_EQ(GrPipelineLock(p), p);
        ASSERT_EQ(GrPipelineUnlock(p), p);
    }
    EXPECT_EQ(p->nodes[0].privateDataSize, 8u);
    EXPECT_EQ(p->nodes[1].privateDataSize, 16u);
    GrPipelineDestroy(p);
}

TEST_F(Pipelines, ExecuteRunsTheEntryNodeOnTheDataAndReportsItsResult)
{
    static GrNodeDefinition good = Def("good", 0), bad = Def("bad", 0);
    bad.nodeMethod = FailingBody;
    GrPipeline* ok = Locked();
    GrPipeline* failing = Locked();
    ASSERT_EQ(GrPipelineAddFragment(ok, nullptr, &good, (GrNodeDefinition*)nullptr), ok);
    ASSERT_EQ(GrPipelineAddFragment(failing, nullptr, &bad, (GrNodeDefinition*)nullptr), failing);
    // Execution needs a built pipeline, so one that is still locked is refused before its body can
    // run.
    EXPECT_EQ(GrPipelineExecute(ok, nullptr, 1), nullptr); // still locked
    EXPECT_EQ(TakeError().errorCode, grERRORPIPENOTLOCKED);
    ASSERT_EQ(GrPipelineUnlock(ok), ok);
    ASSERT_EQ(GrPipelineUnlock(failing), failing);

    // Passed as the pipeline's data; Body appends one heap per run, so the size also counts the
    // runs.
    std::vector<const void*> heaps;
    EXPECT_EQ(GrPipelineExecute(ok, &heaps, 1), ok);
    ASSERT_EQ(heaps.size(), 1u);
    EXPECT_EQ(heaps[0], GrPipelineGetHeap());
    // A body returning 0 turns into a null result of the whole execution.
    EXPECT_EQ(GrPipelineExecute(failing, nullptr, 1), nullptr);
    // The last argument asks for a heap reset; without one the node runs just the same. heaps was
    // not cleared, so its size goes from 1 to 2.
    EXPECT_EQ(GrPipelineExecute(ok, &heaps, 0), ok);
    EXPECT_EQ(heaps.size(), 2u);
    GrPipelineDestroy(ok);
    GrPipelineDestroy(failing);
}

// A node body that runs another pipeline: the inner run neither empties the
// heap under the outer one (asking for a reset or not) nor ends it.
GrPipeline* innerPipeline = nullptr;
// OuterBody reports through these globals, because its return value already stands for the success
// of the outer pipeline.
GrPipeline* innerResult = nullptr;
bool outerAreaSurvived = false;

// Takes an area from the outer run's heap, runs the inner pipeline with a reset requested, then
// checks that the area is still in use and unchanged. It returns 1 even if the inner run failed,
// so that the outer result shows only whether the outer run itself was disturbed.
int OuterBody(GrPipelineNode*, const GrPipelineNodeParam* params)
{
    void* area = GrPipelineHeapAlloc(params->heap, 64);
    if (!area) {
        return 0;
    }
    std::memset(area, 0x5C, 64);
    // The 1 asks for a heap reset, which must not happen while the outer run still has areas in
    // the heap.
    innerResult = GrPipelineExecute(innerPipeline, nullptr, 1);
    // Still an area in use (an emptied heap would have made it part of a
    // free one) and still holding what was written.
    const auto* header =
        reinterpret_cast<const GrPipelineHeapAreaHeader*>(static_cast<std::uint8_t*>(area) - kGrPipelineHeapHeaderSize);
    // Both checks are needed: a reset could leave the bytes as they were, and a later allocation
    // could overwrite them while the header still looks in use.
    const auto* bytes = static_cast<const std::uint8_t*>(area);
    outerAreaSurvived =
        header->freeEntry == nullptr && std::all_of(bytes, bytes + 64, [](std::uint8_t b) { return b == 0x5C; });
    GrPipelineHeapFree(params->heap, area);
    return 1;
}

TEST_F(Pipelines, ANodeMayRunAnotherPipelineWithoutEndingItsOwn)
{
    static GrNodeDefinition outerDef = Def("outer", 0), innerDef = Def("inner", 0), failingDef = Def("failing", 0);
    outerDef.nodeMethod = OuterBody;
    failingDef.nodeMethod = FailingBody;
    struct Case {
        const char* name;
        GrNodeDefinition* inner;
        bool innerSucceeds;
    };
    for (const Case& c : {Case{"inner succeeds", &innerDef, true}, Case{"inner fails", &failingDef, false}}) {
        GrPipeline* outer = Locked();
        innerPipeline = Locked();
        ASSERT_EQ(GrPipelineAddFragment(outer, nullptr, &outerDef, (GrNodeDefinition*)nullptr), outer);
        ASSERT_EQ(GrPipelineAddFragment(innerPipeline, nullptr, c.inner, (GrNodeDefinition*)nullptr), innerPipeline);
        ASSERT_EQ(GrPipelineUnlock(outer), outer);
        ASSERT_EQ(GrPipelineUnlock(innerPipeline), innerPipeline);
        // Set back for each case: after the first one they hold a pipeline and true, which could
        // hide an inner run that never took place.
        innerResult = nullptr;
        outerAreaSurvived = false;
        EXPECT_EQ(GrPipelineExecute(outer, nullptr, 1), outer) << c.name;
        // The inner result is its own pipeline or null, whatever the outer run returns.
        EXPECT_EQ(innerResult, c.innerSucceeds ? innerPipeline : nullptr) << c.name;
        EXPECT_TRUE(outerAreaSurvived) << c.name;
        GrPipelineDestroy(innerPipeline);
        GrPipelineDestroy(outer);
        innerPipeline = nullptr;
    }
}

// ---- Dependency chasing ---------------------------------------------------------------------

GrClusterDefinition clusterA{"A", 12, 0};
// A second cluster, so that live ranges can overlap or follow each other; both definitions are
// shared by several tests.
GrClusterDefinition clusterB{"B", 4, 0};

// A node over up to two clusters with its requirement per cluster and its
// mode per cluster on its one output.
struct ClusterNode {
    GrClusterRef refs[2];
    GrClusterRequirement needs[2];
    GrClusterValidity modes[2];
    GrOutputDesc output;
    GrNodeDefinition def;

    // The three lists run in parallel, and need and mode must be at least as long as clusters. At
    // most two clusters fit into the arrays.
    ClusterNode(const char* name, std::vector<GrClusterDefinition*> clusters, std::vector<GrClusterRequirement> need,
                std::vector<GrClusterValidity> mode, bool hasOutput = true)
    {
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            refs[k] = {clusters[k], 0, 0};
            needs[k] = need[k];
            modes[k] = mode[k];
        }
        // modes covers the clusters the node names; the last value is the mode for the clusters it
        // does not name.
        output = {"out", modes, grCLUSTERPASSTHROUGH};
        def = Def(name, hasOutput ? 1 : 0);
        def.outputs = hasOutput ? &output : nullptr;
        def.numClustersOfInterest = static_cast<std::uint32_t>(clusters.size());
        def.clustersOfInterest = refs;
        def.inputRequirements = needs;
    }
};

TEST_F(Pipelines, ClustersAreChasedUpToTheirProducerAndLiveRangesShareSlots)
{
    using N = ClusterNode;
    // Short names that keep the table of nodes readable: the first line is what a node needs on
    // its input, the second what its output does to a cluster.
    const auto R = grCLUSTERREQUIRED, O = grCLUSTEROPTIONAL, X = grCLUSTERNOTWANTED;
    const auto P = grCLUSTERPASSTHROUGH, V = grCLUSTERVALID, I = grCLUSTERINVALID;
    struct Case {
        const char* name;
        std::vector<N*> nodes;
        std::int32_t error;                      // 0: unlocks
        std::uint32_t slots;                     // slot count when it unlocks
        std::vector<std::int32_t> lastNodeSlots; // slot of each cluster of interest of the last node
    };
    // A node that does not want a cluster but marks it valid is its producer; pass-through carries
    // it on, and invalid ends it. useAkillA does two things: it requires A and then invalidates
    // it, which closes A's live range at that node.
    N makeA("makeA", {&clusterA}, {X}, {V});
    N makeAB("makeAB", {&clusterA, &clusterB}, {X, X}, {V, V});
    N passA("passA", {&clusterA}, {X}, {P});
    N killA("killA", {&clusterA}, {X}, {I});
    N useAkillA("useA", {&clusterA}, {R}, {I});
    N makeB("makeB", {&clusterB}, {X}, {V});
    N needA("needA", {&clusterA}, {R}, {P}, false);
    N wantA("wantA", {&clusterA}, {O}, {P}, false);
    N needB("needB", {&clusterB}, {R}, {P}, false);
    N needAB("needAB", {&clusterA, &clusterB}, {R, R}, {P, P}, false);
    // Names no clusters, so what passes it is governed by its output's default mode.
    N untouched("untouched", {}, {}, {});
    // The slot counts follow from the live ranges. In makeAB, passA, needAB both clusters live up
    // to the last node, so they need two slots, though passA does not name B. In makeA, useA,
    // makeB, needB, A ends at node 1 and B starts at node 2, so B can take slot 0 again. An
    // optional need that cannot be met costs no slot and gives -1, where a required one fails the
    // unlock.
    const Case cases[] = {
        {"made, passed through, used", {&makeA, &passA, &needA}, 0, 1, {0}},
        {"made, carried by an unrelated node, used", {&makeA, &untouched, &needA}, 0, 1, {0}},
        {"invalidated before a required use", {&makeA, &killA, &needA}, grERRORPIPECLUSTERINVALIDATED, 0, {}},
        {"optional use withdrawn by the invalidation", {&makeA, &killA, &wantA}, 0, 0, {-1}},
        {"two clusters alive together", {&makeAB, &passA, &needAB}, 0, 2, {0, 1}},
        {"two clusters never alive together", {&makeA, &useAkillA, &makeB, &needB}, 0, 1, {0}},
        {"nothing declared", {&untouched, &untouched}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        GrPipeline* p = Locked();
        std::vector<GrNodeDefinition*> defs;
        for (N* n : c.nodes) {
            defs.push_back(&n->def);
        }
        // Added as one fragment, so the nodes are chained in the order listed and the sort keeps
        // it.
        ASSERT_EQ(GrPipelineAddFragmentArray(p, nullptr, defs.data(), static_cast<std::uint32_t>(defs.size())), p)
            << c.name;
        GrPipeline* built = GrPipelineUnlock(p);
        // Taken before the checks, so that the error code is at hand for the message when an
        // unlock fails unexpectedly.
        const GrError e = TakeError();
        if (c.error) {
            EXPECT_EQ(built, nullptr) << c.name;
            EXPECT_EQ(e.errorCode, c.error) << c.name;
        } else {
            ASSERT_EQ(built, p) << c.name << " error " << e.errorCode;
            EXPECT_EQ(p->packetNumClusterSlots, c.slots) << c.name;
            // Which of two clusters gets the lower slot is not fixed: compare
            // the slots as a set.
            const GrPipelineNode& last = p->nodes[p->numNodes - 1];
            std::vector<std::int32_t> got;
            // Runs over the expected list, whose length is the number of clusters the last node
            // names; for a node without clusters nothing is asked.
            for (std::uint32_t k = 0; k < c.lastNodeSlots.size(); ++k) {
                got.push_back(GrPipelineNodeGetClusterSlot(&last, k));
            }
            std::vector<std::int32_t> expected = c.lastNodeSlots;
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << c.name;
        }
        GrPipelineDestroy(p);
    }
}

// Four clusters made together by the first node, carried by the second and
// used together by the last are alive at once: four slots, each cluster
// keeping its slot along the chain.  The nodes name the clusters in
// different orders, so gathering the table node by node does not leave it
// ordered by cluster; the built table is.
TEST_F(Pipelines, TheClusterTableIsOrderedByClusterAndFindsEachNodesSlot)
{
    // Definitions in one array: their ranks (address order) are their indices.
    static GrClusterDefinition set[5] = {{"c0", 4, 0}, {"c1", 4, 0}, {"c2", 4, 0}, {"c3", 4, 0}, {"unused", 4, 0}};
    const auto R = grCLUSTERREQUIRED, X = grCLUSTERNOTWANTED;
    const auto P = grCLUSTERPASSTHROUGH, V = grCLUSTERVALID;
    // The same self-pointing layout as ClusterNode, here for four clusters. The nodes are filled
    // in where they stand in the static array and never moved.
    struct Node {
        GrClusterRef refs[4];
        GrClusterRequirement needs[4];
        GrClusterValidity modes[4];
        GrOutputDesc output;
        GrNodeDefinition def;
    };
    static Node nodes[3];
    // order[n][k] is the index in set of the cluster that node n names at position k.
    const int order[3][4] = {{3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
    const char* const names[3] = {"make", "carry", "use"};
    for (int n = 0; n < 3; ++n) {
        Node& node = nodes[n];
        for (int k = 0; k < 4; ++k) {
            node.refs[k] = {&set[order[n][k]], 0, 0};
            // Only the last node requires the clusters; the first makes them and the second passes
            // them on, which keeps the four alive along the whole chain.
            node.needs[k] = n == 2 ? R : X;
            node.modes[k] = n == 0 ? V : P;
        }
        node.output = {"out", node.modes, grCLUSTERPASSTHROUGH};
        node.def = Def(names[n], n == 2 ? 0 : 1);
        node.def.outputs = n == 2 ? nullptr : &node.output;
        node.def.numClustersOfInterest = 4;
        node.def.clustersOfInterest = node.refs;
        node.def.inputRequirements = node.needs;
    }
    GrPipeline* p = Locked();
    ASSERT_EQ(
        GrPipelineAddFragment(p, nullptr, &nodes[0].def, &nodes[1].def, &nodes[2].def, (GrNodeDefinition*)nullptr), p);
    ASSERT_EQ(GrPipelineUnlock(p), p) << TakeError().errorCode;
    GrPipelineValidate(p);
    EXPECT_EQ(p->packetNumClusterSlots, 4u);
    ASSERT_NE(p->packetTemplate, nullptr);
    EXPECT_EQ(p->packetTemplate->numClusterSlots, 4u);
    // The template describes the slots, but none of them counts as filled yet.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p->packetTemplate->slotInUse[i], 0u) << "slot " << i;
    }
    ASSERT_EQ(p->numClusters, 4u);
    // Each node has a record for each cluster it names, even where it does not want the cluster,
    // because the cluster is alive there.
    ASSERT_EQ(p->numClusterRecords, 12u); // three nodes x four clusters, all in slots
    for (std::uint32_t i = 1; i < p->numClusterRecords; ++i) {
        // Equal neighbours are expected: each cluster has three records, one per node.
        EXPECT_LE(p->clusterRecords[i - 1].cluster, p->clusterRecords[i].cluster) << "record " << i;
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p->clusters[k], &set[k]);
        // The slot at node 0 is taken as the reference for the other nodes.
        const std::int32_t slot = GrPipelineFindClusterSlot(p, &set[k], 0);
        EXPECT_GE(slot, 0) << "c" << k;
        for (std::uint32_t n = 0; n < 3; ++n) {
            EXPECT_EQ(GrPipelineFindClusterSlot(p, &set[k], n), slot) << "c" << k << " at node " << n;
            // The node's own map agrees with the table.
            int interest = 0;
            // Inverts order: for c0 at node 1 the list is 1, 3, 0, 2, so the search stops at
            // position 2. It ends for each k, since a row of order holds 0 to 3 once each.
            while (order[n][interest] != k) {
                ++interest;
            }
            EXPECT_EQ(GrPipelineNodeGetClusterSlot(&p->nodes[n], static_cast<std::uint32_t>(interest)), slot)
                << "c" << k << " at node " << n;
        }
    }
    // Sorted and compared with 0 to 3, this shows that no two clusters share a slot and that none
    // is skipped, without fixing which cluster gets which.
    std::vector<std::int32_t> slots;
    for (int k = 0; k < 4; ++k) {
        slots.push_back(GrPipelineFindClusterSlot(p, &set[k], 2));
    }
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(GrPipelineFindClusterSlot(p, &set[4], 0), -1) << "a cluster no node names";
    EXPECT_EQ(GrPipelineFindClusterSlot(p, &set[0], 3), -1) << "a node past the end";

    // Edited again, the pipeline has no tables until it is built once more.
    ASSERT_EQ(GrPipelineLock(p), p);
    EXPECT_EQ(p->clusterRecords, nullptr);
    // A lookup without tables has to answer -1 rather than read the records that are gone.
    EXPECT_EQ(GrPipelineFindClusterSlot(p, &set[0], 0), -1);
    ASSERT_EQ(GrPipelineUnlock(p), p);
    // Building again from the same nodes must give the same 12 records.
    EXPECT_EQ(p->numClusterRecords, 12u);
    GrPipelineDestroy(p);
}

// A node fed by two branches wants a cluster only if it can have it: one
// branch invalidates it, so the need is withdrawn, and with it the need the
// other branch passed up towards the producer.
TEST_F(Pipelines, AnOptionalNeedWithdrawnOnOneBranchIsWithdrawnFromTheOtherToo)
{
    const auto O = grCLUSTEROPTIONAL, X = grCLUSTERNOTWANTED;
    const auto P = grCLUSTERPASSTHROUGH, V = grCLUSTERVALID, I = grCLUSTERINVALID;
    // Static, so that the lambda can use it without a capture and because the definitions keep
    // pointers to these arrays.
    static GrClusterRef refs[1] = {{&clusterA, 0, 0}};
    static const GrClusterRequirement notWanted[1] = {X};
    static const GrClusterRequirement optional[1] = {O};
    static const GrClusterValidity valid[1] = {V};
    static const GrClusterValidity pass[1] = {P};
    static const GrClusterValidity invalid[1] = {I};
    static const GrOutputDesc makeOutputs[2] = {{"o0", valid, P}, {"o1", valid, P}};
    static const GrOutputDesc passOutput[1] = {{"out", pass, P}};
    static const GrOutputDesc killOutput[1] = {{"out", invalid, P}};
    // Builds one node over clusterA alone; all the nodes made here share the one reference, and
    // only outputs and need differ.
    auto node = [](const char* name, std::uint32_t outputs, const GrOutputDesc* specs,
                   const GrClusterRequirement* needs) {
        GrNodeDefinition d = Def(name, outputs);
        d.outputs = specs;
        d.numClustersOfInterest = 1;
        d.clustersOfInterest = refs;
        d.inputRequirements = needs;
        return d;
    };
    static GrNodeDefinition make = node("make", 2, makeOutputs, notWanted);
    // carry does not want the cluster itself. Any need it has towards the producer comes from want
    // behind it, and that is what has to be withdrawn.
    static GrNodeDefinition carry = node("carry", 1, passOutput, notWanted);
    static GrNodeDefinition kill = node("kill", 1, killOutput, notWanted);
    static GrNodeDefinition want = node("want", 0, nullptr, optional);
    struct Case {
        const char* name;
        GrNodeDefinition* first;  // on output 0 of the producer
        GrNodeDefinition* second; // on output 1
        std::uint32_t slots;
    };
    // In the second case the way through carry could still deliver the cluster, but the way
    // through kill cannot. want must receive it on both ways or not at all, so no slot is left
    // over; the third case swaps the branches so that the result cannot depend on which is visited
    // first.
    const Case cases[] = {
        {"carried on both branches", &carry, &carry, 1},
        {"killed on the first branch", &kill, &carry, 0},
        {"killed on the second branch", &carry, &kill, 0},
    };
    for (const Case& c : cases) {
        GrPipeline* p = Locked();
        GrNodeDefinition* defs[] = {&make, c.first, c.second, &want};
        for (GrNodeDefinition* d : defs) {
            ASSERT_EQ(GrPipelineAddFragment(p, nullptr, d, (GrNodeDefinition*)nullptr), p) << c.name;
        }
        // Wires the diamond by hand: node 0 feeds 1 and 2, and both feed 3. want waits for both
        // branches, so it is still node 3 after the sort, and the lookup below can use that index.
        p->nodes[0].outputs[0] = 1;
        p->nodes[0].outputs[1] = 2;
        p->nodes[1].outputs[0] = 3;
        p->nodes[2].outputs[0] = 3;
        ASSERT_EQ(GrPipelineUnlock(p), p) << c.name << " error " << TakeError().errorCode;
        GrPipelineValidate(p);
        EXPECT_EQ(p->packetNumClusterSlots, c.slots) << c.name;
        // With one cluster alive, the only slot is 0; a withdrawn need is reported as -1.
        const std::int32_t wanted = c.slots ? 0 : -1;
        EXPECT_EQ(GrPipelineFindClusterSlot(p, &clusterA, 3), wanted) << c.name;
        GrPipelineDestroy(p);
    }
}

TEST_F(Pipelines, BadClusterDeclarationsFailTheUnlock)
{
    // The declarations are also required without a producer. The codes expected below show that a
    // doubled or null cluster is reported ahead of that.
    static GrClusterRef twice[] = {{&clusterA, 0, 0}, {&clusterA, 0, 0}};
    static GrClusterRef null[] = {{nullptr, 0, 0}};
    static GrClusterRequirement needs[] = {grCLUSTERREQUIRED, grCLUSTERREQUIRED};
    static GrNodeDefinition namesTwice = Def("twice", 0), namesNull = Def("null", 0);
    namesTwice.numClustersOfInterest = 2;
    namesTwice.clustersOfInterest = twice;
    namesTwice.inputRequirements = needs;
    namesNull.numClustersOfInterest = 1;
    namesNull.clustersOfInterest = null;
    namesNull.inputRequirements = needs;
    struct Case {
        GrNodeDefinition* def;
        std::int32_t code;
    };
    for (const Case& c : {Case{&namesTwice, grERRORPIPECLUSTERTWICE}, Case{&namesNull, grERRORPIPECLUSTERNULL}}) {
        GrPipeline* p = Locked();
        // Adding the fragment succeeds: what the clusters name is only looked at when the pipeline
        // is unlocked.
        ASSERT_EQ(GrPipelineAddFragment(p, nullptr, c.def, (GrNodeDefinition*)nullptr), p);
        EXPECT_EQ(GrPipelineUnlock(p), nullptr) << c.def->name;
        EXPECT_EQ(TakeError().errorCode, c.code) << c.def->name;
        GrPipelineDestroy(p);
    }
}

// Releasing a packet gives back the heap data of the slots in use, leaves
// data that belongs to someone else and slots not in use alone, and clears
// the released slots.
TEST_F(Pipelines, ReleasingAPacketFreesOnlyItsOwnDataInSlotsInUse)
{
    GrPipelineHeap* heap = GrPipelineGetHeap();
    ASSERT_NE(heap, nullptr);
    // Starting from an emptied heap makes the first allocation the first area of its block, which
    // the header check below relies on.
    GrPipelineHeapReset(heap);
    // Memory on the stack stands for data that belongs to someone else; handing it to the heap
    // would be an error.
    std::uint8_t external[16] = {};
    void* owned = GrPipelineHeapAlloc(heap, 40);
    // Allocated after owned and kept in use, so it shows that the release did not simply empty the
    // whole heap.
    void* idle = GrPipelineHeapAlloc(heap, 40);
    ASSERT_NE(owned, nullptr);
    ASSERT_NE(idle, nullptr);
    // The header lies directly before the area, and a null freeEntry marks the area as in use.
    auto inUse = [](void* area) {
        return reinterpret_cast<const GrPipelineHeapAreaHeader*>(static_cast<std::uint8_t*>(area) -
                                                                 kGrPipelineHeapHeaderSize)
                   ->freeEntry == nullptr;
    };
    std::uint32_t slotInUse[3] = {1, 1, 0};
    // Slots 0 and 1 are in use, one with heap data and one flagged external; slot 2 holds heap
    // data but is not in use. 10 times 4 matches the 40 bytes allocated.
    GrPipelineClusterSlot slots[3] = {
        {0, owned, 10, 4, 0},
        {grCLUSTERSLOTEXTERNAL, external, 4, 4, 0},
        {0, idle, 10, 4, 0},
    };
    GrPipelinePacket packet = {0, 3, slotInUse, slots};
    GrPipelinePacketDestroy(&packet);
    EXPECT_EQ(packet.released, 1u);
    // The owned area is the block's first, so it keeps its own header when freed.
    EXPECT_FALSE(inUse(owned)) << "the owned area went back to the heap";
    EXPECT_TRUE(inUse(idle)) << "a slot not in use keeps its data";
    EXPECT_EQ(slots[2].data, idle);
    // The external slot is cleared as well: it loses its pointer to the data, while the data
    // itself is left to its owner.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(slotInUse[i], 0u) << "slot " << i;
        EXPECT_EQ(slots[i].data, nullptr) << "slot " << i;
        EXPECT_EQ(slots[i].numElements, 0u) << "slot " << i;
        EXPECT_EQ(slots[i].flags, 0u) << "slot " << i;
    }
    GrPipelineHeapValidate(heap);
    // The release left this area alone, so the test has to give it back itself.
    GrPipelineHeapFree(heap, idle);
    GrPipelineHeapValidate(heap);
}

// ---- Pipeline heap ----------------------------------------------------------------------------

std::vector<std::uint32_t> FreeSizes(const GrPipelineHeap* heap)
{
    // Sorted, because the order of the free entries is not part of what the tests expect.
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < heap->numFreeEntries; ++i) {
        sizes.push_back(heap->freeEntries[i].size);
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

TEST_F(Pipelines, HeapAreasSplitFromTheBlockAndMergeBackInAnyFreeOrder)
{
    // A 1024-byte block is one free area of 1024 - 2 x 32 (opening and
    // closing headers) = 960 bytes; each allocation takes its size rounded to
    // 32 plus a 32-byte header from it.
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}, {0, 2, 1, 3}, {1, 2, 0, 3},
    };
    // A new heap for each order, so that each starts from the same single free area.
    for (const std::vector<int>& order : orders) {
        GrPipelineHeap* heap = GrPipelineHeapCreate(1024);
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(FreeSizes(heap), std::vector<std::uint32_t>{960});
        // Rounded up to multiples of 32 these become 128, 32, 224 and 32: an exact multiple stays
        // as it is, and a single byte still takes 32.
        const std::uint32_t asks[] = {100, 32, 200, 1};
        void* areas[4];
        for (int i = 0; i < 4; ++i) {
            areas[i] = GrPipelineHeapAlloc(heap, asks[i]);
            ASSERT_NE(areas[i], nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(areas[i]) % 32, 0u);
        }
        // 960 - (128 + 32) - (32 + 32) - (224 + 32) - (32 + 32) = 416
        EXPECT_EQ(FreeSizes(heap), std::vector<std::uint32_t>{416});
        EXPECT_EQ(heap->dirty, 1u);
        // Writes the whole size asked for; if the area were too small, the next header would be
        // damaged and the checks after the frees could see it.
        std::memset(areas[2], 0xAB, 200);
        // With the areas laid out in the order of allocation, freeing 1, 3, 0, 2 goes like this: 1
        // stands alone; 3 joins the rest, 32 + 32 + 416 = 480; 0 joins 1, 128 + 32 + 32 = 192; 2
        // closes the gap, 192 + 32 + 224 + 32 + 480 = 960. The header between two areas becomes
        // free space as well.
        for (int i : order) {
            GrPipelineHeapFree(heap, areas[i]);
            // Checked after each free, since a bad merge in the middle could be covered up by a
            // later one.
            GrPipelineHeapValidate(heap);
        }
        EXPECT_EQ(FreeSizes(heap), std::vector<std::uint32_t>{960});
        GrPipelineHeapDestroy(heap);
    }
}

TEST_F(Pipelines, HeapGrowsByBlocksAndResetFreesEveryBlock)
{
    GrPipelineHeap* heap = GrPipelineHeapCreate(1024);
    ASSERT_NE(heap, nullptr);
    void* big = GrPipelineHeapAlloc(heap, 900);   // 928 of the 960
    void* more = GrPipelineHeapAlloc(heap, 2000); // 2016 after rounding: a new block of 2016 + 64 bytes
    ASSERT_NE(big, nullptr);
    ASSERT_NE(more, nullptr);
    // Touches the whole request, to show that the new block is large enough for it.
    std::memset(more, 1, 2000);
    GrPipelineHeapValidate(heap);
    GrPipelineHeapReset(heap);
    GrPipelineHeapValidate(heap);
    EXPECT_EQ(heap->dirty, 0u);
    // The reset keeps the added block: each block is again one free area, 960 in the first and
    // 2080 - 64 = 2016 in the second.
    EXPECT_EQ(FreeSizes(heap), (std::vector<std::uint32_t>{960, 2016}));
    GrPipelineHeapDestroy(heap);
}

TEST_F(Pipelines, ASmallHeapRequestStillGetsAKilobyte)
{
    GrPipelineHeap* heap = GrPipelineHeapCreate(10);
    ASSERT_NE(heap, nullptr);
    // A request of 10 bytes is raised to 1024, which leaves room for the two block headers and for
    // areas.
    EXPECT_EQ(heap->firstBlockSize, 1024u);
    GrPipelineHeapDestroy(heap);
}

// ---- Render-state vector and record sort -------------------------------------------------------

TEST_F(Pipelines, DefaultRenderStateVector)
{
    GrRenderStateVector v{};
    ASSERT_EQ(GrRenderStateVectorGetDefault(&v), &v);
    const std::uint32_t expected[] = {7, 2, 5, 6, 1, 1, 2, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
    // Listed in the same order as expected, so that a failing index names the field by its
    // position here.
    const std::uint32_t got[] = {v.flags,        v.shadeMode,  v.srcBlend,    v.destBlend, v.addressModeU,
                                 v.addressModeV, v.filterMode, v.borderColor, v.fogType,   v.fogColor};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(got[i], expected[i]) << "field " << i;
    }
    EXPECT_EQ(v.textureRaster, nullptr);
    // A null vector is refused with an error instead of being written to.
    EXPECT_EQ(GrRenderStateVectorGetDefault(nullptr), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORBADARGUMENT);
}

// A plain TEST without the fixture, so no engine is started for it.
TEST(PipelineRenderState, RefusedBeforeTheEngineStarts)
{
    // The first read takes out an error an earlier test may have left, so that the second one
    // reports the error raised here.
    GrError drain{};
    GrErrorGet(&drain);
    GrRenderStateVector v{};
    EXPECT_EQ(GrRenderStateVectorGetDefault(&v), nullptr);
    GrError e{};
    GrErrorGet(&e);
    EXPECT_EQ(e.errorCode, grERRORNOTSTARTED);
}

// Three 32-bit words make 12 bytes with the key at offset 4; that offset is what the sort is
// given.
struct Record {
    std::uint32_t payload;
    std::uint32_t key;
    std::uint32_t original; // position before sorting
};

TEST(RecordsRadixSort, SortsByTheKeyAndKeepsEveryRecordWhole)
{
    struct Case {
        std::uint32_t count;
        std::uint32_t maxKey;
    };
    const Case cases[] = {{1, 9}, {2, 9}, {5, 3}, {6, 1000}, {7, 7}, {50, 0xFFFFFFFFu}, {1000, 255}, {300, 1}};
    std::uint32_t seed = 12345;
    for (const Case& c : cases) {
        std::vector<Record> records(c.count);
        for (std::uint32_t i = 0; i < c.count; ++i) {
            // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same keys on
            // each run.
            seed = seed * 1664525u + 1013904223u;
            // For the full range maxKey + 1 would wrap to 0 and the remainder would divide by
            // zero, so the seed is used as it is. Otherwise a maxKey of 3 gives keys from 0 to 3.
            const std::uint32_t key = c.maxKey == 0xFFFFFFFFu ? seed : seed % (c.maxKey + 1);
            // The payload is derived from the key, so a record whose words were moved separately
            // no longer fits together.
            records[i] = {key ^ 0x5A5A5A5Au, key, i};
        }
        std::vector<Record> before = records;
        GrRecordsRadixSort(records.data(), c.count, sizeof(Record), 4, 0, c.maxKey);
        for (std::uint32_t i = 1; i < c.count; ++i) {
            EXPECT_LE(records[i - 1].key, records[i].key) << c.count << " records, at " << i;
        }
        // Ordered keys alone would not reveal a record lost and another doubled; counting the
        // original positions does.
        std::vector<std::uint32_t> seen(c.count, 0);
        for (const Record& r : records) {
            // Fatal, because the value is used as an index on the next lines.
            ASSERT_LT(r.original, c.count);
            EXPECT_EQ(r.key, before[r.original].key);
            EXPECT_EQ(r.payload, r.key ^ 0x5A5A5A5Au);
            ++seen[r.original];
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), static_cast<std::ptrdiff_t>(c.count)) << c.count;
    }
}

// The sort is stable: its result is std::stable_sort's, whatever the count
// (insertion, bucket and radix passes), the record size, the key's place in
// the record and the spread of the keys (many equal, wide, or a few outside
// the range given).
TEST(RecordsRadixSort, EqualKeysKeepTheirOrderAsInAStableSort)
{
    // The counts lie on both sides of 16 and 128 as well as far above, and the records run from
    // one word to 70, so the key is found first, in the middle, last, or as the whole record.
    struct Case {
        std::uint32_t count;
        std::uint32_t words;   // record size in 32-bit words
        std::uint32_t keyWord; // the key's word
        // The range handed to the sort. It need not cover the keys: with 50, 60 and a modulus of
        // 200 the keys run from 50 to 249, and they must still come out sorted.
        std::uint32_t minKey, maxKey;
        std::uint32_t keyModulus; // keys drawn in [minKey, minKey + modulus), 0: any 32-bit value
    } cases[] = {
        {10, 3, 0, 0, 0xFFFF, 4},        {16, 3, 0, 0, 0xFFFF, 0x10000},    {17, 3, 0, 0, 0xFFFF, 0x10000},
        {64, 3, 0, 0, 0xFFFF, 3},        {64, 3, 2, 100, 0xFFFF, 0x10000},  {128, 1, 0, 0, 0xFFFFFFFFu, 0},
        {129, 3, 1, 0, 0xFFFF, 7},       {1024, 3, 0, 0, 0xFFFF, 0x10000},  {1024, 5, 4, 0, 1000, 1001},
        {5000, 2, 1, 0, 0xFFFFFFFFu, 0}, {16384, 3, 0, 0, 0xFFFF, 0x10000}, {20000, 4, 3, 0, 0xFFFFFFFFu, 0},
        {300, 65, 64, 0, 255, 256},      {40, 70, 3, 0, 255, 256},          {100, 3, 0, 50, 60, 200},
        {2000, 3, 0, 50, 60, 200}, // keys outside the range
    };
    std::uint32_t seed = 987654321u;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " records of " << c.words << " words, key word " << c.keyWord
                                          << ", modulus " << c.keyModulus);
        // Raw words instead of a struct, because the record size and the key's place change from
        // case to case.
        std::vector<std::uint32_t> records(std::size_t(c.count) * c.words);
        for (std::uint32_t i = 0; i < c.count; ++i) {
            for (std::uint32_t w = 0; w < c.words; ++w) {
                seed = seed * 1664525u + 1013904223u;
                // The other words mark each record, so that two records with equal keys can be
                // told apart and a swap between them is noticed.
                records[std::size_t(i) * c.words + w] = w == c.keyWord ? 0 : seed ^ i;
            }
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t spread = c.keyModulus ? seed % c.keyModulus : seed;
            // Set last, over the 0 left by the inner loop. With modulus 0 the whole seed is the
            // key; those cases have a minKey of 0.
            records[std::size_t(i) * c.words + c.keyWord] = c.keyModulus ? c.minKey + spread : spread;
        }
        // Expected: the records' order after a stable sort on the key.
        std::vector<std::uint32_t> order(c.count);
        for (std::uint32_t i = 0; i < c.count; ++i) {
            order[i] = i;
        }
        auto keyOf = [&](std::uint32_t i) { return records[std::size_t(i) * c.words + c.keyWord]; };
        // Sorts positions, not records. keyOf reads the records as they still stand, so the
        // expected result must be built before the sort under test rearranges them.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keyOf(a) < keyOf(b); });
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i : order) {
            expected.insert(expected.end(), records.begin() + std::ptrdiff_t(i) * c.words,
                            records.begin() + std::ptrdiff_t(i + 1) * c.words);
        }
        // Record size and key position are given in bytes, hence 4 times the word counts.
        GrRecordsRadixSort(records.data(), c.count, 4 * c.words, 4 * c.keyWord, c.minKey, c.maxKey);
        // Compares whole records word for word, so order, stability and content are checked at
        // once.
        EXPECT_EQ(records, expected);
    }
}

TEST(RecordsRadixSort, RefusedArgumentsLeaveTheRecordsAlone)
{
    // The keys run downwards, so any sorting that did take place would change the array.
    Record r[3] = {{0, 3, 0}, {0, 2, 1}, {0, 1, 2}};
    // The record is 12 bytes long, so a key at offset 12 would begin in the next record.
    GrRecordsRadixSort(r, 3, sizeof(Record), 12, 0, 9); // key past the record
    GrRecordsRadixSort(r, 3, sizeof(Record), 4, 9, 9);  // empty key range
    GrRecordsRadixSort(r, 3, 10, 4, 0, 9);              // size not a multiple of 4
    // Has to return without reading anything; reaching the next line is the check.
    GrRecordsRadixSort(nullptr, 3, sizeof(Record), 4, 0, 9);
    EXPECT_EQ(r[0].key, 3u);
    EXPECT_EQ(r[1].key, 2u);
    EXPECT_EQ(r[2].key, 1u);
}

} // namespace
