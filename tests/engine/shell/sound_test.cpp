// The sound layer, sound lists and streamed sounds over the headless mixer:
// WAV files written by the tests, loaded from archives and folders, played,
// and the mix read back.
#include "engine/shell/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/shell/app.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/shell/soundlist.h"
#include "engine/shell/streamsound.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"
#include "engine/shell/win.h"
#include "platform/dsound/capture.h"
#include "platform/headless/testing.h"
#include "render/core/freelist.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/wadpack/wad_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A RIFF/WAVE file; the knobs make the broken variants.
struct Wav {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    std::vector<int16_t> samples; // 16-bit data, interleaved
    uint32_t fmtSize = 16;        // size field of "fmt "
    int64_t dataClaim = -1;       // size field of "data" (-1: the real size)
    const char* riffId = "RIFF";
    const char* form = "WAVE";
    uint16_t extraBytes = 0; // cbSize written for a non-PCM format
    size_t cut = 0;          // bytes cut off the end

    Bytes Build() const
    {
        Bytes fmt;
        const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
        Put16(fmt, tag);
        Put16(fmt, channels);
        Put32(fmt, rate);
        Put32(fmt, rate * block);
        Put16(fmt, block);
        Put16(fmt, bits);
        if (tag != 1) {
            Put16(fmt, extraBytes);
            fmt.resize(fmt.size() + 2, 0); // two extra bytes really present
        }
        Bytes data;
        for (int16_t s : samples) Put16(data, static_cast<uint16_t>(s));
        Bytes body;
        PutId(body, form);
        PutId(body, "fmt ");
        Put32(body, tag != 1 ? static_cast<uint32_t>(fmt.size()) : fmtSize);
        body.insert(body.end(), fmt.begin(),
                    fmt.begin() + std::min<size_t>(fmt.size(), tag != 1 ? fmt.size() : fmtSize));
        PutId(body, "data");
        Put32(body, dataClaim < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(dataClaim));
        body.insert(body.end(), data.begin(), data.end());
        Bytes file;
        PutId(file, riffId);
        Put32(file, static_cast<uint32_t>(body.size()));
        file.insert(file.end(), body.begin(), body.end());
        file.resize(file.size() - std::min(cut, file.size()));
        return file;
    }
};

Wav Constant(int16_t value, size_t frames, uint32_t rate = 44100)
{
    Wav w;
    w.rate = rate;
    w.samples.assign(frames, value);
    return w;
}

// The engine's file, archive and sound layers on a headless platform, with a
// main window, in a scratch working folder.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(renderer_.Started());
        plat::test::Reset(plat::test::DefaultOptions());
        App_Init();
        Win_InitVideoDefaults();
        const HINSTANCE instance = GetModuleHandleA(nullptr);
        ASSERT_NE(Win_RegisterClass(instance), 0);
        window_ = Win_CreateWindow(instance);
        Win_GetMainWindowInfo()->window = window_;
        Win_GetMainWindowInfo()->instance = instance;
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        ASSERT_EQ(Sound_Open(), 1);
        ASSERT_EQ(Sound_HasDevice(), 1);
        plat::sound::KeepMix(true);
    }
    void TearDown() override
    {
        Sound_SetFrameQueries(nullptr, nullptr);
        Sound_Close();
        Wad_Shutdown();
        File_Shutdown();
    }

    // Puts the files into "sounds.wad" under DATA\ and mounts it.
    void MountArchive(const std::vector<std::pair<std::string, Bytes>>& files)
    {
        WadBuilder b;
        for (const auto& f : files) b.AddFile("DATA\\" + f.first, f.second, true);
        const auto path = scratch_.Root() / "sounds.wad";
        datatest::WriteBytes(path, b.Build());
        ASSERT_EQ(Wad_Mount(path.string().c_str(), 1), 1);
    }

    // Mixes `ms` of the virtual clock in frames of `stepMs`, updating the
    // sound layer each frame; returns the new left-channel samples.
    std::vector<int16_t> Run(int ms, int stepMs = 20)
    {
        const size_t before = plat::sound::KeptMix().size();
        for (int t = 0; t < ms; t += stepMs) {
            Sleep(static_cast<DWORD>(stepMs));
            Sound_Update(stepMs * 0.001f);
        }
        const auto& all = plat::sound::KeptMix();
        std::vector<int16_t> left;
        for (size_t i = before; i < all.size(); i += 2) left.push_back(all[i]);
        return left;
    }

    datatest::RendererRunning renderer_;
    datatest::ScratchFolder scratch_;
    HWND window_;
};

