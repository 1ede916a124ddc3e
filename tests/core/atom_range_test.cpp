// Walks over the atoms through ranges: creation order, no shared place, so
// walks nest, split into parts and leave the a_next cursor alone.
#include <gtest/gtest.h>

#include <vector>

#include "core/atoms.h"
#include "tests/support/test_host.h"

namespace {

// Each test starts from an empty store, so the creation order is that of its own script.
class AtomRange : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

std::vector<int> serials(atom_range r) {
    std::vector<int> out;
    for (orvaATOM* a : r) out.push_back(a->serial);
    return out;
}

TEST_F(AtomRange, EmptyStoreWalksNothing) {
    EXPECT_TRUE(all_atoms().empty());
    EXPECT_TRUE(serials(all_atoms()).empty());
    EXPECT_TRUE(all_atoms().begin() == all_atoms().end());
}

TEST_F(AtomRange, WalksInCreationOrderAndStartsAnywhere) {
    test_host::run(
        "atom 0 0 0 10 a 0 0 0 1; atom 0 0 0 30 b 0 0 0 1; atom 0 0 0 5 c 0 0 0 1;"
        "atom 1 1 1 30 d 0 0 0 1;");  // a redefinition keeps its place
    // Creation order, not serial order, which would give 5, 10, 30.
    EXPECT_EQ(serials(all_atoms()), (std::vector<int>{10, 30, 5}));
    EXPECT_EQ(serials(atom_range{a_m_serial(30)}), (std::vector<int>{30, 5}));
    EXPECT_EQ(serials(atom_range{a_m_serial(5)}), (std::vector<int>{5}));
    EXPECT_EQ(all_atoms().head, a_next(0));
}

TEST_F(AtomRange, SplitRangesCoverTheListOnce) {
    test_host::run(
        "atom 0 0 0 1 a 0 0 0 1; atom 0 0 0 2 b 0 0 0 1; atom 0 0 0 3 c 0 0 0 1;"
        "atom 0 0 0 4 d 0 0 0 1;");
    orvaATOM* mid = a_m_serial(3);
    // The second member is an exclusive end. front stops before atom 3, while back has no end
    // given and runs to the end of the list, so atom 3 is counted once.
    const atom_range front{all_atoms().head, mid}, back{mid};
    EXPECT_EQ(serials(front), (std::vector<int>{1, 2}));
    EXPECT_EQ(serials(back), (std::vector<int>{3, 4}));
    // Equal ends make an empty range even though mid is a real atom.
    EXPECT_TRUE((atom_range{mid, mid}).empty());
    EXPECT_TRUE(serials(atom_range{mid, mid}).empty());
}

TEST_F(AtomRange, WalksNestAndLeaveTheCursorAlone) {
    test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0 0 0 2 b 0 0 0 1; atom 0 0 0 3 c 0 0 0 1;");
    // a_next(0) puts the cursor on the first atom and a_next(1) steps it to the second, which is
    // the place the nested walks must not disturb.
    a_next(0);
    orvaATOM* second = a_next(1);
    std::vector<int> pairs;
    for (orvaATOM* i : all_atoms())
        for (orvaATOM* j : all_atoms()) pairs.push_back(10 * i->serial + j->serial);
    EXPECT_EQ(pairs, (std::vector<int>{11, 12, 13, 21, 22, 23, 31, 32, 33}));
    EXPECT_EQ(a_next(1), second->next);  // the cursor stayed on the second atom
}

}  // namespace
