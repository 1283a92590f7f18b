// Films: the MPEG-1 system layer checked by hand, the streams demuxed and
// decoded by libavformat and libavcodec, pictures stretched by libswscale
// and sound brought to the mixer's rate by libswresample.
#include "platform/dshow/film.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/win32/win32.h"

namespace plat::detail {

namespace {

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);

// Most sound placed before the first sound packet's time, in seconds.
constexpr double kMaxLeadingSilence = 2.0;

// The system layer of an MPEG-1 system stream, walked from the first byte:
//
//   pack           00 00 01 BA, then 8 bytes: the first byte's high nibble
//                  is 0010 (MPEG-1; MPEG-2 packs start 01), the system
//                  clock reference and the mux rate
//   system header  00 00 01 BB, a 16-bit big-endian length L, L bytes
//   packet         00 00 01 id with id 0xBC to 0xFF, a 16-bit length L,
//                  L bytes (stream 0xBE is padding)
//   end code       00 00 01 B9: the stream ends there
//
// The first unit is a pack.  The walk must end at the end code or exactly
// at the end of the file; a file cut inside a unit, or holding anything
// else between units, is not whole.
bool WholeSystemStream(const std::vector<std::uint8_t>& b)
{
    const std::size_t n = b.size();
    std::size_t at = 0;
    bool first = true;
    while (at < n) {
        if (n - at < 4 || b[at] != 0 || b[at + 1] != 0 || b[at + 2] != 1) return false;
        const std::uint8_t id = b[at + 3];
        if (first && id != 0xBA) return false;
        first = false;
        if (id == 0xB9) return true;
        if (id == 0xBA) {
            if (n - at < 12 || (b[at + 4] & 0xF0) != 0x20) return false;
            at += 12;
        } else if (id == 0xBB || id >= 0xBC) {
            if (n - at < 6) return false;
            const std::size_t length = (std::size_t{b[at + 4]} << 8) | b[at + 5];
            if (n - at - 6 < length) return false;
            at += 6 + length;
        } else {
            return false;
        }
    }
    return !first;
}

bool MpegOneAudio(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

} // namespace

// One pass over a film: demuxing, decoding and the decoded pictures and
// sound not yet taken.
struct Film::Decoder {
    struct Picture {
        double at = 0;
        AVFrame* frame = nullptr;
        std::int64_t number = 0;
    };

    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoIndex = -1, audioIndex = -1;
    SwrContext* resampler = nullptr;
    // What the resampler was made for: a frame of another layout, format or
    // rate gets a resampler of its own (MPEG audio may change its channel
    // mode from one frame to the next).
    AVChannelLayout resampledLayout{};
    int resampledFormat = -1, resampledRate = 0;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool strict = false; // the check: any damage is an error
    bool eof = false, failed = false;
    double zero = 0;     // stream seconds at film time 0
    double frameTime = 0;
    std::deque<Picture> pictures;
    std::int64_t picturesDecoded = 0;
    Picture current;
    double lastPictureAt = -1;
    std::deque<std::int16_t> sound;
    bool soundStarted = false;
    double soundEnd = 0; // film time the decoded sound reaches
    double nextSoundAt = 0;

    ~Decoder()
    {
        for (Picture& p : pictures) av_frame_free(&p.frame);
        av_frame_free(&current.frame);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        swr_free(&resampler);
        av_channel_layout_uninit(&resampledLayout);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
    }

