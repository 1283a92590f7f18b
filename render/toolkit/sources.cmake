list(APPEND VOST_SOURCES gt2d.cpp gt2dbrush.cpp gt2dfont.cpp gt2dpath.cpp gtanim.cpp intersection.cpp pick.cpp)
