list(APPEND VOST_SOURCES
  chunk.cpp
  engine.cpp
  error.cpp
  filesys.cpp
  freelist.cpp
  plugin.cpp
  resources.cpp
  slist.cpp
  stream.cpp
  stringfn.cpp)

# Maths, frames and cameras.
list(APPEND VOST_SOURCES camera.cpp frame.cpp matrix.cpp)

# Rasters, images and the palette quantiser.
list(APPEND VOST_SOURCES image.cpp palquant.cpp raster.cpp texture.cpp)

# Pipelines and immediate mode.
list(APPEND VOST_SOURCES immediate.cpp pipeline.cpp)
