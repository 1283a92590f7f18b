// The DirectSound look-alike: buffers, the software mixer and its sinks.
#include "platform/dsound/dsound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dsound/capture.h"
#include "platform/dsound/dsound_local.h"
#include "platform/port/port_local.h"
#include "platform/win32/win32.h"

// Software mixer behind the DirectSound interfaces. Secondary buffers and sound sources register
// in one shared Family, and a mix adds them into a stereo accumulator that goes to the sink, the
// kept copy, or both. There is no mixing thread: MixUpToNow compares the layer clock with the
// frames already mixed and makes up the difference. Calls that change or report what is heard run
// it first, so each change takes effect from the present moment on. The output opens for its first
// user, the device or a source, and closes with the last.
const GUID IID_IDirectSound3DListener = {0x766F5501, 0, 0, {'l', 'i', 's', 't', 'e', 'n', 'e', 'r'}};

namespace {

constexpr GUID kIidDirectSound = {0x766F5502, 0, 0, {'d', 's', 'o', 'u', 'n', 'd', 0, 0}};
constexpr GUID kIidBuffer = {0x766F5503, 0, 0, {'d', 's', 'b', 'u', 'f', 0, 0, 0}};

// Device n differs from the others only in the first word, so index 3 gives 0x766F5513.
// DirectSoundCreate recognises a device by building these again and comparing.
GUID DeviceGuid(int index)
{
    return {0x766F5510u + static_cast<std::uint32_t>(index), 0, 0, {'s', 'n', 'd', 'd', 'e', 'v', 0, 0}};
}

// A little-endian WAV file receiving the mix (headless capture).  A file
// opened again in the same run goes on after the data written so far.
class WavFileSink final : public plat::detail::AudioSink {
public:
    // The byte count belongs to the caller and must outlive the sink, because it carries the
    // length of the data from one sink to the next on the same file.
    WavFileSink(const std::string& path, bool append, std::uint32_t* bytes)
        : file_(std::fopen(path.c_str(), append ? "r+b" : "wb")), bytes_(bytes)
    {
        // "r+b" keeps the existing contents but fails when the file is gone; then a new one is
        // made.
        if (!file_ && append) file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            std::fprintf(stderr, "sound: cannot write \"%s\"\n", path.c_str());
            return;
        }
        if (!append) *bytes_ = 0;
        WriteHeader();
        // New data goes right behind the 44 header bytes and whatever an earlier sink wrote.
        std::fseek(file_, 44 + static_cast<long>(*bytes_), SEEK_SET);
    }
    // The header written at opening holds the length known then, so it is written again over the
    // same 44 bytes now that the final count is known.
    ~WavFileSink() override
    {
        if (!file_) return;
        std::fseek(file_, 0, SEEK_SET);
        WriteHeader();
        std::fclose(file_);
    }
    void Write(const std::int16_t* frames, std::size_t count) override
    {
        if (!file_) return;
        for (std::size_t i = 0; i < count * 2; ++i) {
            const auto v = static_cast<std::uint16_t>(frames[i]);
            // Written byte by byte, low byte first, so the file is little-endian whatever the
            // host's byte order.
            const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
            std::fwrite(b, 1, 2, file_);
        }
        *bytes_ += static_cast<std::uint32_t>(count * 4);
    }

private:
    // RIFF header of a 16-bit stereo 44100 Hz PCM file of *bytes_ data bytes.
    void WriteHeader()
    {
        unsigned char h[44];
        auto u32 = [&](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        auto u16 = [&](int at, std::uint16_t v) {
            h[at] = static_cast<unsigned char>(v);
            h[at + 1] = static_cast<unsigned char>(v >> 8);
        };
        std::memcpy(h, "RIFF", 4);
        // The RIFF size counts everything after its own field: the 36 remaining header bytes plus
        // the data. One second of sound is 176400 data bytes, which gives 176436 here.
        u32(4, 36 + *bytes_);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        u32(16, 16);
        u16(20, WAVE_FORMAT_PCM);
        u16(22, 2);
        u32(24, kMixRate);
        u32(28, kMixRate * 4);
        u16(32, 4);
        u16(34, 16);
        std::memcpy(h + 36, "data", 4);
        u32(40, *bytes_);
        std::fwrite(h, 1, sizeof h, file_);
    }
    std::FILE* file_;
    std::uint32_t* bytes_;
};

class Buffer;

// Everything the family keeps; wiped with the layer state.
struct Family {
    bool unavailable = false;
    bool deviceLive = false;
    // A count and not a flag, since a film's sound can hold the output open with no device, and
    // the device can go while a source still plays.
    int outputUsers = 0;          // the device and the sources holding the output open
    std::vector<Buffer*> buffers; // live secondary buffers, mixed in creation order
    std::vector<plat::detail::SoundSource*> sources;
    std::unique_ptr<plat::detail::AudioSink> sink;
    bool captureStarted = false;    // the capture file has been made in this run
    std::uint32_t captureBytes = 0; // data bytes it holds
    std::uint64_t startMs = 0;      // layer clock when the output opened
    std::uint64_t mixedFrames = 0;
    bool keep = false;
    std::vector<std::int16_t> kept;
    LONG primaryVolume = 0;
    // Set while MixUpToNow runs, so that a call coming back in from a source does not start a
    // second mix over the same scratch vectors.
    bool mixing = false;
    bool presentHookAdded = false;
    // Scratch of a mix, kept so that the mix after each frame allocates
    // nothing once it has run.
    std::vector<double> mixSum;
    std::vector<std::int16_t> mixOut;
    std::vector<Buffer*> mixBuffers;
    std::vector<plat::detail::SoundSource*> mixSources;
};

void MixUpToNow();

// Every present also mixes up to the clock, so sound keeps pace with frames
// even when the program touches no buffer.
void MixAfterPresent(void*) { MixUpToNow(); }

// Access to the shared state; the first call on a fresh Family also hooks the mixer to presents,
// once.
Family& F()
{
    Family& f = plat::detail::FamilyState<Family>();
    if (!f.presentHookAdded) {
        f.presentHookAdded = true;
        plat::AddPresentHook(MixAfterPresent, nullptr);
    }
    return f;
}

// Block size and byte rate must agree with the other fields: 22050 Hz 16-bit stereo needs a block
// of 4 and 88200 bytes a second. Buffer divides by the block size and Sample computes byte
// addresses from these fields, so a format that contradicts itself must not get in.
bool ValidPcm(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Hundredths of a decibel to an amplitude factor: 0 gives 1, -600 about 0.5, -2000 gives 0.1.
double Gain(LONG hundredthsOfDb) { return std::pow(10.0, hundredthsOfDb / 2000.0); }

// Sample data shared by a buffer and its duplicates.
struct Samples {
    std::vector<std::uint8_t> bytes;
    WAVEFORMATEX format{};
};

// Blocks of buffers released, kept for the next buffer: a duplicate is made
// for each shot of a gun and released when it has played, many a second.
bool g_sparesGone = false; // set once the spare blocks are given back at exit

// Owns raw blocks of sizeof(Buffer) bytes with no live object in them. Its destructor raises
// g_sparesGone so that a buffer deleted later during exit goes straight to the heap and not into a
// destroyed list.
struct SpareBlocks {
    std::vector<void*> blocks;
    ~SpareBlocks()
    {
        for (void* p : blocks) ::operator delete(p);
        blocks.clear();
        g_sparesGone = true;
    }
};

SpareBlocks& Spares()
{
    static SpareBlocks spares;
    return spares;
}

// One object plays both roles. A secondary buffer owns or shares samples and is mixed; the primary
// has no sample bytes, never enters the mix list, and serves as the handle for the master volume,
// the format and the 3D listener. Objects start with one reference, which belongs to the caller.
class Buffer final : public IDirectSoundBuffer {
public:
    static void* operator new(std::size_t size)
    {
        std::vector<void*>& spare = Spares().blocks;
        if (size == sizeof(Buffer) && !g_sparesGone && !spare.empty()) {
            void* p = spare.back();
            spare.pop_back();
            return p;
        }
        return ::operator new(size);
    }
    static void operator delete(void* p, std::size_t size)
    {
        if (p == nullptr) return;
        // At most 256 blocks are kept and the rest go back to the heap. TopUpSpares reserves the
        // same number, so after it has run this push_back does not have to grow the vector.
        if (size == sizeof(Buffer) && !g_sparesGone && Spares().blocks.size() < 256) {
            Spares().blocks.push_back(p);
            return;
        }
        ::operator delete(p);
    }

    Buffer(bool primary, DWORD flags, std::shared_ptr<Samples> samples)
        : primary_(primary), flags_(flags), samples_(std::move(samples))
    {
        // The list holds plain pointers without a reference; the destructor takes the buffer out
        // again, so an entry does not outlive its object.
        if (!primary_) F().buffers.push_back(this);
    }
    ~Buffer() override
    {
        auto& list = F().buffers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == kIidBuffer) {
            AddRef();
            *out = static_cast<IDirectSoundBuffer*>(this);
            return S_OK;
        }
        // The listener comes with its own first reference and takes one on this buffer, so the
        // primary stays alive while a listener does.
        if (iid == IID_IDirectSound3DListener && primary_ && (flags_ & DSBCAPS_CTRL3D)) {
            *out = static_cast<IDirectSound3DListener*>(new Listener(this));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) {
            // Sound due up to this moment is mixed while the buffer is still listed; otherwise its
            // last stretch since the previous mix would be lost.
            MixUpToNow();
            delete this;
        }
        return left;
    }

    HRESULT GetCaps(DSBCAPS* caps) override
    {
        if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
        caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
        // For the primary this is a tenth of a second of the mix: 17640 bytes at 44100 Hz.
        caps->dwBufferBytes = primary_ ? kMixRate * 4 / 10 : Size();
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }

    // Byte offsets derived from the fractional frame position. For a 16-bit mono buffer of 1000
    // frames at 22050 Hz standing at 900.5, the play offset is 900 * 2 = 1800. The write offset
    // lies 220 frames ahead and wraps to frame 120, byte 240. Either pointer may be null.
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override
    {
        MixUpToNow();
        if (primary_) {
            if (play) *play = 0;
            if (write) *write = 0;
            return DS_OK;
        }
        const DWORD block = samples_->format.nBlockAlign;
        const DWORD frames = Frames();
        // Held to the last frame, so the offset stays inside the data; an empty buffer gives 0.
        const DWORD at = static_cast<DWORD>(std::min<double>(std::floor(pos_), frames ? frames - 1 : 0));
        const DWORD ahead = std::max<DWORD>(1, Rate() / 100); // 10 ms of the buffer's own rate
        if (play) *play = at * block;
        if (write) *write = frames ? ((at + ahead) % frames) * block : 0;
        return DS_OK;
    }

    // With no format pointer the call only reports the size needed, and then `written` must be
    // given.
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override
    {
        const DWORD need = sizeof(WAVEFORMATEX);
        if (!format) {
            if (!written) return DSERR_INVALIDPARAM;
            *written = need;
            return DS_OK;
        }
        if (size < need) return DSERR_INVALIDPARAM;
        *format = samples_->format;
        format->cbSize = 0;
        if (written) *written = need;
        return DS_OK;
    }

    HRESULT GetVolume(LONG* volume) override
    {
        if (!volume) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        *volume = primary_ ? F().primaryVolume : volume_;
        return DS_OK;
    }
    HRESULT GetPan(LONG* pan) override
    {
        if (!pan) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        *pan = pan_;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* frequency) override
    {
        if (!frequency) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        *frequency = Rate();
        return DS_OK;
    }

    HRESULT GetStatus(DWORD* status) override
    {
        if (!status) return DSERR_INVALIDPARAM;
        MixUpToNow();
        *status = playing_ ? (DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0)) : 0;
        return DS_OK;
    }

