#pragma once
// Pipelines: short chains of nodes that render the library's objects.  A node
// is a static definition (name, body and callbacks, the data clusters it
// reads and writes); a pipeline is built by locking it, appending fragments
// of nodes and unlocking it, which sorts the nodes, chases the cluster
// dependencies, runs the set-up callbacks and packs everything into one
// storage block.  A built pipeline executes on a data pointer with a scratch
// heap that holds the packets and clusters of one execution.

#include <cstddef>
#include <cstdint>

struct GrPipeline;
struct GrPipelineNode;
struct GrNodeDefinition;
struct GrPipelineHeap;

// Pipeline error codes (recorded with plugin id 1 and returned as null/0).
enum : std::int32_t {
    grERRORPIPECYCLE = 28,              // nodes not reachable in order from the entry node
    grERRORPIPECLUSTERINVALIDATED = 29, // a node invalidates a cluster required downstream
    grERRORPIPECLUSTERTWICE = 30,       // a node names the same cluster twice
    grERRORPIPECLUSTERNULL = 31,        // a node names a null cluster
    grERRORPIPESCRATCH = 32,            // the scratch stack is exhausted
    grERRORPIPENODENOINPUT = 34,        // a node other than the entry node has no input
    grERRORIM3DNOTRANSFORM = 35,        // Im3D render before a transform
    grERRORPIPEENTRY = 36,              // entry node missing or it has inputs
    grERRORIM3DPRIMTYPE = 37,           // Im3D primitive type without a pipeline slot
    grERRORPIPETOOMANYCLUSTERS = 40,    // more than 32 clusters of interest
    grERRORPIPETOOMANYOUTPUTS = 41,     // more than 32 outputs
    grERRORPIPETOOMANYNODES = 42,       // too many nodes for the pipeline
    grERRORIM3DTOOMANYVERTICES = 50,    // more than 65536 Im3D vertices
    grERRORPIPENOTLOCKED = 52,          // pipeline not locked
};
// General code: the call needs a started engine.
inline constexpr std::int32_t grERRORNOTSTARTED = static_cast<std::int32_t>(0x80000018u);

inline constexpr std::uint32_t kGrPipelineMaxClusters = 32;
inline constexpr std::uint32_t kGrPipelineMaxOutputs = 32;
inline constexpr std::uint32_t kGrPipelineMaxNodes = 64;
inline constexpr std::uint32_t kGrPipelineUnconnected = 0xFFFFFFFFu;

// ---- Node definitions -----------------------------------------------------------

// A kind of data that travels between nodes (vertex positions, colours...).
// Only its address identifies it.
struct GrClusterDefinition {
    const char* name;
    std::uint32_t defaultStride;
    std::uint32_t defaultAttributes;
};

// One cluster a node reads or writes.
struct GrClusterRef {
    const GrClusterDefinition* clusterDef;
    std::uint32_t flags;
    std::uint32_t reserved;
};

// What a node does to a cluster on one of its outputs.
enum GrClusterValidity : std::uint32_t {
    grCLUSTERPASSTHROUGH = 0, // untouched: a downstream need is chased further up
    grCLUSTERVALID = 1,       // the node makes it valid here
    grCLUSTERINVALID = 2,     // the node invalidates it here
};

// What a node needs of a cluster of interest on its input.
enum GrClusterRequirement : std::uint32_t {
    grCLUSTERNOTWANTED = 0,
    grCLUSTERREQUIRED = 1,
    grCLUSTEROPTIONAL = 2,
};

// One output of a node: the mode per cluster of interest (same order as the
// definition's clusters; null means every cluster takes the default) and
// the mode for every cluster it does not name.
struct GrOutputDesc {
    const char* name;
    const GrClusterValidity* clusterModes;
    GrClusterValidity defaultMode;
};

// Execution parameters handed to every node body.
struct GrPipelineNodeParam {
    void* data;
    GrPipelineHeap* heap;
};