int16_t Scaled(int16_t sample, float level)
{
    return static_cast<int16_t>(std::lround(sample * std::pow(10.0, Sound_LevelToVolume(level) / 2000.0)));
}

// ------------------------------------------------------------- scale

TEST_F(SoundTest, LevelsAndPansFollowTheAttenuationTable)
{
    const struct {
        float level;
        LONG volume;
    } levels[] = {{1.0f, 0}, {0.5f, -586}, {0.0f, -9980}, {1.5f, 586}};
    for (const auto& l : levels) EXPECT_EQ(Sound_LevelToVolume(l.level), l.volume) << l.level;
    const struct {
        float pan;
        LONG value;
    } pans[] = {{0.0f, 0}, {0.5f, 586}, {-0.5f, -586}, {1.0f, 9980}, {-1.0f, -9980}};
    for (const auto& p : pans) EXPECT_EQ(Sound_PanToDirectSound(p.pan), p.value) << p.pan;
}

TEST_F(SoundTest, PositionalLevelFallsWithDistanceAndDirection)
{
    const struct {
        GrV3d at;
        float volume, pan;
    } cases[] = {
        {{0, 0, 10}, 1.0f, 0.0f},            // 30 / (((1 - 0.5) * 2 + 1) * 10) = 1.5 -> 1
        {{0, 0, 100}, 0.3f, 0.0f},           // 30 / 100
        {{100, 0, 0}, 30.0f / 175.0f, 1.0f}, // beside: (1.5 - 0.75 + 1) * 100
        {{-100, 0, 0}, 30.0f / 175.0f, -1.0f},
        {{0, 0, -100}, 30.0f / 110.0f, 0.0f},  // behind: * (1 + 0.1)
        {{0, 100, 0}, 0.1f, 0.0f},             // above: * (2 + 1)
        {{0, 0, 1000}, 30.0f / 1500.0f, 0.0f}, // far: 2 * 1000 - 500
    };
    for (const auto& c : cases) {
        float v = -1, p = -2;
        Sound_PositionalLevel(&c.at, &v, &p);
        EXPECT_NEAR(v, c.volume, 1e-6f) << c.at.x << "," << c.at.y << "," << c.at.z;
        EXPECT_NEAR(p, c.pan, 1e-6f) << c.at.x << "," << c.at.y << "," << c.at.z;
    }
}

// ------------------------------------------------------------- loading and playing

TEST_F(SoundTest, AWavFromAnArchivePlaysOnceAndLooped)
{
    MountArchive({{"Sounds\\beep.wav", Constant(10000, 2205, 22050).Build()}}); // 0.1 s
    SoundBuffer* beep = Sound_Load("Sounds\\beep.wav", 0);
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(Sound_Load("SOUNDS\\BEEP.WAV", 0), beep); // shared, a second reference
    SoundBuffer* tagged = Sound_Load("Sounds\\beep.wav", 2);
    ASSERT_NE(tagged, nullptr);
    EXPECT_NE(tagged, beep);

    // A one-shot of 2205 frames at 22050 Hz fills 4410 output frames.
    ASSERT_EQ(Sound_Play(beep, nullptr), 1);
    auto out = Run(200);
    ASSERT_EQ(out.size(), 8820u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 4410 ? 10000 : 0) << i;
    EXPECT_EQ(Sound_GetPlayingList(), nullptr); // retired by the update after its end

    // A looped instance at half level keeps going until destroyed.
    Sound_SetVolume(beep, 0.5f);
    SoundBuffer* loop = Sound_PlayDuplicate(beep, nullptr);
    ASSERT_NE(loop, nullptr);
    out = Run(400);
    const int16_t half = Scaled(10000, 0.5f);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], half) << i;
    EXPECT_EQ(Sound_Update(0.0f), 1);
    Sound_Destroy(&loop);
    EXPECT_EQ(loop, nullptr);
    out = Run(40);
    for (int16_t s : out) ASSERT_EQ(s, 0);

    // The shared record lives until its last reference goes.
    Sound_Destroy(&beep);
    EXPECT_EQ(Sound_Load("Sounds\\beep.wav", 0), Sound_Load("Sounds\\beep.wav", 0));
}