    static AVCodecContext* OpenCodec(const AVStream* stream, bool strict)
    {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) return nullptr;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c) return nullptr;
        if (avcodec_parameters_to_context(c, stream->codecpar) < 0) {
            avcodec_free_context(&c);
            return nullptr;
        }
        c->thread_count = 1;
        if (strict) c->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK;
        if (avcodec_open2(c, codec, nullptr) < 0) {
            avcodec_free_context(&c);
            return nullptr;
        }
        return c;
    }

    HRESULT Open(const std::string& path)
    {
        const std::string url = "file:" + path;
        if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) return kFilmUnsupported;
        if (!format->iformat || std::strcmp(format->iformat->name, "mpeg") != 0) return kFilmUnsupported;
        if (avformat_find_stream_info(format, nullptr) < 0) return kFilmBadFormat;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* p = format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
                if (p->codec_id != AV_CODEC_ID_MPEG1VIDEO) return kFilmUnsupported;
                if (p->width <= 0 || p->height <= 0 || p->width > 4095 || p->height > 4095) return kFilmBadFormat;
                videoIndex = static_cast<int>(i);
            } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && audioIndex < 0) {
                if (!MpegOneAudio(p->codec_id)) return kFilmUnsupported;
                audioIndex = static_cast<int>(i);
            }
        }
        if (videoIndex < 0 && audioIndex < 0) return kFilmUnsupported;
        if (videoIndex >= 0) {
            video = OpenCodec(format->streams[videoIndex], strict);
            if (!video) return kFilmUnsupported;
            const AVRational rate = format->streams[videoIndex]->avg_frame_rate.num > 0
                                        ? format->streams[videoIndex]->avg_frame_rate
                                        : video->framerate;
            frameTime = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
        }
        if (audioIndex >= 0) {
            audio = OpenCodec(format->streams[audioIndex], strict);
            if (!audio) return kFilmUnsupported;
        }
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) return E_OUTOFMEMORY;
        zero = format->start_time != AV_NOPTS_VALUE ? static_cast<double>(format->start_time) / AV_TIME_BASE : 0.0;
        return S_OK;
    }

    double Seconds(int stream, std::int64_t ts) const
    {
        return static_cast<double>(ts) * av_q2d(format->streams[stream]->time_base) - zero;
    }

    // Takes the decoded frames of one codec; false on an error.
    bool Drain(AVCodecContext* codec, int stream)
    {
        for (;;) {
            const int got = avcodec_receive_frame(codec, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            const bool damaged = (frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags != 0;
            if (strict && damaged) return false;
            const bool ok = stream == videoIndex ? TakePicture() : TakeSound();
            av_frame_unref(frame);
            if (!ok) return false;
        }
    }

    bool TakePicture()
    {
        const std::int64_t ts = frame->best_effort_timestamp;
        double at = ts != AV_NOPTS_VALUE ? Seconds(videoIndex, ts) : lastPictureAt + frameTime;
        if (!std::isfinite(at)) return false;
        at = std::max(at, 0.0);
        lastPictureAt = at;
        Picture p;
        p.at = at;
        p.number = picturesDecoded++;
        if (!strict) {
            p.frame = av_frame_alloc();
            if (!p.frame) return false;
            av_frame_move_ref(p.frame, frame);
            // Pictures come out of the decoder in display order.
            pictures.push_back(p);
        }
        return true;
    }

    bool TakeSound()
    {
        if (frame->nb_samples <= 0 || !frame->extended_data || frame->ch_layout.nb_channels <= 0 ||
            frame->sample_rate <= 0)
            return false;
        if (resampler && (frame->format != resampledFormat || frame->sample_rate != resampledRate ||
                          av_channel_layout_compare(&frame->ch_layout, &resampledLayout) != 0))
            swr_free(&resampler);
        if (!resampler) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, kFilmSoundRate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(resampler) < 0)
                return false;
            av_channel_layout_uninit(&resampledLayout);
            if (av_channel_layout_copy(&resampledLayout, &frame->ch_layout) < 0) return false;
            resampledFormat = frame->format;
            resampledRate = frame->sample_rate;
        }
        if (!soundStarted) {
            soundStarted = true;
            const std::int64_t ts = frame->best_effort_timestamp;
            const double at = ts != AV_NOPTS_VALUE ? Seconds(audioIndex, ts) : 0.0;
            const double lead = std::clamp(std::isfinite(at) ? at : 0.0, 0.0, kMaxLeadingSilence);
            const auto silence = static_cast<std::size_t>(lead * kFilmSoundRate);
            if (!strict) sound.insert(sound.end(), silence * 2, 0);
            nextSoundAt = static_cast<double>(silence) / kFilmSoundRate;
        }
        const int room = swr_get_out_samples(resampler, frame->nb_samples);
        if (room < 0) return false;
        std::vector<std::int16_t> out(static_cast<std::size_t>(room) * 2 + 2);
        std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
        const int made = swr_convert(resampler, planes, room, const_cast<const std::uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
        if (made < 0) return false;
        if (!strict) sound.insert(sound.end(), out.begin(), out.begin() + 2 * made);
        nextSoundAt += static_cast<double>(made) / kFilmSoundRate;
        soundEnd = nextSoundAt;
        return true;
    }

    // Reads and decodes one packet (at the end, flushes the decoders).
    // False when nothing more comes: the end, or a failure.
    bool Step()
    {
        if (eof || failed) return false;
        const int read = av_read_frame(format, packet);
        if (read == AVERROR_EOF) {
            eof = true;
            for (auto [codec, stream] : {std::pair{video, videoIndex}, std::pair{audio, audioIndex}}) {
                if (!codec) continue;
                if (avcodec_send_packet(codec, nullptr) < 0 || !Drain(codec, stream)) failed = true;
            }
            return false;
        }
        if (read < 0) {
            failed = true;
            return false;
        }
        const int stream = packet->stream_index;
        AVCodecContext* codec = stream == videoIndex ? video : stream == audioIndex ? audio : nullptr;
        bool ok = true;
        if (codec) {
            if (strict && (packet->flags & AV_PKT_FLAG_CORRUPT)) ok = false;
            if (ok) {
                const int sent = avcodec_send_packet(codec, packet);
                ok = (sent >= 0 || !strict) && Drain(codec, stream);
            }
        }
        av_packet_unref(packet);
        if (!ok) failed = true;
        return ok;
    }
};

