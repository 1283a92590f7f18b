# The computer drivers and the route table.
list(APPEND VOST_SOURCES ai.cpp)
