/*
 * Turns a spec text into 16-bit mono WAV files. WavGen_Parse checks every line against kKinds and
 * fills a WavGenSpec; WavGen_WriteAll then takes the specs one by one through WavGen_Render, which
 * computes the samples, and WavGen_Build, which puts the RIFF headers in front of them. No state
 * outlives a call, and a sound depends on its own spec alone. WavGen_Render does not check a spec
 * again, so it relies on the ranges the parser enforced.
 */
#include "tools/datagen/wavgen.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "tools/datagen/gen.h"

namespace fs = std::filesystem;

namespace {

// The argument rule of a kind: how many frequencies follow the volume, then whether a seed does.
// WavGenSpec::freq has room for two, so frequencies must not exceed 2.
struct Kind {
    const char* name;
    int frequencies;
    bool seeded;
};

// A kind added here also needs a branch in WavGen_Render. Without one its samples stay 0, which is
// how "silence" works.
constexpr Kind kKinds[] = {
    {"tone", 1, false},  {"sweep", 2, false},   {"chord", 2, false},
    {"noise", 0, true},  {"silence", 0, false}, {"engine", 2, false},
};

// Low byte first, as RIFF wants; bits above the lowest 16 are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The tag must have at least four characters, hence the space in "fmt ".
void PutTag(std::vector<uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

} // namespace

bool WavGen_Parse(const std::string& text, const std::string& source, std::vector<WavGenSpec>& specs,
                  std::string* error)
{
    specs.clear();
    // Lives across the whole loop so that a name can be compared with those of earlier lines.
    GenOutputs outputs;
    for (const auto& [line, w] : Gen_SpecLines(text)) {
        if (w.size() < 4) return Gen_Fail(error, source, line, "expected <output.wav> <kind> <seconds> <volume> ...");
        WavGenSpec s;
        s.line = line;
        std::string why;
        s.output = outputs.Take(w[0], {".wav"}, &why);
        if (s.output.empty()) return Gen_Fail(error, source, line, why);
        s.kind = w[1];
        const Kind* k = nullptr;
        for (const Kind& candidate : kKinds)
            if (s.kind == candidate.name) k = &candidate;
        if (k == nullptr) return Gen_Fail(error, source, line, "unknown kind '" + w[1] + "'");
        if (!Gen_ParseFloat(w[2], 0.01, 30.0, &s.seconds))
            return Gen_Fail(error, source, line, "seconds must be a number from 0.01 to 30");
        if (!Gen_ParseFloat(w[3], 0.0, 1.0, &s.volume))
            return Gen_Fail(error, source, line, "volume must be a number from 0 to 1");
        // The count is exact, so w[4] and w[5] can be read below without further checks: a chord
        // needs 4 + 2 = 6 words, noise 4 + 0 + 1 = 5.
        const size_t expected = 4 + static_cast<size_t>(k->frequencies) + (k->seeded ? 1 : 0);
        if (w.size() != expected)
            return Gen_Fail(error, source, line,
                            "kind '" + s.kind + "' takes " + std::to_string(expected - 4) + " arguments");
        for (int f = 0; f < k->frequencies; ++f)
            if (!Gen_ParseFloat(w[4 + static_cast<size_t>(f)], 20.0, 11000.0, &s.freq[f]))
                return Gen_Fail(error, source, line,
                                "frequency '" + w[4 + static_cast<size_t>(f)] + "' is not 20 to 11000 Hz");
        if (k->seeded) {
            long seed = 0;
            // A seeded kind has no frequencies, which is why its seed sits at w[4].
            if (!Gen_ParseInt(w[4], 0, 0x7FFFFFFF, &seed))
                return Gen_Fail(error, source, line, "bad seed '" + w[4] + "'");
            s.seed = static_cast<uint32_t>(seed);
        }
        specs.push_back(s);
    }
    return true;
}

std::vector<int16_t> WavGen_Render(const WavGenSpec& s)
{
    const size_t count = static_cast<size_t>(std::lround(s.seconds * WAVGEN_RATE));
    std::vector<int16_t> samples(count);
    const double attack = 0.005 * WAVGEN_RATE;
    // Measured in samples: one second gives 22050 of them, with a rise of 110.25 and a fall of
    // 4410.
    const double release = 0.2 * static_cast<double>(count);
    GenRandom random(s.seed);
    double phase[2] = {0.0, 0.0};
    // An engine loops: each of its frequencies is rounded to a whole number
    // of cycles over the sound, and it has no rise or fall.
    const bool loops = s.kind == "engine";
    double loopFreq[2] = {s.freq[0], s.freq[1]};
    // For example 55 Hz over 0.5 s is 27.5 cycles, rounded to 28, which makes 56 Hz. The minimum
    // of one cycle keeps a low note in a short sound from rounding to 0 Hz.
    for (double& f : loopFreq) f = std::max(1.0, std::round(f * static_cast<double>(count) / WAVGEN_RATE)) * WAVGEN_RATE / static_cast<double>(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(count);
        double v = 0.0;
        if (s.kind == "tone" || s.kind == "sweep") {
            const double f = s.kind == "tone" ? s.freq[0] : s.freq[0] + (s.freq[1] - s.freq[0]) * t;
            v = std::sin(phase[0]);
            // The phase is summed step by step because the frequency of a sweep changes. Taking
            // sin(2 pi f t) with the moving f would make a sweep from 100 to 200 Hz end at 300 Hz.
            phase[0] += 2.0 * std::numbers::pi * f / WAVGEN_RATE;
        } else if (s.kind == "chord") {
            v = 0.5 * (std::sin(phase[0]) + std::sin(phase[1]));
            phase[0] += 2.0 * std::numbers::pi * s.freq[0] / WAVGEN_RATE;
            phase[1] += 2.0 * std::numbers::pi * s.freq[1] / WAVGEN_RATE;
        } else if (s.kind == "noise") {
            v = random.Unit() * 2.0 - 1.0;
        } else if (loops) {
            // The firing note's first five harmonics, falling as 1/k (a
            // buzz), throbbing with the second frequency.
            const double a = 2.0 * std::numbers::pi * loopFreq[0] * static_cast<double>(i) / WAVGEN_RATE;
            const double b = 2.0 * std::numbers::pi * loopFreq[1] * static_cast<double>(i) / WAVGEN_RATE;
            for (int k = 1; k <= 5; ++k) v += std::sin(k * a) / k;
            // The throb swings between 0.5 and 1. The harmonics sum to at most 1 + 1/2 + 1/3 + 1/4
            // + 1/5 = 2.28, so the factor 0.4 keeps the note below 0.92.
            v *= 0.4 * (0.75 + 0.25 * std::sin(b));
        }
        const double index = static_cast<double>(i);
        double gain = loops ? 1.0 : std::min(1.0, index / attack);
        // The smaller of rise and fall wins, so the two may overlap in a very short sound.
        if (!loops) gain = std::min(gain, (static_cast<double>(count) - index) / release);
        samples[i] = static_cast<int16_t>(std::lround(std::clamp(v * gain * s.volume, -1.0, 1.0) * 32767.0));
    }
    return samples;
}

std::vector<uint8_t> WavGen_Build(const std::vector<int16_t>& samples, uint32_t rate)
{
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    // Counts what follows this field: "WAVE", the two chunk headers, the format fields and the
    // samples. One second has 44100 data bytes, giving 44136 here and a file of 44144.
    Put32(out, 4 + 8 + 16 + 8 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, 1); // mono
    Put32(out, rate);
    Put32(out, rate * 2); // bytes per second
    Put16(out, 2);        // block align
    Put16(out, 16);       // bits per sample
    PutTag(out, "data");
    Put32(out, dataBytes);
    for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
    return out;
}

bool WavGen_WriteAll(const std::vector<WavGenSpec>& specs, const std::string& folder, std::string* error)
{
    for (const WavGenSpec& s : specs) {
        // The output must be relative, because joining an absolute path with / would discard the
        // folder.
        const std::string target = (fs::path(folder) / s.output).string();
        if (!Gen_WriteFile(target, WavGen_Build(WavGen_Render(s), WAVGEN_RATE), error)) return false;
    }
    return true;
}