using GrNodeBodyFunction = int (*)(GrPipelineNode* self, const GrPipelineNodeParam* params);
using GrNodeInitFunction = int (*)(GrNodeDefinition* definition);
using GrNodeTermFunction = int (*)(GrNodeDefinition* definition);
using GrPipelineNodeInitFunction = int (*)(GrPipelineNode* node);
using GrPipelineNodeTermFunction = int (*)(GrPipelineNode* node);
using GrPipelineNodeConfigFunction = int (*)(GrPipelineNode* node, GrPipeline* pipeline);
using GrConfigMsgHandler = std::uint32_t (*)(GrPipelineNode* node, std::uint32_t msg, std::uint32_t intParam,
                                             void* ptrParam);

// Static record owned by the module that declares the node.  Callbacks
// return 1 for success; null callbacks are skipped.
struct GrNodeDefinition {
    const char* name;
    GrNodeBodyFunction nodeMethod;
    GrNodeInitFunction nodeInit; // first pipeline node using the definition
    GrNodeTermFunction nodeTerm; // last one gone
    GrPipelineNodeInitFunction pipelineNodeInit;
    GrPipelineNodeTermFunction pipelineNodeTerm;
    GrPipelineNodeConfigFunction pipelineNodeConfig;
    GrConfigMsgHandler configMsgHandler;
    std::uint32_t numClustersOfInterest; // at most 32
    const GrClusterRef* clustersOfInterest;
    const GrClusterRequirement* inputRequirements; // one per cluster of interest
    std::uint32_t numOutputs;                      // at most 32
    const GrOutputDesc* outputs;
    std::uint32_t pipelineNodePrivateDataSize;
    std::uint32_t editable; // allocated: freed with the last node using it
    std::int32_t inPipes;   // pipeline nodes using it
};

// ---- Pipelines ----------------------------------------------------------------------

// Per-node input record while a pipeline is edited: inputs counted from the
// links, inputs visited by the sort, and the node's requirement table.
struct GrNodeInputRecord {
    std::uint32_t numInputs;
    std::uint32_t inputsVisited;
    void* requirements;
};

struct GrPipelineNode {
    GrNodeDefinition* nodeDef;
    std::uint32_t numOutputs;
    std::uint32_t* outputs;        // node index fed by each output, or kGrPipelineUnconnected
    std::uint32_t executionWord;   // cleared at lock
    std::int32_t* slotsOfInterest; // cluster slot per cluster of interest (-1: none); built pipelines
    void* reserved[2];
    GrNodeInputRecord* inputRecord; // editing only; null once built
    void* privateData;
    std::uint32_t privateDataSize;
};

// One cluster slot of a packet.
enum : std::uint8_t {
    grCLUSTERSLOTEXTERNAL = 0x2, // data belongs to someone else: not freed
};
struct GrPipelineClusterSlot {
    std::uint8_t flags;
    void* data; // from the pipeline heap unless external
    std::uint32_t numElements;
    std::uint32_t stride;
    std::uint32_t attributes;
};

// The data travelling through a pipeline during one execution.
struct GrPipelinePacket {
    std::uint32_t released;
    std::uint32_t numClusterSlots;
    std::uint32_t* slotInUse; // one word per slot
    GrPipelineClusterSlot* slots;
};

// One entry of a built pipeline's cluster table: a node's cluster of
// interest that travels in a packet slot.  The table is sorted by `cluster`,
// the rank of the cluster definition among the pipeline's distinct cluster
// definitions in address order (so 32 bits suffice for the key on any
// machine); the order of the entries of one cluster is not fixed.
struct GrPipelineClusterRecord {
    std::uint32_t cluster;
    std::uint32_t node;
    std::int32_t slot;
};
static_assert(sizeof(GrPipelineClusterRecord) == 12);

