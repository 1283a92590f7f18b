/*
 * Draws short animated films with synthesised sound from lines of a specification and writes each
 * as an MPEG-1 file, or as a single still bitmap. FilmGen_Parse fills the specs; FilmGen_Write
 * picks the form by the output's extension, writes a partial file and renames it into place.
 * Encode asks FilmGen_Picture for one picture at a time and feeds it to the video encoder along
 * with the sound due by then. Pictures and samples are computed from the spec and the time alone,
 * with no state carried from one to the next, so a still is drawn just as the film's own picture
 * would be.
 */
#include "tools/datagen/filmgen.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "tools/datagen/gen.h"

namespace fs = std::filesystem;

namespace {

// The kinds FilmGen_Parse accepts. FilmGen_Picture and FilmGen_Sound compare the names again and
// treat whatever is neither title nor credits as attract, so a new kind needs a branch in both.
constexpr const char* kKinds[] = {"title", "credits", "attract"};
constexpr double kPi = std::numbers::pi;

// ---- pictures ---------------------------------------------------------------------------

// The generator's capitals, 5 x 7, each row five bits with the leftmost
// pixel highest.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};
// The first row of 'A' is 14, binary 01110: the three middle pixels.
constexpr Glyph kGlyphs[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
    {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
    {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {30, 1, 1, 14, 1, 1, 30}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {'!', {4, 4, 4, 4, 4, 0, 4}},        {'-', {0, 0, 0, 31, 0, 0, 0}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {',', {0, 0, 0, 0, 12, 4, 8}},       {'\'', {4, 4, 8, 0, 0, 0, 0}},
};

// Lower case finds the capital. A character without a glyph, such as a space, gives null, and
// Canvas::Text then leaves a gap of one character. The cast is needed because toupper is undefined
// for negative char values.
const Glyph* FindGlyph(char c)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kGlyphs)
        if (g.c == upper) return &g;
    return nullptr;
}

// Components run from 0 to 255 and stay unrounded until Pack, which also clamps them.
struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Red is in bits 16 to 23 and blue lowest. On a little-endian machine the bytes in memory are
// blue, green, red, 0, which is the order Encode declares to the scaler as BGRA.
std::uint32_t Pack(Rgb c)
{
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// A picture being drawn: plain rectangles, discs and text, clipped.
struct Canvas {
    int w, h;
    // Rows from the top down, starting out black.
    std::vector<std::uint32_t> px;

    Canvas(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height, 0) {}

    // The right and bottom edges are excluded after rounding, so rectangles that share an edge
    // neither overlap nor leave a gap: x from 0.4 to 2.6 fills columns 0 to 2. A rectangle wholly
    // outside the picture draws nothing.
    void Rect(double x0, double y0, double x1, double y1, Rgb c)
    {
        const int ax = std::max(0, static_cast<int>(std::lround(x0))),
                  bx = std::min(w, static_cast<int>(std::lround(x1)));
        const int ay = std::max(0, static_cast<int>(std::lround(y0))),
                  by = std::min(h, static_cast<int>(std::lround(y1)));
        for (int y = ay; y < by; ++y)
            for (int x = ax; x < bx; ++x) px[static_cast<std::size_t>(y) * w + x] = Pack(c);
    }
    void Disc(double cx, double cy, double r, Rgb c)
    {
        for (int y = std::max(0, static_cast<int>(cy - r)); y < std::min(h, static_cast<int>(cy + r) + 1); ++y)
            for (int x = std::max(0, static_cast<int>(cx - r)); x < std::min(w, static_cast<int>(cx + r) + 1); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    px[static_cast<std::size_t>(y) * w + x] = Pack(c);
    }
    // `count` characters of the text, centred on cx, top at y, each font
    // pixel `scale` pixels square, over a dark shadow a little down and right.
    void Text(const std::string& text, std::size_t count, double cx, double y, int scale, Rgb c)
    {
        // Centred by the full length and not by `count`, so text being typed out stays where it is
        // instead of sliding. Each character takes six columns, five for the glyph and one
        // between.
        const double left = cx - static_cast<double>(text.size()) * 6 * scale / 2.0;
        // The whole shadow is drawn before any letter, so one letter's shadow cannot cover its
        // neighbour.
        for (int pass = 0; pass < 2; ++pass) {
            const double off = pass == 0 ? std::max(1, scale / 3) : 0;
            const Rgb colour = pass == 0 ? Rgb{10, 10, 20} : c;
            for (std::size_t i = 0; i < std::min(count, text.size()); ++i) {
                const Glyph* g = FindGlyph(text[i]);
                if (!g) continue;
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g->rows[row] & (16 >> col)) {
                            const double x = left + (static_cast<double>(i) * 6 + col) * scale + off;
                            Rect(x, y + row * scale + off, x + scale, y + (row + 1) * scale + off, colour);
                        }
            }
        }
    }
    // Works on the pixels already drawn, so it has to come after everything it should dim; `keep`
    // of 1 changes nothing and 0 gives black.
    void Darken(double keep)
    {
        for (std::uint32_t& p : px) {
            const Rgb c{static_cast<double>((p >> 16) & 255), static_cast<double>((p >> 8) & 255),
                        static_cast<double>(p & 255)};
            p = Pack({c.r * keep, c.g * keep, c.b * keep});
        }
    }
};

// A small kart seen from the side, its body `size` pixels long.
void DrawKart(Canvas& c, double x, double y, double size, Rgb body, double wheelTurn)
{
    // x is the middle of the body and y its lower edge. The wheels reach about a quarter of `size`
    // below y, and `wheelTurn`, in radians, moves a light spot round each hub to show the turning.
    const double wheel = size * 0.18;
    c.Rect(x - size * 0.5, y - size * 0.22, x + size * 0.5, y, body);
    c.Rect(x - size * 0.15, y - size * 0.34, x + size * 0.2, y - size * 0.2, {40, 40, 60});
    c.Disc(x + size * 0.02, y - size * 0.42, size * 0.12, {250, 220, 60});
    for (double side : {-0.32, 0.32}) {
        c.Disc(x + side * size, y + wheel * 0.4, wheel, {20, 20, 20});
        c.Disc(x + side * size + std::cos(wheelTurn) * wheel * 0.5, y + wheel * 0.4 + std::sin(wheelTurn) * wheel * 0.5,
               wheel * 0.25, {160, 160, 170});
    }
}

int TextScale(const Canvas& c, const std::string& text, double share)
{
    const double fit = c.w * share / std::max<double>(1, static_cast<double>(text.size()) * 6);
    return std::max(1, static_cast<int>(std::min(fit, c.h / 14.0)));
}

// Eases from 0 to 1 with no jump in speed at either end, and holds those values outside the range:
// 0.25 gives about 0.16.
double Smooth(double t) { return t <= 0 ? 0 : t >= 1 ? 1 : t * t * (3 - 2 * t); }

void Title(const FilmGenSpec& s, double t, Canvas& c)
{
    const double T = s.seconds, w = c.w, h = c.h, horizon = h * 0.62;
    const double dawn = Smooth(t / T);
    for (int y = 0; y < static_cast<int>(horizon); ++y) {
        const Rgb top = Mix({25, 15, 70}, {70, 90, 190}, dawn), low = Mix({200, 80, 60}, {255, 170, 80}, dawn);
        c.Rect(0, y, w, y + 1, Mix(top, low, y / horizon));
    }
    // Drawn before the grass and road, which hide the lower part of the disc while it is still
    // rising over the horizon.
    c.Disc(w * 0.72, horizon - h * 0.05 - dawn * h * 0.18, h * 0.11, {255, 225, 130});
    c.Rect(0, horizon, w, h * 0.68, {50, 140, 60});
    c.Rect(0, h * 0.68, w, h, {62, 62, 72});
    for (int i = -1; i < 6; ++i) {
        // fmod keeps the sign of its first operand, so a negative remainder is lifted by one
        // period of 1.25 widths. A dash therefore jumps from just past the left edge to just past
        // the right one, out of sight.
        const double x = std::fmod(i * w / 4 - t * w * 0.9, w * 1.25) + (i * w / 4 - t * w * 0.9 < 0 ? w * 1.25 : 0);
        c.Rect(x - w * 0.25, h * 0.83, x - w * 0.12, h * 0.85, {235, 235, 220});
    }
    // The kart starts wholly off the left edge, reaches 0.42 of the width after 40 percent of the
    // film and stays there, bobbing slightly.
    const double arrive = Smooth(t / (0.4 * T));
    DrawKart(c, -w * 0.3 + arrive * w * 0.72, h * 0.86 + std::sin(t * 30) * h * 0.005, w * 0.3, {210, 30, 40}, -t * 25);
    for (std::size_t i = 0; i < s.lines.size() && i < 2; ++i) {
        // The lines start at 0.3 and 0.6 of the film and take 0.25 of it to type, so the second is
        // complete at 0.85, just when the fade begins. FilmGen_StillPicture depends on these
        // times.
        const double start = (0.3 + 0.3 * static_cast<double>(i)) * T;
        const double shown = std::clamp((t - start) / (0.25 * T), 0.0, 1.0);
        const std::string& text = s.lines[i];
        // Rounding up shows the first character as soon as typing starts. In a 10 second film with
        // 10 characters, t = 4.1 gives 1.1 / 2.5 = 0.44 and so 5 characters.
        const auto count = static_cast<std::size_t>(std::ceil(shown * static_cast<double>(text.size())));
        // The first line stands over the second: its seven rows and shadow
        // end above the second's top (0.36 of the height) whatever the text.
        const int gap = static_cast<int>((0.36 - 0.14) * h / 8.0);
        const int scale = i == 0 ? std::min(TextScale(c, text, 0.9), gap) : TextScale(c, text, 0.7) - 1;
        // Both branches above can come to 0, the first for pictures lower than 37 pixels, so the
        // scale is raised to 1 here.
        c.Text(text, count, w / 2, h * (i == 0 ? 0.14 : 0.36), std::max(1, scale),
               i == 0 ? Rgb{255, 240, 90} : Rgb{255, 255, 255});
    }
    if (t > 0.85 * T) c.Darken(1 - Smooth((t - 0.85 * T) / (0.15 * T)));
}

// Scrambles a number into one that looks random but is the same on each call, which keeps the
// stars in place from picture to picture and the noise in AttractSound repeatable.
std::uint32_t Hash(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

void Credits(const FilmGenSpec& s, double t, Canvas& c)
{
    const double T = s.seconds, w = c.w, h = c.h;
    c.Rect(0, 0, w, h, {8, 10, 32});
    for (std::uint32_t i = 0; i < 70; ++i) {
        const double x = Hash(i * 3 + 1) % c.w, y = Hash(i * 3 + 2) % c.h;
        // Brightness swings between 0.1 and 1, each star at its own rate of 2 to 6 radians a
        // second and offset by its number, so they do not twinkle together.
        const double glow = 0.55 + 0.45 * std::sin(t * (2 + Hash(i) % 5) + i);
        c.Rect(x, y, x + 1, y + 1, {230 * glow, 230 * glow, 255 * glow});
    }
    std::string longest;
    for (const std::string& line : s.lines)
        if (line.size() > longest.size()) longest = line;
    // One scale for all lines, set by the longest, so that the line spacing is even.
    const int scale = std::max(1, std::min(static_cast<int>(h / 60), TextScale(c, longest, 0.95)));
    const double lineHeight = 10.0 * scale;
    // Chosen so that the last line ends one line height above a quarter of the picture height.
    // With a height of 240, scale 4 and five lines, travel is 144 + 200 = 344 and the last line
    // moves from 364 to 20.
    const double travel = h * 0.6 + lineHeight * static_cast<double>(s.lines.size());
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const double y = h * 0.85 + static_cast<double>(i) * lineHeight - t / T * travel;
        c.Text(s.lines[i], s.lines[i].size(), w / 2, y, scale, i == 0 ? Rgb{255, 210, 90} : Rgb{225, 225, 240});
    }
}

void Attract(const FilmGenSpec& s, double t, Canvas& c)
{
    const double w = c.w, h = c.h, horizon = h * 0.4;
    for (int y = 0; y < static_cast<int>(horizon); ++y)
        c.Rect(0, y, w, y + 1, Mix({80, 140, 240}, {180, 215, 255}, y / horizon));
    for (int y = static_cast<int>(horizon); y < c.h; ++y) {
        // The added 1 keeps depth above 0 on the first row, where y may be a fraction less than
        // the horizon; the next line divides by it.
        const double depth = (y - horizon + 1) / (h - horizon); // 0 far .. 1 near
        // Dividing by depth squeezes the bands together towards the horizon, and adding time moves
        // them towards the viewer, nine pairs a second. Grass, kerb, road and centre line share
        // the value, so they move as one surface.
        const double stripe = std::fmod(6.0 / depth + t * 18.0, 2.0) < 1.0;
        const double half = w * (0.06 + 0.5 * depth), kerb = half * 0.12;
        // Painted from the full row inwards, each strip covering the middle of the one before it.
        c.Rect(0, y, w, y + 1, stripe ? Rgb{60, 160, 60} : Rgb{45, 135, 50});
        c.Rect(w / 2 - half - kerb, y, w / 2 + half + kerb, y + 1, stripe ? Rgb{220, 30, 30} : Rgb{245, 245, 245});
        c.Rect(w / 2 - half, y, w / 2 + half, y + 1, stripe ? Rgb{90, 90, 100} : Rgb{80, 80, 90});
        if (stripe) c.Rect(w / 2 - half * 0.03, y, w / 2 + half * 0.03, y + 1, {240, 240, 230});
    }
    for (int k = 0; k < 2; ++k) {
        const double x = w / 2 + (k == 0 ? -1 : 1) * w * 0.14 + std::sin(t * 2.2 + k * 2.0) * w * 0.08;
        const double y = h * (k == 0 ? 0.8 : 0.68);
        DrawKart(c, x, y, w * (k == 0 ? 0.22 : 0.16), k == 0 ? Rgb{30, 80, 220} : Rgb{240, 160, 20}, -t * 30);
    }
    // Blinks: shown for the first 0.6 of each second.
    if (!s.lines.empty() && std::fmod(t, 1.0) < 0.6)
        c.Text(s.lines[0], s.lines[0].size(), w / 2, h * 0.1, TextScale(c, s.lines[0], 0.8), {255, 255, 255});
}

// ---- sound -------------------------------------------------------------------------------

double Note(double f, double t) { return std::sin(2 * kPi * f * t) + 0.3 * std::sin(4 * kPi * f * t); }

double TitleSound(double T, double t)
{
    double v = 0;
    const double rise = std::min(1.0, t / (0.4 * T));
    const double engine = 55 + 150 * rise * rise;
    // The engine is at full strength until 0.4 of the film and silent from 0.6, so it overlaps the
    // chord that starts at 0.45.
    const double fade = std::clamp((0.6 * T - t) / (0.2 * T), 0.0, 1.0);
    for (int k = 1; k <= 4; ++k) v += 0.22 / k * std::sin(2 * kPi * engine * k * t) * fade;
    const double chord[] = {523.25, 659.25, 783.99, 1046.5};
    for (int i = 0; i < 4; ++i) {
        const double start = 0.45 * T + 0.09 * i;
        // The last factor lets each note swell over a sixtieth of a second, so it does not start
        // with a click.
        if (t >= start) v += 0.16 * Note(chord[i], t) * std::exp(-(t - start) * 1.8) * std::min(1.0, (t - start) * 60);
    }
    // Fades over the same last 15 percent as the picture in Title.
    return v * std::clamp((T - t) / (0.15 * T), 0.0, 1.0);
}

double CreditsSound(double T, double t)
{
    const double tune[] = {392.0, 440.0, 523.25, 587.33, 659.25, 587.33, 523.25, 440.0};
    // Half-second notes; the tune of eight repeats every 4 seconds. At t = 4.7, i is 9, which
    // picks note 1 (440), 0.2 seconds into it.
    const int i = static_cast<int>(t / 0.5);
    const double into = t - i * 0.5;
    const double f = tune[i % 8];
    // Note runs on film time, so a change of pitch can fall anywhere in the wave; the 20
    // millisecond rise from silence hides that jump.
    return 0.3 * Note(f, t) * std::min(1.0, into * 50) * std::exp(-into * 3) * std::clamp((T - t) / 0.3, 0.0, 1.0);
}

double AttractSound(double, double t, std::uint32_t sample)
{
    const double hum = 80 * (1 + 0.03 * std::sin(2 * kPi * 5 * t));
    double v = 0;
    for (int k = 1; k <= 7; k += 2) v += 0.12 / k * std::sin(2 * kPi * hum * k * t);
    const double beat = std::fmod(t, 0.25);
    // A drum four times a second: 80 milliseconds in which the frequency factor drops from 120 to
    // 56 while the volume falls to nothing.
    if (beat < 0.08) v += 0.45 * std::sin(2 * kPi * (120 - beat * 800) * beat) * (1 - beat / 0.08);
    const double hat = std::fmod(t + 0.125, 0.5);
    // Noise from the sample number, scaled to between -1 and 1. The offset of 0.125 places it
    // midway between two drum beats.
    if (hat < 0.03) v += 0.12 * ((Hash(sample) & 0xFFFF) / 32768.0 - 1) * (1 - hat / 0.03);
    return v;
}

// ---- encoding ----------------------------------------------------------------------------

struct Encoder {
    // Everything here is released by the destructor, so Encode can return at any step. The two
    // streams are the exception: they belong to `format` and go with it.
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Set once the output has been opened; only then is there something for the destructor to
    // close.
    bool open = false;

    ~Encoder()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            // Must come before the context is freed, since the context holds the handle.
            if (open) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Passes one frame to the encoder and writes every packet that is ready; a null frame starts
    // the final drain. EAGAIN (more input wanted) and EOF (drained) are both normal ends of the
    // loop.
    bool Send(AVCodecContext* codec, AVStream* stream, const AVFrame* f)
    {
        if (avcodec_send_frame(codec, f) < 0) return false;
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            // The encoder counts in pictures or samples, while the muxer may have set its own unit
            // for the stream when the header was written.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The call takes over the packet's data and leaves the packet blank, ready for the
            // next receive.
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
    }
};

AVCodecContext* NewCodec(AVCodecID id)
{
    const AVCodec* codec = avcodec_find_encoder(id);
    return codec ? avcodec_alloc_context3(codec) : nullptr;
}

bool Encode(const FilmGenSpec& s, const std::string& path, std::string* why)
{
    // This setting is global to the process: libav stays silent from here on, and failures are
    // reported only through `why`.
    av_log_set_level(AV_LOG_QUIET);
    Encoder e;
    // The format is named outright because the path ends in ".partial", which says nothing about
    // the type.
    if (avformat_alloc_output_context2(&e.format, nullptr, "mpeg", path.c_str()) < 0 || !e.format)
        return *why = "no MPEG-1 system stream muxer", false;
    // Asks the muxer to leave out varying data, so equal specs give equal bytes; the codec and
    // scaler flags below serve the same end.
    e.format->flags |= AVFMT_FLAG_BITEXACT;
    e.video = NewCodec(AV_CODEC_ID_MPEG1VIDEO);
    e.audio = NewCodec(AV_CODEC_ID_MP2);
    e.packet = av_packet_alloc();
    e.frame = av_frame_alloc();
    if (!e.video || !e.audio || !e.packet || !e.frame) return *why = "no MPEG-1 video or layer II encoder", false;

    AVCodecContext* v = e.video;
    v->width = s.width;
    v->height = s.height;
    v->time_base = {1, FILMGEN_FPS};
    v->framerate = {FILMGEN_FPS, 1};
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->bit_rate = 64LL * s.width * s.height / 8; // about 0.3 bits a pixel a picture at 25 a second
    v->gop_size = 12;
    // Without B-frames the pictures are coded in the order they are shown.
    v->max_b_frames = 0;
    v->thread_count = 1;
    v->flags |= AV_CODEC_FLAG_BITEXACT;
    AVCodecContext* a = e.audio;
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->sample_rate = FILMGEN_SOUND_RATE;
    av_channel_layout_default(&a->ch_layout, 1);
    a->bit_rate = 64000;
    a->time_base = {1, FILMGEN_SOUND_RATE};
    a->flags |= AV_CODEC_FLAG_BITEXACT;
    // The encoders must be open before their parameters are copied to the streams, as opening
    // fills in values such as the audio frame size used below.
    if (avcodec_open2(v, v->codec, nullptr) < 0 || avcodec_open2(a, a->codec, nullptr) < 0)
        return *why = "the encoders refuse the film's settings", false;
    e.videoStream = avformat_new_stream(e.format, nullptr);
    e.audioStream = avformat_new_stream(e.format, nullptr);
    if (!e.videoStream || !e.audioStream || avcodec_parameters_from_context(e.videoStream->codecpar, v) < 0 ||
        avcodec_parameters_from_context(e.audioStream->codecpar, a) < 0)
        return *why = "cannot add the streams", false;
    e.videoStream->time_base = v->time_base;
    e.audioStream->time_base = a->time_base;
    if (avio_open(&e.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return *why = "cannot write", false;
    e.open = true;
    if (avformat_write_header(e.format, nullptr) < 0) return *why = "cannot write the header", false;

    // Pictures and sound interleaved by time, so the muxer keeps little.
    const std::vector<std::int16_t> sound = FilmGen_Sound(s);
    const int pictures = static_cast<int>(std::lround(s.seconds * FILMGEN_FPS));
    // Samples per audio frame as the encoder demands; 1152 is the layer II frame length.
    const int chunk = a->frame_size > 0 ? a->frame_size : 1152;
    std::size_t soundAt = 0;
    e.scaler = sws_getContext(s.width, s.height, AV_PIX_FMT_BGRA, s.width, s.height, AV_PIX_FMT_YUV420P,
                              SWS_BILINEAR | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!e.scaler) return *why = "no colour converter", false;
    for (int n = 0; n < pictures; ++n) {
        const std::vector<std::uint32_t> rgb = FilmGen_Picture(s, n);
        // The encoder may still hold the previous buffer, so the frame lets go of it and gets a
        // new one instead of being overwritten. The same frame object serves sound below.
        av_frame_unref(e.frame);
        e.frame->format = AV_PIX_FMT_YUV420P;
        e.frame->width = s.width;
        e.frame->height = s.height;
        if (av_frame_get_buffer(e.frame, 0) < 0) return *why = "out of memory", false;
        const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(rgb.data())};
        const int stride[1] = {s.width * 4};
        sws_scale(e.scaler, src, stride, 0, s.height, e.frame->data, e.frame->linesize);
        e.frame->pts = n;
        if (!e.Send(v, e.videoStream, e.frame)) return *why = "video encoding failed", false;
        // The number of samples due by the end of picture n.
        const auto until = static_cast<std::size_t>((n + 1) * static_cast<double>(FILMGEN_SOUND_RATE) / FILMGEN_FPS);
        // Only whole chunks are sent. What does not fill one waits for a later picture, and a
        // remainder at the end of the film is left out.
        while (soundAt + static_cast<std::size_t>(chunk) <= std::min(until, sound.size())) {
            av_frame_unref(e.frame);
            e.frame->format = AV_SAMPLE_FMT_S16;
            e.frame->sample_rate = FILMGEN_SOUND_RATE;
            av_channel_layout_default(&e.frame->ch_layout, 1);
            e.frame->nb_samples = chunk;
            if (av_frame_get_buffer(e.frame, 0) < 0) return *why = "out of memory", false;
            std::copy_n(sound.data() + soundAt, chunk, reinterpret_cast<std::int16_t*>(e.frame->data[0]));
            // Counted in samples, matching the audio time base of one sample.
            e.frame->pts = static_cast<std::int64_t>(soundAt);
            soundAt += static_cast<std::size_t>(chunk);
            if (!e.Send(a, e.audioStream, e.frame)) return *why = "sound encoding failed", false;
        }
    }
    // Null frames make both encoders give up what they still hold; this has to happen before the
    // trailer is written.
    if (!e.Send(v, e.videoStream, nullptr) || !e.Send(a, e.audioStream, nullptr))
        return *why = "encoding failed at the end", false;
    if (av_write_trailer(e.format) < 0) return *why = "cannot finish the file", false;
    return true;
}

} // namespace

bool FilmGen_Parse(const std::string& text, const std::string& source, std::vector<FilmGenSpec>& specs,
                   std::string* error)
{
    // After a failure `specs` holds the lines read before the faulty one.
    specs.clear();
    // Shared by all lines, so that it sees every output name of the specification.
    GenOutputs outputs;
    for (const auto& [line, w] : Gen_SpecLines(text)) {
        if (w.size() < 5)
            return Gen_Fail(error, source, line, "expected <output.mpg> <kind> <seconds> <width> <height> [text]");
        FilmGenSpec s;
        s.line = line;
        std::string why;
        s.output = outputs.Take(w[0], {".mpg", ".bmp"}, &why);
        if (s.output.empty()) return Gen_Fail(error, source, line, why);
        s.kind = w[1];
        if (std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return s.kind == k; }) ==
            std::end(kKinds))
            return Gen_Fail(error, source, line, "unknown kind '" + w[1] + "'");
        if (!Gen_ParseFloat(w[2], 0.2, 20.0, &s.seconds))
            return Gen_Fail(error, source, line, "seconds must be a number from 0.2 to 20");
        long width = 0, height = 0;
        // Both sides must be even because YUV 4:2:0 stores one colour sample for each 2 x 2
        // pixels.
        if (!Gen_ParseInt(w[3], 32, 640, &width) || !Gen_ParseInt(w[4], 32, 480, &height) || width % 2 || height % 2)
            return Gen_Fail(error, source, line, "the size must be even, 32 to 640 by 32 to 480");
        s.width = static_cast<int>(width);
        s.height = static_cast<int>(height);
        std::string current;
        for (std::size_t i = 5; i < w.size(); ++i) {
            // A lone bar ends a line of text: the words GRAND PRIX | START become "GRAND PRIX" and
            // "START". Two bars in a row leave an empty line between.
            if (w[i] == "|") {
                s.lines.push_back(current);
                current.clear();
                continue;
            }
            current += (current.empty() ? "" : " ") + w[i];
        }
        // With no text words at all `lines` stays empty; otherwise the last line is added even if
        // it is empty, as after a closing bar.
        if (!current.empty() || w.size() > 5) s.lines.push_back(current);
        specs.push_back(s);
    }
    return true;
}

std::vector<std::uint32_t> FilmGen_Picture(const FilmGenSpec& spec, int n)
{
    Canvas c(spec.width, spec.height);
    const double t = static_cast<double>(n) / FILMGEN_FPS;
    if (spec.kind == "title")
        Title(spec, t, c);
    else if (spec.kind == "credits")
        Credits(spec, t, c);
    else
        Attract(spec, t, c);
    return c.px;
}

std::vector<std::int16_t> FilmGen_Sound(const FilmGenSpec& spec)
{
    const auto count = static_cast<std::size_t>(std::lround(spec.seconds * FILMGEN_SOUND_RATE));
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / FILMGEN_SOUND_RATE;
        double v = spec.kind == "title"     ? TitleSound(spec.seconds, t)
                   : spec.kind == "credits" ? CreditsSound(spec.seconds, t)
                                            : AttractSound(spec.seconds, t, static_cast<std::uint32_t>(i));
        v *= std::min(1.0, t / 0.005); // no click at the start
        // A value of 1 becomes 26000, so sums up to about 1.26 pass unchanged and louder ones are
        // clipped instead of wrapping round.
        out[i] = static_cast<std::int16_t>(std::clamp(std::lround(v * 26000.0), -32767L, 32767L));
    }
    return out;
}

