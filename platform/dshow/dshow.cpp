// The movie family: the component runtime the program calls around a movie,
// and the filter graph that "plays" a file for its length.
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

#include "platform/port/port_local.h"
#include "platform/win32/win32.h"

const CLSID CLSID_FilterGraph = {0x766F5601, 0, 0, {'g', 'r', 'a', 'p', 'h', 0, 0, 0}};
const IID IID_IGraphBuilder = {0x766F5602, 0, 0, {'b', 'u', 'i', 'l', 'd', 'e', 'r', 0}};
const IID IID_IMediaControl = {0x766F5603, 0, 0, {'c', 'o', 'n', 't', 'r', 'o', 'l', 0}};
const IID IID_IVideoWindow = {0x766F5604, 0, 0, {'v', 'i', 'd', 'e', 'o', 'w', 'i', 'n'}};
const IID IID_IMediaEventEx = {0x766F5605, 0, 0, {'e', 'v', 'e', 'n', 't', 'e', 'x', 0}};

namespace {

class Graph;

// Everything the family keeps; wiped with the layer state.
struct Family {
    double lengthSeconds = 0.0;
    std::map<std::string, HRESULT> failNext;
    std::vector<std::string> rendered;
    int liveGraphs = 0;
    int comInit = 0;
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

// One object answers for all four interfaces, as a filter graph does.
class Graph final : public IGraphBuilder, public IMediaControl, public IVideoWindow, public IMediaEventEx {
public:
    Graph() { ++F().liveGraphs; }
    ~Graph() override
    {
        Family& f = F();
        --f.liveGraphs;
        if (f.running == this) f.running = nullptr;
        GiveFocusBack();
    }

    // IUnknown, shared by the four faces.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT injected;
        if (Injected("QueryInterface", &injected)) return injected;
        if (iid == IID_IGraphBuilder)
            *out = static_cast<IGraphBuilder*>(this);
        else if (iid == IID_IMediaControl)
            *out = static_cast<IMediaControl*>(this);
        else if (iid == IID_IVideoWindow)
            *out = static_cast<IVideoWindow*>(this);
        else if (iid == IID_IMediaEventEx)
            *out = static_cast<IMediaEventEx*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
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
        const std::string path = Narrow(file);
        crt::FILE* f = crt::fopen(path.c_str(), "rb");
        if (!f) return HRESULT_FILE_NOT_FOUND;
        crt::fclose(f);
        F().rendered.push_back(path);
        lengthMs_ = static_cast<std::uint64_t>(std::llround(std::max(0.0, F().lengthSeconds) * 1000.0));
        rendered_ = true;
        return S_OK;
    }

    // IMediaControl
    HRESULT Run() override
    {
        HRESULT injected;
        if (Injected("Run", &injected)) return injected;
        if (!rendered_) return VFW_E_NOT_CONNECTED;
        if (!running_) {
            running_ = true;
            startMs_ = plat::detail::ElapsedMs() - playedMs_;
            F().running = this;
        }
        return S_OK;
    }
    HRESULT Pause() override
    {
        HRESULT injected;
        if (Injected("Pause", &injected)) return injected;
        if (!rendered_) return VFW_E_NOT_CONNECTED;
        Hold();
        return S_OK;
    }
    HRESULT Stop() override
    {
        HRESULT injected;
        if (Injected("Stop", &injected)) return injected;
        Hold();
        playedMs_ = 0;
        return S_OK;
    }

