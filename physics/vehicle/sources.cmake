list(APPEND VOST_SOURCES vehicle.cpp wheels.cpp drivetrain.cpp steering.cpp friction.cpp)
