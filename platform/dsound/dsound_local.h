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

// A source the mixer adds beside the buffers (a movie's sound).  MixInto
// adds `count` 44100 Hz stereo frames, interleaved left and right, in
// 16-bit sample units; a source with nothing ready adds nothing.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual void MixInto(double* out, std::size_t count) = 0;
};

// The output (the SDL device, or the headless capture) is open while a
// sound device or a source needs it; a source added while no device is
// there opens it, and removing the last user closes it.  The capture file
// of a headless run is written once, across every opening.
void AddSoundSource(SoundSource* source);
void RemoveSoundSource(SoundSource* source);
// Mixes up to the layer clock now.
void MixSoundNow();

// The SDL audio device in queue mode (null without SDL or without a device).
std::unique_ptr<AudioSink> CreateSdlAudioSink();
// Names of SDL's output devices (empty without SDL).
std::vector<std::string> SdlAudioDeviceNames();

} // namespace plat::detail
