/*
 * Plays sound effects and streamed tracks through DirectSound. Sound_Load turns a RIFF/WAVE file
 * into a named, reference-counted record; Sound_PlayEx duplicates its buffer into an instance,
 * while a stream keeps its file open and refills a looping buffer half by half. The shared state
 * sits in g_sound, which Sound_Open builds and Sound_Close empties. Sound_Update has to run
 * regularly: it removes finished sounds, retries pending starts, refills streams, applies a
 * changed master volume and moves placed sounds toward the level and pan their listeners give.
 */
#include "engine/shell/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/shell/app.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/namedlist.h"
#include "engine/core/string.h"
#include "engine/shell/win.h"

namespace {

constexpr int kListeners = 4;
// Levels below this count as zero.
constexpr float kSilent = 0.00001f;
constexpr float kReferenceDistance = 30.0f; // a source this far away plays at full level
// DirectSound refuses SetFrequency, SetPan and SetVolume on a buffer that was not created with the
// matching control flag.
constexpr uint32_t kBufferFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
constexpr uint32_t kPrimaryFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
// Makes the next Sound_Update send each record's stored level again.
constexpr uint32_t kVolumesToApply = 0x4;
// Set along with kVolumesToApply when the master level changes. Until the next update clears it,
// ApplyVolume just stores levels for sounds that are not streams.
constexpr uint32_t kMasterChanged = 0x8;
constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

struct SoundDevice {
    GUID guid;
    char description[128];
    // Nonzero for the entry listed without a GUID, which is the default device.
    uint32_t noGuid;
};

// Open from Sound_Open to Sound_Close.
struct SoundState {
    IDirectSound* device;
    IDirectSoundBuffer* primary;
    IDirectSound3DListener* listener;
    DS3DLISTENER listenerParameters;
    DSCAPS caps;
    ObjectList* sounds;
    ObjectList* streams;
    NamedList* names;
    // Head of a doubly linked list of sounds started through Sound_PlayBuffer; streams are not put
    // on it.
    SoundBuffer* playing;
    // A null slot is unused and is skipped by the positional update.
    Frame* listeners[kListeners];
    int32_t table[256];
    float master;
    float referenceDistance;
    uint32_t flags;
    SoundDevice* devices;
    int32_t deviceCount;
};

// Settings that outlive an open/close.
struct SoundHooks {
    SoundFinishedFn finished;
    void* finishedData;
    SoundFramePositionFn position;
    SoundFrameMatrixFn matrix;
};

SoundState g_sound;
SoundHooks g_hooks;

// Fills an exponential curve from 0 to about 10000, in DirectSound's hundredths of a decibel.
// Entry 0 is 10240 / 256 - 40 = 0, entry 128 is 10240 / 16 - 40 = 600 and entry 255 is 9980. The
// subtracted 40 is what brings the first entry to exactly 0.
void BuildTable()
{
    for (int i = 0; i < 256; ++i)
        g_sound.table[i] = static_cast<int32_t>(10240.0 / std::pow(2.0, (1.0 - i / 256.0) * 8.0) - 40.0);
}

int32_t TableValue(float magnitude)
{
    const int i = std::clamp(static_cast<int>(magnitude * 255.0f), 0, 255);
    return g_sound.table[i];
}

// Enumeration callback that appends one device to a growing array; returning FALSE ends the
// enumeration. The block's size is checked as well as the pointer, so a block that did not grow is
// not written past its end.
BOOL CollectDevice(GUID* guid, const char* description, const char*, void*)
{
    const int32_t n = g_sound.deviceCount;
    auto* grown = static_cast<SoundDevice*>(
        Mem_ResizeZeroed(g_sound.devices, 4, sizeof(SoundDevice) * static_cast<size_t>(n + 1)));
    if (grown == nullptr || Mem_GetSize(grown) < sizeof(SoundDevice) * static_cast<size_t>(n + 1)) return FALSE;
    g_sound.devices = grown;
    SoundDevice& d = grown[n];
    if (guid != nullptr) d.guid = *guid;
    d.noGuid = guid == nullptr ? 1 : 0;
    // Copies at most 127 characters and relies on the zeroed growth of the array for the
    // terminator of a longer text.
    std::strncpy(d.description, description != nullptr ? description : "", sizeof d.description - 1);
    g_sound.deviceCount = n + 1;
    return TRUE;
}

float ClampLevel(float v)
{
    if (v > 1.0f) return 1.0f;
    // Written as a negated comparison so that a NaN also becomes 0.
    if (!(v >= kSilent)) return 0.0f;
    return v;
}

// Stores the level and sends it to the buffer (see the header's table).
void ApplyVolume(SoundBuffer* sound, float level)
{
    const float v = ClampLevel(level);
    sound->volume = v;
    float x = v;
    if (sound->stream == nullptr) {
        // A loaded sound is the pattern its instances are copied from, so its level is stored and
        // not sent. While a master change is pending nothing is sent either, as the next update
        // sends the stored level with the new master.
        if ((sound->flags & SOUND_LOADED) != 0 || (g_sound.flags & kMasterChanged) != 0) return;
        x = g_sound.master * v;
    }
    sound->buffer->SetVolume(Sound_LevelToVolume(x));
}

void Link(SoundBuffer* sound)
{
    sound->previous = nullptr;
    sound->next = g_sound.playing;
    if (g_sound.playing != nullptr) g_sound.playing->previous = sound;
    g_sound.playing = sound;
}

// Does nothing for a record that is not on the list. A null `previous` alone does not tell,
// because the head has one too, so the head is compared as well.
void Unlink(SoundBuffer* sound)
{
    const bool linked = sound->previous != nullptr || g_sound.playing == sound;
    if (!linked) return;
    if (sound->previous != nullptr)
        sound->previous->next = sound->next;
    else
        g_sound.playing = sound->next;
    if (sound->next != nullptr) sound->next->previous = sound->previous;
    sound->next = sound->previous = nullptr;
}

// Returns a record and everything it holds.
void FreeRecord(SoundBuffer* sound)
{
    // Unlinking comes first, so that the playing list does not keep a pointer to a freed record.
    Unlink(sound);
    if (sound->stream != nullptr) {
        if (sound->stream->file) mmioClose(sound->stream->file, 0);
        List_Free(g_sound.streams, sound->stream);
    }
    if (sound->extra != nullptr) sound->extra->Release();
    if (sound->buffer != nullptr) sound->buffer->Release();
    List_Free(g_sound.sounds, sound);
}

// Reads `size` bytes of stream data into dst (restarting at the data start
// when the sound restarts); the bytes read.
bool ReadPart(SoundBuffer* sound, uint8_t* dst, uint32_t size, uint32_t* got)
{
    SoundStream* s = sound->stream;
    HMMIO file = s != nullptr ? s->file : HMMIO{};
    *got = 0;
    uint32_t read = 0;
    if (s == nullptr) return false;
    // A read that stops at the end of the data chunk still succeeds, with fewer bytes than asked;
    // false means that the file gave less than the chunk promised.
    if (!Sound_WavRead(file, size, dst, &s->data, &read)) return false;
    *got = read;
    // Fills the rest of the part from the start of the data, so a restarting sound has no gap at
    // the seam. With 100 bytes left and 400 wanted, 300 come from the beginning.
    if (read < size && (sound->flags & SOUND_RESTART) != 0) {
        if (!Sound_WavFindData(file, &s->data, &s->riff)) return false;
        uint32_t more = 0;
        if (!Sound_WavRead(file, size - read, dst + read, &s->data, &more)) return false;
        *got = read + more;
    }
    return true;
}

// The distance a listener hears a source at, from the source's position r
// in the listener's space: sounds to the side, behind and above or below
// count as farther away. `pan` receives the source's direction across.
float EffectiveDistance(const GrV3d& r, float* pan)
{
    const float d = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    *pan = 0.0f;
    if (!(d > 0.0f)) return 0.0f;
    const float ux = r.x / d, uy = r.y / d, uz = r.z / d;
    *pan = std::clamp(ux, -1.0f, 1.0f);
    const float k = 1.5f * ux;
    float e = d;
    // Sideways sources count as farther once |ux| passes 0.5. At 0.5 the factor is 0.75 + 0.25 =
    // 1, so there is no jump; directly to the side it is 1.75, and a source 10 away is heard as
    // 17.5.
    if (k < -0.75f || k > 0.75f) e = (std::fabs(k) - 0.75f + 1.0f) * d;
    // Adds up to a tenth for a source behind, where z is negative: 10 straight back becomes 11.
    // The last factor then reaches 3 for a source directly above or below.
    if (uz < 0.0f) e *= 1.0f - 0.1f * uz;
    return e * (2.0f * std::fabs(uy) + 1.0f);
}

// The level of the nearest effective distance: close sounds are pushed a
// little away, very far ones fall off twice as fast.
float LevelAt(float nearest, float reference)
{
    // Both bends meet the plain distance at their limits. A distance of 10 becomes (0.5 * 2 + 1) *
    // 10 = 20, while 20 stays 20; 500 stays 500, while 600 becomes 700. With a reference of 30,
    // the 700 gives a level of about 0.043.
    if (nearest < 20.0f)
        nearest = ((1.0f - 0.05f * nearest) * 2.0f + 1.0f) * nearest;
    else if (nearest >= 500.0f)
        nearest = 2.0f * nearest - 500.0f;
    return ClampLevel(nearest > 0.0f ? reference / nearest : 1.0f);
}

// Moves a placed sound toward the level and pan that its source's position gives. The nearest
// listener decides the level. Sounds without a source are left alone, and so is everything until
// the frame queries are set.
void PositionalUpdate(SoundBuffer* sound, float dt)
{
    if (sound->source == nullptr || g_hooks.position == nullptr || g_hooks.matrix == nullptr) return;
    // Also the upper limit of the distance, and what is used when no listener is set, which makes
    // the sound almost silent.
    float nearest = 100000.0f;
    float pan = 0.0f;
    int n = 0;
    GrV3d s{};
    g_hooks.position(sound->source, &s);
    for (Frame* listener : g_sound.listeners) {
        if (listener == nullptr) continue;
        Matrix4 world{}, inverse{};
        g_hooks.matrix(listener, &world);
        // A listener whose matrix has no inverse is skipped, since its local space cannot be
        // computed.
        if (!Maths_Matrix4Invert(&inverse, &world)) continue;
        GrV3d r{};
        Maths_Matrix4TransformPoint(&r, &inverse, &s);
        nearest = std::min(nearest, EffectiveDistance(r, &pan));
        ++n;
    }
    // With several listeners there is no single left and right, so the sound is centred.
    if (n > 1) pan = 0.0f;
    const float v = LevelAt(nearest, g_sound.referenceDistance);
    // Each update covers a share of 10 * dt of the remaining way: a fifth at dt = 0.02, all of it
    // from 0.1 on. The limit of 1 keeps a long frame from overshooting.
    const float t = std::min(10.0f * dt, 1.0f);
    const float smoothPan = sound->lastPan + (pan - sound->lastPan) * t;
    const float smoothVolume = sound->lastVolume + (v - sound->lastVolume) * t;
    sound->buffer->SetPan(Sound_PanToDirectSound(std::clamp(smoothPan, -1.0f, 1.0f)));
    ApplyVolume(sound, smoothVolume * sound->scale3D);
    sound->lastPan = smoothPan;
    // Kept without the 3D scale, so that the scale is not multiplied in again at the next update.
    sound->lastVolume = smoothVolume;
}

// Either refills the half that the cursors have left or, once the data has ended, stops the buffer
// when the play cursor reaches the end. It must run at least once while the cursors cross a half,
// otherwise old samples are heard again.
void StreamUpdate(SoundBuffer* sound)
{
    SoundStream* s = sound->stream;
    DWORD status = 0;
    if (FAILED(sound->buffer->GetStatus(&status)) || (status & DSBSTATUS_PLAYING) == 0) return;
    DWORD play = 0, write = 0;
    if (FAILED(sound->buffer->GetCurrentPosition(&play, &write))) return;
    if ((sound->flags & SOUND_DATA_ENDED) != 0) {
        const uint32_t e = s->endPosition, last = s->lastPlay;
        // True while the cursor is still beyond the end position from before and has yet to wrap.
        // With the end at 100, moving from 700 to 800 plays on; moving from 900 to 120 has wrapped
        // and passed the end, so the buffer stops.
        const bool alreadyPast = e <= last && last <= play;
        if (!alreadyPast && play >= e) sound->buffer->Stop();
    } else {
        DSBCAPS caps{};
        caps.dwSize = sizeof caps;
        if (SUCCEEDED(sound->buffer->GetCaps(&caps))) {
            const DWORD half = caps.dwBufferBytes / 2;
            const bool second = (sound->flags & SOUND_FILL_SECOND) != 0;
            // SOUND_FILL_SECOND names the half to fill next. Both cursors must be in the other
            // half, because the region between play and write may not be overwritten.
            if ((second && play < half && write < half) || (!second && play >= half && write >= half))
                Sound_FillBuffer(sound);
        }
    }
    s->lastPlay = play;
}

int32_t UpdateRecord(void* entry, void* data)
{
    auto* sound = static_cast<SoundBuffer*>(entry);
    const float dt = *static_cast<float*>(data);
    // Counts down to exactly 0, which Sound_PlayEx tests for. A hold of 0.05 with dt = 0.1 first
    // becomes -0.05, which still blocks playing, and is set to 0 by the next update.
    if (sound->hold <= 0.0f)
        sound->hold = 0.0f;
    else
        sound->hold -= dt;
    // A start that fails stays pending and is tried again at the next update.
    if ((sound->flags & SOUND_START_PENDING) != 0 && Sound_PlayBuffer(sound)) sound->flags &= ~SOUND_START_PENDING;
    // Comes before the positional update, so that a placed sound ends the frame at its positional
    // level.
    if ((g_sound.flags & kVolumesToApply) != 0) ApplyVolume(sound, sound->volume);
    if (sound->stream != nullptr) StreamUpdate(sound);
    PositionalUpdate(sound, dt);
    return 0;
}

// Carries the arguments of Sound_PauseInstances and Sound_DestroyInstances through List_ForEach's
// single data pointer.
struct InstanceWalk {
    bool pause;
    void (*callback)(SoundBuffer*, void*);
    void* data;
};

int32_t PauseInstance(void* entry, void* data)
{
    auto* sound = static_cast<SoundBuffer*>(entry);
    if ((sound->flags & SOUND_LOADED) == 0 && sound->stream == nullptr)
        Sound_Pause(sound, static_cast<InstanceWalk*>(data)->pause ? 1 : 0);
    return 0;
}

// Leaves loaded sounds, looping instances and streams alone. The callback runs while the record is
// still whole. The entry is freed during the walk, so this relies on List_ForEach allowing that
// for the current entry.
int32_t DestroyInstance(void* entry, void* data)
{
    auto* sound = static_cast<SoundBuffer*>(entry);
    const auto* walk = static_cast<InstanceWalk*>(data);
    if ((sound->flags & (SOUND_LOADED | SOUND_LOOPING)) != 0 || sound->stream != nullptr) return 0;
    if (walk->callback != nullptr) walk->callback(sound, walk->data);
    Sound_Destroy(&sound);
    return 0;
}

// Frees a record whatever its reference count; Sound_Close uses it because the name list is
// dropped as well.
int32_t DestroyAny(void* entry, void*)
{
    FreeRecord(static_cast<SoundBuffer*>(entry));
    return 0;
}

} // namespace

