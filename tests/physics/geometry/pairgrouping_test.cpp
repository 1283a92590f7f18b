/*
 * Checks phPairGrouping, which splits a list of element pairs into groups joined through shared
 * elements and hands the groups out one at a time as pair indices. A test calls build with the
 * pairs and an element count, then draws with nextGroup until it returns false; drawAll does that
 * draining. Expected results come from small hand-worked lists and from groupsBySearch, an
 * independent search run on random graphs. The comparison is exact, so the order of groups and of
 * indices inside a group matters as well as the membership.
 */
#include "physics/geometry/pairgrouping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

using Pair = phPairGrouping::Pair;
using Groups = std::vector<std::vector<int32_t>>;

Groups drawAll(phPairGrouping& grouping)
{
    Groups groups;
    phPairGrouping::IndexList group;
    while (grouping.nextGroup(group)) groups.emplace_back(group.begin(), group.end());
    return groups;
}

// Reference: connected components of the element graph by breadth-first
// search, then the pairs of each component in pair order, components ordered
// by their first pair.
Groups groupsBySearch(const std::vector<Pair>& pairs, int32_t elements)
{
    std::vector<std::vector<int32_t>> adjacent(static_cast<size_t>(elements));
    // Each pair is entered in both directions. Element numbers must lie below `elements` here,
    // since the vectors are indexed without a check.
    for (const Pair& p : pairs) {
        adjacent[static_cast<size_t>(p.a)].push_back(p.b);
        adjacent[static_cast<size_t>(p.b)].push_back(p.a);
    }
    std::vector<int32_t> component(static_cast<size_t>(elements), -1);
    int32_t next = 0;
    for (int32_t start = 0; start < elements; ++start) {
        if (component[static_cast<size_t>(start)] >= 0) continue;
        std::vector<int32_t> queue{start};
        component[static_cast<size_t>(start)] = next;
        // Indexed loop, because push_back inside it may reallocate the queue and would invalidate
        // iterators.
        for (size_t i = 0; i < queue.size(); ++i)
            for (int32_t n : adjacent[static_cast<size_t>(queue[i])])
                if (component[static_cast<size_t>(n)] < 0) {
                    component[static_cast<size_t>(n)] = next;
                    queue.push_back(n);
                }
        ++next;
    }
    Groups groups;
    std::vector<int32_t> groupOfComponent(static_cast<size_t>(next), -1);
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Looking up p.a is enough, because both ends of a pair are in the same component.
        // Elements without pairs have a component number too but never open a group.
        const int32_t c = component[static_cast<size_t>(pairs[i].a)];
        int32_t& g = groupOfComponent[static_cast<size_t>(c)];
        if (g < 0) {
            g = static_cast<int32_t>(groups.size());
            groups.emplace_back();
        }
        groups[static_cast<size_t>(g)].push_back(static_cast<int32_t>(i));
    }
    return groups;
}

TEST(PairGrouping, HandWorkedLists)
{
    struct Case {
        const char* name;
        std::vector<Pair> pairs;
        int32_t elements;
        Groups expected;
    };
    const Case cases[] = {
        {"chain joined by the last pair", {{0, 1}, {2, 3}, {1, 2}}, 4, {{0, 1, 2}}},
        {"two separate pairs", {{0, 1}, {2, 3}}, 4, {{0}, {1}}},
        {"no pairs", {}, 5, {}},
        {"repeated pair and a self pair", {{3, 3}, {1, 2}, {2, 1}}, 4, {{0}, {1, 2}}},
        {"second group interleaved", {{0, 1}, {4, 5}, {1, 2}, {5, 6}, {2, 0}}, 7, {{0, 2, 4}, {1, 3}}},
        {"index beyond the element count widens the range", {{0, 9}, {9, 2}}, 3, {{0, 1}}},
    };
    for (const Case& c : cases) {
        phPairGrouping grouping;
        grouping.build(c.pairs, c.elements);
        EXPECT_EQ(drawAll(grouping), c.expected) << c.name;
        // Filled beforehand, so the emptiness check below proves that a refused draw clears the
        // list.
        phPairGrouping::IndexList after{7};
        EXPECT_FALSE(grouping.nextGroup(after)) << c.name;
        EXPECT_TRUE(after.empty()) << c.name;
    }
}

TEST(PairGrouping, RootsAreFlattenedAfterBuild)
{
    phPairGrouping grouping;
    const std::vector<Pair> pairs{{0, 1}, {2, 3}, {1, 2}, {5, 6}};
    grouping.build(pairs, 8);
    const int32_t joined = grouping.rootOf(0);
    for (int32_t e : {1, 2, 3}) EXPECT_EQ(grouping.rootOf(e), joined);
    EXPECT_EQ(grouping.rootOf(5), grouping.rootOf(6));
    EXPECT_NE(grouping.rootOf(5), joined);
    // Elements 4 and 7 occur in no pair and must stay their own roots.
    EXPECT_EQ(grouping.rootOf(4), 4);
    EXPECT_EQ(grouping.rootOf(7), 7);
}

TEST(PairGrouping, RandomGraphsMatchBreadthFirstComponents)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        // Gives 1 to 40 elements and 0 to 59 pairs, so empty lists, self pairs and repeated pairs
        // can occur.
        const int32_t elements = 1 + static_cast<int32_t>(rng() % 40);
        const size_t pairCount = rng() % 60;
        std::uniform_int_distribution<int32_t> pick(0, elements - 1);
        std::vector<Pair> pairs;
        for (size_t i = 0; i < pairCount; ++i) pairs.push_back({pick(rng), pick(rng)});

        phPairGrouping grouping;
        grouping.build(pairs, elements);
        ASSERT_EQ(drawAll(grouping), groupsBySearch(pairs, elements)) << "round " << round;
    }
}

TEST(PairGrouping, RebuildStartsAfresh)
{
    phPairGrouping grouping;
    grouping.build(std::vector<Pair>{{0, 1}, {1, 2}}, 3);
    phPairGrouping::IndexList group;
    ASSERT_TRUE(grouping.nextGroup(group));
    // The first build joined 1 and 2. If that link survived, the new pairs {0, 1} and {2, 3} would
    // come out as one group {0, 1} instead of two.
    grouping.build(std::vector<Pair>{{0, 1}, {2, 3}}, 4);
    EXPECT_EQ(drawAll(grouping), (Groups{{0}, {1}}));
}

} // namespace