    // Hands out pointers straight into the sample data, so writes are heard by every duplicate
    // sharing it, and playback goes on meanwhile. A range running past the end comes in two parts:
    // offset 900 with 300 bytes in a buffer of 1000 gives 100 bytes at 900 and 200 at the start.
    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override
    {
        if (primary_) return DSERR_PRIOLEVELNEEDED; // nobody writes the primary here
        if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
        // Frames already due are mixed from the old data before the caller can overwrite it.
        MixUpToNow();
        const DWORD size = Size();
        // The caller's offset is replaced by the write position, which GetCurrentPosition keeps
        // inside the buffer.
        if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
        if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        const DWORD first = std::min(bytes, size - offset);
        const DWORD second = bytes - first;
        // A range that wraps is refused, not cut short, when the caller has no place for the
        // second part.
        if (second && (!part2 || !bytes2)) return DSERR_INVALIDPARAM;
        *part1 = samples_->bytes.data() + offset;
        *bytes1 = first;
        if (part2) *part2 = second ? samples_->bytes.data() : nullptr;
        if (bytes2) *bytes2 = second;
        ++locks_;
        return DS_OK;
    }

    // Locks are counted, not matched to their ranges: any ranges inside the sample data are
    // accepted while a lock is open. A null part must have length 0, and a refused call leaves the
    // count as it was.
    HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override
    {
        if (locks_ == 0) return DSERR_INVALIDCALL;
        auto inside = [&](void* p, DWORD n) {
            if (!p) return n == 0;
            auto* b = static_cast<std::uint8_t*>(p);
            auto* base = samples_->bytes.data();
            return b >= base && b + n <= base + samples_->bytes.size();
        };
        if (!inside(part1, bytes1) || !inside(part2, bytes2)) return DSERR_INVALIDPARAM;
        --locks_;
        return DS_OK;
    }

