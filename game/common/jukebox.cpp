#include "game/common/jukebox.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/file.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/shell/state.h"
#include "engine/shell/streamsound.h"
#include "engine/core/string.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vielement.h"
#include "render/core/filesys.h"

namespace {

constexpr int32_t kShowState = kViStateCustom;
constexpr int32_t kIdleState = kViStateInactive;
constexpr int32_t kTextLine = 260;

// Program lifetime once set up; absent without tracks.
struct Jukebox {
    int32_t enabled;
    JukeboxTrack* first;
    JukeboxTrack* last;
    int32_t count;
    float volume;
    JukeboxTrack* current;
    // Display: the track seen by the previous call, the time left and the
    // game time it was last counted down at (every element of the page that
    // shows the track calls in each frame; the time passes once a frame).
    JukeboxTrack* shown;
    float timer;
    float countedAt;
    int32_t endedThen; // the count reached 0 at countedAt
}* g_jukebox = nullptr;

uint32_t NameHash(const char* text) { return String_Hash(text, 0, 1); }

// A line of a track text without its CR and LF, cut to the field size.
// One line of a track text; false when the file ends before it or it holds
// control characters (what a cut or damaged file gives).
bool ReadLine(const GrFileFunctions* fns, void* file, char* out)
{
    char line[kTextLine] = {};
    out[0] = '\0';
    if (fns->readLine(line, kTextLine, file) == nullptr) return false;
    line[std::strcspn(line, "\r\n")] = '\0';
    for (const char* c = line; *c != '\0'; ++c)
        if ((static_cast<unsigned char>(*c) < 0x20 && *c != '\t') || *c == 0x7F) return false;
    std::snprintf(out, JUKEBOX_TEXT_SIZE, "%s", line);
    return true;
}

// A track text: three lines, the track's key, its artist and its title. One
// that is missing, cut or damaged is told of and the track plays unnamed.
void ReadTrackText(JukeboxTrack* track)
{
    char path[kTextLine];
    std::snprintf(path, sizeof path, "Streams\\%s.txt", track->name);
    // The system functions the file layer kept: track texts lie in the
    // working folder, never in the archives.
    const GrFileFunctions* fns = File_GetOriginalFunctions();
    if (fns == nullptr || fns->open == nullptr) return;
    void* file = fns->open(path, "r");
    if (file == nullptr) {
        std::fprintf(stderr, "Jukebox_Init: %s is missing; the track plays without a name\n", path);
        return;
    }
    char key[JUKEBOX_TEXT_SIZE];
    const bool whole =
        ReadLine(fns, file, key) && ReadLine(fns, file, track->artist) && ReadLine(fns, file, track->title);
    fns->close(file);
    if (!whole) {
        std::fprintf(stderr,
                     "Jukebox_Init: %s is cut short or holds control characters; the track plays without a name\n",
                     path);
        track->artist[0] = track->title[0] = '\0';
        return;
    }
    track->key = NameHash(key);
}

void Pause(JukeboxTrack* track)
{
    if (track != nullptr && track->started) StreamSound_Pause(&track->sound, 1);
}

void Step(bool forward)
{
    if (g_jukebox == nullptr || !Jukebox_AnyPlayable() || g_jukebox->current == nullptr) return;
    JukeboxTrack* t = forward ? g_jukebox->current->next : g_jukebox->current->previous;
    if (t == nullptr) return;
    Pause(g_jukebox->current);
    for (;;) {
        if (t->playable) break;
        JukeboxTrack* further = forward ? t->next : t->previous;
        if (further == nullptr) break;
        t = further;
    }
    if (t->playable) g_jukebox->current = t;
    Jukebox_Play();
}

// The interface library's calling convention: (text, element, user value).
uint32_t UpdateDisplayCallback(char* text, void* element, uintptr_t)
{
    return static_cast<uint32_t>(Jukebox_UpdateDisplay(text, element));
}

uint32_t ArtistCallback(char* text, void*, uintptr_t) { return static_cast<uint32_t>(Jukebox_GetArtistName(text)); }

uint32_t TitleCallback(char* text, void*, uintptr_t) { return static_cast<uint32_t>(Jukebox_GetTrackName(text)); }

// Frees the jukebox's own records. A jukebox left from an earlier start
// whose engine closed without the game's exit holds streams that went with
// the engine's pools: those are not touched.
void Forget()
{
    if (g_jukebox == nullptr) return;
    for (JukeboxTrack* t = g_jukebox->first; t != nullptr;) {
        JukeboxTrack* next = t->next;
        Mem_Free(t->name);
        Mem_Free(t);
        t = next;
    }
    Mem_Free(g_jukebox);
    g_jukebox = nullptr;
}

} // namespace

