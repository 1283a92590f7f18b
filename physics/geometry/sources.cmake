list(APPEND VOST_SOURCES
  boundingsphere.cpp
  convexhull.cpp
  geometry.cpp
  integrator.cpp
  meshmass.cpp
  meshpointinside.cpp
  orientedbox.cpp
  pairgrouping.cpp
  simplexsolver.cpp
  triangledistance.cpp)
