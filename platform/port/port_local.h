// Inside the platform layer: the port's state and the helpers the families
// and the back ends share.  Not for use outside platform/ (tests excepted).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/port/frame.h"
#include "platform/port/port.h"
#include "platform/port/win32types.h"

namespace plat::detail {

// Slots addressed by 32-bit handles: low 16 bits slot number (1-based), high
// 16 bits a generation that changes on every reuse, so a stale handle misses.
template <class T>
class HandleTable {
public:
    std::uint32_t Add(T item)
    {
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
    T* Get(std::uint32_t handle)
    {
        const std::uint32_t index = handle & 0xFFFF;
        if (index == 0 || index > slots_.size()) return nullptr;
        Slot& s = slots_[index - 1];
        if (!s.live || s.generation != (handle >> 16)) return nullptr;
        return s.item.get();
    }
    // Frees the slot; the item object itself lives on until the slot is reused
    // or the table is cleared, so a caller still holding it stays safe.
    bool Remove(std::uint32_t handle)
    {
        if (!Get(handle)) return false;
        slots_[(handle & 0xFFFF) - 1].live = false;
        return true;
    }
    template <class F>
    void ForEach(F f)
    {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].live)
                f((std::uint32_t{slots_[i].generation} << 16) | static_cast<std::uint32_t>(i + 1), *slots_[i].item);
    }
    std::size_t LiveCount() const
    {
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

struct ScriptLine {
    int lineNumber = 0;
    bool byTime = false; // "t=" key, else "@" frame key
    std::uint32_t frame = 0;
    std::uint64_t timeMs = 0;       // since the reset
    std::vector<std::string> words; // verb first
    std::string text;
};

struct VerbEntry {
    std::string verb;
    ScriptVerbHandler handler = nullptr;
    void* user = nullptr;
};

// What the port keeps for one run of the layer; wiped as a whole by a reset
// (plat::test::Reset), each family's own record with it.
struct LayerState {
    LayerOptions options;
    std::unique_ptr<Backend> backend;

    // virtual clock (headless back end)
    DWORD virtualClock = 0;
    std::uint64_t virtualElapsed = 0; // ms since the reset, never wraps
    std::size_t stepIndex = 0;

    // presents
    std::uint32_t framesPresented = 0;
    std::vector<std::shared_ptr<Frame>> framePool; // blocks NewFrame hands out again
    std::vector<std::pair<PresentHook, void*>> presentHooks;
    // While set (and alive), key messages go to this window, not the focus.
    HWND keyDrain;
    // While set, Sleep is cut where the hook asks and the hook runs there.
    DWORD (*sleepHook)(void* user) = nullptr;
    void* sleepHookUser = nullptr;

    // script, recording
    std::vector<VerbEntry> verbs;
    std::vector<ScriptLine> script;
    std::vector<bool> scriptDone;
    std::vector<std::string> recentEvents;
    std::vector<std::string> scriptErrors;
    std::vector<std::string> pendingCaptures; // names the next frame presented is captured under
    std::FILE* record = nullptr;              // open while events are recorded
    bool recordOpened = false;

    // pads steering a dialog
    PadNavListener padNavListener = nullptr;
    void* padNavUser = nullptr;

    // Each family's own record, made at its first use (FamilyState); declared
    // last so that the families go before the back end they may still use.
    std::vector<std::shared_ptr<void>> families;
};

// The layer state (created with the environment's options at first use).
LayerState& State();

// The record of type T a family keeps (default-constructed at first use,
// destroyed with the layer state).
std::size_t NewFamilySlot();
template <class T>
T& FamilyState()
{
    static const std::size_t slot = NewFamilySlot();
    auto& families = State().families;
    if (families.size() <= slot) families.resize(slot + 1);
    if (!families[slot]) families[slot] = std::make_shared<T>();
    return *static_cast<T*>(families[slot].get());
}

// Script verbs of the families, registered with every fresh state (each
// defined by its family).
void RegisterInputVerbs();
void RegisterSoundVerbs();
void RegisterMovieVerbs();
void RegisterDialogVerbs();
// Replaces the state with a fresh one made from these options.
void ResetState(const LayerOptions& options);
// Options read from the environment.
LayerOptions OptionsFromEnvironment();
// Tells the back end the process ends (ExitProcess, crt::exit; the return
// from main gets there through the exit handlers).
void ProcessEnding();

// Back end factories (an SDL build without SDL returns null).
std::unique_ptr<Backend> CreateHeadlessBackend(LayerState& state);
std::unique_ptr<Backend> CreateSdlBackend(LayerState& state);
bool SdlDisplayAvailable();
// The lines of SDL's game-controller mapping database for this platform
// (empty without SDL); read once by the input family's mappings.
std::vector<std::string> ControllerMappingDatabase();

// Script handling shared by back ends.
bool ParseScript(std::string_view text, std::vector<ScriptLine>* lines, std::string* error);
// Applies every line due at the current frame / clock.  True if any applied.
bool ApplyDueScriptLines();
// Applies the next pending line whatever its key (for a wait); false if none.
bool ApplyNextScriptLine();
// Applies now the lines keyed "@0" whose verb and first action word are
// these ("pad", "plug"): what is there before the program starts, such as
// the pads attached when it lists its devices.
void ApplyStartingLines(std::string_view verb, std::string_view action);
std::string DeadlockDiagnostic();
// The first script line not yet applied is one a modal dialog takes (key,
// mouse, pad, dialog or capture); false when none is left.
bool NextScriptLineIsForDialog();

// Writes the event to the recording, when one is asked for, keyed by the
// current frame so that a headless replay applies it at the same point.
void RecordEvent(const Event& event);
// The same for a script line of another family (such as "pad 0 button 3 down").
void RecordScriptLine(const std::string& line);
void CloseRecording(LayerState& state);

// Work that goes on while the program sleeps (a playing movie shows its
// pictures): while a hook is set, Sleep runs it first and then again each
// time the milliseconds it returned have passed, until the sleep is over.
// Null removes it.
using SleepHook = DWORD (*)(void* user);
void SetSleepHook(SleepHook hook, void* user);

// A window in front of everything that takes the keyboard (a playing
// movie's video window passes its keys to its message drain): while set,
// key messages go to `drain` instead of the focus window.  Null ends it.
void SetKeyDrain(HWND drain);

// Milliseconds elapsed on the layer clock since the reset.
std::uint64_t ElapsedMs();

} // namespace plat::detail