TEST_F(SoundTest, ADwfFileOfTheSameNameIsPreferred)
{
    MountArchive({{"Sounds\\x.wav", Constant(1000, 441).Build()},
                  {"Sounds\\x.dwf", Constant(2000, 441).Build()},
                  {"Sounds\\y.wav", Constant(3000, 441).Build()}});
    EXPECT_EQ(Sound_HasDwf("Sounds\\x.wav"), 1);
    EXPECT_EQ(Sound_HasDwf("Sounds\\x.DWF"), 0);
    EXPECT_EQ(Sound_HasDwf("Sounds\\y.wav"), 0);
    SoundBuffer* x = Sound_Load("Sounds\\x.wav", 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Sound_Load("Sounds\\x.dwf", 0), x); // one record under the dwf name
    Sound_Play(x, nullptr);
    EXPECT_EQ(Run(5, 5).back(), 2000);
}

TEST_F(SoundTest, VolumesAreClampedAndMasterScalesInstances)
{
    MountArchive({{"Sounds\\tone.wav", Constant(20000, 441).Build()}});
    SoundBuffer* tone = Sound_Load("Sounds\\tone.wav", 0);
    ASSERT_NE(tone, nullptr);
    SoundBuffer* loop = Sound_PlayDuplicate(tone, nullptr);
    ASSERT_NE(loop, nullptr);
    Sound_SetVolume(loop, 2.0f);
    EXPECT_EQ(loop->volume, 1.0f);
    Sound_SetVolume(loop, 0.000001f);
    EXPECT_EQ(loop->volume, 0.0f);
    Sound_SetVolume(loop, 1.0f);
    Sound_SetMasterVolume(0.5f);
    Run(20); // the update re-applies every level
    auto out = Run(20);
    EXPECT_EQ(out.back(), Scaled(20000, 0.5f));
    Sound_SetMasterVolume(3.0f); // clamped to 1
    EXPECT_EQ(Sound_GetMasterVolume(), 1.0f);
    Run(20);
    out = Run(20);
    EXPECT_EQ(out.back(), 20000);
    Sound_Destroy(&loop);
}

TEST_F(SoundTest, PausedInstancesStayOnThePlayingList)
{
    MountArchive({{"Sounds\\tick.wav", Constant(5000, 441).Build()}}); // 10 ms
    SoundBuffer* tick = Sound_Load("Sounds\\tick.wav", 0);
    SoundBuffer* instance = nullptr;
    ASSERT_EQ(Sound_PlayEx(tick, &instance, nullptr, 0), 1);
    Sound_Pause(instance, 1);
    Run(100);
    EXPECT_EQ(Sound_GetPlayingList(), instance);
    Sound_Pause(instance, 0);
    Run(100);
    EXPECT_EQ(Sound_GetPlayingList(), nullptr);
}

