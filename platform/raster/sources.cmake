list(APPEND VOST_SOURCES clip.cpp combine.cpp lane_row_avx2.cpp lane_row_avx512.cpp line.cpp pipeline.cpp pixel.cpp queue.cpp
  raster.cpp row4.cpp sample.cpp shader.cpp span.cpp triangle.cpp twostage.cpp vertex.cpp workers.cpp)
