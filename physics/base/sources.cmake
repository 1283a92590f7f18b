list(APPEND VOST_SOURCES math.cpp memory.cpp object.cpp)
