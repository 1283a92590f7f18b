// The DirectInput 7 look-alike over the window family's key events, the
// cursor and the virtual pads.
#include "platform/dinput/dinput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dinput/padmap.h"
#include "platform/dinput/pads.h"
#include "platform/port/port_local.h"
#include "platform/win32/win32.h"

// Feeds keys, mouse and virtual pads to a game that polls DirectInput-style devices. OnKey and the
// SetPad functions write the shared Family state and push key and button changes to the live
// Device objects, which queue them; GetDeviceState then hands out one change per control per read.
// A device needs SetDataFormat, then Acquire, before it can be read, and after a loss it needs
// Acquire again. The pad functions also record each accepted change as a script line that PadVerb
// can parse back, and turn some changes into screen navigation.
const GUID IID_IDirectInput7A = {0x766F5401, 0x0007, 0x0A00, {'v', 'o', 's', 't', 'd', 'i', '7', 'a'}};
const GUID IID_IDirectInputDevice7A = {0x766F5402, 0x0007, 0x0A00, {'v', 'o', 's', 't', 'd', 'e', 'v', '7'}};
const GUID GUID_SysKeyboard = {0x766F5410, 0, 0, {'k', 'e', 'y', 'b', 'o', 'a', 'r', 'd'}};
const GUID GUID_SysMouse = {0x766F5411, 0, 0, {'m', 'o', 'u', 's', 'e', 0, 0, 0}};

// SetDataFormat compares the fourth value alone, the record size: 256, 20 or 80 bytes is what
// tells the three formats apart.
const DIDATAFORMAT c_dfDIKeyboard = {24, 16, 0x2, 256, 0, nullptr};
const DIDATAFORMAT c_dfDIMouse2 = {24, 16, 0x2, sizeof(DIMOUSESTATE2), 0, nullptr};
const DIDATAFORMAT c_dfDIJoystick = {24, 16, 0x1, sizeof(DIJOYSTATE), 0, nullptr};

namespace {

namespace pi = plat::input;

// Fixed when a Device is made; it picks the format a device accepts, the reader it uses and the
// properties it has.
enum class Kind { kKeyboard, kMouse, kJoystick };

// One key or button as a device reports it: the state last reported and the
// changes not yet reported, oldest first.  A read takes one change, so a tap
// shorter than the gap between reads still shows as a press and a release.
struct EdgeTracker {
    bool reported = false;
    // Entries alternate between down and up, because Push refuses a change equal to the newest
    // one.
    std::uint8_t queue[15] = {};
    std::uint8_t count = 0;

