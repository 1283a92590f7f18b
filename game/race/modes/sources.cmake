# The ghost kart of time trials and the taxi missions (passengers,
# destinations and fares).
list(APPEND VOST_SOURCES ghost.cpp taxi.cpp)