    // The position is not touched: a buffer stopped half way resumes there, and one already
    // playing only takes the new looping flag. One that ran to its end was put back to 0 by
    // WrapOrStop, so it starts over.
    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        // Must come before playing_ is set, or the time since the last mix would be filled with
        // this buffer as if it had started earlier.
        MixUpToNow();
        if (primary_) return DS_OK;
        playing_ = true;
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override
    {
        if (primary_) return DSERR_INVALIDCALL;
        MixUpToNow();
        if (position >= Size()) return DSERR_INVALIDPARAM;
        // Integer division rounds down to a whole frame: byte 7 with blocks of 4 is frame 1.
        pos_ = position / samples_->format.nBlockAlign;
        return DS_OK;
    }

    HRESULT SetFormat(const WAVEFORMATEX* format) override
    {
        if (!primary_) return DSERR_INVALIDCALL;
        if (!format || !ValidPcm(*format)) return DSERR_BADFORMAT;
        if (level_ < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
        samples_->format = *format; // the mix stays 44100 Hz 16-bit stereo
        return DS_OK;
    }

    HRESULT SetVolume(LONG volume) override
    {
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        MixUpToNow();
        (primary_ ? F().primaryVolume : volume_) = volume;
        return DS_OK;
    }
    HRESULT SetPan(LONG pan) override
    {
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        MixUpToNow();
        pan_ = pan;
        return DS_OK;
    }
    HRESULT SetFrequency(DWORD frequency) override
    {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY) || primary_) return DSERR_CONTROLUNAVAIL;
        if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        MixUpToNow();
        // DSBFREQUENCY_ORIGINAL is 0, which Rate() reads as the rate of the sample format.
        frequency_ = frequency;
        return DS_OK;
    }

    HRESULT Stop() override
    {
        MixUpToNow();
        playing_ = false;
        return DS_OK;
    }

    HRESULT Restore() override { return DS_OK; }

    // At or past the end a looping buffer wraps round and any other stops,
    // back at its start; false when it stopped.
    bool WrapOrStop(DWORD frames)
    {
        if (pos_ < frames) return true;
        if (!looping_) {
            playing_ = false;
            pos_ = 0;
            return false;
        }
        // Keeps the fraction so a loop does not drift: 100.5 in 100 frames becomes 0.5. The
        // remainder also holds when one step passes a very short buffer more than once.
        pos_ = std::fmod(pos_, static_cast<double>(frames));
        return true;
    }

    // Adds `count` output frames of this buffer into the stereo accumulator;
    // with no accumulator the buffer only moves on by as many.
    void MixInto(double* out, std::size_t count, LONG master)
    {
        if (!playing_) return;
        const DWORD frames = Frames();
        if (frames == 0) {
            playing_ = false;
            return;
        }
        // Source frames per output frame: a 22050 Hz buffer moves 0.5 a step, so 100 of its frames
        // fill 200 output frames.
        const double step = static_cast<double>(Rate()) / kMixRate;
        if (!out) {
            // The same steps as below, so that it stops or wraps where a
            // heard mix would.
            for (std::size_t i = 0; i < count; ++i) {
                if (!WrapOrStop(frames)) return;
                pos_ += step;
                if (!WrapOrStop(frames)) return;
            }
            return;
        }
        // Volumes are decibels, so buffer and master add up. The sum is held at DSBVOLUME_MIN: two
        // settings of -6000 give -10000, a factor of 0.00001, at which even a full-scale sample
        // rounds to 0.
        const double gain = Gain(std::max<LONG>(volume_ + master, DSBVOLUME_MIN));
        // Pan only lowers the far side: +1000 leaves the right at full gain and takes the left
        // down by 10 dB, to about 0.32.
        const double left = gain * (pan_ > 0 ? Gain(-pan_) : 1.0);
        const double right = gain * (pan_ < 0 ? Gain(pan_) : 1.0);
        for (std::size_t i = 0; i < count; ++i) {
            if (!WrapOrStop(frames)) return;
            const DWORD at = static_cast<DWORD>(pos_);
            const double t = pos_ - at;
            DWORD next = at + 1;
            // The last frame blends into the first when looping, which avoids a jump at the seam,
            // and into itself otherwise, so nothing past the end is read.
            if (next >= frames) next = looping_ ? 0 : at;
            double l0, r0, l1, r1;
            Sample(at, &l0, &r0);
            Sample(next, &l1, &r1);
            // Linear interpolation between neighbouring frames: 1000 and 2000 at t = 0.5 add 1500
            // before gain.
            out[2 * i] += (l0 + (l1 - l0) * t) * left;
            out[2 * i + 1] += (r0 + (r1 - r0) * t) * right;
            pos_ += step;
            // Checked again after the step, so that a buffer whose last frame was just mixed
            // already counts as stopped when GetStatus asks, not only at the next mix.
            if (!WrapOrStop(frames)) return;
        }
    }

    void SetLevel(DWORD level) { level_ = level; }
    // A duplicate starts with the original's volume, pan and frequency.
    void CopySettings(const Buffer& from)
    {
        volume_ = from.volume_;
        pan_ = from.pan_;
        frequency_ = from.frequency_;
    }
    std::shared_ptr<Samples> Data() const { return samples_; }
    DWORD Flags() const { return flags_; }
    bool Primary() const { return primary_; }

