/*
 * Builds node graphs into compact pipelines and runs them, with the memory heap and record sort
 * they need. A pipeline alternates between an editable layout, where each node has room for its
 * maximum of links, and a built one packed into a single block. Unlocking counts inputs, sorts the
 * nodes so that links run forward, chases cluster needs from the last node to the first, gives
 * live ranges packet slots, packs the result and initialises the nodes; locking undoes this.
 * Execution calls the entry node's method and afterwards releases the packet left behind. The
 * engine module, one heap, the scratch marks and the execution state are shared by every pipeline.
 */
#include "render/core/pipeline.h"

#include <bit>

#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "render/core/core_local.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/freelist.h"

// Module data of the pipeline module (engine plugin 0x409).  Engine lifetime.
struct GrPipelineModule {
    GrFreeList* pipelineFreeList;
    std::uint32_t maxNodesPerPipeline;
    // Filled when the module opens, and copied out by GrRenderStateVectorGetDefault while the
    // engine is started.
    GrRenderStateVector defaultRenderState;
    std::uint32_t reserved[2];
};

namespace {

// Session lifetime (module open to close).
std::int32_t moduleOffset = -1;
// Set as the last step of opening, so Module() gives null until the heap and the free list both
// exist.
int moduleOpen = 0;
GrPipelineHeap* pipelineHeap = nullptr;
constexpr std::uint32_t kInitialHeapSize = 4096;

// Scratch stack marks, valid while a pipeline is being built.
std::uint8_t* scratchLow = nullptr;
// The two marks move towards each other over one area; the space between them is what is left for
// both ends.
std::uint8_t* scratchHigh = nullptr;

// Execution state: one execution at a time.
GrPipeline* executingPipeline = nullptr;
// Success flag of the innermost running execution: 1 on entry, 0 once the entry node fails.
int executing = 0;

GrPipelineModule* Module()
{
    if (!moduleOpen) {
        return nullptr;
    }
    return reinterpret_cast<GrPipelineModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
}

// Works for any non-zero step, not only powers of two: 33 in steps of 32 gives 64, and 64 stays
// 64. The sum must not wrap, which callers with large sizes have to rule out first.
std::uint32_t RoundUp(std::uint32_t value, std::uint32_t to) { return (value + to - 1) / to * to; }

std::size_t RoundUpSize(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

// ---- Editable layout ---------------------------------------------------------------
//
// While a pipeline is locked its storage block holds, for the maximum number
// of nodes: the node records, then 32 output links per node, then one input
// record per node.  Node i always uses link array i and input record i, so
// moving a node means copying its link array and input record along.

constexpr std::size_t kNodesBytes = kGrPipelineMaxNodes * sizeof(GrPipelineNode);
constexpr std::size_t kLinksBytes = kGrPipelineMaxNodes * kGrPipelineMaxOutputs * sizeof(std::uint32_t);
constexpr std::size_t kInputsBytes = kGrPipelineMaxNodes * sizeof(GrNodeInputRecord);
constexpr std::size_t kEditableSize = kNodesBytes + kLinksBytes + kInputsBytes;

// Computed from the index alone and not from the node's own pointer, so it is right even while a
// node record is being moved.
std::uint32_t* LinkArray(GrPipeline* pipeline, std::uint32_t index)
{
    return reinterpret_cast<std::uint32_t*>(pipeline->storage + kNodesBytes) + index * kGrPipelineMaxOutputs;
}

GrNodeInputRecord* InputRecord(GrPipeline* pipeline, std::uint32_t index)
{
    return reinterpret_cast<GrNodeInputRecord*>(pipeline->storage + kNodesBytes + kLinksBytes) + index;
}

void BindEditable(GrPipeline* pipeline, std::uint32_t index)
{
    // A node record copied from another place still points at the links and input record of its
    // old index. Each move has to end with this call, or two nodes would share one link array.
    GrPipelineNode& node = pipeline->nodes[index];
    node.outputs = LinkArray(pipeline, index);
    node.inputRecord = InputRecord(pipeline, index);
}

// Calls the term side of a node that was initialised by unlock.
void TermNode(GrPipelineNode* node)
{
    GrNodeDefinition* def = node->nodeDef;
    if (def->pipelineNodeTerm) {
        def->pipelineNodeTerm(node);
    }
    // `inPipes` counts nodes using the definition, across pipelines and within one. A definition
    // used twice in a pipeline reaches 0, and has its own term called, only at the second of its
    // nodes.
    if (--def->inPipes == 0 && def->nodeTerm) {
        def->nodeTerm(def);
    }
}

// Turns the built layout back into the editable one: a fresh editable
// block, nodes and links copied, private data copied into allocations of
// their own, input records zeroed.  The built block is freed.  False when
// memory runs out (the pipeline is then left as it was).
bool Unpack(GrPipeline* pipeline)
{
    auto* block = static_cast<std::uint8_t*>(GrCalloc(1, kEditableSize));
    if (!block) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return false;
    }
    // Every allocation is made before the pipeline is touched, so a failure only has to give back
    // the copies and the new block.
    void* privateCopies[kGrPipelineMaxNodes] = {};
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        const GrPipelineNode& node = pipeline->nodes[i];
        if (node.privateDataSize > 0 && node.privateData) {
            privateCopies[i] = GrMalloc(node.privateDataSize);
            if (!privateCopies[i]) {
                for (std::uint32_t j = 0; j < i; ++j) {
                    GrFree(privateCopies[j]);
                }
                GrFree(block);
                GrErrorRecord(grERROROUTOFMEMORY);
                return false;
            }
            std::memcpy(privateCopies[i], node.privateData, node.privateDataSize);
        }
    }
    // Work goes on in a copy of the pipeline record whose storage is the new block, so
    // BindEditable points the nodes there while the old nodes stay readable through `pipeline`.
    GrPipeline fresh = *pipeline;
    fresh.storage = block;
    fresh.storageSize = kEditableSize;
    fresh.nodes = reinterpret_cast<GrPipelineNode*>(block);
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        const GrPipelineNode& old = pipeline->nodes[i];
        GrPipelineNode& node = fresh.nodes[i];
        node = old;
        BindEditable(&fresh, i);
        for (std::uint32_t o = 0; o < kGrPipelineMaxOutputs; ++o) {
            // The built layout keeps just numOutputs links per node. The rest are marked
            // unconnected because the editing code scans the whole array and would take a zero for
            // a link to node 0.
            node.outputs[o] = o < old.numOutputs ? old.outputs[o] : kGrPipelineUnconnected;
        }
        *node.inputRecord = GrNodeInputRecord{};
        node.privateData = privateCopies[i];
        node.slotsOfInterest = nullptr;
    }
    // The old links and private data lie in this block, so it can go only now that both are
    // copied.
    GrFree(pipeline->storage);
    *pipeline = fresh;
    // The execution tables were part of the freed block; their pointers are cleared so nothing
    // looks up slots in it.
    pipeline->built = 0;
    pipeline->packetTemplate = nullptr;
    pipeline->clusters = nullptr;
    pipeline->numClusters = 0;
    pipeline->clusterRecords = nullptr;
    pipeline->numClusterRecords = 0;
    return true;
}

// Removes node `index` of a locked pipeline: its private data is freed, later
// nodes move down one place with their links and input records, links to
// later nodes follow them and links to the removed node are cut.
void RemoveLockedNode(GrPipeline* pipeline, std::uint32_t index)
{
    GrPipelineNode& gone = pipeline->nodes[index];
    // In the editable layout private data is an allocation of its own, not part of the storage
    // block.
    if (gone.privateData) {
        GrFree(gone.privateData);
    }
    // Moving upwards from the gap means each place is overwritten only after its content has moved
    // down.
    for (std::uint32_t j = index + 1; j < pipeline->numNodes; ++j) {
        pipeline->nodes[j - 1] = pipeline->nodes[j];
        std::memcpy(LinkArray(pipeline, j - 1), LinkArray(pipeline, j), kGrPipelineMaxOutputs * sizeof(std::uint32_t));
        *InputRecord(pipeline, j - 1) = *InputRecord(pipeline, j);
        BindEditable(pipeline, j - 1);
    }
    --pipeline->numNodes;
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        std::uint32_t* links = pipeline->nodes[i].outputs;
        for (std::uint32_t o = 0; o < kGrPipelineMaxOutputs; ++o) {
            // The unconnected mark is tested first, since it lies above every node index and would
            // otherwise be lowered by one below. With node 2 removed, a link to 3 becomes 2, a
            // link to 1 stays and a link to 2 is cut.
            if (links[o] == kGrPipelineUnconnected) {
                continue;
            }
            if (links[o] == index) {
                links[o] = kGrPipelineUnconnected;
            } else if (links[o] > index) {
                --links[o];
            }
        }
    }
}

// Exchanges nodes a and b of the editable layout, with their link arrays and
// input records, and rewrites every link between the two indices.
void SwapNodes(GrPipeline* pipeline, std::uint32_t a, std::uint32_t b)
{
    if (a == b) {
        return;
    }
    // The three parts of a node move together: record, link array and input record. The records
    // carry their old pointers along, so both are bound again before the links are walked.
    GrPipelineNode tmpNode = pipeline->nodes[a];
    pipeline->nodes[a] = pipeline->nodes[b];
    pipeline->nodes[b] = tmpNode;
    std::uint32_t tmpLinks[kGrPipelineMaxOutputs];
    std::memcpy(tmpLinks, LinkArray(pipeline, a), sizeof tmpLinks);
    std::memcpy(LinkArray(pipeline, a), LinkArray(pipeline, b), sizeof tmpLinks);
    std::memcpy(LinkArray(pipeline, b), tmpLinks, sizeof tmpLinks);
    GrNodeInputRecord tmpInput = *InputRecord(pipeline, a);
    *InputRecord(pipeline, a) = *InputRecord(pipeline, b);
    *InputRecord(pipeline, b) = tmpInput;
    BindEditable(pipeline, a);
    BindEditable(pipeline, b);
    // Includes the two exchanged nodes, which may link to each other. The `else if` matters: two
    // separate tests would turn a link to `a` into `b` and straight back.
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        std::uint32_t* links = pipeline->nodes[i].outputs;
        for (std::uint32_t o = 0; o < kGrPipelineMaxOutputs; ++o) {
            if (links[o] == a) {
                links[o] = b;
            } else if (links[o] == b) {
                links[o] = a;
            }
        }
    }
}

// Distinct cluster definitions named by the pipeline's nodes, collected by
// selecting increasing addresses so the order does not depend on the nodes.
std::uint32_t CollectClusters(const GrPipeline* pipeline, const GrClusterDefinition** out, std::uint32_t capacity)
{
    // Each round finds the smallest address above the last one taken, which also drops duplicates:
    // 30, 10, 30 gives 10, then 30. With `out` null it only counts, so the caller can size the
    // array and call again.
    std::uint32_t count = 0;
    std::uintptr_t last = 0;
    bool first = true;
    for (;;) {
        std::uintptr_t best = 0;
        bool found = false;
        for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
            const GrNodeDefinition* def = pipeline->nodes[i].nodeDef;
            for (std::uint32_t k = 0; k < def->numClustersOfInterest; ++k) {
                const auto address = reinterpret_cast<std::uintptr_t>(def->clustersOfInterest[k].clusterDef);
                if (address == 0 || (!first && address <= last)) {
                    continue;
                }
                if (!found || address < best) {
                    best = address;
                    found = true;
                }
            }
        }
        if (!found) {
            return count;
        }
        if (out && count < capacity) {
            out[count] = reinterpret_cast<const GrClusterDefinition*>(best);
        }
        ++count;
        last = best;
        first = false;
    }
}

