/*
 * Decides which entries the given names, patterns and index ranges choose, and explains what chose
 * nothing. The constructor turns the arguments into lookup maps, compiled patterns and merged
 * ranges. prefer_exact() has to run before choose(), because it switches patterns off. choose()
 * then takes one entry at a time and records matches, near misses and clashes, so misses(),
 * clashes() and unquoted_names() are complete only after the last entry. Names are compared
 * through key(), which folds them when case is ignored.
 */
#include "entry_selection.h"

#include "printable.h"
#include "text_folding.h"

#include <algorithm>
#include <cstddef>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The byte that a \xNN form at `i` gives, or -1 when there is none there.
int escaped_byte(std::string_view text, std::size_t i) {
    // All four characters must be there: a text ending in \x4 has no escaped byte.
    if (i + 3 >= text.size() || text[i] != '\\' || text[i + 1] != 'x') {
        return -1;
    }
    int high = hex_digit(text[i + 2]);
    int low = hex_digit(text[i + 3]);
    // For example, \x4A gives 4 * 16 + 10 = 74.
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The character at `i` as one number, for ranges: its bytes in order.
std::uint32_t character_value(std::string_view text, std::size_t i, std::size_t length) {
    // The bytes C3 A9 give 0xC3A9. In UTF-8, byte order follows code point order and longer
    // characters give larger numbers, so comparing these values compares characters. Four bytes
    // fill the 32 bits.
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < length; ++k) {
        // Without the cast, a byte from 0x80 up could be sign-extended and overwrite the bytes
        // before it.
        value = value << 8 | static_cast<unsigned char>(text[i + k]);
    }
    return value;
}

// One character of a pattern, as a literal or a set's bound: \xNN, \ and the character after
// it, or the character itself. Moves `i` past it.
std::string pattern_character(std::string_view pattern, std::size_t& i) {
    // Tried before the plain backslash, which would otherwise turn \x41 into a literal x followed
    // by 41. `i` must be inside the pattern.
    if (int byte = escaped_byte(pattern, i); byte >= 0) {
        i += 4;
        return std::string(1, static_cast<char>(byte));
    }
    // A backslash that ends the pattern has nothing to escape and stands for itself.
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
        ++i;
    }
    std::size_t length = character_length(pattern, i);
    std::string character(pattern.substr(i, length));
    i += length;
    return character;
}

std::uint32_t value_of(const std::string& character) {
    return character_value(character, 0, character.size());
}

bool parse_number(std::string_view text, std::uint64_t& value) {
    // Eighteen digits stay below 10^18, so the sum cannot overflow 64 bits. Leading zeros count
    // towards the limit.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    // A failure further on leaves `value` with the digits read so far, so callers must drop it
    // when the result is false.
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The longest run of arguments that the hint joins: more is not a name someone typed.
constexpr std::size_t MAX_JOINED_ARGUMENTS = 8;

} // namespace

// Compiles the pattern into the tokens that matches() walks: a*[0-9]? becomes a literal, a star, a
// set and an any. Each round moves `i` forward, so the loop ends for any input.
name_pattern::name_pattern(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '*') {
            ++i;
            // A run of stars matches what one star does, so it becomes a single token.
            if (tokens_.empty() || tokens_.back().what != kind::star) {
                tokens_.push_back({kind::star, {}, {}});
            }
            continue;
        }
        if (c == '?') {
            ++i;
            tokens_.push_back({kind::any, {}, {}});
            continue;
        }
        if (c == '[') {
            token set{kind::set, {}, {}};
            std::size_t j = i + 1;
            set.negated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
            j += set.negated;
            bool first = true;
            // `first` lets a ']' right after the opening be a member: []a] holds ']' and 'a'.
            while (j < pattern.size() && (pattern[j] != ']' || first)) {
                first = false;
                std::uint32_t low = value_of(pattern_character(pattern, j));
                std::uint32_t high = low;
                // A '-' just before the closing ']' is an ordinary member, so [a-] holds 'a' and
                // '-', while [a-c] gives the range 97 to 99. A backward range such as [c-a] is
                // kept but matches nothing, since no value is both at least 99 and at most 97.
                if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
                    ++j;
                    high = value_of(pattern_character(pattern, j));
                }
                set.ranges.push_back({low, high});
            }
            // `i` moves only when the set is closed; otherwise it still points at the '[' and the
            // half-read set is dropped.
            if (j < pattern.size()) {
                tokens_.push_back(std::move(set));
                i = j + 1;
                continue;
            }
            // No closing ']': the '[' is an ordinary character.
        }
        std::string literal = pattern_character(pattern, i);
        tokens_.push_back({kind::literal, std::move(literal), {}});
    }
}