void Sound_SetFrameQueries(SoundFramePositionFn position, SoundFrameMatrixFn matrix)
{
    g_hooks.position = position;
    g_hooks.matrix = matrix;
}

void Sound_SetFinishedCallback(SoundFinishedFn callback, void* data)
{
    g_hooks.finished = callback;
    g_hooks.finishedData = data;
}

// Full level gives 0 and lower levels give negative values: 0.5 looks up entry 127 and gives -586,
// and 0 gives -9980.
LONG Sound_LevelToVolume(float level)
{
    const float d = level - 1.0f;
    const int32_t v = TableValue(std::fabs(d));
    return d < 0.0f ? -v : v;
}

// Uses the volume curve for both sides: the sign picks the side, negative being left, and the size
// is how far the other channel is lowered.
LONG Sound_PanToDirectSound(float pan)
{
    const int32_t v = TableValue(std::fabs(pan));
    return pan < 0.0f ? -v : v;
}

// Gives the level and pan of one listener without the smoothing over time; `r` is the source's
// position in the listener's space.
void Sound_PositionalLevel(const GrV3d* r, float* volume, float* pan)
{
    const float e = EffectiveDistance(*r, pan);
    *volume = LevelAt(std::min(100000.0f, e), kReferenceDistance);
}

// Returns 0 when there is no device or the lists cannot be made, and 1 otherwise. The listener may
// still be null after a 1, since the later steps return early on failure.
int32_t Sound_Open()
{
    Sound_Close();
    BuildTable();
    g_sound.referenceDistance = kReferenceDistance;
    g_sound.master = 1.0f;
    DirectSoundEnumerateA(CollectDevice, nullptr);

    int32_t choice = 0;
    int32_t count = 0;
    char** words = App_GetArgs(&count);
    if (words != nullptr) String_GetIntOption(count, words, 0, "SoundDevice", &choice, nullptr);
    const GUID* guid = nullptr;
    // Option 0, an index past the list or an entry without a GUID leaves the pointer null, which
    // selects the default device.
    if (choice > 0 && choice < g_sound.deviceCount && !g_sound.devices[choice].noGuid)
        guid = &g_sound.devices[choice].guid;
    if (FAILED(DirectSoundCreate(guid, &g_sound.device, nullptr))) {
        g_sound.device = nullptr;
        return 0;
    }
    g_sound.sounds = List_Create(sizeof(SoundBuffer), 4);
    g_sound.streams = List_Create(sizeof(SoundStream), 4);
    g_sound.names = NamedList_Create();
    if (g_sound.sounds == nullptr || g_sound.streams == nullptr || g_sound.names == nullptr) {
        Sound_Close();
        return 0;
    }

    // Failures from here on stop the start-up with the device kept.
    g_sound.caps.dwSize = sizeof g_sound.caps;
    g_sound.device->GetCaps(&g_sound.caps);
    const MainWindowInfo* info = Win_GetMainWindowInfo();
    if (FAILED(g_sound.device->SetCooperativeLevel(info != nullptr ? info->window : HWND{}, DSSCL_PRIORITY))) return 1;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = kPrimaryFlags;
    if (FAILED(g_sound.device->CreateSoundBuffer(&desc, &g_sound.primary, nullptr))) return 1;
    // 16-bit stereo at 44100 Hz: 2 channels of 2 bytes make blocks of 4, and 44100 * 4 = 176400
    // bytes per second.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    if (FAILED(g_sound.primary->SetFormat(&format))) return 1;
    void* listener = nullptr;
    if (FAILED(g_sound.primary->QueryInterface(IID_IDirectSound3DListener, &listener))) return 1;
    g_sound.listener = static_cast<IDirectSound3DListener*>(listener);
    g_sound.listenerParameters.dwSize = sizeof g_sound.listenerParameters;
    g_sound.listener->GetAllParameters(&g_sound.listenerParameters);
    return 1;
}

