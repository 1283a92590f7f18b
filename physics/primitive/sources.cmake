list(APPEND VOST_SOURCES
  bvtree.cpp
  closestpoints.cpp
  contact.cpp
  kdop.cpp
  pairtests.cpp
  polytope.cpp
  ray.cpp
  triangle.cpp)
