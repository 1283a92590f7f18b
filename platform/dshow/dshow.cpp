// The movie family: the component runtime the program calls around a movie,
// and the filter graph that plays a film: pictures on the main window,
// sound into the mixer, both on the layer clock.
#include "platform/dshow/dshow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/film.h"
#include "platform/dsound/dsound_local.h"
#include "platform/port/port_local.h"
#include "platform/win32/win32.h"

// These ids must differ from one another: QueryInterface picks the interface, and CoCreateInstance
// checks the class, by comparing them.
const CLSID CLSID_FilterGraph = {0x766F5601, 0, 0, {'g', 'r', 'a', 'p', 'h', 0, 0, 0}};
const IID IID_IGraphBuilder = {0x766F5602, 0, 0, {'b', 'u', 'i', 'l', 'd', 'e', 'r', 0}};
const IID IID_IMediaControl = {0x766F5603, 0, 0, {'c', 'o', 'n', 't', 'r', 'o', 'l', 0}};
const IID IID_IVideoWindow = {0x766F5604, 0, 0, {'v', 'i', 'd', 'e', 'o', 'w', 'i', 'n'}};
const IID IID_IMediaEventEx = {0x766F5605, 0, 0, {'e', 'v', 'e', 'n', 't', 'e', 'x', 0}};
const IID IID_IMediaPosition = {0x766F5606, 0, 0, {'p', 'o', 's', 'i', 't', 'i', 'o', 'n'}};