    // The state once all queued changes are taken: the newest entry, or the reported state when
    // the queue is empty.
    bool Last() const { return count ? queue[count - 1] != 0 : reported; }
    void Push(bool down)
    {
        // A repeated down, as from a held key, is no change. Skipping it keeps the queue
        // alternating, which the dropping of a pair below relies on.
        if (down == Last()) return;
        if (count == sizeof queue) {
            // A flood of changes: drop the oldest pair, which leaves the same end state.
            std::memmove(queue, queue + 2, count - 2);
            // A full queue goes from 15 entries to 13, so the new change becomes the 14th.
            count = static_cast<std::uint8_t>(count - 2);
        }
        queue[count++] = down ? 1 : 0;
    }
    // Takes at most one change and returns the state to report. With up reported and down, up
    // queued, three calls give down, up, up.
    bool Take()
    {
        if (count) {
            reported = queue[0] != 0;
            // The count is lowered before the move, so exactly the remaining entries shift
            // forward; with one entry nothing is moved.
            std::memmove(queue, queue + 1, --count);
        }
        return reported;
    }
    // Adopts a state and forgets the queue, so older changes are not replayed.
    void Reset(bool down)
    {
        reported = down;
        count = 0;
    }
};

// A pad's controls as its joystick device reports them.  A pad plugged with
// the name of a product in the mapping database keeps its raw controls
// apart and reports them mapped to the game-controller layout.
struct Pad {
    bool plugged = false;
    bool forceFeedback = false;
    bool controllerLayout = false; // reports the game-controller layout
    std::string product;
    float axes[pi::kAxisCount] = {};
    // Current state, ahead of what a device has reported: Resync copies it, while each Device
    // queues the changes for itself.
    bool buttons[pi::kPadButtons] = {};
    std::uint32_t povs[pi::kPadPovs] = {pi::kPovCentred, pi::kPovCentred, pi::kPovCentred, pi::kPovCentred};
    // Null unless PlugPad found a mapping for the name. When set, the setters write to raw, and
    // Remap alone fills the axes, the buttons and the first hat.
    std::shared_ptr<const pi::PadMapping> mapping;
    pi::RawPadState raw;
};

class Device;

// Everything the family keeps; wiped with the layer state.
struct Family {
    Pad pads[pi::kMaxPads];
    bool keys[256] = {};          // live key state by DirectInput code
    // Not owned: the Device constructor adds the pointer and the destructor takes it out.
    std::vector<Device*> devices; // live devices, to forward key and button changes
};

Family& F() { return plat::detail::FamilyState<Family>(); }

void OnKey(int code, bool down, void*);

// Until this has run, the key table stays all up and no keyboard device receives a change.
void ListenForKeys()
{
    F();
    plat::SetKeyListener(OnKey, nullptr);
}

// A pad's instance id is its number: a device made for a pad that was
// unplugged works again once a pad is plugged in under that number.
GUID PadInstanceGuid(int index)
{
    return {0x766F5420u + static_cast<std::uint32_t>(index), 0, 0, {'p', 'a', 'd', 0, 0, 0, 0, 0}};
}
// Shared by all pads, so only the instance id and the names tell two pads apart. It doubles as the
// non-zero driver id of a force-feedback pad.
const GUID kPadProduct = {0x766F5430, 0, 0, {'p', 'a', 'd', 'p', 'r', 'o', 'd', 0}};

// Any foreground window counts; the window passed to SetCooperativeLevel is not kept or compared.
bool AppActive() { return static_cast<bool>(GetForegroundWindow()); }

// Scaling of one axis, held per device: two devices on the same pad can report different ranges.
// SetProperty keeps min below max.
struct AxisProps {
    LONG min = 0, max = 65535;
    DWORD deadZone = 0; // 0..10000 of the half range
};

// An axis value in -1..1 to the axis range: inside the dead zone the centre,
// beyond it the rest of the travel stretched over each half of the range.
// The centre is (min + max) / 2 rounded toward zero, so -128..127 centres on 0.
LONG MapAxis(float value, const AxisProps& p)
{
    const float v = std::clamp(value, -1.0f, 1.0f);
    // With a dead zone of 10000 this is 1, which no clamped value exceeds, so the division by 1 -
    // dz is never reached with zero.
    const float dz = static_cast<float>(std::min<DWORD>(p.deadZone, 10000)) / 10000.0f;
    float n = 0.0f;
    // A dead zone of 2000 gives dz 0.2; a value of 0.6 becomes (0.6 - 0.2) / 0.8 = 0.5, so the
    // output leaves the centre without a jump.
    if (std::fabs(v) > dz) n = (std::fabs(v) - dz) / (1.0f - dz) * (v < 0 ? -1.0f : 1.0f);
    // Summed in 64 bits, since min + max can overflow a LONG.
    const std::int64_t centre = (static_cast<std::int64_t>(p.min) + p.max) / 2;
    // The halves can differ by one: 0..65535 has centre 32767, 32768 steps above and 32767 below,
    // so both ends are reached exactly. An n of 0.5 gives 32767 + 16384 = 49151.
    const double half = n >= 0 ? static_cast<double>(p.max - centre) : static_cast<double>(centre - p.min);
    return static_cast<LONG>(centre + std::llround(n * half));
}

// One class serves all three kinds, with kind_ choosing the branch. Key and button queues fill
// only while the device is acquired, and Acquire restarts them from the Family state.
class Device final : public ComObject<IDirectInputDevice7A, IID_IDirectInputDevice7A> {
public:
    // Joins the family list so that OnKey, ShowButton and LoseDevices can reach the device.
    Device(Kind kind, int pad) : kind_(kind), pad_(pad) { F().devices.push_back(this); }
    // Leaves the family list; otherwise later key and button changes would be forwarded to a
    // destroyed object.
    ~Device() override
    {
        auto& list = F().devices;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    // Stores the record size, which Acquire and GetDeviceState require. It is refused while
    // acquired, so the size cannot change under a running reader.
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override
    {
        if (!format) return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        const DIDATAFORMAT* expected = kind_ == Kind::kKeyboard ? &c_dfDIKeyboard
                                       : kind_ == Kind::kMouse  ? &c_dfDIMouse2
                                                                : &c_dfDIJoystick;
        if (format->dwDataSize != expected->dwDataSize) return DIERR_INVALIDPARAM;
        format_ = format->dwDataSize;
        return DI_OK;
    }

    // Wants exactly one of foreground and background and exactly one of exclusive and
    // nonexclusive: 0x6 passes, 0x4 alone fails. Only the foreground choice is stored; a device
    // never given a level behaves as background.
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override
    {
        const bool oneMode = ((flags & DISCL_FOREGROUND) != 0) != ((flags & DISCL_BACKGROUND) != 0);
        const bool oneShare = ((flags & DISCL_EXCLUSIVE) != 0) != ((flags & DISCL_NONEXCLUSIVE) != 0);
        if (!oneMode || !oneShare || !IsWindow(window)) return DIERR_INVALIDPARAM;
        foreground_ = (flags & DISCL_FOREGROUND) != 0;
        return DI_OK;
    }

    // The buffer size applies to any kind of device, range and dead zone to joysticks only. Each
    // branch checks dwSize before casting the header to the larger record it starts.
    HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* h) override
    {
        if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE) {
            if (h->dwHow != DIPH_DEVICE || h->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            bufferSize_ = reinterpret_cast<const DIPROPDWORD*>(h)->dwData;
            return DI_OK;
        }
        if (kind_ != Kind::kJoystick) return DIERR_INVALIDPARAM;
        // Addressed as a whole device, the property goes to every axis; an offset narrows the span
        // to one.
        int first = 0, last = pi::kAxisCount - 1;
        if (h->dwHow == DIPH_BYOFFSET) {
            // Offsets count bytes over 4-byte axis fields, so 20 is axis 5 (rz), while 22 is
            // refused.
            if (h->dwObj % 4 != 0 || h->dwObj / 4 >= pi::kAxisCount) return DIERR_INVALIDPARAM;
            first = last = static_cast<int>(h->dwObj / 4);
        } else if (h->dwHow != DIPH_DEVICE) {
            return DIERR_INVALIDPARAM;
        }
        if (property == DIPROP_RANGE) {
            if (h->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
            const auto* r = reinterpret_cast<const DIPROPRANGE*>(h);
            // An empty or reversed range is refused, which leaves both halves in MapAxis with a
            // non-negative length.
            if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
            for (int a = first; a <= last; ++a) axes_[a].min = r->lMin, axes_[a].max = r->lMax;
            return DI_OK;
        }
        if (property == DIPROP_DEADZONE) {
            if (h->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            const DWORD dz = reinterpret_cast<const DIPROPDWORD*>(h)->dwData;
            if (dz > 10000) return DIERR_INVALIDPARAM;
            for (int a = first; a <= last; ++a) axes_[a].deadZone = dz;
            return DI_OK;
        }
        return DIERR_INVALIDPARAM;
    }

    // Axis properties can be read by offset only, since the axes may hold different values and a
    // whole-device question would have no single answer.
    HRESULT GetProperty(DIPROPID property, DIPROPHEADER* h) override
    {
        if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE && h->dwSize == sizeof(DIPROPDWORD)) {
            reinterpret_cast<DIPROPDWORD*>(h)->dwData = bufferSize_;
            return DI_OK;
        }
        if (kind_ != Kind::kJoystick || h->dwHow != DIPH_BYOFFSET || h->dwObj % 4 != 0 ||
            h->dwObj / 4 >= pi::kAxisCount)
            return DIERR_INVALIDPARAM;
        const AxisProps& p = axes_[h->dwObj / 4];
        if (property == DIPROP_RANGE && h->dwSize == sizeof(DIPROPRANGE)) {
            reinterpret_cast<DIPROPRANGE*>(h)->lMin = p.min;
            reinterpret_cast<DIPROPRANGE*>(h)->lMax = p.max;
            return DI_OK;
        }
        if (property == DIPROP_DEADZONE && h->dwSize == sizeof(DIPROPDWORD)) {
            reinterpret_cast<DIPROPDWORD*>(h)->dwData = p.deadZone;
            return DI_OK;
        }
        return DIERR_INVALIDPARAM;
    }

    // A format must be set first. A pad must be plugged in, and a foreground device needs the
    // application active; a refusal leaves the device as it was.
    HRESULT Acquire() override
    {
        if (!format_) return DIERR_INVALIDPARAM;
        if (!Attached()) return DIERR_INPUTLOST;
        if (foreground_ && !AppActive()) return DIERR_OTHERAPPHASPRIO;
        // Returns before Resync, so acquiring twice does not throw away changes still waiting to
        // be read.
        if (acquired_) return DI_NOEFFECT;
        acquired_ = true;
        // Changes made while the device was not acquired are not reported; the
        // first read shows what is held now.
        Resync();
        return DI_OK;
    }

    // From here KeyChanged and ButtonChanged ignore changes; those still queued are discarded by
    // Resync at the next Acquire.
    HRESULT Unacquire() override
    {
        if (!acquired_) return DI_NOEFFECT;
        acquired_ = false;
        return DI_OK;
    }

    // Checks only, and takes nothing from the queues: state changes arrive by themselves, so a
    // read works without a Poll. Lost activation is found by GetDeviceState, not here.
    HRESULT Poll() override
    {
        if (!acquired_) return DIERR_NOTACQUIRED;
        return Attached() ? DI_OK : DIERR_INPUTLOST;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override
    {
        // The size must equal the chosen format's, which is what makes the casts to the three
        // record types below valid.
        if (!data || !format_ || size != format_) return DIERR_INVALIDPARAM;
        if (!acquired_) return DIERR_NOTACQUIRED;
        // Three causes end an acquisition: LoseDevices, an unplugged pad, or lost activation of a
        // foreground device. The loss is answered once; later reads say not acquired until Acquire
        // succeeds.
        if (lost_ || !Attached() || (foreground_ && !AppActive())) {
            acquired_ = false;
            lost_ = false;
            return DIERR_INPUTLOST;
        }
        switch (kind_) {
        case Kind::kKeyboard: ReadKeyboard(static_cast<BYTE*>(data)); break;
        case Kind::kMouse: ReadMouse(static_cast<DIMOUSESTATE2*>(data)); break;
        case Kind::kJoystick: ReadJoystick(static_cast<DIJOYSTATE*>(data)); break;
        }
        return DI_OK;
    }

    // Mouse only: button changes and cursor motion since the last call, in
    // that order, at most the buffer size and *count records.
    HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA* data, DWORD* count, DWORD) override
    {
        if (!count || objectSize != sizeof(DIDEVICEOBJECTDATA)) return DIERR_INVALIDPARAM;
        // The size starts at 0, so DIPROP_BUFFERSIZE has to be set before buffered reads work.
        if (bufferSize_ == 0) return static_cast<HRESULT>(0x80040207u); // not buffered
        if (!acquired_) return DIERR_NOTACQUIRED;
        DWORD n = 0;
        // On entry *count is the capacity of the caller's array, on return the number of records.
        // A capacity of 32 with a buffer size of 16 gives at most 16.
        const DWORD room = std::min(*count, bufferSize_);
        auto add = [&](DWORD ofs, DWORD value) {
            if (n >= room) return;
            // With data null the records are counted but not stored, and the sequence number
            // stands still. The remembered buttons and cursor still move on, so those events are
            // used up.
            if (data) data[n] = {ofs, value, plat::CurrentBackend().ClockMs(), ++sequence_};
            ++n;
        };
        if (kind_ == Kind::kMouse) {
            POINT p{};
            GetCursorPos(&p);
            for (int b = 0; b < 2; ++b) {
                const bool down = GetAsyncKeyState(b == 0 ? VK_LBUTTON : VK_RBUTTON) < 0;
                // Offset 12 is where rgbButtons starts in DIMOUSESTATE2, after three 4-byte axes.
                // A change is found by comparing with the state at the last call.
                if (down != bufferedButtons_[b]) add(12 + b, down ? 0x80 : 0);
                bufferedButtons_[b] = down;
            }
            // Offsets 0 and 4 are lX and lY. The motion is signed but carried in a DWORD: three
            // pixels left is stored as 0xFFFFFFFD.
            if (p.x != bufferedCursor_.x) add(0, static_cast<DWORD>(p.x - bufferedCursor_.x));
            if (p.y != bufferedCursor_.y) add(4, static_cast<DWORD>(p.y - bufferedCursor_.y));
            bufferedCursor_ = p;
        }
        *count = n;
        return DI_OK;
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override
    {
        if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
        if (kind_ == Kind::kJoystick) {
            if (!Attached()) return DIERR_INPUTLOST;
            FillPadInstance(pad_, info);
            return DI_OK;
        }
        // Clears all but dwSize, which the caller has filled in, so fields not set below, such as
        // guidFFDriver, read as zero.
        std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof *info - sizeof(DWORD));
        const bool keyboard = kind_ == Kind::kKeyboard;
        info->guidInstance = keyboard ? GUID_SysKeyboard : GUID_SysMouse;
        info->guidProduct = info->guidInstance;
        info->dwDevType = keyboard ? DIDEVTYPE_KEYBOARD : DIDEVTYPE_MOUSE;
        std::strcpy(info->tszInstanceName, keyboard ? "Keyboard" : "Mouse");
        std::strcpy(info->tszProductName, keyboard ? "Keyboard" : "Mouse");
        return DI_OK;
    }

    // Succeeds only for an acquired joystick whose pad was plugged with force feedback; the
    // command itself is not looked at.
    HRESULT SendForceFeedbackCommand(DWORD) override
    {
        if (kind_ != Kind::kJoystick || !F().pads[pad_].forceFeedback) return DIERR_INVALIDPARAM;
        return acquired_ ? DI_OK : DIERR_NOTACQUIRED;
    }

    // Static, so that EnumDevices can describe a pad without creating a device for it. dwSize is
    // left untouched, and the caller must have set it.
    static void FillPadInstance(int index, DIDEVICEINSTANCEA* info)
    {
        const Pad& pad = F().pads[index];
        std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof *info - sizeof(DWORD));
        info->guidInstance = PadInstanceGuid(index);
        info->guidProduct = kPadProduct;
        info->dwDevType = DIDEVTYPE_JOYSTICK;
        // Names count from 1: pad 0 is shown as number 1. An overlong name is cut to fit the
        // field.
        std::snprintf(info->tszInstanceName, sizeof info->tszInstanceName, "%s %d", pad.product.c_str(), index + 1);
        // A pad in the game-controller layout is that layout's product: the
        // game must not lay its own button table for the product's raw
        // buttons over it (its instance name keeps the product's name).
        std::snprintf(info->tszProductName, sizeof info->tszProductName, "%s",
                      pad.controllerLayout ? pi::kControllerProductName : pad.product.c_str());
        if (pad.forceFeedback) info->guidFFDriver = kPadProduct;
    }

