// The statement reference against the code: every first word that the
// dispatcher and the math statements carry out, every term family of the
// registry with its `use` words, and every word of the dump statement has an
// entry in docs/. An entry is a heading that names the word in backquotes
// ("### `bond`, `mmbond`, `hobond`: bonds"); a dump word W is named as
// "`dump W`". The words come from the code's own tables, so a keyword added
// without its entry fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "interpreter/eval.h"
#include "interpreter/math.h"
#include "terms/term_index.h"

namespace {

// The backquoted names in the headings of every page of the reference.
std::set<std::string> entry_names() {
    std::set<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(ORVA_DOCS_DIR)) {
        if (file.path().extension() != ".md") continue;
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] != '#') continue;
            for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
                const size_t close = line.find('`', open + 1);
                if (close == std::string::npos) break;
                names.insert(line.substr(open + 1, close - open - 1));
                open = close + 1;
            }
        }
    }
    return names;
}

const std::set<std::string>& entries() {
    static const std::set<std::string> names = entry_names();
    return names;
}

bool has_entry(const std::string& name) { return entries().count(name) > 0; }

TEST(Reference, HasEntries) { EXPECT_GT(entries().size(), 0u) << "no entries in " << ORVA_DOCS_DIR; }

TEST(Reference, EveryKeywordOfTheDispatcherHasAnEntry) {
    const std::vector<std::string> keywords = dispatch_keywords();
    ASSERT_FALSE(keywords.empty());
    for (const std::string& k : keywords) EXPECT_TRUE(has_entry(k)) << "statement " << k << " has no entry";
}

TEST(Reference, EveryMathOperationHasAnEntry) {
    const std::vector<std::string> operations = math_operations();
    ASSERT_FALSE(operations.empty());
    for (const std::string& k : operations)
        EXPECT_TRUE(has_entry(k)) << "math statement " << k << " has no entry";
}

TEST(Reference, EveryTermFamilyAndUseWordHasAnEntry) {
    for (const term_family* t = term_families_begin(); t != term_families_end(); ++t) {
        EXPECT_TRUE(has_entry(t->name)) << "term family " << t->name << " has no entry";
        for (const term_routines& use : t->uses) {
            if (use.word) {
                EXPECT_TRUE(has_entry(use.word)) << "use word " << use.word << " has no entry";
            }
        }
    }
}

TEST(Reference, EveryDumpWordHasAnEntry) {
    const std::vector<std::string> words = dump_words();
    ASSERT_FALSE(words.empty());
    for (const std::string& w : words) EXPECT_TRUE(has_entry("dump " + w)) << "dump " << w << " has no entry";
}

}  // namespace
