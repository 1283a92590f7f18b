// Feeds arbitrary bytes as a compiled ".cfb" configuration: loads it, runs
// every typed getter on every key it holds, then writes the entries again
// with the configuration compiler's writer and loads that: the same entries.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/wad.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

// The entries of a loaded configuration, keys and values as the getters see
// them (up to their first NUL).
std::vector<CfbEntry> Entries(ConfigNode* root)
{
    std::vector<CfbEntry> entries;
    for (ConfigNode* n = root; n; n = n->next) {
        // A node with no key or value is recorded as an empty string, so null and "" compare as
        // equal after the rewrite.
        const char* key = Config_GetNodeKey(n);
        const char* value = Config_GetNodeValue(n);
        entries.push_back({key ? key : "", value ? value : "", n->depth});
    }
    return entries;
}

// Aborts unless the entries survive a write and a load in order, with equal keys, values and
// depths. The caller's list comes from a loaded root and so has at least one entry; if the
// rewritten file fails to load, Entries(nullptr) gives none and the sizes differ.
void RoundTrip(const std::vector<CfbEntry>& entries)
{
    const std::vector<std::uint8_t> bytes = Cfb_Build(entries);
    fuzz::PutFile("DATA/again.cfb", bytes.data(), bytes.size());
    ConfigNode* root = Config_LoadFile("again.cfb");
    const std::vector<CfbEntry> again = Entries(root);
    // The tree is closed before the comparison, so the entries must hold their own text and not
    // point into nodes.
    Config_Close(root);
    // Equal sizes are settled first, which keeps again[i] in range; the loop then stops at the
    // first mismatch.
    bool same = again.size() == entries.size();
    for (size_t i = 0; same && i < entries.size(); ++i)
        same =
            again[i].key == entries[i].key && again[i].value == entries[i].value && again[i].depth == entries[i].depth;
    if (!same) {
        std::fprintf(stderr, "cfb_fuzz: the rewritten configuration reads back different\n");
        // libFuzzer takes the abort as a crash and keeps the input that caused it.
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // Configurations are data names: the file layer looks for them below DATA.
    fuzz::PutFile("DATA/input.cfb", data, size);
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Config_Open();
    if (ConfigNode* root = Config_LoadFile("input.cfb")) {
        // The cap bounds the getter work on one input; Entries below still walks the whole list.
        int visited = 0;
        for (ConfigNode* n = root; n && visited < 256; n = n->next, ++visited) {
            const char* key = Config_GetNodeKey(n);
            Config_GetNodeValue(n);
            if (!key) continue;
            // Nodes at depth 2 or more change no selection, so their getters run with whatever
            // section and subsection earlier nodes selected.
            if (n->depth == 0)
                Config_SetSection(root, key);
            else if (n->depth == 1)
                Config_SetSubSection(root, key);
            char text[CONFIG_NAME_SIZE];
            // Sixteen floats cover the largest requests below: 8 pairs take 16, 5 triples take 15,
            // and a sixth triple would need 18.
            float floats[16], x, y, z;
            std::int32_t i;
            Config_GetValue(root, key);
            Config_GetString(root, key, text, sizeof text);
            Config_GetFloat(root, key, &x);
            Config_GetInt(root, key, &i);
            Config_GetBool(root, key, &i);
            Config_GetBoolTri(root, key);
            Config_GetFloatArray(root, key, floats, 16);
            Config_GetInt3AsFloats(root, key, floats);
            Config_GetInt4(root, key, floats);
            Config_GetFloat2or3(root, key, &x, &y, &z);
            Config_GetVector2(root, key, floats);
            Config_GetVector3(root, key, floats);
            Config_GetVector2List(root, key, floats, 8);
            Config_GetVector3List(root, key, floats, 5);
            std::uint8_t colours[4 * 8];
            Config_GetColour(root, key, colours);
            Config_GetColourList(root, key, colours, 8);
            if (char* copy = Config_GetStringAlloc(root, key)) Mem_Free(copy);
            Config_FindNode(root, key);
            Config_GetFirstChild(root, key);
        }
        // Collected while the nodes still exist, since the tree is closed before the round trip
        // loads its own.
        const std::vector<CfbEntry> entries = Entries(root);
        Config_Close(root);
        RoundTrip(entries);
    }
    // Shut down in the reverse of the opening order, once per input.
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
    GrError e;
    GrErrorGet(&e);
    return 0;
}
