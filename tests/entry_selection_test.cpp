// How ENTRY arguments and --index lists choose entries.
#include "entry_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(NamePattern, MatchesTheWholeNameShellStyle) {
    struct row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    for (const row& r : {
             row{"Amen", "Amen", true},
             row{"Amen", "Amen 2", false},
             row{"Psalm*", "Psalm 23", true},
             row{"*23", "Psalm 23", true},
             row{"*", "", true},
             row{"P*a*m", "Psalm", true},
             row{"P*x*m", "Psalm", false},
             row{"?men", "Amen", true},
             row{"?men", "men", false},
             row{"C?nt*", "C\xc3\xa2nt\xc4\x83ri", true}, // ? is one character, not one byte
             row{"C?nt?ri", "C\xe2nt\xe3ri", true},       // but one byte that is not UTF-8
             row{"C?nt", "C\xed\xa0\x80nt", false},       // a surrogate is three bytes, not one
             row{"[AB]men", "Bmen", true},
             row{"[!AB]men", "Bmen", false},
             row{"[^AB]men", "Cmen", true},
             row{"Psalm [0-9][0-9]", "Psalm 23", true},
             row{"Psalm [0-9]", "Psalm 23", false},
             row{"[]]", "]", true},
             row{"[a-]", "-", true},
             row{"[\xc3\xa0-\xc3\xbf]", "\xc3\xa2", true},
             row{"a\\*", "a*", true},
             row{"a\\*", "ab", false},
             row{"[unclosed", "[unclosed", true},
             row{"sub/*", "sub/x", true},
             row{"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
             // \xNN is one byte of the stored name, as list shows it.
             row{"C\\xe2nt\\xe3ri", "C\xe2nt\xe3ri", true},
             row{"C\\xE2nt*", "C\xe2nt\xe3ri", true},
             row{"C\\xc3\\xa2nt*", "C\xc3\xa2nt", true}, // the bytes of a UTF-8 character
             row{"back\\x5cslash*", "back\\slash", true},
             row{"\\x2a", "*", true}, // a byte, never a wildcard
             row{"\\x2a", "x", false},
             row{"[\\x00-\\x1f]*", "\x01tab", true},
             row{"\\xg1*", "xg1", true}, // not two hex digits: \ quotes the x
             row{"*\\x", "ax", true},
         }) {
        EXPECT_EQ(name_pattern(r.pattern).matches(r.name), r.matches) << r.pattern << " " << r.name;
    }
}

TEST(EntrySelection, ExactNamesAndShowingArguments) {
    EXPECT_EQ(exact_name("C\\xe2nt\\xE3ri"), "C\xe2nt\xe3ri");
    EXPECT_EQ(exact_name("a\\b\\x5"), "a\\b\\x5"); // \ before anything else stays
    EXPECT_EQ(exact_name("\\x5cx41"), "\\x41");
    EXPECT_EQ(shown_argument("C\\xe2nt\xe3ri"), "C\\xe2nt\\xe3ri");
    EXPECT_EQ(shown_argument("bell\x07"), "bell\\x07");
    EXPECT_EQ(shown_argument(std::string(300, 'Q')), std::string(200, 'Q') + "... (300 bytes)");
}

TEST(EntrySelection, ParsesIndexLists) {
    struct row {
        const char* list;
        std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> ranges;
    };
    using ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    for (const row& r : {
             row{"3", ranges{{3, 3}}},
             row{"3-5,9", ranges{{3, 5}, {9, 9}}},
             row{"1-1", ranges{{1, 1}}},
             row{"007", ranges{{7, 7}}},
             row{"", std::nullopt},
             row{"0", std::nullopt},
             row{"0-2", std::nullopt},
             row{"5-3", std::nullopt},
             row{"3-", std::nullopt},
             row{"-3", std::nullopt},
             row{"3,,4", std::nullopt},
             row{"3,", std::nullopt},
             row{"+3", std::nullopt},
             row{" 3", std::nullopt},
             row{"3-5-7", std::nullopt},
             row{"x", std::nullopt},
             row{"99999999999999999999", std::nullopt},
         }) {
        std::vector<index_range> parsed{{1, 2}}; // kept, and added to
        bool good = parse_index_list(r.list, parsed);
        EXPECT_EQ(good, r.ranges.has_value()) << r.list;
        ranges got;
        for (std::size_t i = 1; i < parsed.size(); ++i) {
            got.emplace_back(parsed[i].first, parsed[i].last);
        }
        EXPECT_EQ(got, r.ranges.value_or(ranges{})) << r.list;
    }
}

// Three entries: "Amen", "a*" and "Psalm 23".
std::vector<std::vector<std::string>> three_entries() {
    return {{"Amen"}, {"a*"}, {"Psalm 23"}};
}

std::vector<std::uint64_t> chosen(entry_selection& selection, bool exact_wins) {
    auto entries = three_entries();
    if (exact_wins) {
        selection.prefer_exact(entries);
    }
    std::vector<std::uint64_t> found;
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        if (selection.choose(i + 1, entries[i])) {
            found.push_back(i + 1);
        }
    }
    return found;
}

