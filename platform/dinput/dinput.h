// The DirectInput 7 look-alike: one interface object that creates devices
// for the system keyboard, the system mouse and the attached joysticks, and
// enumerates the joysticks.  Devices report snapshots of their state in the
// classic data formats (256 key bytes; the 20-byte mouse record; the 80-byte
// joystick record).  The state comes from the back end: key events of the
// window family, the cursor, and the virtual pads of platform/dinput/pads.h
// (SDL game controllers or scripted pads).
//
// Foreground cooperation: a device set to DISCL_FOREGROUND can only be
// acquired while its window's application is active; when the application
// loses activation an acquired device is lost and its next read answers
// DIERR_INPUTLOST (Acquire again once active).
//
// A key (or button) pressed and released between two reads is not lost: each
// read reports at most one change per key, so the press shows in one read and
// the release in the next.
#pragma once

#include <cstdint>

#include "platform/win32/com.h"

inline constexpr DWORD DIRECTINPUT_VERSION_7 = 0x0700;

inline constexpr HRESULT DI_OK = S_OK;
inline constexpr HRESULT DI_NOEFFECT = S_FALSE; // already (un)acquired
inline constexpr HRESULT DI_PROPNOEFFECT = S_FALSE;
inline constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
inline constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
inline constexpr HRESULT DIERR_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT DIERR_GENERIC = E_FAIL;
inline constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
inline constexpr HRESULT DIERR_DEVICENOTREG = REGDB_E_CLASSNOTREG;
inline constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
inline constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
inline constexpr HRESULT DIERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
inline constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);

// Interface and device ids.
extern const GUID IID_IDirectInput7A;
extern const GUID IID_IDirectInputDevice7A;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;

// Cooperative levels.
inline constexpr DWORD DISCL_EXCLUSIVE = 0x1;
inline constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
inline constexpr DWORD DISCL_FOREGROUND = 0x4;
inline constexpr DWORD DISCL_BACKGROUND = 0x8;

// Enumeration.
inline constexpr DWORD DIDEVTYPE_KEYBOARD = 3;
inline constexpr DWORD DIDEVTYPE_MOUSE = 2;
inline constexpr DWORD DIDEVTYPE_JOYSTICK = 4;
inline constexpr DWORD DIEDFL_ALLDEVICES = 0x0;
inline constexpr DWORD DIEDFL_ATTACHEDONLY = 0x1;
inline constexpr DWORD DIEDFL_FORCEFEEDBACK = 0x100;
inline constexpr BOOL DIENUM_STOP = 0;
inline constexpr BOOL DIENUM_CONTINUE = 1;

// Device identity (580 bytes).
struct DIDEVICEINSTANCEA {
    DWORD dwSize;
    GUID guidInstance;
    GUID guidProduct;
    DWORD dwDevType; // low byte: DIDEVTYPE_*
    char tszInstanceName[260];
    char tszProductName[260];
    GUID guidFFDriver; // zero without force feedback
    WORD wUsagePage;
    WORD wUsage;
};
static_assert(sizeof(DIDEVICEINSTANCEA) == 580, "device instance record is 580 bytes");

using LPDIENUMDEVICESCALLBACKA = BOOL (*)(const DIDEVICEINSTANCEA* instance, void* ref);

// Data formats: the device reads only which of the three it was given.
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize; // bytes of the state record
    DWORD dwNumObjs;
    const void* rgodf;
};
extern const DIDATAFORMAT c_dfDIKeyboard; // 256 bytes, bit 7 of a byte: key down
extern const DIDATAFORMAT c_dfDIMouse2;   // DIMOUSESTATE2
extern const DIDATAFORMAT c_dfDIJoystick; // DIJOYSTATE

struct DIMOUSESTATE2 {
    LONG lX, lY, lZ; // motion since the last read (mickeys = pixels here)
    BYTE rgbButtons[8];
};
static_assert(sizeof(DIMOUSESTATE2) == 20, "mouse record is 20 bytes");

struct DIJOYSTATE {
    LONG lX, lY, lZ; // axes in their property ranges
    LONG lRx, lRy, lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];    // hundredths of a degree clockwise from north; 0xFFFFFFFF centred
    BYTE rgbButtons[32]; // bit 7 down
};
static_assert(sizeof(DIJOYSTATE) == 80, "joystick record is 80 bytes");

inline constexpr DWORD DIJOFS_X = 0;
inline constexpr DWORD DIJOFS_Y = 4;
inline constexpr DWORD DIJOFS_Z = 8;
inline constexpr DWORD DIJOFS_RX = 12;
inline constexpr DWORD DIJOFS_RY = 16;
inline constexpr DWORD DIJOFS_RZ = 20;
inline constexpr DWORD DIJOFS_SLIDER0 = 24;
inline constexpr DWORD DIJOFS_SLIDER1 = 28;

// Properties.  A property id names the property; the header says how the
// object is addressed (whole device, or an axis by its offset).
using DIPROPID = std::uintptr_t;
inline constexpr DIPROPID DIPROP_BUFFERSIZE = 1; // DIPROPDWORD, whole device
inline constexpr DIPROPID DIPROP_RANGE = 4;      // DIPROPRANGE, per axis
inline constexpr DIPROPID DIPROP_DEADZONE = 5;   // DIPROPDWORD, per axis, 0..10000

inline constexpr DWORD DIPH_DEVICE = 0;
inline constexpr DWORD DIPH_BYOFFSET = 1;

struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj; // axis offset with DIPH_BYOFFSET, 0 with DIPH_DEVICE
    DWORD dwHow;
};
struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};
struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};

// One buffered event.
struct DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
};

// Force-feedback commands are accepted and change nothing.
inline constexpr DWORD DISFFC_RESET = 0x1;
inline constexpr DWORD DISFFC_STOPALL = 0x2;

class IDirectInputDevice7A : public IUnknown {
public:
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) = 0;
    virtual HRESULT GetProperty(DIPROPID property, DIPROPHEADER* header) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT Poll() = 0;
    virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
    // Up to *count events since the last call (count 0 with DI_OK when none).
    virtual HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA* data, DWORD* count, DWORD flags) = 0;
    virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) = 0;
    virtual HRESULT SendForceFeedbackCommand(DWORD command) = 0;
};

class IDirectInput7A : public IUnknown {
public:
    virtual HRESULT CreateDeviceEx(REFGUID device, REFIID iid, void** out, IUnknown* outer) = 0;
    virtual HRESULT EnumDevices(DWORD deviceType, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD flags) = 0;
};

// Version must be 0x0700 or above and the id IID_IDirectInput7A.
HRESULT DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, void** out, IUnknown* outer);
