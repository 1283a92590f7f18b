// Animation triggers: definitions read into trigger sets (types, sound
// modes and pairs, numbered sounds, fountains from compiled configurations,
// flares, rumble), sets copied and destroyed with their references, and the
// runtime: sounds that start and stop with their animation heard in the
// headless mix, fountains whose particles follow the formulas for count,
// place, direction and emission factor, flares in the batcher, rumble, and
// instances switched on and off by frame name.
#include "engine/graphics/animtrigger.h"

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/shell/state.h"
#include "engine/core/wad.h"
#include "engine/graphics/particle.h"
#include "platform/dsound/capture.h"
#include "render/plugin/random.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tests/engine/graphics/effects_fixture.h"
#include "tools/cfbc/cfb_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace effects;

const std::string kPrefix = "&AnimCommonTriggerType_";

// A mono 16-bit WAV of `frames` samples of one value at 22050 Hz.
std::vector<uint8_t> ConstantWav(int16_t value, uint32_t frames)
{
    std::vector<uint8_t> b;
    const auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto id = [&b](const char* text) { b.insert(b.end(), text, text + 4); };
    id("RIFF");
    put(36 + frames * 2, 4);
    id("WAVE");
    id("fmt ");
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(22050, 4);
    put(44100, 4);
    put(2, 2);
    put(16, 2);
    id("data");
    put(frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) put(static_cast<uint16_t>(value), 2);
    return b;
}

class AnimTriggerTest : public EffectsTest {
protected:
    void SetUp() override
    {
        EffectsTest::SetUp();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root_);
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        ASSERT_NE(State_Open(), nullptr);
        state_ = State_Create();
        ASSERT_NE(state_, nullptr);
        state_->timeStep = 0.1f;
        Win_GetMainWindowInfo()->instance = GetModuleHandleA(nullptr);
        ASSERT_EQ(Sound_Open(), 1);
        plat::sound::KeepMix(true);
        Particle_Init();
        AnimTrigger_Init();
        ASSERT_NE(AnimTrigger_GetSetPool(), nullptr);
        scene_ = Frame_Create(nullptr);
        ASSERT_NE(scene_, nullptr);
        WriteFlat("spark.png", kWhite);
    }

    void TearDown() override
    {
        AnimTrigger_DestroySet(&set_);
        AnimTrigger_Close();
        Particle_Close();
        Frame_Destroy(&scene_);
        plat::sound::KeepMix(false);
        Sound_Close();
        State_Close();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
        std::filesystem::current_path(previous_);
        EffectsTest::TearDown();
    }

    void WriteSound(const std::string& name, int16_t value = 8000, uint32_t frames = 22050)
    {
        datatest::WriteBytes(root_ / "DATA" / "Sounds" / name, ConstantWav(value, frames));
    }

    void WriteFountain(const std::string& name, const std::string& body)
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Fountains\\" + name + ".cfg", "ParticleFountain\n" + body, "DATA", &error)) << error;
    }

    // A frame under the scene root at `at`, looking along `forward`.
    Frame* MakeFrame(const char* name, GrV3d at, GrV3d forward = {0, 0, 1}, GrV3d up = {0, 1, 0})
    {
        Frame* frame = Frame_Create(scene_);
        Frame_SetName(frame, name);
        Frame_SetOrientation(frame, &forward, &up);
        Frame_SetPosition(frame, &at);
        return frame;
    }

    static void MoveBy(Frame* frame, GrV3d by)
    {
        GrV3d at{};
        Frame_GetPosition(frame, &at);
        at = {at.x + by.x, at.y + by.y, at.z + by.z};
        Frame_SetPosition(frame, &at);
    }

    // Mixes `ms` of the virtual clock, updating the sound layer every 20 ms;
    // the left-channel samples mixed.
    static std::vector<int16_t> Listen(int ms)
    {
        const size_t before = plat::sound::KeptMix().size();
        for (int t = 0; t < ms; t += 20) {
            Sleep(20);
            Sound_Update(0.02f);
        }
        const auto& all = plat::sound::KeptMix();
        std::vector<int16_t> left;
        for (size_t i = before; i < all.size(); i += 2) left.push_back(all[i]);
        return left;
    }

    static bool Silent(const std::vector<int16_t>& samples)
    {
        return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
    }

    // The live particles, in creation order of their start heights.
    static std::vector<Particle*> Particles()
    {
        uint32_t count = 0;
        void** all = List_ToArray(Particle_GetPool(), &count);
        std::vector<Particle*> out;
        for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<Particle*>(all[i]));
        Mem_Free(all);
        return out;
    }

    // The trigger's one instance.
    static AnimTriggerInstance* OnlyInstance(const AnimTrigger* trigger)
    {
        uint32_t count = 0;
        void** all = List_ToArray(trigger->instances, &count);
        AnimTriggerInstance* first = count == 1 ? static_cast<AnimTriggerInstance*>(all[0]) : nullptr;
        Mem_Free(all);
        EXPECT_EQ(count, 1u);
        return first;
    }

    std::filesystem::path previous_;
    AppState* state_ = nullptr;
    Frame* scene_ = nullptr;
    AnimTriggerSet* set_ = nullptr;
};

