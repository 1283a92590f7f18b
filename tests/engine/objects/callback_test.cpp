// The named-callback registry: names found without regard to letter case,
// the first registration of a name kept, unregistered and empty names
// finding nothing.
#include "engine/objects/callback.h"

#include <gtest/gtest.h>

#include "tests/engine/physics/physics_fixture.h"

namespace {

// The tests only compare the addresses that lookups return, so these two callbacks stand for the
// first and the later registration; their differing bodies keep a linker that folds identical
// functions from giving both one address.
int32_t First(void*, void*, uintptr_t) { return 1; }
int32_t Second(void*, void*, uintptr_t) { return 2; }

class CallbackTest : public physicstest::PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        Callback_InitRegistry();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, so the registry goes before the base fixture.
        Callback_ShutdownRegistry();
        PhysicsTest::TearDown();
    }
};

TEST_F(CallbackTest, NamesAreFoundWithoutRegardToCaseAndTheFirstRegistrationWins)
{
    Callback_Register("AnimPath_Update", First);
    // Differs from the name above only in case but brings another function, so an overwrite would
    // make the first two cases return Second.
    Callback_Register("ANIMPATH_UPDATE", Second);
    Callback_Register("AnimPath_Collision", Second);
    Callback_Register("", Second);
    Callback_Register(nullptr, Second);
    Callback_Register("Nothing", nullptr);

    struct Case {
        const char* name;
        ObjectCallback expected;
    } cases[] = {
        {"AnimPath_Update", First},
        {"animpath_update", First},
        {"AnimPath_Collision", Second},
        {"AnimPath_Destructor", nullptr},
        {"AnimPath _Update", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
        {"Nothing", nullptr},
    };
    // Streaming a null char pointer is undefined, hence the substitute text for the nullptr case.
    for (const Case& c : cases) EXPECT_EQ(Callback_Find(c.name), c.expected) << (c.name ? c.name : "(null)");
}

TEST_F(CallbackTest, NothingIsFoundWithoutARegistry)
{
    Callback_Register("Early", First);
    EXPECT_EQ(Callback_Find("Early"), First);
    Callback_ShutdownRegistry();
    EXPECT_EQ(Callback_Find("Early"), nullptr);
    // With no registry this must be harmless and leave nothing to find.
    Callback_Register("Late", First);
    EXPECT_EQ(Callback_Find("Late"), nullptr);
    // Also gives TearDown a registry to shut down.
    Callback_InitRegistry();
    EXPECT_EQ(Callback_Find("Early"), nullptr) << "a new registry starts empty";
}

} // namespace
