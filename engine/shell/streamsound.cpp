/*
 * Finds sound files on disk by bare name and plays them as streams through the sound layer.
 * StreamSound_Load searches the possible places, loads the first file that opens and wraps the
 * sound in a handle from the pool made by StreamSound_Open. The play, pause and volume calls pass
 * through to the handle's sound and ignore null handles.
 */
#include "engine/shell/streamsound.h"

#include <cstdio>
#include <initializer_list>

#include "engine/core/list.h"
#include "engine/shell/sound.h"
#include "engine/shell/win.h"

namespace {

// Open from StreamSound_Open to StreamSound_Close.
ObjectList* g_handles;

} // namespace

void StreamSound_Open()
{
    if (g_handles == nullptr) g_handles = List_Create(sizeof(StreamSound), 4);
}

// Releases the handle pool without calling Sound_Destroy, so handles go through StreamSound_Free
// before this.
void StreamSound_Close() { List_Destroy(&g_handles); }

int32_t StreamSound_FindFile(char* out, const char* name, const char* extension, int32_t disc, int32_t parent)
{
    if (out == nullptr || name == nullptr || extension == nullptr) return 0;
    char prefix[MAX_PATH] = "";
    // The disc flag wins when both flags are 1. With only the parent flag, "menu" and "wav" give
    // "..\Streams\menu.wav".
    if (disc == 1)
        std::snprintf(prefix, sizeof prefix, "%s:\\", Win_GetDiscPath());
    else if (parent == 1)
        std::snprintf(prefix, sizeof prefix, "..\\");
    const int n = std::snprintf(out, MAX_PATH, "%sStreams\\%s.%s", prefix, name, extension);
    // snprintf returns the length it wanted, so a value of MAX_PATH or more means the path was cut
    // short.
    if (n < 0 || n >= MAX_PATH) return 0;
    crt::FILE* file = crt::fopen(out, "rb");
    if (file == nullptr) return 0;
    crt::fclose(file);
    return 1;
}

namespace {

// Where the stream of the name is found, in `path`; false when nowhere.
bool Find(char* path, const char* name)
{
    static const struct {
        int32_t disc, parent;
    } kPlaces[] = {{0, 0}, {0, 1}, {1, 0}};
    // Both extensions are tried in one place before the next, so a "wav" here beats a "dwf" one
    // folder up.
    for (const auto& place : kPlaces)
        for (const char* extension : {"dwf", "wav"})
            if (StreamSound_FindFile(path, name, extension, place.disc, place.parent)) return true;
    return false;
}

} // namespace

int32_t StreamSound_IsThere(const char* name)
{
    char path[MAX_PATH];
    return name != nullptr && Find(path, name) ? 1 : 0;
}

StreamSound* StreamSound_Load(const char* name, int32_t looping)
{
    char path[MAX_PATH];
    if (name == nullptr || !Find(path, name) || g_handles == nullptr) return nullptr;
    SoundBuffer* sound = Sound_Load(path, looping ? SOUND_LOAD_STREAMED | SOUND_LOAD_RESTART : SOUND_LOAD_STREAMED);
    if (sound == nullptr) return nullptr; // the sound layer told why
    auto* handle = static_cast<StreamSound*>(List_Alloc(g_handles));
    if (handle == nullptr) {
        Sound_Destroy(&sound);
        return nullptr;
    }
    handle->sound = sound;
    return handle;
}

void StreamSound_Play(StreamSound** handle)
{
    if (handle != nullptr && *handle != nullptr) Sound_Start((*handle)->sound, 0);
}

void StreamSound_Pause(StreamSound** handle, int32_t pause)
{
    if (handle != nullptr && *handle != nullptr) Sound_Pause((*handle)->sound, pause);
}

void StreamSound_SetVolume(StreamSound** handle, float volume)
{
    if (handle != nullptr && *handle != nullptr) Sound_SetVolume((*handle)->sound, volume);
}

// Takes the handle itself, so the caller's variable keeps its old value and must not be used
// again.
void StreamSound_Free(StreamSound* handle)
{
    if (handle == nullptr || g_handles == nullptr) return;
    Sound_Destroy(&handle->sound);
    List_Free(g_handles, handle);
}
