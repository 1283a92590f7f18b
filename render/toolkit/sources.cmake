list(APPEND VOST_SOURCES intersection.cpp pick.cpp)