bool name_pattern::set_matches(const token& set, std::string_view name, std::size_t at) const {
    std::uint32_t value = character_value(name, at, character_length(name, at));
    bool inside = std::any_of(set.ranges.begin(), set.ranges.end(), [value](const range& r) {
        return r.low <= value && value <= r.high;
    });
    // Comparing with the flag inverts the answer for a negated set. One whole character is judged,
    // so matches() must advance by that character's length.
    return inside != set.negated;
}

bool name_pattern::matches(std::string_view name) const {
    // Backtracking to the last '*' only: linear in practice, never exponential.
    std::size_t p = 0, n = 0;
    constexpr std::size_t NO_STAR = static_cast<std::size_t>(-1);
    std::size_t star_p = NO_STAR, star_n = 0;
    while (n < name.size()) {
        if (p < tokens_.size()) {
            const token& t = tokens_[p];
            if (t.what == kind::star) {
                // The star first takes nothing. star_p is the token after it and star_n the first
                // byte it has not taken, which is where a later mismatch resumes.
                star_p = ++p;
                star_n = n;
                continue;
            }
            bool one = t.what == kind::any || (t.what == kind::set && set_matches(t, name, n));
            if (one) {
                ++p;
                n += character_length(name, n);
                continue;
            }
            // Near the name's end compare() sees fewer bytes than the literal has, and so reports
            // a difference instead of reading past the end.
            if (t.what == kind::literal && name.compare(n, t.bytes.size(), t.bytes) == 0) {
                ++p;
                n += t.bytes.size();
                continue;
            }
        }
        if (star_p == NO_STAR) {
            return false;
        }
        // Gives the last star one more character and retries from there. With a*b on "abcb", the
        // first b matches at 1 but 'c' is left over; the star then takes "b", then "bc", and the b
        // at 3 ends the match.
        p = star_p;
        star_n += character_length(name, star_n);
        n = star_n;
    }
    // With the name used up, leftover stars can match nothing, but any other token fails: ab*
    // matches "ab" and ab? does not.
    while (p < tokens_.size() && tokens_[p].what == kind::star) {
        ++p;
    }
    return p == tokens_.size();
}

// Folds ASCII letters only, whatever the locale. The text ".mid" alone qualifies too, which leaves
// an empty name once the ending is cut off.
bool ends_with_mid(std::string_view text) {
    if (text.size() < 4) {
        return false;
    }
    std::string tail(text.substr(text.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return tail == ".mid";
}

// Decodes \xNN forms and keeps any other backslash, unlike pattern_character(), where a backslash
// quotes what follows. Psalm\x2023 becomes "Psalm 23".
std::string exact_name(std::string_view argument) {
    std::string name;
    name.reserve(argument.size());
    for (std::size_t i = 0; i < argument.size();) {
        if (int byte = escaped_byte(argument, i); byte >= 0) {
            name += static_cast<char>(byte);
            i += 4;
        } else {
            name += argument[i++];
        }
    }
    return name;
}

std::string shown_argument(std::string_view argument) {
    // Every backslash that printable() writes starts a \xNN form: \x5c is one the user typed.
    std::string escaped = printable(argument);
    std::string shown;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped.compare(i, 4, "\\x5c") == 0) {
            shown += '\\';
            // The loop's own ++i passes the fourth character.
            i += 3;
        } else {
            shown += escaped[i];
        }
    }
    return shortened(shown, argument.size()); // for messages: a long argument is cut
}

bool parse_index_list(std::string_view list, std::vector<index_range>& ranges) {
    // Collected apart, so that a bad item late in the list leaves the caller's `ranges` untouched.
    // "3,5-7" gives 3 to 3 and 5 to 7; an empty list, "1,,2" and "5-" fail because parse_number()
    // refuses an empty text.
    std::vector<index_range> parsed;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        std::string_view item = list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::size_t dash = item.find('-');
        index_range range{};
        // Without a dash, `dash` is npos and substr() takes the whole item.
        if (!parse_number(item.substr(0, dash), range.first)) {
            return false;
        }
        range.last = range.first;
        if (dash != std::string_view::npos && !parse_number(item.substr(dash + 1), range.last)) {
            return false;
        }
        // Indexes count from 1, and a backward range such as 7-5 is refused rather than swapped.
        if (range.first < 1 || range.last < range.first) {
            return false;
        }
        parsed.push_back(range);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    ranges.insert(ranges.end(), parsed.begin(), parsed.end());
    return true;
}

std::string folded_name(std::string_view name) {
    if (is_valid_utf8(name)) {
        return fold_for_search(name);
    }
    // Bytes that are not valid UTF-8 have no known characters, so only ASCII letters are folded
    // and the others stay as stored.
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return folded;
}

