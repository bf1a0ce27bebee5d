// Builds container bytes for the tests, so that fixtures read as entries, not byte soup.
#ifndef HYMNES_TESTS_FIXTURE_BUILDER_H
#define HYMNES_TESTS_FIXTURE_BUILDER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace fixture {

// One entry whose length field is given as written, whatever the payload's real size.
inline std::string entry_declaring(std::string_view name, std::string_view length_field,
                                   std::string_view payload) {
    std::string bytes(name);
    bytes += "\r\n";
    bytes += length_field;
    bytes += "\r\n";
    bytes += payload;
    return bytes;
}

// One well-formed entry in the CR LF form.
inline std::string entry(std::string_view name, std::string_view payload) {
    return entry_declaring(name, std::to_string(payload.size()), payload);
}

// Deterministic payload bytes that run through every byte value, CR, LF, 0x1A and 0xFF included.
inline std::string payload(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    unsigned value = seed * 2654435761u;
    for (std::size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((value >> 16) ^ i);
    }
    return bytes;
}

} // namespace fixture

#endif
