list(APPEND VOST_SOURCES headless.cpp testing.cpp)