private:
    // The fixed 3D listener of the primary buffer.
    class Listener final : public IDirectSound3DListener {
    public:
        explicit Listener(Buffer* primary) : primary_(primary) { primary_->AddRef(); }
        HRESULT QueryInterface(REFIID iid, void** out) override
        {
            if (!out) return E_POINTER;
            *out = nullptr;
            if (!(iid == IID_IDirectSound3DListener)) return E_NOINTERFACE;
            AddRef();
            *out = this;
            return S_OK;
        }
        ULONG AddRef() override { return ++refs_; }
        // The reference taken on the primary is given back here, which may destroy the primary if
        // its owner has already let go.
        ULONG Release() override
        {
            const ULONG left = --refs_;
            if (left == 0) {
                primary_->Release();
                delete this;
            }
            return left;
        }
        HRESULT GetAllParameters(DS3DLISTENER* l) override
        {
            // Fixed answer: at the origin and at rest, facing +z with +y up, and the three factors
            // at 1.
            if (!l || l->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
            *l = DS3DLISTENER{sizeof(DS3DLISTENER), {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, 1, 1};
            return DS_OK;
        }

    private:
        Buffer* primary_;
        ULONG refs_ = 1;
    };

    DWORD Size() const { return static_cast<DWORD>(samples_->bytes.size()); }
    // The primary has no sample bytes, so it counts 0 frames.
    DWORD Frames() const { return samples_->format.nBlockAlign ? Size() / samples_->format.nBlockAlign : 0; }
    DWORD Rate() const { return frequency_ ? frequency_ : samples_->format.nSamplesPerSec; }

    // Reads one frame as left and right on the 16-bit scale; a mono frame goes to both sides. The
    // frame must lie below Frames(), as there is no check here.
    void Sample(DWORD frame, double* l, double* r) const
    {
        const WAVEFORMATEX& f = samples_->format;
        const std::uint8_t* p = samples_->bytes.data() + std::size_t{frame} * f.nBlockAlign;
        auto one = [&](int channel) -> double {
            // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255
            // becomes 32512.
            if (f.wBitsPerSample == 8) return (static_cast<int>(p[channel]) - 128) * 256.0;
            const auto v = static_cast<std::int16_t>(p[2 * channel] | (p[2 * channel + 1] << 8));
            return v;
        };
        *l = one(0);
        *r = f.nChannels == 2 ? one(1) : *l;
    }

    ULONG refs_ = 1;
    bool primary_;
    DWORD flags_;
    std::shared_ptr<Samples> samples_;
    DWORD level_ = 0; // primary: the device's cooperative level
    LONG volume_ = 0;
    LONG pan_ = 0;
    DWORD frequency_ = 0;
    bool playing_ = false;
    bool looping_ = false;
    double pos_ = 0; // in source frames
    int locks_ = 0;
};

// Mixes exactly `count` output frames and counts them in mixedFrames whether heard or not, which
// is what brings the loop in MixUpToNow to its end.
void MixFrames(std::size_t count)
{
    Family& f = F();
    // A mix with neither a sink nor a keeper is heard by nobody: the buffers
    // only move on (the sources are still taken from).
    const bool heard = f.sink || f.keep;
    // The lists are copied first: a buffer or source may leave its list
    // while it mixes.
    std::vector<double>& acc = f.mixSum;
    acc.assign(count * 2, 0.0);
    f.mixBuffers.assign(f.buffers.begin(), f.buffers.end());
    f.mixSources.assign(f.sources.begin(), f.sources.end());
    for (Buffer* b : f.mixBuffers) b->MixInto(heard ? acc.data() : nullptr, count, f.primaryVolume);
    for (plat::detail::SoundSource* s : f.mixSources) s->MixInto(acc.data(), count);
    if (!heard) {
        f.mixedFrames += count;
        return;
    }
    std::vector<std::int16_t>& out = f.mixOut;
    out.resize(count * 2);
    // The sum is limited only here, after all voices are in: two samples of 30000 make 60000 and
    // come out as 32767, while opposite peaks may still cancel.
    for (std::size_t i = 0; i < acc.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(acc[i]), -32768, 32767));
    if (f.sink) f.sink->Write(out.data(), count);
    if (f.keep) f.kept.insert(f.kept.end(), out.begin(), out.end());
    f.mixedFrames += count;
}

