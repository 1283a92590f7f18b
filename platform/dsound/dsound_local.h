// Inside the sound family: where mixed output goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::detail {

// Receives mixed 16-bit stereo frames at 44100 Hz, interleaved.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void Write(const std::int16_t* frames, std::size_t count) = 0;
};

// The SDL audio device in queue mode (null without SDL or without a device).
std::unique_ptr<AudioSink> CreateSdlAudioSink();
// Names of SDL's output devices (empty without SDL).
std::vector<std::string> SdlAudioDeviceNames();

} // namespace plat::detail
