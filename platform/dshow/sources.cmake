list(APPEND VOST_SOURCES dshow.cpp film.cpp)
