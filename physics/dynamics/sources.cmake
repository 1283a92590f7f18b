list(APPEND VOST_SOURCES rigidbody.cpp action.cpp collection.cpp freeze.cpp world.cpp)
