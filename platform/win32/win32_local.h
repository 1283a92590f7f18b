// Inside the platform's kernel and window family: the layer state and the
// helpers its files and the back ends share.  Not for use outside platform/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/win32/backend.h"
#include "platform/win32/win32.h"

namespace plat::detail {

// Slots addressed by 32-bit handles: low 16 bits slot number (1-based), high
// 16 bits a generation that changes on every reuse, so a stale handle misses.
template <class T>
class HandleTable {
 public:
  std::uint32_t Add(T item) {
    std::size_t i = 0;
    while (i < slots_.size() && slots_[i].live) ++i;
    if (i == slots_.size()) {
      if (slots_.size() >= 0xFFFE) return 0;
      slots_.push_back({});
    }
    Slot& s = slots_[i];
    s.generation = static_cast<std::uint16_t>(s.generation + 1);
    if (s.generation == 0 || s.generation == 0xFFFF) s.generation = 1;
    s.live = true;
    s.item = std::make_unique<T>(std::move(item));
    return (std::uint32_t{s.generation} << 16) | static_cast<std::uint32_t>(i + 1);
  }
  T* Get(std::uint32_t handle) {
    const std::uint32_t index = handle & 0xFFFF;
    if (index == 0 || index > slots_.size()) return nullptr;
    Slot& s = slots_[index - 1];
    if (!s.live || s.generation != (handle >> 16)) return nullptr;
    return s.item.get();
  }
  // Frees the slot; the item object itself lives on until the slot is reused
  // or the table is cleared, so a caller still holding it stays safe.
  bool Remove(std::uint32_t handle) {
    if (!Get(handle)) return false;
    slots_[(handle & 0xFFFF) - 1].live = false;
    return true;
  }
  template <class F>
  void ForEach(F f) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].live)
        f((std::uint32_t{slots_[i].generation} << 16) | static_cast<std::uint32_t>(i + 1),
          *slots_[i].item);
  }
  std::size_t LiveCount() const {
    std::size_t n = 0;
    for (const Slot& s : slots_) n += s.live ? 1 : 0;
    return n;
  }

 private:
  struct Slot {
    std::uint16_t generation = 0;
    bool live = false;
    std::unique_ptr<T> item;
  };
  std::vector<Slot> slots_;
};

// Kernel objects behind HANDLE.
struct KernelObject {
  enum Kind { kMutex, kFile, kSearch, kProcess } kind = kMutex;
  int fd = -1;                         // mutex lock file, open file
  std::string name;                    // mutex name
  std::vector<WIN32_FIND_DATAA> found; // search results not yet returned
  std::size_t next = 0;
};

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HINSTANCE instance;
  HCURSOR cursor;
};

struct Window {
  std::string className;
  std::string title;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT frame{};        // screen coordinates, restored position while minimised
  HWND parent;
  HINSTANCE instance;
  bool visible = false;
  bool destroying = false;
  std::uint64_t order = 0;  // creation order, to find the main window
};

struct Hook {
  int type = 0;
  HOOKPROC procedure = nullptr;
  std::uint64_t order = 0;
};

struct ScriptLine {
  int lineNumber = 0;
  bool byTime = false;      // "t=" key, else "@" frame key
  std::uint32_t frame = 0;
  std::uint64_t timeMs = 0;  // since the reset
  std::vector<std::string> words;  // verb first
  std::string text;
};

struct VerbEntry {
  std::string verb;
  ScriptVerbHandler handler = nullptr;
  void* user = nullptr;
};

// Everything the layer keeps; wiped as a whole by plat::test::Reset.
struct LayerState {
  LayerOptions options;
  std::unique_ptr<Backend> backend;
  DWORD lastError = 0;

  // kernel
  HandleTable<KernelObject> kernel;
  std::uint32_t randState = 1;
  std::uint32_t timerPeriods[16] = {};  // begin counts of periods 1..16 (others: rare)
  std::vector<std::pair<UINT, int>> otherPeriods;

