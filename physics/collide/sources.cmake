list(APPEND VOST_SOURCES
  agents.cpp
  bvcache.cpp
  bvtree.cpp
  closestpoints.cpp
  collisionevent.cpp
  contact.cpp
  facade.cpp
  kdop.cpp
  manager.cpp
  manifold.cpp
  pairtests.cpp
  paircache.cpp
  polytope.cpp
  ray.cpp
  shape.cpp
  triangle.cpp)