    // IVideoWindow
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
        return Setter("put_WindowStyle", [] { return S_OK; });
    }
    HRESULT put_WindowStyleEx(LONG) override
    {
        return Setter("put_WindowStyleEx", [] { return S_OK; });
    }
    HRESULT put_Left(LONG) override
    {
        return Setter("put_Left", [] { return S_OK; });
    }
    HRESULT put_Top(LONG) override
    {
        return Setter("put_Top", [] { return S_OK; });
    }
    HRESULT put_Width(LONG) override
    {
        return Setter("put_Width", [] { return S_OK; });
    }
    HRESULT put_Height(LONG) override
    {
        return Setter("put_Height", [] { return S_OK; });
    }
    HRESULT SetWindowForeground(LONG focus) override
    {
        return Setter("SetWindowForeground", [&] {
            if (focus != OAFALSE && drain_ && IsWindow(drain_) && GetFocus() != drain_) {
                if (!tookFocus_) previousFocus_ = GetFocus();
                tookFocus_ = true;
                SetFocus(drain_);
            }
            ShowBlackFrame();
            return S_OK;
        });
    }

    // IMediaEventEx
    HRESULT GetEvent(LONG* code, std::intptr_t* p1, std::intptr_t* p2, LONG) override
    {
        if (!code || !p1 || !p2) return E_POINTER;
        if (running_ && !completed_ && plat::detail::ElapsedMs() - startMs_ >= lengthMs_) {
            completed_ = true;
            events_.push_back(EC_COMPLETE);
        }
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

    // Script verbs.
    void Complete()
    {
        if (!completed_) {
            completed_ = true;
            events_.push_back(EC_COMPLETE);
        }
    }
    void Abort(LONG code) { events_.push_back(code); }

private:
    template <class Fn>
    HRESULT Setter(const char* name, Fn fn)
    {
        HRESULT injected;
        if (Injected(name, &injected)) return injected;
        if (!rendered_) return VFW_E_NOT_CONNECTED;
        return fn();
    }

    void Hold()
    {
        if (running_) playedMs_ = plat::detail::ElapsedMs() - startMs_;
        running_ = false;
        if (F().running == this) F().running = nullptr;
    }

    void GiveFocusBack()
    {
        if (!tookFocus_) return;
        tookFocus_ = false;
        if (GetFocus() == drain_) SetFocus(IsWindow(previousFocus_) ? previousFocus_ : HWND{});
    }

    // The SDL back end shows a black picture on the main window meanwhile.
    void ShowBlackFrame()
    {
        if (std::strcmp(plat::CurrentBackend().Name(), "sdl") != 0) return;
        const HWND main = plat::MainWindow();
        RECT r{};
        if (!main || !GetClientRect(main, &r) || r.right <= 0 || r.bottom <= 0) return;
        black_.assign(static_cast<std::size_t>(r.right) * r.bottom, 0xFF000000u);
        plat::PresentFrame(main, black_.data(), r.right, r.bottom, r.right * 4);
    }

    ULONG refs_ = 1;
    bool rendered_ = false;
    bool running_ = false;
    bool completed_ = false;
    std::uint64_t lengthMs_ = 0;
    std::uint64_t startMs_ = 0;
    std::uint64_t playedMs_ = 0;
    std::deque<LONG> events_;
    HWND drain_;
    HWND previousFocus_;
    bool tookFocus_ = false;
    std::vector<std::uint32_t> black_;
};

bool MovieVerb(const std::vector<std::string>& w, void*)
{
    Family& f = F();
    if (w.size() == 2 && w[0] == "length") {
        char* end = nullptr;
        const double s = std::strtod(w[1].c_str(), &end);
        if (w[1].empty() || *end != '\0' || !(s >= 0 && s < 1e6)) return false;
        f.lengthSeconds = s;
        return true;
    }
    if (w.size() != 1) return false;
    if (w[0] == "complete") {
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
    return F().comInit++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    Family& f = F();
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
    if (!(iid == IID_IGraphBuilder)) return E_NOINTERFACE;
    *out = static_cast<IGraphBuilder*>(new Graph);
    return S_OK;
}

int MultiByteToWideChar(UINT, DWORD, const char* text, int length, WCHAR* wide, int wideSize)
{
    if (!text || wideSize < 0 || (wideSize > 0 && !wide)) return 0;
    const int n = length < 0 ? static_cast<int>(std::strlen(text)) + 1 : length;
    if (wideSize == 0) return n;
    if (n > wideSize) return 0;
    for (int i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return n;
}
