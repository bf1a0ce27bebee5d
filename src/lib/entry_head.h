// An entry's head, "name CR whitespace length", read by the one set of rules that
// hymnes-extract reads it by: the extraction reads it from its stream, the recovery and the
// look for a swallowed entry from bytes at an offset.
#ifndef HYMNES_ENTRY_HEAD_H
#define HYMNES_ENTRY_HEAD_H

#include "container_reader.h"

#include <cstdint>
#include <optional>

// Whitespace as the C locale's isspace() sees it, without depending on the current locale.
inline bool is_head_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_head_digit(int c) {
    return c >= '0' && c <= '9';
}

// Reads the whitespace gap and the length field as fscanf's "%d" does, byte by byte, except
// that a length beyond the 32-bit range saturates at the nearer bound.
class length_field_reader {
  public:
    // Takes the next byte, -1 at the end; false when that byte is no part of the gap or the
    // field, which then ends: the byte belongs to what follows.
    bool take(int c);

    std::uint32_t gap_bytes() const { return gap_bytes_; }
    bool gap_is_one_line_feed() const { return gap_started_with_line_feed_ && gap_bytes_ == 1; }
    bool has_digits() const { return state_ == state::digits; }
    bool negative() const { return negative_; }
    // The field's number beyond what 32 bits hold: the value saturated.
    bool saturated() const;
    // The length as hymnes-extract uses it; meaningful when has_digits().
    std::int32_t value() const;
    // Its magnitude, saturated far beyond the 32-bit range.
    std::uint64_t magnitude() const { return magnitude_; }

  private:
    enum class state { gap, sign, digits };
    state state_ = state::gap;
    std::uint32_t gap_bytes_ = 0;
    bool gap_started_with_line_feed_ = false;
    bool negative_ = false;
    std::uint64_t magnitude_ = 0;
};

// A head read from bytes at an offset.
struct entry_head {
    std::uint64_t offset = 0;
    std::uint64_t cr = 0; // the offset of the name's CR
    bool name_has_zero_byte = false;
    length_field_reader field;
    std::uint64_t payload = 0; // the payload's first byte, after the two separator bytes

    bool has_digits() const { return field.has_digits(); }
    std::uint64_t length() const { return field.magnitude(); }
};

// The head at `offset` of bytes that `at` gives (0 to 255, or -1 past their end), or nothing
// when no CR ends a name there within the longest name.
template <class ByteAt> std::optional<entry_head> read_head(ByteAt&& at, std::uint64_t offset) {
    entry_head head;
    head.offset = offset;
    std::uint64_t next = offset;
    for (;; ++next) {
        int c = at(next);
        if (c < 0 || next - offset > MAX_ENTRY_NAME_LENGTH) {
            return std::nullopt;
        }
        if (c == '\r') {
            break;
        }
        head.name_has_zero_byte = head.name_has_zero_byte || c == 0;
    }
    head.cr = next++;
    while (head.field.take(at(next))) {
        ++next;
    }
    head.payload = next + 2;
    return head;
}

// Whether a head reads as a writer writes one: a name without zero bytes, whitespace, and a
// length of digits in the 32-bit range. MIDI data holds many CRs, some followed by digits;
// a head found there has zero bytes in its name or no whitespace before its length.
bool is_written_head(const entry_head& head);

#endif