namespace {

class Graph;

// Everything the family keeps; wiped with the layer state.
struct Family {
    double lengthSeconds = -1.0; // below 0: each film lasts its own length
    // Keyed by method name with one result each, so a second request made before the call replaces
    // the first.
    std::map<std::string, HRESULT> failNext;
    // Paths as the program gave them, in UTF-8, not the resolved ones.
    std::vector<std::string> rendered;
    int liveGraphs = 0;
    int comInit = 0;
    // Not a counted reference: Hold and the destructor clear it, so it does not outlive the graph.
    Graph* running = nullptr; // the graph that is running, for the script verbs
};

Family& F() { return plat::detail::FamilyState<Family>(); }

// The failure a test asked for on this method, once.
bool Injected(const char* method, HRESULT* result)
{
    auto& fail = F().failNext;
    auto it = fail.find(method);
    if (it == fail.end()) return false;
    *result = it->second;
    fail.erase(it);
    return true;
}

// Encodes each WCHAR by itself as one to three UTF-8 bytes: 0x00E9 becomes C3 A9. A null text
// gives an empty string.
std::string Narrow(const WCHAR* text)
{
    std::string out;
    for (; text && *text; ++text) {
        const char32_t c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The film's sound on its way to the mixer: decoded ahead of the clock and
// taken as the mixer reaches it.
class FilmSound final : public plat::detail::SoundSource {
public:
    void MixInto(double* out, std::size_t count) override
    {
        // `count` is in frames of two samples. When the queue is short, what is there is added and
        // the rest of `out` stays as the other sources left it: 100 frames with 150 samples queued
        // take 150.
        const std::size_t n = std::min(count * 2, queue.size());
        for (std::size_t i = 0; i < n; ++i) out[i] += queue[i];
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::deque<std::int16_t> queue;
};

// How far ahead of the clock the sound is decoded, and how often the
// picture is looked at while the program sleeps.
constexpr double kSoundLeadSeconds = 0.25;
constexpr DWORD kPictureCheckMs = 10;
// Largest picture the video window is drawn at.
constexpr LONG kMaxPictureSide = 4096;

// One object answers for all five interfaces, as a filter graph does.
class Graph final : public IGraphBuilder,
                    public IMediaControl,
                    public IVideoWindow,
                    public IMediaEventEx,
                    public IMediaPosition {
public:
    Graph() { ++F().liveGraphs; }
    ~Graph() override
    {
        // Must come before the members go: the mixer holds a pointer to sound_ and the sleep hook
        // one to this object, and Hold withdraws both.
        Hold();
        Family& f = F();
        --f.liveGraphs;
        if (f.running == this) f.running = nullptr;
        GiveFocusBack();
    }

    // IUnknown, shared by the five faces.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT injected;
        if (Injected("QueryInterface", &injected)) return injected;
        // The casts matter: each base lies at its own place in the object, so the caller must get
        // the pointer of the very interface it asked for. All of them share the one count in
        // refs_.
        if (iid == IID_IGraphBuilder)
            *out = static_cast<IGraphBuilder*>(this);
        else if (iid == IID_IMediaControl)
            *out = static_cast<IMediaControl*>(this);
        else if (iid == IID_IVideoWindow)
            *out = static_cast<IVideoWindow*>(this);
        else if (iid == IID_IMediaEventEx)
            *out = static_cast<IMediaEventEx*>(this);
        else if (iid == IID_IMediaPosition)
            *out = static_cast<IMediaPosition*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IGraphBuilder
    HRESULT RenderFile(const WCHAR* file, const WCHAR* playList) override
    {
        HRESULT injected;
        if (Injected("RenderFile", &injected)) return injected;
        if (!file || playList) return E_INVALIDARG;
        if (film_) return VFW_E_CANNOT_RENDER; // one film a graph
        const std::string path = Narrow(file);
        char resolved[4096];
        if (crt::ResolvePath(path.c_str(), resolved, sizeof resolved) == 0) return HRESULT_FILE_NOT_FOUND;
        std::unique_ptr<plat::detail::Film> film;
        const HRESULT hr = plat::detail::Film::Open(resolved, &film);
        if (FAILED(hr)) return hr;
        // Taken over only after a successful Open, so a failed call leaves the graph empty and
        // RenderFile can be tried again.
        film_ = std::move(film);
        F().rendered.push_back(path);
        // A length set by SetLength or the script replaces the film's own. It is read here, once,
        // so a later change does not reach a film already rendered. The cap of 1e6 seconds keeps
        // the rounding to milliseconds in range; 2.5 seconds become 2500.
        const double seconds = F().lengthSeconds >= 0 ? F().lengthSeconds : film_->Length();
        lengthMs_ = static_cast<std::uint64_t>(std::llround(std::min(seconds, 1e6) * 1000.0));
        return S_OK;
    }

    // IMediaControl
    HRESULT Run() override
    {
        HRESULT injected;
        if (Injected("Run", &injected)) return injected;
        if (!film_) return VFW_E_NOT_CONNECTED;
        if (!running_) {
            running_ = true;
            // The start is set back by the time already played, so the position carries on after a
            // pause: held at 3000 ms and run again at clock 10000, the start is 7000 and the
            // position 3 seconds.
            startMs_ = plat::detail::ElapsedMs() - playedMs_;
            F().running = this;
            if (film_->HasSound()) {
                // Filled before the source is added, so the mixer's first request already finds
                // sound.
                film_->SoundUpTo(Position() + kSoundLeadSeconds, &sound_.queue);
                plat::detail::AddSoundSource(&sound_);
            }
            // A film without pictures gets no hook.
            if (film_->HasVideo()) plat::detail::SetSleepHook(SleepHook, this);
            // Shows the first picture now, before the program's next sleep.
            Pump();
        }
        return S_OK;
    }
    HRESULT Pause() override
    {
        HRESULT injected;
        if (Injected("Pause", &injected)) return injected;
        if (!film_) return VFW_E_NOT_CONNECTED;
        Hold();
        return S_OK;
    }
    HRESULT Stop() override
    {
        HRESULT injected;
        if (Injected("Stop", &injected)) return injected;
        // Has to come before the reset: for a running film Hold writes playedMs_ and would undo
        // the zero.
        Hold();
        playedMs_ = 0;
        return S_OK;
    }

    // IVideoWindow: a film without pictures has no video window.
    HRESULT put_MessageDrain(OAHWND drain) override
    {
        return Setter("put_MessageDrain", [&] {
            if (drain && !IsWindow(drain)) return E_INVALIDARG;
            drain_ = drain;
            return S_OK;
        });
    }
    HRESULT put_WindowStyle(LONG) override
    {
        // The style is accepted and ignored, yet the call still fails like the other setters when
        // there is no film or no picture.
        return Setter("put_WindowStyle", [] { return S_OK; });
    }
    HRESULT put_WindowStyleEx(LONG) override
    {
        return Setter("put_WindowStyleEx", [] { return S_OK; });
    }
    HRESULT put_Left(LONG v) override
    {
        // The comma expression stores the value and yields S_OK as the lambda's result.
        return Setter("put_Left", [&] { return (place_.left = v), S_OK; });
    }
    HRESULT put_Top(LONG v) override
    {
        return Setter("put_Top", [&] { return (place_.top = v), S_OK; });
    }
    HRESULT put_Width(LONG v) override
    {
        // Zero is accepted and makes ShowPicture use the film's own width.
        return Setter("put_Width", [&] { return v < 0 ? E_INVALIDARG : ((place_.right = v), S_OK); });
    }
    HRESULT put_Height(LONG v) override
    {
        return Setter("put_Height", [&] { return v < 0 ? E_INVALIDARG : ((place_.bottom = v), S_OK); });
    }
    HRESULT SetWindowForeground(LONG focus) override
    {
        return Setter("SetWindowForeground", [&] {
            if (focus != OAFALSE && drain_ && IsWindow(drain_) && GetFocus() != drain_) {
                // Remembered only the first time, so a repeated call does not replace the window
                // that GiveFocusBack returns the focus to.
                if (!tookFocus_) previousFocus_ = GetFocus();
                tookFocus_ = true;
                SetFocus(drain_);
            }
            // In front of everything, the video window has the keyboard
            // whatever the program does with its focus meanwhile.
            if (focus != OAFALSE && drain_ && IsWindow(drain_)) plat::detail::SetKeyDrain(drain_);
            Pump();
            return S_OK;
        });
    }

    // IMediaEventEx
    HRESULT GetEvent(LONG* code, std::intptr_t* p1, std::intptr_t* p2, LONG) override
    {
        if (!code || !p1 || !p2) return E_POINTER;
        // Pumped first, so a film that has just reached its end reports it in this same call, even
        // if the program never sleeps.
        Pump();
        // The wait time is ignored: with nothing queued the call returns at once.
        if (events_.empty()) return E_ABORT;
        *code = events_.front();
        events_.pop_front();
        *p1 = 0;
        *p2 = 0;
        return S_OK;
    }
    HRESULT FreeEventParams(LONG, std::intptr_t, std::intptr_t) override
    {
        HRESULT injected;
        if (Injected("FreeEventParams", &injected)) return injected;
        return S_OK;
    }

    // IMediaPosition
    HRESULT get_Duration(REFTIME* length) override
    {
        if (!length) return E_POINTER;
        if (!film_) return VFW_E_NOT_CONNECTED;
        *length = static_cast<double>(lengthMs_) / 1000.0;
        return S_OK;
    }
    HRESULT get_CurrentPosition(REFTIME* position) override
    {
        if (!position) return E_POINTER;
        // Position() runs on with the clock past the end, so the result is held at the film's
        // length.
        if (!film_) return VFW_E_NOT_CONNECTED;
        *position = std::min(Position(), static_cast<double>(lengthMs_) / 1000.0);
        return S_OK;
    }

    // Script verbs.
    void Complete()
    {
        // Both the script's verb and Pump come here; the flag lets whichever is first queue the
        // event and the other do nothing.
        if (!completed_) {
            completed_ = true;
            events_.push_back(EC_COMPLETE);
        }
    }
    // Only queues the event: the film plays on until the program reacts, and each call queues
    // another.
    void Abort(LONG code) { events_.push_back(code); }

private:
    // The checks every window setter shares, in this order: an injected failure wins even without
    // a film, then a missing film, then a film without pictures. `fn` runs only when all have
    // passed.
    template <class Fn>
    HRESULT Setter(const char* name, Fn fn)
    {
        HRESULT injected;
        if (Injected(name, &injected)) return injected;
        if (!film_) return VFW_E_NOT_CONNECTED;
        if (!film_->HasVideo()) return E_NOINTERFACE;
        return fn();
    }

    // Seconds played.
    double Position() const
    {
        // Read from the clock while running, frozen at playedMs_ while held.
        const std::uint64_t ms = running_ ? plat::detail::ElapsedMs() - startMs_ : playedMs_;
        return static_cast<double>(ms) / 1000.0;
    }

    // Takes the graph off the clock, the mixer and the sleep hook, keeping the position for the
    // next Run. It may be called on a graph already held, as in Stop after Pause: playedMs_ is
    // taken only while running_ is set, so the position stands.
    void Hold()
    {
        if (running_) playedMs_ = plat::detail::ElapsedMs() - startMs_;
        running_ = false;
        if (F().running == this) F().running = nullptr;
        plat::detail::RemoveSoundSource(&sound_);
        sound_.queue.clear();
        // Another graph started later may own the hook by now; only this graph's own is removed.
        if (plat::detail::State().sleepHookUser == this) plat::detail::SetSleepHook(nullptr, nullptr);
    }

    static DWORD SleepHook(void* user)
    {
        static_cast<Graph*>(user)->Pump();
        return kPictureCheckMs;
    }

    // Brings the film up to the clock: sound decoded ahead, the picture of
    // the moment shown, completion or a breakdown reported once.
    void Pump()
    {
        // pumping_ stops re-entry: should mixing or presenting lead back here, through the sleep
        // hook for one, the inner call returns at once.
        if (!running_ || pumping_) return;
        pumping_ = true;
        const double now = Position();
        if (film_->HasSound()) {
            // Decoding comes before mixing, so that the mixer finds the samples for the present
            // moment.
            film_->SoundUpTo(now + kSoundLeadSeconds, &sound_.queue);
            plat::detail::MixSoundNow();
        }
        if (film_->HasVideo()) ShowPicture(now);
        // A breakdown does not stop the clock, so completion still follows when the length is
        // reached.
        if (film_->Failed() && !failed_) {
            failed_ = true;
            events_.push_back(EC_ERRORABORT);
        }
        // The clock is read again here, as decoding and drawing have taken time. A length of 0
        // completes in the first pump, inside Run. The film stays running until it is paused,
        // stopped or destroyed.
        if (running_ && !completed_ && Position() * 1000.0 >= static_cast<double>(lengthMs_)) Complete();
        pumping_ = false;
    }

    // The video window covers the rectangle it was given (the film's own
    // size until then), its picture stretched over it, in front of the
    // program's main window.
    void ShowPicture(double now)
    {
        const HWND main = plat::MainWindow();
        if (!main) return;
        // Width and height fall back to the film's size separately, and a set side is capped: 5000
        // is drawn as 4096.
        int width = place_.right > 0 ? static_cast<int>(std::min(place_.right, kMaxPictureSide)) : film_->Width();
        int height = place_.bottom > 0 ? static_cast<int>(std::min(place_.bottom, kMaxPictureSide)) : film_->Height();
        if (!film_->Picture(now, width, height, &picture_)) return;
        // Each pixel is one 32-bit value, so a row is width * 4 bytes.
        plat::PresentFrame(main, picture_.data(), width, height, width * 4);
    }

    void GiveFocusBack()
    {
        // Only a drain that is still this graph's own is taken away.
        if (drain_ && plat::detail::State().keyDrain == drain_) plat::detail::SetKeyDrain(HWND{});
        if (!tookFocus_) return;
        tookFocus_ = false;
        // If the focus has moved elsewhere meanwhile it is left there; if the earlier window no
        // longer exists, no window gets it.
        if (GetFocus() == drain_) SetFocus(IsWindow(previousFocus_) ? previousFocus_ : HWND{});
    }

    // Starts at 1: that reference belongs to whoever created the graph.
    ULONG refs_ = 1;
    std::unique_ptr<plat::detail::Film> film_;
    FilmSound sound_;
    bool running_ = false;
    bool completed_ = false;
    bool failed_ = false;
    bool pumping_ = false;
    std::uint64_t lengthMs_ = 0;
    std::uint64_t startMs_ = 0;
    std::uint64_t playedMs_ = 0;
    std::deque<LONG> events_;
    RECT place_{}; // left, top, width, height as set
    std::vector<std::uint32_t> picture_;
    HWND drain_;
    HWND previousFocus_;
    bool tookFocus_ = false;
};

bool MovieVerb(const std::vector<std::string>& w, void*)
{
    Family& f = F();
    if (w.size() == 2 && w[0] == "length") {
        char* end = nullptr;
        const double s = std::strtod(w[1].c_str(), &end);
        // Refuses trailing text such as "12x". Written as a negated range, the test also refuses
        // the NaN that strtod reads from "nan".
        if (w[1].empty() || *end != '\0' || !(s >= 0 && s < 1e6)) return false;
        f.lengthSeconds = s;
        return true;
    }
    if (w.size() != 1) return false;
    if (w[0] == "complete") {
        // With no graph running the verb is still accepted and does nothing.
        if (f.running) f.running->Complete();
    } else if (w[0] == "abort") {
        if (f.running) f.running->Abort(EC_USERABORT);
    } else if (w[0] == "error") {
        if (f.running) f.running->Abort(EC_ERRORABORT);
    } else {
        return false;
    }
    return true;
}

} // namespace

namespace plat::detail {

void RegisterMovieVerbs() { RegisterScriptVerb("movie", MovieVerb, nullptr); }

} // namespace plat::detail

namespace plat::movie {

// A negative value gives films their own length again, which the script verb cannot do as it
// refuses negatives.
void SetLength(double seconds) { F().lengthSeconds = seconds; }
void FailNext(const std::string& method, HRESULT result) { F().failNext[method] = result; }
const std::vector<std::string>& RenderedFiles() { return F().rendered; }
int LiveGraphs() { return F().liveGraphs; }
int ComInitCount() { return F().comInit; }

} // namespace plat::movie

HRESULT CoInitialize(void*)
{
    HRESULT injected;
    if (Injected("CoInitialize", &injected)) return injected;
    // S_FALSE is a success too, and each success counts; an injected failure returned above does
    // not.
    return F().comInit++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    Family& f = F();
    // A surplus call is ignored, so the count cannot go below 0 and spoil a later CoInitialize.
    if (f.comInit > 0) --f.comInit;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT injected;
    if (Injected("CoCreateInstance", &injected)) return injected;
    if (F().comInit <= 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(clsid == CLSID_FilterGraph) || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    // A graph can only be created through this interface; the other four are reached by
    // QueryInterface. The new object already holds one reference, so no AddRef follows, and the
    // caller's last Release deletes it.
    if (!(iid == IID_IGraphBuilder)) return E_NOINTERFACE;
    *out = static_cast<IGraphBuilder*>(new Graph);
    return S_OK;
}

int MultiByteToWideChar(UINT, DWORD, const char* text, int length, WCHAR* wide, int wideSize)
{
    if (!text || wideSize < 0 || (wideSize > 0 && !wide)) return 0;
    // A negative length means a terminated string, and the terminator is counted and copied:
    // "film" gives 5.
    const int n = length < 0 ? static_cast<int>(std::strlen(text)) + 1 : length;
    // A size of 0 asks only for the number of WCHARs needed; a buffer that is too small gets
    // nothing written and the result is 0.
    if (wideSize == 0) return n;
    if (n > wideSize) return 0;
    // Each byte becomes one WCHAR of the same value whatever the code page. Without the cast a
    // byte such as 0xE9 could be sign-extended where char is signed.
    for (int i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return n;
}
