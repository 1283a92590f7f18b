// Films made by the generator, decoded by the movie family: their length,
// pictures and sound; broken files refused; the filter graph playing one on
// the headless clock, into the window and the mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/dshow/film.h"
#include "platform/dsound/capture.h"
#include "platform/headless/testing.h"
#include "platform/port/frame.h"
#include "tools/datagen/filmgen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace fs = std::filesystem;
using plat::detail::Film;
using plat::detail::kFilmSoundRate;

namespace {

// The process id in the name keeps test processes running side by side out of each other's files.
// Calling it again is harmless: an existing directory is left as it is.
fs::path Scratch()
{
    const char* root = std::getenv("VOST_TEST_TMP");
    fs::path dir = fs::path(root ? root : "/tmp") / ("film_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// The pictures are kept at 64 x 48 so that making and decoding a film stays quick; the tests check
// for this size.
FilmGenSpec Spec(const char* kind, double seconds, const char* text = "HI")
{
    FilmGenSpec s;
    s.output = std::string(kind) + ".mpg";
    s.kind = kind;
    s.seconds = seconds;
    s.width = 64;
    s.height = 48;
    s.lines = {text, "LINE TWO"};
    return s;
}

// The film's file, made once per kind and length.
std::string Made(const char* kind, double seconds)
{
    // The length goes into the name in tenths of a second, so 1.2 seconds of title is title12.mpg.
    // Two lengths that differ by less than a tenth can share one file.
    const fs::path path = Scratch() / (std::string(kind) + std::to_string(int(seconds * 10)) + ".mpg");
    if (!fs::exists(path)) {
        std::string error;
        // A failure is noted but the path is still returned, so the caller's own check on opening
        // the film fails as well.
        EXPECT_TRUE(FilmGen_Write(Spec(kind, seconds), path.string(), &error)) << error;
    }
    return path.string();
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<char> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Any earlier file of that name is replaced. The stream is a temporary, closed at the end of its
// statement, so the bytes are in the file before the path is returned.
std::string Write(const std::string& name, const std::vector<char>& bytes)
{
    const fs::path path = Scratch() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Takes all samples together, whichever channel they belong to. The sum is a double because one
// square can reach 2^30 and a few of them would overflow an int. No samples give 0, which fails
// every loudness check instead of dividing by zero.
double Rms(const std::deque<std::int16_t>& s)
{
    double sum = 0;
    for (std::int16_t v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

// FrameHash takes the length of a row in bytes, hence four for each pixel.
std::uint64_t Hash(const std::vector<std::uint32_t>& px, int w, int h) { return plat::FrameHash(px.data(), w, h, w * 4); }

TEST(Film, GeneratedFilmsLastTheirLengthAndMoveAndSound)
{
    for (const char* kind : {"title", "credits", "attract"}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<Film> film;
        ASSERT_EQ(Film::Open(Made(kind, 1.2), &film), S_OK);
        // 30 pictures of 1/25 s; the sound (in 1152-sample packets) ends
        // within one packet of the pictures.
        EXPECT_NEAR(film->Length(), 1.2, 0.03);
        EXPECT_TRUE(film->HasVideo());
        EXPECT_TRUE(film->HasSound());
        EXPECT_EQ(film->Width(), 64);
        EXPECT_EQ(film->Height(), 48);

        std::vector<std::uint32_t> early, late;
        ASSERT_TRUE(film->Picture(0.1, 64, 48, &early));
        // Picture returns true only when it has a new picture to hand out. Pictures last 0.04 s,
        // so asking for 0.1 again lands on the same one.
        EXPECT_FALSE(film->Picture(0.1, 64, 48, &late)) << "the same picture twice";
        ASSERT_TRUE(film->Picture(1.0, 64, 48, &late));
        EXPECT_NE(Hash(early, 64, 48), Hash(late, 64, 48));
        // Stretched to another size on request.
        std::vector<std::uint32_t> big;
        // The time is the one asked for last, but the new size makes it a new picture.
        ASSERT_TRUE(film->Picture(1.0, 160, 96, &big));
        EXPECT_EQ(big.size(), 160u * 96u);

        std::deque<std::int16_t> sound;
        // Asking for a second more than the film lasts drains all of its sound.
        film->SoundUpTo(film->Length() + 1, &sound);
        // The samples are interleaved stereo, so half their number is the count of sample frames:
        // 1.2 s is 52920 frames, or 105840 values.
        EXPECT_NEAR(double(sound.size()) / 2 / 44100, film->Length(), 0.05);
        EXPECT_GT(Rms(sound), 500.0);
        EXPECT_FALSE(film->Failed());
    }
}

TEST(Film, TheGeneratorGivesTheSameBytesEveryTime)
{
    std::string error;
    // Two files are written directly because Made would find the first one and hand it back,
    // comparing it with itself.
    const fs::path a = Scratch() / "same_a.mpg", b = Scratch() / "same_b.mpg";
    ASSERT_TRUE(FilmGen_Write(Spec("title", 0.4), a.string(), &error)) << error;
    ASSERT_TRUE(FilmGen_Write(Spec("title", 0.4), b.string(), &error)) << error;
    EXPECT_EQ(Bytes(a.string()), Bytes(b.string()));
}

TEST(Film, BrokenFilesAndOtherFormatsAreRefused)
{
    const std::vector<char> good = Bytes(Made("attract", 1.0));
    // Makes sure the edits below stay inside the file: the garbled stretch ends 600 bytes after
    // its first third.
    ASSERT_GT(good.size(), 4000u);
    auto cut = [&](std::size_t n) { return std::vector<char>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    std::vector<char> mpeg2 = good;
    // Byte 4 follows the pack's start code. MPEG-1 has 0010 in its upper half and MPEG-2 has 01 in
    // its top two bits, so 0x21 becomes 0x41 with the lower half kept.
    mpeg2[4] = char((mpeg2[4] & 0x0F) | 0x40); // an MPEG-2 pack
    std::vector<char> lengths = good;
    lengths[good.size() / 2 + 0] = 0; // somewhere inside: the units no longer line up
    // Looks from the middle on for a start code, 00 00 01, whose fourth byte is 0xBC or more.
    // Those begin packets that carry a length; pack and system headers lie below.
    for (std::size_t at = good.size() / 2; at + 4 < good.size(); ++at)
        if (lengths[at] == 0 && lengths[at + 1] == 0 && lengths[at + 2] == 1 && uint8_t(lengths[at + 3]) >= 0xBC) {
            // The two bytes after the start code are the length, high byte first: 0xFFF0 is 65520.
            lengths[at + 4] = char(0xFF), lengths[at + 5] = char(0xF0); // a packet longer than the file
            break;
        }
    std::vector<char> garbled = good;
    // The fixed seed gives the same damage on every run.
    std::mt19937 random(7);
    for (std::size_t i = good.size() / 3; i < good.size() / 3 + 600; ++i) garbled[i] = char(random());
    const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";
    // Two refusals are told apart. A file that begins as an MPEG stream but does not hold together
    // is a bad format, even when only 30 bytes of its head are left; one that does not begin as
    // such, the empty file included, is unsupported.
    const struct {
        const char* name;
        std::vector<char> bytes;
        HRESULT expected;
    } cases[] = {
        {"half.mpg", cut(good.size() / 2), plat::detail::kFilmBadFormat},
        {"short.mpg", cut(good.size() - 100), plat::detail::kFilmBadFormat},
        {"head.mpg", cut(30), plat::detail::kFilmBadFormat},
        {"mpeg2.mpg", mpeg2, plat::detail::kFilmBadFormat},
        {"lengths.mpg", lengths, plat::detail::kFilmBadFormat},
        {"garbled.mpg", garbled, plat::detail::kFilmBadFormat},
        {"empty.mpg", {}, plat::detail::kFilmUnsupported},
        {"png.mpg", std::vector<char>(png.begin(), png.end()), plat::detail::kFilmUnsupported},
        {"text.mpg", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'i', 'l', 'm'}, plat::detail::kFilmUnsupported},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Film> film;
        EXPECT_EQ(Film::Open(Write(c.name, c.bytes), &film), c.expected) << c.name;
        // A refused file must leave the caller's pointer null, so nobody plays half a film.
        EXPECT_EQ(film, nullptr) << c.name;
    }
    std::unique_ptr<Film> film;
    // A file that is not there has a code of its own, apart from the two for bad contents.
    EXPECT_EQ(Film::Open((Scratch() / "missing.mpg").string(), &film), HRESULT(0x80070002u));
}

// Damage anywhere is either refused or decodes to the end without a fault.
TEST(Film, DamageAnywhereNeverBreaksTheDecoder)
{
    const std::vector<char> good = Bytes(Made("credits", 0.6));
    std::mt19937 random(11);
    for (int round = 0; round < 24; ++round) {
        std::vector<char> bad = good;
        const std::size_t at = random() % bad.size();
        // The limit is drawn again at each step, so the run stops at the first draw that falls
        // short of it. At least one byte is overwritten and at most 64, and never past the end.
        for (std::size_t i = at; i < std::min(bad.size(), at + 1 + random() % 64); ++i) bad[i] = char(random());
        std::unique_ptr<Film> film;
        // Refusing the damaged film is as good a result as playing it, so the round ends here.
        if (Film::Open(Write("damaged.mpg", bad), &film) != S_OK) continue;
        std::vector<std::uint32_t> px;
        // Results are not looked at, since damaged pictures may fail to come. The test asks only
        // that decoding runs past the end and returns.
        for (double t = 0; t < film->Length() + 0.2; t += 0.1) film->Picture(t, 32, 24, &px);
        std::deque<std::int16_t> sound;
        film->SoundUpTo(film->Length() + 1, &sound);
    }
}

// ---- sound that changes its form mid-film ------------------------------------------------

// One stretch of a film's sound: its channels and rate, and a tone on each
// channel (the right one a fifth above the left when there are two).
struct SoundPart {
    int channels, rate;
    double left;
    // A mono part is heard on both channels of the decoded stereo, so its right tone equals its
    // left: 440 gives 440. In a stereo part 330 on the left means 495 on the right.
    double Right() const { return channels == 2 ? left * 1.5 : left; }
};

// At 25 pictures a second this is exactly 15 pictures, so parts begin on a picture's edge.
constexpr double kPartSeconds = 0.6;

// A film of 64 x 48 pictures at 25 a second whose layer II sound is made by
// one encoder per part, the packets of all of them carried in one stream:
// each frame's header says what it holds, so the decoder hands out frames
// of another channel layout or rate where a part begins.
bool WriteChangingFilm(const std::string& path, const std::vector<SoundPart>& parts, std::string* why)
{
    // All that needs freeing is declared outside the lambda below, so that the clean-up after it
    // reaches everything made so far, whichever step failed.
    AVFormatContext* format = nullptr;
    std::vector<AVCodecContext*> codecs;
    AVFrame* frame = av_frame_alloc();
    std::vector<AVPacket*> packets; // every packet, with its time and length in seconds
    std::vector<double> times, lengths;
    bool ok = false;
    av_log_set_level(AV_LOG_QUIET);
    // Each failing step puts its reason in why and returns from the lambda only; the clean-up then
    // still runs and ok stays false.
    [&] {
        if (!frame || avformat_alloc_output_context2(&format, nullptr, "mpeg", path.c_str()) < 0 || !format)
            return void(*why = "no muxer");
        format->flags |= AVFMT_FLAG_BITEXACT;
        // Collects the packets an encoder has ready. Running dry is the normal end: EAGAIN means
        // it wants more input, EOF that it has been flushed. Other errors make it return false.
        auto take = [&](AVCodecContext* c, double offset) {
            for (;;) {
                AVPacket* p = av_packet_alloc();
                if (!p) return false;
                const int got = avcodec_receive_packet(c, p);
                if (got < 0) {
                    av_packet_free(&p);
                    return got == AVERROR(EAGAIN) || got == AVERROR_EOF;
                }
                // Times are kept in seconds because each encoder counts in its own unit. A pts of
                // 1152 at 44100 Hz is 0.026 s, and the offset of a second part puts it at 0.626 s.
                times.push_back(offset + static_cast<double>(p->pts) * av_q2d(c->time_base));
                lengths.push_back(static_cast<double>(p->duration) * av_q2d(c->time_base));
                // Stream 0 holds the pictures and stream 1 the sound of all parts; the streams
                // must be added in this order further down.
                p->stream_index = c->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
                packets.push_back(p);
            }
        };
        // The pictures: a bright bar sliding over a dark ground.
        AVCodecContext* v = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO));
        if (!v) return void(*why = "no MPEG-1 video encoder");
        // Stored at once so that the clean-up frees it on failure. The order matters too:
        // codecs[0] is the video and codecs[1] the first part's sound when the streams are
        // described.
        codecs.push_back(v);
        v->width = 64;
        v->height = 48;
        v->time_base = {1, 25};
        v->framerate = {25, 1};
        v->pix_fmt = AV_PIX_FMT_YUV420P;
        v->bit_rate = 200000;
        v->gop_size = 12;
        // Without B-frames packets leave in the order they are shown, which is why pts and dts can
        // be set equal when writing.
        v->max_b_frames = 0;
        v->flags |= AV_CODEC_FLAG_BITEXACT;
        if (avcodec_open2(v, v->codec, nullptr) < 0) return void(*why = "video settings refused");
        // Two parts give 0.6 * 2 * 25 = 30 pictures.
        const int pictures = static_cast<int>(std::lround(kPartSeconds * double(parts.size()) * 25));
        for (int n = 0; n < pictures; ++n) {
            // The encoder may still hold the last buffer, so it is let go and a fresh one taken
            // for each picture.
            av_frame_unref(frame);
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = 64;
            frame->height = 48;
            if (av_frame_get_buffer(frame, 0) < 0) return void(*why = "out of memory");
            // Plane 0 is brightness at full size; the two colour planes are half as wide and high
            // and stay at 128, which is no colour. The bar's middle moves two pixels a picture:
            // for n = 10 it covers x from 15 to 25. Rows are reached through linesize because they
            // may be padded.
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? 24 : 48); ++y)
                    for (int x = 0; x < (plane ? 32 : 64); ++x)
                        frame->data[plane][y * frame->linesize[plane] + x] =
                            plane ? 128 : (std::abs(x - 2 * n) < 6 ? 220 : 30);
            frame->pts = n;
            if (avcodec_send_frame(v, frame) < 0 || !take(v, 0)) return void(*why = "video encoding failed");
        }
        // A null frame flushes the encoder, so the packets it still holds come out too.
        if (avcodec_send_frame(v, nullptr) < 0 || !take(v, 0)) return void(*why = "video encoding failed");

        double offset = 0;
        // An encoder's rate and channels are fixed once it is opened, so each part needs its own.
        for (const SoundPart& part : parts) {
            AVCodecContext* a = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MP2));
            if (!a) return void(*why = "no layer II encoder");
            codecs.push_back(a);
            a->sample_fmt = AV_SAMPLE_FMT_S16;
            a->sample_rate = part.rate;
            av_channel_layout_default(&a->ch_layout, part.channels);
            a->bit_rate = 64000 * part.channels;
            a->time_base = {1, part.rate};
            a->flags |= AV_CODEC_FLAG_BITEXACT;
            if (avcodec_open2(a, a->codec, nullptr) < 0) return void(*why = "sound settings refused");
            // The encoder wants whole frames of frame_size samples, 1152 for layer II. At 44100 Hz
            // a part is 26460 samples, which makes 22 frames; the 1116 left over are not encoded,
            // so a short gap stays before the next part.
            const int total = static_cast<int>(kPartSeconds * part.rate), chunk = a->frame_size;
            for (int at = 0; at + chunk <= total; at += chunk) {
                av_frame_unref(frame);
                frame->format = AV_SAMPLE_FMT_S16;
                frame->sample_rate = part.rate;
                av_channel_layout_default(&frame->ch_layout, part.channels);
                frame->nb_samples = chunk;
                if (av_frame_get_buffer(frame, 0) < 0) return void(*why = "out of memory");
                // AV_SAMPLE_FMT_S16 is interleaved, so both channels lie in the first plane, left
                // sample first.
                auto* out = reinterpret_cast<std::int16_t*>(frame->data[0]);
                for (int i = 0; i < chunk; ++i)
                    for (int ch = 0; ch < part.channels; ++ch) {
                        const double f = ch ? part.Right() : part.left;
                        // The angle is taken from the sample's place in the part, not in the
                        // chunk, so the tone runs on without clicks from one chunk to the next.
                        out[i * part.channels + ch] =
                            static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * f * (at + i) / part.rate));
                    }
                // With a time base of one over the rate, the pts is simply the sample number.
                frame->pts = at;
                if (avcodec_send_frame(a, frame) < 0 || !take(a, offset)) return void(*why = "sound encoding failed");
            }
            if (avcodec_send_frame(a, nullptr) < 0 || !take(a, offset)) return void(*why = "sound encoding failed");
            // Moves on by the full part and not by the samples encoded, which keeps sound and
            // pictures in step.
            offset += kPartSeconds;
        }

