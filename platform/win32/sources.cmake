list(APPEND VOST_SOURCES kernel.cpp files.cpp window.cpp mmtime.cpp dialog.cpp dialogdraw.cpp)
