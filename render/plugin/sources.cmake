list(APPEND VOST_SOURCES
  anisot.cpp
  collision.cpp
  colltree.cpp
  random.cpp)
