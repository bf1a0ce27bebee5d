// Which legacy code page a container's names that are not UTF-8 were written in, guessed
// from their bytes, so that list and check can say which --names-from reads them.
#ifndef HYMNES_CODE_PAGE_GUESS_H
#define HYMNES_CODE_PAGE_GUESS_H

#include "container_scan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct code_page {
    const char* name;      // as --names-from takes it
    const char* languages; // a few of those it was made for, as messages give them
};

// Weighs each name's bytes beyond ASCII in every candidate code page by the letters they
// make there, in each language it was made for: a letter weighs as often as it comes in
// that language's words; a symbol nothing; a letter no word of it holds, one that breaks
// its word (by its case, its script, or Greek's final sigma inside it), or no character at
// all weigh against it.
class code_page_guesser {
  public:
    static constexpr std::size_t CANDIDATES = 7;

    code_page_guesser();

    // Weighs `name` where its bytes are neither ASCII nor UTF-8, and are text.
    void add(std::string_view name);
    // Weighs the name of `entry` where its head reads as a writer writes one: past a break in
    // the chain of entries, names are read from other bytes.
    void add(const scanned_entry& entry);
    // The code page that weighs most, if any weighs for its names; none on a tie between
    // code pages made for different languages.
    std::optional<code_page> guess() const;

  private:
    struct tables;
    static const tables& shared_tables();

    const tables& tables_;
    std::vector<std::int64_t> scores_; // per language of each code page
    // Whether two code pages read some byte weighed as different characters.
    std::array<std::array<bool, CANDIDATES>, CANDIDATES> differs_{};
};

#endif