TEST_F(SoundTest, BrokenOrMissingWavsAreRefused)
{
    std::vector<std::pair<std::string, Bytes>> files;
    const struct {
        const char* name;
        Wav wav;
    } cases[] = {
        {"truncated",
         [] {
             Wav w = Constant(1, 1000);
             w.cut = 100;
             return w;
         }()},
        {"datapastriff",
         [] {
             Wav w = Constant(1, 100);
             w.dataClaim = 100000;
             return w;
         }()},
        {"shortfmt",
         [] {
             Wav w = Constant(1, 100);
             w.fmtSize = 14;
             return w;
         }()},
        {"notriff",
         [] {
             Wav w = Constant(1, 100);
             w.riffId = "RIFX";
             return w;
         }()},
        {"notwave",
         [] {
             Wav w = Constant(1, 100);
             w.form = "AVI ";
             return w;
         }()},
        {"adpcm",
         [] {
             Wav w = Constant(1, 100);
             w.tag = 2;
             w.extraBytes = 2;
             return w;
         }()},
        {"extrapastfmt",
         [] {
             Wav w = Constant(1, 100);
             w.tag = 2;
             w.extraBytes = 40;
             return w;
         }()},
        {"threebytes",
         [] {
             Wav w = Constant(1, 100);
             w.bits = 24;
             return w;
         }()},
    };
    for (const auto& c : cases) files.push_back({std::string("Bad\\") + c.name + ".wav", c.wav.Build()});
    files.push_back({"Bad\\good.wav", Constant(1, 100).Build()});
    MountArchive(files);
    // Each refused file is named once, however often it is asked for; one
    // that is not there is no damage (the lists name more than a set holds).
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_EQ(Sound_Load((std::string("Bad\\") + c.name + ".wav").c_str(), 0), nullptr) << c.name;
    EXPECT_EQ(Sound_Load("Bad\\absent.wav", 0), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const auto& c : cases) {
        const std::string named = std::string("Sound_Load: Bad\\") + c.name + ".wav ";
        const size_t at = err.find(named);
        EXPECT_NE(at, std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find(named, at + 1), std::string::npos) << c.name << " told twice: " << err;
    }
    EXPECT_EQ(err.find("absent"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(std::size(cases))) << err;
    EXPECT_NE(Sound_Load("Bad\\good.wav", 0), nullptr); // the layer still works
}

TEST_F(SoundTest, WithoutADeviceEverythingIsQuiet)
{
    Sound_Close();
    plat::sound::SetDeviceAvailable(false);
    EXPECT_EQ(Sound_Open(), 0);
    EXPECT_EQ(Sound_Load("Sounds\\any.wav", 0), nullptr);
    EXPECT_EQ(Sound_Play(nullptr, nullptr), 0);
    EXPECT_EQ(Sound_Update(0.1f), 0);
    SoundBuffer* none = nullptr;
    Sound_Destroy(&none);
}

// ------------------------------------------------------------- positions

struct TestFrame {
    Matrix4 world;
};

void Position(Frame* f, GrV3d* out)
{
    const auto* t = reinterpret_cast<TestFrame*>(f);
    *out = {t->world.m[3][0], t->world.m[3][1], t->world.m[3][2]};
}

void WorldMatrix(Frame* f, Matrix4* out) { *out = reinterpret_cast<TestFrame*>(f)->world; }

TestFrame At(float x, float y, float z)
{
    TestFrame t{};
    Maths_Matrix4Identity(&t.world);
    t.world.m[3][0] = x;
    t.world.m[3][1] = y;
    t.world.m[3][2] = z;
    return t;
}

TEST_F(SoundTest, PlacedSoundsTakePanAndLevelFromTheirListeners)
{
    MountArchive({{"Sounds\\hum.wav", Constant(10000, 441).Build()}});
    Sound_SetFrameQueries(Position, WorldMatrix);
    SoundBuffer* hum = Sound_Load("Sounds\\hum.wav", 0);
    TestFrame ear = At(0, 0, 0), otherEar = At(0, 0, 50), source = At(100, 0, 0);
    Sound_SetListener(reinterpret_cast<Frame*>(&ear));
    SoundBuffer* placed = Sound_PlayDuplicate(hum, reinterpret_cast<Frame*>(&source));
    ASSERT_NE(placed, nullptr);
    LONG volume = 0, pan = 0;
    placed->buffer->GetVolume(&volume);
    EXPECT_EQ(volume, -9980); // silent until the first update

    // dt 0.1 makes the smoothing step 1: the values are reached at once.
    Sound_Update(0.1f);
    placed->buffer->GetPan(&pan);
    placed->buffer->GetVolume(&volume);
    EXPECT_EQ(pan, 9980);
    EXPECT_EQ(volume, Sound_LevelToVolume(30.0f / 175.0f));

    // With half the step the values move half way.
    source = At(0, 0, 100);
    Sound_Update(0.05f);
    EXPECT_NEAR(placed->lastPan, 0.5f, 1e-6f);
    EXPECT_NEAR(placed->lastVolume, (30.0f / 175.0f + 0.3f) / 2, 1e-6f);

    // Two listeners: no pan whatever the position.
    source = At(-100, 0, 0);
    Sound_SetListenerSlot(reinterpret_cast<Frame*>(&otherEar), 1);
    Sound_Update(0.1f);
    placed->buffer->GetPan(&pan);
    EXPECT_EQ(pan, 0);
    Sound_SetListenerSlot(nullptr, 1);
    Sound_SetListener(nullptr);
    Sound_Destroy(&placed);
}

// ------------------------------------------------------------- streams

std::vector<int16_t> Ramp(size_t frames)
{
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = static_cast<int16_t>(static_cast<int>((i * 7) % 20000) - 10000);
    return s;
}

TEST_F(SoundTest, AStreamRefillsItsHalvesAndEndsOrRestarts)
{
    // Ten seconds at 44100 Hz through an eight-second buffer: the halves are
    // refilled twice before the data runs out.
    const std::vector<int16_t> data = Ramp(441000);
    Wav w;
    w.samples = data;
    datatest::WriteBytes(scratch_.Root() / "Streams" / "music.wav", w.Build());
    datatest::WriteBytes(scratch_.Root() / "Streams" / "again.wav", w.Build());
    StreamSound_Open();

    for (int restart = 0; restart <= 1; ++restart) {
        StreamSound* music = StreamSound_Load(restart ? "again" : "music", restart);
        ASSERT_NE(music, nullptr);
        StreamSound_Play(&music);
        const auto out = Run(11000, 100);
        ASSERT_EQ(out.size(), 485100u);
        for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(out[i], data[i]) << "restart " << restart << " frame " << i;
        DWORD status = 0;
        music->sound->buffer->GetStatus(&status);
        if (restart) {
            // Playing on from the data's start.
            EXPECT_NE(status & DSBSTATUS_PLAYING, 0u);
            for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], data[i - data.size()]) << "frame " << i;
        } else {
            // Stopped once the play cursor reached the end; silence after it.
            EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
            for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "frame " << i;
        }
        StreamSound_Free(music);
    }
    StreamSound_Close();
}