void Jukebox_Init()
{
    Forget();
    g_jukebox = static_cast<Jukebox*>(Mem_CallocAligned(sizeof(Jukebox), 0));
    if (g_jukebox == nullptr) return;
    char name[32];
    for (int32_t n = 0;; ++n) {
        std::snprintf(name, sizeof name, "Music\\Track%.2d", n);
        StreamSound* sound = StreamSound_Load(name, 0);
        if (sound == nullptr && StreamSound_IsThere(name)) continue; // refused (and told of): the next plays
        if (sound == nullptr) break;
        auto* track = static_cast<JukeboxTrack*>(Mem_CallocAligned(sizeof(JukeboxTrack), 0));
        if (track == nullptr) {
            StreamSound_Free(sound);
            break;
        }
        track->sound = sound;
        track->name = Mem_StrDup(name);
        track->key = NameHash(name);
        track->playable = 1;
        track->previous = g_jukebox->last;
        if (g_jukebox->last != nullptr)
            g_jukebox->last->next = track;
        else
            g_jukebox->first = track;
        g_jukebox->last = track;
        ++g_jukebox->count;
        ReadTrackText(track);
    }
    if (g_jukebox->count == 0) {
        std::fprintf(stderr,
                     "%s: no music (no track from Streams\\Music\\Track00 on plays); the game plays without it\n",
                     __func__);
        Mem_Free(g_jukebox);
        g_jukebox = nullptr;
        return;
    }
    Jukebox_RegisterCallbacks();
    g_jukebox->enabled = 1;
}

void Jukebox_Shutdown()
{
    if (g_jukebox == nullptr) return;
    for (JukeboxTrack* t = g_jukebox->first; t != nullptr; t = t->next) StreamSound_Free(t->sound);
    Forget();
}

int32_t Jukebox_GetTrackCount() { return g_jukebox != nullptr ? g_jukebox->count : 0; }

JukeboxTrack* Jukebox_FindTrack(const char* name)
{
    if (g_jukebox == nullptr || name == nullptr) return nullptr;
    const uint32_t key = NameHash(name);
    for (JukeboxTrack* t = g_jukebox->first; t != nullptr; t = t->next)
        if (t->key == key) return t;
    return nullptr;
}

JukeboxTrack* Jukebox_GetTrack(int32_t index)
{
    if (g_jukebox == nullptr || index < 0) return nullptr;
    JukeboxTrack* t = g_jukebox->first;
    for (; t != nullptr && index > 0; --index) t = t->next;
    return t;
}

void Jukebox_SetPlayable(JukeboxTrack* track, int32_t playable)
{
    if (g_jukebox != nullptr && track != nullptr) track->playable = playable;
}

int32_t Jukebox_AnyPlayable()
{
    if (g_jukebox == nullptr) return 0;
    for (const JukeboxTrack* t = g_jukebox->first; t != nullptr; t = t->next)
        if (t->playable) return 1;
    return 0;
}

