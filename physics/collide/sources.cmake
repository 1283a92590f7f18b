list(APPEND VOST_SOURCES
  kdop.cpp
  ray.cpp
  triangle.cpp)