// Brings the mix level with the clock; does nothing while the output is closed or a mix is under
// way.
void MixUpToNow()
{
    Family& f = F();
    if (f.outputUsers == 0 || f.mixing) return;
    f.mixing = true;
    const std::uint64_t elapsed = plat::detail::ElapsedMs() - f.startMs;
    // Worked out from the whole time since opening, so rounding does not add up: 1 ms gives 44
    // frames, but ten calls 1 ms apart still reach 441.
    const std::uint64_t target = elapsed * kMixRate / 1000;
    // Mixed in slices of at most a second, so a long pause costs no huge block.
    while (f.mixedFrames < target)
        MixFrames(static_cast<std::size_t>(std::min<std::uint64_t>(target - f.mixedFrames, kMixRate)));
    f.mixing = false;
}

// The output opens for its first user: mixing starts from the clock now.
// Room made when the output opens: the lists for as many buffers and
// sources as a game plays at once, and spare blocks for the duplicates it
// makes of its sounds, so that a sound first played in the middle of a
// race (or a mix over more buffers than ever) takes nothing from the heap.
constexpr std::size_t kBufferRoom = 256;
constexpr std::size_t kSpareBuffers = 128;

// The spare blocks back to kSpareBuffers (a sound made takes one).
void TopUpSpares()
{
    if (g_sparesGone) return;
    std::vector<void*>& spare = Spares().blocks;
    spare.reserve(kBufferRoom);
    while (spare.size() < kSpareBuffers) spare.push_back(::operator new(sizeof(Buffer)));
}

