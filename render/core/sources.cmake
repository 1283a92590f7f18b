list(APPEND VOST_SOURCES
  chunk.cpp
  engine.cpp
  error.cpp
  filesys.cpp
  freelist.cpp
  plugin.cpp
  resources.cpp
  slist.cpp
  stream.cpp
  stringfn.cpp)
