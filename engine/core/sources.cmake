list(APPEND VOST_SOURCES camera.cpp engine.cpp list.cpp mem.cpp namedlist.cpp state.cpp string.cpp)
