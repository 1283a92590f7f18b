// Physics time: whole seconds and a fraction, so that a long-running clock
// keeps its resolution within the second.
#pragma once

#include <cmath>
#include <cstdint>

struct phWholeAndFraction {
    int32_t whole = 0;
    float fraction = -0.0f; // kept within (-1, 1)

    constexpr phWholeAndFraction() = default;
    constexpr phWholeAndFraction(int32_t w, float f) : whole(w), fraction(f) {}

    // Splits `seconds` into whole seconds (truncated toward zero) and the rest.
    void set(double seconds)
    {
        double w = std::trunc(seconds);
        whole = static_cast<int32_t>(w);
        fraction = static_cast<float>(seconds - w);
    }
    // Adds d seconds; a fraction reaching ±1 carries into the whole seconds.
    void add(float d)
    {
        float f = fraction + d;
        if (std::fabs(f) >= 1.0f) {
            float k = f > 0.0f ? std::floor(f) : std::ceil(f);
            whole += static_cast<int32_t>(k);
            fraction = f - k;
        } else {
            fraction = f;
        }
    }
    phWholeAndFraction plus(float d) const
    {
        phWholeAndFraction t = *this;
        t.add(d);
        return t;
    }
    double seconds() const { return static_cast<double>(whole) + static_cast<double>(fraction); }
};

// a - b in seconds.
inline float operator-(const phWholeAndFraction& a, const phWholeAndFraction& b)
{
    return (a.fraction - b.fraction) + static_cast<float>(a.whole - b.whole);
}
inline bool operator<(const phWholeAndFraction& a, const phWholeAndFraction& b)
{
    return a.whole < b.whole || (a.whole == b.whole && a.fraction < b.fraction);
}
inline bool operator>=(const phWholeAndFraction& a, const phWholeAndFraction& b) { return !(a < b); }
inline bool operator<=(const phWholeAndFraction& a, const phWholeAndFraction& b) { return !(b < a); }
inline bool operator==(const phWholeAndFraction& a, const phWholeAndFraction& b)
{
    return a.whole == b.whole && a.fraction == b.fraction;
}