void ExpectV3(const GrV3d& got, const GrV3d& want, const std::string& what, float eps = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

// ---- definitions -------------------------------------------------------------------

TEST_F(AnimTriggerTest, TypePrefixesAreRecognisedWithoutRegardToCase)
{
    struct Case {
        const char* text;
        int32_t result, type;
        const char* rest;
    };
    const Case cases[] = {
        {"&AnimCommonTriggerType_Sound_engine.wav", 1, kAnimTriggerSound, "engine.wav"},
        {"&animcommontriggertype_PARTICLE_x.cfg", 1, kAnimTriggerParticle, "x.cfg"},
        {"&AnimCommonTriggerType_Flare_", 1, kAnimTriggerFlare, ""},
        {"&AnimCommonTriggerType_Rumble_0.5", 1, kAnimTriggerRumble, "0.5"},
        {"AnimCommonTriggerType_Sound_x", 0, -1, nullptr},
        {"&AnimCommonTriggerType_Soundx", 0, -1, nullptr},
        {"&AnimCommonTriggerType_Sound", 0, -1, nullptr},
        {"&AnimCommonTriggerType_Smoke_x", 0, -1, nullptr},
        {"", 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        int32_t type = -1;
        const char* rest = nullptr;
        EXPECT_EQ(AnimTrigger_TypeFromKey(c.text, &type, &rest), c.result) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        if (c.rest != nullptr) {
            ASSERT_NE(rest, nullptr) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        }
    }
    EXPECT_EQ(AnimTrigger_TypeFromKey(nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(AnimTrigger_GetTypeName(kAnimTriggerFlare), "AnimCommonTriggerType_Flare");
    EXPECT_EQ(AnimTrigger_GetTypeName(4), nullptr);
}

// The mode token sets the looping, 2D and large flags; the pairs set their
// flags; "<N>" loads the numbered files up to the first one missing.
TEST_F(AnimTriggerTest, SoundDefinitionsReadTheirModeAndPairs)
{
    WriteSound("hum.wav");
    for (int n = 1; n <= 3; ++n) WriteSound("rev" + std::to_string(n) + ".wav");
    struct Case {
        std::string text;
        uint32_t flags;
        int32_t sounds;
    };
    const std::string hum = kPrefix + "Sound_Sounds\\hum.wav";
    const Case cases[] = {
        {hum, 0, 1},
        {hum + ",True", kAnimTriggerLooping, 1},
        {hum + ",looping3d", kAnimTriggerLooping, 1},
        {hum + ",Looping3DLarge", kAnimTriggerLooping | kAnimTriggerLarge, 1},
        {hum + ",Looping2D", kAnimTriggerLooping | kAnimTrigger2D, 1},
        {hum + ",Large", kAnimTriggerLarge, 1},
        {hum + ",False,0-10", kAnimTriggerScalePair, 1},
        {hum + ",x,0-10,2-4,20000-8000", kAnimTriggerScalePair | kAnimTriggerFrequencyPair, 1},
        {kPrefix + "Sound_Sounds\\rev<N>.wav", 0, 3},
        {kPrefix + "Sound_Sounds\\absent.wav", 0, 0},
    };
    for (const Case& c : cases) {
        AnimTrigger* trigger = AnimTrigger_Add(&set_, c.text.c_str());
        ASSERT_NE(trigger, nullptr) << c.text;
        EXPECT_EQ(trigger->type, kAnimTriggerSound) << c.text;
        EXPECT_EQ(trigger->flags, c.flags) << c.text;
        EXPECT_EQ(trigger->soundCount, c.sounds) << c.text;
        EXPECT_EQ(AnimTrigger_Find(set_, c.text.c_str()), trigger) << c.text;
    }
    const AnimTrigger* paired = AnimTrigger_Find(set_, (hum + ",x,0-10,2-4,20000-8000").c_str());
    ASSERT_NE(paired, nullptr);
    EXPECT_EQ(paired->pairs[0].low, 0.0f);
    EXPECT_EQ(paired->pairs[0].high, 10.0f);
    EXPECT_EQ(paired->pairs[1].low, 2.0f);
    EXPECT_EQ(paired->pairs[2].low, 20000.0f);
    EXPECT_EQ(paired->pairs[2].high, 8000.0f);
    EXPECT_EQ(List_GetCount(AnimTrigger_GetRecords(set_)), std::size(cases));

    // The same text again refills its own record.
    EXPECT_EQ(AnimTrigger_Add(&set_, hum.c_str()), AnimTrigger_Find(set_, hum.c_str()));
    EXPECT_EQ(List_GetCount(AnimTrigger_GetRecords(set_)), std::size(cases));
    EXPECT_EQ(AnimTrigger_Add(&set_, "&NotATrigger_x"), nullptr);
    EXPECT_EQ(AnimTrigger_Add(&set_, (kPrefix + "Sound_" + std::string(1100, 'a')).c_str()), nullptr);
}

TEST_F(AnimTriggerTest, FlareAndRumbleDefinitionsAreCheckedAsTheyAreRead)
{
    struct Case {
        std::string text;
        bool kept;
        int32_t mode;
        float duration, second, strength;
        int32_t option;
    };
    const Case cases[] = {
        {kPrefix + "Rumble_0.5", true, 0, 0.5f, 0, 0, 0},        {kPrefix + "Rumble_2,3,0.5", true, 1, 2, 3, 127.5f, 0},
        {kPrefix + "Rumble_2,3,200,yes", true, 1, 2, 3, 200, 1}, {kPrefix + "Rumble_2,3,900", true, 1, 2, 3, 255, 0},
        {kPrefix + "Rumble_2,3", false, 0, 0, 0, 0, 0},          {kPrefix + "Rumble_2,3,4,yes,5", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AnimTrigger* trigger = AnimTrigger_Add(&set_, c.text.c_str());
        ASSERT_EQ(trigger != nullptr, c.kept) << c.text;
        if (!c.kept) continue;
        EXPECT_EQ(trigger->rumbleMode, c.mode) << c.text;
        EXPECT_FLOAT_EQ(trigger->duration, c.duration) << c.text;
        EXPECT_FLOAT_EQ(trigger->secondValue, c.second) << c.text;
        EXPECT_FLOAT_EQ(trigger->strength, c.strength) << c.text;
        EXPECT_EQ(trigger->option, c.option) << c.text;
    }
    AnimTrigger* flare = AnimTrigger_Add(&set_, (kPrefix + "Flare_spark,1.5").c_str());
    ASSERT_NE(flare, nullptr);
    EXPECT_EQ(flare->flareSize, 1.5f);
    ASSERT_NE(flare->flareImage, nullptr);
    EXPECT_EQ(flare->flareImage->srcBlend, grBLENDONE) << "flares add their light";
    EXPECT_EQ(AnimTrigger_Add(&set_, (kPrefix + "Flare_spark,0").c_str()), nullptr) << "size 0";
    EXPECT_EQ(AnimTrigger_Add(&set_, (kPrefix + "Flare_spark").c_str()), nullptr) << "no size";
    EXPECT_EQ(AnimTrigger_Add(&set_, (kPrefix + "Flare_nothere,2").c_str()), nullptr) << "no image";
    EXPECT_EQ(List_GetCount(AnimTrigger_GetRecords(set_)), 5u);
    EXPECT_EQ(List_GetCount(Sprite3d_GetPool()), 1u) << "dropped records keep no image";
}

TEST_F(AnimTriggerTest, FountainsAreReadFromTheirConfiguration)
{
    WriteFountain("sparks", "    Image = spark\n"
                            "    AlphaType = 2\n"
                            "    Fade = yes\n"
                            "    Inertia = 0.5\n"
                            "    InitialStep = 0.25\n"
                            "    Density = 2\n"
                            "    InitialSize = 0.5|1.5\n"
                            "    Lifespan = 2\n"
                            "    Scaling = -1|1\n"
                            "    Rotation = 0|90\n"
                            "    InitialVelocity = 0,1,2|3,4,5\n"
                            "    Gravity = 0,-9.8,0\n"
                            "    InitialColour = 255:128:0|10:20:30:40\n"
                            "    SpeedRange = 0|10\n");
    WriteFountain("blind", "    AlphaType = 2\n");
    AnimTrigger* trigger = AnimTrigger_Add(&set_, (kPrefix + "Particle_Fountains\\sparks.cfg").c_str());
    ASSERT_NE(trigger, nullptr);
    const ParticleFountain& f = trigger->fountain;
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->srcBlend, grBLENDSRCALPHA) << "alpha type 2 is the image's mode";
    EXPECT_EQ(f.alphaType, 2);
    EXPECT_EQ(f.fade, 1);
    EXPECT_EQ(f.inertia, 0.5f);
    EXPECT_EQ(f.initialStep, 0.25f);
    EXPECT_EQ(f.density, 2.0f);
    EXPECT_EQ(f.initialSize.low, 0.5f);
    EXPECT_EQ(f.initialSize.high, 1.5f);
    EXPECT_EQ(f.lifespan.low, 2.0f);
    EXPECT_EQ(f.lifespan.high, 2.0f) << "one value gives both ends";
    ExpectV3(f.velocity[0], {0, 1, 2}, "velocity low");
    ExpectV3(f.velocity[1], {3, 4, 5}, "velocity high");
    ExpectV3(f.gravity[1], {0, -9.8f, 0}, "gravity high copies the low");
    const uint8_t colours[2][4] = {{255, 128, 0, 255}, {10, 20, 30, 40}};
    EXPECT_EQ(std::memcmp(f.colour, colours, sizeof colours), 0);
    EXPECT_EQ(f.speedRange.high, 10.0f);
    EXPECT_EQ(f.accnForce.high, 0.0f);
    EXPECT_EQ(trigger->emission, 0.0f);
    EXPECT_EQ(AnimTrigger_Add(&set_, (kPrefix + "Particle_Fountains\\blind.cfg").c_str()), nullptr) << "no image";
    EXPECT_EQ(AnimTrigger_Add(&set_, (kPrefix + "Particle_Fountains\\none.cfg").c_str()), nullptr) << "no file";
    EXPECT_EQ(List_GetCount(AnimTrigger_GetRecords(set_)), 1u);
}

// A copy shares the sounds with one more reference each and clones the
// images; destroying the sets gives every reference back.
TEST_F(AnimTriggerTest, CopiedSetsHoldTheirOwnReferences)
{
    WriteSound("hum.wav");
    const std::string sound = kPrefix + "Sound_Sounds\\hum.wav,Looping2D";
    const std::string flare = kPrefix + "Flare_spark,2";
    AnimTrigger* original = AnimTrigger_Add(&set_, sound.c_str());
    ASSERT_NE(original, nullptr);
    AnimTrigger* glow = AnimTrigger_Add(&set_, flare.c_str());
    ASSERT_NE(glow, nullptr);
    glow->emission = 0.7f;
    glow->state = 3;
    SoundBuffer* hum = Sound_Load("Sounds\\hum.wav", 0); // the test's own reference
    ASSERT_EQ(hum, original->sounds[0]);
    GrTexture* texture = glow->flareImage->texture;
    EXPECT_EQ(texture->refCount, 1);

    AnimTriggerSet* copy = nullptr;
    ASSERT_EQ(AnimTrigger_CopySet(set_, &copy), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(List_GetCount(AnimTrigger_GetSetPool()), 2u);
    AnimTrigger* copiedGlow = AnimTrigger_Find(copy, flare.c_str());
    ASSERT_NE(copiedGlow, nullptr);
    EXPECT_NE(copiedGlow, glow);
    EXPECT_NE(copiedGlow->flareImage, glow->flareImage);
    EXPECT_EQ(copiedGlow->flareImage->texture, texture);
    EXPECT_EQ(texture->refCount, 2);
    EXPECT_EQ(copiedGlow->emission, 0.0f);
    EXPECT_EQ(copiedGlow->state, 0u);
    EXPECT_EQ(AnimTrigger_Find(copy, sound.c_str())->sounds[0], hum);

    AnimTrigger_DestroySet(&set_);
    EXPECT_EQ(set_, nullptr);
    EXPECT_EQ(texture->refCount, 1);
    Sound_Destroy(&hum);
    // The copy's reference keeps the sound: loading it again finds it.
    SoundBuffer* again = Sound_Load("Sounds\\hum.wav", 0);
    EXPECT_EQ(again, AnimTrigger_Find(copy, sound.c_str())->sounds[0]);
    Sound_Destroy(&again);
    AnimTrigger_DestroySet(&copy);
    EXPECT_EQ(List_GetCount(AnimTrigger_GetSetPool()), 0u);
    EXPECT_EQ(List_GetCount(Sprite3d_GetPool()), 0u);
}

// ---- runtime -------------------------------------------------------------------------

// A looping 2D sound starts on the update after its start event, plays on
// one duplicate channel at 24000..24749 Hz, and stops with its end event.
TEST_F(AnimTriggerTest, ATriggeredSoundStartsAndStopsWithItsAnimation)
{
    WriteSound("hum.wav", 8000, 44100);
    const std::string key = kPrefix + "Sound_Sounds\\hum.wav,Looping2D";
    ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr);
    Frame* wheel = MakeFrame("Wheel", {0, 0, 0});
    EXPECT_TRUE(Silent(Listen(100))) << "nothing before the start event";

    AnimTrigger_Fire(set_, key.c_str(), wheel, 0);
    AnimTrigger* trigger = AnimTrigger_Find(set_, key.c_str());
    ASSERT_NE(trigger->instances, nullptr);
    ASSERT_EQ(List_GetCount(trigger->instances), 1u);
    AnimTriggerInstance* instance = OnlyInstance(trigger);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->startPending, 1);
    EXPECT_EQ(instance->soundFrame, nullptr) << "2D: not positioned";
    AnimTrigger_UpdateAll(set_, 0.1f);
    ASSERT_NE(instance->channel, nullptr);
    SoundBuffer* channel = instance->channel;
    DWORD hertz = 0;
    ASSERT_EQ(channel->buffer->GetFrequency(&hertz), DS_OK);
    EXPECT_GE(hertz, 24000u);
    EXPECT_LE(hertz, 24749u);
    std::vector<int16_t> heard = Listen(200);
    EXPECT_FALSE(Silent(heard)) << "playing after the update";
    EXPECT_EQ(heard.back(), 8000);

    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_EQ(instance->channel, channel) << "one channel for the instance";
    AnimTrigger_Fire(set_, key.c_str(), wheel, 0); // started again: no second channel
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_EQ(instance->channel, channel);
    EXPECT_EQ(List_GetCount(trigger->instances), 1u);

    AnimTrigger_Fire(set_, key.c_str(), wheel, 1);
    EXPECT_EQ(List_GetCount(trigger->instances), 0u);
    Listen(40);
    EXPECT_TRUE(Silent(Listen(200))) << "stopped with the end event";
}

// A one-shot sound plays its own sound once at the frame (heard by a
// listener there); a 3D looping one is placed at the frame.
TEST_F(AnimTriggerTest, OneShotAndPositionedSounds)
{
    WriteSound("tick.wav", 5000, 2205); // 0.1 s
    WriteSound("hum.wav");
    const std::string tick = kPrefix + "Sound_Sounds\\tick.wav";
    const std::string hum = kPrefix + "Sound_Sounds\\hum.wav,Looping3DLarge";
    ASSERT_NE(AnimTrigger_Add(&set_, tick.c_str()), nullptr);
    ASSERT_NE(AnimTrigger_Add(&set_, hum.c_str()), nullptr);
    Frame* body = MakeFrame("Body", {0, 0, 0});
    Frame* ear = MakeFrame("Ear", {0, 0, 0});
    Sound_SetFrameQueries(Frame_GetWorldPosition, Frame_GetWorldMatrix);
    Sound_SetListener(ear);
    AnimTrigger_Fire(set_, tick.c_str(), body, 0);
    AnimTrigger_UpdateAll(set_, 0.1f);
    std::vector<int16_t> heard = Listen(300);
    EXPECT_FALSE(Silent(heard));
    EXPECT_EQ(heard.back(), 0) << "played once";
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_TRUE(Silent(Listen(100))) << "not started again by later updates";

    AnimTrigger_Fire(set_, hum.c_str(), body, 0);
    AnimTrigger_UpdateAll(set_, 0.1f);
    const AnimTrigger* trigger = AnimTrigger_Find(set_, hum.c_str());
    const AnimTriggerInstance* instance = OnlyInstance(trigger);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->channel, nullptr);
    EXPECT_EQ(instance->channel->source, body);
    EXPECT_EQ(Sound_GetScale3D(instance->channel), 3.0f) << "large";
    AnimTrigger_Fire(set_, hum.c_str(), body, 1);
    Sound_SetListener(nullptr);
    Sound_SetFrameQueries(nullptr, nullptr);
}

// The pairs follow the frame's speed measure (distance a second x 0.1):
// each factor moves towards clamp(speed, pair) / high by dt x 5 of the way;
// the first sets the channel's 3D scale, the second its frequency a +
// trunc(factor x b) from the third pair (a, b).
TEST_F(AnimTriggerTest, SoundPairsFollowTheFramesSpeed)
{
    WriteSound("hum.wav");
    const std::string key = kPrefix + "Sound_Sounds\\hum.wav,Looping2D,0-8,0-4,20000-8000";
    ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr);
    Frame* kart = MakeFrame("Kart", {0, 0, 0});
    AnimTrigger_Fire(set_, key.c_str(), kart, 0);
    AnimTrigger_UpdateAll(set_, 0.1f); // first update: speed 0
    const AnimTrigger* trigger = AnimTrigger_Find(set_, key.c_str());
    AnimTriggerInstance* instance = OnlyInstance(trigger);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->channel, nullptr);
    DWORD hertz = 0;
    instance->channel->buffer->GetFrequency(&hertz);
    EXPECT_EQ(hertz, 20000u);

    MoveBy(kart, {2, 0, 0}); // speed 2 / 0.1 x 0.1 = 2
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_FLOAT_EQ(instance->lastSpeed, 2.0f);
    // Scale: 0 + (2 / 8 - 0) x 0.5 = 0.125; frequency: 0 + (2 / 4) x 0.5 =
    // 0.25 gives 20000 + 2000.
    EXPECT_FLOAT_EQ(instance->factors[0], 0.125f);
    EXPECT_FLOAT_EQ(instance->factors[1], 0.25f);
    EXPECT_FLOAT_EQ(Sound_GetScale3D(instance->channel), 0.125f);
    instance->channel->buffer->GetFrequency(&hertz);
    EXPECT_EQ(hertz, 22000u);
}

