# Karts.
list(APPEND VOST_SOURCES truck.cpp)