// Can be called on a partly opened state, as each member is tested. Records go first, because
// freeing them needs the stream list and releases buffers that belong to the device. The listener
// slots and the master level are reset too, while the callbacks in g_hooks stay.
void Sound_Close()
{
    if (g_sound.sounds != nullptr) {
        List_ForEach(g_sound.sounds, DestroyAny, nullptr);
        List_Destroy(&g_sound.sounds);
    }
    if (g_sound.streams != nullptr) List_Destroy(&g_sound.streams);
    if (g_sound.names != nullptr) NamedList_Destroy(&g_sound.names);
    if (g_sound.listener != nullptr) g_sound.listener->Release();
    if (g_sound.primary != nullptr) g_sound.primary->Release();
    if (g_sound.device != nullptr) g_sound.device->Release();
    Mem_Free(g_sound.devices);
    g_sound = SoundState{};
}

int32_t Sound_HasDevice() { return g_sound.device != nullptr && g_sound.sounds != nullptr ? 1 : 0; }

// Tells whether a file of the same name ending in "dwf" exists: "horn.wav" looks for "horn.dwf".
// The last three characters are replaced whatever they are, and a name already ending in "dwf"
// gives 0.
int32_t Sound_HasDwf(const char* name)
{
    const size_t n = name != nullptr ? std::strlen(name) : 0;
    if (n < 3 || strcasecmp(name + n - 3, "dwf") == 0) return 0;
    char swapped[1024];
    if (n >= sizeof swapped) return 0;
    std::memcpy(swapped, name, n - 3);
    std::memcpy(swapped + n - 3, "dwf", 4);
    void* file = File_Open(swapped, "rb");
    if (file == nullptr) return 0;
    File_Close(file);
    return 1;
}

