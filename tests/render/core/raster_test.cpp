/*
 * Runs the raster functions against a driver whose function table has been filled with fakes, so
 * the tests see both the library's own state and what reaches the driver. The fixture empties the
 * shared log and refusal list, runs the base set-up and then overwrites the table. From there each
 * fake appends its call to the log and looks up its slot in the refusal list to choose between 0
 * and 1. Tests drive the library by editing that list and read the result from the log, the raster
 * records and a plugin construction count.
 */
#include "render/core/raster.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "render/core/core.h"
#include "tests/render/core/test_engine.h"

namespace {

// A stand-in for the driver's raster functions: records each call and
// refuses the slots it is told to.
struct StdCall {
    std::int32_t slot;
    void* out;
    void* in;
    std::int32_t number;
};
// Calls are kept in the order they were made. Tests empty the log in mid-body when they want to
// look only at what a later step sends.
std::vector<StdCall> calls;
std::vector<std::int32_t> refusedSlots;
std::int32_t levelsToReport = 4;

// The arguments of a driver function do not say which slot was called, so the slot is a template
// parameter and each table entry gets its own instance.
template <std::int32_t Slot>
int FakeStd(void* out, void* in, std::int32_t number)
{
    // Recorded before the refusal check, so a refused call still shows up in the log.
    calls.push_back({Slot, out, in, number});
    for (std::int32_t s : refusedSlots) {
        if (s == Slot) {
            return 0;
        }
    }
    // Only this slot's instance may write through out as an integer; the other slots leave it
    // alone.
    if constexpr (Slot == grSTDFUNCRASTERGETMIPLEVELS) {
        *static_cast<std::int32_t*>(out) = levelsToReport;
    }
    // Plays the driver's part in creation by splitting the flag word: the masked low bits become
    // the type, and bits 8 to 15 become the format byte.
    if constexpr (Slot == grSTDFUNCRASTERCREATE) {
        auto* r = static_cast<GrRaster*>(in);
        r->cType = static_cast<std::uint8_t>(number & grRASTERTYPEMASK);
        r->cFormat = static_cast<std::uint8_t>(number >> 8);
    }
    return 1;
}

// The fold assigns one fake per number in the sequence, from slot 0 up to grSTDFUNCCOUNT - 1.
template <std::int32_t... Slots>
void InstallFakes(std::integer_sequence<std::int32_t, Slots...>)
{
    ((GrEngine()->stdFunc[Slots] = FakeStd<Slots>), ...);
}

// Raised by the plugin constructor and lowered by its destructor, so zero means the two are in
// balance.
std::int32_t pluginConstructed = 0;
std::int32_t rasterPluginOffset = -1;

class RasterTest : public EngineTest {
protected:
    // Adds a four-byte plugin field to rasters. Its constructor writes a recognisable value at the
    // assigned offset, and there is no copy callback.
    void RegisterPlugins() override
    {
        rasterPluginOffset = GrRasterRegisterPlugin(
            4, 0x7F01,
            [](void* object, std::int32_t offset, std::int32_t) -> void* {
                *reinterpret_cast<std::int32_t*>(static_cast<char*>(object) + offset) = 0x1234;
                ++pluginConstructed;
                return object;
            },
            [](void* object, std::int32_t, std::int32_t) -> void* {
                --pluginConstructed;
                return object;
            },
            nullptr);
    }
    void SetUp() override
    {
        calls.clear();
        refusedSlots.clear();
        pluginConstructed = 0;
        EngineTest::SetUp();
        // Comes after the base set-up so that the fakes are the last thing written to the table.
        InstallFakes(std::make_integer_sequence<std::int32_t, grSTDFUNCCOUNT>{});
    }
    std::vector<StdCall> CallsTo(std::int32_t slot) const
    {
        std::vector<StdCall> found;
        for (const StdCall& c : calls) {
            if (c.slot == slot) {
                found.push_back(c);
            }
        }
        return found;
    }
};

TEST_F(RasterTest, CreateFillsTheRecordAndHandsItToTheDriverThenRunsPlugins)
{
    GrRaster* r = GrRasterCreate(64, 32, 16, grRASTERTYPETEXTURE | grRASTERFORMAT565);
    ASSERT_NE(r, nullptr);
    // A raster that is not part of another one is its own parent.
    EXPECT_EQ(r->parent, r);
    EXPECT_EQ(r->width, 64);
    EXPECT_EQ(r->height, 32);
    EXPECT_EQ(r->depth, 16);
    EXPECT_EQ(r->nOffsetX, 0);
    EXPECT_EQ(r->privateFlags, 0);
    EXPECT_EQ(r->cType, grRASTERTYPETEXTURE);
    // The flag word carries the format one byte higher, as 0x0200, and the fake driver shifts it
    // down.
    EXPECT_EQ(r->cFormat, 0x02);
    auto creates = CallsTo(grSTDFUNCRASTERCREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].in, r);
    EXPECT_EQ(creates[0].number, grRASTERTYPETEXTURE | grRASTERFORMAT565);
    // Plugin data lies behind the plain struct; a smaller offset would overlap the raster's own
    // fields.
    ASSERT_GE(rasterPluginOffset, static_cast<std::int32_t>(sizeof(GrRaster)));
    EXPECT_EQ(*reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(r) + rasterPluginOffset), 0x1234);
    EXPECT_EQ(pluginConstructed, 1);

    EXPECT_EQ(GrRasterDestroy(r), 1);
    EXPECT_EQ(pluginConstructed, 0);
    ASSERT_EQ(CallsTo(grSTDFUNCRASTERDESTROY).size(), 1u);
}

