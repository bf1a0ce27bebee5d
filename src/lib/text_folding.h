// Text folded for search, so that a query typed without diacritics or capitals finds what
// it names: "Cântări" and "cantari" fold alike. The page folds its queries the same way,
// from the same table, made at build time from Unicode's character data.
#ifndef HYMNES_TEXT_FOLDING_H
#define HYMNES_TEXT_FOLDING_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// UTF-8 text with each character folded on its own: its canonical and compatibility
// decompositions applied, its marks removed, in lower case, and the letters that do not
// decompose written as the plain letters people type for them (ł l, đ d, ø o, ß ss, ς σ).
// Bytes that are not valid UTF-8 become U+FFFD.
std::string fold_for_search(std::string_view utf8);

// Appends the UTF-8 bytes of the character `c`.
void append_utf8(char32_t c, std::string& out);

// Folded text that remembers where each of its bytes came from, so that a match found in
// it can be shown in the text as given.
class folded_text {
  public:
    explicit folded_text(std::string_view utf8);

    const std::string& text() const { return text_; }

    // The bytes of the given text that the folded bytes [begin, end) came from: whole
    // characters, and the marks that followed the last of them.
    std::pair<std::size_t, std::size_t> source_span(std::size_t begin, std::size_t end) const;

  private:
    std::string text_;
    std::vector<std::size_t> origins_; // per folded byte, then the given text's length
};

#endif