// A fountain with Density 1 whose frame moved 1 unit since the last update
// emits 3 particles, one third, two thirds and all of the way along, raised
// by 0.25; the velocity (0, 0, 5) in the fountain's axes points along the
// frame's at axis (1, 0, 0).
TEST_F(AnimTriggerTest, AFountainOnAMovingFrameEmitsAlongThePath)
{
    WriteFountain("trail", "    Image = spark\n"
                           "    Density = 1\n"
                           "    InitialSize = 1\n"
                           "    Lifespan = 2\n"
                           "    InitialVelocity = 0,0,5\n"
                           "    Gravity = 0,-1,0\n"
                           "    InitialColour = 255:255:255:255\n"
                           "    SpeedRange = 0|10\n");
    const std::string key = kPrefix + "Particle_Fountains\\trail.cfg";
    ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr);
    Frame* exhaust = MakeFrame("Exhaust", {0, 1, 0}, {1, 0, 0});
    AnimTrigger_Fire(set_, key.c_str(), exhaust, 0);
    AnimTrigger_UpdateAll(set_, 0.01f); // speed 0: factor 0, nothing made
    EXPECT_EQ(Particle_GetCount(), 0u);

    MoveBy(exhaust, {0, 0, 1}); // speed 1 / 0.01 x 0.1 = 10: factor 1
    AnimTrigger_UpdateAll(set_, 0.01f);
    std::vector<Particle*> made = Particles();
    ASSERT_EQ(made.size(), 3u);
    std::sort(made.begin(), made.end(), [](Particle* a, Particle* b) { return a->position.z < b->position.z; });
    const float along[3] = {1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        const std::string what = "particle " + std::to_string(i);
        ExpectV3(made[i]->position, {0, 1.25f, along[i]}, what);
        ExpectV3(made[i]->velocity, {5, 0, 0}, what);
        ExpectV3(made[i]->acceleration, {0, -1, 0}, what);
        EXPECT_FLOAT_EQ(made[i]->size.x, 1.0f) << what;
        EXPECT_FLOAT_EQ(made[i]->lifetime, 2.0f) << what;
        EXPECT_EQ(made[i]->colour.alpha, 255) << what;
        EXPECT_EQ(made[i]->flags & (kParticleStreak | kParticleDrag), kParticleStreak | kParticleDrag) << what;
        EXPECT_FLOAT_EQ(made[i]->drag, 0.96f) << what;
        EXPECT_EQ(made[i]->flags & kParticleFadeAlpha, 0u) << what << ": Fade is off";
    }
    EXPECT_FLOAT_EQ(AnimTrigger_Find(set_, key.c_str())->emission, 1.0f);
}

