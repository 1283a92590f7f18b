list(APPEND VOST_SOURCES
  bmp.cpp
  png.cpp)
