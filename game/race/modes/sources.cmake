# Game modes: the mode table and race rules, the ghost kart of time trials
# and the taxi missions (passengers, destinations and fares).
list(APPEND VOST_SOURCES gamemode.cpp ghost.cpp taxi.cpp)