void Jukebox_PlayTrack(int32_t index)
{
    if (g_jukebox == nullptr || !Jukebox_AnyPlayable()) return;
    JukeboxTrack* chosen = nullptr;
    if (index == -1) {
        // At least one track is playable, so the draw ends.
        while (chosen == nullptr || !chosen->playable) {
            const float r = Maths_RandomRange(0.0f, static_cast<float>(g_jukebox->count));
            chosen = Jukebox_GetTrack(static_cast<int32_t>(std::floor(r)));
        }
    } else {
        chosen = Jukebox_GetTrack(index);
    }
    if (chosen == nullptr) return;
    Pause(g_jukebox->current);
    g_jukebox->current = chosen;
}

void Jukebox_PreviousTrack() { Step(false); }

void Jukebox_NextTrack() { Step(true); }

JukeboxTrack* Jukebox_GetCurrentTrack() { return g_jukebox != nullptr ? g_jukebox->current : nullptr; }

void Jukebox_RegisterCallbacks()
{
    ViCallback_Register("Jukebox_UpdateDisplay", UpdateDisplayCallback);
    ViCallback_Register("Jukebox_GetArtistName", ArtistCallback);
    ViCallback_Register("Jukebox_GetTrackName", TitleCallback);
}

void Jukebox_Play()
{
    if (g_jukebox == nullptr || g_jukebox->current == nullptr) return;
    JukeboxTrack* t = g_jukebox->current;
    if (!t->started) {
        StreamSound_Play(&t->sound);
        t->started = 1;
    }
    StreamSound_Pause(&t->sound, 0);
    t->paused = 0;
    StreamSound_SetVolume(&t->sound, g_jukebox->volume);
}

void Jukebox_Stop()
{
    if (g_jukebox == nullptr || g_jukebox->current == nullptr) return;
    JukeboxTrack* t = g_jukebox->current;
    if (!t->started) return;
    StreamSound_Pause(&t->sound, 1);
    t->paused = 1;
    StreamSound_SetVolume(&t->sound, g_jukebox->volume);
}

void Jukebox_SetVolume(float volume)
{
    if (g_jukebox == nullptr) return;
    g_jukebox->volume = volume;
    if (g_jukebox->current != nullptr) StreamSound_SetVolume(&g_jukebox->current->sound, volume);
}

float Jukebox_GetVolume() { return g_jukebox != nullptr ? g_jukebox->volume : 0.0f; }

int32_t Jukebox_GetArtistName(char* buffer)
{
    const JukeboxTrack* t = Jukebox_GetCurrentTrack();
    std::snprintf(buffer, JUKEBOX_TEXT_SIZE, "%s", t != nullptr ? t->artist : "");
    return 1;
}

int32_t Jukebox_GetTrackName(char* buffer)
{
    const JukeboxTrack* t = Jukebox_GetCurrentTrack();
    std::snprintf(buffer, JUKEBOX_TEXT_SIZE, "%s", t != nullptr ? t->title : "");
    return 1;
}

int32_t Jukebox_UpdateDisplay(const char* argument, void* element)
{
    if (g_jukebox == nullptr) return 1;
    const float seconds = argument != nullptr ? static_cast<float>(std::atof(argument)) : 0.0f;
    const float now = State_GetTotalTime();
    if (g_jukebox->current != g_jukebox->shown) {
        g_jukebox->timer = seconds;
        g_jukebox->countedAt = now;
        g_jukebox->endedThen = 0;
    } else if (g_jukebox->timer > 0.0f && now != g_jukebox->countedAt) {
        g_jukebox->timer = std::fmax(g_jukebox->timer - State_GetFrameTime(), 0.0f);
        g_jukebox->countedAt = now;
        g_jukebox->endedThen = g_jukebox->timer <= 0.0f;
    }
    // Shown after a change, while time is left, and through the frame the
    // time ran out in.
    const bool show = g_jukebox->current != g_jukebox->shown || g_jukebox->timer > 0.0f ||
                      (g_jukebox->endedThen && now == g_jukebox->countedAt);
    ViElement_SetState(static_cast<ViElement*>(element), show ? kShowState : kIdleState);
    g_jukebox->shown = g_jukebox->current;
    return 1;
}
