// What the port asks of the families this build leaves out: no SDL back end
// (the headless one runs), and no input, sound or film script verbs (the
// threaded drawing tests play no script).
#include "platform/port/port_local.h"

namespace plat::detail {

bool SdlDisplayAvailable() { return false; }
std::unique_ptr<Backend> CreateSdlBackend(LayerState&) { return nullptr; }
std::vector<std::string> ControllerMappingDatabase() { return {}; }
void RegisterInputVerbs() {}
void RegisterSoundVerbs() {}
void RegisterMovieVerbs() {}

} // namespace plat::detail