        AVStream* vs = avformat_new_stream(format, nullptr);
        AVStream* as = avformat_new_stream(format, nullptr);
        // The sound stream is described by its first part alone. The change of form shows up only
        // in the frame headers, which is the case the test is after.
        if (!vs || !as || avcodec_parameters_from_context(vs->codecpar, codecs[0]) < 0 ||
            avcodec_parameters_from_context(as->codecpar, codecs[1]) < 0)
            return void(*why = "cannot add the streams");
        vs->time_base = {1, 25};
        as->time_base = {1, parts[0].rate};
        if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return void(*why = "cannot write");
        if (avformat_write_header(format, nullptr) < 0) return void(*why = "cannot write the header");
        // Written in time order, each packet's times in the stream's units.
        std::vector<std::size_t> order(packets.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The packets were collected encoder by encoder and have to be mixed by time. The stable
        // sort keeps packets of equal time in the order they were made.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return times[x] < times[y]; });
        for (std::size_t i : order) {
            AVPacket* p = packets[i];
            // The time base is read here, after the header was written, because the muxer may
            // replace the one asked for. The MPEG muxer counts in 1/90000 s, so a picture at 0.04
            // s gets 3600.
            const AVStream* st = format->streams[p->stream_index];
            p->pts = p->dts = std::llround(times[i] / av_q2d(st->time_base)); // no pictures reordered
            p->duration = std::llround(lengths[i] / av_q2d(st->time_base));
            if (av_interleaved_write_frame(format, p) < 0) return void(*why = "cannot write a packet");
        }
        if (av_write_trailer(format) < 0) return void(*why = "cannot finish the file");
        // Reached only once the trailer is written, so true means a complete file.
        ok = true;
    }();
    // The muxer takes over the packets' data but not the packet structures, so each is freed here
    // whether it was written or not.
    for (AVPacket*& p : packets) av_packet_free(&p);
    for (AVCodecContext*& c : codecs) avcodec_free_context(&c);
    av_frame_free(&frame);
    if (format) {
        // The file is open only if the lambda got that far; it has to be closed before the context
        // that holds it is freed.
        if (format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
    }
    return ok;
}

// The tone's pitch on one channel of interleaved stereo: sign changes a
// second, halved.
double Pitch(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, int channel)
{
    // The range counts sample frames, from before to. A tone of 440 Hz over 0.3 s changes sign 264
    // times; halved and divided by 0.3 that is 440 again.
    int changes = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        changes += (s[2 * (i - 1) + channel] < 0) != (s[2 * i + channel] < 0);
    return changes / 2.0 / (double(to - from) / kFilmSoundRate);
}

// A film whose sound changes its channel layout or rate from one frame to
// the next plays to its end: every picture comes, and each part's sound
// lasts its time, at its own pitch on each channel.
TEST(Film, SoundThatChangesItsLayoutOrRateMidFilmPlaysThrough)
{
    const struct {
        const char* what;
        std::vector<SoundPart> parts;
    } cases[] = {
        {"mono, then stereo", {{1, 44100, 440}, {2, 44100, 330}}},
        {"stereo, then mono", {{2, 44100, 330}, {1, 44100, 440}}},
        {"22050 Hz, then 44100 Hz", {{1, 22050, 440}, {1, 44100, 550}}},
        {"stereo at 48000 Hz, mono at 24000 Hz, stereo at 32000 Hz",
         {{2, 48000, 300}, {1, 24000, 500}, {2, 32000, 400}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes over the same file; the film of the case before is closed by then, as
        // it lives inside the loop.
        const std::string path = (Scratch() / "changing.mpg").string();
        std::string error;
        ASSERT_TRUE(WriteChangingFilm(path, c.parts, &error)) << error;
        const double seconds = kPartSeconds * double(c.parts.size());
        std::unique_ptr<Film> film;
        ASSERT_EQ(Film::Open(path, &film), S_OK);
        EXPECT_NEAR(film->Length(), seconds, 0.06);
        ASSERT_TRUE(film->HasSound());

        // Played as the graph plays it: a picture every 1/25 s, the sound
        // taken up to the same time.
        std::vector<std::uint32_t> px;
        std::deque<std::int16_t> taken;
        int pictures = 0;
        // Asks at the middle of each picture's 0.04 s, where rounding cannot slip to a neighbour,
        // and goes on 0.2 s past the end to show that no extra picture comes.
        for (int n = 0; n * 0.04 < film->Length() + 0.2; ++n) {
            // Adds one only for a new picture, so a repeated or skipped one makes the count differ
            // from 30 for two parts or 45 for three.
            pictures += film->Picture(n * 0.04 + 0.02, 64, 48, &px);
            film->SoundUpTo(n * 0.04 + 0.02, &taken);
        }
        // Takes whatever sound is left after the last step.
        film->SoundUpTo(film->Length() + 1, &taken);
        EXPECT_FALSE(film->Failed());
        EXPECT_EQ(pictures, static_cast<int>(std::lround(seconds * 25)));

        const std::vector<std::int16_t> sound(taken.begin(), taken.end());
        const std::size_t frames = sound.size() / 2;
        // The sound comes out at kFilmSoundRate in stereo whatever the part's own form, so one
        // rate serves to measure the whole film.
        EXPECT_NEAR(double(frames) / kFilmSoundRate, seconds, 0.06);
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i));
            // The middle of the part, clear of the joins.
            const auto from = static_cast<std::size_t>((double(i) + 0.25) * kPartSeconds * kFilmSoundRate);
            // For the second part the stretch runs from 0.75 s to 1.05 s.
            const auto to = static_cast<std::size_t>((double(i) + 0.75) * kPartSeconds * kFilmSoundRate);
            // Stops before the slices below could reach beyond the sound.
            ASSERT_LE(to, frames);
            const std::deque<std::int16_t> middle(sound.begin() + std::ptrdiff_t(2 * from),
                                                  sound.begin() + std::ptrdiff_t(2 * to));
            // A tone of height 8000 has an RMS of about 5657, so 3000 leaves room for coding
            // losses but not for silence or a dropped half.
            EXPECT_GT(Rms(middle), 3000.0);
            // Three per cent of 440 is 13 Hz. Checking each channel against its own tone also
            // catches swapped channels, as the right one is half as high again.
            EXPECT_NEAR(Pitch(sound, from, to, 0), c.parts[i].left, c.parts[i].left * 0.03);
            EXPECT_NEAR(Pitch(sound, from, to, 1), c.parts[i].Right(), c.parts[i].Right() * 0.03);
        }
    }
}

