list(APPEND VOST_SOURCES random.cpp)