TEST(EntrySelection, ChoosesByNamePatternAndIndex) {
    struct row {
        std::vector<std::string> arguments;
        std::vector<index_range> indexes;
        bool exact_wins;
        std::vector<std::uint64_t> chosen;
        std::vector<std::string> missed;
    };
    const row rows[] = {
        {{}, {}, false, {1, 2, 3}, {}},
        {{"a*"}, {}, false, {2}, {}}, // case matters: "Amen" is no a*
        {{"[AP]*"}, {}, false, {1, 3}, {}},
        {{"a*"}, {}, true, {2}, {}},
        {{"A*"}, {}, true, {1}, {}}, // no entry is named A*: the pattern applies
        {{}, {{2, 3}}, false, {2, 3}, {}},
        {{"Amen"}, {{3, 3}}, false, {1, 3}, {}},
        {{}, {{3, 5}}, false, {3}, {"indexes 4-5"}},
        {{}, {{4, 4}, {9, 9}}, false, {}, {"index 4", "index 9"}},
        {{"Gloria", "Amen"}, {}, false, {1}, {"Gloria"}},
    };
    for (const row& r : rows) {
        entry_selection selection(r.arguments, r.indexes);
        EXPECT_EQ(chosen(selection, r.exact_wins), r.chosen)
            << ::testing::PrintToString(r.arguments);
        std::vector<std::string> missed;
        for (const auto& miss : selection.misses(3)) {
            missed.push_back(miss.shown);
        }
        EXPECT_EQ(missed, r.missed) << ::testing::PrintToString(r.arguments);
    }
}

TEST(EntrySelection, HintsAtMidAndAtNamesThatWereNotQuoted) {
    entry_selection selection({"Psalm", "23", "Amen.MID", "Gloria.mid"}, {});
    chosen(selection, false);
    auto misses = selection.misses(3);
    ASSERT_EQ(misses.size(), 4u);
    EXPECT_FALSE(misses[0].without_mid);
    EXPECT_TRUE(misses[2].without_mid);
    EXPECT_FALSE(misses[3].without_mid); // there is no entry Gloria
    EXPECT_EQ(selection.unquoted_names(), std::vector<std::string>{"Psalm 23"});
}

// -i folds names and arguments as search does where they are UTF-8, and by ASCII case
// alone where not; without it, a name that matches folded is offered as "did you mean".
TEST(EntrySelection, FoldsWithIgnoreCaseAndElseOffersTheFoldedMatch) {
    const std::vector<std::vector<std::string>> entries = {
        {"Deep River"}, {"C\xc3\xa2nt\xc4\x83ri"}, {"C\xe2NT\xe3RI"}, {"Amen"}, {"AMEN"}};
    struct row {
        std::vector<std::string> arguments;
        bool ignore_case;
        std::vector<std::uint64_t> chosen;
        std::vector<std::string> missed;    // shown, " (.mid)" for that hint, " -> " what was meant
        std::vector<std::uint64_t> clashes; // entries each clashing argument names
    };
    const row rows[] = {
        {{"deep river"}, false, {}, {"deep river -> Deep River"}, {}},
        {{"deep river"}, true, {1}, {}, {}},
        {{"CANTARI"}, true, {2}, {}, {}},
        {{"c\xc3\xa2nt\xc4\x83ri"}, true, {2}, {}, {}},
        {{"cantari"}, false, {}, {"cantari -> C\xc3\xa2nt\xc4\x83ri"}, {}},
        // Bytes that are not UTF-8 fold by ASCII case only.
        {{"c\\xe2nt\\xe3ri"}, true, {3}, {}, {}},
        {{"c\\xe2nt\\xe3ri"}, false, {}, {"c\\xe2nt\\xe3ri -> C\\xe2NT\\xe3RI"}, {}},
        {{"c?nt*"}, true, {2, 3}, {}, {}},
        {{"deep*"}, false, {}, {"deep*"}, {}}, // patterns are offered nothing
        // The .mid hint and what was meant, together where both apply.
        {{"amen.mid"}, false, {}, {"amen.mid (.mid) -> Amen"}, {}},
        {{"Amen.mid"}, false, {}, {"Amen.mid (.mid)"}, {}},
        {{"amen.mid"}, true, {}, {"amen.mid (.mid)"}, {}},
        // One name folded for two entries: a writer refuses it.
        {{"amen"}, true, {4, 5}, {}, {2}},
        {{"Amen", "amen*"}, true, {4, 5}, {}, {2}},
        {{"amen"}, false, {}, {"amen -> Amen"}, {}},
    };
    for (const row& r : rows) {
        const std::string label =
            ::testing::PrintToString(r.arguments) + (r.ignore_case ? " -i" : "");
        entry_selection selection(r.arguments, {}, r.ignore_case);
        std::vector<std::uint64_t> found;
        for (std::uint64_t i = 0; i < entries.size(); ++i) {
            if (selection.choose(i + 1, entries[i])) {
                found.push_back(i + 1);
            }
        }
        EXPECT_EQ(found, r.chosen) << label;
        std::vector<std::string> missed;
        for (const auto& miss : selection.misses(entries.size())) {
            missed.push_back(miss.shown + (miss.without_mid ? " (.mid)" : "") +
                             (miss.meant.empty() ? "" : " -> " + miss.meant));
        }
        EXPECT_EQ(missed, r.missed) << label;
        std::vector<std::uint64_t> clashes;
        for (const auto& clash : selection.clashes()) {
            clashes.push_back(clash.count);
            EXPECT_EQ(clash.first.size(), clash.count) << label;
        }
        EXPECT_EQ(clashes, r.clashes) << label;
    }
}

} // namespace
