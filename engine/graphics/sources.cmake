list(APPEND VOST_SOURCES frame.cpp primbatch.cpp sprite.cpp sprite3d.cpp)
