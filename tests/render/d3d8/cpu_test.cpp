// Processor feature tests over made-up processors.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/d3d8/cpu.h"

namespace {

struct FakeProcessor {
    bool hasCpuid;
    std::uint32_t leaf1Edx;
    std::uint32_t highestExtended; // EAX of leaf 0x80000000
    std::uint32_t extendedEdx;     // EDX of leaf 0x80000001
};

// The query functions are handed over as plain function pointers with no context argument, so the
// processor they describe and the log of leaves sit at file scope.
FakeProcessor fake;
std::vector<std::uint32_t> leavesAsked;

bool FakeHasCpuid() { return fake.hasCpuid; }

void FakeCpuid(std::uint32_t leaf, std::uint32_t regs[4])
{
    leavesAsked.push_back(leaf);
    // Any leaf not handled below reads as all zeros.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 1) {
        regs[3] = fake.leaf1Edx;
    } else if (leaf == 0x80000000u) {
        regs[0] = fake.highestExtended;
    } else if (leaf == 0x80000001u) {
        regs[3] = fake.extendedEdx;
    }
}

class CpuFeatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        const GrCPUIdSource source = {FakeHasCpuid, FakeCpuid};
        GrCPUSetIdSource(&source);
        leavesAsked.clear();
    }
    // Takes the made-up source out again, so that it does not outlast the test.
    void TearDown() override { GrCPUSetIdSource(nullptr); }
};

// Bit positions in EDX. The first three belong to leaf 1; NOW belongs to leaf 0x80000001.
constexpr std::uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26, NOW = 1u << 31;

TEST_F(CpuFeatures, EachTestReadsItsOwnBit)
{
    struct Case {
        const char* name;
        FakeProcessor cpu;
        int mmx, sse, sse2, now;
    };
    // The SSE2 bit alone also counts as SSE. 3DNow! needs the highest extended leaf to be at least
    // 0x80000001, so its bit is ignored when 0x80000000 or 5 is reported.
    const Case cases[] = {
        {"no CPUID at all", {false, MMX | SSE | SSE2, 0x80000008u, NOW}, 0, 0, 0, 0},
        {"bare CPUID", {true, 0, 0x80000008u, 0}, 0, 0, 0, 0},
        {"MMX only", {true, MMX, 0x80000000u, 0}, 1, 0, 0, 0},
        {"MMX and SSE", {true, MMX | SSE, 0x80000001u, 0}, 1, 1, 0, 0},
        {"SSE2 without the SSE bit", {true, SSE2, 0x80000001u, 0}, 0, 1, 1, 0},
        {"everything", {true, MMX | SSE | SSE2, 0x80000001u, NOW}, 1, 1, 1, 1},
        {"3DNow! bit but no extended leaf", {true, MMX, 0x80000000u, NOW}, 1, 0, 0, 0},
        {"extended range not reported", {true, MMX, 0x00000005u, NOW}, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        fake = c.cpu;
        EXPECT_EQ(GrCPUHaveMMX(), c.mmx) << c.name;
        EXPECT_EQ(GrCPUHaveSSE(), c.sse) << c.name;
        EXPECT_EQ(GrCPUHaveSSE2(), c.sse2) << c.name;
        EXPECT_EQ(GrCPUHave3DNow(), c.now) << c.name;
    }
}

TEST_F(CpuFeatures, ExtendedLeafIsNotAskedWhenTheHighestIsTheBase)
{
    fake = {true, 0, 0x80000000u, NOW};
    EXPECT_EQ(GrCPUHave3DNow(), 0);
    // The whole log is compared, so the order and the number of queries matter too: the highest
    // leaf is asked for first, and 0x80000001 only if it exists.
    EXPECT_EQ(leavesAsked, (std::vector<std::uint32_t>{0x80000000u}));

    leavesAsked.clear();
    fake.highestExtended = 0x80000001u;
    EXPECT_EQ(GrCPUHave3DNow(), 1);
    EXPECT_EQ(leavesAsked, (std::vector<std::uint32_t>{0x80000000u, 0x80000001u}));
}

TEST_F(CpuFeatures, NoCpuidMeansNoQueries)
{
    // Every feature bit is set, yet no leaf may be asked for: CPUID must not be executed on a
    // processor that lacks it.
    fake = {false, MMX | SSE | SSE2, 0x80000001u, NOW};
    GrCPUHaveMMX();
    GrCPUHaveSSE();
    GrCPUHaveSSE2();
    GrCPUHave3DNow();
    EXPECT_TRUE(leavesAsked.empty());
}

} // namespace
