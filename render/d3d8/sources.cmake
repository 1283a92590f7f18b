list(APPEND VOST_SOURCES
  camera.cpp
  convert.cpp
  cpu.cpp
  device.cpp
  drawcache.cpp
  im2d.cpp
  im3d.cpp
  nativetex.cpp
  raster.cpp
  renderstate.cpp
  x87.cpp)
