# The physics layer: worlds and the step, bodies and their cache, the pick
# list and line casts, constraints, raycast vehicles, the library's memory
# hooks and the floating-point precision switch.
list(APPEND VOST_SOURCES vhworld.cpp vhbody.cpp vhpick.cpp vhconstraint.cpp vhraycastvehicle.cpp vhskid.cpp vhmemory.cpp vhfpu.cpp)