struct GrPipeline {
    std::uint32_t locked;
    std::uint32_t numNodes;
    GrPipelineNode* nodes;
    std::uint32_t packetNumClusterSlots;
    GrPipelinePacket* packet; // during an execution
    std::uint32_t numPackets; // during an execution
    // Execution tables of a built pipeline, inside the storage block (null
    // while the pipeline is edited): a template for the packets node bodies
    // make (the slot count, every slot free), the distinct cluster
    // definitions in address order, and the cluster table sorted by rank.
    GrPipelinePacket* packetTemplate;
    const GrClusterDefinition* const* clusters;
    std::uint32_t numClusters;
    const GrPipelineClusterRecord* clusterRecords;
    std::uint32_t numClusterRecords;
    std::uint8_t* storage; // one block holding nodes, links, tables and private data
    std::size_t storageSize;
    std::uint32_t entryPoint;    // index of the entry node
    std::uint32_t immediateMode; // 1 for the Im3D pipelines
    std::uint32_t built;         // storage holds the built (packed) layout
    // The plugin that owns the pipeline and a word of its own (the world
    // library streams both as an object's right to render).
    std::uint32_t pluginId;
    std::uint32_t pluginData;
};

// Zeroed, unlocked and empty; null with 0x80000013 when memory runs out.
GrPipeline* GrPipelineCreate();
// Removes every node, frees the storage block and the record.  Null is ignored.
void GrPipelineDestroy(GrPipeline* pipeline);
// Makes a pipeline editable (a built one is unpacked); null on failure.
GrPipeline* GrPipelineLock(GrPipeline* pipeline);
// Appends a chain of nodes, one per definition of the null-terminated list;
// *firstIndex (when given) receives the index of the first new node.  Null
// on failure, the pipeline unchanged.
GrPipeline* GrPipelineAddFragment(GrPipeline* pipeline, std::uint32_t* firstIndex, ...);
// Same with an array of `count` definitions.
GrPipeline* GrPipelineAddFragmentArray(GrPipeline* pipeline, std::uint32_t* firstIndex,
                                       GrNodeDefinition* const* definitions, std::uint32_t count);
// First node after `afterNode` (from the start when null) whose definition
// is called `name`; *index receives its index or -1.
GrPipelineNode* GrPipelineFindNamedNode(GrPipeline* pipeline, const char* name, const GrPipelineNode* afterNode,
                                        std::int32_t* index);
// Builds the pipeline; null with the error recorded on failure.
GrPipeline* GrPipelineUnlock(GrPipeline* pipeline);
// Runs the entry node's body on `data`; resetHeap first empties the heap when
// it is dirty.  The pipeline, or null when a node failed.
GrPipeline* GrPipelineExecute(GrPipeline* pipeline, void* data, int resetHeap);

// The cluster slot of a node's cluster of interest in a built pipeline, -1
// when the cluster travels in no slot.
std::int32_t GrPipelineNodeGetClusterSlot(const GrPipelineNode* node, std::uint32_t clusterIndex);
// The slot in which node `nodeIndex` of a built pipeline finds `cluster`
// (looked up in the sorted cluster table), -1 when that node has no slot for
// it or the pipeline is not built.
std::int32_t GrPipelineFindClusterSlot(const GrPipeline* pipeline, const GrClusterDefinition* cluster,
                                       std::uint32_t nodeIndex);

// ---- Pipeline heap --------------------------------------------------------------------

// Every area carries a 32-byte header in front of it; a free area points at
// its entry in the free-entry array, an area in use holds null there.
struct GrPipelineHeapAreaHeader {
    GrPipelineHeapAreaHeader* prev;
    GrPipelineHeapAreaHeader* next;
    std::uint32_t size; // bytes of the area behind the header
    struct GrPipelineHeapFreeEntry* freeEntry;
};
static_assert(sizeof(GrPipelineHeapAreaHeader) <= 32);

struct GrPipelineHeapFreeEntry {
    std::uint32_t size;
    GrPipelineHeapAreaHeader* header;
};

// Each block: {usable start (aligned to 128), usable size, next block}.
struct GrPipelineHeapBlock {
    std::uint8_t* usable;
    std::uint32_t usableSize;
    GrPipelineHeapBlock* next;
};

