// The engine's sound layer over DirectSound: one device with a 44100 Hz
// 16-bit stereo primary buffer; sounds loaded from RIFF/WAVE files into
// secondary buffers, whole or streamed through a buffer of eight seconds
// refilled half by half; a name list sharing loaded sounds; played instances
// made by duplicating a loaded sound's buffer; and a per-frame update that
// retires finished instances, refills streams and places sounds relative to
// up to four listener frames.
//
// Levels are 0..1 and become DirectSound hundredths of a decibel through one
// 256-entry table T[i] = truncate(10240 / 2^((1 - i/256) * 8) - 40): a level
// x gives -T[truncate((1 - x) * 255)] (1 -> 0, 0.5 -> -586, 0 -> -9980); a pan
// p in -1..1 gives +-T[truncate(|p| * 255)].
//
// Without a device every call does nothing and returns 0 or null.
#pragma once

#include <cstdint>

#include "platform/dsound/dsound.h"
#include "platform/dsound/mmio.h"

struct Frame;
struct Matrix4;
struct GrV3d;

// Record flags.
constexpr uint32_t SOUND_LOADED = 0x1; // a named, shared sound; never played itself
constexpr uint32_t SOUND_LOOPING = 0x2;
constexpr uint32_t SOUND_PAUSED = 0x4;
constexpr uint32_t SOUND_SOURCE_CHANGED = 0x8;
constexpr uint32_t SOUND_START_PENDING = 0x20;
constexpr uint32_t SOUND_FILL_SECOND = 0x40; // the next stream fill goes to the second half
constexpr uint32_t SOUND_RESTART = 0x80;     // the stream restarts at the end of its data
constexpr uint32_t SOUND_DATA_ENDED = 0x100;
constexpr uint32_t SOUND_STREAM_STARTED = 0x200;

// Load flags.
constexpr uint32_t SOUND_LOAD_STREAMED = 0x4;
constexpr uint32_t SOUND_LOAD_RESTART = 0x8; // with SOUND_LOAD_STREAMED

// An open stream: its file and where the data lies.
struct SoundStream {
    HMMIO file;
    MMCKINFO data; // cksize counts the data bytes not yet read
    MMCKINFO riff;
    uint32_t endPosition; // byte offset in the buffer where the data ended
    uint32_t lastPlay;    // play cursor at the last update
    uint32_t unused[2];
};

struct SoundBuffer {
    SoundStream* stream; // null for a sound held whole
    IDirectSoundBuffer* buffer;
    IUnknown* extra; // released on destroy when set (nothing sets it)
    Frame* source;   // places the sound; null: not positioned
    uint32_t flags;
    float hold;        // seconds during which the sound cannot be played
    SoundBuffer* next; // playing list (instances only)
    SoundBuffer* previous;
    float volume;  // 0..1
    float scale3D; // multiplies the positional volume, at most 10
    float lastPan;
    float lastVolume;
};

// Frame queries of the positional update (the engine's frame module answers
// them): the frame's world position, and its world matrix (rows right, up,
// at, position). Without them sounds are not positioned.
using SoundFramePositionFn = void (*)(Frame* frame, GrV3d* out);
using SoundFrameMatrixFn = void (*)(Frame* frame, Matrix4* out);
void Sound_SetFrameQueries(SoundFramePositionFn position, SoundFrameMatrixFn matrix);

// Asked before a finished instance is destroyed; 0 keeps it.
using SoundFinishedFn = int32_t (*)(SoundBuffer* sound, void* data);
void Sound_SetFinishedCallback(SoundFinishedFn callback, void* data);

// Start-up: the table, the device named by option "-SoundDevice n" (n-th
// enumerated entry, 0 or absent = default), the pools, the name list, the
// cooperative level, the primary buffer's format and the listener. 1 when a
// device exists afterwards.
int32_t Sound_Open();
void Sound_Close();
int32_t Sound_HasDevice();