  // windows
  HandleTable<WindowClass> classes;
  HandleTable<Window> windows;
  std::uint64_t windowCounter = 0;
  std::deque<MSG> queue;
  bool quitPosted = false;
  int quitCode = 0;
  HWND activeWindow;
  HWND focusWindow;
  bool appActive = false;
  HandleTable<Hook> hooks;
  std::uint64_t hookCounter = 0;
  std::uint8_t keyDown[256] = {};  // by virtual key
  POINT cursor{0, 0};
  int cursorCount = 0;
  bool cursorClipped = false;
  RECT clip{};
  UINT screenSaverRunning = 0;
  BOOL screenSaveActive = TRUE;
  KeyListener keyListener = nullptr;
  void* keyListenerUser = nullptr;
  std::vector<VerbEntry> verbs;

  // virtual clock (headless back end)
  DWORD virtualClock = 0;
  std::uint64_t virtualElapsed = 0;  // ms since the reset, never wraps
  std::size_t stepIndex = 0;

  // frames, script, logs
  std::uint32_t framesPresented = 0;
  std::vector<std::uint32_t> lastFrame;  // headless: the last frame presented, rows packed
  int lastFrameWidth = 0;
  int lastFrameHeight = 0;
  bool lastFrameVsync = false;  // headless: the last present asked for vsync
  std::vector<test::DisplayModeRecord> displayModes;  // headless: requests in order
  std::vector<std::string> pendingCaptures;  // names to give the next frame presented
  std::vector<test::FrameCapture> captures;
  std::vector<ScriptLine> script;
  std::size_t scriptNext = 0;     // lines before it are applied
  std::vector<bool> scriptDone;
  std::vector<std::string> recentEvents;
  std::vector<std::string> scriptErrors;
  std::FILE* record = nullptr;  // open while events are recorded
  bool recordOpened = false;
  std::vector<test::MessageBoxRecord> messageBoxes;
  std::vector<std::string> shellOpens;
  std::vector<int> exitCodes;
  int fillCount = 0;
  RECT lastFill{};

  // state of the input, sound and movie families, made at their first use
  std::shared_ptr<void> inputFamily;
  std::shared_ptr<void> soundFamily;
  std::shared_ptr<void> movieFamily;
  std::shared_ptr<void> dialogFamily;  // modal dialogs, their controls and queued answers
};

// The layer state (created with the environment's options at first use).
LayerState& State();
// Script verbs of the input, sound and movie families, registered with every
// fresh state (each defined by its family).
void RegisterInputVerbs();
void RegisterSoundVerbs();
void RegisterMovieVerbs();
void RegisterDialogVerbs();
// Replaces the state with a fresh one made from these options.
void ResetState(const LayerOptions& options);
// Options read from the environment.
LayerOptions OptionsFromEnvironment();

// Back end factories (an SDL build without SDL returns null).
std::unique_ptr<Backend> CreateHeadlessBackend(LayerState& state);
std::unique_ptr<Backend> CreateSdlBackend(LayerState& state);
bool SdlDisplayAvailable();

// Script handling shared by back ends.
bool ParseScript(std::string_view text, std::vector<ScriptLine>* lines, std::string* error);
// Applies every line due at the current frame / clock.  True if any applied.
bool ApplyDueScriptLines();
// Applies the next pending line whatever its key (for a wait); false if none.
bool ApplyNextScriptLine();
std::string DeadlockDiagnostic();

// Writes the event to the recording, when one is asked for, keyed by the
// current frame so that a headless replay applies it at the same point.
void RecordEvent(const Event& event);
// The same for a script line of another family (such as "pad 0 button 3 down").
void RecordScriptLine(const std::string& line);
void CloseRecording(LayerState& state);

// Frame capture (headless): hash of packed 32-bit rows, PNG writer.
std::uint64_t HashFrame(const std::uint32_t* pixels, int width, int height, int pitchBytes);
bool WritePng(const std::string& path, const std::uint32_t* pixels, int width, int height);
// Keeps the frame and makes the captures asked for (script, every n-th).
void KeepFrame(LayerState& state, const FrameView& frame);

// Immediate end of the process (or the test exception).
[[noreturn]] void EndProcess(int code, bool immediate);

// Frame metrics used by AdjustWindowRect and the client rectangle.
RECT FrameInsets(DWORD style, bool menu);

// Milliseconds elapsed on the layer clock since the reset.
std::uint64_t ElapsedMs();

}  // namespace plat::detail
