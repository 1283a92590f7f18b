// Feeds arbitrary bytes as a streamed sound the way music and long sounds
// play: "Streams\<name>.wav" found and opened as a plain file, its header
// read, then played through the circular buffer long enough for the stream
// to be refilled several times, ending (or, looping, starting over) at the
// end of its data.
#include "tests/fuzz/sound_setup.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    if (!fuzz::StartSound()) {
        std::fprintf(stderr, "streamsound_fuzz: the sound layer could not be opened\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    fuzz::PutFile("Streams/input.wav", data, size);
    const int32_t looping = size > 0 && (data[size - 1] & 1);
    if (StreamSound* music = StreamSound_Load("input", looping)) {
        StreamSound_SetVolume(&music, 0.5f);
        StreamSound_Play(&music);
        fuzz::RunSound(12, 200); // 2.4 s: past a few buffer halves
        StreamSound_Pause(&music, 1);
        fuzz::RunSound(1);
        StreamSound_Pause(&music, 0);
        fuzz::RunSound(2, 200);
        StreamSound_Free(music);
    }
    return 0;
}
