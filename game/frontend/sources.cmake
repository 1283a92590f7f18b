# Player setups, the vehicle lists, the save-game UI state and the save record.
list(APPEND VOST_SOURCES setups.cpp vehiclelist.cpp memcard.cpp saverecord.cpp)
