// The random-number plugin's generator against its recurrence.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/plugin/random.h"
#include "tests/render/core/math_fixture.h"

namespace {

// The sequence written out from its definition: 31 seed words from the linear
// congruential step, then x[n] = x[n-3] + x[n-31] (mod 2^32), each output the
// new word shifted right by one; the first 310 outputs are thrown away.
// Seed word s[i] is the oldest value at window slot i; the generator's first
// sum adds s[0] (three behind) to s[3] (the oldest), so in time order the
// window reads s[3], s[4], ..., s[30], s[0], s[1], s[2].
std::vector<std::uint32_t> Expected(int count)
{
    std::uint32_t s[31];
    s[0] = 0x9A319039u;
    for (int i = 1; i < 31; ++i) {
        s[i] = s[i - 1] * 1103515245u + 12345u;
    }
    std::vector<std::uint32_t> x;
    for (int k = 0; k < 31; ++k) {
        x.push_back(s[(k + 3) % 31]);
    }
    std::vector<std::uint32_t> out;
    for (int n = 0; n < 310 + count; ++n) {
        const std::size_t i = x.size();
        x.push_back(x[i - 3] + x[i - 31]);
        if (n >= 310) {
            out.push_back(x.back() >> 1);
        }
    }
    return out;
}

using RandomTest = MathFixture;

TEST_F(RandomTest, FirstValuesFollowTheRecurrence)
{
    const std::vector<std::uint32_t> want = Expected(100);
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t got = GpRandomNext();
        ASSERT_EQ(got, want[i]) << "draw " << i;
        ASSERT_LT(got, 0x80000000u);
    }
}

TEST_F(RandomTest, EveryStartReplaysTheSameSequence)
{
    std::vector<std::uint32_t> first;
    for (int i = 0; i < 40; ++i) first.push_back(GpRandomNext());
    RestartEngine();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(GpRandomNext(), first[i]) << "draw " << i;
    }
}

} // namespace
