list(APPEND VOST_SOURCES world.cpp worldobj.cpp)
