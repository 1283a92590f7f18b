/*
 * Keeps at most one streamed music track; its handle lives in the global record, so loading,
 * playing, pausing and stopping act on the same track.
 */
#include "engine/interface/vimusic.h"

#include "engine/shell/streamsound.h"
#include "engine/interface/viglobals.h"

int32_t ViMusic_Load(const char* name)
{
    // Without the record the new handle could not be kept, so nothing is loaded.
    if (!ViGlobals_Get()) return 0;
    ViMusic_Stop();
    ViGlobals_SetMusicStream(StreamSound_Load(name, 1));
    return ViGlobals_GetMusicStream() ? 1 : 0;
}

void ViMusic_Play()
{
    StreamSound* track = ViGlobals_GetMusicStream();
    if (track) StreamSound_Play(&track);
}

void ViMusic_Pause(int32_t pause)
{
    StreamSound* track = ViGlobals_GetMusicStream();
    if (track) StreamSound_Pause(&track, pause);
}

void ViMusic_Stop()
{
    StreamSound* track = ViGlobals_GetMusicStream();
    if (!track) return;
    StreamSound_Pause(&track, 1);
    StreamSound_Free(track);
    ViGlobals_SetMusicStream(nullptr);
}
