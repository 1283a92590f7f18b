list(APPEND VOST_SOURCES capture.cpp device.cpp direct3d.cpp resource.cpp)
