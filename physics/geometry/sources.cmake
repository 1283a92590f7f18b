list(APPEND VOST_SOURCES
  integrator.cpp
  pairgrouping.cpp
  simplexsolver.cpp
  triangledistance.cpp)
