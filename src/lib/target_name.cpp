/*
 * Judges a target name in one pass over its bytes, cutting it at both separators and testing each
 * component, and measures its longest component separately. A name that would leave the folder is
 * reported as such under either set of rules. A component that Windows refuses only sets a flag,
 * which counts at the end and only when Windows' rules are asked for. The helpers take a pointer
 * and a length, since a component inside the name has no terminator of its own.
 */
#include "target_name.h"

#include <cstddef>
#include <cstring>

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// COM and LPT ports are numbered with a digit or a superscript 1, 2, 3: one byte in the ANSI
// code page, two (C2 B9, C2 B2, C2 B3) in UTF-8. Returns the number's length, or 0.
std::size_t port_number_length(const char* text, std::size_t length) {
    // Plain char may be signed, and a negative value would never equal 0xB9 or 0xC2.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length == 1 &&
        (is_ascii_digit(text[0]) || byte(0) == 0xB9 || byte(0) == 0xB2 || byte(0) == 0xB3)) {
        return 1;
    }
    if (length == 2 && byte(0) == 0xC2 && (byte(1) == 0xB9 || byte(1) == 0xB2 || byte(1) == 0xB3)) {
        return 2;
    }
    return 0;
}

bool equals_ignoring_case(const char* text, std::size_t length, const char* upper) {
    for (std::size_t i = 0; i < length; ++i) {
        char c =
            text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        // Testing for the end of `upper` first keeps a longer text from reading past it; the
        // return below rejects a shorter one, so "CO" is not CON.
        if (upper[i] == '\0' || c != upper[i]) {
            return false;
        }
    }
    return upper[length] == '\0';
}

// Windows opens a device, not a file, for these stems whatever extension or blanks follow.
bool is_reserved_device_name(const char* component, std::size_t length) {
    // The stem ends at the first dot, then loses its blanks: "nul .tar.gz" gives 4, then 3, and
    // matches NUL.
    std::size_t stem = 0;
    while (stem < length && component[stem] != '.') {
        ++stem;
    }
    while (stem > 0 && component[stem - 1] == ' ') {
        --stem;
    }
    static constexpr const char* DEVICES[] = {"CON",    "PRN",     "AUX",   "NUL",
                                              "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : DEVICES) {
        if (equals_ignoring_case(component, stem, device)) {
            return true;
        }
    }
    // "COM1.txt" has a stem of 4 and a number of length 1, so it is reserved; "COM" and "COM10"
    // are not.
    return stem > 3 && port_number_length(component + 3, stem - 3) != 0 &&
           (equals_ignoring_case(component, 3, "COM") || equals_ignoring_case(component, 3, "LPT"));
}

// Windows refuses control characters and <>:"|?* in names, and silently drops trailing
// dots and blanks, which would give the file another name than the entry's.
bool windows_refuses_component(const char* component, std::size_t length) {
    // Empty and "." components name no file, so "a//b" and "./a" pass. This also keeps `length -
    // 1` below from wrapping around.
    if (length == 0 || (length == 1 && component[0] == '.')) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(component[i]);
        // strchr would also find the terminator for a zero byte, but the first test has already
        // caught that.
        if (byte < 0x20 || std::strchr("<>:\"|?*", byte) != nullptr) {
            return true;
        }
    }
    char last = component[length - 1];
    return last == '.' || last == ' ' || is_reserved_device_name(component, length);
}

} // namespace

target_verdict judge_target_name(const char* name, bool windows_rules) {
    // An empty name fails the letter test, so name[1] is not read past its end.
    if (is_separator(name[0]) || (is_ascii_letter(name[0]) && name[1] == ':')) {
        return target_verdict::leaves_folder;
    }
    bool windows_refuses = false;
    const char* component = name;
    // The terminator closes the last component just as a separator closes the others, so the loop
    // ends inside its body.
    for (const char* p = name;; ++p) {
        if (*p != '\0' && !is_separator(*p)) {
            continue;
        }
        auto length = static_cast<std::size_t>(p - component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            return target_verdict::leaves_folder;
        }
        // Kept rather than returned, because a later ".." outranks it: "nul/../x" leaves the
        // folder.
        windows_refuses = windows_refuses || windows_refuses_component(component, length);
        if (*p == '\0') {
            break;
        }
        component = p + 1;
    }
    return windows_rules && windows_refuses ? target_verdict::windows_refuses
                                            : target_verdict::allowed;
}

namespace {

// The UTF-16 units of the character that starts at `text[i]`, and its bytes in `bytes`.
std::size_t utf16_units_at(std::string_view text, std::size_t i, std::size_t& bytes) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned lead = byte(i);
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xC2 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xF0 && lead < 0xF5 ? 4
                                                       : 0;
    // Set before the checks, so that after a broken sequence the caller moves on by one byte and
    // counts one unit.
    bytes = 1;
    if (length == 0 || i + length > text.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 1;
        }
    }
    bytes = length;
    // Four-byte characters lie past U+FFFF and take a surrogate pair.
    return length == 4 ? 2 : 1;
}

} // namespace

std::size_t longest_component(std::string_view name, bool windows_rules) {
    std::size_t longest = 0;
    std::size_t current = 0;
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] == '/' || (windows_rules && name[i] == '\\')) {
            current = 0;
            ++i;
            continue;
        }
        std::size_t bytes = 1;
        current += windows_rules ? utf16_units_at(name, i, bytes) : 1;
        i += bytes;
        // Updated at each character, so the last component needs no separator after it. "aé" in
        // UTF-8 counts 2 by Windows' rules, 3 otherwise.
        longest = current > longest ? current : longest;
    }
    return longest;
}
