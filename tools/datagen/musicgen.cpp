/*
 * Composes and synthesises short tunes from spec lines and writes them as WAV files. Parsing
 * checks a line and turns it into a MusicGenSpec; rendering adds drums, bass, chords and melody
 * into one shared float buffer, then clips, fades and scales it to 16 bits. Time is counted in
 * sixteenth steps derived from the tempo, and pitches are scale degrees until they become MIDI
 * notes and then hertz. The random choices come from generators seeded by the spec's seed.
 */
#include "tools/datagen/musicgen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "tools/datagen/gen.h"
#include "tools/datagen/wavgen.h"

namespace fs = std::filesystem;

namespace {

// Held as a double so that dividing a sample index by it gives fractions of a second.
constexpr double kRate = WAVGEN_RATE;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int kBars = 8;          // one pass of the progression
constexpr int kSteps = 16;        // sixteenth notes in a bar
constexpr double kFadeOut = 2.0;  // seconds

// Semitones above the tonic for the seven degrees of the scale, counted from 0; DegreeNote chooses
// between this list and the minor one.
constexpr std::array<int, 7> kMajor = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kMinor = {0, 2, 3, 5, 7, 8, 10};
// Scale degrees of each bar's chord root.
constexpr std::array<int, kBars> kMajorChords = {0, 4, 5, 3, 0, 3, 4, 0}; // I V vi IV I IV V I
constexpr std::array<int, kBars> kMinorChords = {0, 5, 2, 6, 0, 5, 6, 0}; // i VI III VII i VI VII i

// Onsets of a two-bar melody phrase (sixteenth steps from its start, with
// lengths in steps).
struct Note {
    int step, length;
};
// Each rhythm fills exactly 32 steps without gaps. A new one must keep its steps below 32, since
// MakePhrase finds the bar by step / 16, and needs at least two notes, since MusicGen_Render
// rewrites the last two.
const std::vector<std::vector<Note>> kRhythms = {
    {{0, 3}, {3, 3}, {6, 2}, {8, 4}, {12, 2}, {14, 2}, {16, 3}, {19, 3}, {22, 2}, {24, 8}},
    {{0, 2}, {2, 2}, {4, 4}, {8, 2}, {10, 2}, {12, 4}, {16, 2}, {18, 2}, {20, 4}, {24, 6}, {30, 2}},
    {{0, 4}, {4, 2}, {6, 2}, {8, 6}, {14, 2}, {16, 4}, {20, 2}, {22, 2}, {24, 4}, {28, 4}},
};

// Equal temperament around A4, note 69 at 440 Hz: twelve notes up doubles the pitch, so 81 gives
// 880 Hz.
double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// The MIDI note of scale degree `degree` (any integer) above the tonic of
// octave `octave`.
int DegreeNote(const MusicGenSpec& s, int degree, int octave)
{
    const auto& scale = s.minor ? kMinor : kMajor;
    // Integer division cuts towards zero, so negative degrees need their own rounding down. Degree
    // -1 gives octave -1 and index 6; in C major with octave 4 that is 12 * 4 + 0 + 11 = 59, the B
    // below middle C.
    const int octaves = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    const int index = degree - octaves * 7;
    return 12 * (octave + 1 + octaves) + s.tonic + scale[static_cast<size_t>(index)];
}

// One channel of sound that voices are added onto. Sums may go beyond 1 here; MusicGen_Render
// brings them back into range.
class Mix {
public:
    explicit Mix(size_t n) : samples_(n, 0.0f) {}
    // Adds `voice(t)` for t in seconds from `start` for `length` seconds.
    template <class Voice>
    void Add(double start, double length, Voice voice)
    {
        const auto first = static_cast<size_t>(std::max(0.0, start * kRate));
        // A voice that runs past the end of the tune is cut there, and one that starts beyond it
        // adds nothing, so callers need not check the length.
        const size_t last = std::min(samples_.size(), static_cast<size_t>((start + length) * kRate));
        // The voice is called once for each sample in rising order, which the drum voices rely on
        // because they carry state from one call to the next.
        for (size_t i = first; i < last; ++i) samples_[i] += static_cast<float>(voice(static_cast<double>(i) / kRate - start));
    }
    std::vector<float>& Samples() { return samples_; }

private:
    std::vector<float> samples_;
};

// A plucked note: quick attack, decay towards `sustain`, release at the end.
double Envelope(double t, double length, double decay, double sustain)
{
    // The rise takes 4 ms and the fall at the end 30 ms, so a note starts and stops without a
    // click. The product is 0 at t = length.
    const double attack = std::min(1.0, t / 0.004);
    // Falls from 1 towards `sustain`: with a sustain of 0.5 it stands at about 0.68 after one
    // `decay` time.
    const double body = sustain + (1.0 - sustain) * std::exp(-t / decay);
    const double release = std::clamp((length - t) / 0.03, 0.0, 1.0);
    return attack * body * release;
}

// A band-limited square (odd harmonics) or saw (all harmonics) of a few
// partials, soft enough for 22 kHz.
double Wave(double phase, int partials, bool odd)
{
    double v = 0.0;
    // n counts the partials and k is their harmonic number: four odd partials are 1, 3, 5 and 7,
    // each at a strength of 1/k. `phase` is in radians.
    for (int k = 1, n = 0; n < partials; k += odd ? 2 : 1, ++n) v += std::sin(phase * k) / k;
    return v;
}

void Drums(Mix& mix, double bar, double step, int passBar, uint32_t seed)
{
    // The noise voices of a bar draw from this one generator in turn, so adding or moving one
    // changes the noise of those after it. Capturing it by reference works because Add runs the
    // voice before it returns.
    GenRandom noise(seed);
    for (int s = 0; s < kSteps; s += 2) {
        const double at = bar + s * step;
        // Steps 0 and 8 in all bars, step 14 in odd bars and step 10 in the last bar of four: bar
        // 3 has 0, 8, 10 and 14.
        const bool kick = s == 0 || s == 8 || (s == 14 && passBar % 2 == 1) || (s == 10 && passBar % 4 == 3);
        if (kick)
            mix.Add(at, 0.25, [](double t) {
                // The phase is the integral of a pitch that falls from 120 Hz to 45 Hz, 45 + 75 *
                // exp(-t / 0.04). Multiplying the changing pitch by t would not give that glide.
                const double phase = kTwoPi * (45.0 * t + 75.0 * 0.04 * (1.0 - std::exp(-t / 0.04)));
                return 0.9 * std::sin(phase) * std::exp(-t / 0.09);
            });
        if (s == 4 || s == 12)
            mix.Add(at, 0.22, [&noise](double t) {
                const double n = noise.Unit() * 2.0 - 1.0;
                return 0.45 * n * std::exp(-t / 0.06) + 0.3 * std::sin(kTwoPi * 190.0 * t) * std::exp(-t / 0.04);
            });
        const bool open = s == 14 && passBar % 4 == 3;
        // Starts at 0 for each hit and holds the last noise value, which the voice subtracts from
        // the next.
        double previous = 0.0;
        mix.Add(at, open ? 0.25 : 0.06, [&noise, &previous, open](double t) {
            const double n = noise.Unit() * 2.0 - 1.0;
            const double high = n - previous; // the noise's highs only
            previous = n;
            return 0.12 * high * std::exp(-t / (open ? 0.09 : 0.018));
        });
    }
    // passBar is 0 in the first bar of the tune and in the first bar of each pass. The burst may
    // ring into the next bar: at 180 beats a minute a bar lasts 1.33 seconds.
    if (passBar == 0)
        mix.Add(bar, 1.6, [&noise](double t) {
            const double n = noise.Unit() * 2.0 - 1.0;
            return 0.14 * n * std::exp(-t / 0.5);
        });
}

void Bass(Mix& mix, const MusicGenSpec& s, double bar, double step, int root)
{
    static constexpr std::array<int, 8> kPattern = {0, 0, 7, 0, 0, 0, 10, 7}; // semitones over the root, by eighth
    for (int e = 0; e < 8; ++e) {
        int offset = kPattern[static_cast<size_t>(e)];
        if (offset == 10) offset = 12;
        // The offset is added to the MIDI note and not to the degree, so it is the same interval
        // over any root.
        const double hz = NoteHz(DegreeNote(s, root, 1) + offset);
        // An eighth is two steps, of which nine tenths sound; the rest separates repeated notes.
        const double length = 2 * step * 0.9;
        mix.Add(bar + e * 2 * step, length, [hz, length](double t) {
            return 0.28 * Wave(kTwoPi * hz * t, 4, true) * Envelope(t, length, 0.12, 0.5);
        });
    }
}

void Chord(Mix& mix, const MusicGenSpec& s, double bar, double barLength, int root)
{
    for (int k = 0; k < 3; ++k) {
        // Every second degree from the root stacks a triad inside the scale: root 5 in C major
        // gives degrees 5, 7 and 9, which are A, C and E.
        const double hz = NoteHz(DegreeNote(s, root + 2 * k, 4));
        mix.Add(bar, barLength, [hz, barLength](double t) {
            const double swell = std::min(1.0, t / 0.15) * std::clamp((barLength - t) / 0.08, 0.0, 1.0);
            // The second copy is 0.4 percent sharp, so the two drift in and out of phase: at 440
            // Hz they beat about 1.8 times a second.
            const double detune = Wave(kTwoPi * hz * t, 5, false) + Wave(kTwoPi * hz * 1.004 * t, 5, false);
            return 0.035 * detune * swell;
        });
    }
}

// The melody of one pass: scale degrees (relative to the tonic, octave 5)
// of each note of the four two-bar phrases A A' B A.
struct Phrase {
    // Points into kRhythms, which lasts for the whole run. It is null in a default Phrase, so one
    // must be filled before Melody uses it; `degrees` has one entry for each of its notes.
    const std::vector<Note>* rhythm;
    std::vector<int> degrees;
};

// Draws the rhythm first, then the starting degree, then the moves; changing that order changes
// the tune a seed gives. A phrase spans two bars, so firstBar + 1 must be below kBars.
Phrase MakePhrase(GenRandom& rng, const std::array<int, kBars>& chords, int firstBar)
{
    Phrase p;
    p.rhythm = &kRhythms[rng.Next() % kRhythms.size()];
    // Starts on the root, third or fifth of the first bar's chord.
    int degree = chords[static_cast<size_t>(firstBar)] + 2 * static_cast<int>(rng.Next() % 3);
    for (const Note& n : *p.rhythm) {
        const int root = chords[static_cast<size_t>(firstBar + n.step / kSteps)];
        if (n.step % 4 == 0) {
            // A strong beat: the chord tone nearest to where the line is.
            int best = root;
            for (int tone = root - 7; tone <= root + 11; tone += 2)
                if ((tone - root) % 7 == 0 || (tone - root) % 7 == 2 || (tone - root) % 7 == 4)
                    if (std::abs(tone - degree) < std::abs(best - degree)) best = tone;
            degree = best;
        } else {
            static constexpr std::array<int, 6> kMoves = {-2, -1, -1, 1, 1, 2};
            // Four of the six moves go to a neighbouring degree, so the line mostly walks and
            // leaps a third one time in three.
            degree += kMoves[rng.Next() % kMoves.size()];
        }
        // Keeps the line in a singable range, in C major from A4 (note 69) to E6 (note 88). The
        // next note moves on from the limited value.
        degree = std::clamp(degree, -2, 9);
        p.degrees.push_back(degree);
    }
    return p;
}

void Melody(Mix& mix, const MusicGenSpec& s, const std::array<Phrase, 4>& phrases, double pass, double step)
{
    for (size_t q = 0; q < phrases.size(); ++q) {
        const Phrase& p = phrases[q];
        for (size_t i = 0; i < p.rhythm->size(); ++i) {
            const Note& n = (*p.rhythm)[i];
            const double hz = NoteHz(DegreeNote(s, p.degrees[i], 5));
            const double length = n.length * step * 0.95;
            // Phrase q begins 2 * q bars into the pass: q = 2 gives step 64, the start of bar 4,
            // where its chords were taken from.
            mix.Add(pass + (static_cast<int>(q) * 2 * kSteps + n.step) * step, length, [hz, length](double t) {
                const double vibrato = 1.0 + 0.004 * std::sin(kTwoPi * 5.5 * t) * std::min(1.0, t / 0.2);
                const double phase = kTwoPi * hz * vibrato * t;
                return 0.13 * (Wave(phase, 6, true) + 0.5 * Wave(phase * 2.0, 3, false)) *
                       Envelope(t, length, 0.25, 0.55);
            });
        }
    }
}

} // namespace

