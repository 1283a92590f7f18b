# The vehicle lists, the save-game UI and the save record,
# the interface library's card pages;
# the front end: its screen table, pad tests, process and configuration, text
# sections, screen flow, loading screens and the screen handlers.
list(APPEND VOST_SOURCES vehiclelist.cpp memcard.cpp memcardui.cpp saverecord.cpp savepages.cpp
  screentable.cpp padtest.cpp frontend.cpp frontend_local.cpp sections.cpp screenflow.cpp loading.cpp gamesetup.cpp options.cpp)
