// The keyframe toolkit's scheme registry (sixteen slots, one per type id,
// emptied when the engine closes) and its interpolators.
#include <gtest/gtest.h>

#include <cstdint>

#include "render/toolkit/gtanim.h"
#include "tests/render/core/test_engine.h"

namespace {

class AnimToolkit : public EngineTest {
protected:
    void RegisterPlugins() override { ASSERT_EQ(GtAnimPluginAttach(), 1); }

    static GtAnimInterpolatorInfo Scheme(std::int32_t type)
    {
        GtAnimInterpolatorInfo info{};
        info.typeID = type;
        info.interpKeyFrameSize = 4 * type;
        info.animKeyFrameSize = 8;
        return info;
    }

    void Reopen()
    {
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineClose(), 1);
        ASSERT_EQ(GrEngineOpen(&windowStandIn_), 1);
        ASSERT_EQ(GrEngineStart(), 1);
    }
};

TEST_F(AnimToolkit, TheRegistryHoldsSixteenSchemesOfDistinctTypes)
{
    for (std::int32_t type = 100; type < 116; ++type) {
        const GtAnimInterpolatorInfo info = Scheme(type);
        ASSERT_EQ(GtAnimRegisterInterpolationScheme(&info), 1) << "type " << type;
    }
    const GtAnimInterpolatorInfo seventeenth = Scheme(200);
    EXPECT_EQ(GtAnimRegisterInterpolationScheme(&seventeenth), 0);
    GrError e = TakeError();
    EXPECT_EQ(e.pluginID, 0x1B7);
    EXPECT_EQ(e.errorCode, 1) << "a full registry";
    // The sixteen stay: each of their types is still taken.
    const GtAnimInterpolatorInfo again = Scheme(100);
    EXPECT_EQ(GtAnimRegisterInterpolationScheme(&again), 0);
    EXPECT_EQ(TakeError().errorCode, 1) << "full is reported before a duplicate";

    Reopen();
    const GtAnimInterpolatorInfo first = Scheme(1);
    EXPECT_EQ(GtAnimRegisterInterpolationScheme(&first), 1) << "closing the engine empties the registry";
    EXPECT_EQ(GtAnimRegisterInterpolationScheme(&first), 0);
    e = TakeError();
    EXPECT_EQ(e.pluginID, 0x1B7);
    EXPECT_EQ(e.errorCode, 0) << "a type registered twice";
}

// A new interpolator has no animation (current key size -1), no callback
// time (-1), is its own parent and holds room for one key per node.
TEST_F(AnimToolkit, AnInterpolatorStartsWithoutAnimationAndHoldsOneKeyPerNode)
{
    GtAnimInterpolator* in = GtAnimInterpolatorCreate(5, 40);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->pCurrentAnim, nullptr);
    EXPECT_EQ(in->currentTime, 0.0f);
    EXPECT_EQ(in->animCallBackTime, -1.0f);
    EXPECT_EQ(in->maxInterpKeyFrameSize, 40);
    EXPECT_EQ(in->currentInterpKeyFrameSize, 40);
    EXPECT_EQ(in->currentAnimKeyFrameSize, -1);
    EXPECT_EQ(in->numNodes, 5);
    EXPECT_EQ(in->parentAnimation, in);
    EXPECT_EQ(in->keyFrameApplyCB, nullptr);
    auto* base = reinterpret_cast<std::uint8_t*>(in);
    EXPECT_EQ(static_cast<std::uint8_t*>(GtAnimInterpolatorGetKey(in, 4)), base + sizeof(GtAnimInterpolator) + 160);
    // The last key's bytes are the interpolator's (AddressSanitizer checks).
    static_cast<std::uint8_t*>(GtAnimInterpolatorGetKey(in, 4))[39] = 1;
    GtAnimInterpolatorDestroy(in);

    testMemory.failAfter = 0;
    EXPECT_EQ(GtAnimInterpolatorCreate(5, 40), nullptr);
    testMemory.failAfter = -1;
    EXPECT_EQ(TakeError().errorCode, static_cast<std::int32_t>(0x80000013u));
}

} // namespace
