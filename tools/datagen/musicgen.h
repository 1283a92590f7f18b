// Generated music: whole tracks of drums, bass, chords and a lead melody as
// RIFF/WAVE files (22050 Hz, 16-bit, mono, as wavgen writes).
//
// Spec text, one track a line ('#' starts a comment):
//
//   <output.wav> <seconds> <tempo> <key> <major|minor> <seed>
//
// <seconds> 10 to 180, <tempo> 80 to 180 beats a minute, <key> the tonic
// as a note name ("C", "F#", "Bb", ...). The track plays an eight-bar
// progression of its mode over and over: two bars of drums and bass lead
// in, every third pass drops the melody for a breakdown, and the end fades
// out over the last two seconds. The melody is made from the seed: a
// two-bar phrase, repeated with a changed ending, an answering phrase and
// the first again, its notes on the chord's tones on the strong beats and
// stepping through the scale between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MusicGenSpec {
    std::string output; // relative, '/' separated
    double seconds = 0.0;
    double tempo = 0.0;
    int tonic = 0; // semitones above C, 0..11
    bool minor = false;
    uint32_t seed = 0;
    int line = 0;
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line. An output named twice (any case) is refused.
bool MusicGen_Parse(const std::string& text, const std::string& source, std::vector<MusicGenSpec>& specs,
                    std::string* error);

// The samples of one track.
std::vector<int16_t> MusicGen_Render(const MusicGenSpec& spec);

// Writes every track below `folder`; false with a reason on failure.
bool MusicGen_WriteAll(const std::vector<MusicGenSpec>& specs, const std::string& folder, std::string* error);
