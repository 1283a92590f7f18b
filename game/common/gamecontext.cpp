/*
 * Holds the game-wide values that other code reads through small getters, and builds and takes
 * down the resources behind some of them: the physics world, the spare frames and the font slot.
 * All of it sits in one record. Game_ResetGlobals must run before anything is created, since it
 * forgets pointers without freeing them. List sizes are set to their defaults, then changed from a
 * file, and four of them become the physics world's capacities when it is created. A size changed
 * later reaches the world only when it is built again.
 */
#include "game/common/gamecontext.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/graphics/font.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "game/common/setups.h"

namespace {

constexpr int kLineSize = 1024; // 1023 characters and the terminator

struct ListDefault {
    const char* name;
    int32_t size;
};

// The row is the GameList value, used for the name here and for the size in g.lists, so the rows
// must keep the enum's order. A row left out would have a null name, which the name comparison
// cannot take.
constexpr ListDefault kLists[GAME_LIST_COUNT] = {
    {"frameList", 15360},          {"configList", 2048}, {"configSetList", 24},         {"lwsList", 1536},
    {"lwsSharedObjectList", 1024}, {"meshList", 3072},   {"meshSharedObjectList", 513}, {"meshMaterialList", 64},
    {"meshTextureList", 256},      {"fontList", 20},     {"sprite3DList", 140},         {"particleList", 800},
    {"soundFXList", 800},          {"viewportList", 16}, {"vhtkrigidbody", 1024},       {"vhtkactiverigidbody", 1024},
    {"vhtkgeometry", 1024},        {"vhtkvehicle", 16},
};

// Game lifetime (boot to root exit): the flow, the context and the
// resources the boot made. Zeroed by the boot.
struct Globals {
    int32_t flow;
    float frameTime;
    VhWorld* world;
    void* frames[GAME_SPARE_FRAMES];
    void* fontSlot;
    char language[3];
    int32_t lists[GAME_LIST_COUNT];
    char trackName[GAME_NAME_SIZE];
    char counterText[16];
    GameContext* context;
} g;

// When the line has no line end, strcspn stops at the terminator and the write changes nothing.
void StripLineEnd(char* line) { line[std::strcspn(line, "\r\n")] = '\0'; }

void CreatePhysicsWorld()
{
    uint32_t capacities[4];
    // The world takes its capacities by position, so this order is part of the call.
    const int32_t lists[4] = {GameList_PhysicsBody, GameList_PhysicsActiveBody, GameList_PhysicsGeometry,
                              GameList_PhysicsVehicle};
    for (int32_t i = 0; i < 4; ++i) capacities[i] = static_cast<uint32_t>(g.lists[lists[i]]);
    g.world = VhWorld_Create(capacities);
    VhPick_Init();
}

void DestroyPhysicsWorld()
{
    // Taken down in the reverse order of creation: the pick list closes while the world still
    // exists.
    VhPick_Shutdown();
    if (g.world != nullptr) VhWorld_Destroy(g.world);
    g.world = nullptr;
}

} // namespace

const char* Game_GetListName(int32_t list) { return list >= 0 && list < GAME_LIST_COUNT ? kLists[list].name : nullptr; }

int32_t Game_GetListSize(int32_t list) { return list >= 0 && list < GAME_LIST_COUNT ? g.lists[list] : 0; }

void Game_SetListSizeDefaults()
{
    for (int32_t i = 0; i < GAME_LIST_COUNT; ++i) g.lists[i] = kLists[i].size;
}

// The result only tells whether the file opened; refused lines still give 1.
int32_t Game_ReadListSizes(const char* name)
{
    void* file = File_Open(name, "r");
    if (file == nullptr) return 0;
    char line[kLineSize];
    // Lines that set no list (a name no list has, a size that is not a
    // positive number, a cut or damaged line) are told of, the first by
    // its number; their lists keep their default sizes.
    int32_t number = 0, refused = 0, firstRefused = 0;
    while (File_Gets(line, kLineSize, file) != nullptr) {
        ++number;
        StripLineEnd(line);
        // Blank lines are counted before they are skipped, so the line number reported below
        // matches the file.
        if (line[std::strspn(line, " \t")] == '\0') continue;
        char* words[2] = {};
        bool taken = false;
        const int32_t count = String_Tokenize(line, words, 2, ",", 0);
        if (count >= 2) {
            char* end = nullptr;
            // Without digits strtol leaves end at the word's start, which is refused below. Text
            // after the digits is passed over, so "64x" gives 64. The upper limit keeps the
            // narrowing cast exact where long is wider than 32 bits.
            const long size = std::strtol(words[1], &end, 10);
            // A pool of no entries (or fewer) cannot be created.
            const bool valid = end != words[1] && size > 0 && size <= 0x7FFFFFFF;
            // Names must match in case too. A list named twice takes the later size.
            for (int32_t i = 0; i < GAME_LIST_COUNT && valid; ++i)
                if (std::strcmp(words[0], kLists[i].name) == 0) {
                    g.lists[i] = static_cast<int32_t>(size);
                    taken = true;
                }
        }
        if (!taken && refused++ == 0) firstRefused = number;
    }
    File_Close(file);
    if (number == 0)
        std::fprintf(stderr, "%s: %s is empty; the lists keep their default sizes\n", __func__, name);
    else if (refused > 0)
        std::fprintf(stderr, "%s: %s: %d line%s set no list, the first line %d; those lists keep their default sizes\n",
                     __func__, name, static_cast<int>(refused), refused == 1 ? "" : "s",
                     static_cast<int>(firstRefused));
    return 1;
}

