list(APPEND VOST_SOURCES
  anisot.cpp
  collision.cpp
  colltree.cpp
  hanim.cpp
  matfx.cpp
  matfxd3d8.cpp
  random.cpp
  skin.cpp
  skind3d8.cpp)