// The fountain's axes: +z along the frame's at axis, whatever the roll. A
// frame that has not moved emits one particle at its place.
TEST_F(AnimTriggerTest, FountainVelocitiesTurnWithTheFramesAtAxis)
{
    WriteFountain("jet", "    Image = spark\n"
                         "    Density = 1\n"
                         "    InitialSize = 1\n"
                         "    Lifespan = 2\n"
                         "    InitialVelocity = 0,0,5\n"
                         "    InitialColour = 255:255:255:255\n"
                         "    SpeedRange = 5|5\n"); // any speed: factor 1
    const std::string key = kPrefix + "Particle_Fountains\\jet.cfg";
    ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr);
    struct Case {
        GrV3d at, up;
        GrV3d velocity;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 1, 0}, {0, 0, 5}},   {{1, 0, 0}, {0, 1, 0}, {5, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, {5, 0, 0}},   {{0, 1, 0}, {0, 0, -1}, {0, 5, 0}},
        {{0, 0, -1}, {0, 1, 0}, {0, 0, -5}}, {{-0.6f, 0, 0.8f}, {0, 1, 0}, {-3, 0, 4}},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.at.x) + ", " + std::to_string(c.at.y) + ", " + std::to_string(c.at.z);
        Frame* nozzle = MakeFrame("Nozzle", {3, 2, 1}, c.at, c.up);
        AnimTrigger_Fire(set_, key.c_str(), nozzle, 0);
        AnimTrigger_UpdateAll(set_, 0.1f);
        const std::vector<Particle*> made = Particles();
        ASSERT_EQ(made.size(), 1u) << what;
        ExpectV3(made[0]->position, {3, 2.25f, 1}, what);
        ExpectV3(made[0]->velocity, c.velocity, what);
        AnimTrigger_Fire(set_, key.c_str(), nozzle, 1);
        Frame_Destroy(&nozzle);
        Particle_FreeAll();
    }
}

