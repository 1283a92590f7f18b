list(APPEND VOST_SOURCES device.cpp direct3d.cpp resource.cpp)
