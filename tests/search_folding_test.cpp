// Text folded for search: a query typed plainly finds the words with their diacritics.
#include "search_folding.h"

#include <gtest/gtest.h>

namespace {

TEST(SearchFolding, DiacriticsAndCapitalsFoldAway) {
    const struct {
        const char* text;
        const char* folded;
    } cases[] = {
        {"C\xc3\xa2nt\xc4\x83ri", "cantari"}, // Cântări
        {"D\xc3\xb3"
         "amne",
         "doamne"}, // Dóamne
        {"\xc8\x98"
         "arpe \xc8\x9a"
         "ar\xc4\x83",
         "sarpe tara"}, // Șarpe Țară
        {"\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         "lodz"}, // Łódź
        {"\xc4\x90"
         "ur\xc4\x91"
         "a",
         "durda"}, // Đurđa
        {"\xc3\x98"
         "re S\xc3\xb8",
         "ore so"}, // Øre Sø
        {"Gro\xc3\x9f"
         "e",
         "grosse"}, // Große
        {"A\xcc\x8a"
         "se",
         "ase"}, // Å as A and a combining ring
        {"Psalm 23", "psalm 23"},
        {"\xce\x91\xce\xbb\xce\xbb\xce\xb7\xce\xbb\xce\xbf\xcf\x8d\xce\xb9\xce\xb1", // Αλληλούια
         "\xce\xb1\xce\xbb\xce\xbb\xce\xb7\xce\xbb\xce\xbf\xcf\x85\xce\xb9\xce\xb1"},
        {"a\xff", "a\xef\xbf\xbd"}, // not UTF-8: U+FFFD
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_for_search(c.text), c.folded) << c.text;
    }
}

} // namespace
