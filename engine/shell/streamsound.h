// Streamed sounds: music and long sound files kept outside the archives, in
// "Streams" of the working folder (or one folder up), streamed from disk
// through the sound layer. A ".dwf" file is a RIFF/WAVE file under another
// extension and is preferred to a ".wav" of the same name.
#pragma once

#include <cstdint>

struct SoundBuffer;

// A pooled handle holding its sound.
struct StreamSound {
    SoundBuffer* sound;
};

void StreamSound_Open();
void StreamSound_Close();

// "%sStreams\%s.%s" with the prefix ":\" after the disc path (disc flag 1),
// else "..\" (parent flag 1), else none; 1 and the path in `out` (MAX_PATH
// characters) when that file opens for reading.
int32_t StreamSound_FindFile(char* out, const char* name, const char* extension, int32_t disc, int32_t parent);
// "dwf" then "wav" here, then one folder up, then on the disc; null when
// none is found or it does not load (a file found but refused is named on
// stderr by the sound layer). Looping restarts at the end of the data.
StreamSound* StreamSound_Load(const char* name, int32_t looping);
// 1 when a file of the name is found where StreamSound_Load looks.
int32_t StreamSound_IsThere(const char* name);
// Starts the sound at once.
void StreamSound_Play(StreamSound** handle);
void StreamSound_Pause(StreamSound** handle, int32_t pause);
void StreamSound_SetVolume(StreamSound** handle, float volume);
// Destroys the sound and frees the handle.
void StreamSound_Free(StreamSound* handle);
