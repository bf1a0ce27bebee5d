#include "printable.h"

#include <algorithm>
#include <cstddef>

namespace {

const char HEX[] = "0123456789abcdef";

void escape(std::string& out, unsigned char byte) {
    out += {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence starting at `i`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = at(i);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || i + length > bytes.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_continuation(at(i + k))) {
            return 0;
        }
    }
    unsigned char second = at(i + 1);
    // No overlong forms, no UTF-16 surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

// The length of the character at `i` when it is text that shows as it is: printable ASCII or
// valid UTF-8 that is not a C1 control (U+0080 to U+009F, as unsafe on a terminal as the C0
// ones); 0 for a control character or a byte that is not valid UTF-8.
std::size_t text_character_length(std::string_view bytes, std::size_t i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
        return byte >= 0x20 && byte < 0x7F ? 1 : 0;
    }
    std::size_t length = utf8_sequence_length(bytes, i);
    bool c1_control =
        length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
    return c1_control ? 0 : length;
}

// The length of the valid UTF-8 character at `i`, ASCII included; 0 for an invalid byte.
std::size_t utf8_character_length(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]) < 0x80 ? 1 : utf8_sequence_length(bytes, i);
}

// `bytes` with every byte where `length_at` finds no character (0) as \xNN.
template <typename LengthAt>
std::string escaped_where_not(std::string_view bytes, LengthAt length_at) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = length_at(bytes, i);
        if (length == 0) {
            escape(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

// True when `length_at` finds a character at every place in `bytes`.
template <typename LengthAt> bool all_characters(std::string_view bytes, LengthAt length_at) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = length_at(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

std::string printable(std::string_view bytes) {
    // A real backslash is escaped too, so that \xNN in the output always means one byte.
    return escaped_where_not(bytes, [](std::string_view text, std::size_t i) {
        return text[i] == '\\' ? 0 : text_character_length(text, i);
    });
}

std::size_t character_length(std::string_view bytes, std::size_t i) {
    std::size_t length = utf8_character_length(bytes, i);
    return length == 0 ? 1 : length;
}

bool is_plain_text(std::string_view bytes) {
    return all_characters(bytes, text_character_length);
}

bool is_valid_utf8(std::string_view bytes) {
    return all_characters(bytes, utf8_character_length);
}

std::string with_invalid_bytes_escaped(std::string_view bytes) {
    return escaped_where_not(bytes, utf8_character_length);
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        out += {HEX[byte >> 4], HEX[byte & 15]};
    }
    return out;
}

std::string shortened(std::string_view shown, std::size_t bytes) {
    if (bytes <= LONGEST_NAME_IN_MESSAGES) {
        return std::string(shown);
    }
    std::size_t cut = std::min(shown.size(), LONGEST_NAME_IN_MESSAGES);
    // Back to a character's first byte: not inside UTF-8, not inside an \xNN escape.
    while (cut > 0 && cut < shown.size() &&
           is_continuation(static_cast<unsigned char>(shown[cut]))) {
        --cut;
    }
    std::size_t escape_start = shown.rfind('\\', cut == 0 ? 0 : cut - 1);
    if (escape_start != std::string_view::npos && cut < shown.size() && cut - escape_start < 4) {
        cut = escape_start;
    }
    return std::string(shown.substr(0, cut)) + "... (" + std::to_string(bytes) + " bytes)";
}

std::string printable_short(std::string_view bytes) {
    return shortened(printable(bytes), bytes.size());
}