    // Key and button changes reach every live device of the kind.
    void KeyChanged(int code, bool down)
    {
        // The code indexes the table directly; OnKey has already limited it to 1..255. Changes
        // ignored here still reach the family table, from which Resync reads them at Acquire.
        if (kind_ == Kind::kKeyboard && acquired_) keys_[code].Push(down);
    }
    // The button counts from 0 here, one less than the numbers the pad functions and scripts use.
    void ButtonChanged(int pad, int button, bool down)
    {
        if (kind_ == Kind::kJoystick && pad == pad_ && acquired_) buttons_[button].Push(down);
    }
    // Only marks the device; the next GetDeviceState reports the loss. A device that is not
    // acquired has nothing to lose and stays unmarked.
    void Lose()
    {
        if (acquired_) lost_ = true;
    }

private:
    // Keyboard and mouse are always attached. A pad's flag is looked up afresh on each call, so
    // unplugging and replugging take effect without telling the device.
    bool Attached() const
    {
        if (kind_ != Kind::kJoystick) return true;
        const Pad& pad = F().pads[pad_];
        return pad.plugged;
    }

    // Starts reporting from the present: a key held at Acquire reads as down at once, and mouse
    // motion counts from the cursor's position now.
    void Resync()
    {
        Family& f = F();
        if (kind_ == Kind::kKeyboard)
            for (int k = 0; k < 256; ++k) keys_[k].Reset(f.keys[k]);
        if (kind_ == Kind::kJoystick)
            for (int b = 0; b < pi::kPadButtons; ++b) buttons_[b].Reset(f.pads[pad_].buttons[b]);
        if (kind_ == Kind::kMouse) GetCursorPos(&lastCursor_);
    }