/*
 * A RIFF/WAVE file: the chunk "RIFF" with form type "WAVE" holding
 *   "fmt "  at least 16 bytes: format tag u16, channels u16, samples per
 *           second u32, average bytes per second u32, block align u16, bits
 *           per sample u16; formats other than PCM (tag 1) continue with an
 *           extra-byte count u16 and that many bytes
 *   "data"  the samples
 * in any order among other chunks. Every chunk must fit inside its parent.
 */
int32_t Sound_WavReadFormat(HMMIO handle, WAVEFORMATEX** format, MMCKINFO* riff)
{
    *format = nullptr;
    if (mmioDescend(handle, riff, nullptr, 0) != MMSYSERR_NOERROR || riff->ckid != FOURCC_RIFF ||
        riff->fccType != kWave)
        return 0;
    MMCKINFO fmt{};
    fmt.ckid = kFmt;
    if (mmioDescend(handle, &fmt, riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR || fmt.cksize < 16) return 0;
    uint8_t head[16];
    if (mmioRead(handle, reinterpret_cast<char*>(head), 16) != 16) return 0;
    WAVEFORMATEX base{};
    std::memcpy(&base, head, 16);
    WAVEFORMATEX* result = nullptr;
    if (base.wFormatTag == WAVE_FORMAT_PCM) {
        result = static_cast<WAVEFORMATEX*>(Mem_CallocAligned(sizeof(WAVEFORMATEX), 4));
        if (result == nullptr) return 0;
        *result = base;
        result->cbSize = 0;
    } else {
        uint16_t extra = 0;
        // Other formats need 16 + 2 bytes before their extra data, and the extra count must fit in
        // what is left of the chunk, so a false count cannot read into the next one.
        if (fmt.cksize < 18 || mmioRead(handle, reinterpret_cast<char*>(&extra), 2) != 2 || extra > fmt.cksize - 18)
            return 0;
        result = static_cast<WAVEFORMATEX*>(Mem_CallocAligned(sizeof(WAVEFORMATEX) + extra, 4));
        if (result == nullptr) return 0;
        *result = base;
        result->cbSize = extra;
        if (mmioRead(handle, reinterpret_cast<char*>(result) + sizeof(WAVEFORMATEX), extra) != extra) {
            Mem_Free(result);
            return 0;
        }
    }
    if (mmioAscend(handle, &fmt, 0) != MMSYSERR_NOERROR) {
        Mem_Free(result);
        return 0;
    }
    *format = result;
    return 1;
}

// Goes back to the first chunk, 4 bytes past the data offset to step over the form type, so the
// order of the chunks does not matter. As this also restores the remaining byte count in `data`,
// it serves to rewind a stream.
int32_t Sound_WavFindData(HMMIO handle, MMCKINFO* data, const MMCKINFO* riff)
{
    if (mmioSeek(handle, static_cast<LONG>(riff->dwDataOffset + 4), SEEK_SET) < 0) return 0;
    data->ckid = kData;
    return mmioDescend(handle, data, riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR ? 1 : 0;
}

// With `plainFile` the multimedia library opens the path itself; otherwise the reads go through
// the engine's File_ functions. On failure the file is closed and both outputs are null.
int32_t Sound_WavOpen(const char* name, HMMIO* handle, WAVEFORMATEX** format, MMCKINFO* riff, int32_t plainFile)
{
    *handle = nullptr;
    *format = nullptr;
    MMIOINFO info{};
    if (!plainFile) info.pIOProc = Sound_MmioFileProc;
    *handle = mmioOpenA(name, &info, MMIO_ALLOCBUF | MMIO_READ);
    if (!*handle) return 0;
    MMCKINFO data{};
    if (!Sound_WavReadFormat(*handle, format, riff) || !Sound_WavFindData(*handle, &data, riff)) {
        Mem_Free(*format);
        *format = nullptr;
        Sound_WavClose(handle);
        return 0;
    }
    return 1;
}

// Copies straight out of the mmio buffer. `data->cksize` is the count still unread and shrinks
// with each call, so the next call continues. With 300 bytes left and 1000 asked for, it reads 300
// and returns 1; callers must compare `read` to notice the end.
int32_t Sound_WavRead(HMMIO handle, uint32_t size, uint8_t* destination, MMCKINFO* data, uint32_t* read)
{
    *read = 0;
    const uint32_t n = std::min(size, data->cksize);
    data->cksize -= n;
    MMIOINFO info{};
    if (mmioGetInfo(handle, &info, 0) != MMSYSERR_NOERROR) return 0;
    uint32_t done = 0;
    while (done < n) {
        if (info.pchNext == info.pchEndRead) {
            // An advance that brings no new bytes means the end of the file; without this test the
            // loop would not finish on a cut file.
            if (mmioAdvance(handle, &info, MMIO_READ) != MMSYSERR_NOERROR || info.pchNext == info.pchEndRead) break;
        }
        const uint32_t take = std::min<uint32_t>(n - done, static_cast<uint32_t>(info.pchEndRead - info.pchNext));
        std::memcpy(destination + done, info.pchNext, take);
        info.pchNext += take;
        done += take;
    }
    // Hands the moved read pointer back to the library; without it the next read would return the
    // same bytes.
    mmioSetInfo(handle, &info, 0);
    *read = done;
    return done == n ? 1 : 0;
}

void Sound_WavClose(HMMIO* handle)
{
    if (handle != nullptr && *handle) {
        mmioClose(*handle, 0);
        *handle = nullptr;
    }
}

// Lets the multimedia library read through the engine's file functions. The file pointer travels
// in adwInfo[0] from open to close, and lDiskOffset has to follow each read and seek, since the
// library relies on the procedure to keep it.
LRESULT Sound_MmioFileProc(MMIOINFO* info, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    void* file = reinterpret_cast<void*>(info->adwInfo[0]);
    switch (message) {
    case MMIOM_OPEN:
        file = File_Open(reinterpret_cast<const char*>(lParam1), "rb");
        info->adwInfo[0] = reinterpret_cast<ULONG_PTR>(file);
        info->lDiskOffset = 0;
        return file != nullptr ? MMSYSERR_NOERROR : MMIOERR_CANNOTOPEN;
    case MMIOM_CLOSE:
        File_Close(file);
        info->adwInfo[0] = 0;
        return 0;
    case MMIOM_READ: {
        const size_t n = File_Read(reinterpret_cast<void*>(lParam1), 1, static_cast<size_t>(lParam2), file);
        info->lDiskOffset += static_cast<LONG>(n);
        return static_cast<LRESULT>(n);
    }
    case MMIOM_SEEK:
        if (File_Seek(file, static_cast<long>(lParam1), static_cast<int>(lParam2)) != 0) return -1;
        info->lDiskOffset = static_cast<LONG>(File_Tell(file));
        return info->lDiskOffset;
    default: return 0;
    }
}

// Fills the half that SOUND_FILL_SECOND names and flips the flag for the next call. The second
// half takes the odd byte of an odd size: 1001 bytes split into 500 and 501.
int32_t Sound_FillBuffer(SoundBuffer* sound)
{
    if (sound == nullptr || sound->buffer == nullptr || sound->stream == nullptr) return 0;
    DSBCAPS caps{};
    caps.dwSize = sizeof caps;
    if (FAILED(sound->buffer->GetCaps(&caps))) return 0;
    const DWORD half = caps.dwBufferBytes / 2;
    DWORD offset = 0, bytes = half;
    if ((sound->flags & SOUND_FILL_SECOND) == 0) {
        sound->flags |= SOUND_FILL_SECOND;
    } else {
        sound->flags &= ~SOUND_FILL_SECOND;
        offset = half;
        bytes = caps.dwBufferBytes - half;
    }
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    // The locked range does not run past the buffer's end, so it comes back in one piece and
    // filling the first part is enough.
    if (FAILED(sound->buffer->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0))) return 0;
    auto* dst = static_cast<uint8_t*>(part1);
    uint32_t got = 0;
    const bool ok = ReadPart(sound, dst, bytes1, &got);
    if (got < bytes1) {
        // The data ended inside this part: the rest plays silence.
        WAVEFORMATEX format{};
        sound->buffer->GetFormat(&format, sizeof format, nullptr);
        // Silence is the middle value 128 for unsigned 8-bit samples and 0 for the other formats.
        std::memset(dst + got, format.wBitsPerSample == 8 ? 128 : 0, bytes1 - got);
        if (ok) {
            // Tells StreamUpdate where to stop. Data that ends exactly at a half's end is noticed
            // by the next fill, which reads 0 bytes and marks the start of that half.
            sound->stream->endPosition = offset + got;
            sound->flags |= SOUND_DATA_ENDED;
        }
    }
    if (FAILED(sound->buffer->Unlock(part1, bytes1, part2, bytes2))) return 0;
    return ok ? 1 : 0;
}

SoundBuffer* Sound_Load(const char* name, uint32_t flags)
{
    if (!Sound_HasDevice() || name == nullptr || *name == '\0') return nullptr;
    char path[1024];
    std::strncpy(path, name, sizeof path - 1);
    path[sizeof path - 1] = '\0';
    const size_t n = std::strlen(path);
    // A sound held under the name asked for was loaded from that file, as
    // no compressed twin was there then: found without looking for the twin
    // again (each look opens folders), as a sound played in a race does.
    if (void* found = NamedList_Find(g_sound.names, path, &flags)) return static_cast<SoundBuffer*>(found);
    if (Sound_HasDwf(path)) std::memcpy(path + n - 3, "dwf", 3);
    if (void* found = NamedList_Find(g_sound.names, path, &flags)) return static_cast<SoundBuffer*>(found);

    const bool streamed = (flags & SOUND_LOAD_STREAMED) != 0;
    HMMIO file;
    WAVEFORMATEX* format = nullptr;
    MMCKINFO riff{};
    // A sound that is there but cannot be played is told of once, by its
    // name and why; one that is not there is silent, as the lists of sounds
    // name more than every set holds (a streamed one was found by its
    // player before it came here).
    const char* why = nullptr;
    if (!Sound_WavOpen(path, &file, &format, &riff, streamed ? 1 : 0)) {
        if ((streamed || File_Exists(path)) && File_TellOnce(path))
            std::fprintf(stderr, "%s: %s is no PCM RIFF/WAVE file whose chunks fit; it is not heard\n", __func__, path);
        return nullptr;
    }
    MMCKINFO data{};
    // The fields are tested and combined below without being set first, so this relies on
    // List_Alloc giving out zeroed records.
    auto* sound = static_cast<SoundBuffer*>(List_Alloc(g_sound.sounds));
    bool ok = sound != nullptr && Sound_WavFindData(file, &data, &riff);
    DWORD size = data.cksize;
    if (ok && streamed) {
        sound->stream = static_cast<SoundStream*>(List_Alloc(g_sound.streams));
        ok = sound->stream != nullptr;
        // A stream is read as it plays: a file shorter than its data chunk
        // says (a cut copy) is refused now rather than ending early.
        if (ok) {
            // Measures the file by seeking to its end, then returns to the start of the samples.
            const LONG end = mmioSeek(file, 0, SEEK_END);
            ok = end >= 0 && uint64_t{data.dwDataOffset} + data.cksize <= static_cast<uint64_t>(end) &&
                 mmioSeek(file, static_cast<LONG>(data.dwDataOffset), SEEK_SET) >= 0;
            if (!ok) why = "is shorter than its data chunk says";
        }
        if (ok) {
            // From here on the record owns the file, and FreeRecord closes it.
            sound->stream->file = file;
            sound->stream->data = data;
            sound->stream->riff = riff;
            sound->flags |= SOUND_LOOPING;
            if ((flags & SOUND_LOAD_RESTART) != 0) sound->flags |= SOUND_RESTART;
            // Eight seconds, counted in 64 bits: a rate no device plays is
            // refused by the device's own limit, never wrapped into a small
            // buffer.
            const uint64_t bytes = uint64_t{8} * format->nAvgBytesPerSec;
            size = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
        }
    }
    if (ok) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = kBufferFlags;
        desc.dwBufferBytes = size;
        desc.lpwfxFormat = format;
        ok = SUCCEEDED(g_sound.device->CreateSoundBuffer(&desc, &sound->buffer, nullptr));
        if (!ok) why = "has a format the sound device does not play";
    }
    if (ok && !streamed) {
        // A whole sound is read at once; a file shorter than its data chunk
        // claims is refused rather than played with a stale tail.
        void* part1 = nullptr;
        void* part2 = nullptr;
        DWORD bytes1 = 0, bytes2 = 0;
        ok = SUCCEEDED(sound->buffer->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER));
        if (ok) {
            uint32_t read = 0;
            ok = Sound_WavRead(file, bytes1, static_cast<uint8_t*>(part1), &data, &read) != 0 && read == bytes1;
            if (!ok) why = "is shorter than its data chunk says";
            // Unlocks even after a failed read, and keeps that failure in the result.
            ok = SUCCEEDED(sound->buffer->Unlock(part1, bytes1, part2, bytes2)) && ok;
        }
        Sound_WavClose(&file);
    }
    Mem_Free(format);
    if (!ok) {
        if (why != nullptr && File_TellOnce(path))
            std::fprintf(stderr, "%s: %s %s; it is not heard\n", __func__, path, why);
        if (sound != nullptr) {
            // A stream refused before it took the file (one cut short)
            // leaves the file here to close.
            if (sound->stream == nullptr || sound->stream->file != file) Sound_WavClose(&file);
            FreeRecord(sound);
        } else {
            Sound_WavClose(&file);
        }
        return nullptr;
    }
    sound->scale3D = 1.0f;
    sound->volume = 1.0f;
    // Set at the very end, as it marks a record that the name list counts; a refused one is freed
    // directly without touching that list.
    sound->flags |= SOUND_LOADED;
    NamedList_Add(g_sound.names, path, sound, flags);
    return sound;
}

