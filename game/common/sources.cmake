# What the race and the front end both read: the game-wide context and
# values, the game data, the game modes and their rules, the player setups
# and race-sequence selections, the pad table, the race controls people
# change (laid over the game's controller files) and the jukebox.
list(APPEND VOST_SOURCES gamecontext.cpp gamedata.cpp gamemode.cpp setups.cpp controller.cpp bindings.cpp jukebox.cpp)
