// Choosing entries the same way in every command: by exact name, by shell pattern (* ? [...]),
// and by the index that list shows; on request without regard to case or diacritics, names
// and patterns folded as search folds them. In a name or pattern, \xNN (two hex digits,
// either case) is one byte of the stored name, as list shows bytes that are not text and a
// real backslash (\x5c); '\' before anything else makes the next character ordinary.
#ifndef HYMNES_ENTRY_SELECTION_H
#define HYMNES_ENTRY_SELECTION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// One shell pattern, compiled once for all the names it is matched against.
class name_pattern {
  public:
    explicit name_pattern(std::string_view pattern);
    // True when the pattern matches the whole of `name`. '?' and a set match one character: a
    // UTF-8 sequence where the bytes form one, else a single byte; '/' is an ordinary one.
    bool matches(std::string_view name) const;

  private:
    enum class kind { literal, any, star, set };
    struct range {
        std::uint32_t low, high;
    };
    struct token {
        kind what;
        std::string bytes;         // a literal's
        std::vector<range> ranges; // a set's
        bool negated = false;
    };
    bool set_matches(const token& set, std::string_view name, std::size_t at) const;
    std::vector<token> tokens_;
};

// The exact name that an argument gives: its \xNN forms as the bytes, all else as typed.
std::string exact_name(std::string_view argument);

// True when `text` ends in ".mid" in any case, as a MIDI file's name typed by a user may.
bool ends_with_mid(std::string_view text);

// An argument as messages show it: as typed, with control characters and bytes that are not
// text as \xNN, and cut as a long name is (see shortened()).
std::string shown_argument(std::string_view argument);

struct index_range {
    std::uint64_t first, last; // 1 <= first <= last
};

// Adds the ranges of one --index LIST ("3", "3-5,9") to `ranges`; false for a list of any
// other form.
bool parse_index_list(std::string_view list, std::vector<index_range>& ranges);

// A name or argument as -i compares it: folded as search folds text where it is UTF-8; bytes
// that are not (a name in an encoding that no --names-from gave) by ASCII case only.
std::string folded_name(std::string_view name);

// The entries that ENTRY arguments and --index lists choose, and what the arguments that
// chose nothing were close to, for the hints.
class entry_selection {
  public:
    // With `ignore_case`, names and patterns match folded (see folded_name()).
    entry_selection(std::vector<std::string> arguments, std::vector<index_range> indexes,
                    bool ignore_case = false);

    // Nothing asked for: every entry is chosen.
    bool everything() const { return arguments_.empty() && indexes_.empty(); }

    // For writers, where names may hold * ? [: an argument that is some entry's exact name
    // chooses that name alone. Call it with every entry's names before choose().
    void prefer_exact(const std::vector<std::vector<std::string>>& names_of_entries);
    // For a command that takes one entry by its name: no argument is a pattern.
    void exact_names_only() { exact_only_.assign(arguments_.size(), true); }

    // Whether the entry at `index` (counted from 1), under any of its `names`, is chosen;
    // notes which arguments chose it. A name is given in every form it may be asked by.
    bool choose(std::uint64_t index, const std::vector<std::string>& names);
    // Whether the entry was chosen by its index: writers say which entry that was.
    bool chosen_by_index(std::uint64_t index) const;

    // What was asked for and chose nothing, once every entry has been seen.
    struct miss {
        std::string shown;     // the argument as typed, or "index 9" or "indexes 9-12"
        bool without_mid;      // the argument less a final ".mid" names an entry
        bool is_index = false; // past the last entry
        std::string meant;     // an entry's name that matches it folded, as typed: "did you mean"
    };
    std::vector<miss> misses(std::uint64_t entry_count) const;

    // The names given that, folded, are the names of more than one entry: for a writer, which
    // must not take several entries for one name. Only with `ignore_case`.
    struct clash {
        std::string shown;                                        // the argument as typed
        std::uint64_t count = 0;                                  // entries it names
        std::vector<std::pair<std::uint64_t, std::string>> first; // index, name as typed
    };
    static constexpr std::size_t CLASHES_LISTED = 10;
    std::vector<clash> clashes() const;
    // Runs of arguments that, joined with spaces, name an entry: a name that was not quoted.
    std::vector<std::string> unquoted_names() const;

  private:
    std::string key(std::string_view name) const;
    void note_folded(const std::vector<std::string>& names);
    void count_chosen_by_name(std::size_t argument, std::uint64_t index, const std::string& name);

    std::vector<std::string> arguments_;
    bool ignore_case_;
    std::vector<std::string> exact_; // each argument's name, folded with ignore_case_
    std::unordered_map<std::string, std::vector<std::size_t>> by_exact_name_;
    // The arguments with * ? [ or a backslash, by their place among the arguments.
    std::vector<std::pair<std::size_t, name_pattern>> patterns_;
    std::vector<bool> exact_only_;
    std::vector<bool> matched_;
    std::vector<index_range> indexes_; // sorted, merged
    // Names that the user may have meant: an argument without ".mid", or a run of arguments
    // joined with spaces; and whether an entry has one.
    struct near_name {
        std::string shown;
        std::size_t without_mid_of; // the argument it is for, or npos for a run
        std::vector<std::size_t> run;
        bool found = false;
    };
    std::vector<near_name> near_;
    std::vector<std::vector<std::size_t>> near_of_argument_; // its name without ".mid"
    std::unordered_map<std::string, std::vector<std::size_t>> near_by_name_;
    void add_near_names();
    // Without ignore_case_: each argument folded, and less ".mid" folded, for "did you mean",
    // and the first entry's name found for each. With it: the entries each name chose.
    std::unordered_map<std::string, std::vector<std::size_t>> by_folded_name_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_folded_without_mid_;
    std::vector<std::string> meant_;
    std::vector<bool> meant_without_mid_;
    std::vector<clash> chosen_by_name_;
    std::vector<std::uint64_t> last_chosen_by_name_;
};

#endif
