list(APPEND VOST_SOURCES
  closestpoints.cpp
  kdop.cpp
  pairtests.cpp
  ray.cpp
  triangle.cpp)
