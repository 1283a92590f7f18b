# Materials, meshes and the mesh optimiser, geometry, atomics, clumps and
# lights.
list(APPEND VOST_SOURCES material.cpp mesh.cpp tristrip.cpp geometry.cpp gtgeometry.cpp atomic.cpp clump.cpp light.cpp)

# Worlds, sectors and world membership.
list(APPEND VOST_SOURCES sector.cpp world.cpp worldobj.cpp)

# Direct3D 8 world pipelines, lights, the vertex buffer manager and native data.
list(APPEND VOST_SOURCES d3d8pipe.cpp d3d8light.cpp vbmanager.cpp nativedata.cpp)
