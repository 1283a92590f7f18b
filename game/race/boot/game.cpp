#include "game/race/boot/game.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/shell/app.h"
#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/core/file.h"
#include "engine/core/gamelog.h"
#include "engine/shell/input.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/movie.h"
#include "engine/shell/soundlist.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/core/wad.h"
#include "engine/graphics/font.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/liquid.h"
#include "engine/graphics/listpools.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/sprite.h"
#include "engine/graphics/sprite3d.h"
#include "engine/interface/vi.h"
#include "engine/interface/vielement.h"
#include "game/frontend/frontend.h"
#include "game/frontend/loading.h"
#include "game/frontend/memcard.h"
#include "game/frontend/saverecord.h"
#include "game/common/setups.h"
#include "game/frontend/vehiclelist.h"
#include "game/common/controller.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/common/jukebox.h"
#include "game/race/core/race.h"
#include "platform/win32/win32.h"
#include "render/toolkit/gt2d.h"

namespace {

constexpr int kLineSize = 1024; // 1023 characters and the terminator
constexpr int kMaxWords = 3;
constexpr int32_t kVideoPads = 2;
constexpr int32_t kMaxLogoWords = 4;
constexpr float kEffectsVolume = 0.4f;
constexpr float kMusicVolume = 0.75f;
constexpr int32_t kBootFrontEndValue = 3;
constexpr int32_t kDemoVehicles = 8;
constexpr int32_t kDemoMaxVehicles = 6;
constexpr int32_t kDemoDifficulty = 3;
constexpr int32_t kDemoTuningSetup = 8;
const char* const kDemoLevel = "Configs\\Levels\\L01_Hell_01.cfg";

const char* const kLoadingImageKeys[GAME_LOADING_IMAGES] = {
    "LoadingScreenMain", "LoadingScreen01",    "LoadingScreen02",    "LoadingScreen03",
    "LoadingScreen04",   "LoadingScreen05",    "LoadingScreen06",    "LoadingScreen07",
    "LoadingScreen08",   "LoadingScreenBoss1", "LoadingScreenBoss2", "LoadingScreenDemo",
};

const char* const kLoadingTypeKeys[GAME_LOADING_TYPES] = {
    "FrontEndLoadingType_Initial", "FrontEndLoadingType_FrontEnd", "FrontEndLoadingType_1",
    "FrontEndLoadingType_2",       "FrontEndLoadingType_3",
};

const char* const kPrimaryFonts[] = {"Language\\Fonts\\Primary\\PrimaryFont.met",
                                     "Language\\Fonts\\Primary\\Dashline.met"};
const char* const kSecondaryFont = "Language\\Fonts\\SecondaryPC\\SecondaryFont%.2d.met";
const char* const kConsoleFonts[] = {"SecondaryPS2", "SecondaryXbox"};

// Game lifetime (boot to root exit): what the start-up check needs of the
// boot. Zeroed by the boot; the game-wide values live in gamecontext.cpp.
struct Globals {
    char refusedArchive[16]; // an archive found but refused at boot ("" none)
    char archiveRefusal[96]; // why
} g;

// The context and the front end's runtime in one zeroed block, allocated by
// the boot and freed as one by the root state's exit; the context comes
// first, so the block's address is the context's.
struct ContextBlock {
    GameContext context;
    FrontEndRuntime frontEnd;
};
static_assert(offsetof(ContextBlock, context) == 0, "the context's address frees the block");

// Process lifetime: the test switch outlives the boot's wipe.
int32_t g_forceDemoArchive = 0;

void StripLineEnd(char* line) { line[std::strcspn(line, "\r\n")] = '\0'; }

// A line split at commas (in place) into at most `max` words.
int32_t SplitCommas(char* line, char** words, int32_t max)
{
    const int32_t count = String_Tokenize(line, words, max, ",", 0);
    return count < max ? count : max;
}

// A leftover from an earlier run whose engine closed without the root
// state's exit (or the race's): only our own memory is freed; its sprites,
// camera and streams went with the engine's pools.
void ForgetStaleContext()
{
    Race_ForgetStale();
    if (GameContext* c = Game_GetContext()) {
        FrontEnd_ForgetStaleRuntime();
        Mem_Free(c);
    }
    Game_SetContext(nullptr);
}

// The font of a ".met" file that exists, else null (the callers fall back
// to the built-in font).
void* LoadFontFile(const char* path) { return path != nullptr && File_Exists(path) ? Font_Load(path) : nullptr; }

void* LoadFontOr(const char* path, void* fallback)
{
    void* font = LoadFontFile(path);
    return font != nullptr ? font : fallback;
}

void ReleaseFont(void** font)
{
    Font* f = static_cast<Font*>(*font);
    Font_Release(&f);
    *font = nullptr;
}

void DestroyFrame(void** frame)
{
    Frame* f = static_cast<Frame*>(*frame);
    Frame_Destroy(&f);
    *frame = nullptr;
}

void ReserveLists()
{
    // Boot step 4: the two record pools the engine opens without a module
    // of their own, sized up front.
    List_Reserve(ListPools_GetLarge(), 300);
    List_Reserve(ListPools_GetSmall(), 257);
}

ObjectList* SizedList(int32_t list)
{
    switch (list) {
    case GameList_Frame: return Frame_GetPool();
    case GameList_Config: return Config_GetNodeList();
    case GameList_ConfigSet: return Config_GetFileList();
    case GameList_Lws: return Lws_GetPool();
    case GameList_LwsSharedObject: return Lws_GetSharedTable();
    case GameList_Mesh: return Mesh_GetPool();
    case GameList_MeshSharedObject: return Mesh_GetSharedTable();
    case GameList_Font: return Font_GetPool();
    case GameList_Sprite3D: return Sprite3d_GetPool();
    case GameList_Particle: return Particle_GetPool();
    case GameList_SoundFX: return SoundList_GetList();
    case GameList_Viewport: return Camera_GetList();
    default: return nullptr;
    }
}

// Boot step 5, in this order. A pool that already holds entries keeps its
// blocks (List_Reserve refuses it): reserving only sizes an empty pool.
void ReserveSizedLists()
{
    for (const int32_t list : {GameList_Frame, GameList_Config, GameList_ConfigSet, GameList_Lws,
                               GameList_LwsSharedObject, GameList_Mesh, GameList_MeshSharedObject, GameList_Font,
                               GameList_Sprite3D, GameList_Particle, GameList_SoundFX, GameList_Viewport})
        List_Reserve(SizedList(list), static_cast<uint32_t>(Game_GetListSize(list)));
}

void ReadLoadConfig(GameContext* c)
{
    ConfigNode* config = Config_Load("Configs\\FrontEnd\\Load.cfg");
    if (config == nullptr) return;
    char name[GAME_NAME_SIZE];
    Config_SetSubSection(config, "Images");
    if (Config_GetString(config, "LoadingFrame", name, sizeof name)) c->loadingFrame = FrontEnd_LoadImage(name);
    if (Config_GetString(config, "LoadingBar", name, sizeof name)) c->loadingBar = FrontEnd_LoadImage(name);
    if (c->loadingBar == nullptr && Config_GetString(config, "LoadingIndicator", name, sizeof name)) {
        c->loadingIndicator = FrontEnd_LoadImage(name);
        if (c->loadingIndicator != nullptr) Sprite_SetColour(c->loadingIndicator, 255.0f, 255.0f, 255.0f, 255.0f);
    }
    Config_GetVector2(config, "LoadingFramePos", c->loadingFramePos);
    Config_GetVector2(config, "LoadingFrameSize", c->loadingFrameSize);
    Config_GetVector2(config, "LoadingBarPos", c->loadingBarPos);
    Config_GetVector2(config, "LoadingBarSize", c->loadingBarSize);
    for (int32_t i = 0; i < GAME_LOADING_IMAGES; ++i)
        Config_GetString(config, kLoadingImageKeys[i], c->loadingImages[i], GAME_NAME_SIZE);
    Config_SetSubSection(config, "DataSize");
    for (int32_t i = 0; i < GAME_LOADING_TYPES; ++i) Config_GetInt(config, kLoadingTypeKeys[i], &c->loadingTypes[i]);
    Config_SetSubSection(config, "Fonts");
    Config_GetBool(config, "AnimatingFont", &c->animatingFont);
    Config_Close(config);
    FrontEnd_SetBackgroundImage(0, 1);
}

void LoadFonts(GameContext* c)
{
    c->primaryFont = c->fallbackFont;
    for (const char* path : kPrimaryFonts) {
        if (void* font = LoadFontFile(path)) {
            c->primaryFont = font;
            break;
        }
    }
    // A missing font leaves its texts to the built-in one, with a line
    // naming it (a damaged one is named by the font loader).
    if (c->primaryFont == c->fallbackFont)
        std::fprintf(stderr, "%s: no %s; the texts use the built-in font\n", __func__, kPrimaryFonts[0]);
    char path[GAME_NAME_SIZE];
    for (int32_t i = 0; i < 3; ++i) {
        std::snprintf(path, sizeof path, kSecondaryFont, c->animatingFont ? i + 1 : 1);
        c->secondaryFonts[i] = LoadFontOr(path, c->fallbackFont);
        if (c->secondaryFonts[i] == c->fallbackFont && (i == 0 || c->animatingFont))
            std::fprintf(stderr, "%s: no %s; its texts use the built-in font\n", __func__, path);
    }
    c->secondaryFonts[3] = c->secondaryFonts[1];
    if (Game_GetWadProcess()) {
        // Loaded once so that the archive builder packs them.
        for (const char* folder : kConsoleFonts) {
            for (int32_t i = 1; i <= 3; ++i) {
                std::snprintf(path, sizeof path, "Language\\Fonts\\%s\\SecondaryFont%.2d.met", folder, i);
                void* font = LoadFontFile(path);
                ReleaseFont(&font);
            }
        }
    }
}

// Each font loaded from a file holds one reference per slot it was loaded
// into; secondary font 4 shares secondary font 2's without loading.
void ReleaseFonts(GameContext* c)
{
    for (void** font : {&c->primaryFont, &c->secondaryFonts[0], &c->secondaryFonts[1], &c->secondaryFonts[2]}) {
        if (*font != c->fallbackFont) ReleaseFont(font);
        *font = nullptr;
    }
    c->secondaryFonts[3] = nullptr;
    ReleaseFont(&c->fallbackFont);
}

// Start step 4: the demo archive goes straight into a race of 8 karts on
// the first level.
void SetUpDemoRace()
{
    GameContext* c = Game_GetContext();
    Game_RequestState(GameFlow_Race);
    FrontEnd_ResetPlayerSetups();
    FrontEnd_SetLevelFile(kDemoLevel, 0);
    FrontEnd_SetLevelFile("NONE", 1);
    FrontEnd_LoadVehicleList();
    for (int32_t i = 0; i < kDemoVehicles; ++i) {
        FrontEnd_SetPlayerVehicle(c->vehicleNames[0][i], i);
        FrontEnd_SetPlayerAi(i != 0, i);
        FrontEnd_SetAiSkillFromDifficulty(i, kDemoDifficulty);
        FrontEnd_SetPlayerSelection(i, i);
    }
    Game_SetMaxVehicles(kDemoMaxVehicles);
    Game_SetVehicleCount(kDemoMaxVehicles);
    Game_SetLapCount(3);
    Game_SetLocalPlayerCount(1);
    Game_SetDifficulty(kDemoDifficulty);
    // Computer-driver tuning for the engine class, kept on setup 8.
    const float engineClass = static_cast<float>(Game_GetEngineClass());
    FrontEnd_SetAiParam3(kDemoTuningSetup, 2.0f / (100.0f - 6.0f * engineClass));
    FrontEnd_SetAiParam1(kDemoTuningSetup, 2.0f * (20.0f + 2.0f * engineClass));
}

void StartJukebox()
{
    Jukebox_Init();
    const GameContext* c = Game_GetContext();
    Jukebox_SetVolume(c != nullptr ? c->musicVolume : kMusicVolume);
    char name[32];
    for (int32_t n = 1; n <= Jukebox_GetTrackCount(); ++n) {
        std::snprintf(name, sizeof name, "BONUS%d", n);
        if (JukeboxTrack* track = Jukebox_FindTrack(name)) Jukebox_SetPlayable(track, 0);
    }
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

} // namespace

namespace {

// Whether a configuration the game needs reads whole: null when it does,
// else the end of the start-up box's sentence, written into `why`.
const char* ConfigProblem(const char* name, char* why, size_t size)
{
    ConfigNode* config = Config_Load(name);
    const bool damaged = Config_GetLoadDamage(nullptr) != nullptr;
    Config_Close(config);
    if (!damaged && config != nullptr) return nullptr;
    // Damaged, cut to nothing or not there, as the reader found it.
    char found[192];
    if (Config_DescribeLoad(found, sizeof found) == nullptr) std::snprintf(found, sizeof found, "is missing");
    std::snprintf(why, size, "its configuration \"%s\" %s", name, found);
    return why;
}

// What the game cannot start without, once its archives are mounted: an
// archive that is there must be whole, and the game data, the front end
// (unless the demo archive goes straight to a race) and the vehicle list
// must read whole. The first thing missing or damaged becomes the box the
// entry point shows; nothing is refused when all is there.
void CheckStartData()
{
    char why[300];
    const char* problem = nullptr;
    for (const char* archive : {"ZovaRE.wad", "RuvaVU.wad"}) {
        if (problem == nullptr && g.refusedArchive[0] != '\0' && std::strcmp(g.refusedArchive, archive) == 0) {
            std::snprintf(why, sizeof why, "its data archive \"%s\" is damaged (%s)", archive, g.archiveRefusal);
            problem = why;
        }
    }
    bool demo = false;
    if (problem == nullptr) {
        demo = ConfigProblem("Configs\\GameData_Demo.cfg", why, sizeof why) == nullptr;
        if (!demo && Config_GetLoadDamage(nullptr) != nullptr) problem = why;
    }
    if (problem == nullptr && !demo) problem = ConfigProblem("Configs\\GameData.cfg", why, sizeof why);
    if (problem == nullptr && !Game_IsDemoArchive())
        problem = ConfigProblem(demo ? "Configs\\FrontEnd\\FrontEnd_Demo.cfg" : "Configs\\FrontEnd\\FrontEnd.cfg", why,
                                sizeof why);
    if (problem == nullptr) problem = ConfigProblem("Configs\\Vehicles.cfg", why, sizeof why);
    if (problem == nullptr && !FrontEnd_CheckVehicleList(why, sizeof why)) problem = why;
    // Every word the screens show comes from the language's table: one that
    // is there but gives none would leave them blank.
    if (problem == nullptr && Text_GetUnreadTable() != nullptr) {
        std::snprintf(why, sizeof why, "its language table \"%s\" holds no texts", Text_GetUnreadTable());
        problem = why;
    }
    if (problem == nullptr) return;
    char text[512];
    std::snprintf(text, sizeof text,
                  "Unable to run this game as %s. Ensure that the game's data is whole, and that the working directory "
                  "is correct.",
                  problem);
    App_RefuseData(text);
}

} // namespace

namespace {

// Interface elements show LightWave scenes (".lws" visuals: the arena map
// among them) through the scene code. The scene's time is left alone: its
// items stay where the element's callbacks put them.
void* LoadSceneVisual(const char* path, Frame* frame) { return Lws_Load(path, frame, 0); }
void* InstantiateSceneVisual(void* scene, Frame* frame)
{
    return Lws_Instantiate(static_cast<LwsScene*>(scene), frame);
}
int32_t SceneVisualCamera(void* scene, Frame** frame, float* fov)
{
    Frame* camera = Lws_GetCamera(static_cast<LwsScene*>(scene), 0, fov);
    if (camera == nullptr) return 0;
    *frame = camera;
    return 1;
}
void DestroySceneVisual(void* scene)
{
    auto* lws = static_cast<LwsScene*>(scene);
    Lws_Destroy(&lws);
}

void InstallSceneVisuals()
{
    ViVisualFunctions f{};
    f.loadScene = LoadSceneVisual;
    f.instantiateScene = InstantiateSceneVisual;
    f.getSceneCamera = SceneVisualCamera;
    f.destroyScene = DestroySceneVisual;
    ViElement_SetVisualFunctions(&f);
}

} // namespace

void Game_CreateProcess()
{
    AppState* root = State_Create();
    if (root == nullptr) return;
    State_SetLoadCallback(root, Game_Start);
    State_SetUpdate(root, Game_SelectState);
    State_SetExit(root, Game_Shutdown);
    Game_Boot();
    CheckStartData();
    Vi_Init();
    InstallSceneVisuals();
}

namespace {

// Mounts an archive; one found but refused is noted for the start-up check.
bool MountArchive(const char* name)
{
    if (Wad_Mount(name, 1)) return true;
    if (const char* refusal = Wad_GetRefusal()) {
        std::snprintf(g.refusedArchive, sizeof g.refusedArchive, "%s", name);
        std::snprintf(g.archiveRefusal, sizeof g.archiveRefusal, "%s", refusal);
    }
    return false;
}

} // namespace

void Game_Boot()
{
    // 1-3: globals, options, archives.
    ForgetStaleContext();
    g = Globals{};
    Game_ResetGlobals();
    Game_ClearData();
    int32_t count = 0;
    char** words = App_GetArgs(&count);
    Game_ReadBootOptions(count, words);
    if (g_forceDemoArchive) {
        Game_SetDemoArchive(1);
    } else if (!MountArchive("ZovaRE.wad") && MountArchive("RuvaVU.wad")) {
        Game_SetDemoArchive(1);
    }
    // 4-5: logos and pool sizes.
    ReserveLists();
    Game_PlayLogos("Configs\\Logos.cfg");
    Game_SetListSizeDefaults();
    Game_ReadListSizes("configs\\listSizes.cfg");
    ReserveSizedLists();
    // 6: the context (the language code came with the globals) and volumes.
    auto* block = static_cast<ContextBlock*>(Mem_CallocAligned(sizeof(ContextBlock), 0));
    GameContext* c = block != nullptr ? &block->context : nullptr;
    if (c != nullptr) c->frontEnd = &block->frontEnd;
    Game_SetContext(c);
    FrontEnd_ResetPlayerSetups();
    FrontEnd_SetBootValue(kBootFrontEndValue);
    if (c != nullptr) {
        c->effectsVolume = kEffectsVolume;
        c->musicVolume = kMusicVolume;
        c->animatingFont = 1;
    }
    // 7-9: loading screen, frames, screen, camera, race set-up.
    if (c != nullptr) ReadLoadConfig(c);
    Game_CreateSpareFrames();
    Gt2dDeviceSetMetric(0.0f, 0.0f, 640.0f, 480.0f);
    if (c != nullptr) {
        c->camera = Camera_CreateSubRel(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 700.0f);
        c->rootFrame = Frame_Create(nullptr);
        c->frame = Frame_Create(static_cast<Frame*>(c->rootFrame));
    }
    Game_SetMaxVehicles(8);
    Game_SetVehicleCount(4);
    Game_SetLocalPlayerCount(1);
    Game_SetLapCount(3);
    // 10-12: fonts, save screens, language tables, liquids.
    if (c != nullptr) {
        c->fallbackFont = Font_Load(nullptr);
        LoadFonts(c);
    }
    MemCard_Init();
    MemCard_RequestMode(MemCardMode_Boot);
    char size[16];
    std::snprintf(size, sizeof size, "%u", MemCard_GetSaveFileSpace());
    Text_SetVariable("<SIZE>", size);
    Text_LoadLanguage("language");
    Liquid_LoadConfig("Configs\\Liquid.cfg");
}

void Game_Start(AppState*)
{
    // 1-2: loading screen, game data, pads, physics.
    FrontEnd_BeginLoadingScreen(0);
    Game_RequestState(GameFlow_FrontEnd);
    Game_SetStarCount(0);
    Game_LoadGameData();
    Controller_InitPads();
    Game_StartPhysics();
    // 3: progress at its start values.
    Game_SetStarCount(Game_GetInitialStarCount());
    Game_SetCupsUnlocked(0, 1);
    Game_SetCupsUnlocked(1, 0);
    Game_SetCupsUnlocked(2, 0);
    Game_SetEngineClassesUnlocked(1);
    Game_SetEngineClass(0);
    Game_SetDifficulty(2);
    for (int32_t i = 0; i < 8; ++i) Game_SetVehicleUnlockFlag(i, 0);
    // 4-5.
    if (Game_IsDemoArchive()) SetUpDemoRace();
    GameMode_CreateTable();
    StartJukebox();
}

AppState* Game_SelectState(AppState*, float)
{
    switch (Game_GetRequestedState()) {
    case GameFlow_FrontEnd: return FrontEnd_CreateProcess();
    case GameFlow_Race: return Race_CreateProcess();
    case GameFlow_End:
        GameLog_State("quit");
        Game_PlayLogos("Configs\\EndLogos.cfg");
        return nullptr;
    default: return nullptr;
    }
}

void Game_Shutdown(AppState*)
{
    GameMode_DestroyTable();
    Game_StopPhysics();
    Game_DestroySpareFrames();
    Jukebox_Shutdown();
    if (GameContext* c = Game_GetContext()) {
        Camera_DestroySub(&c->camera);
        FrontEnd_ReleaseGameResources();
        DestroyFrame(&c->frame);
        DestroyFrame(&c->rootFrame);
        Sprite_Destroy(&c->loadingFrame);
        Sprite_Destroy(&c->loadingBar);
        Sprite_Destroy(&c->loadingIndicator);
        ReleaseFonts(c);
        Mem_Free(c);
        Game_SetContext(nullptr);
    }
}

int32_t Game_PlayLogos(const char* name)
{
    void* file = File_Open(name, "r");
    if (file == nullptr) return 0;
    Engine_SetSplashSkipped(0);
    char line[kLineSize];
    while (File_Gets(line, kLineSize, file) != nullptr) {
        StripLineEnd(line);
        char* words[kMaxLogoWords] = {};
        const int32_t count = SplitCommas(line, words, kMaxLogoWords);
        if (count < 1 || words[0][0] == '\0') continue;
        const float seconds = count > 1 ? static_cast<float>(std::atof(words[1])) : 0.0f;
        const int32_t fadeOut = count > 2 ? String_ParseBool(words[2]) : 1;
        const int32_t skippable = count > 3 ? String_ParseBool(words[3]) : 0;
        // The image is a data name, resolved as every picture the game
        // shows (a copy: the resolver's buffer is reused).
        char image[FILE_RESOLVED_PATH_MAX + 1];
        std::snprintf(image, sizeof image, "%s", File_ResolvePath(words[0], 0));
        Engine_ShowSplashImage(image, seconds, fadeOut, skippable);
    }
    File_Close(file);
    Engine_SetSplashSkipped(0);
    return 1;
}

int32_t Game_LoadVideoList()
{
    Input_SetMaxPads(kVideoPads);
    crt::FILE* file = crt::fopen("Streams\\VideoPC.dat", "rt");
    if (file == nullptr) return 0;
    const bool pal = App_IsPAL() != 0;
    char line[kLineSize];
    while (crt::fgets(line, kLineSize, file) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        char* words[kMaxWords] = {};
        const int32_t count = String_TokenizeWhitespace(line, words, kMaxWords, 0);
        if (count < 1 || words[0] == nullptr || words[0][0] == '\0') continue;
        if (count >= 3 && words[2] != nullptr) {
            if (!pal && StartsWith(words[2], "PAL")) continue;
            if (pal && StartsWith(words[2], "NTSC")) continue;
        }
        Movie_PlayByName(words[0]);
    }
    crt::fclose(file);
    return 1;
}

void Game_ForceDemoArchiveForTests(int32_t on) { g_forceDemoArchive = on; }
