list(APPEND VOST_SOURCES
  agents.cpp
  collisionevent.cpp
  facade.cpp
  manager.cpp
  manifold.cpp
  paircache.cpp)
