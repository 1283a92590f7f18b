list(APPEND VOST_SOURCES string.cpp mem.cpp)
