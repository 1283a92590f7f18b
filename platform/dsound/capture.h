// What tests (and headless runs) use to hear the sound family: the mixed
// output kept in memory, and switches that make the device unavailable.
#pragma once

#include <cstdint>
#include <vector>

namespace plat::sound {

// Keeps every mixed frame (interleaved left, right) from now on; false stops
// and drops what was kept.
void KeepMix(bool keep);
const std::vector<std::int16_t>& KeptMix();
// Output frames mixed since the device was created.
std::uint64_t MixedFrames();
// Mixes up to the layer clock now (buffer calls and presents do it too).
void MixNow();
// With false, DirectSoundCreate fails with DSERR_NODRIVER.
void SetDeviceAvailable(bool available);

} // namespace plat::sound
