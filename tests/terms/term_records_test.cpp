// The state of each bonded term family lives in one record behind its
// accessor: the statements fill it, the old list-end names read the same
// list, a second statement for the same atoms updates in place where the
// family keeps a lookup, and the reset empties the record entirely.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "terms/abc.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/hybrid.h"
#include "terms/morse.h"
#include "terms/noel.h"
#include "terms/restrain.h"
#include "terms/term_index.h"
#include "terms/tether.h"
#include "terms/torsions.h"
#include "tests/support/test_host.h"

namespace {

constexpr const char* ATOMS =
    "atom 0 0 0 1 a 0 0 0 1; atom 1.5 0 0 2 b 0 0 0 1; atom 2 1.4 0 3 c 0 0 0 1; atom 3 1.6 1 4 d 0 0 0 1;";

template <class R>
int length(const R* r) {
    int n = 0;
    for (; r; r = r->next == r ? nullptr : r->next) n++;
    return n;
}

struct family_case {
    const char* name;
    const char* statement;   // run twice: the records it leaves
    int records_after_two;   // 1 where a repeat updates its record, 2 where it adds one
    const void* (*first)();  // the accessor's first record
    const void* (*alias)();  // the same through the old name
    int (*count)();          // records in the accessor's list
};

const family_case cases[] = {
    {"bond", "bond 1 2 1.5 300;", 2, [] { return (const void*)bonds().first; },
     [] { return (const void*)bond_first; }, [] { return length(bonds().first); }},
    {"angle", "angle 1 2 3 50 109.5;", 2, [] { return (const void*)angles().first; },
     [] { return (const void*)angle_first; }, [] { return length(angles().first); }},
    {"torsion", "torsion 1 2 3 4 2 3 0;", 2, [] { return (const void*)torsions().first; },
     [] { return (const void*)torsion_first; }, [] { return length(torsions().first); }},
    {"hybrid", "hybrid 1 2 3 4 10 0;", 2, [] { return (const void*)hybrids().first; },
     [] { return (const void*)hybrid_first; }, [] { return length(hybrids().first); }},
    {"morse", "morse 1 2 1.5 100 2;", 2, [] { return (const void*)morses().first; },
     [] { return (const void*)morse_first; }, [] { return length(morses().first); }},
    {"abc", "abc 1 2 3 100 109.5 0.1 1 1;", 2, [] { return (const void*)abcs().first; },
     [] { return (const void*)abc_first; }, [] { return length(abcs().first); }},
    {"noel", "noel 1 3 2 1 4 10 10;", 1, [] { return (const void*)noels().first; },
     [] { return (const void*)noel_first; }, [] { return length(noels().first); }},
    {"restrain", "restrain 1 4 2 10;", 1, [] { return (const void*)restrains().first; },
     [] { return (const void*)restrain_first; }, [] { return length(restrains().first); }},
    {"tether", "tether 2 10 1 1 1;", 1, [] { return (const void*)tethers().first; },
     [] { return (const void*)tether_first; }, [] { return length(tethers().first); }},
};

void PrintTo(const family_case& c, std::ostream* os) { *os << c.name; }

class TermRecords : public ::testing::TestWithParam<family_case> {
protected:
    void SetUp() override { test_host::reset(); }
};

TEST_P(TermRecords, AccessorHoldsTheListAndResetEmptiesIt) {
    const family_case& c = GetParam();
    const std::string twice = std::string(ATOMS) + c.statement + c.statement;
    test_host::run(twice);
    ASSERT_TRUE(test_host::errors().empty());
    EXPECT_NE(c.first(), nullptr);
    EXPECT_EQ(c.first(), c.alias());
    EXPECT_EQ(c.count(), c.records_after_two);

    terms_reset();
    EXPECT_EQ(c.first(), nullptr);
    EXPECT_EQ(c.alias(), nullptr);

    // After the reset no lookup remembers a freed record: the same statements
    // build the same list afresh.
    test_host::run(std::string(c.statement) + c.statement);
    EXPECT_EQ(c.count(), c.records_after_two);
    EXPECT_EQ(c.first(), c.alias());
}

INSTANTIATE_TEST_SUITE_P(Terms, TermRecords, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<family_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(TermRecordsWalk, BondWalkStartsAtTheHeadAfterReset) {
    test_host::reset();
    test_host::run(std::string(ATOMS) + "bond 1 2 1.5 300; bond 2 3 1.5 300; bond 3 4 1.5 300;");
    orvaATOM *a1, *a2;
    ASSERT_EQ(bond_next(0, &a1, &a2), 1);
    ASSERT_EQ(bond_next(1, &a1, &a2), 1);
    EXPECT_EQ(a1->serial, 2);
    bonds_reset();
    test_host::run("bond 4 1 1.5 300; bond 1 3 1.5 300;");
    // A walk that goes on without a start begins at the head of the new list.
    ASSERT_EQ(bond_next(1, &a1, &a2), 1);
    EXPECT_EQ(a1->serial, 4);
    EXPECT_EQ(bond_next(1, &a1, &a2), 0);
    EXPECT_EQ(a1->serial, 1);
}

}  // namespace