void Sound_AddRef(SoundBuffer* sound)
{
    if (Sound_HasDevice() && sound != nullptr) NamedList_AddRef(g_sound.names, sound);
}

// Clears the caller's pointer in every case. A loaded sound is freed once NamedList_Release
// reports its last reference gone; an instance has no count and goes at once.
void Sound_Destroy(SoundBuffer** handle)
{
    if (handle == nullptr) return;
    SoundBuffer* sound = *handle;
    *handle = nullptr;
    if (!Sound_HasDevice() || sound == nullptr) return;
    if ((sound->flags & SOUND_LOADED) != 0 && !NamedList_Release(g_sound.names, sound)) return;
    FreeRecord(sound);
}

// Starts a sound from its record. A stream is rewound and its first half filled before playing;
// the second half follows at the next update, while the cursors are still in the first.
int32_t Sound_PlayBuffer(SoundBuffer* sound)
{
    if (sound == nullptr || sound->buffer == nullptr) return 0;
    if (sound->stream != nullptr) {
        if (!Sound_WavFindData(sound->stream->file, &sound->stream->data, &sound->stream->riff)) return 0;
        sound->flags = (sound->flags & ~(SOUND_FILL_SECOND | SOUND_DATA_ENDED)) | SOUND_STREAM_STARTED;
        sound->stream->lastPlay = 0;
        sound->buffer->SetCurrentPosition(0);
        Sound_FillBuffer(sound);
    }
    if (FAILED(sound->buffer->Play(0, 0, (sound->flags & SOUND_LOOPING) != 0 ? DSBPLAY_LOOPING : 0))) return 0;
    if (sound->stream == nullptr) {
        // Unlinking first allows a sound already on the list to be started again without being
        // linked twice.
        Unlink(sound);
        Link(sound);
    }
    return 1;
}

