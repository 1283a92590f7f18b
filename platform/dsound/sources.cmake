list(APPEND VOST_SOURCES dsound.cpp mmio.cpp)