// ---- Dependency chasing state ---------------------------------------------------------
//
// Requirements are kept as dense node x cluster tables (the cluster index is
// the position in the sorted list of distinct cluster definitions).  Every
// (node, cluster) pair has an input entry, live while the node needs the
// cluster on its input, and an output entry, live while the node makes the
// cluster valid for a successor.  Entries joined along the chain (a
// pass-through joins a node's input entry to its successor's; a producer
// joins its output entry to its successor's input entry) form one live range;
// ranges alive at one node conflict and get different slots.

struct ChaseState {
    std::uint32_t numNodes;
    std::uint32_t numClusters;
    const GrClusterDefinition** clusters;
    std::uint8_t* requirement;   // [node][cluster]: GrClusterRequirement of the input entry
    // How many successor links and needs of its own ask the node for the cluster. The need is
    // withdrawn when this falls to 0.
    std::int32_t* refCount;      // [node][cluster]
    std::uint8_t* produced;      // [node][cluster]: 1 when the output entry is live
    std::uint32_t* parent;       // union-find over 2 * nodes * clusters entries
    std::int32_t* rangeSlot;     // per entry (valid at roots)
    std::int32_t* slotMaps;      // per node per cluster of interest, packed
    std::uint32_t* slotMapStart; // first slot-map word of each node
    // Highest slot given plus one, which becomes the number of slots in the packet.
    std::int32_t numSlots;
    GrPipelineClusterRecord* records; // cluster table, sorted by cluster rank
    std::uint32_t numRecords;
};

std::uint32_t Cell(const ChaseState& s, std::uint32_t node, std::uint32_t cluster)
{
    // One row per node: with 4 clusters, node 2 and cluster 1 give cell 9.
    return node * s.numClusters + cluster;
}

std::uint32_t InputEntry(const ChaseState& s, std::uint32_t node, std::uint32_t cluster)
{
    return Cell(s, node, cluster);
}

// Output entries follow the complete table of input entries. With 3 nodes and 4 clusters, node 2
// and cluster 1 have input entry 9 and output entry 21.
std::uint32_t OutputEntry(const ChaseState& s, std::uint32_t node, std::uint32_t cluster)
{
    return s.numNodes * s.numClusters + Cell(s, node, cluster);
}

std::uint32_t Find(const ChaseState& s, std::uint32_t entry)
{
    while (s.parent[entry] != entry) {
        // Halves the path while walking it, so later lookups are shorter. The state is const here,
        // but the table it points to is written.
        s.parent[entry] = s.parent[s.parent[entry]];
        entry = s.parent[entry];
    }
    return entry;
}

// A root is attached only to a lower entry, so parent links run downwards and cannot form a loop.
void Join(const ChaseState& s, std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t ra = Find(s, a);
    const std::uint32_t rb = Find(s, b);
    if (ra != rb) {
        // The lower entry stays the root, so the range order is stable.
        if (ra < rb) {
            s.parent[rb] = ra;
        } else {
            s.parent[ra] = rb;
        }
    }
}

std::int32_t ClusterIndex(const ChaseState& s, const GrClusterDefinition* cluster)
{
    for (std::uint32_t c = 0; c < s.numClusters; ++c) {
        if (s.clusters[c] == cluster) {
            return static_cast<std::int32_t>(c);
        }
    }
    return -1;
}

// The node's mode for a cluster on one output: the named one or the default.
GrClusterValidity ModeOf(const GrNodeDefinition* def, std::uint32_t output, const GrClusterDefinition* cluster)
{
    // The modes follow the order of the definition's own cluster list, not the pipeline-wide
    // cluster index, so the cluster has to be found in that list first. Clusters the node does not
    // name take the output's default.
    const GrOutputDesc& desc = def->outputs[output];
    for (std::uint32_t k = 0; k < def->numClustersOfInterest; ++k) {
        if (def->clustersOfInterest[k].clusterDef == cluster) {
            return desc.clusterModes ? desc.clusterModes[k] : desc.defaultMode;
        }
    }
    return desc.defaultMode;
}

// Merges a need into the cell: required replaces optional, while optional does not weaken
// required. The reference is counted whether or not the strength changes, so Withdraw can take
// back one at a time.
void AddRequirement(ChaseState& s, std::uint32_t node, std::uint32_t cluster, std::uint8_t requirement)
{
    const std::uint32_t cell = Cell(s, node, cluster);
    if (s.requirement[cell] == grCLUSTERNOTWANTED || requirement == grCLUSTERREQUIRED) {
        s.requirement[cell] = requirement;
    }
    ++s.refCount[cell];
}

// Each cluster may be named once per definition, because lookups such as ModeOf stop at the first
// match and would ignore a second entry. Returns 0 or the error for the caller to record.
std::int32_t ValidateClusters(const GrNodeDefinition* def)
{
    for (std::uint32_t k = 0; k < def->numClustersOfInterest; ++k) {
        const GrClusterDefinition* cluster = def->clustersOfInterest[k].clusterDef;
        if (!cluster) {
            return grERRORPIPECLUSTERNULL;
        }
        for (std::uint32_t j = 0; j < k; ++j) {
            if (def->clustersOfInterest[j].clusterDef == cluster) {
                return grERRORPIPECLUSTERTWICE;
            }
        }
    }
    return 0;
}

// Drops one reference to node's optional need of cluster c.  When none is
// left the need goes, and so does the reference it put on every predecessor
// already chased (those after `chasing`) that passes the cluster through to
// it; predecessors not chased yet simply no longer see the need.
void Withdraw(const GrPipeline* pipeline, ChaseState& s, std::uint32_t node, std::uint32_t c, std::uint32_t chasing)
{
    const std::uint32_t cell = Cell(s, node, c);
    if (s.requirement[cell] == grCLUSTERNOTWANTED) {
        return;
    }
    // Another link or a need of the node's own still asks for the cluster, so its predecessors
    // keep their references as well.
    if (--s.refCount[cell] > 0) {
        return;
    }
    s.refCount[cell] = 0;
    s.requirement[cell] = grCLUSTERNOTWANTED;
    // Links run forward after sorting, so predecessors have lower indices than `node`. The
    // recursion goes to ever lower nodes and ends above `chasing`.
    for (std::uint32_t p = chasing + 1; p < node; ++p) {
        const GrPipelineNode& pred = pipeline->nodes[p];
        for (std::uint32_t o = 0; o < pred.numOutputs; ++o) {
            // One call per matching link, mirroring the one reference ChaseNode added per link. A
            // predecessor joined to the node by two such outputs gives back two.
            if (pred.outputs[o] == node && ModeOf(pred.nodeDef, o, s.clusters[c]) == grCLUSTERPASSTHROUGH) {
                Withdraw(pipeline, s, p, c, chasing);
            }
        }
    }
}

// Chases node i's successors' needs up through its outputs, then adds its own.
std::int32_t ChaseNode(const GrPipeline* pipeline, ChaseState& s, std::uint32_t i)
{
    const GrPipelineNode& node = pipeline->nodes[i];
    const GrNodeDefinition* def = node.nodeDef;
    if (std::int32_t error = ValidateClusters(def)) {
        return error;
    }
    // Nodes are chased from last to first, so a successor's needs are already collected when they
    // are read here.
    for (std::uint32_t o = 0; o < node.numOutputs; ++o) {
        const std::uint32_t next = node.outputs[o];
        if (next == kGrPipelineUnconnected) {
            continue;
        }
        for (std::uint32_t c = 0; c < s.numClusters; ++c) {
            const std::uint32_t nextCell = Cell(s, next, c);
            const std::uint8_t need = s.requirement[nextCell];
            if (need == grCLUSTERNOTWANTED) {
                continue;
            }
            switch (ModeOf(def, o, s.clusters[c])) {
            case grCLUSTERPASSTHROUGH:
                // The node does not supply the cluster, so the need becomes its own with the same
                // strength. The two input entries become one range and will share a slot.
                AddRequirement(s, i, c, need);
                Join(s, InputEntry(s, i, c), InputEntry(s, next, c));
                break;
            case grCLUSTERVALID:
                // The need ends here: the node makes the cluster itself, and nothing is asked of
                // its predecessors on behalf of this successor.
                s.produced[Cell(s, i, c)] = 1;
                Join(s, OutputEntry(s, i, c), InputEntry(s, next, c));
                break;
            case grCLUSTERINVALID:
                // A required cluster cannot be done without, so the whole chase fails. An optional
                // one is taken back from the successor and from nodes after this one that pass it
                // through.
                if (need == grCLUSTERREQUIRED) {
                    return grERRORPIPECLUSTERINVALIDATED;
                }
                Withdraw(pipeline, s, next, c, i);
                break;
            }
        }
    }
    // Its own needs are added whatever its outputs do, so a node can require a cluster on input
    // that it also makes for its successors.
    for (std::uint32_t k = 0; k < def->numClustersOfInterest; ++k) {
        const std::uint8_t need = def->inputRequirements ? static_cast<std::uint8_t>(def->inputRequirements[k]) : 0;
        if (need == grCLUSTERREQUIRED || need == grCLUSTEROPTIONAL) {
            const std::int32_t c = ClusterIndex(s, def->clustersOfInterest[k].clusterDef);
            // The index is found because the cluster list was collected from these same
            // definitions, and ValidateClusters has refused null ones.
            AddRequirement(s, i, static_cast<std::uint32_t>(c), need);
        }
    }
    return 0;
}

// Entries below nodes x clusters are inputs and the rest are outputs. Dead entries keep their
// place in the union-find but ask for no slot.
bool EntryLive(const ChaseState& s, std::uint32_t entry)
{
    const std::uint32_t cells = s.numNodes * s.numClusters;
    return entry < cells ? s.requirement[entry] != grCLUSTERNOTWANTED : s.produced[entry - cells] != 0;
}

// Lowest slot not taken by a range alive at a node where this range is alive.
// A range is known by its union-find root; the root itself may have been
// withdrawn, so a range counts as alive where any of its live entries is.
bool RangeAliveAt(const ChaseState& s, std::uint32_t root, std::uint32_t node)
{
    for (std::uint32_t c = 0; c < s.numClusters; ++c) {
        for (std::uint32_t e : {InputEntry(s, node, c), OutputEntry(s, node, c)}) {
            if (EntryLive(s, e) && Find(s, e) == root) {
                return true;
            }
        }
    }
    return false;
}

