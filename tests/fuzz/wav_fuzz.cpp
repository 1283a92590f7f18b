// Feeds arbitrary bytes as a sound file the way sound lists load their
// sounds: the RIFF/WAVE reader through the file layer into a whole buffer,
// then played (plain, looping, and from a frame as a positioned source)
// while the mixer runs, and destroyed.
#include "engine/graphics/frame.h"
#include "tests/fuzz/sound_setup.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    if (!fuzz::StartSound()) {
        std::fprintf(stderr, "wav_fuzz: the sound layer could not be opened\n");
        std::abort();
    }
    Frame_Open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    fuzz::PutFile("DATA/SoundFX/input.wav", data, size);
    if (SoundBuffer* sound = Sound_Load("SoundFX\\input.wav", 0)) {
        Sound_Play(sound, nullptr);
        SoundBuffer* loop = nullptr;
        Sound_PlayEx(sound, &loop, nullptr, 1);
        Frame* source = Frame_Create(nullptr);
        Sound_Play(sound, source);
        fuzz::RunSound(4);
        Sound_Destroy(&loop);
        Sound_DestroyInstances(nullptr, nullptr);
        Frame_Destroy(&source);
        Sound_Destroy(&sound);
    }
    return 0;
}
