/*
 * Expands the header's handler list into definitions whose bodies do nothing.
 */
#include "game/frontend/handlers.h"

#define FRONTEND_DEFINE_HANDLER(name) \
    void FrontEnd_##name(void*) {}
FRONTEND_SCREEN_HANDLERS(FRONTEND_DEFINE_HANDLER)
#undef FRONTEND_DEFINE_HANDLER
