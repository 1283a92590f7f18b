list(APPEND VOST_SOURCES
  bvmcode.cpp
  bvmmachine.cpp
  bvmcompiler.cpp)
