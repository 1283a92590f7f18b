list(APPEND VOST_SOURCES camera.cpp engine.cpp list.cpp mem.cpp namedlist.cpp state.cpp string.cpp)
# Data services: files, archives, configuration, text, saves.
list(APPEND VOST_SOURCES file.cpp wad.cpp colour.cpp cache.cpp)
