list(APPEND VOST_SOURCES gt2d.cpp intersection.cpp pick.cpp)
