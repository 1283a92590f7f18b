#include "physics/base/event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

int32_t first(phEvent* e)
{
    g_calls.push_back("first:" + std::to_string(e->type));
    return 0;
}
int32_t second(phEvent* e)
{
    g_calls.push_back("second:" + std::to_string(e->type));
    return 7; // ignored
}

// A pair record as the collision side builds it, on the stack.
class PairEvent : public phEvent {
public:
    PairEvent(int32_t type, int a, int b) : phEvent(type), a(a), b(b) {}
    int a, b;
};

TEST(PhysicsEvents, RegistryDeliversByTypeToEveryCallback)
{
    g_calls.clear();
    phEventRegistry* registry = phNew<phEventRegistry>(MEMCLASS_EVENT);
    registry->addCallback(first, PH_EVENT_COLLISION);
    registry->addCallback(second, PH_EVENT_COLLISION);
    registry->addCallback(second, PH_EVENT_PHANTOM);
    registry->addCallback(second, PH_EVENT_PHANTOM); // registered twice: called twice

    PairEvent collision(PH_EVENT_COLLISION, 1, 2);
    registry->handleEvent(&collision);
    // Both type-2 callbacks, in the order of their wrappers' addresses, which
    // the test cannot choose: compare as a set.
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_TRUE((g_calls == std::vector<std::string>{"first:2", "second:2"}) ||
                (g_calls == std::vector<std::string>{"second:2", "first:2"}));

    g_calls.clear();
    PairEvent overlap(PH_EVENT_PHANTOM, 3, 4);
    registry->dispatch(&overlap);
    EXPECT_EQ((std::vector<std::string>{"second:5", "second:5"}), g_calls);

    // Types without callbacks are ignored.
    g_calls.clear();
    PairEvent penetration(PH_EVENT_PENETRATION, 5, 6);
    registry->dispatch(&penetration);
    phEvent plain;
    EXPECT_EQ(PH_EVENT_BASE, plain.type);
    registry->dispatch(&plain);
    EXPECT_TRUE(g_calls.empty());
    delete registry; // frees every wrapper (the leak checker watches)
}

// Consumes penetration events; passes the rest on.
class PenetrationFilter : public phChainedEventListener {
public:
    using phChainedEventListener::phChainedEventListener;
    bool processEvent(phEvent* e) override
    {
        seen.push_back(e->type);
        return e->type == PH_EVENT_PENETRATION;
    }
    std::vector<int32_t> seen;
};

TEST(PhysicsEvents, ChainPassesOnWhatItDoesNotConsume)
{
    g_calls.clear();
    phEventRegistry registry;
    registry.addCallback(first, PH_EVENT_COLLISION);
    registry.addCallback(first, PH_EVENT_PENETRATION);
    PenetrationFilter* tail = phNew<PenetrationFilter>(MEMCLASS_EVENT, &registry);
    PenetrationFilter head(tail); // two links, then the registry

    PairEvent collision(PH_EVENT_COLLISION, 1, 2);
    PairEvent penetration(PH_EVENT_PENETRATION, 1, 2);
    head.handleEvent(&collision);
    head.handleEvent(&penetration);
    EXPECT_EQ((std::vector<int32_t>{2, 3}), head.seen);
    EXPECT_EQ((std::vector<int32_t>{2}), tail->seen); // the consumed event stopped at the head
    EXPECT_EQ(std::vector<std::string>{"first:2"}, g_calls);

    // At the end of a chain an unconsumed event is dropped.
    PenetrationFilter alone(nullptr);
    alone.handleEvent(&collision);
    EXPECT_EQ(std::vector<int32_t>{2}, alone.seen);
    EXPECT_EQ(1u, g_calls.size());
    delete tail;
}

} // namespace
