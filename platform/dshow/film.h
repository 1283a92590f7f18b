// Films the filter graph plays: MPEG-1 system streams (ISO 11172-1) holding
// MPEG-1 video and MPEG-1 audio, decoded with FFmpeg's libraries.
//
// Opening a film checks the whole file before anything plays: its system
// layer must be whole (packs and packets from the first byte to the end of
// the file or to the end code, every length inside the file), each stream
// must be MPEG-1 video or MPEG-1 audio (layers I to III), and every packet
// must decode without an error.  A film that passes plays from memory-light
// state: pictures and sound are decoded as the play position reaches them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/com.h"

namespace plat::detail {

// Results of Film::Open besides S_OK and the file error.
inline constexpr HRESULT kFilmBadFormat = static_cast<HRESULT>(0x8004022Fu); // VFW_E_INVALID_FILE_FORMAT
inline constexpr HRESULT kFilmUnsupported = static_cast<HRESULT>(0x80040265u); // VFW_E_UNSUPPORTED_STREAM

// Sound comes out at this rate, 16-bit stereo interleaved.
inline constexpr int kFilmSoundRate = 44100;

// Largest film file taken (bytes): the check decodes all of it at once.
inline constexpr std::uint64_t kFilmMaxBytes = 64u << 20;

class Film {
public:
    // Opens and checks the film at `path` (UTF-8).  S_OK with the film;
    // 0x80070002 when the file does not open; kFilmUnsupported when it is not
    // an MPEG-1 system stream of MPEG-1 video and audio (or is too large);
    // kFilmBadFormat when it is one but broken (cut short, damaged).
    static HRESULT Open(const std::string& path, std::unique_ptr<Film>* out);
    ~Film();

    // Seconds from the first picture (or sound) to the end of the last.
    double Length() const { return length_; }
    bool HasVideo() const { return videoWidth_ > 0; }
    bool HasSound() const { return hasSound_; }
    int Width() const { return videoWidth_; }
    int Height() const { return videoHeight_; }

    // The picture showing `seconds` into the film (the first before it
    // starts, the last after it ends), stretched to width x height as
    // 0xAARRGGBB words.  False when nothing changed since the last call of
    // the same size, or there is no picture.
    bool Picture(double seconds, int width, int height, std::vector<std::uint32_t>* pixels);
    // Appends the sound from where the last call stopped up to `seconds`
    // into the film, as 44100 Hz stereo frames.
    void SoundUpTo(double seconds, std::deque<std::int16_t>* sound);
    // Decoding broke down during play (never for a film that passed the
    // check, unless the file changed under it).
    bool Failed() const;

    struct Decoder;

private:
    Film() = default;
    std::unique_ptr<Decoder> play_;
    double length_ = 0;
    bool hasSound_ = false;
    int videoWidth_ = 0, videoHeight_ = 0;
    int shownWidth_ = 0, shownHeight_ = 0;
    std::int64_t shownPicture_ = -1;
};

} // namespace plat::detail
