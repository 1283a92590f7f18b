// Feeds arbitrary bytes through memory streams to the chunk reader and the
// readers that consume chunks:
//   - the chunk tree is walked (containers entered, other payloads read),
//     written again with the chunk writer and walked again: the same tree;
//   - the first top-level texture chunk is read as a texture (names, wide
//     names, the extension chunk with a stand-in plugin's data), written with
//     the texture writer and read again: the same texture;
//   - the bytes are read as a wide string, and searched for a geometry chunk.
#include <array>
#include <cstdlib>
#include <vector>

#include "render/core/chunk.h"
#include "render/core/texture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "chunk_fuzz: %s\n", what);
    std::abort();
}

GrStream* OpenMemory(const std::uint8_t* data, size_t size)
{
    GrMemory memory{const_cast<std::uint8_t*>(data), std::uint32_t(size)};
    return GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
}

// A memory stream's bytes after `fill` wrote into it; false when it failed.
template <class Fill>
bool Written(Bytes& out, Fill fill)
{
    GrStream* s = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    if (!s) return false;
    const bool ok = fill(s);
    GrMemory memory{nullptr, 0};
    GrStreamClose(s, &memory);
    out.assign(memory.start, memory.start + memory.length);
    GrFree(memory.start);
    return ok;
}

// ---- The chunk tree ----

struct Node {
    GrChunkHeaderInfo info;
    Bytes payload; // non-container chunks
};

// Headers in stream order; containers are entered, every other payload read
// whole.  Stops at the first header or payload the bytes do not hold.
std::vector<Node> Walk(const std::uint8_t* data, size_t size)
{
    std::vector<Node> nodes;
    GrStream* s = OpenMemory(data, size);
    if (!s) return nodes;
    for (int i = 0; i < 4096; ++i) {
        Node n{};
        if (!GrChunkReadHeaderInfo(s, &n.info)) break;
        if (!GrChunkIsContainer(&n.info)) {
            if (n.info.length > size) break;
            n.payload.resize(n.info.length);
            if (GrStreamRead(s, n.payload.data(), n.info.length) != n.info.length) break;
        }
        nodes.push_back(std::move(n));
    }
    GrStreamClose(s, nullptr);
    return nodes;
}

bool StampHolds(std::uint32_t version, std::uint32_t build)
{
    std::uint32_t v = 0, b = 0;
    GrChunkUnpackStamp(GrChunkPackStamp(version, build), &v, &b);
    return v == version && b == build;
}

void TreeRoundTrip(const std::uint8_t* data, size_t size)
{
    const std::vector<Node> nodes = Walk(data, size);
    Bytes again;
    if (!Written(again, [&](GrStream* s) {
            for (const Node& n : nodes) {
                if (!GrChunkWriteHeader(s, n.info.type, n.info.length, n.info.version, n.info.buildNum) ||
                    (!n.payload.empty() && !GrStreamWrite(s, n.payload.data(), std::uint32_t(n.payload.size()))))
                    return false;
            }
            return true;
        }))
        Finding("the chunk writer refused a tree the reader walked");
    const std::vector<Node> reread = Walk(again.data(), again.size());
    if (reread.size() != nodes.size()) Finding("the rewritten tree has another number of chunks");
    for (size_t i = 0; i < nodes.size(); ++i) {
        const GrChunkHeaderInfo &a = nodes[i].info, &b = reread[i].info;
        if (a.type != b.type || a.length != b.length || a.isComplex != b.isComplex ||
            nodes[i].payload != reread[i].payload)
            Finding("a rewritten chunk differs");
        if (StampHolds(a.version, a.buildNum) && (a.version != b.version || a.buildNum != b.buildNum))
            Finding("a rewritten chunk's version differs");
    }
}

// ---- Textures ----

// A stand-in texture plugin whose stream data is a count (at most 16) and
// that many 32-bit words.
constexpr std::uint32_t kPluginID = 0xF0;
struct PluginData {
    std::int32_t count;
    std::int32_t words[16];
};
std::int32_t pluginOffset = -1;

PluginData* DataOf(const void* texture)
{
    return reinterpret_cast<PluginData*>(static_cast<std::uint8_t*>(const_cast<void*>(texture)) + pluginOffset);
}

