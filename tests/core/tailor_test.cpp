// Exclusion tailoring: adding and removing pairs, the full list, the counter.
#include <gtest/gtest.h>

#include "core/atoms.h"
#include "core/variable.h"
#include "tests/support/test_host.h"

namespace {

// Three atoms without exclusions between them. Each list already holds its own atom, so dontuse
// starts at 1 and the first added partner goes to entry 1.
class Tailor : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0 0 0 2 b 0 0 0 1; atom 0 0 0 3 c 0 0 0 1;");
    }
};

TEST_F(Tailor, ExcludeTwiceMakesOneEntryEach) {
    test_host::run("tailor exclude 1 2; tailor exclude 1 2; tailor exclude 2 1;");
    EXPECT_EQ(a_m_serial(1)->dontuse, 2);
    EXPECT_EQ(a_m_serial(2)->dontuse, 2);
    EXPECT_EQ(a_m_serial(1)->exkind[1], 1);
    // numtail counts pairs, not list entries or statements: three statements on one pair give 1.
    EXPECT_EQ(get_i_variable("numtail"), 1);
}

TEST_F(Tailor, IncludeRemovesAndClosesTheGap) {
    test_host::run("tailor exclude 1 2; tailor exclude 1 3; tailor include 2 1;");
    orvaATOM* a = a_m_serial(1);
    EXPECT_EQ(a->dontuse, 2);
    // Atom 1 listed itself, 2 and 3. Removing 2 moves atom 3 from entry 2 to entry 1 along with
    // its exkind, and the freed exkind is cleared.
    EXPECT_EQ(a_excluded(a, 1), a_m_serial(3));
    EXPECT_EQ(a->exkind[1], 1);
    EXPECT_EQ(a->exkind[2], 0);
    EXPECT_EQ(a_m_serial(2)->dontuse, 1);
    test_host::run("tailor include 2 3;");  // not excluded: nothing changes
    EXPECT_EQ(a_m_serial(3)->dontuse, 2);
    test_host::run("tailor include 3 3;");  // the atom's own entry is an entry too
    EXPECT_EQ(a_m_serial(3)->dontuse, 1);
    // Atom 3 listed itself and atom 1; with its own entry gone, atom 1 moves down to entry 0. Code
    // must not take entry 0 for the atom itself after such a statement.
    EXPECT_EQ(a_excluded(a_m_serial(3), 0), a);
}

TEST_F(Tailor, FullListStopsBeforeTheSearch) {
    orvaATOM* a = a_m_serial(1);
    orvaATOM* b = a_m_serial(2);
    // Filled by hand to make the lists one-sided, which the exclude statement would not do. Atom 1
    // is then full, and the statement must fail before it changes atom 2 or the counter.
    b->excluded[b->dontuse++] = a->index;  // atom 2 already lists atom 1
    while (a->dontuse < NEXCLUDE) a->excluded[a->dontuse++] = a_m_serial(3)->index;
    test_host::run("tailor exclude 1 2;");
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " cannot add an atom to the exclude list ");
    EXPECT_EQ(b->dontuse, 2);
    EXPECT_EQ(get_i_variable("numtail"), 0);

    // The second list full: the first list keeps its new entry, no count.
    test_host::reset();
    test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0 0 0 2 b 0 0 0 1;");
    a = a_m_serial(1);
    b = a_m_serial(2);
    while (b->dontuse < NEXCLUDE) b->excluded[b->dontuse++] = b->index;
    test_host::run("tailor exclude 1 2;");
    EXPECT_EQ(a->dontuse, 2);
    // The reset also cleared the error of the first half, so this one is from the second list.
    EXPECT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(get_i_variable("numtail"), 0);
}

TEST_F(Tailor, QabAndMissingAtoms) {
    test_host::run(
        "tailor qab 2 -0.4 1.0 2.0; tailor qab 9 1 1 1; tailor exclude 1 9; tailor include 9 1; tailor;");
    EXPECT_FLOAT_EQ(a_m_serial(2)->q, -0.4f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->b, 2.0f);
    // The messages come in statement order, which shows that the script goes on after each
    // failure. The bare tailor at the end accounts for the last two entries, one of them empty.
    const std::vector<std::string> expected = {
        " undefined atom in tailor_qab", " undefined atom in tailor_exclude", " undefined atom in tailor_include",
        " undefined tailor option ", ""};
    EXPECT_EQ(test_host::errors(), expected);
}

}  // namespace
