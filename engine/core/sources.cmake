# The base every other engine folder stands on: memory, lists, named lists,
# strings, the game log.
list(APPEND VOST_SOURCES gamelog.cpp list.cpp mem.cpp namedlist.cpp string.cpp)
# Data services: files, archives, the model cache, configuration, colours,
# streams.
list(APPEND VOST_SOURCES file.cpp wad.cpp colour.cpp cache.cpp stream.cpp config.cpp)

# Vectors, matrices, quaternions, angles and random values.
list(APPEND VOST_SOURCES maths.cpp)
