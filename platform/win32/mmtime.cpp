// The multimedia clock with its timer periods, the performance counter, the
// time-stamp counter, and processor control (x87 control word, MXCSR, CPUID).
#include <time.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Left undefined on other processors, where the preprocessor reads it as 0 and the fallback
// branches below are compiled.
#define VOST_X86 1
#endif

#include "platform/win32/win32.h"
#include "platform/win32/win32_local.h"

using plat::detail::State;
using plat::detail::Win32;

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

// The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
std::uint64_t MonotonicNs()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

#if !VOST_X86
// Without an x87 unit the words are kept here so get/set round-trips hold.
std::uint16_t g_x87ControlWord = 0x037F;
std::uint32_t g_mxcsr = 0x1F80;
#endif

} // namespace

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size)
{
    // A larger size is accepted, a smaller one is refused before anything is written.
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

// Begin and end are counted per period: an end without its begin fails, as
// it does on Windows.
MMRESULT timeBeginPeriod(UINT period)
{
    auto& s = Win32();
    if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
    // Periods 1 to 16 have a fixed slot at period - 1, so 16 uses slot 15. The range check above
    // must come first, because period 0 would index before the array.
    if (period <= 16) {
        ++s.timerPeriods[period - 1];
        return TIMERR_NOERROR;
    }
    for (auto& p : s.otherPeriods) {
        if (p.first == period) {
            ++p.second;
            return TIMERR_NOERROR;
        }
    }
    // First begin of this longer period. Its entry is never erased: timeEndPeriod takes the count
    // down to 0 and a later begin finds the entry again.
    s.otherPeriods.emplace_back(period, 1);
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period)
{
    auto& s = Win32();
    if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
    if (period <= 16) {
        if (s.timerPeriods[period - 1] == 0) return TIMERR_NOCANDO;
        --s.timerPeriods[period - 1];
        return TIMERR_NOERROR;
    }
    for (auto& p : s.otherPeriods) {
        // An entry whose count is back at 0 does not match, so the loop runs out and the unmatched
        // end fails.
        if (p.first == period && p.second > 0) {
            --p.second;
            return TIMERR_NOERROR;
        }
    }
    return TIMERR_NOCANDO;
}

// Reads the same back-end clock that stamps queued messages, so the two can be compared.
DWORD timeGetTime() { return plat::CurrentBackend().ClockMs(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) return FALSE;
    count->QuadPart = static_cast<std::int64_t>(MonotonicNs());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) return FALSE;
    // Must agree with the unit of MonotonicNs: one count is one nanosecond.
    frequency->QuadPart = 1000000000;
    return TRUE;
}

std::uint64_t ReadTimeStampCounter()
{
#if VOST_X86
    return __rdtsc();
#else
    return MonotonicNs();
#endif
}

// ---------------------------------------------------------------------------
std::uint16_t Cpu_StoreX87ControlWord()
{
#if VOST_X86
    std::uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
#else
    return g_x87ControlWord;
#endif
}

void Cpu_LoadX87ControlWord(std::uint16_t controlWord)
{
#if VOST_X86
    __asm__ __volatile__("fldcw %0" : : "m"(controlWord));
#else
    g_x87ControlWord = controlWord;
#endif
}

void Cpu_ClearX87Exceptions()
{
#if VOST_X86
    __asm__ __volatile__("fnclex");
#endif
}

void Cpu_SetX87Precision(int precisionField)
{
    // fldcw is a waiting instruction, so an unmasked exception still pending would be raised
    // there. Clearing comes first to prevent that.
    Cpu_ClearX87Exceptions();
    const std::uint16_t cw = Cpu_StoreX87ControlWord();
    // Only bits 8-9 change; masks and rounding stay. With 0x037F in the register, field 2 gives
    // 0x027F and field 0 gives 0x007F. The & 3 keeps a larger argument out of the rounding bits.
    Cpu_LoadX87ControlWord(
        static_cast<std::uint16_t>((cw & ~0x0300u) | ((static_cast<unsigned>(precisionField) & 3u) << 8)));
}

std::uint32_t Cpu_GetMxcsr()
{
#if VOST_X86
    return _mm_getcsr();
#else
    return g_mxcsr;
#endif
}

void Cpu_SetMxcsr(std::uint32_t mxcsr)
{
#if VOST_X86
    _mm_setcsr(mxcsr);
#else
    g_mxcsr = mxcsr;
#endif
}

bool Cpu_HasCpuid()
{
#if defined(__x86_64__)
    return true; // every x86-64 processor has it
#elif defined(__i386__)
    // On 32-bit x86 this helper tests the EFLAGS ID bit itself and returns 0 when CPUID is absent.
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

void Cpu_Id(std::uint32_t leaf, std::uint32_t regs[4])
{
    // Zeroed first, so a leaf above the processor's maximum, or a build without CPUID, yields four
    // zeros.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if VOST_X86
    // Basic and extended leaves each have their own maximum. The mask picks the range: leaf
    // 0x80000004 is checked against the maximum reported for 0x80000000.
    const unsigned top = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    if (top >= leaf) __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
    if (leaf == 1 && State().options.forceSseOff) regs[3] &= ~((1u << 25) | (1u << 26));
#else
    (void)leaf;
#endif
}
