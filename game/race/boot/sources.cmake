# The game's boot and the flow between front end and race.
list(APPEND VOST_SOURCES game.cpp)