// ---- the filter graph ---------------------------------------------------------------------

class GraphTest : public ::testing::Test {
protected:
    // Makes one graph and asks it for four more interfaces. Each of the five pointers holds its
    // own reference, which TearDown gives back.
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        void* out = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, &out), S_OK);
        graph_ = static_cast<IGraphBuilder*>(out);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_)), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video_)), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events_)), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position_)), S_OK);
        WNDCLASSA c{};
        c.lpfnWndProc = DefWindowProcA;
        c.lpszClassName = "film test";
        RegisterClassA(&c);
        main_ = CreateWindowA("film test", "main", WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr, HINSTANCE{}, nullptr);
    }
    void TearDown() override
    {
        // Released before CoUninitialize ends COM. The null check matters when an ASSERT stopped
        // SetUp half way.
        for (IUnknown* i : std::initializer_list<IUnknown*>{position_, events_, video_, control_, graph_})
            if (i) i->Release();
        CoUninitialize();
    }
    HRESULT Render(const std::string& path)
    {
        // Widens byte by byte, which is right only for ASCII paths such as the scratch files here.
        std::u16string wide(path.begin(), path.end());
        return graph_->RenderFile(wide.c_str(), nullptr);
    }
    // Events until one comes, sleeping as the player's loop does.
    LONG NextEvent(DWORD limitMs)
    {
        // Returns 0 when no event came within the limit. The unsigned difference stays right even
        // if the clock wraps in between.
        const DWORD start = timeGetTime();
        LONG code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        while (timeGetTime() - start < limitMs) {
            // A timeout of 0 only looks; the waiting is done by the Sleep below.
            if (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) return code;
            Sleep(100);
        }
        return 0;
    }

    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
    IVideoWindow* video_ = nullptr;
    IMediaEventEx* events_ = nullptr;
    IMediaPosition* position_ = nullptr;
    HWND main_;
};

