list(APPEND VOST_SOURCES math.cpp)