TEST_F(SoundTest, StreamsPreferTheDwfFileAndMissingOnesGiveNothing)
{
    datatest::WriteBytes(scratch_.Root() / "Streams" / "song.dwf", Constant(1111, 44100).Build());
    datatest::WriteBytes(scratch_.Root() / "Streams" / "song.wav", Constant(2222, 44100).Build());
    datatest::WriteBytes(scratch_.Root() / "Streams" / "bad.wav", [] {
        Wav w = Constant(1, 100);
        w.riffId = "JUNK";
        return w.Build();
    }());
    // A stream is read as it plays: one cut short is refused at once, not
    // played to where its copy ended.
    datatest::WriteBytes(scratch_.Root() / "Streams" / "cut.wav", [] {
        Wav w = Constant(1, 44100);
        w.cut = 1000;
        return w.Build();
    }());
    StreamSound_Open();
    char path[MAX_PATH];
    EXPECT_EQ(StreamSound_FindFile(path, "song", "wav", 0, 0), 1);
    EXPECT_STREQ(path, "Streams\\song.wav");
    EXPECT_EQ(StreamSound_FindFile(path, "song", "wav", 0, 1), 0); // nothing one folder up
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(StreamSound_Load("absent", 0), nullptr);
    EXPECT_EQ(StreamSound_Load("bad", 0), nullptr);
    EXPECT_EQ(StreamSound_Load("cut", 0), nullptr);
    EXPECT_EQ(StreamSound_IsThere("cut"), 1);
    EXPECT_EQ(StreamSound_IsThere("absent"), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Streams\\bad.wav is no PCM RIFF/WAVE file whose chunks fit"), std::string::npos) << err;
    EXPECT_NE(err.find("Streams\\cut.wav is shorter than its data chunk says"), std::string::npos) << err;
    EXPECT_EQ(err.find("absent"), std::string::npos) << err;
    StreamSound* song = StreamSound_Load("song", 0);
    ASSERT_NE(song, nullptr);
    StreamSound_Play(&song);
    const auto out = Run(100);
    EXPECT_EQ(out.back(), 1111);
    StreamSound_SetVolume(&song, 0.5f);
    EXPECT_EQ(Run(20).back(), Scaled(1111, 0.5f));
    StreamSound_Free(song);
    StreamSound_Close();
}

// ------------------------------------------------------------- sound lists

class SoundListTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        Config_Open();
        SoundList_Open();
    }
    void TearDown() override
    {
        SoundList_Close();
        for (ConfigNode* c : configs_) Config_Close(c);
        Config_Shutdown();
        SoundTest::TearDown();
    }
    // The compiled configuration as an archive entry.
    static std::pair<std::string, Bytes> Compiled(const char* name, const char* text)
    {
        std::vector<CfbEntry> entries;
        std::string error;
        EXPECT_TRUE(Cfb_Parse(text, entries, &error)) << error;
        return {Cfb_CachePath(name), Cfb_Build(entries)};
    }
    ConfigNode* Load(const char* name)
    {
        ConfigNode* c = Config_Load(name);
        configs_.push_back(c);
        return c;
    }
    std::vector<ConfigNode*> configs_;
};

