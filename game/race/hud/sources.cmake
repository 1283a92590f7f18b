# The in-race presentation: head-up display, pause menu, in-game menus, the
# weather over each view and the log of what they all draw.
list(APPEND VOST_SOURCES hud.cpp pausemenu.cpp menu.cpp weather.cpp drawlog.cpp)