// Returns 0 when an immediate start fails, yet the sound is then pending just like a deferred one
// and may still start at a later update.
int32_t Sound_Start(SoundBuffer* sound, int32_t defer)
{
    if (!Sound_HasDevice() || sound == nullptr) return 0;
    if (defer) {
        sound->flags |= SOUND_START_PENDING;
        return 1;
    }
    if (Sound_PlayBuffer(sound)) return 1;
    sound->flags |= SOUND_START_PENDING;
    return 0;
}

void Sound_KeepRoom(uint32_t spare)
{
    if (g_sound.sounds != nullptr) List_KeepRoom(g_sound.sounds, spare);
}

// Plays a copy of a loaded sound. The duplicate shares the samples but has its own volume, pan and
// cursor, so one sound can be heard several times at once. It returns 1 even when the copy has yet
// to start.
int32_t Sound_PlayEx(SoundBuffer* sound, SoundBuffer** instance, Frame* source, int32_t loop)
{
    if (!Sound_HasDevice() || sound == nullptr || sound->hold != 0.0f) return 0;
    auto* copy = static_cast<SoundBuffer*>(List_Alloc(g_sound.sounds));
    if (copy == nullptr) return 0;
    if (FAILED(g_sound.device->DuplicateSoundBuffer(sound->buffer, &copy->buffer))) {
        List_Free(g_sound.sounds, copy);
        return 0;
    }
    Sound_SetSource(copy, source);
    copy->scale3D = sound->scale3D;
    // An unplaced instance plays at the loaded sound's stored level (times
    // the master level); a placed one starts silent and the positional update
    // raises it.
    if (source == nullptr)
        ApplyVolume(copy, sound->volume);
    else
        copy->buffer->SetVolume(Sound_LevelToVolume(0.0f));
    // Must come before Sound_PlayBuffer, which reads the flag to choose the play mode.
    if (loop) copy->flags |= SOUND_LOOPING;
    // A pending copy is not yet on the playing list, so Sound_Update does not take it for a
    // finished one.
    if (!Sound_PlayBuffer(copy)) copy->flags |= SOUND_START_PENDING;
    copy->volume = sound->volume;
    if (instance != nullptr) *instance = copy;
    return 1;
}