// Goes through the entries in order and gives each range the lowest slot that no range alive at
// the same node holds. Ranges that meet at no node may end up sharing a slot, which keeps the
// packet small.
void AssignSlots(ChaseState& s)
{
    const std::uint32_t entries = 2 * s.numNodes * s.numClusters;
    for (std::uint32_t e = 0; e < entries; ++e) {
        s.rangeSlot[e] = -1;
    }
    s.numSlots = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        if (!EntryLive(s, e)) {
            continue;
        }
        const std::uint32_t root = Find(s, e);
        // Another entry of the same range came first and settled the slot.
        if (s.rangeSlot[root] >= 0) {
            continue;
        }
        // First live entry of an unassigned range: gather the slots of the
        // ranges alive at the same nodes.
        std::uint64_t used = 0;
        for (std::uint32_t n = 0; n < s.numNodes; ++n) {
            if (!RangeAliveAt(s, root, n)) {
                continue;
            }
            for (std::uint32_t c = 0; c < s.numClusters; ++c) {
                for (std::uint32_t other : {InputEntry(s, n, c), OutputEntry(s, n, c)}) {
                    if (EntryLive(s, other)) {
                        // Ranges without a slot yet, including the one being placed, give -1 and
                        // are ignored; they will avoid this one when their turn comes.
                        const std::int32_t slot = s.rangeSlot[Find(s, other)];
                        if (slot >= 0 && slot < 64) {
                            used |= std::uint64_t{1} << slot;
                        }
                    }
                }
            }
        }
        // With slots 0 and 2 taken, `used` is 5 and the search stops at slot 1.
        std::int32_t slot = 0;
        while (used & (std::uint64_t{1} << slot)) {
            ++slot;
        }
        s.rangeSlot[root] = slot;
        if (slot + 1 > s.numSlots) {
            s.numSlots = slot + 1;
        }
    }
}

// Translates each node's own cluster list into packet slots, with -1 for clusters not live at the
// node, and gathers the live ones as records for lookup by cluster. The input entry decides the
// slot; the output entry counts only when the input is dead.
void BuildSlotMaps(const GrPipeline* pipeline, ChaseState& s)
{
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < s.numNodes; ++i) {
        const GrNodeDefinition* def = pipeline->nodes[i].nodeDef;
        // The maps lie one behind another in a single array. Nodes with 2, 0 and 3 clusters of
        // interest start at words 0, 2 and 2.
        s.slotMapStart[i] = word;
        for (std::uint32_t k = 0; k < def->numClustersOfInterest; ++k) {
            const std::int32_t c = ClusterIndex(s, def->clustersOfInterest[k].clusterDef);
            std::int32_t slot = -1;
            if (c >= 0) {
                const std::uint32_t in = InputEntry(s, i, static_cast<std::uint32_t>(c));
                const std::uint32_t out = OutputEntry(s, i, static_cast<std::uint32_t>(c));
                if (EntryLive(s, in)) {
                    slot = s.rangeSlot[Find(s, in)];
                } else if (EntryLive(s, out)) {
                    slot = s.rangeSlot[Find(s, out)];
                }
            }
            s.slotMaps[word++] = slot;
            if (slot >= 0) {
                s.records[s.numRecords++] = {static_cast<std::uint32_t>(c), i, slot};
            }
        }
    }
    // Gathered node by node; ordered by cluster for the lookups.
    if (s.numClusters > 0) {
        // The sort is stable, so within a cluster the records stay in node order. With a single
        // cluster the key range is empty and the sort returns at once, which is right because all
        // keys are equal.
        GrRecordsRadixSort(s.records, s.numRecords, sizeof(GrPipelineClusterRecord),
                           offsetof(GrPipelineClusterRecord, cluster), 0, s.numClusters - 1);
    }
}

// The chase's results for the unlock that runs it.
ChaseState* lastChase = nullptr;

// Takes zeroed room from either end of the scratch area. The chase relies on the zeroes for its
// counts, its produced flags and its initial requirements. Null means the area is too small.
template <typename T>
T* ScratchArray(std::size_t count, bool top)
{
    const auto bytes = static_cast<std::uint32_t>(count * sizeof(T));
    void* p = top ? GrPipelineScratchAllocTop(bytes) : GrPipelineScratchAllocBottom(bytes);
    if (p) {
        std::memset(p, 0, bytes);
    }
    return static_cast<T*>(p);
}

// Must cover every ScratchArray call in GrPipelineDependencyChase, so a table added there needs
// its bytes here. For 3 nodes and 2 clusters there are 6 cells: 36 bytes of per-cell tables and 96
// for the union-find parents and range slots. The constant at the end absorbs the extra elements
// and the rounding.
std::size_t ScratchSizeFor(std::uint32_t nodes, std::uint32_t clusters, std::uint32_t clustersOfInterest)
{
    const std::size_t cells = static_cast<std::size_t>(nodes) * clusters;
    return sizeof(ChaseState) + clusters * sizeof(void*) + cells * (1 + 4 + 1) + 2 * cells * (4 + 4) +
           clustersOfInterest * (4 + sizeof(GrPipelineClusterRecord)) + nodes * 4 + 64 * 8;
}

// ---- Unlock -----------------------------------------------------------------------------

// The built layout: node records; output links and cluster-slot maps;
// private data; then the execution tables (packet template with its in-use
// words and slots, the distinct cluster definitions, the cluster table).
struct BuiltSizes {
    std::size_t links;
    std::size_t slotMaps;
    std::size_t privateData;
    std::size_t tables;
    std::size_t total;
};

// Repeats the order and rounding of PackTables term by term; a change in one without the other
// would let the tables run past the block. The records come last, so nothing after them needs
// alignment.
std::size_t TablesSize(const ChaseState& chase)
{
    const auto slots = static_cast<std::size_t>(chase.numSlots);
    return RoundUpSize(sizeof(GrPipelinePacket), alignof(std::max_align_t)) +
           RoundUpSize(slots * sizeof(std::uint32_t), alignof(std::max_align_t)) +
           RoundUpSize(slots * sizeof(GrPipelineClusterSlot), alignof(std::max_align_t)) +
           RoundUpSize(chase.numClusters * sizeof(void*), alignof(std::max_align_t)) +
           chase.numRecords * sizeof(GrPipelineClusterRecord);
}

BuiltSizes MeasureBuilt(const GrPipeline* pipeline, const ChaseState& chase)
{
    BuiltSizes sizes{};
    std::size_t links = 0;
    std::size_t interest = 0;
    std::size_t privateData = 0;
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        const GrNodeDefinition* def = pipeline->nodes[i].nodeDef;
        links += pipeline->nodes[i].numOutputs;
        interest += def->numClustersOfInterest;
        // Each node's data starts on the strictest alignment, so a callback may keep any ordinary
        // type there. With 16-byte alignment, 10 bytes take 16. PackInto advances by the same
        // amount.
        privateData += RoundUpSize(RoundUpSize(def->pipelineNodePrivateDataSize, 4), alignof(std::max_align_t));
    }
    sizes.links = links * sizeof(std::uint32_t);
    sizes.slotMaps = interest * sizeof(std::int32_t);
    sizes.privateData = privateData;
    sizes.tables = TablesSize(chase);
    // Links and slot maps are both 32-bit words and are rounded as one region. The total has to
    // match the way PackInto moves its cursor.
    sizes.total = RoundUpSize(pipeline->numNodes * sizeof(GrPipelineNode), alignof(std::max_align_t)) +
                  RoundUpSize(sizes.links + sizes.slotMaps, alignof(std::max_align_t)) + privateData + sizes.tables;
    return sizes;
}

// Counts links, not distinct predecessors: two outputs leading to one node count twice, as they do
// in SortNodes. The records are cleared first, which also resets the visited counts the sort
// starts from.
std::int32_t CountInputs(GrPipeline* pipeline)
{
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        *pipeline->nodes[i].inputRecord = GrNodeInputRecord{};
    }
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        const GrPipelineNode& node = pipeline->nodes[i];
        for (std::uint32_t o = 0; o < node.numOutputs; ++o) {
            if (node.outputs[o] < pipeline->numNodes) {
                ++pipeline->nodes[node.outputs[o]].inputRecord->numInputs;
            }
        }
    }
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        const std::uint32_t inputs = pipeline->nodes[i].inputRecord->numInputs;
        // Nothing may lead into the entry node, and every other node must be the target of some
        // link.
        if (i == pipeline->entryPoint && inputs != 0) {
            return grERRORPIPEENTRY;
        }
        if (i != pipeline->entryPoint && inputs == 0) {
            return grERRORPIPENODENOINPUT;
        }
    }
    return 0;
}

// Entry node first, then each node once all its inputs are placed.
std::int32_t SortNodes(GrPipeline* pipeline)
{
    SwapNodes(pipeline, 0, pipeline->entryPoint);
    pipeline->entryPoint = 0;
    std::uint32_t placed = 1;
    // The placed front of the node array serves as the queue. When node `q` is reached its links
    // are counted as visited, and nodes whose inputs are then complete move to the end of that
    // front.
    for (std::uint32_t q = 0; q < placed; ++q) {
        const GrPipelineNode& node = pipeline->nodes[q];
        for (std::uint32_t o = 0; o < node.numOutputs; ++o) {
            if (node.outputs[o] < pipeline->numNodes) {
                ++pipeline->nodes[node.outputs[o]].inputRecord->inputsVisited;
            }
        }
        for (std::uint32_t j = placed; j < pipeline->numNodes; ++j) {
            const GrNodeInputRecord* in = pipeline->nodes[j].inputRecord;
            if (in->inputsVisited == in->numInputs) {
                // The node moved out to `j` was already found unready in this sweep, or is the
                // same node, so none is passed over. Places up to `q` are not touched, which keeps
                // `node` valid.
                SwapNodes(pipeline, j, placed);
                ++placed;
            }
        }
    }
    // Every node but the entry has an input, so one left over waits on another left over, and
    // following these back must end in a loop.
    return placed == pipeline->numNodes ? 0 : grERRORPIPECYCLE;
}

// Places the execution tables at `area` (the end of the built block).
void PackTables(GrPipeline* pipeline, std::uint8_t* area, const ChaseState& chase)
{
    const auto slots = static_cast<std::uint32_t>(chase.numSlots);
    auto* packet = reinterpret_cast<GrPipelinePacket*>(area);
    area += RoundUpSize(sizeof(GrPipelinePacket), alignof(std::max_align_t));
    auto* inUse = reinterpret_cast<std::uint32_t*>(area);
    area += RoundUpSize(slots * sizeof(std::uint32_t), alignof(std::max_align_t));
    auto* slotArray = reinterpret_cast<GrPipelineClusterSlot*>(area);
    area += RoundUpSize(slots * sizeof(GrPipelineClusterSlot), alignof(std::max_align_t));
    auto* clusters = reinterpret_cast<const GrClusterDefinition**>(area);
    area += RoundUpSize(chase.numClusters * sizeof(void*), alignof(std::max_align_t));
    auto* records = reinterpret_cast<GrPipelineClusterRecord*>(area);

    *packet = GrPipelinePacket{0, slots, slots ? inUse : nullptr, slots ? slotArray : nullptr};
    // The template starts with every slot unused and empty.
    for (std::uint32_t i = 0; i < slots; ++i) {
        inUse[i] = 0;
        slotArray[i] = GrPipelineClusterSlot{};
    }
    for (std::uint32_t c = 0; c < chase.numClusters; ++c) {
        clusters[c] = chase.clusters[c];
    }
    if (chase.numRecords > 0) {
        std::memcpy(records, chase.records, chase.numRecords * sizeof(GrPipelineClusterRecord));
    }
    pipeline->packetTemplate = packet;
    // Tables without entries are stored as null, which GrPipelineFindClusterSlot takes as nothing
    // to find.
    pipeline->clusters = chase.numClusters ? clusters : nullptr;
    pipeline->numClusters = chase.numClusters;
    pipeline->clusterRecords = chase.numRecords ? records : nullptr;
    pipeline->numClusterRecords = chase.numRecords;
}

