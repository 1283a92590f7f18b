// Processor control: the x87 control word and precision field, MXCSR
// flush-to-zero (checked by their effect on arithmetic), CPUID and the
// forced-off SSE bits, and the counters.
#include <gtest/gtest.h>

#include "platform/headless/testing.h"
#include "platform/win32/win32.h"

namespace {

// Restores the control words a test changed.
class Processor : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        savedCw_ = Cpu_StoreX87ControlWord();
        savedCsr_ = Cpu_GetMxcsr();
    }
    void TearDown() override
    {
        Cpu_LoadX87ControlWord(savedCw_);
        Cpu_SetMxcsr(savedCsr_);
    }
    std::uint16_t savedCw_ = 0;
    std::uint32_t savedCsr_ = 0;
};

TEST_F(Processor, ControlWordRoundTripsAndPrecisionFieldIsWritten)
{
    // The renderer's setting: precision 0 (24-bit), the six exceptions masked.
    const std::uint16_t render = static_cast<std::uint16_t>((savedCw_ & ~0x300) | 0x3F);
    Cpu_LoadX87ControlWord(render);
    EXPECT_EQ(Cpu_StoreX87ControlWord(), render);
    for (int field = 0; field < 4; ++field) {
        Cpu_SetX87Precision(field);
        const std::uint16_t cw = Cpu_StoreX87ControlWord();
        EXPECT_EQ((cw >> 8) & 3, field);
        EXPECT_EQ(cw & ~0x300, render & ~0x300) << "other bits kept";
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST_F(Processor, PrecisionFieldRoundsExtendedArithmetic)
{
    // 1 + 2^-30 needs 31 mantissa bits: kept at 64-bit precision, lost at 24.
    volatile long double one = 1.0L;
    volatile long double tiny = 1.0L / (1u << 30);
    Cpu_SetX87Precision(3);
    volatile long double wide = one + tiny;
    Cpu_SetX87Precision(0);
    volatile long double narrow = one + tiny;
    Cpu_LoadX87ControlWord(savedCw_);
    EXPECT_NE(wide, 1.0L);
    EXPECT_EQ(narrow, 1.0L);
}

TEST_F(Processor, FlushToZeroDropsDenormalResults)
{
    volatile float small = 1e-30f;
    volatile float factor = 1e-10f; // product 1e-40 is below FLT_MIN (1.18e-38)
    Cpu_SetMxcsr(savedCsr_ & ~CPU_MXCSR_FLUSH_TO_ZERO);
    volatile float kept = small * factor;
    Cpu_SetMxcsr(savedCsr_ | CPU_MXCSR_FLUSH_TO_ZERO);
    EXPECT_EQ(Cpu_GetMxcsr() & CPU_MXCSR_FLUSH_TO_ZERO, CPU_MXCSR_FLUSH_TO_ZERO);
    volatile float flushed = small * factor;
    Cpu_SetMxcsr(savedCsr_);
    EXPECT_GT(kept, 0.0f);
    EXPECT_EQ(flushed, 0.0f);
}

TEST_F(Processor, CpuidReportsSseUnlessForcedOff)
{
    ASSERT_TRUE(Cpu_HasCpuid());
    std::uint32_t r[4];
    Cpu_Id(0, r);
    EXPECT_GE(r[0], 1u); // highest standard leaf
    Cpu_Id(1, r);
#if defined(__x86_64__)
    EXPECT_NE(r[3] & (1u << 25), 0u); // every x86-64 processor has SSE and SSE2
    EXPECT_NE(r[3] & (1u << 26), 0u);
#endif
    const std::uint32_t edx = r[3];
    plat::test::SetForceSseOff(true);
    Cpu_Id(1, r);
    EXPECT_EQ(r[3] & ((1u << 25) | (1u << 26)), 0u);
    EXPECT_EQ(r[3] | (1u << 25) | (1u << 26), edx | (1u << 25) | (1u << 26)) << "other bits kept";
}
#endif

TEST(Counters, PerformanceAndTimeStampCountersAdvance)
{
    LARGE_INTEGER f{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    const std::uint64_t t0 = ReadTimeStampCounter();
    QueryPerformanceCounter(&a);
    volatile double x = 1.0;
    for (int i = 0; i < 1000; ++i) x = x * 1.0000001;
    QueryPerformanceCounter(&b);
    const std::uint64_t t1 = ReadTimeStampCounter();
    EXPECT_GT(b.QuadPart, a.QuadPart);
    EXPECT_GT(t1, t0);
}

} // namespace
