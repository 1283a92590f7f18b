// The Windows-style scalar types and records the device's interface is
// written in: the platform's own (window handles are 32-bit words, zero =
// none) plus the few only the device uses.
#pragma once

#include <cstdint>

#include "platform/port/win32types.h"

using HRESULT = int32_t;
using INT = int32_t;

struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};
