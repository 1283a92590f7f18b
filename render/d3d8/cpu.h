#pragma once
// Processor feature tests of the Direct3D 8 driver.  Each answers 1 or 0 and
// answers 0 on a processor without the CPUID instruction.

#include <cstdint>

int GrCPUHaveMMX();
int GrCPUHaveSSE(); // SSE or SSE2 reported: either bit counts
int GrCPUHaveSSE2();
int GrCPUHave3DNow();

// Where the tests read the processor from: whether CPUID exists, and one
// CPUID leaf into regs = {eax, ebx, ecx, edx}.  The platform's processor
// control answers by default; tests install a made-up processor.  Null
// restores the default.
struct GrCPUIdSource {
    bool (*hasCpuid)();
    void (*cpuid)(std::uint32_t leaf, std::uint32_t regs[4]);
};
void GrCPUSetIdSource(const GrCPUIdSource* source);
