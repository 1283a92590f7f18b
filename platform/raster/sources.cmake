list(APPEND VOST_SOURCES pixel.cpp raster.cpp sample.cpp vertex.cpp workers.cpp)
