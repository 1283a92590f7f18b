// The SDL audio device as the sound family's sink: opened in queue mode at
// 44100 Hz 16-bit stereo.  About 60 ms are kept queued; mixed output beyond
// 120 ms of queue is dropped, so the mixed position keeps following the wall
// clock, and an empty queue plays silence.
#include <SDL.h>

#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_local.h"

namespace plat::detail {
namespace {

class SdlAudioSink final : public AudioSink {
 public:
  explicit SdlAudioSink(SDL_AudioDeviceID device) : device_(device) {}
  ~SdlAudioSink() override {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  void Write(const std::int16_t* frames, std::size_t count) override {
    constexpr Uint32 kFrameBytes = 4;
    constexpr Uint32 kMaxQueued = kMixRate * kFrameBytes * 120 / 1000;
    if (SDL_GetQueuedAudioSize(device_) > kMaxQueued) return;
    SDL_QueueAudio(device_, frames, static_cast<Uint32>(count * kFrameBytes));
  }

 private:
  SDL_AudioDeviceID device_;
};

}  // namespace

std::unique_ptr<AudioSink> CreateSdlAudioSink() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kMixRate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // Start with 60 ms of silence queued.
  static const std::int16_t kSilence[kMixRate * 2 * 60 / 1000] = {};
  SDL_QueueAudio(device, kSilence, sizeof kSilence);
  SDL_PauseAudioDevice(device, 0);
  return std::make_unique<SdlAudioSink>(device);
}

std::vector<std::string> SdlAudioDeviceNames() {
  std::vector<std::string> names;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
  const int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; ++i)
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.push_back(name);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return names;
}

}  // namespace plat::detail
