list(APPEND VOST_SOURCES
  integrator.cpp
  pairgrouping.cpp)
