// Interfaces: a set of pages of which one is active. The interface switches
// pages with a fade out and a fade in, keeps back links and parent links for
// history and sub-pages, runs page and element callbacks at page entry and
// exit, and is loaded from compiled configuration files. The application
// creates one, loads it, ticks and renders it every frame.
#pragma once

#include <cstdint>

struct ConfigNode;
struct ObjectList;
struct ViPage;

// Pooled in the interface list.
struct ViInterface {
    uint32_t tag;        // interfaceTag
    uintptr_t userValue; // the application's word, handed to every callback
    ObjectList* pages;   // ViPage
    ViPage* startPage;   // activated when none is active (the first page loaded)
    ViPage* activePage;
    float time;          // seconds: the sum of the ticks' steps
    ViPage* pendingPage; // page change waiting for the fade-out to end
    uint32_t pendingHistory;
    uint32_t pendingSubPage;
    float pointerX, pointerY; // last pointer position the input step saw
    uint32_t sounds;          // sound-list group of the interface
    float frameTime;          // the last tick's step
};

// A new interface with an empty page list; the first ever created becomes
// the library's main interface. Null without the library or when no record
// can be had.
ViInterface* ViFrontEnd_Create();
// Stops the library's music, frees the interface's sounds, destroys its pages
// and returns it to the list; clears the handle.
void ViFrontEnd_Destroy(ViInterface** iface);
void ViFrontEnd_SetUserValue(ViInterface* iface, uintptr_t value);
// Reads the configuration `path` into the interface (pages of the same name
// are reused, so several files add up). 1 when the configuration was read.
int32_t ViFrontEnd_Load(ViInterface* iface, const char* path);
// Shows each image of "ViFrontEnd::LogoList" full screen for 3 seconds, in
// order; returns after the last.
void ViFrontEnd_ShowLogos(ConfigNode* config);
// One frame: the clock, a pending page change, the start page, the active
// page's update and its Update callbacks.
void ViFrontEnd_Tick(ViInterface* iface, float dt);
// Draws the active page (inside a camera update).
void ViFrontEnd_Render(ViInterface* iface);
// With no active page the page is switched to at once and fades in;
// otherwise it becomes the pending change (unless it is already) and the
// active page fades out.
void ViFrontEnd_SetActivePage(ViInterface* iface, ViPage* page, int32_t history, int32_t subPage);
// Switches at once: latches every controller's actions, moves the focus,
// sets the history and sub-page links and runs the Leave and Enter
// callbacks. Nothing when the page is already active.
void ViFrontEnd_SwitchPage(ViInterface* iface, ViPage* page, int32_t history, int32_t subPage);
// Applies a pending page change once the active page's fade-out has ended.
void ViFrontEnd_Update(ViInterface* iface);
ViPage* ViFrontEnd_FindPage(const ViInterface* iface, uint32_t nameHash);
ViPage* ViFrontEnd_GetActivePage(const ViInterface* iface);
void ViFrontEnd_SetPointer(ViInterface* iface, float x, float y);
void ViFrontEnd_GetPointer(const ViInterface* iface, float* x, float* y);