// Packs the sorted editable pipeline into `block`.  Private data moves into
// the block (copied from an unpacked allocation when there is one).
void PackInto(GrPipeline* pipeline, std::uint8_t* block, const BuiltSizes& sizes, const ChaseState& chase)
{
    const std::uint32_t n = pipeline->numNodes;
    auto* nodes = reinterpret_cast<GrPipelineNode*>(block);
    std::uint8_t* cursor = block + RoundUpSize(n * sizeof(GrPipelineNode), alignof(std::max_align_t));
    auto* links = reinterpret_cast<std::uint32_t*>(cursor);
    auto* maps = reinterpret_cast<std::int32_t*>(cursor + sizes.links);
    std::uint8_t* privateArea = cursor + RoundUpSize(sizes.links + sizes.slotMaps, alignof(std::max_align_t));
    std::uint32_t mapWord = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const GrPipelineNode& old = pipeline->nodes[i];
        GrPipelineNode& node = nodes[i];
        // Copies the whole record, then redirects each pointer into the block. A pointer left as
        // it was would lead into the editable storage that unlock frees next.
        node = old;
        node.outputs = links;
        // Only the links the node really has are kept, each node's directly behind those of the
        // one before.
        std::memcpy(links, old.outputs, old.numOutputs * sizeof(std::uint32_t));
        links += old.numOutputs;
        node.slotsOfInterest = maps + mapWord;
        for (std::uint32_t k = 0; k < old.nodeDef->numClustersOfInterest; ++k) {
            maps[mapWord + k] = chase.slotMaps[chase.slotMapStart[i] + k];
        }
        mapWord += old.nodeDef->numClustersOfInterest;
        node.inputRecord = nullptr;
        node.privateDataSize = old.nodeDef->pipelineNodePrivateDataSize;
        if (node.privateDataSize > 0) {
            node.privateData = privateArea;
            // Data kept from an earlier build is carried over. Without it the area stays zero,
            // because the block comes from GrCalloc.
            if (old.privateData) {
                std::memcpy(privateArea, old.privateData, node.privateDataSize);
            }
            privateArea += RoundUpSize(RoundUpSize(node.privateDataSize, 4), alignof(std::max_align_t));
        } else {
            node.privateData = nullptr;
        }
    }
    PackTables(pipeline, privateArea, chase);
}

// Runs node init and pipeline-node init from the last node to the first;
// on failure the nodes already initialised are terminated again.
bool InitNodes(GrPipeline* pipeline)
{
    // Last to first, so a node's successors are initialised before it is.
    for (std::uint32_t k = pipeline->numNodes; k-- > 0;) {
        GrPipelineNode* node = &pipeline->nodes[k];
        GrNodeDefinition* def = node->nodeDef;
        bool ok = true;
        // The count goes up whether or not a node init exists or succeeds; the first user of a
        // definition runs its init. On failure the count is taken back here, because TermNode will
        // not see this node.
        if (def->inPipes++ == 0 && def->nodeInit && !def->nodeInit(def)) {
            --def->inPipes;
            ok = false;
        } else if (def->pipelineNodeInit && !def->pipelineNodeInit(node)) {
            // Node init has already succeeded or was not needed, so this undoes the count and, for
            // the last user, the definition's own init.
            if (--def->inPipes == 0 && def->nodeTerm) {
                def->nodeTerm(def);
            }
            ok = false;
        }
        if (!ok) {
            // Only nodes after `k` were fully initialised; the failed one has cleaned up above.
            for (std::uint32_t j = k + 1; j < pipeline->numNodes; ++j) {
                TermNode(&pipeline->nodes[j]);
            }
            return false;
        }
    }
    // Configuration is a second pass, so a node's callback finds every node of the pipeline
    // initialised. A failure here has to terminate all of them.
    for (std::uint32_t k = pipeline->numNodes; k-- > 0;) {
        GrPipelineNode* node = &pipeline->nodes[k];
        if (node->nodeDef->pipelineNodeConfig && !node->nodeDef->pipelineNodeConfig(node, pipeline)) {
            for (std::uint32_t j = 0; j < pipeline->numNodes; ++j) {
                TermNode(&pipeline->nodes[j]);
            }
            return false;
        }
    }
    return true;
}

void FreeUnpackedPrivateData(GrPipeline* pipeline)
{
    // Must run before the editable storage is released, since the pointers are read from its node
    // records. PackInto has already copied the contents.
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        if (pipeline->nodes[i].privateData) {
            GrFree(pipeline->nodes[i].privateData);
            pipeline->nodes[i].privateData = nullptr;
        }
    }
}

// ---- Heap helpers --------------------------------------------------------------------------

GrPipelineHeapAreaHeader* HeaderOf(void* pointer)
{
    // The header sits directly before the area, so this holds only for pointers that
    // GrPipelineHeapAlloc returned.
    return reinterpret_cast<GrPipelineHeapAreaHeader*>(static_cast<std::uint8_t*>(pointer) - kGrPipelineHeapHeaderSize);
}

void* AreaOf(GrPipelineHeapAreaHeader* header)
{
    return reinterpret_cast<std::uint8_t*>(header) + kGrPipelineHeapHeaderSize;
}

// Records an area as free. A non-null `freeEntry` in the header is what marks it so for the rest
// of the heap code, and entry and header point at each other.
bool AddFreeEntry(GrPipelineHeap* heap, GrPipelineHeapAreaHeader* header)
{
    if (heap->numFreeEntries == heap->freeEntryCapacity) {
        const std::uint32_t capacity = heap->freeEntryCapacity + 8;
        auto* entries = static_cast<GrPipelineHeapFreeEntry*>(
            GrRealloc(heap->freeEntries, capacity * sizeof(GrPipelineHeapFreeEntry)));
        // The heap's array pointer and capacity are replaced only on success.
        if (!entries) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return false;
        }
        heap->freeEntries = entries;
        heap->freeEntryCapacity = capacity;
        // The areas point at their entries: follow the array's move.
        for (std::uint32_t i = 0; i < heap->numFreeEntries; ++i) {
            entries[i].header->freeEntry = &entries[i];
        }
    }
    GrPipelineHeapFreeEntry& entry = heap->freeEntries[heap->numFreeEntries++];
    entry.size = header->size;
    entry.header = header;
    header->freeEntry = &entry;
    return true;
}

void RemoveFreeEntry(GrPipelineHeap* heap, GrPipelineHeapFreeEntry* entry)
{
    // Fills the gap with the last entry to keep the array dense, and points the moved entry's area
    // at its new place. Pointers to entries held by a caller across this call may be stale, so
    // fetch them again through the header.
    GrPipelineHeapFreeEntry* last = &heap->freeEntries[heap->numFreeEntries - 1];
    entry->header->freeEntry = nullptr;
    if (entry != last) {
        *entry = *last;
        entry->header->freeEntry = entry;
    }
    --heap->numFreeEntries;
}

// Makes a whole block one free area between its opening and closing headers.
bool FormatBlock(GrPipelineHeap* heap, GrPipelineHeapBlock* block)
{
    // The two headers border the chain: the opening one has no predecessor, and the closing one
    // has size 0 and no free entry. The closing one therefore looks in use, and merging stops
    // there.
    auto* open = reinterpret_cast<GrPipelineHeapAreaHeader*>(block->usable);
    auto* close =
        reinterpret_cast<GrPipelineHeapAreaHeader*>(block->usable + block->usableSize - kGrPipelineHeapHeaderSize);
    *open = GrPipelineHeapAreaHeader{nullptr, close, block->usableSize - 2 * kGrPipelineHeapHeaderSize, nullptr};
    *close = GrPipelineHeapAreaHeader{open, nullptr, 0, nullptr};
    return AddFreeEntry(heap, open);
}

GrPipelineHeapBlock* NewBlock(std::uint32_t usableSize)
{
    // Slack for the block record and for aligning the usable start to 128.
    auto* raw = static_cast<std::uint8_t*>(GrMalloc(sizeof(GrPipelineHeapBlock) + usableSize + 139));
    if (!raw) {
        return nullptr;
    }
    auto* block = reinterpret_cast<GrPipelineHeapBlock*>(raw);
    // The record and its area are one allocation, so a single GrFree releases both. A start 40
    // bytes past a multiple of 128 is moved up by 88, and one already on a multiple by 0.
    const auto start = reinterpret_cast<std::uintptr_t>(raw + sizeof(GrPipelineHeapBlock));
    block->usable = raw + sizeof(GrPipelineHeapBlock) + ((128 - start % 128) % 128);
    block->usableSize = usableSize;
    block->next = nullptr;
    return block;
}

// Turns every block back into one free area without releasing it. Headers inside are forgotten, so
// pointers handed out earlier must no longer be used or freed.
void ResetBlocks(GrPipelineHeap* heap, GrPipelineHeapBlock* block)
{
    if (!block) {
        return;
    }
    ResetBlocks(heap, block->next); // later blocks first
    FormatBlock(heap, block);
}

} // namespace

// ---- Scratch stack -------------------------------------------------------------------------

// Sizes are rounded to the machine word rather than to 4 bytes so that the
// records placed here keep their pointer alignment.
constexpr std::uint32_t kScratchAlign = alignof(void*);

// Pieces from this end are placed downwards. Both marks are null outside an unlock, and the
// request then fails like one that does not fit. There is no call to give a piece back; unlock
// frees the whole area.
void* GrPipelineScratchAllocTop(std::uint32_t size)
{
    const std::uint32_t rounded = RoundUp(size, kScratchAlign);
    if (!scratchHigh || static_cast<std::size_t>(scratchHigh - scratchLow) < rounded) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    scratchHigh -= rounded;
    return scratchHigh;
}

// Takes from the low end, against the same remaining space as the top.
void* GrPipelineScratchAllocBottom(std::uint32_t size)
{
    const std::uint32_t rounded = RoundUp(size, kScratchAlign);
    if (!scratchLow || static_cast<std::size_t>(scratchHigh - scratchLow) < rounded) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    void* p = scratchLow;
    scratchLow += rounded;
    return p;
}

// ---- Pipelines -----------------------------------------------------------------------------

GrPipeline* GrPipelineCreate()
{
    GrPipelineModule* module = Module();
    auto* pipeline = module ? static_cast<GrPipeline*>(GrFreeListAlloc(module->pipelineFreeList)) : nullptr;
    if (!pipeline) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *pipeline = GrPipeline{};
    return pipeline;
}

