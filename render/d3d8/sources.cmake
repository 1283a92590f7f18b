list(APPEND VOST_SOURCES
  camera.cpp
  cpu.cpp
  device.cpp
  drawcache.cpp
  im2d.cpp
  im3d.cpp
  renderstate.cpp
  x87.cpp)
