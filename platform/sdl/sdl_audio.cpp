// The SDL audio device as the sound family's sink: opened in queue mode at
// 44100 Hz 16-bit stereo.  About 60 ms are kept queued; mixed output beyond
// 120 ms of queue is dropped, so the mixed position keeps following the wall
// clock, and an empty queue plays silence.
//
// Without a sound device the sound family mixes to nothing, said in one line
// on stderr; what the audio libraries underneath print while SDL looks for a
// device (ALSA's configuration errors fill a screen) is kept off stderr.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_local.h"

namespace plat::detail {
namespace {

// Points stderr at /dev/null for its lifetime.
class QuietStderr {
public:
    QuietStderr()
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr()
    {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

void NoSoundDevice(const char* why)
{
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "sound: no sound device (%s); sound is mixed to silence\n", why && *why ? why : "none found");
}

// Audio started quietly; once per process a line saying there is no sound.
bool StartAudio()
{
    int result = 0;
    {
        QuietStderr quiet;
        result = SDL_InitSubSystem(SDL_INIT_AUDIO);
    }
    if (result == 0) return true;
    NoSoundDevice(SDL_GetError());
    return false;
}

class SdlAudioSink final : public AudioSink {
public:
    explicit SdlAudioSink(SDL_AudioDeviceID device) : device_(device) {}
    ~SdlAudioSink() override
    {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void Write(const std::int16_t* frames, std::size_t count) override
    {
        constexpr Uint32 kFrameBytes = 4;
        constexpr Uint32 kMaxQueued = kMixRate * kFrameBytes * 120 / 1000;
        if (SDL_GetQueuedAudioSize(device_) > kMaxQueued) return;
        SDL_QueueAudio(device_, frames, static_cast<Uint32>(count * kFrameBytes));
    }

private:
    SDL_AudioDeviceID device_;
};

} // namespace

std::unique_ptr<AudioSink> CreateSdlAudioSink()
{
    if (!StartAudio()) return nullptr;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kMixRate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device = 0;
    {
        QuietStderr quiet;
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (device == 0) {
        NoSoundDevice(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    // Start with 60 ms of silence queued.
    static const std::int16_t kSilence[kMixRate * 2 * 60 / 1000] = {};
    SDL_QueueAudio(device, kSilence, sizeof kSilence);
    SDL_PauseAudioDevice(device, 0);
    return std::make_unique<SdlAudioSink>(device);
}

std::vector<std::string> SdlAudioDeviceNames()
{
    std::vector<std::string> names;
    if (!StartAudio()) return names;
    int n = 0;
    {
        QuietStderr quiet;
        n = SDL_GetNumAudioDevices(0);
    }
    for (int i = 0; i < n; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.push_back(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

} // namespace plat::detail