TEST_F(SoundListTest, AGeneratedConfigurationNamesLoopingAndOneShotSounds)
{
    const char* text = "SoundList\n"
                       "    Beep = Sounds\\beep.wav\n"
                       "    Beep = Sounds\\boop.wav\n"
                       "    Hum = Sounds\\hum.wav\n"
                       "    Horn = Sounds\\horn.wav\n"
                       "    Quiet =\n"
                       "    Odd = Sounds\\beep.wav\n"
                       "SoundSettings\n"
                       "    Hum\n"
                       "        Looping = yes\n"
                       "    Odd\n"
                       "        Looping = maybe\n"
                       "Red\n"
                       "    SoundList\n"
                       "        Horn = Sounds\\red.wav\n";
    MountArchive({{"Sounds\\beep.wav", Constant(3000, 441).Build()},
                  {"Sounds\\boop.wav", Constant(4000, 441).Build()},
                  {"Sounds\\hum.wav", Constant(5000, 441).Build()},
                  {"Sounds\\red.wav", Constant(6000, 441).Build()},
                  Compiled("Configs\\Kart.cfg", text)});
    ConfigNode* kart = Load("Configs\\Kart.cfg");
    ASSERT_NE(kart, nullptr);
    uint32_t group = 0, second = 0;
    SoundList_Load(kart, nullptr, &group);
    SoundList_Load(kart, nullptr, &second);
    EXPECT_EQ(group, 2u);
    EXPECT_EQ(second, 3u);

    const uint32_t beep = String_Hash("Beep", 1, 1);
    EXPECT_EQ(SoundList_CountInGroup(beep, group), 2u);
    ASSERT_NE(SoundList_Find(beep, group, 1), nullptr);
    EXPECT_EQ(SoundList_Find(beep, group, 2), nullptr);
    EXPECT_EQ(SoundList_CountInGroup(String_Hash("Horn", 1, 1), group), 0u);  // file missing
    EXPECT_EQ(SoundList_CountInGroup(String_Hash("Quiet", 1, 1), group), 0u); // empty value
    EXPECT_EQ(SoundList_Find(String_Hash("Odd", 1, 1), group, 0)->flags, 0u); // "maybe" is not true
    EXPECT_EQ(SoundList_Play("Horn", group, 0, 1.0f, 0, 0.0f, nullptr), nullptr);

    // One-shots play on the shared sound and return nothing; the second Beep
    // is the boop file.
    EXPECT_EQ(SoundList_Play(" b e e p ", group, 1, 1.0f, 0, 0.0f, nullptr), nullptr);
    auto out = Run(5, 5);
    EXPECT_EQ(out.back(), 4000);
    Run(20);

    // A looping sound gives its instance, which plays at the level asked.
    SoundBuffer* hum = SoundList_Play("Hum", group, 0, 0.5f, 0, 0.0f, nullptr);
    ASSERT_NE(hum, nullptr);
    Run(20);
    EXPECT_EQ(Run(20).back(), Scaled(5000, 0.5f));
    Sound_Destroy(&hum);

    // A pan of 0 leaves the shared sound's pan as it was.
    SoundListEntry* first = SoundList_Find(beep, group, 0);
    SoundList_Play("Beep", group, 0, 1.0f, 0, 0.5f, nullptr);
    SoundList_Play("Beep", group, 0, 1.0f, 0, 0.0f, nullptr);
    LONG pan = 0;
    first->sound->buffer->GetPan(&pan);
    EXPECT_EQ(pan, 586);

    // A sub-section's own list is read first; the sub-section is put back.
    Run(20); // the beeps above end
    uint32_t red = 0;
    SoundList_Load(kart, "Red", &red);
    const uint32_t horn = String_Hash("Horn", 1, 1);
    EXPECT_EQ(SoundList_CountInGroup(horn, red), 1u);
    EXPECT_EQ(SoundList_CountInGroup(beep, red), 0u);
    EXPECT_EQ(Config_GetSubSection(kart), nullptr);
    SoundList_Play("Horn", red, 0, 1.0f, 0, 0.0f, nullptr);
    EXPECT_EQ(Run(5, 5).back(), 6000);
    Run(20);

    SoundList_FreeGroup(&group);
    EXPECT_EQ(group, 0u);
    EXPECT_EQ(SoundList_CountInGroup(beep, 2), 0u);
    EXPECT_EQ(SoundList_CountInGroup(beep, second), 2u);
    SoundList_Clear();
    uint32_t again = 0;
    SoundList_Load(kart, nullptr, &again);
    EXPECT_EQ(again, 2u);
}