TEST_F(RasterTest, DriverRefusingCreateLeavesNothingBehind)
{
    refusedSlots = {grSTDFUNCRASTERCREATE};
    EXPECT_EQ(GrRasterCreate(8, 8, 32, grRASTERTYPENORMAL), nullptr);
    // Holds only if no plugin constructor is left without its destructor after the refusal.
    EXPECT_EQ(pluginConstructed, 0);
    // The fixture's tear-down checks that no block is left allocated.
}

// The base raster is current before anything is pushed and is never handed out by a pop. The nine
// pushes come on top of it.
TEST_F(RasterTest, ContextStackHoldsNinePushesAndRefusesTheTenthAndAnEmptyPop)
{
    GrRaster* base = GrRasterGetCurrentContext();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->cFlags, grRASTERDONTALLOCATE);
    EXPECT_EQ(GrRasterPopContext(), nullptr) << "popping with nothing pushed";
    EXPECT_EQ(GrRasterGetCurrentContext(), base);

    std::vector<GrRaster*> rasters;
    for (int i = 0; i < 10; ++i) {
        rasters.push_back(GrRasterCreate(4, 4, 32, grRASTERTYPECAMERA));
        ASSERT_NE(rasters.back(), nullptr);
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(GrRasterPushContext(rasters[i]), rasters[i]) << "push " << i;
        EXPECT_EQ(GrRasterGetCurrentContext(), rasters[i]);
    }
    EXPECT_EQ(GrRasterPushContext(rasters[9]), nullptr) << "tenth push must be refused";
    EXPECT_EQ(GrRasterGetCurrentContext(), rasters[8]);

    // Drops the pushes from the log, so calls.back() below can only come from a pop.
    calls.clear();
    for (int i = 8; i >= 0; --i) {
        EXPECT_EQ(GrRasterPopContext(), rasters[i]) << "pop " << i;
        // Popping entry 8 uncovers entry 7, and so on; popping entry 0 uncovers the base raster.
        GrRaster* expectedTop = i > 0 ? rasters[i - 1] : base;
        EXPECT_EQ(GrRasterGetCurrentContext(), expectedTop);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().slot, grSTDFUNCSETRASTERCONTEXT);
        EXPECT_EQ(calls.back().in, expectedTop) << "the new top is made current";
    }
    EXPECT_EQ(GrRasterPopContext(), nullptr);
    for (GrRaster* r : rasters) {
        GrRasterDestroy(r);
    }
}

TEST_F(RasterTest, DriverRefusingAContextLeavesTheStackAsItWas)
{
    GrRaster* r = GrRasterCreate(4, 4, 32, grRASTERTYPECAMERA);
    refusedSlots = {grSTDFUNCSETRASTERCONTEXT};
    EXPECT_EQ(GrRasterPushContext(r), nullptr);
    // The current raster is recognised as the base by its flag, which r was created without.
    EXPECT_EQ(GrRasterGetCurrentContext()->cFlags, grRASTERDONTALLOCATE);
    GrRasterDestroy(r);
}

