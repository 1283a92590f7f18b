list(APPEND VOST_SOURCES dinput.cpp padmap.cpp)