// Room kept for debris sounds: entries added past the kept room's start and
// freed group by group, again and again, come from the blocks the list held
// when the room was made (a block that empties waits aside for the next),
// and each is still found under its own group.
TEST_F(SoundListTest, KeptRoomServesEntriesThatComeAndGo)
{
    MountArchive({{"Sounds\\crash.wav", Constant(2000, 441).Build()}});
    struct Case {
        int before; // entries the list holds when the room is made
        uint32_t room;
        int waves;
    };
    const Case cases[] = {{0, 64, 3}, {40, 64, 3}, {31, 33, 4}, {5, 1, 2}};
    // The blocks the list holds, in it or aside.
    auto held = [] {
        std::set<const void*> blocks;
        const GrFreeList* f = SoundList_GetList()->freeList;
        for (const GrLink* b = f->blocks.next; b != &f->blocks; b = b->next) blocks.insert(b);
        for (const GrLink* b = f->spares; b != nullptr; b = b->next) blocks.insert(b);
        return blocks;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("before " + std::to_string(c.before) + ", room " + std::to_string(c.room));
        SoundList_Clear();
        uint32_t level = 0;
        for (int i = 0; i < c.before; ++i) {
            ASSERT_NE(SoundList_Add("Sounds\\crash.wav", "level", 0, &level), 0u);
        }
        SoundList_KeepRoom(c.room);
        const std::set<const void*> start = held();
        std::vector<uint32_t> groups(c.room, 0);
        for (int wave = 0; wave < c.waves; ++wave) {
            for (uint32_t& g : groups) {
                ASSERT_NE(SoundList_Add("Sounds\\crash.wav", "debris", 0, &g), 0u);
            }
            for (const void* b : held()) EXPECT_TRUE(start.count(b)) << "wave " << wave << ": a block from the heap";
            for (const uint32_t g : groups) EXPECT_NE(SoundList_Find(String_Hash("debris", 1, 1), g, 0), nullptr);
            // Freed from the middle out, as pieces of debris go.
            for (size_t i = 0; i < groups.size(); ++i) SoundList_FreeGroup(&groups[(i * 7 + wave) % groups.size()]);
        }
        EXPECT_EQ(SoundList_CountInGroup(String_Hash("level", 1, 1), level), static_cast<uint32_t>(c.before));
    }
}

} // namespace
