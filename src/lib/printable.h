// Text from a container made safe to show: names and titles are bytes in no known encoding
// and may hold anything, a terminal's escape sequences included.
#ifndef HYMNES_PRINTABLE_H
#define HYMNES_PRINTABLE_H

#include <cstddef>
#include <string>
#include <string_view>

// Valid UTF-8 stays as it is; control characters (C0, DEL, C1), bytes that are not valid
// UTF-8 and the backslash itself are written as \xNN, so the result is never ambiguous.
std::string printable(std::string_view bytes);

// A name as a message shows it: `shown`, the printable form of a name of `bytes` bytes, cut
// after at most 200 bytes at a character's start when the name is longer, then
// "... (N bytes)". A message stays a line to read, whatever a container holds.
inline constexpr std::size_t LONGEST_NAME_IN_MESSAGES = 200;
std::string shortened(std::string_view shown, std::size_t bytes);

// printable(), then shortened() for a message.
std::string printable_short(std::string_view bytes);

// Valid UTF-8 without control characters: text that a shell or a terminal takes as it is.
bool is_plain_text(std::string_view bytes);

// The length of the character at `i`: its valid UTF-8 sequence, else 1 for the one byte.
std::size_t character_length(std::string_view bytes, std::size_t i);

// Whether the bytes are valid UTF-8 (control characters included).
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 stays as it is, control characters included; each byte that is not valid
// UTF-8 is written as \xNN.
std::string with_invalid_bytes_escaped(std::string_view bytes);

// The bytes in lowercase hexadecimal, two digits each.
std::string to_hex(std::string_view bytes);

#endif