TEST_F(RasterTest, ClearNeedsAPushedContext)
{
    // With only the base raster current, the clear fails in the library and the driver never hears
    // of it.
    EXPECT_EQ(GrRasterClear(0x00FF00FF), 0);
    EXPECT_EQ(TakeError().errorCode, grERRORNORASTERCONTEXT);
    EXPECT_TRUE(CallsTo(grSTDFUNCRASTERCLEAR).empty());

    GrRaster* r = GrRasterCreate(4, 4, 32, grRASTERTYPECAMERA);
    ASSERT_NE(GrRasterPushContext(r), nullptr);
    EXPECT_EQ(GrRasterClear(0x00FF00FF), 1);
    auto clears = CallsTo(grSTDFUNCRASTERCLEAR);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].number, 0x00FF00FF);
    GrRasterPopContext();
    GrRasterDestroy(r);
}

TEST_F(RasterTest, SubRasterOfASubRasterPointsAtTheTopAndSumsOffsets)
{
    GrRaster* top = GrRasterCreate(256, 256, 32, grRASTERTYPECAMERA);
    // Sub-rasters start with no size and no storage; the rectangle given to GrRasterSubRaster
    // supplies the size.
    GrRaster* mid = GrRasterCreate(0, 0, 0, grRASTERTYPECAMERA | grRASTERDONTALLOCATE);
    GrRaster* leaf = GrRasterCreate(0, 0, 0, grRASTERTYPECAMERA | grRASTERDONTALLOCATE);
    ASSERT_TRUE(top && mid && leaf);

    GrRect outer = {10, 20, 100, 80};
    ASSERT_EQ(GrRasterSubRaster(mid, top, &outer), mid);
    GrRect inner = {5, 7, 30, 40};
    ASSERT_EQ(GrRasterSubRaster(leaf, mid, &inner), leaf);
    EXPECT_EQ(mid->parent, top);
    EXPECT_EQ(leaf->parent, top);
    // Offsets are relative to the top raster: 10 + 5 = 15 across and 20 + 7 = 27 down. The size is
    // the inner rectangle's own.
    EXPECT_EQ(leaf->nOffsetX, 15);
    EXPECT_EQ(leaf->nOffsetY, 27);
    EXPECT_EQ(leaf->width, 30);
    EXPECT_EQ(leaf->height, 40);

    // A raster with its own storage cannot become a sub-raster.
    GrRaster* owning = GrRasterCreate(8, 8, 32, grRASTERTYPECAMERA);
    calls.clear();
    EXPECT_EQ(GrRasterSubRaster(owning, top, &inner), nullptr);
    EXPECT_TRUE(CallsTo(grSTDFUNCRASTERSUBRASTER).empty());

    // The sub-rasters go before the raster they point to.
    for (GrRaster* r : {leaf, mid, top, owning}) {
        GrRasterDestroy(r);
    }
}

TEST_F(RasterTest, LevelsLocksAndPaletteLocksGoToTheDriverWithTheirArguments)
{
    GrRaster* plain = GrRasterCreate(16, 16, 32, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
    GrRaster* mipped = GrRasterCreate(16, 16, 32, grRASTERTYPETEXTURE | grRASTERFORMAT8888 | grRASTERFORMATMIPMAP);
    calls.clear();
    EXPECT_EQ(GrRasterGetNumLevels(plain), 1);
    EXPECT_TRUE(calls.empty()) << "no mipmap bit: the driver is not asked";
    EXPECT_EQ(GrRasterGetNumLevels(mipped), levelsToReport);
    refusedSlots = {grSTDFUNCRASTERGETMIPLEVELS};
    // A driver refusal is reported as -1, which cannot be confused with a level count.
    EXPECT_EQ(GrRasterGetNumLevels(mipped), -1);
    refusedSlots.clear();

    calls.clear();
    GrRasterLock(mipped, 3, grRASTERLOCKREAD);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, grSTDFUNCRASTERLOCK);
    // Level and lock mode share one number, the level in the second byte: 3 << 8 plus a read mode
    // of 2 gives 0x302.
    EXPECT_EQ(calls[0].number, 0x302);

    // Set by hand to check that unlocking clears both palette bits and leaves the unrelated one.
    // The fake driver does not touch these flags, so the library must do it.
    mipped->privateFlags = grRASTERGAMMACORRECTED | grRASTERPALETTELOCKED | grRASTERPALETTELOCKEDWRITE;
    EXPECT_EQ(GrRasterUnlockPalette(mipped), mipped);
    EXPECT_EQ(mipped->privateFlags, grRASTERGAMMACORRECTED);

    GrRasterDestroy(plain);
    GrRasterDestroy(mipped);
}

} // namespace