// The sizes are taken from arguments_, as the parameter has been moved from; arguments_ must
// therefore be declared before the members sized by it.
entry_selection::entry_selection(std::vector<std::string> arguments,
                                 std::vector<index_range> indexes, bool ignore_case)
    : arguments_(std::move(arguments)), ignore_case_(ignore_case), exact_only_(arguments_.size()),
      matched_(arguments_.size()), near_of_argument_(arguments_.size()), meant_(arguments_.size()),
      meant_without_mid_(arguments_.size()), chosen_by_name_(arguments_.size()),
      last_chosen_by_name_(arguments_.size()) {
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        const std::string name = exact_name(arguments_[i]);
        exact_.push_back(key(name));
        by_exact_name_[exact_.back()].push_back(i);
        // A backslash makes a pattern too: for a\* the exact name keeps the backslash, while the
        // pattern finds an entry called a*.
        if (arguments_[i].find_first_of("*?[\\") != std::string::npos) {
            patterns_.emplace_back(i, name_pattern(key(arguments_[i])));
        }
        // These maps serve only the hints of note_folded(). When case is ignored, the exact lookup
        // already compares folded names.
        if (!ignore_case_) {
            by_folded_name_[folded_name(name)].push_back(i);
            if (ends_with_mid(name)) {
                by_folded_without_mid_[folded_name(name.substr(0, name.size() - 4))].push_back(i);
            }
        }
    }
    std::sort(indexes.begin(), indexes.end(),
              [](const index_range& a, const index_range& b) { return a.first < b.first; });
    // Joins ranges that overlap or touch: 1-3 and 4-6 become 1-6, and the max keeps 1-9 whole when
    // 2-4 follows. chosen_by_index() relies on the result being sorted and disjoint.
    for (const index_range& range : indexes) {
        if (!indexes_.empty() && range.first <= indexes_.back().last + 1) {
            indexes_.back().last = std::max(indexes_.back().last, range.last);
        } else {
            indexes_.push_back(range);
        }
    }
    add_near_names();
}

// Prepares names that were not given but may have been meant: an argument without its .mid, and
// neighbouring arguments joined by spaces, as when a name was typed without quotes. choose() marks
// those that an entry really has.
void entry_selection::add_near_names() {
    auto add = [this](std::string name, std::string shown, std::size_t without_mid_of,
                      std::vector<std::size_t> run) {
        // near_.size() is the slot that the push_back below fills, so the two lines must keep this
        // order.
        near_by_name_[std::move(name)].push_back(near_.size());
        near_.push_back({std::move(shown), without_mid_of, std::move(run)});
    };
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        if (ends_with_mid(exact_[i])) {
            near_of_argument_[i].push_back(near_.size());
            // The empty run keeps this name out of unquoted_names(); misses() reaches it through
            // near_of_argument_ instead.
            add(exact_[i].substr(0, exact_[i].size() - 4), {}, i, {});
        }
        std::string joined = arguments_[i];
        std::vector<std::size_t> run{i};
        // For the arguments Psalm, 23 and A this tries "Psalm 23", "Psalm 23 A" and, from the
        // second argument, "23 A". The limit keeps the number of names proportional to the number
        // of arguments.
        for (std::size_t j = i + 1; j < arguments_.size() && run.size() < MAX_JOINED_ARGUMENTS;
             ++j) {
            joined += ' ' + arguments_[j];
            run.push_back(j);
            add(key(exact_name(joined)), shown_argument(joined), std::string::npos, run);
        }
    }
}

// An argument that is some entry's exact name stops acting as a pattern, so "Hymn [1]" does not
// also choose "Hymn 1" where both exist. It needs the names of all entries beforehand, because the
// entry that the pattern matches may come first.
void entry_selection::prefer_exact(const std::vector<std::vector<std::string>>& names_of_entries) {
    for (const auto& names : names_of_entries) {
        for (const std::string& name : names) {
            if (auto exact = by_exact_name_.find(key(name)); exact != by_exact_name_.end()) {
                for (std::size_t i : exact->second) {
                    exact_only_[i] = true;
                }
            }
        }
    }
}

bool entry_selection::chosen_by_index(std::uint64_t index) const {
    // Finds the first range that starts after the index; as ranges are disjoint, only the one
    // before it can hold the index. With 1-3 and 7-9, index 5 lands on 7-9, and 5 is past the 3
    // that ends the range before.
    auto after =
        std::upper_bound(indexes_.begin(), indexes_.end(), index,
                         [](std::uint64_t i, const index_range& r) { return i < r.first; });
    return after != indexes_.begin() && index <= std::prev(after)->last;
}

std::string entry_selection::key(std::string_view name) const {
    return ignore_case_ ? folded_name(name) : std::string(name);
}