// Accepts a pipeline in any state: a locked one gives up its nodes' separate private data, a built
// one has its nodes terminated, and an empty one holds just its record.
void GrPipelineDestroy(GrPipeline* pipeline)
{
    if (!pipeline) {
        return;
    }
    if (pipeline->locked) {
        while (pipeline->numNodes > 0) {
            // Starting with the last node means no other has to move down.
            RemoveLockedNode(pipeline, pipeline->numNodes - 1);
        }
    } else if (pipeline->built) {
        for (std::uint32_t i = pipeline->numNodes; i-- > 0;) {
            GrPipelineNode* node = &pipeline->nodes[i];
            GrNodeDefinition* def = node->nodeDef;
            TermNode(node);
            // An editable definition is freed along with the last built node that uses it. The
            // count is shared, so use by another pipeline keeps it alive.
            if (def->editable && def->inPipes == 0) {
                GrFree(def);
            }
        }
    }
    if (pipeline->storage) {
        GrFree(pipeline->storage);
    }
    if (GrPipelineModule* module = Module()) {
        GrFreeListFree(module->pipelineFreeList, pipeline);
    }
}

// Makes the pipeline editable; locking twice changes nothing. The first lock allocates the
// editable storage, a built pipeline is terminated and unpacked, and one that was unlocked while
// empty goes on with the storage it has.
GrPipeline* GrPipelineLock(GrPipeline* pipeline)
{
    if (!pipeline) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    if (pipeline->locked) {
        return pipeline;
    }
    if (!pipeline->storage) {
        pipeline->storage = static_cast<std::uint8_t*>(GrCalloc(1, kEditableSize));
        if (!pipeline->storage) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return nullptr;
        }
        pipeline->storageSize = kEditableSize;
        pipeline->nodes = reinterpret_cast<GrPipelineNode*>(pipeline->storage);
        pipeline->numNodes = 0;
        pipeline->built = 0;
    } else if (pipeline->built) {
        // Terminate the built nodes first: their private data is still where
        // the term callbacks expect it.
        for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
            TermNode(&pipeline->nodes[i]);
        }
        if (!Unpack(pipeline)) {
            // Leave it built and initialised as it was.
            for (std::uint32_t i = pipeline->numNodes; i-- > 0;) {
                // The nodes were terminated above but stay in the built layout, so their inits run
                // again in the order unlock uses. The use counts rise as they did then.
                GrNodeDefinition* def = pipeline->nodes[i].nodeDef;
                if (def->inPipes++ == 0 && def->nodeInit) {
                    def->nodeInit(def);
                }
                if (def->pipelineNodeInit) {
                    def->pipelineNodeInit(&pipeline->nodes[i]);
                }
            }
            return nullptr;
        }
    }
    pipeline->locked = 1;
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        pipeline->nodes[i].executionWord = 0;
    }
    return pipeline;
}

// Appends the definitions as nodes chained through output 0, each to the next, and reports the
// index of the first. It is all or nothing: an error midway removes the nodes added by this call.
// An empty list returns null without an error.
GrPipeline* GrPipelineAddFragmentArray(GrPipeline* pipeline, std::uint32_t* firstIndex,
                                       GrNodeDefinition* const* definitions, std::uint32_t count)
{
    if (!pipeline) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    if (!pipeline->locked) {
        GrErrorRecord(grERRORPIPENOTLOCKED);
        return nullptr;
    }
    if (count == 0) {
        return nullptr;
    }
    if (pipeline->numNodes + count > kGrPipelineMaxNodes) {
        GrErrorRecord(grERRORPIPETOOMANYNODES);
        return nullptr;
    }
    const std::uint32_t first = pipeline->numNodes;
    for (std::uint32_t k = 0; k < count; ++k) {
        GrNodeDefinition* def = definitions[k];
        std::int32_t error = 0;
        if (!def) {
            error = grERRORBADARGUMENT;
        } else if (def->numOutputs > kGrPipelineMaxOutputs) {
            error = grERRORPIPETOOMANYOUTPUTS;
        } else if (def->numClustersOfInterest > kGrPipelineMaxClusters) {
            error = grERRORPIPETOOMANYCLUSTERS;
        }
        if (!error) {
            const std::uint32_t index = pipeline->numNodes;
            GrPipelineNode& node = pipeline->nodes[index];
            node = GrPipelineNode{};
            node.nodeDef = def;
            node.numOutputs = def->numOutputs;
            // Gives the node its link array and input record; both are written through these
            // pointers just below.
            BindEditable(pipeline, index);
            for (std::uint32_t o = 0; o < kGrPipelineMaxOutputs; ++o) {
                node.outputs[o] = kGrPipelineUnconnected;
            }
            *node.inputRecord = GrNodeInputRecord{};
            node.privateDataSize = def->pipelineNodePrivateDataSize;
            ++pipeline->numNodes;
            if (k > 0) {
                GrPipelineNode& previous = pipeline->nodes[index - 1];
                // A definition without outputs can only be the last of a fragment.
                if (previous.numOutputs == 0 || previous.outputs[0] != kGrPipelineUnconnected) {
                    error = grERRORBADARGUMENT;
                } else {
                    previous.outputs[0] = index;
                }
            }
        }
        if (error) {
            // A node that cannot be chained fails the call without recording an error; a null
            // definition and the limits do record one.
            if (error != grERRORBADARGUMENT || !def) {
                GrErrorRecord(error);
            }
            // Removing from the end leaves the earlier nodes and their links as they were before
            // the call.
            while (pipeline->numNodes > first) {
                RemoveLockedNode(pipeline, pipeline->numNodes - 1);
            }
            return nullptr;
        }
    }
    if (firstIndex) {
        *firstIndex = first;
    }
#ifdef VOST_VALIDATE
    GrPipelineValidate(pipeline);
#endif
    return pipeline;
}

// The definitions are pointers ended by a null, which the caller must pass. They are gathered into
// an array for GrPipelineAddFragmentArray.
GrPipeline* GrPipelineAddFragment(GrPipeline* pipeline, std::uint32_t* firstIndex, ...)
{
    GrNodeDefinition* definitions[kGrPipelineMaxNodes + 1];
    std::uint32_t count = 0;
    std::va_list args;
    va_start(args, firstIndex);
    while (GrNodeDefinition* def = va_arg(args, GrNodeDefinition*)) {
        // Counting goes on past the array's end so the total is known, but only the entries that
        // fit are stored.
        if (count <= kGrPipelineMaxNodes) {
            definitions[count] = def;
        }
        ++count;
    }
    va_end(args);
    if (count > kGrPipelineMaxNodes) {
        // Too many for any pipeline: refused before looking at the nodes.
        if (pipeline && pipeline->locked) {
            GrErrorRecord(grERRORPIPETOOMANYNODES);
            return nullptr;
        }
        // With no locked pipeline the call goes on, so that GrPipelineAddFragmentArray reports
        // that error; the count is held to what the array contains.
        count = kGrPipelineMaxNodes + 1;
    }
    return GrPipelineAddFragmentArray(pipeline, firstIndex, definitions, count);
}

GrPipelineNode* GrPipelineFindNamedNode(GrPipeline* pipeline, const char* name, const GrPipelineNode* afterNode,
                                        std::int32_t* index)
{
    if (!pipeline || !name) {
        if (index) {
            *index = -1;
        }
        return nullptr;
    }
    std::uint32_t start = 0;
    if (afterNode) {
        // `afterNode` must belong to this pipeline's current node array, since its index comes
        // from pointer subtraction. Passing each result back in steps through nodes that share a
        // name.
        start = static_cast<std::uint32_t>(afterNode - pipeline->nodes) + 1;
    }
    for (std::uint32_t i = start; i < pipeline->numNodes; ++i) {
        const char* nodeName = pipeline->nodes[i].nodeDef->name;
        if (nodeName && grEngineInstance->stringFuncs.vecStrcmp(nodeName, name) == 0) {
            if (index) {
                *index = static_cast<std::int32_t>(i);
            }
            return &pipeline->nodes[i];
        }
    }
    if (index) {
        *index = -1;
    }
    return nullptr;
}

// Works out which clusters each node needs and which packet slot each gets. It expects what unlock
// has prepared: sorted nodes and a scratch area. The results stay in that area and are reached
// through `lastChase`, which is set only on success.
std::int32_t GrPipelineDependencyChase(GrPipeline* pipeline)
{
    ChaseState* s = ScratchArray<ChaseState>(1, true);
    if (!s) {
        GrErrorRecord(grERRORPIPESCRATCH);
        return grERRORPIPESCRATCH;
    }
    s->numNodes = pipeline->numNodes;
    s->numClusters = CollectClusters(pipeline, nullptr, 0);
    const std::size_t cells = static_cast<std::size_t>(s->numNodes) * s->numClusters;
    std::uint32_t interest = 0;
    for (std::uint32_t i = 0; i < s->numNodes; ++i) {
        interest += pipeline->nodes[i].nodeDef->numClustersOfInterest;
    }
    // The extra element keeps each request above zero bytes when no node names a cluster. The five
    // per-cell and per-entry tables and the cluster list go to the top, the slot maps and records
    // to the bottom.
    s->clusters = ScratchArray<const GrClusterDefinition*>(s->numClusters + 1, true);
    s->requirement = ScratchArray<std::uint8_t>(cells + 1, true);
    s->refCount = ScratchArray<std::int32_t>(cells + 1, true);
    s->produced = ScratchArray<std::uint8_t>(cells + 1, true);
    s->parent = ScratchArray<std::uint32_t>(2 * cells + 1, true);
    s->rangeSlot = ScratchArray<std::int32_t>(2 * cells + 1, true);
    s->slotMaps = ScratchArray<std::int32_t>(interest + 1, false);
    s->slotMapStart = ScratchArray<std::uint32_t>(s->numNodes + 1, false);
    s->records = ScratchArray<GrPipelineClusterRecord>(interest + 1, false);
    if (!s->clusters || !s->requirement || !s->refCount || !s->produced || !s->parent || !s->rangeSlot ||
        !s->slotMaps || !s->slotMapStart || !s->records) {
        GrErrorRecord(grERRORPIPESCRATCH);
        return grERRORPIPESCRATCH;
    }
    // Second pass of the same collection, now that the array has been sized by the first.
    CollectClusters(pipeline, s->clusters, s->numClusters);
    for (std::uint32_t e = 0; e < 2 * cells; ++e) {
        // Each entry starts as a range of its own; the chase joins them.
        s->parent[e] = e;
    }
    // Needs travel against the links, so the last node goes first and each node finds its
    // successors finished.
    for (std::uint32_t i = s->numNodes; i-- > 0;) {
        if (std::int32_t error = ChaseNode(pipeline, *s, i)) {
            GrErrorRecord(error);
            return error;
        }
    }
    AssignSlots(*s);
    BuildSlotMaps(pipeline, *s);
    pipeline->packetNumClusterSlots = static_cast<std::uint32_t>(s->numSlots);
    lastChase = s;
    return 0;
}