void MakeRoom(Family& f)
{
    f.buffers.reserve(kBufferRoom);
    f.mixBuffers.reserve(kBufferRoom);
    f.sources.reserve(kBufferRoom);
    f.mixSources.reserve(kBufferRoom);
    TopUpSpares();
}

void OpenOutput()
{
    Family& f = F();
    // Later users only raise the count. The clock base and frame count must stay as they are while
    // the output is open, since the target in MixUpToNow is measured from them.
    if (f.outputUsers++ > 0) return;
    MakeRoom(f);
    f.startMs = plat::detail::ElapsedMs();
    f.mixedFrames = 0;
    // The sdl backend plays through an audio device; any other writes a capture file if the
    // variable names one. With neither there is no sink, and the mix is heard only by KeepMix.
    if (std::strcmp(plat::CurrentBackend().Name(), "sdl") == 0) {
        f.sink = plat::detail::CreateSdlAudioSink();
    } else if (const char* path = std::getenv("VOST_SOUND_CAPTURE"); path && *path) {
        f.sink = std::make_unique<WavFileSink>(path, f.captureStarted, &f.captureBytes);
        f.captureStarted = true;
    }
}

void CloseOutput()
{
    // Runs before the count drops, because MixUpToNow does nothing without a user and the sink
    // would miss the last stretch.
    MixUpToNow();
    Family& f = F();
    if (f.outputUsers == 0 || --f.outputUsers > 0) return;
    f.sink.reset();
}

