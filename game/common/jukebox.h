// Jukebox: the game's music. Numbered streamed tracks ("Music\Track00",
// "Music\Track01", ... up to the first missing number), each with an
// optional text "Streams\<track>.txt" of three lines: a key, the artist and
// the title. It picks a track at random or steps to the previous or next
// playable one, plays, pauses and sets the volume of the current stream, and
// feeds an interface page through three callbacks registered by name.
// Without any track there is no jukebox and every call does nothing.
#pragma once

#include <cstdint>

struct StreamSound;

constexpr int32_t JUKEBOX_TEXT_SIZE = 128;

struct JukeboxTrack {
    uint32_t key; // name hash of the text's first line, else of the stream name
    StreamSound* sound;
    char* name;       // "Music\Track%.2d", owned
    int32_t playable; // 1 at start
    char artist[JUKEBOX_TEXT_SIZE];
    char title[JUKEBOX_TEXT_SIZE];
    int32_t started; // the stream was started once
    int32_t paused;
    JukeboxTrack* previous;
    JukeboxTrack* next;
};

// Scans the tracks and registers the callbacks; leaves no jukebox when no
// track loads.
void Jukebox_Init();
// Frees every track and the jukebox (program end, tests).
void Jukebox_Shutdown();
int32_t Jukebox_GetTrackCount();
// The track whose key is the name hash of `name`, or null.
JukeboxTrack* Jukebox_FindTrack(const char* name);
JukeboxTrack* Jukebox_GetTrack(int32_t index);
void Jukebox_SetPlayable(JukeboxTrack* track, int32_t playable);
int32_t Jukebox_AnyPlayable();
// Makes track i current (0 <= i < count, playable or not), or with i = -1 a
// random playable one; nothing without a playable track. A started current
// track is paused first. Playing begins with Jukebox_Play.
void Jukebox_PlayTrack(int32_t index);
// Step to the nearest playable track before / after the current one and
// play it (the current one resumes when there is none).
void Jukebox_PreviousTrack();
void Jukebox_NextTrack();
JukeboxTrack* Jukebox_GetCurrentTrack();
void Jukebox_RegisterCallbacks();
// Starts (first time) or resumes the current stream at the jukebox volume.
void Jukebox_Play();
// Pauses the current stream when it was started.
void Jukebox_Stop();
// Stores the volume (the streamed-sound volume's unit) and applies it.
void Jukebox_SetVolume(float volume);
float Jukebox_GetVolume();
// Interface callbacks: copy the current track's artist or title into
// `buffer` (JUKEBOX_TEXT_SIZE characters); 1.
int32_t Jukebox_GetArtistName(char* buffer);
int32_t Jukebox_GetTrackName(char* buffer);
// Shows the element in state 6 for the given number of seconds (`argument`)
// after each change of track, in state 2 otherwise; 1.
int32_t Jukebox_UpdateDisplay(const char* argument, void* element);
