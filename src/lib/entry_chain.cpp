#include "entry_chain.h"

#include "container_reader.h"
#include "entry_head.h"
#include "midi_check.h"

#include <algorithm>
#include <vector>

namespace {

bool starts_like_midi(const unsigned char* at) {
    return has_midi_tag(at, 4);
}

// The name of the head that `bytes` begin with, when a whole head follows it as a writer
// writes one and a MIDI file's first bytes follow the head.
std::optional<std::string> head_before_midi(const std::vector<unsigned char>& bytes,
                                            std::size_t size) {
    auto at = [&](std::uint64_t offset) { return offset < size ? int{bytes[offset]} : -1; };
    std::optional<entry_head> head = read_head(at, 0);
    if (!head || !is_written_head(*head) || head->payload + 4 > size ||
        !starts_like_midi(bytes.data() + head->payload)) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head->cr));
}

} // namespace

chain_break head_break(const scanned_entry& entry) {
    if (entry.layout.length_has_digits == 0) {
        return chain_break::length_unreadable;
    }
    if (entry.name_too_long) {
        return chain_break::name_too_long;
    }
    return entry.name_has_zero_byte ? chain_break::name_has_zero_byte : chain_break::none;
}

chain_damage chain_damage_at(container_scan& scan, const midi_report* checked) {
    chain_damage damage;
    if (checked == nullptr || !checked->chunks_fill) {
        damage.swallowed = find_swallowed_entry(scan);
    }
    damage.kind = head_break(scan.entry());
    if (!damage && damage.swallowed) {
        damage.kind = chain_break::swallows;
    }
    return damage;
}

std::optional<swallowed_entry> find_swallowed_entry(container_scan& scan) {
    const scanned_entry& entry = scan.entry();
    std::uint64_t payload = entry.payload_offset;
    auto file_end = midi_chunks_end(
        [&scan, payload](std::uint64_t offset, unsigned char* into, std::size_t count) {
            return scan.peek(payload + offset, into, count);
        },
        entry.stored);
    // A raised length leaves a whole MIDI file before the entry it swallows; a payload that
    // lacks a declared track is a damaged file of its own, whatever bytes follow.
    if (!file_end || file_end->at >= entry.stored || !file_end->tracks_whole) {
        return std::nullopt;
    }
    // Most names are short: a first look, and the longest name only when no CR is in it.
    constexpr std::size_t FIRST_LOOK = 4096;
    constexpr std::size_t WHOLE_HEAD = MAX_ENTRY_NAME_LENGTH + 64;
    std::uint64_t head = payload + file_end->at;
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
