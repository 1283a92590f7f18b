list(APPEND VOST_SOURCES headless.cpp capture.cpp testing.cpp)
