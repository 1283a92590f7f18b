# Game state and boot.
list(APPEND VOST_SOURCES game.cpp)