bool MusicGen_Parse(const std::string& text, const std::string& source, std::vector<MusicGenSpec>& specs,
                    std::string* error)
{
    // Specs are appended as lines pass, so after a failure the vector holds those before the bad
    // line.
    specs.clear();
    GenOutputs outputs;
    for (const auto& [line, w] : Gen_SpecLines(text)) {
        if (w.size() != 6)
            return Gen_Fail(error, source, line, "expected <output.wav> <seconds> <tempo> <key> <major|minor> <seed>");
        MusicGenSpec s;
        s.line = line;
        std::string why;
        s.output = outputs.Take(w[0], {".wav"}, &why);
        if (s.output.empty()) return Gen_Fail(error, source, line, why);
        if (!Gen_ParseFloat(w[1], 10.0, 180.0, &s.seconds))
            return Gen_Fail(error, source, line, "the length is 10 to 180 seconds");
        if (!Gen_ParseFloat(w[2], 80.0, 180.0, &s.tempo))
            return Gen_Fail(error, source, line, "the tempo is 80 to 180 beats a minute");
        static constexpr std::array<int, 7> kLetters = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
        const std::string& key = w[3];
        if (key.empty() || key.size() > 2 || key[0] < 'A' || key[0] > 'G' ||
            (key.size() == 2 && key[1] != '#' && key[1] != 'b'))
            return Gen_Fail(error, source, line, "the key is a note name such as C, F# or Bb");
        // A flat is added as 11 and wrapped by the remainder, which keeps the sum from going below
        // 0: Bb is (11 + 11) % 12 = 10, and F# is 5 + 1 = 6.
        s.tonic = (kLetters[static_cast<size_t>(key[0] - 'A')] + (key.size() == 2 ? (key[1] == '#' ? 1 : 11) : 0)) % 12;
        if (w[4] != "major" && w[4] != "minor") return Gen_Fail(error, source, line, "the mode is major or minor");
        s.minor = w[4] == "minor";
        long seed = 0;
        if (!Gen_ParseInt(w[5], 0, 0x7FFFFFFF, &seed)) return Gen_Fail(error, source, line, "bad seed");
        s.seed = static_cast<uint32_t>(seed);
        specs.push_back(s);
    }
    return true;
}

