/*
 * Answers each feature test by reading CPUID afresh through a replaceable source and masking one
 * EDX bit or more; no result is cached, so a newly installed source counts from the next call.
 */
#include "render/d3d8/cpu.h"

#include "platform/win32/win32.h"

namespace {

constexpr GrCPUIdSource kPlatformSource = {Cpu_HasCpuid, Cpu_Id};

// Process lifetime: the processor the tests ask.
GrCPUIdSource source = kPlatformSource;

// EDX of a leaf, or 0 (every feature absent) without CPUID.
std::uint32_t FeatureBits(std::uint32_t leaf)
{
    if (!source.hasCpuid()) {
        return 0;
    }
    std::uint32_t regs[4] = {0, 0, 0, 0};
    source.cpuid(leaf, regs);
    return regs[3];
}

constexpr std::uint32_t kMMX = 1u << 23;
constexpr std::uint32_t kSSE = 1u << 25;
constexpr std::uint32_t kSSE2 = 1u << 26;
constexpr std::uint32_t k3DNow = 1u << 31;
constexpr std::uint32_t kExtendedBase = 0x80000000u;

} // namespace

// Copies the struct, so the caller's may go away afterwards, but its two functions must stay
// callable.
void GrCPUSetIdSource(const GrCPUIdSource* newSource) { source = newSource ? *newSource : kPlatformSource; }

int GrCPUHaveMMX() { return (FeatureBits(1) & kMMX) ? 1 : 0; }

int GrCPUHaveSSE() { return (FeatureBits(1) & (kSSE | kSSE2)) ? 1 : 0; }

int GrCPUHaveSSE2() { return (FeatureBits(1) & kSSE2) ? 1 : 0; }

int GrCPUHave3DNow()
{
    if (!source.hasCpuid()) {
        return 0;
    }
    std::uint32_t regs[4] = {0, 0, 0, 0};
    source.cpuid(kExtendedBase, regs);
    // EAX holds the highest extended leaf: 0x80000004 lets leaf 0x80000001 be read, while
    // 0x80000000 or less means its bits would be meaningless.
    if (regs[0] <= kExtendedBase) {
        return 0;
    }
    return (FeatureBits(kExtendedBase + 1) & k3DNow) ? 1 : 0;
}
