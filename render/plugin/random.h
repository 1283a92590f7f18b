#pragma once
// The random-number plugin: one additive lagged-Fibonacci generator per
// engine, x[n] = x[n-3] + x[n-31] (mod 2^32), with a fixed seed so every
// engine start replays the same sequence.

#include <cstdint>

inline constexpr std::int32_t grRANDOMPLUGINID = 0x10C;

// Registers the plugin's engine data.  Call between GrEngineInit and
// GrEngineOpen.  Returns 1 when registered, else 0.
int GpRandomPluginAttach();

// The next number, 0 .. 2^31 - 1.  Valid while the engine is started.
std::uint32_t GpRandomNext();

// The plugin's engine-start and engine-stop callbacks, exposed so they can be
// run on a bare data block: (instance, data offset, data size) -> the
// instance, or null when the table cannot be allocated.
void* GpRandomOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpRandomClose(void* instance, std::int32_t offset, std::int32_t size);
std::int32_t GpRandomDataSize();
