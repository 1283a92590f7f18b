list(APPEND VOST_SOURCES layer.cpp script.cpp frame.cpp paint.cpp)