// Turns the editable layout into the built one. Up to the commit, an error returns null with the
// pipeline still locked and editable, though its nodes may already have been reordered with the
// entry node first.
GrPipeline* GrPipelineUnlock(GrPipeline* pipeline)
{
    if (!pipeline) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    if (!pipeline->locked) {
        GrErrorRecord(grERRORPIPENOTLOCKED);
        return nullptr;
    }
    // An empty pipeline is unlocked without being built, and GrPipelineExecute refuses it.
    if (pipeline->numNodes == 0) {
        pipeline->locked = 0;
        return pipeline;
    }
    if (pipeline->entryPoint >= pipeline->numNodes || !pipeline->nodes[pipeline->entryPoint].nodeDef) {
        GrErrorRecord(grERRORPIPEENTRY);
        return nullptr;
    }
    if (std::int32_t error = CountInputs(pipeline)) {
        GrErrorRecord(error);
        return nullptr;
    }
    if (std::int32_t error = SortNodes(pipeline)) {
        GrErrorRecord(error);
        return nullptr;
    }

    // Dependency chasing works in a scratch area of its own.
    std::uint32_t interest = 0;
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        interest += pipeline->nodes[i].nodeDef->numClustersOfInterest;
    }
    // Rounded to a multiple of 8 so the high mark, where the state record and its tables are cut
    // off, starts as well aligned as the low one.
    const std::size_t scratchSize =
        16 * 8 + RoundUpSize(ScratchSizeFor(pipeline->numNodes, CollectClusters(pipeline, nullptr, 0), interest), 8);
    auto* scratch = static_cast<std::uint8_t*>(GrMalloc(scratchSize));
    if (!scratch) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    scratchLow = scratch;
    scratchHigh = scratch + scratchSize;
    lastChase = nullptr;
    const std::int32_t chaseError = GrPipelineDependencyChase(pipeline);
    std::uint8_t* block = nullptr;
    BuiltSizes sizes{};
    if (chaseError == 0) {
        // The chase state lives in the scratch area, so measuring and packing both have to happen
        // before that is freed.
        sizes = MeasureBuilt(pipeline, *lastChase);
        block = static_cast<std::uint8_t*>(GrCalloc(1, sizes.total));
        if (block) {
            PackInto(pipeline, block, sizes, *lastChase);
        } else {
            GrErrorRecord(grERROROUTOFMEMORY);
        }
    }
    // With null marks, a scratch request made after the unlock fails instead of writing into freed
    // memory.
    scratchLow = scratchHigh = nullptr;
    lastChase = nullptr;
    GrFree(scratch);
    if (!block) {
        return nullptr;
    }

    // Commit the built layout, then bring the nodes up.
    FreeUnpackedPrivateData(pipeline);
    // Nothing points into the editable storage any more: links were copied into the block and
    // separate private data has just been freed.
    GrFree(pipeline->storage);
    pipeline->storage = block;
    pipeline->storageSize = sizes.total;
    pipeline->nodes = reinterpret_cast<GrPipelineNode*>(block);
    pipeline->built = 1;
    pipeline->entryPoint = 0;
    if (!InitNodes(pipeline)) {
        // Back to the editable layout; if even that fails the pipeline stays
        // built but unusable for execution until it is locked again.
        Unpack(pipeline);
        return nullptr;
    }
    pipeline->locked = 0;
#ifdef VOST_VALIDATE
    GrPipelineValidate(pipeline);
#endif
    return pipeline;
}

// Runs a built pipeline by calling its entry node's method once with `data` and the shared heap.
// Returns the pipeline, or null when the entry node has no method or its method returned 0.
GrPipeline* GrPipelineExecute(GrPipeline* pipeline, void* data, int resetHeap)
{
    if (!pipeline) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    if (pipeline->locked || !pipeline->built || pipeline->numNodes == 0) {
        GrErrorRecord(grERRORPIPENOTLOCKED);
        return nullptr;
    }
    // A node body may run another pipeline: the outer execution's state is
    // put back afterwards, and its data in the heap must survive, so only an
    // outermost execution empties the heap.
    GrPipeline* const outerPipeline = executingPipeline;
    const int outerExecuting = executing;
    // An unused heap is left alone, since the dirty mark is set by allocation and cleared by
    // reset.
    if (resetHeap && !outerPipeline && pipelineHeap && pipelineHeap->dirty) {
        GrPipelineHeapReset(pipelineHeap);
    }
    executingPipeline = pipeline;
    executing = 1;
    const GrPipelineNodeParam params = {data, pipelineHeap};
    pipeline->numPackets = 0;
    GrPipelineNode* entry = &pipeline->nodes[0];
    if (!entry->nodeDef->nodeMethod || !entry->nodeDef->nodeMethod(entry, &params)) {
        executing = 0;
    }
    // A packet still attached when the entry method returns is released here, so its slot data
    // goes back to the heap.
    if (pipeline->packet) {
        GrPipelinePacketDestroy(pipeline->packet);
        pipeline->packet = nullptr;
    }
    pipeline->numPackets = 0;
    // Read before the outer execution's state is put back, or a nested run would report the outer
    // one's flag.
    const int ok = executing;
    executingPipeline = outerPipeline;
    executing = outerExecuting;
    return ok ? pipeline : nullptr;
}

std::int32_t GrPipelineNodeGetClusterSlot(const GrPipelineNode* node, std::uint32_t clusterIndex)
{
    // `clusterIndex` counts in the definition's own cluster list. The slot map exists only in the
    // built layout, so a locked pipeline's nodes give -1.
    if (!node->slotsOfInterest || clusterIndex >= node->nodeDef->numClustersOfInterest) {
        return -1;
    }
    return node->slotsOfInterest[clusterIndex];
}

// Slot of a cluster at a node, found from the definition's address without knowing its place in
// the node's list. Gives -1 when the pipeline is not built or the cluster is not live at that
// node.
std::int32_t GrPipelineFindClusterSlot(const GrPipeline* pipeline, const GrClusterDefinition* cluster,
                                       std::uint32_t nodeIndex)
{
    if (!pipeline || !pipeline->built || !cluster || !pipeline->clusterRecords) {
        return -1;
    }
    // Rank of the definition: the distinct definitions are in address order.
    const auto address = reinterpret_cast<std::uintptr_t>(cluster);
    std::uint32_t lo = 0;
    std::uint32_t hi = pipeline->numClusters;
    // Lower bound over the sorted definitions: it ends at the first address not below the wanted
    // one, so the match has to be checked afterwards.
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (reinterpret_cast<std::uintptr_t>(pipeline->clusters[mid]) < address) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == pipeline->numClusters || pipeline->clusters[lo] != cluster) {
        return -1;
    }
    const std::uint32_t rank = lo;
    // First record of that rank, then the node among the rank's records.
    lo = 0;
    hi = pipeline->numClusterRecords;
    // With record ranks 0, 0, 1, 1, 1, 2 a search for rank 1 ends at index 2, the first of its
    // run.
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (pipeline->clusterRecords[mid].cluster < rank) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    for (std::uint32_t i = lo; i < pipeline->numClusterRecords && pipeline->clusterRecords[i].cluster == rank; ++i) {
        if (pipeline->clusterRecords[i].node == nodeIndex) {
            return pipeline->clusterRecords[i].slot;
        }
    }
    return -1;
}

// Empties the packet but does not free the packet record itself. Slots not in use are passed over.
void GrPipelinePacketDestroy(GrPipelinePacket* packet)
{
    if (!packet) {
        return;
    }
    packet->released = 1;
    for (std::uint32_t i = 0; i < packet->numClusterSlots; ++i) {
        if (!packet->slotInUse || !packet->slotInUse[i]) {
            continue;
        }
        GrPipelineClusterSlot& slot = packet->slots[i];
        // Data flagged as external does not belong to the heap and is only forgotten here; other
        // data goes back to the heap.
        if (!(slot.flags & grCLUSTERSLOTEXTERNAL) && slot.data && pipelineHeap) {
            GrPipelineHeapFree(pipelineHeap, slot.data);
        }
        // Clearing the slot and its in-use word keeps a second call from freeing the same data
        // again.
        slot = GrPipelineClusterSlot{};
        packet->slotInUse[i] = 0;
    }
}

// ---- Heap ------------------------------------------------------------------------------------

GrPipelineHeap* GrPipelineHeapCreate(std::uint32_t size)
{
    if (size < 1024) {
        size = 1024;
    }
    auto* heap = static_cast<GrPipelineHeap*>(GrCalloc(1, sizeof(GrPipelineHeap)));
    if (!heap) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    std::uint32_t usable = RoundUp(size, 32);
    if (usable < 128) {
        usable = 128;
    }
    heap->firstBlockSize = usable;
    heap->firstBlock = NewBlock(usable);
    // The free-entry array is allocated while formatting the first block, so a failure may leave
    // some of these parts made and others not.
    if (!heap->firstBlock || !FormatBlock(heap, heap->firstBlock)) {
        if (heap->firstBlock) {
            GrFree(heap->firstBlock);
        }
        GrFree(heap->freeEntries);
        GrFree(heap);
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    heap->firstFree = reinterpret_cast<GrPipelineHeapAreaHeader*>(heap->firstBlock->usable);
    return heap;
}

void GrPipelineHeapDestroy(GrPipelineHeap* heap)
{
    if (!heap) {
        return;
    }
    if (heap->freeEntries) {
        GrFree(heap->freeEntries);
    }
    for (GrPipelineHeapBlock* block = heap->firstBlock; block;) {
        // Read before the free, as the link is stored in the block being released.
        GrPipelineHeapBlock* next = block->next;
        GrFree(block);
        block = next;
    }
    GrFree(heap);
}

void GrPipelineHeapReset(GrPipelineHeap* heap)
{
    // The list must be emptied first: formatting appends one entry per block, and old entries
    // would describe areas that no longer exist.
    heap->numFreeEntries = 0;
    ResetBlocks(heap, heap->firstBlock);
    heap->firstFree = reinterpret_cast<GrPipelineHeapAreaHeader*>(heap->firstBlock->usable);
    heap->dirty = 0;
}

// Best fit: takes the smallest free area that is large enough, and adds a block when there is
// none. The returned memory is not cleared.
void* GrPipelineHeapAlloc(GrPipelineHeap* heap, std::uint32_t size)
{
    // Keeps the rounding and the header sizes added below from wrapping the 32-bit size.
    if (size > 0x7FFFFFFFu - 256) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Areas are multiples of 32 bytes: 0 and 1 both take 32, and 33 takes 64.
    size = RoundUp(size == 0 ? 1 : size, 32);
    GrPipelineHeapFreeEntry* best = nullptr;
    for (std::uint32_t i = 0; i < heap->numFreeEntries; ++i) {
        GrPipelineHeapFreeEntry& e = heap->freeEntries[i];
        if (e.size >= size && (!best || e.size < best->size)) {
            best = &e;
        }
    }
    if (!best) {
        // A block loses two headers to its ends, so a large request gets a block of its own size
        // with those added.
        const std::uint32_t wanted = size + 2 * kGrPipelineHeapHeaderSize;
        GrPipelineHeapBlock* block = NewBlock(wanted > heap->firstBlockSize ? wanted : heap->firstBlockSize);
        if (!block) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return nullptr;
        }
        if (!FormatBlock(heap, block)) {
            GrFree(block);
            return nullptr;
        }
        // The new block goes behind the first, which stays at the head.
        block->next = heap->firstBlock->next;
        heap->firstBlock->next = block;
        // Formatting appended the new block's single area, so it is the last entry.
        best = &heap->freeEntries[heap->numFreeEntries - 1];
    }
    GrPipelineHeapAreaHeader* header = best->header;
    // A split has to leave room for a header and at least 32 bytes. An area of 96 asked for 64 has
    // only 32 over, so it is handed out whole.
    if (header->size >= size + kGrPipelineHeapHeaderSize + 32) {
        // Split: the tail stays free and takes over the entry.
        auto* tail = reinterpret_cast<GrPipelineHeapAreaHeader*>(static_cast<std::uint8_t*>(AreaOf(header)) + size);
        tail->prev = header;
        tail->next = header->next;
        tail->size = header->size - size - kGrPipelineHeapHeaderSize;
        tail->freeEntry = best;
        // There is a next header even for the last area, because each block ends with a closing
        // one.
        header->next->prev = tail;
        header->next = tail;
        header->size = size;
        header->freeEntry = nullptr;
        best->header = tail;
        best->size = tail->size;
    } else {
        RemoveFreeEntry(heap, best);
    }
    // Tells the next outermost execution that there is something to reset.
    heap->dirty = 1;
    return AreaOf(header);
}

