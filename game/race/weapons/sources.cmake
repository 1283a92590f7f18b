# The weapons (fire functions, mines, missiles and the weapon data),
# kart-mounted animated weapons, and the effects and explosions.
list(APPEND VOST_SOURCES weapon.cpp animweapon.cpp effects.cpp)
