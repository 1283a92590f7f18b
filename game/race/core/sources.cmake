# The race with its players and chase cameras.
list(APPEND VOST_SOURCES race.cpp player.cpp chasecam.cpp)