// Frees an area and merges it with free neighbours at once, so two free areas do not lie side by
// side. Null and an area already marked free are ignored.
void GrPipelineHeapFree(GrPipelineHeap* heap, void* pointer)
{
    if (!heap || !pointer) {
        return;
    }
    GrPipelineHeapAreaHeader* header = HeaderOf(pointer);
    if (header->freeEntry) {
        return; // already free
    }
    GrPipelineHeapAreaHeader* prev = header->prev;
    GrPipelineHeapAreaHeader* next = header->next;
    // The block's first area has no predecessor and its closing header has no free entry, so
    // merging stays inside the block.
    const bool prevFree = prev && prev->freeEntry;
    const bool nextFree = next && next->freeEntry;
    if (!prevFree && !nextFree) {
        AddFreeEntry(heap, header);
    } else if (!prevFree) {
        // This area absorbs the next one and takes over its entry.
        header->size += next->size + kGrPipelineHeapHeaderSize;
        header->next = next->next;
        next->next->prev = header;
        header->freeEntry = next->freeEntry;
        header->freeEntry->header = header;
        header->freeEntry->size = header->size;
        next->freeEntry = nullptr;
    } else if (!nextFree) {
        // The previous area keeps its entry and only grows, by this area and the header that stood
        // between them.
        prev->size += header->size + kGrPipelineHeapHeaderSize;
        prev->next = next;
        next->prev = prev;
        prev->freeEntry->size = prev->size;
    } else {
        // Three areas become one and two headers turn into usable space: sizes 64, 32 and 96 give
        // 192 plus two headers.
        prev->size += header->size + next->size + 2 * kGrPipelineHeapHeaderSize;
        prev->next = next->next;
        next->next->prev = prev;
        // Removing an entry may move the last one into its place, and that may be the previous
        // area's. Its size is therefore written afterwards, through the pointer the removal has
        // kept right.
        RemoveFreeEntry(heap, next->freeEntry);
        prev->freeEntry->size = prev->size;
    }
#ifdef VOST_VALIDATE
    GrPipelineHeapValidate(heap);
#endif
}

#ifdef VOST_VALIDATE
// Walks each block from its opening to its closing header and checks that links agree both ways,
// that areas and headers fill the block without gaps, and that each free area has its matching
// entry.
void GrPipelineHeapValidate(const GrPipelineHeap* heap)
{
    std::uint32_t freeAreas = 0;
    for (const GrPipelineHeapBlock* block = heap->firstBlock; block; block = block->next) {
        GR_VALIDATE(reinterpret_cast<std::uintptr_t>(block->usable) % 128 == 0);
        const auto* header = reinterpret_cast<const GrPipelineHeapAreaHeader*>(block->usable);
        const auto* end = block->usable + block->usableSize;
        GR_VALIDATE(header->prev == nullptr);
        std::uint32_t bytes = 0;
        bool previousFree = false;
        while (header->next) {
            GR_VALIDATE(header->next->prev == header);
            GR_VALIDATE(reinterpret_cast<const std::uint8_t*>(header->next) ==
                        reinterpret_cast<const std::uint8_t*>(header) + kGrPipelineHeapHeaderSize + header->size);
            const bool isFree = header->freeEntry != nullptr;
            GR_VALIDATE(!(isFree && previousFree)); // free neighbours are always merged
            if (isFree) {
                GR_VALIDATE(header->freeEntry->header == header);
                GR_VALIDATE(header->freeEntry->size == header->size);
                ++freeAreas;
            }
            previousFree = isFree;
            bytes += kGrPipelineHeapHeaderSize + header->size;
            header = header->next;
        }
        GR_VALIDATE(reinterpret_cast<const std::uint8_t*>(header) + kGrPipelineHeapHeaderSize == end);
        GR_VALIDATE(bytes + kGrPipelineHeapHeaderSize == block->usableSize);
    }
    // Catches entries left behind for areas that no longer exist.
    GR_VALIDATE(freeAreas == heap->numFreeEntries);
}
#else
void GrPipelineHeapValidate(const GrPipelineHeap*) {}
#endif

// ---- Render-state vector ---------------------------------------------------------------------

GrRenderStateVector* GrRenderStateVectorGetDefault(GrRenderStateVector* vector)
{
    if (!vector) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    // Uses the offset directly because the module fills its own default while opening, when
    // Module() still gives null.
    GrPipelineModule* module =
        moduleOffset >= 0 && grEngineInstance->engineStatus >= grENGINESTATEOPENED
            ? reinterpret_cast<GrPipelineModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset)
            : nullptr;
    // The module's own vector receives the built-in values. Any other vector gets a copy of the
    // module's, and only while the engine is started.
    if (module && vector == &module->defaultRenderState) {
        *vector = GrRenderStateVector{7, 2, 5, 6, nullptr, 1, 1, 2, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
        return vector;
    }
    if (moduleOpen && grEngineInstance->engineStatus == grENGINESTATESTARTED) {
        *vector = Module()->defaultRenderState;
        return vector;
    }
    GrErrorRecord(grERRORNOTSTARTED);
    return nullptr;
}

// ---- Radix sort -------------------------------------------------------------------------------

namespace {

// Least-significant-digit radix sort: each pass moves every record, stably,
// into the bucket of one digit of its key (less the smallest key), so after
// the passes over all the key's bits the records are in key order and equal
// keys in their first order.  One sweep counts the digits of every pass;
// passes whose digit is the same for every record are skipped.  Digits are
// 8 bits, 11 for many records; up to 128 records take one bucket pass and an
// insertion pass, and tiny arrays the insertion pass alone.  Records are moved as
// whole words, with the record size fixed at compile time for the common
// sizes.

constexpr std::uint32_t kInsertionLimit = 16;
constexpr std::uint32_t kBucketSortLimit = 128;
// Counts of every pass at once: at most 8 passes of 4 bits, 4 of 8 or 3 of 11.
constexpr std::uint32_t kCountWords = 3u << 11;
// Scratch copies up to this size stay on the stack and avoid an allocation.
constexpr std::size_t kStackScratch = 16 * 1024;

std::uint32_t KeyAt(const std::uint8_t* record, std::uint32_t keyOffset)
{
    std::uint32_t key;
    // Copying the bytes reads the key without asking for any alignment of the record.
    std::memcpy(&key, record + keyOffset, sizeof key);
    return key;
}

// A record of `Words` 32-bit words, or of `size` bytes when `Words` is 0.
template <std::uint32_t Words>
struct Mover {
    std::uint32_t size;
    void operator()(std::uint8_t* to, const std::uint8_t* from) const
    {
        if constexpr (Words == 0) {
            std::memcpy(to, from, size);
        } else {
            std::memcpy(to, from, Words * 4);
        }
    }
};

// Stable: a record moves down past greater keys only.
template <std::uint32_t Words>
void InsertionSort(std::uint8_t* records, std::uint32_t count, std::uint32_t size, std::uint32_t keyOffset)
{
    if constexpr (Words != 0) {
        // Fixed-size records move one place at a time, in registers.
        std::uint8_t held[Words * 4];
        const Mover<Words> move{size};
        for (std::uint32_t i = 1; i < count; ++i) {
            std::uint8_t* at = records + static_cast<std::size_t>(i) * size;
            const std::uint32_t key = KeyAt(at, keyOffset);
            // A record already in place costs one comparison and no move.
            if (KeyAt(at - size, keyOffset) <= key) {
                continue;
            }
            move(held, at);
            do {
                move(at, at - size);
                at -= size;
            } while (at != records && KeyAt(at - size, keyOffset) > key);
            move(at, held);
        }
        // The code from here on handles record sizes known only at run time.
        return;
    }
    std::uint32_t held[64]; // one record (sizes above 256 bytes go through memmove)
    const Mover<Words> move{size};
    for (std::uint32_t i = 1; i < count; ++i) {
        std::uint8_t* at = records + static_cast<std::size_t>(i) * size;
        const std::uint32_t key = KeyAt(at, keyOffset);
        std::uint32_t j = i;
        // Finds the place first and then shifts the whole run with one memmove. Stopping at an
        // equal key keeps equal records in order.
        while (j > 0 && KeyAt(records + static_cast<std::size_t>(j - 1) * size, keyOffset) > key) {
            --j;
        }
        if (j == i) {
            continue;
        }
        std::uint8_t* to = records + static_cast<std::size_t>(j) * size;
        if (size <= sizeof held) {
            move(reinterpret_cast<std::uint8_t*>(held), at);
            std::memmove(to + size, to, static_cast<std::size_t>(i - j) * size);
            move(to, reinterpret_cast<const std::uint8_t*>(held));
        } else {
            // Rotate one step at a time through the record's own bytes.
            for (std::uint32_t k = i; k > j; --k) {
                std::uint8_t* a = records + static_cast<std::size_t>(k - 1) * size;
                // Swapping with the record below, byte by byte, carries the record down one place
                // per round without needing a buffer for it.
                for (std::uint32_t b = 0; b < size; ++b) {
                    std::swap(a[b], a[b + size]);
                }
            }
        }
    }
}

template <std::uint32_t Words>
void RadixSort(std::uint8_t* records, std::uint8_t* scratch, std::uint32_t count, std::uint32_t size,
               std::uint32_t keyOffset, std::uint32_t low, std::uint32_t bits)
{
    // Digit width: about log2 of the count, at most 11 bits.
    const std::uint32_t widest = count < 8192 ? 8 : 11;
    // 5000 keys of 20 bits need 3 passes of at most 8 bits, evened out to 7 bits with 128 buckets
    // each. `bits` must be at least 1, or there would be no passes to divide by.
    const std::uint32_t passes = (bits + widest - 1) / widest;
    const std::uint32_t digit = (bits + passes - 1) / passes;
    const std::uint32_t buckets = 1u << digit, mask = buckets - 1;

    std::uint32_t counts[kCountWords];
    std::memset(counts, 0, sizeof counts[0] * passes * buckets);
    // The digits of a key do not depend on the order of the records, so the counts of all passes
    // can be taken in one sweep.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t key = KeyAt(records + static_cast<std::size_t>(i) * size, keyOffset) - low;
        for (std::uint32_t p = 0; p < passes; ++p, key >>= digit) {
            ++counts[p * buckets + (key & mask)];
        }
    }