HRESULT Film::Open(const std::string& path, std::unique_ptr<Film>* out)
{
    out->reset();
    av_log_set_level(AV_LOG_QUIET);

    // The system layer, from the file's own bytes.
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return kFileNotFound;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0) return kFileNotFound;
        if (static_cast<std::uint64_t>(size) > kFilmMaxBytes) return kFilmUnsupported;
        in.seekg(0);
        bytes.resize(static_cast<std::size_t>(size));
        if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return kFileNotFound;
    }
    const bool whole = WholeSystemStream(bytes);
    bytes.clear();

    // Every packet decoded once, strictly.
    auto check = std::make_unique<Decoder>();
    check->strict = true;
    HRESULT hr = check->Open(path);
    if (FAILED(hr)) return hr;
    if (!whole) return kFilmBadFormat;
    while (check->Step()) {
    }
    if (check->failed || (check->videoIndex >= 0 && check->picturesDecoded == 0)) return kFilmBadFormat;

    std::unique_ptr<Film> film(new Film);
    film->length_ = std::max(check->videoIndex >= 0 ? check->lastPictureAt + check->frameTime : 0.0, check->soundEnd);
    film->hasSound_ = check->audioIndex >= 0 && check->soundEnd > 0;
    if (check->video) {
        film->videoWidth_ = check->video->width;
        film->videoHeight_ = check->video->height;
    }
    check.reset();

    film->play_ = std::make_unique<Decoder>();
    hr = film->play_->Open(path);
    if (FAILED(hr)) return hr;
    *out = std::move(film);
    return S_OK;
}

Film::~Film() = default;

bool Film::Failed() const { return play_->failed; }

bool Film::Picture(double seconds, int width, int height, std::vector<std::uint32_t>* pixels)
{
    Decoder& d = *play_;
    if (!HasVideo() || width <= 0 || height <= 0) return false;
    while ((d.pictures.empty() || d.pictures.back().at <= seconds) && d.Step()) {
    }
    while (!d.pictures.empty() && (!d.current.frame || d.pictures.front().at <= seconds)) {
        av_frame_free(&d.current.frame);
        d.current = d.pictures.front();
        d.pictures.pop_front();
    }
    const AVFrame* f = d.current.frame;
    if (!f || (d.current.number == shownPicture_ && width == shownWidth_ && height == shownHeight_)) return false;

    d.scaler = sws_getCachedContext(d.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), width,
                                    height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d.scaler) return false;
    pixels->assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
    std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(pixels->data())};
    const int strides[1] = {width * 4};
    if (sws_scale(d.scaler, f->data, f->linesize, 0, f->height, planes, strides) <= 0) return false;
    for (std::uint32_t& p : *pixels) p |= 0xFF000000u;
    shownPicture_ = d.current.number;
    shownWidth_ = width;
    shownHeight_ = height;
    return true;
}

void Film::SoundUpTo(double seconds, std::deque<std::int16_t>* sound)
{
    Decoder& d = *play_;
    if (!hasSound_) return;
    while (d.soundEnd < seconds && d.Step()) {
    }
    sound->insert(sound->end(), d.sound.begin(), d.sound.end());
    d.sound.clear();
}

} // namespace plat::detail