int FilmGen_StillPicture(const FilmGenSpec& spec)
{
    // The title kind's text has landed by 0.85 of the film and fades after
    // it; the other kinds have nothing that comes or goes so late.
    return static_cast<int>(std::floor(spec.seconds * FILMGEN_FPS * 0.84));
}

std::vector<std::uint8_t> FilmGen_StillBmp(const FilmGenSpec& spec)
{
    // A Windows bitmap of 24 bits a pixel: a 14-byte file header ("BM",
    // file size, two reserved words, offset 54 of the pixels), a 40-byte
    // information header (its size, width, height, 1 plane, 24 bits, no
    // compression, the pixel bytes, 2835 pixels a metre both ways, no
    // palette), then the rows from the bottom up, blue, green, red, each
    // row padded to a multiple of four bytes.
    const std::vector<std::uint32_t> px = FilmGen_Picture(spec, FilmGen_StillPicture(spec));
    const auto w = static_cast<std::uint32_t>(spec.width), h = static_cast<std::uint32_t>(spec.height);
    // Rounds up to a multiple of four: a width of 34 needs 102 bytes and gets 104.
    const std::uint32_t row = (w * 3 + 3) & ~3u, pixels = row * h;
    // The zero fill already supplies the reserved words, the compression field, the palette counts
    // and the padding of each row.
    std::vector<std::uint8_t> out(54 + static_cast<std::size_t>(pixels), 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + pixels);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    out[26] = 1;
    out[28] = 24;
    put32(34, pixels);
    put32(38, 2835);
    put32(42, 2835);
    for (std::uint32_t y = 0; y < h; ++y) {
        // The picture's top row goes last in the file.
        std::uint8_t* dst = &out[54 + static_cast<std::size_t>(h - 1 - y) * row];
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t p = px[static_cast<std::size_t>(y) * w + x];
            dst[x * 3 + 0] = static_cast<std::uint8_t>(p);
            dst[x * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
            dst[x * 3 + 2] = static_cast<std::uint8_t>(p >> 16);
        }
    }
    return out;
}

