// One second of 44100 Hz stereo output mixed from N looping voices whose
// rates differ from the output's (so every voice interpolates), headless.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/dsound/capture.h"
#include "platform/dsound/dsound.h"
#include "platform/headless/testing.h"

namespace {

// Builds looping DirectSound buffers on a freshly reset platform, fills each with a made-up wave
// and times the mixer over them. The window must exist before the cooperative level is set against
// it; its procedure, Plain, passes every message to the default handler. Once the voices play,
// each timed pass only sleeps a second and asks for a mix. The voices are released before the
// device.
LRESULT Plain(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

void BM_MixOneSecond(benchmark::State& state)
{
    plat::test::Reset(plat::test::DefaultOptions());
    WNDCLASSA c{};
    c.lpfnWndProc = Plain;
    c.lpszClassName = "bench";
    RegisterClassA(&c);
    const HWND window =
        CreateWindowA("bench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    IDirectSound* device = nullptr;
    if (DirectSoundCreate(nullptr, &device, nullptr) != DS_OK) {
        state.SkipWithError("no device");
        return;
    }
    device->SetCooperativeLevel(window, DSSCL_PRIORITY);
    std::vector<IDirectSoundBuffer*> voices;
    const int count = static_cast<int>(state.range(0));
    for (int v = 0; v < count; ++v) {
        // Runs from 11025 Hz for voice 0 to 41932 Hz for voice 31, so even the largest run stays
        // below the output rate.
        const DWORD rate = 11025u + 997u * static_cast<DWORD>(v);
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
        d.dwBufferBytes = rate * 4; // one second
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        device->CreateSoundBuffer(&d, &b, nullptr);
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
        auto* s = static_cast<std::int16_t*>(p1);
        // The subtraction wraps in unsigned arithmetic and the cast brings it back into range: i =
        // 0 gives -2000, i = 100 gives 3700 - 2000 = 1700.
        for (DWORD i = 0; i < n1 / 2; ++i) s[i] = static_cast<std::int16_t>((i * 37) % 4000 - 2000);
        b->Unlock(p1, n1, p2, n2);
        b->SetVolume(-300 * (v % 4));
        b->SetPan(1000 * (v % 5) - 2000);
        b->Play(0, 0, DSBPLAY_LOOPING);
        voices.push_back(b);
    }
    for (auto _ : state) {
        Sleep(1000);
        plat::sound::MixNow();
    }
    // Counts output frames, whatever the number of voices.
    state.SetItemsProcessed(state.iterations() * 44100);
    for (IDirectSoundBuffer* b : voices) b->Release();
    device->Release();
}
BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
