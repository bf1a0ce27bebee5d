// Where the chain of entries breaks. Each entry is found by reading the one before it, so
// one wrong length makes every later entry a misreading: check reports such a break and
// points to recover, and the writers refuse to build on it, which would make it permanent.
#ifndef HYMNES_ENTRY_CHAIN_H
#define HYMNES_ENTRY_CHAIN_H

#include "container_scan.h"

#include <cstdint>
#include <optional>
#include <string>

// Whether an entry's own head breaks the chain: a length field without digits, or a name cut
// at a zero byte or at the longest name with bytes after it. No writer writes such a head:
// what reads as one is the bytes of a payload.
bool head_breaks_chain(const scanned_entry& entry);

// An entry that a payload's stored length swallows.
struct swallowed_entry {
    std::uint64_t offset = 0; // its head's first byte in the container
    std::string name;
};

// Whether the MIDI payload that `scan` has just handled swallows another entry: its own
// chunks end before its stored end, and there an entry's head and a MIDI header begin, as
// when a digit of its length field was raised. Reads only chunk headers and that head, and
// only where the container can seek: nothing for a pipe.
std::optional<swallowed_entry> find_swallowed_entry(container_scan& scan);

#endif