namespace {
bool WriteStill(const FilmGenSpec& spec, const std::string& path, std::string* why)
{
    const std::vector<std::uint8_t> bytes = FilmGen_StillBmp(spec);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *why = "cannot create the file";
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is tested first so that the file is closed even after a short write; it can also fail
    // itself when it flushes buffered data.
    if (std::fclose(f) != 0 || !written) {
        *why = "cannot write the file";
        return false;
    }
    return true;
}
} // namespace

bool FilmGen_Write(const FilmGenSpec& spec, const std::string& path, std::string* error)
{
    std::error_code ec;
    // A failure here is not tested: opening the partial file then fails and is reported instead.
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The work goes into a neighbouring file, so an earlier film at `path` stays intact until the
    // rename.
    const std::string partial = path + ".partial";
    std::string why;
    std::string ext = fs::path(spec.output).extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool still = ext == ".bmp";
    // By the time Encode returns, its Encoder has closed the file, so it can be removed or
    // renamed.
    if (!(still ? WriteStill(spec, partial, &why) : Encode(spec, partial, &why))) {
        fs::remove(partial, ec);
        return Gen_Fail(error, path, 0, why);
    }
    fs::rename(partial, path, ec);
    if (ec) {
        fs::remove(partial, ec);
        return Gen_Fail(error, path, 0, "cannot rename into place");
    }
    return true;
}

// Stops at the first failure; films already written stay in the folder.
bool FilmGen_WriteAll(const std::vector<FilmGenSpec>& specs, const std::string& folder, std::string* error)
{
    for (const FilmGenSpec& s : specs)
        if (!FilmGen_Write(s, (fs::path(folder) / s.output).string(), error)) return false;
    return true;
}
