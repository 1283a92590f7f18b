list(APPEND VOST_SOURCES pixel.cpp raster.cpp sample.cpp shader.cpp vertex.cpp workers.cpp)
