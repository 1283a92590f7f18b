list(APPEND VOST_SOURCES app.cpp camera.cpp engine.cpp gamelog.cpp list.cpp mem.cpp namedlist.cpp state.cpp string.cpp win.cpp)
# Built-in line font.
list(APPEND VOST_SOURCES strokefont.cpp)
# Input, sound, sound lists, streamed sounds and movies.
list(APPEND VOST_SOURCES dinput.cpp input.cpp sound.cpp soundlist.cpp streamsound.cpp movie.cpp)
# Data services: files, archives, configuration, text, saves.
list(APPEND VOST_SOURCES file.cpp wad.cpp colour.cpp cache.cpp save.cpp text.cpp stream.cpp config.cpp)

# Vectors, matrices, quaternions, angles and random values.
list(APPEND VOST_SOURCES maths.cpp)
