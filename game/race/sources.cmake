# Game boot and flow, game data, game modes, the pad table, the jukebox, the
# race with its players and chase cameras.
list(APPEND VOST_SOURCES game.cpp gamedata.cpp gamemode.cpp controller.cpp jukebox.cpp chasecam.cpp player.cpp race.cpp)
# The race controls people change, laid over the game's controller files.
list(APPEND VOST_SOURCES bindings.cpp)
# The in-race presentation: head-up display, pause menu, in-game menus, weather.
list(APPEND VOST_SOURCES drawlog.cpp hud.cpp pausemenu.cpp menu.cpp weather.cpp)
# Effects and explosions.
list(APPEND VOST_SOURCES effects.cpp)
# The ghost kart of time trials.
list(APPEND VOST_SOURCES ghost.cpp)
# The weapons: fire functions, mines, missiles and the weapon data.
list(APPEND VOST_SOURCES weapon.cpp)
# Karts and the route table.
list(APPEND VOST_SOURCES ai.cpp truck.cpp)
# World object types: ground patches and debris.
list(APPEND VOST_SOURCES ground.cpp debris.cpp)
# World object types: knock-about props, joined props, shootable targets,
# kart-mounted animated weapons.
list(APPEND VOST_SOURCES genericobject.cpp jointobject.cpp shootobject.cpp animweapon.cpp)
# World object types: pickups, speed-up pads, triggers, triggered animations,
# pickups on animation paths.
list(APPEND VOST_SOURCES pickupobject.cpp speedup.cpp trigger.cpp triggerableanim.cpp animpathpickup.cpp)
# Hit-mode objects.
list(APPEND VOST_SOURCES hitmodeobject.cpp)
# Taxi missions: passengers, destinations and fares.
list(APPEND VOST_SOURCES taxi.cpp)
