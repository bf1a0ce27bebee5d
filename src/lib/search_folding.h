// Text folded for search, so that a query typed without diacritics or capitals finds what
// it names: "Cântări" and "cantari" fold alike.
#ifndef HYMNES_SEARCH_FOLDING_H
#define HYMNES_SEARCH_FOLDING_H

#include <string>
#include <string_view>

// UTF-8 text in canonical decomposition (NFD), its combining marks removed, in lower case,
// with the letters that do not decompose written as their base: ł l, đ d, ø o, ß ss.
// Bytes that are not valid UTF-8 become U+FFFD.
std::string fold_for_search(std::string_view utf8);

#endif
