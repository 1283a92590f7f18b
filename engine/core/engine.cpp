#include "engine/core/engine.h"


namespace {

constexpr int kSmoothFrames = 16;

// Frame timing; lives for the process.
struct FrameTiming {
    float timeStep;            // smoothed seconds handed to the next frame
    uint32_t lastReading;      // milliseconds; 0 means "not stamped"
    float recent[kSmoothFrames];
    int next;
};

FrameTiming g_timing;

} // namespace

float Engine_SmoothFrameTime(float rawSeconds)
{
    g_timing.recent[g_timing.next] = rawSeconds;
    g_timing.next = (g_timing.next + 1) % kSmoothFrames;
    float sum = 0.0f;
    for (float t : g_timing.recent)
        sum += t;
    return sum * 0.0625f;
}

void Engine_RestartFrameTimer()
{
    g_timing.lastReading = 0;
}