// Counts out of all proportion: a density of 1e30 or infinity asks for more
// particles than the detail cap keeps alive, so the cap's 400 are made; a
// density that is not a number counts as 1; a frame that leapt 1e30 units
// makes the 3 of any long move. None of them overflows the count.
TEST_F(AnimTriggerTest, AbsurdDensitiesAndLeapsGiveBoundedCounts)
{
    struct Case {
        const char* name;
        const char* density;
        float leap;
        uint32_t made;
    };
    const Case cases[] = {
        {"huge", "1e30", 0.0f, 400},
        {"infinite", "1e40", 0.0f, 400},
        {"not a number", "nan", 0.0f, 1},
        {"leap", "1", 1e30f, 3},
    };
    for (const Case& c : cases) {
        WriteFountain(c.name, std::string("    Image = spark\n    InitialSize = 1\n    Lifespan = 2\n"
                                          "    InitialColour = 255:255:255:255\n    SpeedRange = 5|5\n"
                                          "    Density = ") +
                                  c.density + "\n");
        const std::string key = kPrefix + "Particle_Fountains\\" + c.name + ".cfg";
        AnimTrigger_DestroySet(&set_);
        ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr) << c.name;
        Frame* spout = MakeFrame("Spout", {0, 0, 0});
        AnimTrigger_Fire(set_, key.c_str(), spout, 0);
        AnimTrigger_UpdateAll(set_, 0.1f); // the first update takes the frame's place as the last one
        Particle_FreeAll();
        MoveBy(spout, {c.leap, 0, 0});
        AnimTrigger_UpdateAll(set_, 0.1f);
        EXPECT_EQ(Particle_GetCount(), c.made) << c.name;
        Frame_Destroy(&spout);
        Particle_FreeAll();
    }
}

