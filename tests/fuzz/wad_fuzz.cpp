// Feeds arbitrary bytes as a ".wad" archive.  Every input is mounted; every
// entry its directory names (found by walking the directory as the archive
// stores it) is opened, read whole, read by lines, seeked to and fro and
// loaded through the file layer (sizes, whole-file loads), and compiled
// configurations among them go through the configuration loader.  Then the
// files read are packed again with the archive writer, the new archive is
// mounted, and every file must read back the same.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/wad.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/wadpack/wad_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Member {
    std::string path; // "DATA\Configs\Game.cfb"
    bool directory;
    bool binary;
};

std::uint32_t U32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The members below the root, depth first, as the directory records link
// them (at most 256, each record visited once, names cut at the name block).
std::vector<Member> Members(const std::uint8_t* data, size_t size)
{
    std::vector<Member> members;
    if (size < WAD_HEADER_SIZE || U32(data) != WAD_MAGIC) return members;
    const std::uint64_t count = U32(data + 8), nameSize = U32(data + 12);
    const std::uint64_t names = WAD_HEADER_SIZE + count * WAD_ENTRY_SIZE;
    if (count == 0 || names + nameSize > size) return members;
    auto record = [&](std::uint32_t i) { return data + WAD_HEADER_SIZE + size_t(i) * WAD_ENTRY_SIZE; };
    auto name = [&](std::uint32_t i) {
        std::string n;
        for (std::uint64_t at = U32(record(i)); at < nameSize && data[names + at]; ++at)
            n.push_back(char(data[names + at]));
        return n;
    };
    std::set<std::uint32_t> seen{0};
    struct Open {
        std::uint32_t record;
        std::string path;
    };
    std::vector<Open> stack;
    for (std::uint32_t c = U32(record(0) + 20); c < count && seen.insert(c).second; c = U32(record(c) + 24))
        stack.push_back({c, ""});
    while (!stack.empty() && members.size() < 256) {
        const Open o = stack.back();
        stack.pop_back();
        const std::uint32_t flags = U32(record(o.record) + 16);
        const std::string path = o.path.empty() ? name(o.record) : o.path + "\\" + name(o.record);
        members.push_back({path, (flags & WAD_FLAG_DIRECTORY) != 0, (flags & WAD_FLAG_BINARY) != 0});
        if (flags & WAD_FLAG_DIRECTORY)
            for (std::uint32_t c = U32(record(o.record) + 20); c < count && seen.insert(c).second;
                 c = U32(record(c) + 24))
                stack.push_back({c, path});
    }
    return members;
}

// The name the file layer takes: the archive path below "DATA\".
const char* DataName(const std::string& path) { return path.rfind("DATA\\", 0) == 0 ? path.c_str() + 5 : nullptr; }

bool EndsWithCfb(const std::string& path)
{
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".cfb";
}

// Every byte of the entry through the archive's open handle; false when it
// does not open.
bool ReadWhole(const std::string& path, bool binary, Bytes& out)
{
    void* f = Wad_FileOpen(path.c_str(), binary ? "rb" : "r");
    if (!f) return false;
    out.clear();
    std::uint8_t buffer[256];
    for (size_t n; (n = Wad_FileRead(buffer, 1, sizeof buffer, f)) > 0;) out.insert(out.end(), buffer, buffer + n);
    Wad_FileClose(f);
    return true;
}

void Exercise(const Member& m)
{
    Wad_FileExists(m.path.c_str());
    for (const char* mode : {"rb", "r"}) {
        void* f = Wad_FileOpen(m.path.c_str(), mode);
        if (!f) continue;
        char buffer[256];
        Wad_FileRead(buffer, 1, 7, f);
        Wad_FileSeek(f, -3, SEEK_CUR);
        Wad_FileSeek(f, 5, SEEK_CUR);
        Wad_FileTell(f);
        while (Wad_FileGets(buffer, int(sizeof buffer), f)) {
        }
        Wad_FileEof(f);
        Wad_FileSeek(f, -2, SEEK_END);
        Wad_FileRead(buffer, 1, 8, f);
        Wad_FileSeek(f, 1 << 20, SEEK_SET);
        Wad_FileRead(buffer, 1, 8, f);
        Wad_FileClose(f);
    }
    const char* name = DataName(m.path);
    if (!name) return;
    File_GetSize(name, m.binary);
    File_CanLoad(name);
    std::uint32_t size = 0;
    if (void* all = File_LoadAll(name, &size)) Mem_Free(all);
    if (EndsWithCfb(m.path)) {
        if (ConfigNode* root = Config_LoadFile(name)) {
            int visited = 0;
            for (ConfigNode* n = root; n && visited < 256; n = n->next, ++visited) {
                if (const char* key = Config_GetNodeKey(n)) {
                    char text[64];
                    float floats[8];
                    Config_GetString(root, key, text, sizeof text);
                    Config_GetFloatArray(root, key, floats, 8);
                }
            }
            Config_Close(root);
        }
    }
}

void Start()
{
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Config_Open();
}

void Stop()
{
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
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
    fuzz::PutFile("input.wad", data, size);
    const std::vector<Member> members = Members(data, size);

    // Read: everything the directory names.  Files whose names the writer
    // would split into folders are left out of the copy.
    WadBuilder copy;
    std::vector<std::pair<Member, Bytes>> files;
    Start();
    if (Wad_Mount("input.wad", 1)) {
        for (const Member& m : members) {
            Exercise(m);
            Bytes bytes;
            if (m.directory || m.path.find('/') != std::string::npos || m.path.find("\\\\") != std::string::npos ||
                m.path.empty() || m.path.front() == '\\' || m.path.back() == '\\' ||
                !ReadWhole(m.path, m.binary, bytes))
                continue;
            copy.AddFile(m.path, bytes, m.binary);
            files.emplace_back(m, std::move(bytes));
        }
    }
    Stop();

    // Write and read again.
    if (!files.empty()) {
        fuzz::PutFile("copy.wad", nullptr, 0);
        const Bytes packed = copy.Build();
        fuzz::PutFile("copy.wad", packed.data(), packed.size());
        Start();
        if (!Wad_Mount("copy.wad", 1)) {
            std::fprintf(stderr, "wad_fuzz: the written archive does not mount\n");
            std::abort();
        }
        for (const auto& [m, bytes] : files) {
            Bytes again;
            if (!ReadWhole(m.path, m.binary, again) || again != bytes) {
                std::fprintf(stderr, "wad_fuzz: %s reads back different\n", m.path.c_str());
                std::abort();
            }
        }
        Stop();
    }
    GrError e;
    GrErrorGet(&e);
    return 0;
}
