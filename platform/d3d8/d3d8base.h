// The handful of Windows-style scalar types and records the device's
// interface is written in.  Window handles are 32-bit words (zero = none).
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using HWND = uint32_t;
using ULONG = uint32_t;
using BYTE = uint8_t;

struct RECT {
    int32_t left, top, right, bottom;
};

struct POINT {
    int32_t x, y;
};

struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};
