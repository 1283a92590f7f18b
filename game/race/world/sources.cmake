# World object types: ground patches and debris; knock-about props, joined
# props and shootable targets; pickups, speed-up pads, triggers, triggered
# animations and pickups on animation paths; hit-mode objects.
list(APPEND VOST_SOURCES ground.cpp debris.cpp genericobject.cpp jointobject.cpp shootobject.cpp)
list(APPEND VOST_SOURCES pickupobject.cpp speedup.cpp trigger.cpp triggerableanim.cpp animpathpickup.cpp)
list(APPEND VOST_SOURCES hitmodeobject.cpp)
