// State stack: every screen or phase of the program is an AppState on one
// stack. Once a frame the state on top is stepped: its update returns itself
// (stay; its render then runs inside a main-camera update), another state
// (pushed on top) or null (popped: its exit runs, it is freed and the state
// beneath resumes on the next step).
#pragma once

#include "engine/core/list.h"

#include <cstdint>

struct AppState;

using StateLoadFn = void (*)(AppState* state);
using StateResumeFn = int32_t (*)(AppState* state, uint32_t resumeArg);
using StateUpdateFn = AppState* (*)(AppState* state, float timeStep);
using StateRenderFn = void (*)(AppState* state);
using StateExitFn = void (*)(AppState* state);

// Records come zeroed from the module's pool. The resume, pre-update and
// one-shot render callbacks and the resume argument have no setters: owners
// write them directly.
struct AppState {
    float timeStep;           // seconds for this step; 0 on the step after a push or uncover
    StateLoadFn load;         // one-shot: run on the next step, then cleared
    StateResumeFn resume;     // first step after a pop uncovered this state; 0 pops it too
    StateUpdateFn update;     // this state to stay, another to push, null to pop
    StateRenderFn render;     // runs inside a main-camera update
    StateUpdateFn preUpdate;  // runs first; a result other than this state replaces the update's
    StateExitFn exit;         // run when freed, only once the one-shot has run
    StateRenderFn loadRender; // one-shot render: own camera update, presented at once, cleared
    AppState* previous;       // the state beneath
    uint32_t resumeArg;       // handed to resume, then cleared
};

// Zeroes the module data and creates the pool of state records (a pool left
// from an earlier open is destroyed first). Returns the pool.
ObjectList* State_Open();

// Destroys the pool with every state still in it, without running exit
// callbacks (a quit message ends the loop without unwinding the stack), and
// zeroes the module data. For engine shutdown: the pool lives in the
// rendering library's free lists, which the renderer's stop releases.
void State_Close();

// New zeroed state, or null when the pool is exhausted. With no current
// state it becomes current at once, marked as just pushed; otherwise the
// caller pushes it by returning it from its update.
AppState* State_Create();

StateLoadFn State_SetLoadCallback(AppState* state, StateLoadFn fn);
void State_SetUpdate(AppState* state, StateUpdateFn fn);
void State_SetRender(AppState* state, StateRenderFn fn);
void State_SetExit(AppState* state, StateExitFn fn);

// One step with `dt` seconds. Returns 1 while a state is current afterwards,
// 0 when the stack is empty.
int32_t State_Update(float dt);

// Runs the exit callback (when set and the one-shot has run), compacts the
// shared frame-name buffer and returns the record to the pool.
void State_Free(AppState* state);

// Overlay helper: calls the render callback of the state beneath `state`
// (with the state beneath) when there is one that has a render callback.
void State_RenderBeneath(AppState* state);

// Time step of the current state (0 with an empty stack).
float State_GetFrameTime();

// Seconds given to every State_Update since the module opened.
float State_GetTotalTime();