    // Each read advances all 256 keys by at most one change, so a key with three changes queued
    // needs three reads to catch up.
    void ReadKeyboard(BYTE* keys)
    {
        for (int k = 0; k < 256; ++k) keys[k] = keys_[k].Take() ? 0x80 : 0;
    }

    // Motion is the cursor's distance from the last read, or from Acquire for the first. Buttons
    // are sampled as they are now, without a queue; lZ and the other buttons stay 0.
    void ReadMouse(DIMOUSESTATE2* m)
    {
        std::memset(m, 0, sizeof *m);
        POINT p{};
        GetCursorPos(&p);
        m->lX = p.x - lastCursor_.x;
        m->lY = p.y - lastCursor_.y;
        lastCursor_ = p;
        m->rgbButtons[0] = GetAsyncKeyState(VK_LBUTTON) < 0 ? 0x80 : 0;
        m->rgbButtons[1] = GetAsyncKeyState(VK_RBUTTON) < 0 ? 0x80 : 0;
    }

    // Axes and hats show their present value, so movement between reads is not replayed; only the
    // buttons go through the queues.
    void ReadJoystick(DIJOYSTATE* j)
    {
        const Pad& pad = F().pads[pad_];
        // Same order as the axis index in Pad and as offset / 4 in SetProperty, so one index
        // serves value, scaling and target field.
        LONG* axes[pi::kAxisCount] = {&j->lX,  &j->lY,  &j->lZ,           &j->lRx,
                                      &j->lRy, &j->lRz, &j->rglSlider[0], &j->rglSlider[1]};
        for (int a = 0; a < pi::kAxisCount; ++a) *axes[a] = MapAxis(pad.axes[a], axes_[a]);
        for (int p = 0; p < pi::kPadPovs; ++p) j->rgdwPOV[p] = pad.povs[p];
        for (int b = 0; b < pi::kPadButtons; ++b) j->rgbButtons[b] = buttons_[b].Take() ? 0x80 : 0;
    }