// At most one is alive at a time: deviceLive is set here and checked by DirectSoundCreate. Each
// new device starts with the master volume at 0, which is full.
class Device final : public ComObject<IDirectSound, kIidDirectSound> {
public:
    Device()
    {
        Family& f = F();
        f.deviceLive = true;
        f.primaryVolume = 0;
        OpenOutput();
    }
    ~Device() override
    {
        CloseOutput();
        F().deviceLive = false;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* d, IDirectSoundBuffer** out, IUnknown* outer) override
    {
        if (!out) return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!d || d->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
        if (level_ == 0) return DSERR_INVALIDCALL; // cooperative level first
        MixUpToNow();
        if (d->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // The primary takes neither size nor format from the description; it starts as 22050
            // Hz 16-bit stereo and changes through SetFormat.
            if (d->dwBufferBytes != 0 || d->lpwfxFormat) return DSERR_INVALIDPARAM;
            auto samples = std::make_shared<Samples>();
            samples->format = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
            auto* b = new Buffer(true, d->dwFlags, std::move(samples));
            b->SetLevel(level_);
            *out = b;
            return DS_OK;
        }
        if (d->dwFlags & DSBCAPS_CTRL3D) return DSERR_CONTROLUNAVAIL; // no 3D secondaries here
        if (!d->lpwfxFormat) return DSERR_INVALIDPARAM;
        if (!ValidPcm(*d->lpwfxFormat)) return DSERR_BADFORMAT;
        if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
        auto samples = std::make_shared<Samples>();
        samples->format = *d->lpwfxFormat;
        samples->format.cbSize = 0;
        // Whole frames only; silence is zero for 16-bit data and 128 for 8-bit.
        const DWORD block = samples->format.nBlockAlign;
        // A trailing part of a frame is dropped: 1001 bytes in blocks of 4 become 1000. A request
        // smaller than one frame leaves nothing and is refused below.
        samples->bytes.assign(d->dwBufferBytes / block * block, samples->format.wBitsPerSample == 8 ? 128 : 0);
        if (samples->bytes.empty()) return DSERR_INVALIDPARAM;
        *out = new Buffer(false, d->dwFlags, std::move(samples));
        TopUpSpares(); // made from the heap like the samples: sounds are made at load
        return DS_OK;
    }

