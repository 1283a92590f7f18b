// The software mixer read back headless: each expected sample comes from the
// gain formula 10^(hundredths of dB / 2000), the pan attenuation of the
// opposite side, linear interpolation and the loop rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dsound/capture.h"
#include "platform/dsound/dsound.h"
#include "platform/headless/testing.h"

namespace {

// Passes each message to the default handling; the tests need a window only as the handle that
// SetCooperativeLevel takes.
LRESULT Plain(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

// gtest builds a new fixture for each test, so device_ starts null and buffers_ empty. Make16
// records what it creates in buffers_, which holds the reference that TearDown gives back. A test
// that releases objects itself has to clear the list and null device_, or TearDown would release
// them a second time.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first so that the window and the device are made on the freshly reset platform.
        plat::test::Reset(plat::test::DefaultOptions());
        WNDCLASSA c{};
        c.lpfnWndProc = Plain;
        c.lpszClassName = "mixer";
        ASSERT_NE(RegisterClassA(&c), 0);
        window_ =
            CreateWindowA("mixer", "mixer", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(DirectSoundCreate(nullptr, &device_, nullptr), DS_OK);
        ASSERT_EQ(device_->SetCooperativeLevel(window_, DSSCL_PRIORITY), DS_OK);
        // Mix() reads its frames out of KeptMix(), so keeping has to be on before a test plays a
        // sound.
        plat::sound::KeepMix(true);
    }
    void TearDown() override
    {
        // Buffers go before the device that created them.
        for (IDirectSoundBuffer* b : buffers_) b->Release();
        if (device_) device_->Release();
    }

    // A secondary buffer holding 16-bit frames (one value per channel).
    IDirectSoundBuffer* Make16(const std::vector<std::int16_t>& samples, int channels, DWORD rate)
    {
        // Byte rate and block size are derived from the channel count: stereo at 44100 Hz gives
        // 176400 bytes per second and 4-byte frames.
        WAVEFORMATEX f{WAVE_FORMAT_PCM,
                       static_cast<WORD>(channels),
                       rate,
                       rate * 2 * static_cast<DWORD>(channels),
                       static_cast<WORD>(2 * channels),
                       16,
                       0};
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        // DirectSound refuses SetFrequency, SetPan and SetVolume on a buffer created without the
        // matching control flag.
        d.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
        // The vector counts single samples, not frames: {15000, -15000} with two channels is 4
        // bytes, one stereo frame.
        d.dwBufferBytes = static_cast<DWORD>(samples.size() * 2);
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        // EXPECT is used because gtest's ASSERT macros can only return from void functions. A
        // failed creation comes back as nullptr, which callers check.
        EXPECT_EQ(device_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        if (!b) return nullptr;
        Fill(b, samples);
        buffers_.push_back(b);
        return b;
    }
    static void Fill(IDirectSoundBuffer* b, const std::vector<std::int16_t>& samples)
    {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        // DSBLOCK_ENTIREBUFFER makes the byte count of 0 irrelevant. Starting at offset 0, the
        // whole buffer arrives in the first part and the second stays empty.
        ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
        // Guards the memcpy: a vector shorter than the buffer would otherwise be read past its
        // end.
        ASSERT_EQ(n1, samples.size() * 2);
        std::memcpy(p1, samples.data(), n1);
        ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    }
    // Mixes `ms` milliseconds of the virtual clock and returns the new frames.
    std::vector<std::int16_t> Mix(DWORD ms)
    {
        // The kept mix keeps growing across calls, so the old size marks where the new samples
        // begin. Left and right alternate, which makes the size twice the frame count.
        const std::size_t before = plat::sound::KeptMix().size();
        Sleep(ms);
        const auto& all = plat::sound::KeptMix();
        // Returns a copy, so a result stays valid while later calls add to the kept mix.
        return std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    HWND window_;
    IDirectSound* device_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
};

// Both settings are in hundredths of a decibel; volume is zero or negative, oppositePan zero or
// positive. For 10000 at volume -600 the result is 5011.87, rounded to 5012; a further 1000 of pan
// attenuation brings it to 1584.89, rounded to 1585.
std::int16_t Expected(double sample, LONG volume, LONG oppositePan)
{
    return static_cast<std::int16_t>(
        std::lround(sample * std::pow(10.0, volume / 2000.0) * std::pow(10.0, -oppositePan / 2000.0)));
}

TEST_F(MixerTest, VolumeAndPanScaleEachSideByTheirFormula)
{
    // The extremes matter here: at volume -10000 even 32767 shrinks to 0.33 and must come out as
    // 0, and pan 10000 silences the left side while the right keeps its full 20000.
    const struct {
        LONG volume, pan;
        std::int16_t sample;
    } cases[] = {
        {0, 0, 10000},     {-600, 0, 10000},  {-600, 1000, 10000}, {0, -2500, -12000},
        {-2000, 0, 30000}, {0, 10000, 20000}, {-10000, 0, 32767},
    };
    for (const auto& c : cases) {
        // A constant signal makes the result independent of the play position. The 441 frames last
        // 10 ms, so the 20 ms mix also crosses the loop point.
        IDirectSoundBuffer* b = Make16(std::vector<std::int16_t>(441, c.sample), 1, 44100);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
        ASSERT_EQ(b->SetPan(c.pan), DS_OK);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        const auto out = Mix(20); // 882 frames
        ASSERT_EQ(out.size(), 882u * 2);
        // Pan only ever attenuates the side it moves away from: positive values lower the left,
        // negative ones the right. With pan -2500 the sample -12000 stays whole on the left and
        // becomes -675 on the right.
        const std::int16_t left = Expected(c.sample, c.volume, c.pan > 0 ? c.pan : 0);
        const std::int16_t right = Expected(c.sample, c.volume, c.pan < 0 ? -c.pan : 0);
        for (std::size_t i = 0; i < out.size(); i += 2) {
            ASSERT_EQ(out[i], left) << "volume " << c.volume << " pan " << c.pan << " frame " << i / 2;
            ASSERT_EQ(out[i + 1], right) << "volume " << c.volume << " pan " << c.pan << " frame " << i / 2;
        }
        // The buffer lives on until TearDown, so if it kept looping it would be summed into the
        // next case.
        b->Stop();
    }
}

TEST_F(MixerTest, BuffersSumAndClip)
{
    IDirectSoundBuffer* a = Make16(std::vector<std::int16_t>(100, 20000), 1, 44100);
    IDirectSoundBuffer* b = Make16({15000, -15000}, 2, 44100); // one stereo frame
    ASSERT_TRUE(a && b);
    a->Play(0, 0, DSBPLAY_LOOPING);
    b->Play(0, 0, DSBPLAY_LOOPING);
    const auto out = Mix(1); // 44 frames (44.1 rounded down)
    ASSERT_EQ(out.size(), 44u * 2);
    EXPECT_EQ(out[0], 32767); // 35000 clipped
    // The mono buffer feeds both sides at full level, so the right is 20000 - 15000.
    EXPECT_EQ(out[1], 5000);
}

TEST_F(MixerTest, LoopingWrapsAndOneShotsStopAtTheirEnd)
{
    // Each frame has its own value, so an output sample shows which source frame it came from.
    std::vector<std::int16_t> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<std::int16_t>(i * 100);
    IDirectSoundBuffer* loop = Make16(ramp, 1, 44100);
    ASSERT_NE(loop, nullptr);
    loop->Play(0, 0, DSBPLAY_LOOPING);
    auto out = Mix(10); // 441 frames: four and a bit turns
    ASSERT_EQ(out.size(), 441u * 2);
    for (int i = 0; i < 441; ++i) ASSERT_EQ(out[2 * i], ramp[i % 100]) << i;
    DWORD play = 0, write = 0;
    ASSERT_EQ(loop->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 41u * 2);                  // 441 mod 100 frames
    // Positions are in bytes, two per mono frame. Play is at frame 41, byte 82; write is at frame
    // 482 mod 100 = 82, byte 164.
    EXPECT_EQ(write, ((41 + 441) % 100) * 2u); // 10 ms ahead, wrapped
    // Otherwise the loop would be added to the one-shot mixed next.
    loop->Stop();

    IDirectSoundBuffer* once = Make16(ramp, 1, 44100);
    once->Play(0, 0, 0);
    out = Mix(10);
    // Past frame 99 the output has to be silence, neither a repeat of the ramp nor its last value
    // held.
    for (int i = 0; i < 441; ++i) ASSERT_EQ(out[2 * i], i < 100 ? ramp[i] : 0) << i;
    DWORD status = 0;
    once->GetStatus(&status);
    // 100 frames last under 2.3 ms, so the 10 ms mix has run well past the end and the playing bit
    // must have cleared by itself.
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
}

TEST_F(MixerTest, OtherRatesAreInterpolated)
{
    // A 22050 Hz ramp advances half a frame per output frame: even outputs are
    // the samples, odd ones the mean of two neighbours.
    std::vector<std::int16_t> ramp(64);
    // The even step of 300 keeps each mean a whole number, so rounding plays no part: output 3
    // lies between 300 and 600 and is 450.
    for (int i = 0; i < 64; ++i) ramp[i] = static_cast<std::int16_t>(i * 300);
    IDirectSoundBuffer* b = Make16(ramp, 1, 22050);
    ASSERT_NE(b, nullptr);
    b->Play(0, 0, DSBPLAY_LOOPING);
    auto out = Mix(1);
    for (int i = 0; i < 40; ++i) {
        const int k = i / 2;
        const int want = i % 2 == 0 ? ramp[k] : (ramp[k] + ramp[k + 1]) / 2;
        ASSERT_EQ(out[2 * i], want) << i;
    }
    // Asking for 88200 Hz skips every other sample.
    b->Stop();
    // Stop leaves the play position where it was, so the second run must be rewound to start at
    // ramp[0].
    b->SetCurrentPosition(0);
    ASSERT_EQ(b->SetFrequency(88200), DS_OK);
    b->Play(0, 0, DSBPLAY_LOOPING);
    out = Mix(1);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(out[2 * i], ramp[(2 * i) % 64]) << i;
}

TEST_F(MixerTest, LocksWrapIntoTwoParts)
{
    IDirectSoundBuffer* b = Make16(std::vector<std::int16_t>(200, 0), 1, 44100); // 400 bytes
    ASSERT_NE(b, nullptr);
    // A lock that passes the end continues at the start: 200 bytes from offset 300 are 100 up to
    // byte 400 and 100 from byte 0.
    const struct {
        DWORD offset, bytes;
        DWORD first, second;
    } cases[] = {{0, 400, 400, 0}, {300, 200, 100, 100}, {398, 4, 2, 2}, {100, 100, 100, 0}};
    for (const auto& c : cases) {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), DS_OK) << c.offset;
        EXPECT_EQ(n1, c.first) << c.offset;
        EXPECT_EQ(n2, c.second) << c.offset;
        EXPECT_EQ(p2 != nullptr, c.second != 0) << c.offset;
        if (c.second) {
            // The first part ends at the buffer's end and the second begins at its start, so the
            // two addresses lie exactly one buffer length apart.
            EXPECT_EQ(static_cast<char*>(p2) + 400, static_cast<char*>(p1) + n1) << c.offset;
        }
        EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    }
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Offset 400 is the first byte past the end, and 401 bytes are one more than the buffer holds;
    // neither is wrapped or shortened.
    EXPECT_EQ(b->Lock(400, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 401, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    // The locks that succeeded were all undone and the last two failed, so there is nothing left
    // to unlock.
    EXPECT_EQ(b->Unlock(p1, 0, nullptr, 0), DSERR_INVALIDCALL);
}

TEST_F(MixerTest, DuplicatesShareDataButNotSettings)
{
    IDirectSoundBuffer* original = Make16(std::vector<std::int16_t>(441, 8000), 1, 44100);
    ASSERT_NE(original, nullptr);
    // Set before duplicating, because the copy starts with the volume the original has at that
    // moment.
    original->SetVolume(-2000);
    IDirectSoundBuffer* copy = nullptr;
    ASSERT_EQ(device_->DuplicateSoundBuffer(original, &copy), DS_OK);
    buffers_.push_back(copy);
    LONG volume = 0;
    copy->GetVolume(&volume);
    EXPECT_EQ(volume, -2000);
    copy->SetVolume(0);
    Fill(original, std::vector<std::int16_t>(441, 4000)); // seen by the copy too
    copy->Play(0, 0, 0);
    const auto out = Mix(5);
    // Shows two things at once: the data is the refilled 4000, not 8000, and the copy's own volume
    // applies, since -2000 would have given 400.
    EXPECT_EQ(out[0], 4000);
    original->GetVolume(&volume);
    EXPECT_EQ(volume, -2000);
}

TEST_F(MixerTest, OnlyPcmFormatsMakeBuffers)
{
    const struct {
        WAVEFORMATEX format;
        HRESULT result;
    } cases[] = {
        {{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, DS_OK},
        {{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0}, DS_OK},
        {{2, 1, 22050, 11025, 1024, 4, 32}, DSERR_BADFORMAT}, // compressed
        {{WAVE_FORMAT_PCM, 1, 44100, 132300, 3, 24, 0}, DSERR_BADFORMAT},
        {{WAVE_FORMAT_PCM, 3, 44100, 264600, 6, 16, 0}, DSERR_BADFORMAT},
        {{WAVE_FORMAT_PCM, 2, 44100, 176000, 4, 16, 0}, DSERR_BADFORMAT}, // rate x block mismatch
        {{WAVE_FORMAT_PCM, 1, 50, 100, 2, 16, 0}, DSERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX f = c.format;
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME;
        // A whole number of frames for both accepted formats, so the size gives no reason to
        // refuse them.
        d.dwBufferBytes = 4096;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(device_->CreateSoundBuffer(&d, &b, nullptr), c.result)
            << f.wFormatTag << " " << f.nChannels << " " << f.wBitsPerSample;
        // These buffers bypass Make16 and are not in buffers_, so they are released here.
        if (b) b->Release();
    }
}

TEST_F(MixerTest, DevicesAreListedPrimaryFirst)
{
    std::vector<std::pair<bool, std::string>> seen;
    // The callback is a plain function pointer and cannot capture, so the list travels through the
    // context argument. Returning TRUE asks for the next device.
    DirectSoundEnumerateA(
        [](GUID* guid, const char* description, const char*, void* out) -> BOOL {
            static_cast<decltype(seen)*>(out)->push_back({guid != nullptr, description});
            return TRUE;
        },
        &seen);
    ASSERT_EQ(seen.size(), 2u);
    // The primary entry is the one reported without a GUID.
    EXPECT_EQ(seen[0], std::make_pair(false, std::string("Primary Sound Driver")));
    EXPECT_TRUE(seen[1].first);
    IDirectSound* second = nullptr;
    // The fixture still holds device_, and a second device is refused while it exists.
    EXPECT_EQ(DirectSoundCreate(nullptr, &second, nullptr), DSERR_ALLOCATED);
}

} // namespace

namespace {

// Reads a little-endian value; at + 3 must lie inside the vector. The top byte is widened to
// unsigned first, as it could otherwise be shifted into the sign bit of an int.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST_F(MixerTest, AHeadlessRunCanCaptureTheMixToAWavFile)
{
    // The fixture's device was created without the capture variable and would block a second one,
    // so it has to go first.
    device_->Release();
    device_ = nullptr;
    const char* tmp = std::getenv("VOST_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/mixer-capture.wav";
    setenv("VOST_SOUND_CAPTURE", path.c_str(), 1);
    ASSERT_EQ(DirectSoundCreate(nullptr, &device_, nullptr), DS_OK);
    // The variable is set only around the creation of the device, so later tests in the same
    // process do not capture.
    unsetenv("VOST_SOUND_CAPTURE");
    ASSERT_EQ(device_->SetCooperativeLevel(window_, DSSCL_PRIORITY), DS_OK);
    // A single looping stereo frame makes each captured frame identical, with different sides to
    // reveal swapped channels.
    IDirectSoundBuffer* b = Make16({1000, -2000}, 2, 44100);
    ASSERT_NE(b, nullptr);
    b->Play(0, 0, DSBPLAY_LOOPING);
    Sleep(100); // 4410 frames
    for (IDirectSoundBuffer* each : buffers_) each->Release();
    // Keeps TearDown from releasing the same buffers again.
    buffers_.clear();
    device_->Release(); // finishes the file
    device_ = nullptr;

    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header takes 44 bytes: 12 for RIFF and form type, 24 for the format chunk, 8 for the
    // data chunk's header. With 17640 bytes of samples the file has 17684.
    ASSERT_EQ(wav.size(), 44u + 4410 * 4);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8-byte header, hence 36 rather than 44.
    EXPECT_EQ(U32(wav, 4), 36u + 4410 * 4);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(wav, 24), 44100u);
    EXPECT_EQ(U32(wav, 28), 176400u);
    EXPECT_EQ(U32(wav, 40), 4410u * 4);
    for (std::size_t f = 0; f < 4410; ++f) {
        // The cast restores the sign: -2000 is stored as the bytes 30 F8 (hex), which combine to
        // 63536 before it.
        const auto left = static_cast<std::int16_t>(wav[44 + 4 * f] | (wav[45 + 4 * f] << 8));
        const auto right = static_cast<std::int16_t>(wav[46 + 4 * f] | (wav[47 + 4 * f] << 8));
        ASSERT_EQ(left, 1000) << f;
        ASSERT_EQ(right, -2000) << f;
    }
}

} // namespace
