list(APPEND VOST_SOURCES frame.cpp linebuffer.cpp primbatch.cpp sprite.cpp sprite3d.cpp animtrigger.cpp)
# LightWave object reader.
list(APPEND VOST_SOURCES lwo.cpp)
# Bone weights of skinned models and their skins.
list(APPEND VOST_SOURCES skinweights.cpp)
# Open and close of the modules the engine start-up opens in its fixed order.
list(APPEND VOST_SOURCES lws.cpp mesh.cpp light.cpp anim.cpp particle.cpp liquid.cpp font.cpp dyncontent.cpp listpools.cpp)
