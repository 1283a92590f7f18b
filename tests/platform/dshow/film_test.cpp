// Films made by the generator, decoded by the movie family: their length,
// pictures and sound; broken files refused; the filter graph playing one on
// the headless clock, into the window and the mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

namespace fs = std::filesystem;
using plat::detail::Film;

namespace {

fs::path Scratch()
{
    const char* root = std::getenv("VOST_TEST_TMP");
    fs::path dir = fs::path(root ? root : "/tmp") / ("film_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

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
    const fs::path path = Scratch() / (std::string(kind) + std::to_string(int(seconds * 10)) + ".mpg");
    if (!fs::exists(path)) {
        std::string error;
        EXPECT_TRUE(FilmGen_Write(Spec(kind, seconds), path.string(), &error)) << error;
    }
    return path.string();
}

std::vector<char> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Write(const std::string& name, const std::vector<char>& bytes)
{
    const fs::path path = Scratch() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

double Rms(const std::deque<std::int16_t>& s)
{
    double sum = 0;
    for (std::int16_t v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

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
        EXPECT_FALSE(film->Picture(0.1, 64, 48, &late)) << "the same picture twice";
        ASSERT_TRUE(film->Picture(1.0, 64, 48, &late));
        EXPECT_NE(Hash(early, 64, 48), Hash(late, 64, 48));
        // Stretched to another size on request.
        std::vector<std::uint32_t> big;
        ASSERT_TRUE(film->Picture(1.0, 160, 96, &big));
        EXPECT_EQ(big.size(), 160u * 96u);

        std::deque<std::int16_t> sound;
        film->SoundUpTo(film->Length() + 1, &sound);
        EXPECT_NEAR(double(sound.size()) / 2 / 44100, film->Length(), 0.05);
        EXPECT_GT(Rms(sound), 500.0);
        EXPECT_FALSE(film->Failed());
    }
}

TEST(Film, TheGeneratorGivesTheSameBytesEveryTime)
{
    std::string error;
    const fs::path a = Scratch() / "same_a.mpg", b = Scratch() / "same_b.mpg";
    ASSERT_TRUE(FilmGen_Write(Spec("title", 0.4), a.string(), &error)) << error;
    ASSERT_TRUE(FilmGen_Write(Spec("title", 0.4), b.string(), &error)) << error;
    EXPECT_EQ(Bytes(a.string()), Bytes(b.string()));
}

TEST(Film, BrokenFilesAndOtherFormatsAreRefused)
{
    const std::vector<char> good = Bytes(Made("attract", 1.0));
    ASSERT_GT(good.size(), 4000u);
    auto cut = [&](std::size_t n) { return std::vector<char>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    std::vector<char> mpeg2 = good;
    mpeg2[4] = char((mpeg2[4] & 0x0F) | 0x40); // an MPEG-2 pack
    std::vector<char> lengths = good;
    lengths[good.size() / 2 + 0] = 0; // somewhere inside: the units no longer line up
    for (std::size_t at = good.size() / 2; at + 4 < good.size(); ++at)
        if (lengths[at] == 0 && lengths[at + 1] == 0 && lengths[at + 2] == 1 && uint8_t(lengths[at + 3]) >= 0xBC) {
            lengths[at + 4] = char(0xFF), lengths[at + 5] = char(0xF0); // a packet longer than the file
            break;
        }
    std::vector<char> garbled = good;
    std::mt19937 random(7);
    for (std::size_t i = good.size() / 3; i < good.size() / 3 + 600; ++i) garbled[i] = char(random());
    const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";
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
        EXPECT_EQ(film, nullptr) << c.name;
    }
    std::unique_ptr<Film> film;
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
        for (std::size_t i = at; i < std::min(bad.size(), at + 1 + random() % 64); ++i) bad[i] = char(random());
        std::unique_ptr<Film> film;
        if (Film::Open(Write("damaged.mpg", bad), &film) != S_OK) continue;
        std::vector<std::uint32_t> px;
        for (double t = 0; t < film->Length() + 0.2; t += 0.1) film->Picture(t, 32, 24, &px);
        std::deque<std::int16_t> sound;
        film->SoundUpTo(film->Length() + 1, &sound);
    }
}

// ---- the filter graph ---------------------------------------------------------------------

class GraphTest : public ::testing::Test {
protected:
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
        for (IUnknown* i : std::initializer_list<IUnknown*>{position_, events_, video_, control_, graph_})
            if (i) i->Release();
        CoUninitialize();
    }
    HRESULT Render(const std::string& path)
    {
        std::u16string wide(path.begin(), path.end());
        return graph_->RenderFile(wide.c_str(), nullptr);
    }
    // Events until one comes, sleeping as the player's loop does.
    LONG NextEvent(DWORD limitMs)
    {
        const DWORD start = timeGetTime();
        LONG code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        while (timeGetTime() - start < limitMs) {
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
    EXPECT_NEAR(at, (timeGetTime() - start) / 1000.0, 0.001);
    EXPECT_NE(hashes.front(), hashes.back());
    // 25 pictures a second, give or take the steps of the sleeps.
    EXPECT_GE(plat::test::FramesPresented() - framesBefore, 12u);

    EXPECT_EQ(NextEvent(2000), EC_COMPLETE);
    EXPECT_NEAR((timeGetTime() - start) / 1000.0, length, 0.12);
    // The sound went into the mixer though no sound device was made.
    const auto& mix = plat::sound::KeptMix();
    double sum = 0;
    for (std::int16_t v : mix) sum += double(v) * v;
    ASSERT_FALSE(mix.empty());
    EXPECT_GT(std::sqrt(sum / double(mix.size())), 300.0);
}

TEST_F(GraphTest, StopHoldsThePositionAtTheStartAndTheSoundStops)
{
    ASSERT_EQ(Render(Made("attract", 1.0)), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    Sleep(300);
    ASSERT_EQ(control_->Stop(), S_OK);
    REFTIME at = 1;
    ASSERT_EQ(position_->get_CurrentPosition(&at), S_OK);
    EXPECT_EQ(at, 0.0);
    plat::sound::KeepMix(true);
    Sleep(200);
    for (std::int16_t v : plat::sound::KeptMix()) ASSERT_EQ(v, 0);
}

TEST_F(GraphTest, RefusedFilesFailInRenderFileAndLeaveTheGraphUnconnected)
{
    std::vector<char> bytes = Bytes(Made("attract", 1.0));
    bytes.resize(bytes.size() / 2);
    EXPECT_EQ(Render(Write("cut.mpg", bytes)), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(Render(Write("words.mpg", {'a', 'b', 'c'})), VFW_E_UNSUPPORTED_STREAM);
    EXPECT_EQ(control_->Run(), VFW_E_NOT_CONNECTED);
    REFTIME length = 0;
    EXPECT_EQ(position_->get_Duration(&length), VFW_E_NOT_CONNECTED);
    EXPECT_TRUE(plat::movie::RenderedFiles().empty());
}

} // namespace
