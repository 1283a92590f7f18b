#include "game/frontend/savepages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/core/gamelog.h"
#include "engine/shell/input.h"
#include "engine/shell/save.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vicontroller.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vipage.h"
#include "engine/interface/viserialise.h"
#include "game/frontend/frontend_local.h"
#include "game/frontend/saverecord.h"

namespace {

constexpr const char* kPagesFile = "Configs\\Interface\\SavePages.cfg";
constexpr float kLongestStep = 0.1f; // seconds; a longer frame counts as this

// Every page the library's dialogue may show, by which the log names them.
constexpr const char* kPageNames[] = {
    "Serialisation_BootScan",
    "Serialisation_SelectCard",
    "Serialisation_ScanDrive",
    "Serialisation_SelectFile",
    "Serialisation_NoCard",
    "Serialisation_NoFile",
    "Serialisation_NoSpace",
    "Serialisation_LoadNoFile",
    "Serialisation_CardRemoved",
    "Serialisation_Unformatted",
    "Serialisation_UnformattedReadOnly",
    "Serialisation_CardUnformatted",
    "Serialisation_AutosaveNoSpace",
    "Serialisation_SaveNoSpace",
    "Serialisation_LoadWarning",
    "Serialisation_OverwriteWarning",
    "Serialisation_SaveFile",
    "Serialisation_SaveSuccess",
    "Serialisation_SaveFailed",
    "Serialisation_LoadFile",
    "Serialisation_LoadSuccess",
    "Serialisation_LoadFailed",
    "Serialisation_CancelWarning",
};

// The controller the pages are worked with while they show: the first
// person's menu keys and the first pad.
constexpr struct {
    const char* action;
    const char* bindings[3];
} kMenuKeys[] = {
    {"FeUp", {"Keyboard,Up", "Pad,Up", nullptr}},
    {"FeDown", {"Keyboard,Down", "Pad,Down", nullptr}},
    {"FeLeft", {"Keyboard,Left", "Pad,Left", nullptr}},
    {"FeRight", {"Keyboard,Right", "Pad,Right", nullptr}},
    {"FeAction", {"Keyboard,Return", "Pad,Cross", nullptr}},
    {"FeBack", {"Keyboard,Back", "Keyboard,Escape", "Pad,Triangle"}},
};

// Process lifetime; the interface and controller live while the pages show.
struct Pages {
    int32_t requested; // the mode asked for; 0 none
    AppState* state;
    ViInterface* iface;
    ViInterface* formerMain; // the library's main interface before the pages
    ViController* controller;
    uint32_t toldPage; // hash of the page last told on the log
    uint8_t header[kViSaveHeaderSize];
    uint8_t record[SAVE_RECORD_SIZE];
} g;

const char* PageName(uint32_t hash)
{
    for (const char* name : kPageNames)
        if (String_Hash(name, 0, 1) == hash) return name;
    return nullptr;
}

// The record a save writes: the game as it stands, with both checksums.
void FillRecord()
{
    std::memset(g.record, 0, sizeof g.record);
    SaveData_FillRecord(g.record, g.record + SAVE_PROGRESS_OFFSET, g.record + SAVE_SETTINGS_OFFSET);
    MemCard_SetInfoChecksum(g.record);
    MemCard_SetTotalChecksum(g.record);
    std::memset(g.header, 0, sizeof g.header);
}

void SaveName(const ViSerialise* s, char* out, size_t size)
{
    ViSerialise_GetSaveName(s->lastSlot, out, static_cast<uint32_t>(size));
}

// What the page that has just come up means for the game: a save or load
// done (a load's record applied), or one that failed.
void Tell(const char* page, const ViSerialise* s)
{
    GameLog_Print("screen %s", page);
    char name[SAVE_PATH_SIZE];
    if (std::strcmp(page, "Serialisation_SaveSuccess") == 0) {
        SaveName(s, name, sizeof name);
        GameLog_Print("save written drive=%c name=\"%s\"", s->lastDrive, name);
    } else if (std::strcmp(page, "Serialisation_LoadSuccess") == 0) {
        SaveName(s, name, sizeof name);
        // The file's own checks held; the record's are the save screens'.
        if (MemCard_CheckInfoChecksum(g.record) && MemCard_CheckTotalChecksum(g.record)) {
            SaveData_ApplyRecord(g.record, g.record + SAVE_PROGRESS_OFFSET, g.record + SAVE_SETTINGS_OFFSET);
            GameLog_Print("save loaded drive=%c name=\"%s\"", s->lastDrive, name);
        } else {
            GameLog_Print("save failed load drive=%c name=\"%s\" (its record's checksums do not hold)", s->lastDrive,
                          name);
        }
    } else if (std::strcmp(page, "Serialisation_SaveFailed") == 0 || std::strcmp(page, "Serialisation_NoSpace") == 0 ||
               std::strcmp(page, "Serialisation_LoadFailed") == 0) {
        ViSerialise_GetSaveName(s->slot, name, sizeof name);
        const bool load = std::strcmp(page, "Serialisation_LoadFailed") == 0;
        GameLog_Print("save failed %s drive=%c name=\"%s\" (%s)", load ? "load" : "write", s->drive, name,
                      std::strcmp(page, "Serialisation_NoSpace") == 0 ? "the card is full"
                      : load                                          ? "the file is damaged"
                                                                      : "not written whole");
    }
}

void Enter(AppState*)
{
    ViSerialise* s = ViGlobals_GetSerialise();
    g.formerMain = ViGlobals_GetMainInterface();
    g.iface = ViFrontEnd_Create();
    g.toldPage = 0;
    if (s == nullptr || g.iface == nullptr || !ViFrontEnd_Load(g.iface, kPagesFile)) {
        std::fprintf(stderr, "%s: the card pages (%s) cannot be shown\n", __func__, kPagesFile);
        g.requested = 0;
        return;
    }
    ViGlobals_SetMainInterface(g.iface);
    g.controller = ViController_Create();
    if (g.controller != nullptr) {
        ViController_BindDevices(g.controller, 0);
        for (const auto& k : kMenuKeys)
            for (int32_t slot = 0; slot < 3 && k.bindings[slot] != nullptr; ++slot)
                ViController_AddBindingFromText(g.controller, k.action, slot + 1, k.bindings[slot]);
        // The key that opened the pages is still down: it presses nothing.
        ViController_LatchActive(g.controller);
    }
    FillRecord();
    ViSerialise_SetData(g.header, g.record, SAVE_RECORD_SIZE);
    s->status = kViSerialiseOk;
    char mode[kViNameLength];
    std::snprintf(mode, sizeof mode, "%s", ViGlobals_Get()->serialiseModeNames[g.requested]);
    ViCallback_Invoke(ViCallback_Find("ViSerialise_SetMode"), mode, nullptr);
}

AppState* Update(AppState* state, float dt)
{
    ViSerialise* s = ViGlobals_GetSerialise();
    if (g.requested == 0 || s == nullptr || g.iface == nullptr) return nullptr;
    ViFrontEnd_Tick(g.iface, std::clamp(dt, 0.0f, kLongestStep));
    if (const ViPage* page = ViFrontEnd_GetActivePage(g.iface); page != nullptr && page->nameHash != g.toldPage) {
        g.toldPage = page->nameHash;
        if (const char* name = PageName(page->nameHash)) Tell(name, s);
    }
    if (s->mode != kViModeNone) return state;
    g.requested = 0;
    return nullptr;
}

void Render(AppState* state)
{
    State_RenderBeneath(state);
    if (g.iface != nullptr) ViFrontEnd_Render(g.iface);
}

void Leave(AppState*)
{
    g.state = nullptr; // the stack frees the state it pops
    if (ViSerialise* s = ViGlobals_GetSerialise()) {
        s->mode = kViModeNone;
        ViSerialise_SetData(nullptr, nullptr, 0);
    }
    ViController_Destroy(&g.controller);
    ViFrontEnd_Destroy(&g.iface);
    ViGlobals_SetMainInterface(g.formerMain);
    g.formerMain = nullptr;
    g.requested = 0;
    // Over the front end, its screen is where the player is again.
    if (const FrontEndRuntime* rt = FrontEnd_GetRuntime(); rt != nullptr && rt->initialised)
        fe::ReportScreen(rt->current);
}

} // namespace

void SavePages_Request(int32_t mode)
{
    if (mode == kViModeBoot || mode == kViModeLoad || mode == kViModeSave) g.requested = mode;
}

AppState* SavePages_GetProcess()
{
    if (g.requested == 0) return nullptr;
    if (g.state == nullptr) {
        g.state = State_Create();
        if (g.state == nullptr) return nullptr;
        State_SetLoadCallback(g.state, Enter);
        State_SetUpdate(g.state, Update);
        State_SetRender(g.state, Render);
        State_SetExit(g.state, Leave);
    }
    return g.state;
}