    const Mover<Words> move{size};
    std::uint8_t* from = records;
    std::uint8_t* to = scratch;
    // Saved before any pass because `records` is overwritten in turn. One key is enough for the
    // skip test: if its bucket holds all the records, they share that digit.
    const std::uint32_t firstKey = KeyAt(records, keyOffset) - low;
    for (std::uint32_t p = 0; p < passes; ++p) {
        const std::uint32_t shift = p * digit;
        std::uint32_t* c = counts + p * buckets;
        if (c[(firstKey >> shift) & mask] == count) {
            continue; // every record has this digit: the pass would change nothing
        }
        std::uint32_t sum = 0;
        // Turns counts into start positions: 3, 0, 2 become 0, 3, 3.
        for (std::uint32_t b = 0; b < buckets; ++b) {
            const std::uint32_t n = c[b];
            c[b] = sum;
            sum += n;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* record = from + static_cast<std::size_t>(i) * size;
            const std::uint32_t d = ((KeyAt(record, keyOffset) - low) >> shift) & mask;
            // Records are taken in order and each bucket fills upwards, which keeps the order made
            // by the passes before. The later passes depend on this.
            move(to + static_cast<std::size_t>(c[d]++) * size, record);
        }
        std::swap(from, to);
    }
    // After an odd number of passes really made, the sorted records lie in the scratch buffer.
    if (from != records) {
        std::memcpy(records, from, static_cast<std::size_t>(count) * size);
    }
}

// Few records: one stable pass into as many buckets as records by the key's
// top bits within the caller's range leaves each record near its place (a
// bucket holds about one), and an insertion pass back into `records`
// finishes.  A key outside the range goes to an end bucket, and the
// insertion pass still puts it right.
template <std::uint32_t Words>
void BucketSort(std::uint8_t* records, std::uint8_t* scratch, std::uint32_t count, std::uint32_t size,
                std::uint32_t keyOffset, std::uint32_t minKey, std::uint32_t maxKey)
{
    const auto topBits = static_cast<std::uint32_t>(std::bit_width(count - 1));
    const auto bits = static_cast<std::uint32_t>(std::bit_width(maxKey - minKey));
    // For 100 records with keys 0 to 999, topBits is 7 and bits is 10, so the shift is 3: key 500
    // goes to bucket 62 of 128.
    const std::uint32_t shift = bits > topBits ? bits - topBits : 0;
    const std::uint32_t last = 1u << topBits; // keys past the range
    std::uint32_t counts[kBucketSortLimit + 1];
    std::memset(counts, 0, sizeof counts[0] * (last + 1));
    std::uint8_t bucketOf[kBucketSortLimit]; // each record's bucket, found once
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t key = KeyAt(records + static_cast<std::size_t>(i) * size, keyOffset);
        // Keys below the range share bucket 0 and those above it take the extra bucket `last`, so
        // no key indexes outside the counts.
        const std::uint32_t b = key < minKey ? 0 : (key - minKey) >> shift;
        bucketOf[i] = static_cast<std::uint8_t>(b < last ? b : last);
        ++counts[bucketOf[i]];
    }
    std::uint32_t sum = 0;
    for (std::uint32_t b = 0; b <= last; ++b) {
        const std::uint32_t n = counts[b];
        counts[b] = sum;
        sum += n;
    }
    const Mover<Words> move{size};
    for (std::uint32_t i = 0; i < count; ++i) {
        move(scratch + static_cast<std::size_t>(counts[bucketOf[i]]++) * size,
             records + static_cast<std::size_t>(i) * size);
    }
    if constexpr (Words != 0) {
        // Each record from the scratch copy moves down past greater keys
        // only (stable), the records above it shifting up one place.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* record = scratch + static_cast<std::size_t>(i) * size;
            const std::uint32_t key = KeyAt(record, keyOffset);
            std::uint8_t* at = records + static_cast<std::size_t>(i) * size;
            while (at != records && KeyAt(at - size, keyOffset) > key) {
                move(at, at - size);
                at -= size;
            }
            move(at, record);
        }
    } else {
        std::memcpy(records, scratch, static_cast<std::size_t>(count) * size);
        InsertionSort<Words>(records, count, size, keyOffset);
    }
}

template <std::uint32_t Words>
void SortRecords(std::uint8_t* records, std::uint32_t count, std::uint32_t size, std::uint32_t keyOffset,
                 std::uint32_t minKey, std::uint32_t maxKey)
{
    if (count <= kInsertionLimit) {
        InsertionSort<Words>(records, count, size, keyOffset);
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * size;
    alignas(16) std::uint8_t local[kStackScratch];
    // Both sorts below need a second buffer as large as the records.
    std::uint8_t* scratch = bytes <= sizeof local ? local : static_cast<std::uint8_t*>(GrMalloc(bytes));
    if (!scratch) {
        InsertionSort<Words>(records, count, size, keyOffset); // no memory: slow but sorted
        return;
    }
    if (count <= kBucketSortLimit) {
        BucketSort<Words>(records, scratch, count, size, keyOffset, minKey, maxKey);
    } else {
        // The keys present bound the passes (and a key outside the range the
        // caller gave is still sorted).
        std::uint32_t low = 0xFFFFFFFFu, high = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t key = KeyAt(records + static_cast<std::size_t>(i) * size, keyOffset);
            low = key < low ? key : low;
            high = key > high ? key : high;
        }
        // With all keys equal the order is already right, and a width of 0 bits would leave
        // RadixSort with no passes.
        if (low != high) {
            RadixSort<Words>(records, scratch, count, size, keyOffset, low,
                             static_cast<std::uint32_t>(std::bit_width(high - low)));
        }
    }
    if (scratch != local) {
        GrFree(scratch);
    }
}

} // namespace

// Sorts records in place by an unsigned 32-bit key, keeping equal keys in order. Sizes must be
// multiples of 4 bytes with the key inside the record; otherwise, or when minKey is not below
// maxKey, the array is left as it is.
void GrRecordsRadixSort(void* records, std::uint32_t count, std::uint32_t recordSize, std::uint32_t keyOffset,
                        std::uint32_t minKey, std::uint32_t maxKey)
{
    if (!records || count == 0 || recordSize < 4 || recordSize % 4 != 0 || keyOffset > recordSize - 4 ||
        minKey >= maxKey) {
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(records);
    // The common record sizes get copies of fixed length, and others take the general path with
    // the size passed at run time.
    switch (recordSize / 4) {
    case 1: SortRecords<1>(bytes, count, recordSize, keyOffset, minKey, maxKey); break;
    case 2: SortRecords<2>(bytes, count, recordSize, keyOffset, minKey, maxKey); break;
    case 3: SortRecords<3>(bytes, count, recordSize, keyOffset, minKey, maxKey); break;
    case 4: SortRecords<4>(bytes, count, recordSize, keyOffset, minKey, maxKey); break;
    case 6: SortRecords<6>(bytes, count, recordSize, keyOffset, minKey, maxKey); break;
    case 8: SortRecords<8>(bytes, count, recordSize, keyOffset, minKey, maxKey); break;
    default: SortRecords<0>(bytes, count, recordSize, keyOffset, minKey, maxKey); break;
    }
}

// ---- Module -------------------------------------------------------------------------------------

GrPipelineHeap* GrPipelineGetHeap() { return pipelineHeap; }

std::int32_t GrPipelineModuleDataSize() { return static_cast<std::int32_t>(sizeof(GrPipelineModule)); }

// Sets up the shared heap, the pipeline free list and the default render state in the engine's
// data area. It refuses to open twice, and a failure leaves `moduleOpen` at 0.
void* GrPipelineModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    if (moduleOpen) {
        return nullptr;
    }
    moduleOffset = offset;
    auto* module = reinterpret_cast<GrPipelineModule*>(static_cast<std::uint8_t*>(instance) + offset);
    *module = GrPipelineModule{};
    pipelineHeap = GrPipelineHeapCreate(kInitialHeapSize);
    if (!pipelineHeap) {
        return nullptr;
    }
    module->pipelineFreeList = GrFreeListCreate(sizeof(GrPipeline), 64, 4);
    if (!module->pipelineFreeList) {
        // The heap was made just before and is given back, so a failed open leaves nothing
        // allocated.
        GrPipelineHeapDestroy(pipelineHeap);
        pipelineHeap = nullptr;
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    module->maxNodesPerPipeline = kGrPipelineMaxNodes;
    // Needs `moduleOffset` set above, by which the function recognises the module's own vector and
    // writes the built-in values.
    GrRenderStateVectorGetDefault(&module->defaultRenderState);
    moduleOpen = 1;
    return instance;
}

// Destroys the free list that pipeline records come from and the shared heap, so pipelines have to
// be destroyed before this.
void* GrPipelineModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<GrPipelineModule*>(static_cast<std::uint8_t*>(instance) + offset);
    if (module->pipelineFreeList) {
        GrFreeListDestroy(module->pipelineFreeList);
        module->pipelineFreeList = nullptr;
    }
    GrPipelineHeapDestroy(pipelineHeap);
    pipelineHeap = nullptr;
    moduleOpen = 0;
    return instance;
}

#ifdef VOST_VALIDATE
// Checks what the two layouts promise. Editable nodes have input records and no execution tables;
// built ones have no input records, only forward links, and private data wherever a size is set.
void GrPipelineValidate(const GrPipeline* pipeline)
{
    GR_VALIDATE(pipeline->numNodes <= kGrPipelineMaxNodes);
    GR_VALIDATE(pipeline->numNodes == 0 || pipeline->storage != nullptr);
    for (std::uint32_t i = 0; i < pipeline->numNodes; ++i) {
        const GrPipelineNode& node = pipeline->nodes[i];
        GR_VALIDATE(node.nodeDef != nullptr);
        GR_VALIDATE(node.numOutputs == node.nodeDef->numOutputs);
        GR_VALIDATE(pipeline->built ? node.inputRecord == nullptr : node.inputRecord != nullptr);
        for (std::uint32_t o = 0; o < node.numOutputs; ++o) {
            GR_VALIDATE(node.outputs[o] == kGrPipelineUnconnected || node.outputs[o] < pipeline->numNodes);
            // A built pipeline is sorted: every link runs forward.
            GR_VALIDATE(!pipeline->built || node.outputs[o] == kGrPipelineUnconnected || node.outputs[o] > i);
        }
        GR_VALIDATE(node.privateDataSize == 0 || !pipeline->built || node.privateData != nullptr);
    }
    GR_VALIDATE(pipeline->built || (!pipeline->packetTemplate && !pipeline->clusterRecords));
    for (std::uint32_t i = 0; i < pipeline->numClusterRecords; ++i) {
        const GrPipelineClusterRecord& r = pipeline->clusterRecords[i];
        GR_VALIDATE(r.cluster < pipeline->numClusters && r.node < pipeline->numNodes);
        // Only live clusters are recorded, so a slot of -1 is wrong here although it is normal in
        // a node's slot map.
        GR_VALIDATE(r.slot >= 0 && static_cast<std::uint32_t>(r.slot) < pipeline->packetNumClusterSlots);
        // GrPipelineFindClusterSlot searches by halves and depends on this order.
        GR_VALIDATE(i == 0 || pipeline->clusterRecords[i - 1].cluster <= r.cluster);
    }
}
#else
void GrPipelineValidate(const GrPipeline*) {}
#endif
