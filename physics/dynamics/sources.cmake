list(APPEND VOST_SOURCES rigidbody.cpp action.cpp collection.cpp freeze.cpp world.cpp solver.cpp constraint.cpp solveraction.cpp contacttracker.cpp resolution.cpp)
# The bodies' shapes and the bounding-volume data their geometry shares.
list(APPEND VOST_SOURCES shape.cpp bvcache.cpp)
