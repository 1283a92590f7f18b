// The interface library's one global record: the pools every interface
// object lives in, the type tags that open every object, the name tables
// through which configuration text becomes enumerations, and the state the
// built-in callbacks share (main and current interface, quit request, music
// track). Vi_Init (engine/interface/vi.h) creates it once at boot.
#pragma once

#include <cstdint>

struct ObjectList;
struct Sprite;
struct StreamSound;
struct ViController;
struct ViInterface;
struct ViSerialise;

inline constexpr int kViNameLength = 128; // name-table slots and variable values, NUL included
inline constexpr int kViElementTypeCount = 6;
inline constexpr int kViElementStateCount = 7;  // slot 0 stays empty: the default state
inline constexpr int kViSerialiseModeCount = 5; // slot 0 stays empty

// One per process, zero-filled at creation; lives from Vi_Init to Vi_Shutdown.
struct ViGlobals {
    uint32_t initialised; // 1 once Vi_Init has finished
    // String_Hash (case kept, no white-space skipping) of "lpViInterface",
    // "lpViPage", "lpViElement", "lpViController", "lpViSerialise", "lpViVariable".
    uint32_t interfaceTag, pageTag, elementTag, controllerTag, serialiseTag, variableTag;
    uint32_t quitRequested;        // set by the callback "ViCallback_QuitRequest"; never cleared here
    ObjectList* callbacks;         // ViCallbackRecord
    ObjectList* variables;         // ViVariable
    ObjectList* interfaces;        // ViInterface
    ViInterface* mainInterface;    // the first interface created; later ones do not replace it
    ViInterface* currentInterface; // the one being loaded or ticked, else null
    char elementTypeNames[kViElementTypeCount][kViNameLength];
    char elementStateNames[kViElementStateCount][kViNameLength];
    char serialiseModeNames[kViSerialiseModeCount][kViNameLength];
    Sprite* blankSprite;      // one blank sprite made at start-up
    ObjectList* controllers;  // ViController
    uint32_t controllerCount; // live controllers
    ViSerialise* serialise;   // the save/load flow's record
    StreamSound* musicStream; // the music callbacks' track, null when none
};

// The record; null before Vi_Init and after Vi_Shutdown.
ViGlobals* ViGlobals_Get();
// Installs the record (Vi_Init and Vi_Shutdown only).
void ViGlobals_Set(ViGlobals* globals);

// One-line reads and writes of the record; reads give 0 / null while there
// is no record and writes are then ignored.
uint32_t ViGlobals_GetInterfaceTag();
uint32_t ViGlobals_GetPageTag();
uint32_t ViGlobals_GetElementTag();
uint32_t ViGlobals_GetControllerTag();
uint32_t ViGlobals_GetSerialiseTag();
uint32_t ViGlobals_GetVariableTag();
ObjectList* ViGlobals_GetInterfaceList();
ObjectList* ViGlobals_GetCallbackList();
ObjectList* ViGlobals_GetVariableList();
ObjectList* ViGlobals_GetControllerList();
void ViGlobals_SetMainInterface(ViInterface* iface);
ViInterface* ViGlobals_GetMainInterface();
void ViGlobals_SetCurrentInterface(ViInterface* iface);
ViInterface* ViGlobals_GetCurrentInterface();
ViSerialise* ViGlobals_GetSerialise();
StreamSound* ViGlobals_GetMusicStream();
void ViGlobals_SetMusicStream(StreamSound* stream);
void ViGlobals_RequestQuit();
uint32_t ViGlobals_IsQuitRequested();
uint32_t ViGlobals_GetControllerCount();
// The i-th live controller in the order of the controller list; null past
// the end.
ViController* ViGlobals_GetController(uint32_t index);
Sprite* ViGlobals_GetBlankSprite();

// The index of the first of `count` name slots equal to the text (any case),
// or -1; -1 for a null text or table.
int32_t ViGlobals_FindName(const char (*table)[kViNameLength], int32_t count, const char* text);
