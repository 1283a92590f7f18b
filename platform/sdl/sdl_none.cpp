// Built without SDL2: only the headless back end exists.
#include "platform/port/port_local.h"

namespace plat::detail {

std::unique_ptr<Backend> CreateSdlBackend(LayerState&) { return nullptr; }
bool SdlDisplayAvailable() { return false; }
std::vector<std::string> ControllerMappingDatabase() { return {}; }

} // namespace plat::detail
