# The data-driven interface library: global record, callbacks by name,
# variables, music, controllers, elements, pages, interfaces and their
# loading, and the save/load page flow.
list(APPEND VOST_SOURCES vi.cpp viglobals.cpp vicallback.cpp vivariable.cpp vimusic.cpp vicontroller.cpp)
list(APPEND VOST_SOURCES vielement.cpp vipage.cpp vifrontend.cpp viserialise.cpp)
