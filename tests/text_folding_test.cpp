// Text folded for search, from the table of cases that the page's folding runs too, and
// matches in folded text shown in the text as given.
#include "text_folding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// A field of folding_cases.tsv in bytes: \xNN, \u{HHHH} and \\ written out.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 >= field.size()) {
            out += field[i];
        } else if (field[i + 1] == 'x') {
            out += static_cast<char>(std::stoul(field.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (field[i + 1] == 'u') {
            const std::size_t close = field.find('}', i);
            append_utf8(
                static_cast<char32_t>(std::stoul(field.substr(i + 3, close - i - 3), nullptr, 16)),
                out);
            i = close;
        } else {
            out += field[++i];
        }
    }
    return out;
}

TEST(TextFolding, FoldsTheTableOfCases) {
    // The tests run in the folder of the sources of the tests.
    std::ifstream cases("folding_cases.tsv", std::ios::binary);
    ASSERT_TRUE(cases) << "folding_cases.tsv is missing";
    std::string line;
    int rows = 0;
    while (std::getline(cases, line)) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) {
            continue;
        }
        const std::string text = unescape(line.substr(0, tab));
        EXPECT_EQ(fold_for_search(text), unescape(line.substr(tab + 1))) << line;
        EXPECT_EQ(folded_text(text).text(), fold_for_search(text)) << line;
        ++rows;
    }
    EXPECT_GT(rows, 0);
}

TEST(TextFolding, MatchesShowWholeCharactersOfTheGivenText) {
    const struct {
        const char* text;
        const char* query; // folded
        const char* shown;
    } cases[] = {
        {"C\xc3\xa2nt\xc4\x83ri", "anta", "\xc3\xa2nt\xc4\x83"}, // Cântări: "ântă"
        {"A\xcc\x8a"
         "se",
         "a", "A\xcc\x8a"}, // the ring that follows comes too
        {"Gro\xc3\x9f"
         "e",
         "s", "\xc3\x9f"},                          // half of ß is all of it
        {"\xef\xac\x81nal", "in", "\xef\xac\x81n"}, // the ligature ﬁ whole
        {"Amen\xcc\x81", "en", "en\xcc\x81"},       // a mark at the very end
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        const folded_text folded(text);
        const std::size_t at = folded.text().find(c.query);
        ASSERT_NE(at, std::string::npos) << c.text;
        const auto [begin, end] = folded.source_span(at, at + std::string(c.query).size());
        EXPECT_EQ(text.substr(begin, end - begin), c.shown) << c.text;
    }
    const auto empty = folded_text("abc").source_span(2, 2);
    EXPECT_EQ(empty.first, empty.second);
}

} // namespace
