// Builds animation-set files (".atf") byte for byte the same on every run:
// the animations (scene file, name, flags, blend length), the trigger type
// names and the trigger records, in 32-bit little-endian words with strings
// in the stream string layout (a length word, the text, a NUL and zero bytes
// up to 4 x (floor((length + 1) / 4) + 1) bytes). Used by tests and fuzz
// seeds that need sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace atf {

struct Animation {
    uint32_t loadFlags = 0; // scene load flags
    uint32_t flags = 0;     // 1 no blend, 2 lights
    std::string scene;      // scene file name, relative to the set's folder
    std::string name;
    uint32_t value = 0;
    float blendLength = 0.0f;
};

struct Trigger {
    uint32_t animation = 0;
    uint32_t type = 0;
    uint32_t object = 0; // 0xFFFFFFFF: skipped by readers
    float start = 0.0f;
    float end = 0.0f;
};

struct Set {
    std::vector<Animation> animations;
    std::vector<std::string> types;
    std::vector<Trigger> triggers;

    std::vector<uint8_t> Build() const;
};

// Appends a 32-bit word, a float's bits, or a string.
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutF32(std::vector<uint8_t>& out, float v);
void PutString(std::vector<uint8_t>& out, const std::string& text);

} // namespace atf
