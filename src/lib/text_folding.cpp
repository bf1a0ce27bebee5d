#include "text_folding.h"

#include <algorithm>
#include <cstdint>

namespace {

struct folding_row {
    std::uint32_t code;
    std::uint32_t offset; // in FOLDED_BYTES
    std::uint32_t length;
};

#include "text_folding_table.inc"

constexpr char32_t REPLACEMENT = 0xFFFD;

// The range the second byte of a sequence must lie in after `lead`, which rules out
// overlong forms, surrogates and code points past U+10FFFF; {0, 0} for no lead byte.
std::pair<unsigned, unsigned> second_byte_range(unsigned lead) {
    if (lead >= 0xC2 && lead <= 0xF4) {
        switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};
        case 0xED:
            return {0x80, 0x9F};
        case 0xF0:
            return {0x90, 0xBF};
        case 0xF4:
            return {0x80, 0x8F};
        default:
            return {0x80, 0xBF};
        }
    }
    return {0, 0};
}

// Decodes the character at `i` and moves past it; an invalid sequence is U+FFFD for its
// longest valid beginning, or for its one byte, as browsers decode it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        return lead;
    }
    auto [low, high] = second_byte_range(lead);
    if (low == 0) {
        return REPLACEMENT; // a continuation byte, or a lead byte that no character has
    }
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (i >= text.size()) {
            return REPLACEMENT;
        }
        const auto next = static_cast<unsigned char>(text[i]);
        if (next < low || next > high) {
            return REPLACEMENT;
        }
        c = (c << 6) | (next & 0x3F);
        ++i;
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

// Hangul syllables decompose into their letters by rule, not through the table.
bool append_hangul_letters(char32_t c, std::string& out) {
    constexpr char32_t FIRST = 0xAC00;
    constexpr char32_t COUNT = 11172;
    if (c < FIRST || c >= FIRST + COUNT) {
        return false;
    }
    const char32_t index = c - FIRST;
    append_utf8(0x1100 + index / 588, out);
    append_utf8(0x1161 + (index % 588) / 28, out);
    if (index % 28 != 0) {
        append_utf8(0x11A7 + index % 28, out);
    }
    return true;
}

void append_folded(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return;
    }
    if (append_hangul_letters(c, out)) {
        return;
    }
    const auto* end = std::end(FOLDING_ROWS);
    const auto* row = std::lower_bound(std::begin(FOLDING_ROWS), end, c,
                                       [](const folding_row& r, char32_t v) { return r.code < v; });
    if (row != end && row->code == c) {
        out.append(FOLDED_BYTES + row->offset, row->length);
    } else {
        append_utf8(c, out);
    }
}

} // namespace

void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string fold_for_search(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        append_folded(next_code_point(utf8, i), out);
    }
    return out;
}

folded_text::folded_text(std::string_view utf8) {
    text_.reserve(utf8.size());
    origins_.reserve(utf8.size() + 1);
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        append_folded(next_code_point(utf8, i), text_);
        origins_.resize(text_.size(), start);
    }
    origins_.push_back(utf8.size());
}

std::pair<std::size_t, std::size_t> folded_text::source_span(std::size_t begin,
                                                             std::size_t end) const {
    begin = std::min(begin, text_.size());
    end = std::max(begin, std::min(end, text_.size()));
    if (begin == end) {
        return {origins_[begin], origins_[begin]};
    }
    // The first origin past the last folded byte's character ends the span.
    const auto last = origins_[end - 1];
    const auto after =
        std::upper_bound(origins_.begin() + static_cast<std::ptrdiff_t>(end), origins_.end(), last);
    return {origins_[begin], *after}; // the last origin, the text's length, is past them all
}