void Game_RequestState(int32_t flow) { g.flow = flow; }
int32_t Game_GetRequestedState() { return g.flow; }
GameContext* Game_GetContext() { return g.context; }
float Game_GetFrameTime() { return g.frameTime; }
void Game_SetFrameTime(float seconds) { g.frameTime = seconds; }
VhWorld* Game_GetPhysicsWorld() { return g.world; }
void* Game_GetFrame(int32_t index) { return index >= 0 && index < GAME_SPARE_FRAMES ? g.frames[index] : nullptr; }
void* Game_GetFont() { return g.fontSlot; }
void* Game_GetPrimaryFont() { return g.context != nullptr ? g.context->primaryFont : nullptr; }
void* Game_GetDefaultSecondaryFont() { return Game_GetSecondaryFont(0); }

void* Game_GetSecondaryFont(int32_t index)
{
    return g.context != nullptr && index >= 0 && index < 4 ? g.context->secondaryFonts[index] : nullptr;
}

const char* Game_GetPlayerVehicleName(int32_t player) { return FrontEnd_GetPlayerVehicle(player); }

char* Game_FormatKartLabel(char* out, int32_t size, const char* vehicleFile, int32_t player)
{
    if (out == nullptr || size < 1) return out;
    // The file's stem: after the last folder separator, before the last dot.
    const char* stem = vehicleFile != nullptr ? vehicleFile : "";
    for (const char* c = stem; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/') stem = c + 1;
    // The dot is searched only after the last separator, so a dot in a folder name does not count.
    // "Kart.v2.cfg" gives "Kart.v2", and ".cfg" gives an empty stem, which becomes "none".
    const char* dot = std::strrchr(stem, '.');
    int length = static_cast<int>(dot != nullptr ? dot - stem : static_cast<std::ptrdiff_t>(std::strlen(stem)));
    // "NONE" is the set-ups' word for a kart without a vehicle.
    if (length == 0 || (length == 4 && strncasecmp(stem, "NONE", 4) == 0)) {
        stem = "none";
        length = 4;
    }
    // The precision limits the copy to the stem without changing the caller's string. The whole
    // label is cut to size - 1 characters, so with size 8 "Kart03#3" becomes "Kart03#".
    std::snprintf(out, static_cast<size_t>(size), "%.*s#%d", length, stem, static_cast<int>(player + 1));
    // The label is one word of a line that tools split at spaces.
    for (char* c = out; *c != '\0'; ++c)
        if (*c == ' ' || *c == '\t') *c = '_';
    return out;
}

char* Game_GetKartLabel(int32_t player, char* out, int32_t size)
{
    return Game_FormatKartLabel(out, size, FrontEnd_GetPlayerVehicle(player), player);
}
// A null name is stored as an empty text, and a long one is cut to fit.
void Game_SetTrackName(const char* name) { std::snprintf(g.trackName, sizeof g.trackName, "%s", name ? name : ""); }
const char* Game_GetTrackName() { return g.trackName; }
const char* Game_GetLanguageCode() { return g.language; }

void Game_StartPhysics()
{
    // A second world would overwrite the pointer to the first, which could then not be destroyed.
    if (g.world != nullptr) return;
    VhWorld_InitSystem();
    CreatePhysicsWorld();
}

void Game_StopPhysics()
{
    DestroyPhysicsWorld();
    VhWorld_ShutdownSystem();
}

void Game_ResetPhysicsWorld()
{
    if (g.world == nullptr) return;
    // The physics layer itself stays started. The new world reads the list sizes again.
    DestroyPhysicsWorld();
    CreatePhysicsWorld();
}

void Game_FormatCounterText(int32_t counter, const char** text)
{
    // One buffer serves all callers: the next call overwrites the text handed out before. Sixteen
    // bytes hold the longest 32-bit number, "-2147483648", with its terminator.
    std::snprintf(g.counterText, sizeof g.counterText, "%d", counter);
    if (text != nullptr) *text = g.counterText;
}

void Game_ResetGlobals()
{
    g = Globals{};
    // Three bytes, so the terminator is copied as well.
    std::memcpy(g.language, "EN", 3);
}

void Game_SetContext(GameContext* context) { g.context = context; }

void Game_CreateSpareFrames()
{
    for (void*& frame : g.frames) frame = Frame_Create(nullptr);
    g.fontSlot = Font_Load(nullptr);
}

void Game_DestroySpareFrames()
{
    // The slots are void pointers while the release calls want the address of a typed pointer, so
    // each goes through a local and the slot is cleared by hand. That keeps the getters from
    // handing out a released object.
    Font* font = static_cast<Font*>(g.fontSlot);
    Font_Release(&font);
    g.fontSlot = nullptr;
    for (void*& frame : g.frames) {
        Frame* f = static_cast<Frame*>(frame);
        Frame_Destroy(&f);
        frame = nullptr;
    }
}
