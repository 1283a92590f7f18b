list(APPEND VOST_SOURCES math.cpp memory.cpp object.cpp stream.cpp system.cpp monitor.cpp event.cpp)