// With SpeedRange (0, 10) and a speed measure of 5 the factor is 0.5: half
// the velocity, alpha and lifetime, 0.75 of the size. With both ranges 0-0
// no particle is made; nor is one whose lifetime or size ends at 0.1 or less.
TEST_F(AnimTriggerTest, TheEmissionFactorScalesWhatIsMade)
{
    struct Case {
        const char* name;
        const char* ranges;
        const char* lifespan;
        uint32_t made;
    };
    const Case cases[] = {
        {"half", "    SpeedRange = 0|10\n", "2", 2},
        {"both ranges 0-0", "", "2", 0},
        {"too short", "    SpeedRange = 0|10\n", "0.2", 0},
    };
    for (const Case& c : cases) {
        WriteFountain(c.name == std::string("half") ? "half" : "none",
                      std::string("    Image = spark\n    InitialSize = 2\n    InitialVelocity = 0,0,4\n"
                                  "    InitialColour = 255:255:255:255\n    Lifespan = ") +
                          c.lifespan + "\n" + c.ranges);
        const std::string key =
            kPrefix + "Particle_Fountains\\" + (c.name == std::string("half") ? "half" : "none") + ".cfg";
        AnimTrigger_DestroySet(&set_);
        ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr) << c.name;
        Frame* pipe = MakeFrame("Pipe", {0, 0, 0});
        AnimTrigger_Fire(set_, key.c_str(), pipe, 0);
        AnimTrigger_UpdateAll(set_, 0.01f); // the first update makes no particle: speed 0
        Particle_FreeAll();
        MoveBy(pipe, {0.5f, 0, 0}); // speed 0.5 / 0.01 x 0.1 = 5; 2 particles
        AnimTrigger_UpdateAll(set_, 0.01f);
        const std::vector<Particle*> made = Particles();
        ASSERT_EQ(made.size(), c.made) << c.name;
        for (Particle* p : made) {
            ExpectV3(p->velocity, {0, 0, 2}, c.name);
            EXPECT_FLOAT_EQ(p->size.x, 1.5f) << c.name;
            EXPECT_FLOAT_EQ(p->size.y, 1.5f) << c.name;
            EXPECT_FLOAT_EQ(p->lifetime, 1.0f) << c.name;
            EXPECT_EQ(p->colour.alpha, 127) << c.name << ": 0.5 x 255, truncated";
        }
        Frame_Destroy(&pipe);
        Particle_FreeAll();
    }
}

