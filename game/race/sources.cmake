# Game boot and flow, game data, game modes, the pad table, the jukebox, the
# chase camera, and
# the stand-ins for modules the boot calls that are not built yet.
list(APPEND VOST_SOURCES game.cpp gamedata.cpp gamemode.cpp controller.cpp jukebox.cpp pending.cpp chasecam.cpp)