std::vector<int16_t> MusicGen_Render(const MusicGenSpec& s)
{
    // A beat has four steps: at 120 beats a minute a step lasts 0.125 seconds and a bar 2 seconds.
    const double step = 60.0 / s.tempo / 4.0;
    const double barLength = step * kSteps;
    Mix mix(static_cast<size_t>(s.seconds * kRate));
    const auto& chords = s.minor ? kMinorChords : kMajorChords;
    // The 32-bit product wraps around, which is well defined for unsigned values; the added 1
    // gives seed 0 a start value of 1. The braced list below is evaluated left to right, so the
    // phrase for bar 0 draws first.
    GenRandom rng(s.seed * 2654435761u + 1u);
    // A A' B A: the second copy of A changes its last notes.
    std::array<Phrase, 4> phrases = {MakePhrase(rng, chords, 0), Phrase{}, MakePhrase(rng, chords, 4), Phrase{}};
    phrases[1] = phrases[0];
    // The unsigned subtraction needs at least two notes, or it would wrap. With ten notes, index 8
    // gets chords[2] + 2 and index 9 gets chords[2].
    for (size_t i = phrases[1].degrees.size() - 2; i < phrases[1].degrees.size(); ++i)
        phrases[1].degrees[i] = chords[2] + (i % 2 == 0 ? 2 : 0);
    // Taken from the first phrase, which the change above left alone, so the pass ends on the
    // plain A.
    phrases[3] = phrases[0];
    const double intro = 2 * barLength;
    for (int bar = 0; bar * barLength < s.seconds; ++bar) {
        const double at = bar * barLength;
        // Bars 0 and 1 are an introduction of drums and bass on the tonic. Bar 2 is the first of
        // the progression, and bar 10 starts it again.
        const int passBar = bar < 2 ? bar : (bar - 2) % kBars;
        const int root = bar < 2 ? 0 : chords[static_cast<size_t>(passBar)];
        // Adding a multiple of the bar number gives each bar its own noise, still fixed by the
        // spec's seed.
        Drums(mix, at, step, passBar, s.seed + static_cast<uint32_t>(bar) * 7919u);
        Bass(mix, s, at, step, root);
        if (bar >= 2) Chord(mix, s, at, barLength, root);
    }
    // Two passes with the melody are followed by one without. At 120 beats a minute a pass lasts
    // 16 seconds, so the melody rests from second 36 to 52.
    for (int pass = 0; intro + pass * kBars * barLength < s.seconds; ++pass)
        if (pass % 3 != 2) Melody(mix, s, phrases, intro + pass * kBars * barLength, step);
    // Soft clipping, the fade at the end, and the level set so the loudest
    // moment stays under full scale.
    std::vector<float>& v = mix.Samples();
    // Starts just above 0 so that a silent buffer would not lead to a division by zero below.
    float peak = 1e-6f;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // tanh bends loud sums smoothly to within 1. The factor beside it stays at 1 until two
        // seconds before the end and is 0.5 with one second left.
        v[i] = static_cast<float>(std::tanh(v[i] * 1.2) * std::clamp((s.seconds - t) / kFadeOut, 0.0, 1.0));
        peak = std::max(peak, std::fabs(v[i]));
    }
    std::vector<int16_t> out(v.size());
    // A second loop is needed because the peak is known only after the whole buffer is clipped and
    // faded. The loudest sample becomes 0.85 * 32767, about 27852, which fits 16 bits.
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int16_t>(std::lround(v[i] / peak * 0.85f * 32767.0f));
    return out;
}

bool MusicGen_WriteAll(const std::vector<MusicGenSpec>& specs, const std::string& folder, std::string* error)
{
    for (const MusicGenSpec& s : specs) {
        const std::string target = (fs::path(folder) / s.output).string();
        // Tunes are rendered and written one after another, so the samples of one are released
        // before the next begins. The first failed write ends the run.
        if (!Gen_WriteFile(target, WavGen_Build(MusicGen_Render(s), WAVGEN_RATE), error)) return false;
    }
    return true;
}
