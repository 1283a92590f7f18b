// keywalk: writes a tour (docs/headless.md script lines with the comment
// headers of tests/tours/tour_run.cpp) of seeded random key events, the
// walk a restless player takes through the front end and into races:
// menu keys and presses of Return that choose things, held arrows that
// drive, Space, Back (backspace) to go back, and now and then Escape (the pause
// menu in a race, the quit screen on the main menu) followed by Back,
// never so soon after another Escape that the quit screen's second Escape
// could end the program.  The same seed writes the same tour.
//
//   keywalk [--seed N] [--events N] [--set NAME] [--args "OPTIONS"] [--timeout S]
//
// The tour starts past the save screens of the whole game's sets and the
// title with Return, ends with a captured frame
// that must show something and a quit; the walk itself is what is tested
// (the run fails on any sanitizer report, refused script line or crash).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// xorshift64*: the same numbers on every machine.
struct Random {
    std::uint64_t state;
    std::uint32_t Next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

struct Choice {
    const char* key;
    int weight;
};

// Keys that move about the menus and drive, by how often a player hits them.
constexpr Choice kKeys[] = {
    {"Return", 24}, {"Up", 14}, {"Down", 14}, {"Left", 10}, {"Right", 10}, {"Space", 5}, {"Back", 8},
};

const char* PickKey(Random& r)
{
    int total = 0;
    for (const Choice& c : kKeys) total += c.weight;
    int at = r.Below(total);
    for (const Choice& c : kKeys) {
        if (at < c.weight) return c.key;
        at -= c.weight;
    }
    return kKeys[0].key;
}

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--seed N] [--events N] [--set NAME] [--args \"OPTIONS\"] [--timeout S]\n"
                 "Writes a tour of seeded random key events on stdout.\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = 1;
    int events = 2500;
    std::string set = "game";
    std::string args = "-quiet -Width 160 -Height 120";
    int timeout = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seed" && hasValue) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--events" && hasValue) {
            events = std::atoi(argv[++i]);
        } else if (a == "--set" && hasValue) {
            set = argv[++i];
        } else if (a == "--args" && hasValue) {
            args = argv[++i];
        } else if (a == "--timeout" && hasValue) {
            timeout = std::atoi(argv[++i]);
        } else {
            return Usage(argv[0]);
        }
    }
    if (events < 1 || timeout < 1) return Usage(argv[0]);
    Random r{seed * 0x9E3779B97F4A7C15ull + 1};

    std::printf("# A walk of %d seeded random key events through the front end and races,\n"
                "# written by tools/keywalk (--seed %llu --events %d): menu keys, held\n"
                "# arrows, Space, Back and now and then Escape.  Nothing is checked\n"
                "# but that the program takes all of it without a sanitizer report and\n"
                "# still draws at the end.\n",
                events, static_cast<unsigned long long>(seed), events);
    std::printf("# set: %s\n# args: %s\n# build: sanitize\n# timeout: %d\n", set.c_str(), args.c_str(), timeout);
    // The whole game's sets start on the save screens, which find no save
    // in a fresh copy: Back, then yes, goes on without one.
    if (set.rfind("game", 0) == 0)
        std::printf("@30 key press Back\n+20 key press Left\n+10 key press Return\n+30 key press Return\n");
    else
        std::printf("@40 key press Return\n");
    int sinceEscape = 0;
    for (int n = 0; n < events; ++n) {
        const int gap = 1 + r.Below(4);
        sinceEscape += gap;
        const int roll = r.Below(100);
        if (roll < 2 && sinceEscape > 400) {
            std::printf("+%d key press Escape\n+12 key press Back\n", gap);
            sinceEscape = 12;
        } else if (roll < 10) {
            // A held arrow: the kart drives (or the menu repeats its move).
            const char* key = r.Below(3) == 0 ? "Left" : r.Below(2) ? "Up" : "Right";
            const int hold = 8 + r.Below(32);
            std::printf("+%d key down %s\n+%d key up %s\n", gap, key, hold, key);
            sinceEscape += hold;
        } else {
            std::printf("+%d key press %s\n", gap, PickKey(r));
        }
    }
    std::printf("+30 capture frame end\n+5 quit\n# see: end drawn\n");
    return 0;
}
