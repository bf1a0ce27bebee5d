#include "entry_chain.h"

#include "container_reader.h"
#include "midi_check.h"

#include <algorithm>
#include <vector>

namespace {

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool starts_like_midi(const unsigned char* at) {
    return has_midi_tag(at, 4);
}

// The name of the head that `bytes` begin with, when a whole head follows it as a writer
// writes one (a name without zero bytes, its CR, whitespace, digits, two separator bytes)
// and a MIDI file's first bytes follow the head.
std::optional<std::string> head_before_midi(const std::vector<unsigned char>& bytes,
                                            std::size_t size) {
    const unsigned char* begin = bytes.data();
    const unsigned char* end = begin + size;
    const unsigned char* cr = std::find(begin, end, '\r');
    if (cr == end || std::find(begin, cr, '\0') != cr) {
        return std::nullopt;
    }
    const unsigned char* at = cr + 1;
    while (at < end && is_space(*at)) {
        ++at;
    }
    at += at < end && *at == '+';
    const unsigned char* digits = at;
    while (at < end && is_digit(*at)) {
        ++at;
    }
    if (at == digits || end - at < 2 + 4 || !starts_like_midi(at + 2)) {
        return std::nullopt;
    }
    return std::string(begin, cr);
}

} // namespace

bool head_breaks_chain(const scanned_entry& entry) {
    return entry.layout.length_has_digits == 0 || entry.name_has_zero_byte || entry.name_too_long;
}

std::optional<swallowed_entry> find_swallowed_entry(container_scan& scan) {
    const scanned_entry& entry = scan.entry();
    std::uint64_t payload = entry.payload_offset;
    auto chunks_end = midi_chunks_end(
        [&scan, payload](std::uint64_t offset, unsigned char* into, std::size_t count) {
            return scan.peek(payload + offset, into, count);
        },
        entry.stored);
    if (!chunks_end || *chunks_end >= entry.stored) {
        return std::nullopt;
    }
    // Most names are short: a first look, and the longest name only when no CR is in it.
    constexpr std::size_t FIRST_LOOK = 4096;
    constexpr std::size_t WHOLE_HEAD = MAX_ENTRY_NAME_LENGTH + 64;
    std::uint64_t head = payload + *chunks_end;
    std::vector<unsigned char> bytes(FIRST_LOOK);
    std::size_t got = scan.peek(head, bytes.data(), bytes.size());
    if (got == FIRST_LOOK && std::find(bytes.begin(), bytes.end(), '\r') == bytes.end()) {
        bytes.resize(WHOLE_HEAD);
        got = scan.peek(head, bytes.data(), bytes.size());
    }
    auto name = head_before_midi(bytes, got);
    if (!name || name->size() > MAX_ENTRY_NAME_LENGTH) {
        return std::nullopt;
    }
    return swallowed_entry{head, *name};
}
