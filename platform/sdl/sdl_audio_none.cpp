// Built without SDL2: no audio device, sound is mixed to nothing.
#include "platform/dsound/dsound_local.h"

namespace plat::detail {

std::unique_ptr<AudioSink> CreateSdlAudioSink() { return nullptr; }
std::vector<std::string> SdlAudioDeviceNames() { return {}; }

} // namespace plat::detail
