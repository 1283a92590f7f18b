// Generated films: MPEG-1 system streams (MPEG-1 video at 25 pictures a
// second, MPEG-1 layer II sound at 44100 Hz mono), drawn and scored
// procedurally and encoded with FFmpeg's libraries.
//
// Spec text, one film a line ('#' starts a comment):
//
//   <output.mpg> <kind> <seconds> <width> <height> [text...]
//
// <seconds> is 0.2 to 20; width and height are even, 32 to 640 by 32 to
// 480. The remaining words are the film's text, '|' starting a new line.
// Kinds:
//
//   title     a kart races in under a dawn sky and the text lands on it,
//             to an engine rising into a bright chord; fades out at the end
//   credits   the text lines climb over a field of twinkling stars, to a
//             slow five-note tune
//   attract   a road rushes towards the viewer between striped kerbs with
//             two karts weaving on it and the text blinking, to an engine
//             hum over a beat
//
// An output named ".bmp" instead of ".mpg" is a still: the film's picture
// at FilmGen_StillPicture, as a 24-bit Windows bitmap, without sound (the
// title kind then shows its text landed, before the fade).
//
// Text is drawn in the generator's own 5 x 7 capitals; letters it lacks
// are left blank.  The same spec always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int FILMGEN_FPS = 25;
constexpr int FILMGEN_SOUND_RATE = 44100;

struct FilmGenSpec {
    std::string output; // relative, '/' separated
    std::string kind;
    double seconds = 0.0;
    int width = 0, height = 0;
    std::vector<std::string> lines; // the text
    int line = 0;
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line.  An output named twice (any case) is refused.
bool FilmGen_Parse(const std::string& text, const std::string& source, std::vector<FilmGenSpec>& specs,
                   std::string* error);

// Picture n of a film as 0x00RRGGBB words, row by row.
std::vector<std::uint32_t> FilmGen_Picture(const FilmGenSpec& spec, int n);
// The film's whole sound track, mono.
std::vector<std::int16_t> FilmGen_Sound(const FilmGenSpec& spec);

// The picture number a still shows, and the still's bitmap file bytes.
int FilmGen_StillPicture(const FilmGenSpec& spec);
std::vector<std::uint8_t> FilmGen_StillBmp(const FilmGenSpec& spec);

// Encodes the film (or writes the still) into `path`; false with a reason on failure (nothing is
// left at `path` then).
bool FilmGen_Write(const FilmGenSpec& spec, const std::string& path, std::string* error);

// Writes every film below `folder`; false with a reason on failure.
bool FilmGen_WriteAll(const std::vector<FilmGenSpec>& specs, const std::string& folder, std::string* error);