TEST_F(GraphTest, AFilmPlaysItsPicturesAndSoundOnTheClockAndCompletes)
{
    ASSERT_EQ(Render(Made("title", 1.2)), S_OK);
    REFTIME length = 0;
    ASSERT_EQ(position_->get_Duration(&length), S_OK);
    EXPECT_NEAR(length, 1.2, 0.03);
    // The window's size differs from the film's 64 x 48, so a frame of 200 x 150 shows that the
    // picture was stretched to the window.
    ASSERT_EQ(video_->put_Width(200), S_OK);
    ASSERT_EQ(video_->put_Height(150), S_OK);
    plat::sound::KeepMix(true);
    const std::uint32_t framesBefore = plat::test::FramesPresented();
    const DWORD start = timeGetTime();
    ASSERT_EQ(control_->Run(), S_OK);

    // Half way: the picture fills the video window and has moved on.
    std::vector<std::uint64_t> hashes;
    while (timeGetTime() - start < 600) {
        Sleep(100);
        int w = 0, h = 0;
        const auto& px = plat::test::LastFrame(&w, &h);
        ASSERT_EQ(w, 200);
        ASSERT_EQ(h, 150);
        hashes.push_back(Hash(px, w, h));
    }
    REFTIME at = 0;
    ASSERT_EQ(position_->get_CurrentPosition(&at), S_OK);
    // Both sides read the same clock with no sleep between them, so a millisecond is enough.
    EXPECT_NEAR(at, (timeGetTime() - start) / 1000.0, 0.001);
    EXPECT_NE(hashes.front(), hashes.back());
    // 25 pictures a second, give or take the steps of the sleeps.
    EXPECT_GE(plat::test::FramesPresented() - framesBefore, 12u);

    EXPECT_EQ(NextEvent(2000), EC_COMPLETE);
    // NextEvent looks every 100 ms, so the end may be noticed up to that much late.
    EXPECT_NEAR((timeGetTime() - start) / 1000.0, length, 0.12);
    // The sound went into the mixer though no sound device was made.
    const auto& mix = plat::sound::KeptMix();
    double sum = 0;
    for (std::int16_t v : mix) sum += double(v) * v;
    // Stops here on an empty mix, since the next line divides by its size.
    ASSERT_FALSE(mix.empty());
    EXPECT_GT(std::sqrt(sum / double(mix.size())), 300.0);
}