// Loads a WAV by data name (through the file layer and archives) or, with
// SOUND_LOAD_STREAMED, by file path (streamed from disk). A ".dwf" file of
// the same name is preferred. The same name with the same flags gives the
// same record with one more reference. Null when the file is missing or is
// not a PCM RIFF/WAVE file whose chunks fit (a streamed one also when its
// file is shorter than its data chunk); a sound that is there but refused
// is named on stderr with why, once a file.
SoundBuffer* Sound_Load(const char* name, uint32_t flags);
void Sound_AddRef(SoundBuffer* sound);
// Drops a loaded sound's reference (destroying it with the last) or
// destroys an instance; clears the handle.
void Sound_Destroy(SoundBuffer** sound);

// Makes room for `spare` more sounds playing at once than are now (each
// play of a sound is an instance of its own), so that they come and go
// without the heap. Called once a level has loaded.
void Sound_KeepRoom(uint32_t spare);

// Plays a new instance of a loaded sound; `instance` (optional) receives it.
int32_t Sound_PlayEx(SoundBuffer* sound, SoundBuffer** instance, Frame* source, int32_t loop);
int32_t Sound_Play(SoundBuffer* sound, Frame* source);
SoundBuffer* Sound_PlayDuplicate(SoundBuffer* sound, Frame* source);
// Starts a record's own buffer (streams from the start of their data).
int32_t Sound_PlayBuffer(SoundBuffer* sound);
// defer != 0 only marks the start as pending; a failed start is retried by
// every update.
int32_t Sound_Start(SoundBuffer* sound, int32_t defer);
int32_t Sound_Pause(SoundBuffer* sound, int32_t pause);
// Every record neither loaded nor streamed.
void Sound_PauseInstances(int32_t pause);
// Every record neither loaded, looping nor streamed: callback, then destroy.
void Sound_DestroyInstances(void (*callback)(SoundBuffer* sound, void* data), void* data);

void Sound_SetVolume(SoundBuffer* sound, float volume);
void Sound_SetPan(SoundBuffer* sound, float pan);
void Sound_SetFrequency(SoundBuffer* sound, uint32_t hz); // 0: the buffer's own rate
void Sound_SetScale3D(SoundBuffer* sound, float scale);
float Sound_GetScale3D(const SoundBuffer* sound);
void Sound_SetSource(SoundBuffer* sound, Frame* frame);
void Sound_SetMasterVolume(float volume);
float Sound_GetMasterVolume();
void Sound_SetListener(Frame* frame);
void Sound_SetListenerSlot(Frame* frame, int32_t slot);

// Once per frame; the instances on the playing list still playing or paused.
int32_t Sound_Update(float dt);

// Level and pan to DirectSound values (the table above).
LONG Sound_LevelToVolume(float level);
LONG Sound_PanToDirectSound(float pan);
// The positional volume and pan of a source at `relative` (in the single
// listener's space), before smoothing; for one listener.
void Sound_PositionalLevel(const GrV3d* relative, float* volume, float* pan);

// WAV access. Sound_WavOpen opens through Sound_MmioFileProc (plainFile 0)
// or as a plain file, reads the format (Mem_Free it) and finds the data.
int32_t Sound_WavOpen(const char* name, HMMIO* handle, WAVEFORMATEX** format, MMCKINFO* riff, int32_t plainFile);
int32_t Sound_WavReadFormat(HMMIO handle, WAVEFORMATEX** format, MMCKINFO* riff);
int32_t Sound_WavFindData(HMMIO handle, MMCKINFO* data, const MMCKINFO* riff);
int32_t Sound_WavRead(HMMIO handle, uint32_t size, uint8_t* destination, MMCKINFO* data, uint32_t* read);
void Sound_WavClose(HMMIO* handle);
int32_t Sound_FillBuffer(SoundBuffer* sound);
LRESULT Sound_MmioFileProc(MMIOINFO* info, UINT message, LPARAM lParam1, LPARAM lParam2);
// 1 when the name does not end in "dwf" and the same name ending in "dwf"
// opens through the file layer.
int32_t Sound_HasDwf(const char* name);

// The playing list's head and the record pool (for the sound lists and tests).
SoundBuffer* Sound_GetPlayingList();
