list(APPEND VOST_SOURCES
  cpu.cpp
  device.cpp
  drawcache.cpp
  renderstate.cpp
  x87.cpp)
