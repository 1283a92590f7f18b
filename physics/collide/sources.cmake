list(APPEND VOST_SOURCES
  bvcache.cpp
  bvtree.cpp
  closestpoints.cpp
  contact.cpp
  kdop.cpp
  pairtests.cpp
  ray.cpp
  shape.cpp
  triangle.cpp)