TEST_F(GraphTest, StopHoldsThePositionAtTheStartAndTheSoundStops)
{
    ASSERT_EQ(Render(Made("attract", 1.0)), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    Sleep(300);
    ASSERT_EQ(control_->Stop(), S_OK);
    // Starts at 1 so that the 0 expected below must come from the call.
    REFTIME at = 1;
    ASSERT_EQ(position_->get_CurrentPosition(&at), S_OK);
    EXPECT_EQ(at, 0.0);
    // Kept only from here on, after Stop, so the film's own sound is not part of what is checked.
    plat::sound::KeepMix(true);
    Sleep(200);
    for (std::int16_t v : plat::sound::KeptMix()) ASSERT_EQ(v, 0);
}

TEST_F(GraphTest, RefusedFilesFailInRenderFileAndLeaveTheGraphUnconnected)
{
    std::vector<char> bytes = Bytes(Made("attract", 1.0));
    bytes.resize(bytes.size() / 2);
    // The graph reports the film's two refusals through DirectShow's own codes: a cut film is an
    // invalid format, plain text an unsupported stream.
    EXPECT_EQ(Render(Write("cut.mpg", bytes)), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(Render(Write("words.mpg", {'a', 'b', 'c'})), VFW_E_UNSUPPORTED_STREAM);
    // After two failed renders nothing may be left behind: running and asking the length are both
    // refused, and no file is listed as rendered.
    EXPECT_EQ(control_->Run(), VFW_E_NOT_CONNECTED);
    REFTIME length = 0;
    EXPECT_EQ(position_->get_Duration(&length), VFW_E_NOT_CONNECTED);
    EXPECT_TRUE(plat::movie::RenderedFiles().empty());
}

} // namespace