    Kind kind_;
    // Index into the family's pads; 0 and without meaning for keyboard and mouse.
    int pad_;
    // Record size in bytes; 0 means no format has been set.
    DWORD format_ = 0;
    bool foreground_ = false;
    bool acquired_ = false;
    // Set by Lose, and cleared when a read reports the loss.
    bool lost_ = false;
    // Largest number of records one GetDeviceData call returns; 0 means unbuffered.
    DWORD bufferSize_ = 0;
    DWORD sequence_ = 0;
    AxisProps axes_[pi::kAxisCount];
    EdgeTracker keys_[256];
    EdgeTracker buttons_[pi::kPadButtons];
    POINT lastCursor_{};
    // Kept apart from lastCursor_, so snapshot reads and buffered reads each see the full motion.
    POINT bufferedCursor_{};
    bool bufferedButtons_[2] = {};
};

// Updates the table even when no keyboard is acquired, so that a later Acquire sees the keys held.
// Codes outside 1..255 are ignored, which also protects the 256-entry tables.
void OnKey(int code, bool down, void*)
{
    if (code <= 0 || code > 255) return;
    Family& f = F();
    f.keys[code] = down;
    for (Device* d : f.devices) d->KeyChanged(code, down);
}

// Holds no state: pads and the device list live in Family, and a Device keeps no pointer back to
// the object that made it.
class DirectInput final : public ComObject<IDirectInput7A, IID_IDirectInput7A> {
public:
    // Clears *out before the other checks, so a refused request leaves null there. A pad's id is
    // accepted only while that pad is plugged in.
    HRESULT CreateDeviceEx(REFGUID guid, REFIID iid, void** out, IUnknown* outer) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!(iid == IID_IDirectInputDevice7A)) return DIERR_NOINTERFACE;
        Device* device = nullptr;
        if (guid == GUID_SysKeyboard) {
            device = new Device(Kind::kKeyboard, 0);
        } else if (guid == GUID_SysMouse) {
            device = new Device(Kind::kMouse, 0);
        } else {
            Family& f = F();
            for (int i = 0; i < pi::kMaxPads && !device; ++i)
                if (f.pads[i].plugged && guid == PadInstanceGuid(i)) device = new Device(Kind::kJoystick, i);
            if (!device) return DIERR_DEVICENOTREG;
        }
        *out = static_cast<IDirectInputDevice7A*>(device);
        return DI_OK;
    }

    HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD flags) override
    {
        if (!callback) return DIERR_INVALIDPARAM;
        if (type != DIDEVTYPE_JOYSTICK) return DI_OK; // keyboard and mouse are not listed
        // The list is taken first: a callback may create devices or plug pads.
        std::vector<int> listed;
        Family& f = F();
        for (int i = 0; i < pi::kMaxPads; ++i)
            if (f.pads[i].plugged && (!(flags & DIEDFL_FORCEFEEDBACK) || f.pads[i].forceFeedback)) listed.push_back(i);
        for (int i : listed) {
            // An earlier callback may have unplugged this pad. One plugged in by a callback is not
            // in the list and waits for the next enumeration.
            if (!F().pads[i].plugged) continue;
            DIDEVICEINSTANCEA info{};
            info.dwSize = sizeof info;
            Device::FillPadInstance(i, &info);
            if (callback(&info, ref) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

private:
};

// ---- script verbs ------------------------------------------------------------

bool ParseIndex(const std::string& text, int limit, int* out)
{
    // Accepts a whole decimal number from 0 to limit - 1. The end check refuses "3x"; empty text
    // needs its own test because there the end pointer also stands on the terminator.
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v >= limit) return false;
    *out = static_cast<int>(v);
    return true;
}

// Runs one "pad" line: the pad number, the action, then its arguments. Arguments are checked
// before the pad function is called, so a false return has changed nothing.
bool PadVerb(const std::vector<std::string>& w, void*)
{
    int pad = 0;
    if (w.size() < 2 || !ParseIndex(w[0], pi::kMaxPads, &pad)) return false;
    const std::string& action = w[1];
    if (action == "plug") {
        // Five words at most: pad number, "plug", and up to a name, "forcefeedback" and "mapped",
        // in any order.
        if (w.size() > 5) return false;
        bool ff = false, mapped = false, named = false;
        std::string name = pi::kDefaultPadName;
        for (std::size_t i = 2; i < w.size(); ++i) {
            if (w[i] == "forcefeedback") {
                ff = true;
            } else if (w[i] == "mapped") {
                mapped = true;
            } else {
                if (named) return false;
                name = w[i];
                named = true;
            }
        }
        return pi::PlugPad(pad, name, ff, mapped);
    }
    if (action == "unplug" && w.size() == 2) {
        pi::UnplugPad(pad);
        return true;
    }
    if (action == "axis" && w.size() == 4) {
        // The position in this list is cast to PadAxis, so the order must follow that enumeration.
        static const char* const kNames[] = {"x", "y", "z", "rx", "ry", "rz", "slider0", "slider1"};
        int axis = -1;
        for (int a = 0; a < pi::kAxisCount; ++a)
            if (w[2] == kNames[a]) axis = a;
        char* end = nullptr;
        const float v = std::strtof(w[3].c_str(), &end);
        // Written as a negated range test so that NaN, which strtof accepts, is refused too.
        if (axis < 0 || w[3].empty() || *end != '\0' || !(v >= -1.0f && v <= 1.0f)) return false;
        pi::SetPadAxis(pad, static_cast<pi::PadAxis>(axis), v);
        return true;
    }
    if (action == "button" && w.size() == 4) {
        int button = 0;
        // Buttons count from 1, hence the limit one higher and the separate refusal of 0.
        if (!ParseIndex(w[2], pi::kPadButtons + 1, &button) || button == 0) return false;
        if (w[3] != "down" && w[3] != "up") return false;
        pi::SetPadButton(pad, button, w[3] == "down");
        return true;
    }
    if (action == "pov" && w.size() == 4) {
        int pov = 0, angle = 0;
        if (!ParseIndex(w[2], pi::kPadPovs, &pov)) return false;
        if (w[3] == "centre" || w[3] == "center") {
            pi::SetPadPov(pad, pov, pi::kPovCentred);
            return true;
        }
        // Angles run from 0 to 35999 hundredths of a degree; 36000 is refused here, though
        // SetPadPov would wrap it to 0.
        if (!ParseIndex(w[3], 36000, &angle)) return false;
        pi::SetPadPov(pad, pov, static_cast<std::uint32_t>(angle));
        return true;
    }
    return false;
}

bool InputVerb(const std::vector<std::string>& w, void*)
{
    if (w.size() != 1 || w[0] != "lose") return false;
    pi::LoseDevices();
    return true;
}

} // namespace

