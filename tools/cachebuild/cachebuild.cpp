#include "tools/cachebuild/cachebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <strings.h>
#include <unistd.h>

#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "tools/datagen/gen.h"
#include "tools/wadpack/wad_writer.h"

namespace fs = std::filesystem;

namespace {

// Room for every body and vehicle a level and its karts make.
constexpr uint32_t kWorldCapacities[4] = {2048, 2048, 512, 16};

// Data names ("Levels\L01\L01.lws") of the files below `data` with one of
// the extensions, "[Cache]" left out, sorted.
std::vector<std::string> DataNames(const fs::path& data, const char* extension)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), data, ec).generic_string();
        if (it->is_directory(ec) && strcasecmp(relative.c_str(), "[Cache]") == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = it->path().extension().string();
        if (extension && strcasecmp(ext.c_str(), extension) != 0) continue;
        std::string name = relative;
        std::replace(name.begin(), name.end(), '/', '\\');
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the conversion run needs and reports, reached from the engine's state
// callback (one run at a time).
struct Conversion {
    const CacheBuildOptions* options = nullptr;
    std::vector<std::string> scenes, models;
    std::string error;
    bool ran = false;
};
Conversion g_conversion;

bool Fail(const std::string& what)
{
    if (g_conversion.error.empty()) g_conversion.error = what;
    return false;
}

bool ConvertScenesAndModels()
{
    for (const std::string& name : g_conversion.scenes) {
        LwsScene* scene = Lws_Load(name.c_str(), nullptr, kLwsLoadFramesOnly);
        if (!scene) return Fail(name + ": the scene does not load");
        Lws_Destroy(&scene);
    }
    // Every object as a model, whoever draws it: the vehicles' visuals come
    // through scene hooks the game may install.
    for (const std::string& name : g_conversion.models) {
        Mesh* mesh = Mesh_Load(name.c_str(), 0);
        if (!mesh) return Fail(name + ": the model does not convert");
        Mesh_Destroy(&mesh);
    }
    return true;
}

// The object type a level frame names: its name cut at the last '_' found
// searching back from the third-last character ("Barrel_01" names Barrel).
std::string TypeName(const char* frameName)
{
    const size_t n = std::strlen(frameName);
    for (size_t i = n >= 3 ? n - 3 : 0; i > 0; --i)
        if (frameName[i] == '_') return std::string(frameName, i);
    return "";
}

// The definition of every object type the level scene names (the names
// beginning "__" are the grid and route the race takes itself), made once
// through the object library as the race makes level objects.
bool LoadLevelObjects(const char* map, const char* folder, ObjectList* pool)
{
    Frame* root = Frame_Create(nullptr);
    LwsScene* scene = Lws_Load(map, root, kLwsLoadFramesOnly);
    if (!scene) {
        Frame_Destroy(&root);
        return Fail(std::string(map) + ": the level scene does not load");
    }
    std::set<std::string> types;
    for (uint32_t i = 0; i < scene->itemCount; ++i) {
        char name[256];
        if (!Frame_GetName(scene->frames[i], name, sizeof name) || std::strncmp(name, "__", 2) == 0) continue;
        const std::string type = TypeName(name);
        if (!type.empty()) types.insert(type);
    }
    Lws_Destroy(&scene);
    Frame_Destroy(&root);
    std::string base = folder;
    if (!base.empty() && base.back() == '\\') base.pop_back();
    for (const std::string& type : types) {
        const std::string path = base + "\\" + type + ".cfg";
        if (!Object_LoadDefinition(path.c_str(), nullptr, pool)) return Fail(path + ": the object does not load");
    }
    return true;
}

// Every distinct value of the vehicle list's keys, in file order.
std::vector<std::string> VehicleConfigs()
{
    std::vector<std::string> names;
    ConfigNode* list = Config_Load("Configs\\Vehicles.cfg");
    for (ConfigNode* n = list; n; n = n->next) {
        if (n->depth == 0 || !n->value || !n->value[0]) continue;
        if (std::find(names.begin(), names.end(), n->value) == names.end()) names.push_back(n->value);
    }
    Config_Close(list);
    return names;
}

bool ConvertVehicles(VhWorld* world)
{
    for (const std::string& name : VehicleConfigs()) {
        Frame* root = Frame_Create(nullptr);
        VhRaycastVehicle* vehicle = VhRaycastVehicle_Create(world, name.c_str(), root, 0, 0);
        if (!vehicle) {
            Frame_Destroy(&root);
            return Fail(name + ": the vehicle cannot be built");
        }
        VhRaycastVehicle_Destroy(world, &vehicle);
        Frame_Destroy(&root);
    }
    return true;
}

bool ConvertLevels(VhWorld* world)
{
    for (const std::string& level : g_conversion.options->levels) {
        ConfigNode* config = Config_Load(level.c_str());
        if (!config) return Fail(level + ": the level configuration does not load");
        char map[CONFIG_NAME_SIZE] = "", root[CONFIG_NAME_SIZE] = "", sky[CONFIG_NAME_SIZE] = "";
        Config_SetSection(config, "TrackConfig");
        Config_GetString(config, "MapFilename", map, sizeof map);
        Config_GetString(config, "ConfigRoot", root, sizeof root);
        Config_GetString(config, "SkyDome", sky, sizeof sky);
        Config_Close(config);
        if (!map[0]) return Fail(level + ": no MapFilename");
        if (sky[0]) {
            Mesh* dome = Mesh_Load(sky, 0);
            if (!dome) return Fail(level + ": the sky dome " + sky + " does not load");
            Mesh_Destroy(&dome);
        }
        // The level objects as the race makes them: their definitions'
        // visuals and bodies go through the object library's own loaders.
        Callback_InitRegistry();
        Object_InitManager();
        Object_SetPhysicsWorld(world);
        Object_InitDefCache();
        ObjectList* pool = Object_CreateWorldSlot();
        const bool loaded = pool ? LoadLevelObjects(map, root, pool) : Fail(level + ": no object pool");
        Object_ShutdownDefCache();
        Object_ShutdownManager();
        Callback_ShutdownRegistry();
        if (!loaded) return false;
    }
    return true;
}

// The root state's update: one conversion pass, then the stack empties and
// the program ends.
AppState* ConvertOnce(AppState*, float)
{
    if (g_conversion.ran) return nullptr;
    g_conversion.ran = true;
    VhWorld_InitSystem();
    VhWorld* world = VhWorld_Create(kWorldCapacities);
    VhPick_Init();
    if (!world) {
        Fail("no physics world");
    } else if (ConvertScenesAndModels() && ConvertVehicles(world)) {
        ConvertLevels(world);
    }
    VhPick_Shutdown();
    if (world) VhWorld_Destroy(world);
    VhWorld_ShutdownSystem();
    return nullptr;
}

void StartConversion()
{
    AppState* root = State_Create();
    if (root) State_SetUpdate(root, ConvertOnce);
}

// Runs the engine headless in the working folder.
bool RunEngine()
{
    Engine_SetGameStart(StartConversion);
    char commandLine[] = "-quiet";
    const int code = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
    Engine_SetGameStart(nullptr);
    if (!g_conversion.ran)
        return Fail("the engine ended before its first frame (exit code " + std::to_string(code) + ")");
    return g_conversion.error.empty();
}

bool CopyTree(const fs::path& from, const fs::path& to, std::string* error)
{
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) return Gen_Fail(error, from.string(), 0, "cannot copy the set: " + ec.message());
    return true;
}

