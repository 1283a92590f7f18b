// Feeds arbitrary bytes as a film the way the filter graph opens one: the
// whole-file check first, then, for a film it takes, pictures at a few play
// positions (at the film's size and stretched) and its sound to the end.
// Everything handed back is read: every pixel of every picture and every
// sound sample.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "platform/dshow/film.h"
#include "tests/fuzz/fuzz_support.h"

using plat::detail::Film;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    return 0;
}

namespace {

void Touch(const std::vector<std::uint32_t>& pixels, int width, int height)
{
    if (pixels.size() != size_t(width) * size_t(height)) std::abort();
    volatile std::uint32_t sum = 0;
    for (std::uint32_t p : pixels) sum = sum + p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string path = fuzz::PutFile("input.mpg", data, size);
    std::unique_ptr<Film> film;
    const HRESULT hr = Film::Open(path, &film);
    if (hr != S_OK) {
        // Refused the documented ways only, and nothing handed back.
        if (film || (hr != plat::detail::kFilmBadFormat && hr != plat::detail::kFilmUnsupported)) std::abort();
        return 0;
    }
    if (!film || !(film->Length() >= 0)) std::abort();
    if (film->HasVideo() && (film->Width() <= 0 || film->Height() <= 0 || film->Width() > 4096 || film->Height() > 4096))
        std::abort();
    const double length = film->Length();
    std::vector<std::uint32_t> pixels;
    for (double at : {0.0, length / 2, length, length + 1}) {
        if (film->HasVideo() && film->Picture(at, film->Width(), film->Height(), &pixels))
            Touch(pixels, film->Width(), film->Height());
        if (film->Picture(at, 40, 30, &pixels)) Touch(pixels, 40, 30);
    }
    std::deque<std::int16_t> sound;
    film->SoundUpTo(length / 3, &sound);
    film->SoundUpTo(length + 1, &sound);
    if (sound.size() % 2) std::abort();
    volatile std::int32_t sum = 0;
    for (std::int16_t s : sound) sum = sum + s;
    // A film that passed the check decodes to its end without breaking down.
    if (film->Failed()) std::abort();
    return 0;
}