int32_t Sound_Play(SoundBuffer* sound, Frame* source) { return Sound_PlayEx(sound, nullptr, source, 0); }

// Plays a looping copy and returns it. Sound_DestroyInstances passes over looping instances, so
// the caller has to end it with Sound_Destroy.
SoundBuffer* Sound_PlayDuplicate(SoundBuffer* sound, Frame* source)
{
    SoundBuffer* instance = nullptr;
    return Sound_PlayEx(sound, &instance, source, 1) ? instance : nullptr;
}

// Acts on a change of state only, so repeated calls return 1 without effect. The flag also tells
// Sound_Update that a stopped buffer is paused and not finished; resuming continues where the
// buffer stopped.
int32_t Sound_Pause(SoundBuffer* sound, int32_t pause)
{
    if (!Sound_HasDevice() || sound == nullptr || sound->buffer == nullptr) return 0;
    const bool paused = (sound->flags & SOUND_PAUSED) != 0;
    if (pause && !paused) {
        if (FAILED(sound->buffer->Stop())) return 0;
        sound->flags |= SOUND_PAUSED;
    } else if (!pause && paused) {
        if (FAILED(sound->buffer->Play(0, 0, (sound->flags & SOUND_LOOPING) != 0 ? DSBPLAY_LOOPING : 0))) return 0;
        sound->flags &= ~SOUND_PAUSED;
    }
    return 1;
}