// Packs the work folder's "Data" into the archive, then leaves an empty
// "Data" beside it.
bool Pack(const fs::path& work, const fs::path& runDir, const std::string& archive, const std::string& input,
          std::string* error)
{
    std::error_code ec;
    WadBuilder builder;
    std::string why;
    if (Wad_PackFolder(builder, (work / "Data").string(), "DATA", {}, &why) < 0) return Gen_Fail(error, input, 0, why);
    fs::remove_all(work / "Data", ec);
    fs::remove_all(runDir, ec);
    fs::create_directories(work / "Data", ec);
    if (!builder.Write((work / archive).string()))
        return Gen_Fail(error, (work / archive).string(), 0, "cannot write the archive");
    return true;
}

} // namespace

bool CacheBuild_CheckNames(const std::string& dataFolder, std::string* error)
{
    std::map<uint32_t, std::string> byHash;
    for (const std::string& name : DataNames(dataFolder, nullptr)) {
        const size_t dot = name.find_last_of('.');
        const std::string forms[2] = {name, dot == std::string::npos ? name : name.substr(0, dot)};
        for (const std::string& form : forms) {
            const uint32_t hash = String_Hash(form.c_str(), 0, 1);
            const auto [it, added] = byHash.emplace(hash, form);
            if (!added && strcasecmp(it->second.c_str(), form.c_str()) != 0)
                return Gen_Fail(error, (fs::path(dataFolder) / name).string(), 0,
                                "its name " + form + " hashes like " + it->second + ": they would share cache files");
        }
    }
    return true;
}

bool CacheBuild_Run(const CacheBuildOptions& options, std::string* error)
{
    const fs::path input(options.input);
    std::error_code ec;
    if (!fs::is_directory(input / "Data", ec)) return Gen_Fail(error, options.input, 0, "has no Data folder");
    if (!CacheBuild_CheckNames((input / "Data").string(), error)) return false;

    GenStaging staging(options.output);
    if (!staging.Begin(error)) return false;
    const fs::path work = fs::path(staging.Folder()) / "work";
    if (!CopyTree(input, work, error)) return false;

    // The engine runs in the copy, under a run folder of its own (its
    // single-instance lock lives there), and writes its caches there.
    const fs::path previous = fs::current_path(ec);
    const fs::path runDir = fs::path(staging.Folder()) / "run";
    fs::create_directories(runDir, ec);
    setenv("VOST_BACKEND", "headless", 1);
    setenv("VOST_RUN_DIR", runDir.c_str(), 1);
    g_conversion = Conversion{};
    g_conversion.options = &options;
    g_conversion.scenes = DataNames(work / "Data", ".lws");
    g_conversion.models = DataNames(work / "Data", ".lwo");
    fs::current_path(work, ec);
    const bool converted = !ec && RunEngine();
    fs::current_path(previous, ec);
    if (!converted) return Gen_Fail(error, options.input, 0, g_conversion.error);

    if (options.loose) {
        fs::remove_all(runDir, ec);
    } else if (!Pack(work, runDir, options.archive, options.input, error)) {
        return false;
    }
    // The set is the work folder's content.
    for (const auto& entry : fs::directory_iterator(work, ec)) {
        fs::rename(entry.path(), fs::path(staging.Folder()) / entry.path().filename(), ec);
        if (ec) return Gen_Fail(error, entry.path().string(), 0, "cannot move into place: " + ec.message());
    }
    fs::remove_all(work, ec);
    return staging.Commit(error);
}