// AccnForce (1, 3): a speed change of 2 gives x = 0.5 and lifts the factor
// at once to 0.5; it then decays towards x (0 on updates without a change)
// by frame time x 1 of the way; above 0.5 by frame time x 0.1.
TEST_F(AnimTriggerTest, AccelerationRaisesTheFactorAtOnceAndItDecays)
{
    WriteFountain("burst", "    Image = spark\n"
                           "    InitialSize = 1\n"
                           "    Lifespan = 2\n"
                           "    InitialColour = 255:255:255:255\n"
                           "    AccnForce = 1|3\n");
    WriteFountain("blast", "    Image = spark\n"
                           "    InitialSize = 1\n"
                           "    Lifespan = 2\n"
                           "    InitialColour = 255:255:255:255\n"
                           "    AccnForce = 1|2\n");
    const std::string burst = kPrefix + "Particle_Fountains\\burst.cfg";
    const std::string blast = kPrefix + "Particle_Fountains\\blast.cfg";
    ASSERT_NE(AnimTrigger_Add(&set_, burst.c_str()), nullptr);
    ASSERT_NE(AnimTrigger_Add(&set_, blast.c_str()), nullptr);
    AnimTrigger* slow = AnimTrigger_Find(set_, burst.c_str());
    AnimTrigger* fast = AnimTrigger_Find(set_, blast.c_str());
    Frame* a = MakeFrame("A", {0, 0, 0});
    Frame* b = MakeFrame("B", {0, 0, 10});
    AnimTrigger_Fire(set_, burst.c_str(), a, 0);
    AnimTrigger_Fire(set_, blast.c_str(), b, 0);
    AnimTrigger_UpdateAll(set_, 0.1f); // speeds 0, no change
    EXPECT_EQ(slow->emission, 0.0f);
    EXPECT_EQ(Particle_GetCount(), 0u);

    // Both move 2 in 0.1 s: speed 2, a change of 2; three particles each.
    MoveBy(a, {2, 0, 0});
    MoveBy(b, {2, 0, 0});
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_FLOAT_EQ(slow->emission, 0.5f);
    EXPECT_FLOAT_EQ(fast->emission, 1.0f); // x = 1
    EXPECT_EQ(Particle_GetCount(), 6u);

    // The same speed again: no change, x = 0. Frame time 0.1 s, three
    // particles each, the factor updated before each one.
    Particle_FreeAll();
    MoveBy(a, {2, 0, 0});
    MoveBy(b, {2, 0, 0});
    AnimTrigger_UpdateAll(set_, 0.1f);
    float expectSlow = 0.5f, expectFast = 1.0f;
    for (int i = 0; i < 3; ++i) {
        expectSlow += (0.0f - expectSlow) * 0.1f * (expectSlow > 0.5f ? 0.1f : 1.0f);
        expectFast += (0.0f - expectFast) * 0.1f * (expectFast > 0.5f ? 0.1f : 1.0f);
    }
    EXPECT_NEAR(slow->emission, 0.5f * 0.9f * 0.9f * 0.9f, 1e-6f);
    EXPECT_NEAR(fast->emission, 0.99f * 0.99f * 0.99f, 1e-6f);
    EXPECT_NEAR(slow->emission, expectSlow, 1e-6f);
    EXPECT_NEAR(fast->emission, expectFast, 1e-6f);
}

