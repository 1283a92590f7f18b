# The game-object library: objects and their manager, definitions and their
# templates, level layouts and shared values, the named-callback registry
# and collision events.
list(APPEND VOST_SOURCES object.cpp objectdef.cpp callback.cpp objectcollision.cpp)
# Path-animated objects.
list(APPEND VOST_SOURCES animpath.cpp)
# and collision events, and projectiles.
list(APPEND VOST_SOURCES object.cpp objectdef.cpp callback.cpp objectcollision.cpp projectile.cpp)