namespace plat::detail {

void RegisterInputVerbs()
{
    // The verb is registered before the starting lines are applied, since those are "pad" lines
    // themselves.
    RegisterScriptVerb("pad", PadVerb, nullptr);
    RegisterScriptVerb("input", InputVerb, nullptr);
    // Pads a script plugs at frame 0 are there before the program starts,
    // so that its one listing of devices finds them.
    ApplyStartingLines("pad", "plug");
}

} // namespace plat::detail

namespace plat::input {
namespace {

// Pad changes are recorded as the script lines that replay them.
void Record(int index, const std::string& rest)
{
    // Gives lines such as "pad 0 button 3 down", in the words PadVerb parses.
    detail::RecordScriptLine("pad " + std::to_string(index) + " " + rest);
}

// A button the pad's device reports goes down or up.
void ShowButton(int index, int button, bool down)
{
    Family& f = F();
    // Stops unchanged buttons here, so Remap can pass all of them after each raw change.
    if (f.pads[index].buttons[button - 1] == down) return;
    f.pads[index].buttons[button - 1] = down;
    // While pads steer the screen, the pad's state is updated but not queued to devices, which
    // keeps menu presses out of the game's button changes.
    if (PadsSteerScreen()) return;
    for (Device* d : f.devices) d->ButtonChanged(index, button - 1, down);
}

// A name-mapped pad's raw controls, through its mapping, to what its device
// reports.
void Remap(int index)
{
    Pad& pad = F().pads[index];
    float axes[kAxisCount];
    bool buttons[kPadButtons];
    std::uint32_t pov = kPovCentred;
    // Works everything out again from the raw state, because one raw control may feed a different
    // kind of control in the layout.
    ControllerToJoystick(ApplyPadMapping(*pad.mapping, pad.raw), axes, buttons, &pov);
    std::copy(std::begin(axes), std::end(axes), pad.axes);
    // The layout has a single hat, so the other hats of a mapped pad stay centred.
    pad.povs[0] = pov;
    for (int b = 0; b < kPadButtons; ++b) ShowButton(index, b + 1, buttons[b]);
}

} // namespace

// Writes every output, so the caller's arrays may start uninitialised. The left stick goes to X
// and Y, the right stick to Rz (sideways) and Z (up and down).
void ControllerToJoystick(const ControllerState& c, float axes[kAxisCount], bool buttons[kPadButtons],
                          std::uint32_t* pov)
{
    std::fill(axes, axes + kAxisCount, 0.0f);
    std::fill(buttons, buttons + kPadButtons, false);
    axes[kAxisX] = c.axes[kLeftX];
    axes[kAxisY] = c.axes[kLeftY];
    axes[kAxisRz] = c.axes[kRightX];
    axes[kAxisZ] = c.axes[kRightY];
    // Triggers run from 0 to 1 and the sliders from -1 to 1: released gives -1, half way 0, fully
    // pressed 1.
    axes[kSlider0] = c.axes[kLeftTrigger] * 2.0f - 1.0f;
    axes[kSlider1] = c.axes[kRightTrigger] * 2.0f - 1.0f;
    // Button numbers (from 1) of the layout's buttons; the guide has none.
    static const int kNumbers[kControllerButtons] = {1, 2, 3, 4, 10, 0, 9, 11, 12, 5, 6, 0, 0, 0, 0};
    // Entries of 0 have no joystick button and are skipped. Numbers 7 and 8 are absent from the
    // table because the triggers supply them below.
    for (int b = 0; b < kControllerButtons; ++b)
        if (kNumbers[b] != 0) buttons[kNumbers[b] - 1] = c.buttons[b];
    // Buttons 7 and 8: a trigger counts as pressed beyond half its travel, and exactly 0.5 is
    // still up.
    buttons[6] = c.axes[kLeftTrigger] > 0.5f;
    buttons[7] = c.axes[kRightTrigger] > 0.5f;
    // Opposite directions cancel out. Up with right gives x = 1 and y = 1, so the table yields
    // 4500, north-east.
    const int x = (c.buttons[kButtonDpadRight] ? 1 : 0) - (c.buttons[kButtonDpadLeft] ? 1 : 0);
    const int y = (c.buttons[kButtonDpadUp] ? 1 : 0) - (c.buttons[kButtonDpadDown] ? 1 : 0);
    static const std::uint32_t kAngles[3][3] = {// [y + 1][x + 1], hundredths of a degree
                                                {22500, 18000, 13500},
                                                {27000, kPovCentred, 9000},
                                                {31500, 0, 4500}};
    *pov = kAngles[y + 1][x + 1];
}

bool PlugPad(int index, const std::string& productName, bool forceFeedback, bool mapped)
{
    if (index < 0 || index >= kMaxPads) return false;
    Family& f = F();
    Pad& pad = f.pads[index];
    // Plugging an occupied number succeeds but changes and records nothing; the new name and
    // options are ignored.
    if (pad.plugged) return true;
    // Clears what the previous pad under this number left behind, since UnplugPad drops only the
    // plugged flag.
    pad = Pad{};
    pad.plugged = true;
    pad.forceFeedback = forceFeedback;
    // 259 characters and a terminator fill the 260-byte name fields of the device record.
    pad.product = productName.substr(0, 259);
    // The default name and an explicit "mapped" skip the lookup; in those cases the controls set
    // on the pad are reported as they are.
    if (!mapped && pad.product != kDefaultPadName) pad.mapping = FindPadMapping(pad.product);
    pad.controllerLayout = mapped || pad.mapping != nullptr;
    // A mapped pad starts from its raw controls at rest (triggers whose rest
    // is an axis end read as pressed half way until the script moves them).
    if (pad.mapping) Remap(index);
    Record(index, "plug \"" + pad.product + "\"" + (forceFeedback ? " forcefeedback" : "") + (mapped ? " mapped" : ""));
    return true;
}

// Devices on this pad are not told; their next Poll or read finds it detached. An empty or invalid
// number is ignored without a record.
void UnplugPad(int index)
{
    if (index < 0 || index >= kMaxPads || !F().pads[index].plugged) return;
    F().pads[index].plugged = false;
    Record(index, "unplug");
}

// Checks the range as well, so the setters below can pass any index and then use the pads array
// directly.
bool PadPlugged(int index) { return index >= 0 && index < kMaxPads && F().pads[index].plugged; }

namespace {

// A stick or hat direction that starts steers what is on the screen; the
// stick counts beyond half its travel.
constexpr float kNavTravel = 0.5f;

void NavigateByAxis(PadAxis axis, float before, float after)
{
    // Fires when the stick crosses half travel, not while it stays there: 0.3 to 0.6 on X gives
    // one right, 0.6 to 0.9 gives nothing. Negative Y is up.
    if (axis != kAxisX && axis != kAxisY) return;
    const bool x = axis == kAxisX;
    if (after <= -kNavTravel && before > -kNavTravel) NotifyPadNav(x ? PadNav::kLeft : PadNav::kUp);
    if (after >= kNavTravel && before < kNavTravel) NotifyPadNav(x ? PadNav::kRight : PadNav::kDown);
}

// Hat angles in hundredths of a degree, 0 up and clockwise; the nearest of
// the four directions.
void NavigateByPov(std::uint32_t before, std::uint32_t after)
{
    if (after == kPovCentred) return;
    // Adding 4500 centres each 90-degree sector on its direction: 35000 becomes 3500 and gives 0,
    // up; 4500 becomes 9000 and gives 1, right.
    const int direction = static_cast<int>(((after + 4500) % 36000) / 9000);
    // Moving within one sector does not repeat the step; coming from the centre always counts as a
    // start.
    if (before != kPovCentred && static_cast<int>(((before + 4500) % 36000) / 9000) == direction) return;
    static constexpr PadNav kDirections[] = {PadNav::kUp, PadNav::kRight, PadNav::kDown, PadNav::kLeft};
    NotifyPadNav(kDirections[direction]);
}

// Acts on the press alone, so neither holding nor releasing a button steers the screen.
void NavigateByButton(int button, bool wasDown, bool down)
{
    if (!down || wasDown) return;
    if (button == 1) NotifyPadNav(PadNav::kPress);
    if (button == 2) NotifyPadNav(PadNav::kBack);
    if (button == 9) NotifyPadNav(PadNav::kStart);
}

// What a pad shows of the controls that steer the screen, before and after
// a change (a name-mapped pad's raw control may show as another).
struct Shown {
    float x, y;
    std::uint32_t pov;
    bool press, back, start;
};

// Returns copies, so the snapshot taken before a change stays valid while the pad is altered. Only
// the first hat and buttons 1, 2 and 9 matter here.
Shown ShownOf(const Pad& pad)
{
    return {pad.axes[kAxisX], pad.axes[kAxisY], pad.povs[0], pad.buttons[0], pad.buttons[1], pad.buttons[8]};
}

// Compares all the steering controls whichever one was set, since a mapped raw axis can come out
// as a button or a hat direction.
void Navigate(const Shown& before, const Shown& after)
{
    NavigateByAxis(kAxisX, before.x, after.x);
    NavigateByAxis(kAxisY, before.y, after.y);
    NavigateByPov(before.pov, after.pov);
    NavigateByButton(1, before.press, after.press);
    NavigateByButton(2, before.back, after.back);
    NavigateByButton(9, before.start, after.start);
}

} // namespace

// Shares its shape with the button and hat setters: snapshot, record, apply, navigate. The
// snapshot must come before the change, or no crossing would be seen.
void SetPadAxis(int index, PadAxis axis, float value)
{
    if (!PadPlugged(index) || axis < 0 || axis >= kAxisCount) return;
    static const char* const kNames[] = {"x", "y", "z", "rx", "ry", "rz", "slider0", "slider1"};
    Pad& pad = F().pads[index];
    const float v = std::clamp(value, -1.0f, 1.0f);
    const Shown before = ShownOf(pad);
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(v));
    // Records the control as it was set, before any mapping, so a replay passes through the
    // mapping again instead of being mapped twice.
    Record(index, std::string("axis ") + kNames[axis] + " " + text);
    if (pad.mapping) {
        pad.raw.axes[axis] = v;
        Remap(index);
    } else {
        pad.axes[axis] = v;
    }
    Navigate(before, ShownOf(pad));
}