struct GrPipelineHeap {
    std::uint32_t firstBlockSize;
    GrPipelineHeapBlock* firstBlock;
    GrPipelineHeapAreaHeader* firstFree;
    GrPipelineHeapFreeEntry* freeEntries;
    std::uint32_t freeEntryCapacity;
    std::uint32_t numFreeEntries;
    std::uint32_t dirty;
};

inline constexpr std::uint32_t kGrPipelineHeapHeaderSize = 32;

// At least 1024 bytes asked; the block holds max(size rounded up to 32, 128)
// usable bytes.  Null on failure.
GrPipelineHeap* GrPipelineHeapCreate(std::uint32_t size);
void GrPipelineHeapDestroy(GrPipelineHeap* heap);
// Every block becomes one free area again; the dirty flag is cleared.
void GrPipelineHeapReset(GrPipelineHeap* heap);
// `size` bytes (32-byte aligned) from the smallest free area that holds
// them, a new block when none does.  Marks the heap dirty.  Null with
// 0x80000013 when memory runs out.
void* GrPipelineHeapAlloc(GrPipelineHeap* heap, std::uint32_t size);
// Returns an area to the heap, merging it with free neighbours.
void GrPipelineHeapFree(GrPipelineHeap* heap, void* pointer);
// Checked builds: walks every block and the free-entry array.
void GrPipelineHeapValidate(const GrPipelineHeap* heap);

// ---- Scratch stack (while a pipeline is being built) ------------------------------------

// Space from the top or the bottom of the scratch area, rounded up to 4
// bytes; null with 0x80000013 when the marks would cross.
void* GrPipelineScratchAllocTop(std::uint32_t size);
void* GrPipelineScratchAllocBottom(std::uint32_t size);

// ---- Dependency chasing, packets, render-state vector, radix sort -----------------------

// Matches the clusters along a locked, sorted pipeline and gives each live
// range a slot.  0 on success, else the pipeline error (29-32) recorded.
std::int32_t GrPipelineDependencyChase(GrPipeline* pipeline);

// Releases a packet's cluster slots (heap data unless external).
void GrPipelinePacketDestroy(GrPipelinePacket* packet);

// The pipeline module's default render state.
struct GrRenderStateVector {
    std::uint32_t flags;
    std::uint32_t shadeMode;
    std::uint32_t srcBlend;
    std::uint32_t destBlend;
    void* textureRaster;
    std::uint32_t addressModeU;
    std::uint32_t addressModeV;
    std::uint32_t filterMode;
    std::uint32_t borderColor;
    std::uint32_t fogType;
    std::uint32_t fogColor;
};
// A copy of the module's vector once the engine is started; null with
// 0x80000016 for a null vector or 0x80000018 before start.
GrRenderStateVector* GrRenderStateVectorGetDefault(GrRenderStateVector* vector);

// Sorts `count` records of `recordSize` bytes (a multiple of 4) in place by
// the unsigned 32-bit key at `keyOffset`, keys in [minKey, maxKey].  Does
// nothing for a null array, no records, a key outside the record or
// minKey >= maxKey.  Stable: equal keys keep their order.  Takes scratch
// memory of the records' size from the engine's allocator above 16 KB of
// records (without it, the sort still completes, slowly).
void GrRecordsRadixSort(void* records, std::uint32_t count, std::uint32_t recordSize, std::uint32_t keyOffset,
                        std::uint32_t minKey, std::uint32_t maxKey);

// ---- Module (engine plugin 0x409) ---------------------------------------------------------

GrPipelineHeap* GrPipelineGetHeap();
std::int32_t GrPipelineModuleDataSize();
void* GrPipelineModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrPipelineModuleClose(void* instance, std::int32_t offset, std::int32_t size);
// Checked builds: node links, counts and storage of a pipeline.
void GrPipelineValidate(const GrPipeline* pipeline);