    HRESULT GetCaps(DSCAPS* caps) override
    {
        if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
        std::memset(caps, 0, sizeof *caps);
        caps->dwSize = sizeof *caps;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwPrimaryBuffers = 1;
        return DS_OK;
    }

    HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override
    {
        if (!duplicate) return DSERR_INVALIDPARAM;
        *duplicate = nullptr;
        // A null original, or an object that is not one of these buffers, gives null and is
        // refused together with the primary.
        auto* b = dynamic_cast<Buffer*>(original);
        if (!b || b->Primary()) return DSERR_INVALIDCALL;
        MixUpToNow();
        // Shares the sample data without copying it; the object itself takes a spare block when
        // there is one.
        auto* copy = new Buffer(false, b->Flags(), b->Data());
        copy->CopySettings(*b);
        *duplicate = copy;
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override
    {
        // The comparison relies on the levels being numbered in rising order from DSSCL_NORMAL to
        // DSSCL_WRITEPRIMARY.
        if (!IsWindow(window) || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
        level_ = level;
        return DS_OK;
    }

private:
    DWORD level_ = 0;
};

} // namespace

namespace plat::detail {

void RegisterSoundVerbs() {}

void AddSoundSource(SoundSource* source)
{
    // Time already passed is mixed without the new source, which therefore starts at the present
    // moment. The source is not owned and must be removed before it is destroyed.
    MixUpToNow();
    F().sources.push_back(source);
    OpenOutput();
}

void RemoveSoundSource(SoundSource* source)
{
    Family& f = F();
    const auto at = std::find(f.sources.begin(), f.sources.end(), source);
    // An unknown source returns before CloseOutput, so removing one twice does not take away
    // another user's hold on the output.
    if (at == f.sources.end()) return;
    MixUpToNow();
    f.sources.erase(at);
    CloseOutput();
}

void MixSoundNow() { MixUpToNow(); }

} // namespace plat::detail

namespace plat::sound {

void KeepMix(bool keep)
{
    Family& f = F();
    // What is due so far is mixed under the old setting, and then the store is emptied either way,
    // so keeping starts at this moment.
    MixUpToNow();
    f.keep = keep;
    f.kept.clear();
}
// The reference is to the live store: later mixes may lengthen and move it, and KeepMix empties
// it.
const std::vector<std::int16_t>& KeptMix()
{
    MixUpToNow();
    return F().kept;
}
std::uint64_t MixedFrames()
{
    MixUpToNow();
    return F().mixedFrames;
}
void MixNow() { MixUpToNow(); }
// Looked at only when a device is created; one already alive plays on.
void SetDeviceAvailable(bool available) { F().unavailable = !available; }

} // namespace plat::sound

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context)
{
    if (!callback) return DSERR_INVALIDPARAM;
    // The default device comes first, with a null GUID. A callback returning FALSE ends the
    // enumeration, which still counts as success.
    if (callback(nullptr, "Primary Sound Driver", "", context) == FALSE) return DS_OK;
    std::vector<std::string> names;
    if (std::strcmp(plat::CurrentBackend().Name(), "sdl") == 0)
        names = plat::detail::SdlAudioDeviceNames();
    else
        names.push_back("Virtual Sound Device");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Lives for one round of the loop, so the callback must copy the GUID if it wants to keep
        // it.
        GUID guid = DeviceGuid(static_cast<int>(i));
        if (callback(&guid, names[i].c_str(), "vost", context) == FALSE) break;
    }
    return DS_OK;
}

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** out, IUnknown* outer)
{
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Family& f = F();
    if (f.unavailable) return DSERR_NODRIVER;
    // A null GUID means the default device. Others must match one of the 16 numbered GUIDs; the
    // choice is only checked here and is not passed on to the output.
    if (device) {
        bool known = false;
        for (int i = 0; i < 16 && !known; ++i) known = *device == DeviceGuid(i);
        if (!known) return DSERR_NODRIVER;
    }
    if (f.deviceLive) return DSERR_ALLOCATED;
    *out = new Device;
    return DS_OK;
}
