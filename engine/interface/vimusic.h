// The music track the interface's music callbacks play: one streamed sound
// at a time, its handle kept in the library's global record.
#pragma once

#include <cstdint>

// Stops and frees the current track (when there is one), then loads `name`
// as a looping streamed sound and keeps its handle. 1 when a handle was
// obtained.
int32_t ViMusic_Load(const char* name);
// Starts the current track, if any.
void ViMusic_Play();
// 1 pauses, 0 resumes the current track, if any.
void ViMusic_Pause(int32_t pause);
// Pauses, frees and forgets the current track, if any.
void ViMusic_Stop();
