list(APPEND VOST_SOURCES
  engine.cpp
  filesys.cpp
  freelist.cpp)