// A flare adds a marked white quad of its size at the frame to the batcher
// on every update; a rumble instance measures its frame's scale above 1.
TEST_F(AnimTriggerTest, FlaresAndRumble)
{
    const std::string flare = kPrefix + "Flare_spark,1.5";
    const std::string rumble = kPrefix + "Rumble_2,3,0.5,yes";
    ASSERT_NE(AnimTrigger_Add(&set_, flare.c_str()), nullptr);
    ASSERT_NE(AnimTrigger_Add(&set_, rumble.c_str()), nullptr);
    Frame* lamp = MakeFrame("Lamp", {1, 2, 3});
    Frame* seat = MakeFrame("Seat", {0, 0, 0});
    AnimTrigger_Fire(set_, flare.c_str(), lamp, 0);
    AnimTrigger_Fire(set_, rumble.c_str(), seat, 0);
    EXPECT_EQ(AnimTrigger_GetRumble(set_)->rumble, 0.0f);
    Frame_Scale(seat, 1.5f, 1.5f, 1.5f, 1);
    PrimBatch_Reset();
    AnimTrigger_UpdateAll(set_, 0.1f);
    ASSERT_EQ(PrimBatch_GetUsed(), 1u);
    const PrimEntry* entry = PrimBatch_GetEntry(0);
    ExpectV3(entry->centre, {1, 2, 3}, "flare centre");
    EXPECT_EQ(entry->flags & kPrimFlagMarked, kPrimFlagMarked);
    EXPECT_EQ(entry->vertices[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(entry->texture, AnimTrigger_Find(set_, flare.c_str())->flareImage);
    EXPECT_FLOAT_EQ(entry->corners[2] - entry->corners[0], 1.5f) << "as wide as the flare";

    const AnimTriggerInstance* shaking = AnimTrigger_GetRumble(set_);
    ASSERT_NE(shaking, nullptr);
    EXPECT_NEAR(shaking->rumble, 0.5f, 1e-5f);
    EXPECT_EQ(shaking->rumbleMode, 1);
    EXPECT_EQ(shaking->duration, 2.0f);
    EXPECT_EQ(shaking->secondValue, 3.0f);
    EXPECT_FLOAT_EQ(shaking->strength, 127.5f);
    EXPECT_EQ(shaking->option, 1);
    AnimTrigger_Fire(set_, rumble.c_str(), seat, 1);
    EXPECT_EQ(AnimTrigger_GetRumble(set_), nullptr);
}

// Instances are switched by their frame's name less its last character:
// "Exhaust1" and "Exhaust2" both answer to "Exhaust"; a stopped fountain
// emits nothing, and restarts its movement measure when switched on.
TEST_F(AnimTriggerTest, InstancesAreSwitchedByFrameName)
{
    WriteFountain("smoke", "    Image = spark\n"
                           "    InitialSize = 1\n"
                           "    Lifespan = 2\n"
                           "    Density = 1\n"
                           "    InitialColour = 255:255:255:255\n"
                           "    SpeedRange = 5|5\n");
    const std::string key = kPrefix + "Particle_Fountains\\smoke.cfg";
    ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr);
    Frame* left = MakeFrame("Exhaust1", {-1, 0, 0});
    Frame* right = MakeFrame("Exhaust2", {1, 0, 0});
    Frame* tail = MakeFrame("Tail", {0, 0, -2});
    for (Frame* f : {left, right, tail}) AnimTrigger_Fire(set_, key.c_str(), f, 0);
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_EQ(Particle_GetCount(), 3u);

    AnimTrigger_SetActive(set_, "Exhaust", 0);
    Particle_FreeAll();
    AnimTrigger_UpdateAll(set_, 0.1f);
    std::vector<Particle*> made = Particles();
    ASSERT_EQ(made.size(), 1u) << "only the tail's";
    EXPECT_FLOAT_EQ(made[0]->position.z, -2.0f);

    MoveBy(left, {0, 0, 5}); // moved while stopped: not a path to fill
    AnimTrigger_SetActive(set_, "EXHAUST", 1);
    Particle_FreeAll();
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_EQ(Particle_GetCount(), 3u) << "one each: the first update after switching on measures no movement";

    AnimTrigger_SetActive(set_, "Exhaust1", 0); // not the family name: nothing stops
    Particle_FreeAll();
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_EQ(Particle_GetCount(), 3u);

    AnimTrigger_Fire(set_, key.c_str(), tail, 1);
    AnimTrigger_Fire(set_, key.c_str(), tail, 1); // no instance left: nothing
    AnimTrigger_Fire(set_, "&AnimCommonTriggerType_Particle_unknown.cfg", tail, 0);
    AnimTrigger_Fire(set_, "unknown", tail, 0);
    Particle_FreeAll();
    AnimTrigger_UpdateAll(set_, 0.1f);
    EXPECT_EQ(Particle_GetCount(), 2u);
}

// A fountain draws the same numbers from the game's random sequence whether
// the particle pool takes its particles or not (the race's drivers draw from
// it too): from the generator's seed, three updates of a fountain with room
// in the pool and with none leave the sequence at the same place.
TEST_F(AnimTriggerTest, AFountainDrawsTheSameNumbersWhenThePoolIsFull)
{
    WriteFountain("puffs", "    Image = spark\n"
                           "    InitialSize = 1|2\n"
                           "    Lifespan = 2|3\n"
                           "    Density = 1\n"
                           "    Scaling = -1|1\n"
                           "    Rotation = 0|90\n"
                           "    InitialVelocity = 0,1,2|3,4,5\n"
                           "    InitialColour = 255:255:255:255\n"
                           "    SpeedRange = 5|5\n");
    const std::string key = kPrefix + "Particle_Fountains\\puffs.cfg";
    ASSERT_NE(AnimTrigger_Add(&set_, key.c_str()), nullptr);
    Frame* pipe = MakeFrame("Pipe", {0, 0, 0});
    AnimTrigger_Fire(set_, key.c_str(), pipe, 0);

    std::vector<uint8_t> block(static_cast<size_t>(GpRandomDataSize()));
    struct Case {
        const char* name;
        int32_t detail;
        uint32_t made;
    };
    const Case cases[] = {{"room", 2, 3}, {"no room", 0, 0}};
    std::vector<uint32_t> first;
    for (const Case& c : cases) {
        Particle_FreeAll();
        Particle_SetDetail(c.detail);
        ASSERT_NE(GpRandomOpen(block.data(), 0, GpRandomDataSize()), nullptr);
        for (int i = 0; i < 3; ++i) AnimTrigger_UpdateAll(set_, 0.1f);
        EXPECT_EQ(Particle_GetCount(), c.made) << c.name;
        std::vector<uint32_t> after;
        for (int i = 0; i < 4; ++i) after.push_back(GpRandomNext());
        GpRandomClose(block.data(), 0, GpRandomDataSize());
        if (first.empty())
            first = after;
        else
            EXPECT_EQ(after, first) << c.name << ": the numbers drawn after the updates";
    }
    Particle_FreeAll();
    Particle_SetDetail(2);
    Frame_Destroy(&pipe);
}

} // namespace
