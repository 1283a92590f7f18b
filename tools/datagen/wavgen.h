// Generated sound effects as RIFF/WAVE files: 22050 Hz, 16-bit, mono PCM.
//
// Spec text, one sound a line ('#' starts a comment):
//
//   <output.wav> <kind> <seconds> <volume> <arguments...>
//
// <seconds> is 0.01 to 30, <volume> the peak level 0 to 1. Every sound but
// an engine rises over its first 5 ms and falls to silence over its last
// fifth.
// Kinds:
//
//   tone    F          a sine wave of F Hz
//   sweep   F1 F2      a sine gliding from F1 to F2 Hz
//   chord   F1 F2      two sines of F1 and F2 Hz, each at half level
//   noise   SEED       white noise from a seeded generator
//   engine  F1 F2      a looping engine note: the first five harmonics of
//                      F1 (a buzz) throbbing at F2, each rounded to a whole
//                      number of cycles over the sound, which neither rises
//                      nor falls, so that it loops without a click
//   silence            all zero samples
//
// Frequencies lie between 20 and 11000 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t WAVGEN_RATE = 22050;

struct WavGenSpec {
    std::string output; // relative, '/' separated
    std::string kind;
    double seconds = 0.0;
    double volume = 0.0;
    double freq[2] = {};
    uint32_t seed = 0;
    int line = 0;
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line. An output named twice (any case) is refused.
bool WavGen_Parse(const std::string& text, const std::string& source, std::vector<WavGenSpec>& specs,
                  std::string* error);

// The samples of one sound.
std::vector<int16_t> WavGen_Render(const WavGenSpec& spec);

// The whole file: the 12-byte RIFF header with form "WAVE", a 16-byte "fmt "
// chunk (format 1, channels, rate, bytes per second, block align, bits) and
// the "data" chunk.
std::vector<uint8_t> WavGen_Build(const std::vector<int16_t>& samples, uint32_t rate);

// Writes every sound below `folder`; false with a reason on failure.
bool WavGen_WriteAll(const std::vector<WavGenSpec>& specs, const std::string& folder, std::string* error);
