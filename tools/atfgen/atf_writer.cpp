/*
 * Serialises a set by appending to one byte vector; numbers and string lengths all pass through
 * PutU32, whose shifts make the output independent of the host's byte order.
 */
#include "tools/atfgen/atf_writer.h"

#include <cstring>

namespace atf {

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutF32(std::vector<uint8_t>& out, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutU32(out, u);
}

void PutString(std::vector<uint8_t>& out, const std::string& text)
{
    const auto length = uint32_t(text.size());
    PutU32(out, length);
    // The division truncates, so lengths 0, 3 and 4 take 4, 8 and 8 bytes: at least one zero
    // always follows the text, and length 3 gets five.
    const size_t padded = 4u * ((length + 1u) / 4u + 1u);
    const size_t start = out.size();
    out.insert(out.end(), text.begin(), text.end());
    out.resize(start + padded, 0);
}

std::vector<uint8_t> Set::Build() const
{
    std::vector<uint8_t> out;
    PutU32(out, uint32_t(animations.size()));
    for (const Animation& a : animations) {
        PutU32(out, a.loadFlags);
        PutU32(out, a.flags);
        PutString(out, a.scene);
        PutString(out, a.name);
        PutU32(out, a.value);
        PutF32(out, a.blendLength);
    }
    PutU32(out, uint32_t(types.size()));
    for (const std::string& t : types) PutString(out, t);
    // Unlike the two lists before it, this one has no count word, so only the bytes left after the
    // type names, 20 a record, tell how many triggers there are.
    for (const Trigger& t : triggers) {
        PutU32(out, t.animation);
        PutU32(out, t.type);
        PutU32(out, t.object);
        PutF32(out, t.start);
        PutF32(out, t.end);
    }
    return out;
}

} // namespace atf
