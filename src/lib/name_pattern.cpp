#include "name_pattern.h"

#include <cstddef>
#include <cstdint>

namespace {

// The length of the character at `i`: a whole UTF-8 sequence when there is one, else 1.
std::size_t character_length(std::string_view text, std::size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead >= 0xF5 || i + length > text.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// The character at `i` as one number, for ranges: its bytes in order.
std::uint32_t character_value(std::string_view text, std::size_t i, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < length; ++k) {
        value = value << 8 | static_cast<unsigned char>(text[i + k]);
    }
    return value;
}

// Matches the set starting at pattern[p] == '[' against `value`; sets `end` past the set.
// False with end == p when the set has no closing ']': then '[' is an ordinary character.
bool set_matches(std::string_view pattern, std::size_t p, std::uint32_t value, std::size_t& end) {
    std::size_t i = p + 1;
    bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    i += negated;
    bool matched = false;
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        i += pattern[i] == '\\' && i + 1 < pattern.size();
        std::size_t low_length = character_length(pattern, i);
        std::uint32_t low = character_value(pattern, i, low_length);
        std::uint32_t high = low;
        i += low_length;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            i += pattern[i] == '\\' && i + 1 < pattern.size();
            std::size_t high_length = character_length(pattern, i);
            high = character_value(pattern, i, high_length);
            i += high_length;
        }
        matched = matched || (low <= value && value <= high);
    }
    if (i >= pattern.size()) {
        end = p;
        return false;
    }
    end = i + 1;
    return matched != negated;
}

} // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
    // Backtracking to the last '*' only: linear in practice, never exponential.
    std::size_t p = 0, n = 0;
    std::size_t star_p = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        std::size_t length = character_length(name, n);
        if (p < pattern.size()) {
            char c = pattern[p];
            if (c == '*') {
                star_p = ++p;
                star_n = n;
                continue;
            }
            if (c == '?') {
                ++p;
                n += length;
                continue;
            }
            std::size_t end = p;
            if (c == '[') {
                bool matched = set_matches(pattern, p, character_value(name, n, length), end);
                if (end != p) {
                    if (matched) {
                        p = end;
                        n += length;
                        continue;
                    }
                    c = '\0'; // a set that does not match: fall back to the last '*'
                }
            }
            if (end == p) {
                std::size_t q = p + (c == '\\' && p + 1 < pattern.size());
                std::size_t plength = character_length(pattern, q);
                if (pattern.substr(q, plength) == name.substr(n, length)) {
                    p = q + plength;
                    n += length;
                    continue;
                }
            }
        }
        if (star_p == std::string_view::npos) {
            return false;
        }
        p = star_p;
        star_n += character_length(name, star_n);
        n = star_n;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}