// Buttons count from 1. The line is recorded even if the button already has that state, while
// ShowButton passes on real changes only.
void SetPadButton(int index, int button, bool down)
{
    if (!PadPlugged(index) || button < 1 || button > kPadButtons) return;
    Pad& pad = F().pads[index];
    const Shown before = ShownOf(pad);
    Record(index, "button " + std::to_string(button) + (down ? " down" : " up"));
    if (pad.mapping) {
        pad.raw.buttons[button - 1] = down;
        Remap(index);
    } else {
        ShowButton(index, button, down);
    }
    Navigate(before, ShownOf(pad));
}

void SetPadPov(int index, int pov, std::uint32_t hundredths)
{
    if (!PadPlugged(index) || pov < 0 || pov >= kPadPovs) return;
    Pad& pad = F().pads[index];
    const Shown before = ShownOf(pad);
    // The centred mark is tested first, because the remainder would turn it into an ordinary
    // angle. Other values wrap: 40500 becomes 4500.
    const std::uint32_t value = hundredths == kPovCentred ? kPovCentred : hundredths % 36000;
    Record(index,
           "pov " + std::to_string(pov) + " " + (value == kPovCentred ? std::string("centre") : std::to_string(value)));
    if (pad.mapping) {
        pad.raw.hats[pov] = value;
        Remap(index);
    } else {
        pad.povs[pov] = value;
    }
    Navigate(before, ShownOf(pad));
}

