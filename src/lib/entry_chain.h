// Where the chain of entries breaks. Each entry is found by reading the one before it, so
// one wrong length makes every later entry a misreading: check reports such a break and
// points to recover, and the writers refuse to build on it, which would make it permanent.
#ifndef HYMNES_ENTRY_CHAIN_H
#define HYMNES_ENTRY_CHAIN_H

#include "container_scan.h"
#include "midi_check.h"

#include <cstdint>
#include <optional>
#include <string>

// What breaks the chain at an entry: its own head (a length field without digits, a name cut
// at a zero byte or at the longest name with bytes after it, which no writer writes: what
// reads as such a head is the bytes of a payload), or a payload that swallows another entry.
enum class chain_break { none, length_unreadable, name_has_zero_byte, name_too_long, swallows };

// What the entry's own head does to the chain.
chain_break head_break(const scanned_entry& entry);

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

struct chain_damage {
    chain_break kind = chain_break::none;
    std::optional<swallowed_entry> swallowed; // when it swallows one
    explicit operator bool() const { return kind != chain_break::none; }
};

// What breaks the chain at the entry whose payload `scan` has just handled: check's hint,
// the writers' refusal and the page all go by it. `checked` is the payload's report where the
// checker read it: a MIDI file whose chunks fill its payload swallows nothing.
chain_damage chain_damage_at(container_scan& scan, const midi_report* checked);

#endif