bool entry_selection::choose(std::uint64_t index, const std::vector<std::string>& names) {
    bool chosen = chosen_by_index(index);
    // Goes through every name and pattern even once the entry is chosen: stopping early would
    // leave matched_ unset for other arguments, and misses() would then report them.
    for (const std::string& given : names) {
        const std::string name = key(given);
        if (auto exact = by_exact_name_.find(name); exact != by_exact_name_.end()) {
            for (std::size_t i : exact->second) {
                matched_[i] = true;
                // Only exact names under ignored case are counted as clashes; choosing several
                // entries is normal for a pattern.
                if (ignore_case_) {
                    count_chosen_by_name(i, index, names.front());
                }
            }
            chosen = true;
        }
        for (const auto& [i, pattern] : patterns_) {
            if (!exact_only_[i] && pattern.matches(name)) {
                matched_[i] = true;
                chosen = true;
            }
        }
        if (auto near = near_by_name_.find(name); near != near_by_name_.end()) {
            for (std::size_t k : near->second) {
                near_[k].found = true;
            }
        }
    }
    // The map is empty when case is ignored or no arguments were given, which saves folding the
    // names for nothing.
    if (!by_folded_name_.empty()) {
        note_folded(names);
    }
    return chosen || everything();
}

void entry_selection::count_chosen_by_name(std::size_t argument, std::uint64_t index,
                                           const std::string& name) {
    clash& by_name = chosen_by_name_[argument];
    // An entry may match one argument under several names. Its names arrive in one choose() call,
    // so remembering the last index is enough to count it once.
    if (last_chosen_by_name_[argument] == index) {
        return; // the entry's other name
    }
    last_chosen_by_name_[argument] = index;
    // The count goes on past the limit; only the listing stops.
    if (++by_name.count <= CLASHES_LISTED) {
        by_name.first.emplace_back(index, shown_argument(name));
    }
}

void entry_selection::note_folded(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string folded = folded_name(name);
        for (const auto* by : {&by_folded_name_, &by_folded_without_mid_}) {
            auto found = by->find(folded);
            if (found == by->end()) {
                continue;
            }
            for (std::size_t i : found->second) {
                // The first entry that fits is kept as the hint, and the full name is tried before
                // the one without .mid. It is shown by its first name, whichever of its names
                // matched.
                if (meant_[i].empty()) {
                    meant_[i] = shown_argument(names.front());
                    meant_without_mid_[i] = by == &by_folded_without_mid_;
                }
            }
        }
    }
}

std::vector<entry_selection::clash> entry_selection::clashes() const {
    std::vector<clash> found;
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        // Two different entries make a clash; `shown` is filled in on the copy alone.
        if (chosen_by_name_[i].count > 1) {
            found.push_back(chosen_by_name_[i]);
            found.back().shown = shown_argument(arguments_[i]);
        }
    }
    return found;
}

std::vector<entry_selection::miss> entry_selection::misses(std::uint64_t entry_count) const {
    std::vector<miss> found;
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        if (matched_[i]) {
            continue;
        }
        bool without_mid = false;
        for (std::size_t k : near_of_argument_[i]) {
            without_mid = without_mid || near_[k].found;
        }
        miss missed{shown_argument(arguments_[i]), without_mid, false, {}};
        // A name that differs only by .mid outranks one found by folding, so `meant` stays empty
        // when the former was seen.
        if (!without_mid && !meant_[i].empty()) {
            missed.meant = meant_[i];
            missed.without_mid = meant_without_mid_[i];
        }
        found.push_back(std::move(missed));
    }
    for (const index_range& range : indexes_) {
        if (range.last > entry_count) {
            // Reports just the part past the end: with 10 entries, 8-12 gives "indexes 11-12" and
            // 8-11 gives "index 11". The ranges are the merged ones, so they can differ from what
            // was typed.
            std::uint64_t first = std::max(range.first, entry_count + 1);
            std::string shown = first == range.last ? "index " + std::to_string(first)
                                                    : "indexes " + std::to_string(first) + "-" +
                                                          std::to_string(range.last);
            found.push_back({shown, false, true, {}});
        }
    }
    return found;
}

std::vector<std::string> entry_selection::unquoted_names() const {
    std::vector<std::string> found;
    for (const near_name& near : near_) {
        // Joining is suggested only if some argument of the run chose nothing by itself. For an
        // empty run any_of() is false.
        bool missed = std::any_of(near.run.begin(), near.run.end(),
                                  [this](std::size_t i) { return !matched_[i]; });
        // Repeated arguments can give the same joined name twice, as a b a b does with "a b"; it
        // is listed once.
        if (near.found && missed &&
            std::find(found.begin(), found.end(), near.shown) == found.end()) {
            found.push_back(near.shown);
        }
    }
    return found;
}