// Takes a whole controller state and calls the setters only for controls that differ from what the
// pad reports, so an unchanged state records no lines and steers nothing.
void SetPadController(int index, const ControllerState& state)
{
    if (!PadPlugged(index)) return;
    const Pad& pad = F().pads[index];
    float axes[kAxisCount];
    bool buttons[kPadButtons];
    std::uint32_t pov = kPovCentred;
    ControllerToJoystick(state, axes, buttons, &pov);
    for (int a = 0; a < kAxisCount; ++a)
        if (axes[a] != pad.axes[a]) SetPadAxis(index, static_cast<PadAxis>(a), axes[a]);
    for (int b = 0; b < kPadButtons; ++b)
        if (buttons[b] != pad.buttons[b]) SetPadButton(index, b + 1, buttons[b]);
    if (pov != pad.povs[0]) SetPadPov(index, 0, pov);
}

// Each acquired device fails its next read with DIERR_INPUTLOST, which lets a script exercise a
// game's reacquiring code.
void LoseDevices()
{
    for (Device* d : F().devices) d->Lose();
}

} // namespace plat::input

HRESULT DirectInputCreateEx(HINSTANCE, DWORD version, REFIID iid, void** out, IUnknown* outer)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Later version numbers pass as well; the interface id below is what fixes the interface
    // returned.
    if (version < DIRECTINPUT_VERSION_7) return DIERR_OLDDIRECTINPUTVERSION;
    if (!(iid == IID_IDirectInput7A)) return DIERR_NOINTERFACE;
    // Reached only when all checks have passed, so a refused call leaves the key listener alone.
    ListenForKeys();
    *out = static_cast<IDirectInput7A*>(new DirectInput);
    return DI_OK;
}