void Sound_PauseInstances(int32_t pause)
{
    if (!Sound_HasDevice()) return;
    InstanceWalk walk{pause != 0, nullptr, nullptr};
    List_ForEach(g_sound.sounds, PauseInstance, &walk);
}

void Sound_DestroyInstances(void (*callback)(SoundBuffer* sound, void* data), void* data)
{
    if (!Sound_HasDevice()) return;
    InstanceWalk walk{false, callback, data};
    List_ForEach(g_sound.sounds, DestroyInstance, &walk);
}

void Sound_SetVolume(SoundBuffer* sound, float volume)
{
    if (Sound_HasDevice() && sound != nullptr && sound->buffer != nullptr) ApplyVolume(sound, volume);
}

void Sound_SetPan(SoundBuffer* sound, float pan)
{
    if (Sound_HasDevice() && sound != nullptr && sound->buffer != nullptr)
        sound->buffer->SetPan(Sound_PanToDirectSound(std::clamp(pan, -1.0f, 1.0f)));
}

void Sound_SetFrequency(SoundBuffer* sound, uint32_t hz)
{
    if (Sound_HasDevice() && sound != nullptr && sound->buffer != nullptr) sound->buffer->SetFrequency(hz);
}

void Sound_SetScale3D(SoundBuffer* sound, float scale)
{
    if (sound == nullptr) return;
    // A scale above 1 carries a sound farther: at an effective distance of 300 the level is 30 /
    // 300 = 0.1, and a scale of 10 brings it back to full.
    scale = std::min(scale, 10.0f);
    sound->scale3D = scale < kSilent ? 0.0f : scale;
}

float Sound_GetScale3D(const SoundBuffer* sound) { return sound != nullptr ? sound->scale3D : 0.0f; }

void Sound_SetSource(SoundBuffer* sound, Frame* frame)
{
    if (sound == nullptr || sound->source == frame) return;
    sound->source = frame;
    sound->flags |= SOUND_SOURCE_CHANGED;
}

// Stores the new level and leaves sending it to the next Sound_Update. Streams are sent their own
// level without the master, so this does not change how loud they are.
void Sound_SetMasterVolume(float volume)
{
    const float v = std::clamp(volume, 0.0f, 1.0f);
    if (v != g_sound.master) {
        g_sound.master = v;
        g_sound.flags |= kVolumesToApply | kMasterChanged;
    }
}

float Sound_GetMasterVolume() { return g_sound.master; }

void Sound_SetListener(Frame* frame) { g_sound.listeners[0] = frame; }

void Sound_SetListenerSlot(Frame* frame, int32_t slot)
{
    if (slot >= 0 && slot < kListeners) g_sound.listeners[slot] = frame;
}

// Sweeps the playing list for finished sounds, then updates every record. Returns how many listed
// sounds are still playing, paused or kept by the finished callback.
int32_t Sound_Update(float dt)
{
    if (!Sound_HasDevice()) return 0;
    int32_t count = 0;
    for (SoundBuffer* s = g_sound.playing; s != nullptr;) {
        // Read before the record can be destroyed below.
        SoundBuffer* next = s->next;
        DWORD status = 0;
        if (SUCCEEDED(s->buffer->GetStatus(&status))) {
            const bool live = (status & DSBSTATUS_PLAYING) != 0 || (s->flags & SOUND_PAUSED) != 0;
            // A finished sound is removed unless the callback returns 0; one that is kept stays on
            // the list and is asked about again at the next update.
            if (!live && (g_hooks.finished == nullptr || g_hooks.finished(s, g_hooks.finishedData) != 0)) {
                SoundBuffer* gone = s;
                Sound_Destroy(&gone);
            } else {
                ++count;
            }
        }
        s = next;
    }
    // Must be cleared before the walk, since ApplyVolume sends nothing to instances while it is
    // set; kVolumesToApply must stay until the walk is over.
    g_sound.flags &= ~kMasterChanged;
    List_ForEach(g_sound.sounds, UpdateRecord, &dt);
    g_sound.flags &= ~kVolumesToApply;
    return count;
}

SoundBuffer* Sound_GetPlayingList() { return g_sound.playing; }