int RegisterPlugin()
{
    pluginOffset = GrTextureRegisterPlugin(
        sizeof(PluginData), kPluginID,
        [](void* object, std::int32_t offset, std::int32_t) -> void* {
            *reinterpret_cast<PluginData*>(static_cast<std::uint8_t*>(object) + offset) = PluginData{};
            return object;
        },
        [](void* object, std::int32_t, std::int32_t) -> void* { return object; },
        [](void* dst, const void* src, std::int32_t offset, std::int32_t size) -> void* {
            std::memcpy(static_cast<std::uint8_t*>(dst) + offset, static_cast<const std::uint8_t*>(src) + offset,
                        size_t(size));
            return dst;
        });
    GrTextureRegisterPluginStream(
        kPluginID,
        [](GrStream* s, std::int32_t length, void* object, std::int32_t, std::int32_t) -> GrStream* {
            PluginData* d = DataOf(object);
            std::int32_t count = 0;
            if (length < 4 || !GrChunkReadInt32s(s, &count, 4) || count < 0 || count > 16 || 4 + 4 * count > length ||
                (count && !GrChunkReadInt32s(s, d->words, std::uint32_t(4 * count))) ||
                !GrStreamSkip(s, std::uint32_t(length - 4 - 4 * count)))
                return nullptr;
            d->count = count;
            return s;
        },
        [](GrStream* s, std::int32_t, const void* object, std::int32_t, std::int32_t) -> GrStream* {
            const PluginData* d = DataOf(object);
            if (!GrChunkWriteInt32s(s, &d->count, 4)) return nullptr;
            return d->count ? GrChunkWriteInt32s(s, d->words, std::uint32_t(4 * d->count)) : s;
        },
        [](const void* object, std::int32_t, std::int32_t) -> std::int32_t {
            const PluginData* d = DataOf(object);
            return d->count ? 4 + 4 * d->count : 0;
        });
    return 1;
}

// Textures come from the read hook by name: a texture without a raster.
GrTexture* MakeTexture(const char* name, const char* mask)
{
    GrTexture* t = GrTextureCreate(nullptr);
    if (t) {
        GrTextureSetName(t, name);
        GrTextureSetMaskName(t, mask);
    }
    return t;
}

GrTexture* ReadTexture(const std::uint8_t* data, size_t size)
{
    GrTexture* t = nullptr;
    if (GrStream* s = OpenMemory(data, size)) {
        if (GrChunkFind(s, grCHUNKTEXTURE, nullptr, nullptr)) t = GrTextureStreamRead(s);
        GrStreamClose(s, nullptr);
    }
    return t;
}

void TextureRoundTrip(const std::uint8_t* data, size_t size)
{
    GrTexture* t = ReadTexture(data, size);
    if (!t) return;
    Bytes again;
    if (!Written(again, [&](GrStream* s) { return GrTextureStreamWrite(t, s) != nullptr; }))
        Finding("the texture writer refused a texture the reader made");
    GrTexture* u = ReadTexture(again.data(), again.size());
    if (!u) Finding("a written texture does not read back");
    const PluginData *a = DataOf(t), *b = DataOf(u);
    if (std::strcmp(t->name, u->name) != 0 || std::strcmp(t->mask, u->mask) != 0 ||
        t->filterAddressing != u->filterAddressing || a->count != b->count ||
        std::memcmp(a->words, b->words, sizeof(std::int32_t) * size_t(a->count)) != 0)
        Finding("a written texture reads back different");
    GrTextureDestroy(u);
    GrTextureDestroy(t);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer(RegisterPlugin);
    GrTextureSetReadCallBack(MakeTexture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    TreeRoundTrip(data, size);
    TextureRoundTrip(data, size);

    // Wide strings: low bytes kept, or skipped without a buffer.
    if (GrStream* s = OpenMemory(data, size)) {
        std::vector<char> text(size / 2 + 1);
        GrStreamReadWideString(text.data(), s, std::uint32_t(size));
        GrStreamClose(s, nullptr);
    }
    if (GrStream* s = OpenMemory(data, size)) {
        GrStreamReadWideString(nullptr, s, std::uint32_t(size));
        GrStreamClose(s, nullptr);
    }
    // Search: the first geometry chunk, then its payload's first bytes.
    if (GrStream* s = OpenMemory(data, size)) {
        std::uint32_t length = 0, version = 0;
        if (GrChunkFind(s, grCHUNKGEOMETRY, &length, &version)) {
            std::uint8_t head[64];
            GrStreamRead(s, head, length < sizeof head ? length : std::uint32_t(sizeof head));
        }
        GrStreamClose(s, nullptr);
    }
    GrError e;
    GrErrorGet(&e); // leave no error pending for the next input
    return 0;
}
