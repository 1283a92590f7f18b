# The game's boot and flow between front end and race, the game data, the
# pad table, the race controls people change (laid over the game's
# controller files) and the jukebox.
list(APPEND VOST_SOURCES game.cpp gamedata.cpp controller.cpp bindings.cpp jukebox.cpp)
