/*
 * Parses the gap and the number after a name's CR byte by byte, as a state machine that moves
 * forward from gap to sign to digits. take() gathers the sign and a capped magnitude, which
 * value() and saturated() then hold against the 32-bit range.
 */
#include "entry_head.h"

#include <algorithm>
#include <climits>

namespace {

// The magnitude stops growing here: far beyond any length, so that saturation is seen.
constexpr std::uint64_t MAGNITUDE_LIMIT = std::uint64_t{1} << 40;
// One past INT32_MAX: the magnitude of INT32_MIN.
constexpr std::uint64_t NEGATIVE_LIMIT = std::uint64_t{INT32_MAX} + 1;

} // namespace

bool length_field_reader::take(int c) {
    switch (state_) {
    case state::gap:
        if (is_head_space(c)) {
            gap_started_with_line_feed_ =
                gap_started_with_line_feed_ || (gap_bytes_ == 0 && c == '\n');
            // Stops at UINT32_MAX: wrapping to 0 would make a later byte pass for the gap's first.
            gap_bytes_ += gap_bytes_ < UINT32_MAX;
            return true;
        }
        if (c == '+' || c == '-') {
            negative_ = c == '-';
            state_ = state::sign;
            return true;
        }
        [[fallthrough]];
    case state::sign:
    case state::digits:
        // A second sign, or a space after the sign, ends the field here with has_digits() still
        // false.
        if (!is_head_digit(c)) {
            return false;
        }
        state_ = state::digits;
        // The cap also keeps the product within 64 bits.
        magnitude_ = std::min(magnitude_ * 10 + static_cast<unsigned>(c - '0'), MAGNITUDE_LIMIT);
        return true;
    }
    return false;
}

bool length_field_reader::saturated() const {
    return magnitude_ > std::uint64_t{INT32_MAX};
}

std::int32_t length_field_reader::value() const {
    if (negative_) {
        return magnitude_ >= NEGATIVE_LIMIT ? INT32_MIN : -static_cast<std::int32_t>(magnitude_);
    }
    return static_cast<std::int32_t>(std::min<std::uint64_t>(magnitude_, INT32_MAX));
}

bool is_written_head(const entry_head& head) {
    return head.has_digits() && !head.field.negative() && !head.field.saturated() &&
           !head.name_has_zero_byte && head.field.gap_bytes() > 0;
}
