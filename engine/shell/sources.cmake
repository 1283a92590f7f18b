# The application shell: the window and main loop with the process services
# (clock, command line, application record), engine start-up and frame, the
# state stack and the main camera.
list(APPEND VOST_SOURCES app.cpp win.cpp engine.cpp state.cpp camera.cpp)
# Built-in line font.
list(APPEND VOST_SOURCES strokefont.cpp)
# Input, sound, sound lists, streamed sounds and movies.
list(APPEND VOST_SOURCES dinput.cpp input.cpp sound.cpp soundlist.cpp streamsound.cpp movie.cpp)
# Language text and saves.
list(APPEND VOST_SOURCES text.cpp save.cpp)
