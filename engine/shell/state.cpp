#include "engine/shell/state.h"

#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"

namespace {

// Flag bits of the module.
constexpr uint32_t kJustPushed = 1;    // the current state was just pushed or created first
constexpr uint32_t kJustUncovered = 2; // the current state was just uncovered by a pop
constexpr uint32_t kPopRequested = 4;  // its resume callback asked for a pop

// Module data; zeroed by State_Open, lives until the process ends.
struct StateModule {
    ObjectList* pool;
    AppState* current;
    uint32_t flags;
    float totalTime;
};

StateModule g_state;

// Frees the current state and makes the one beneath current.
int32_t Pop()
{
    AppState* popped = g_state.current;
    AppState* beneath = popped->previous;
    State_Free(popped);
    g_state.flags |= kJustUncovered;
    g_state.current = beneath;
    return beneath != nullptr ? 1 : 0;
}

} // namespace

ObjectList* State_Open()
{
    if (g_state.pool != nullptr) List_Destroy(&g_state.pool);
    g_state = StateModule{};
    g_state.pool = List_Create(sizeof(AppState), alignof(AppState));
    return g_state.pool;
}

void State_Close()
{
    List_Destroy(&g_state.pool);
    g_state = StateModule{};
}

AppState* State_Create()
{
    auto* state = static_cast<AppState*>(List_Alloc(g_state.pool));
    if (state != nullptr && g_state.current == nullptr) {
        g_state.current = state;
        g_state.flags |= kJustPushed;
    }
    return state;
}

StateLoadFn State_SetLoadCallback(AppState* state, StateLoadFn fn)
{
    state->load = fn;
    return fn;
}

void State_SetUpdate(AppState* state, StateUpdateFn fn) { state->update = fn; }

void State_SetRender(AppState* state, StateRenderFn fn) { state->render = fn; }

void State_SetExit(AppState* state, StateExitFn fn) { state->exit = fn; }

int32_t State_Update(float dt)
{
    g_state.totalTime += dt;
    AppState* state = g_state.current;
    if (state == nullptr) return 0;

    state->timeStep = (g_state.flags & (kJustPushed | kJustUncovered)) ? 0.0f : dt;

    if (g_state.flags & kJustPushed) {
        g_state.flags &= ~kJustPushed;
    } else if (g_state.flags & kJustUncovered) {
        if (state->resume != nullptr && state->resume(state, state->resumeArg) == 0) g_state.flags |= kPopRequested;
        state->resumeArg = 0;
        g_state.flags &= ~kJustUncovered;
    }

    if (state->loadRender != nullptr) {
        Camera_MainBeginEnd(1);
        state->loadRender(state);
        state->loadRender = nullptr;
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
    }

    if (state->load != nullptr) {
        state->load(state);
        state->load = nullptr;
        // Loading time is not frame time.
        Engine_RestartFrameTimer();
    }

    if (g_state.flags & kPopRequested) {
        g_state.flags &= ~kPopRequested;
        return Pop();
    }

    AppState* next = state;
    if (state->preUpdate != nullptr) next = state->preUpdate(state, state->timeStep);
    if (next == state) next = state->update != nullptr ? state->update(state, state->timeStep) : nullptr;

    if (next == state) {
        if (state->render != nullptr) {
            Camera_MainBeginEnd(1);
            state->render(state);
            Camera_MainBeginEnd(0);
            Sprite3d_ResetFrame();
            PrimBatch_Reset();
        }
        return 1;
    }
    if (next != nullptr) {
        next->previous = state;
        g_state.flags |= kJustPushed;
        g_state.current = next;
        return 1;
    }
    // Leaving: what its update queued for a render that never comes refers
    // to what its exit frees, and the state beneath must not draw it.
    Sprite3d_ResetFrame();
    PrimBatch_Reset();
    return Pop();
}

void State_Free(AppState* state)
{
    if (state == nullptr) return;
    if (state->exit != nullptr && state->load == nullptr) state->exit(state);
    Frame_CompactNames();
    List_Free(g_state.pool, state);
}

void State_RenderBeneath(AppState* state)
{
    if (state != nullptr && state->previous != nullptr && state->previous->render != nullptr)
        state->previous->render(state->previous);
}

float State_GetFrameTime() { return g_state.current != nullptr ? g_state.current->timeStep : 0.0f; }

float State_GetTotalTime() { return g_state.totalTime; }
