// What a damaged container still holds. The format has no index and no checksum, so where
// the chain of entries breaks, each entry is found again by its payload: a MIDI file states
// its own size in its chunk lengths, and the strict checker tells a whole one from bytes
// that only look like one. Nothing is invented: every payload found is a run of the
// container's bytes.
#ifndef HYMNES_CONTAINER_RECOVERY_H
#define HYMNES_CONTAINER_RECOVERY_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct recovered_entry {
    std::string name;
    std::uint64_t head_offset = 0;    // where its stored head (name, length) begins
    std::uint64_t payload_offset = 0; // the payload's first byte in the container
    std::uint64_t payload_size = 0;
    bool kept = false;          // head and payload as stored, byte for byte
    bool length_mended = false; // the stored length was wrong or unreadable
    bool renamed = false;       // the name could not be read: a placeholder stands for it
    bool damaged = false;       // the payload is not a whole MIDI file
};

// Bytes that belong to no entry.
struct skipped_span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct recovery_plan {
    std::vector<recovered_entry> entries;
    std::vector<skipped_span> skipped;
    // Bytes where an entry's head stood, its name and length gone: a payload, or what is left
    // of one, follows them.
    std::vector<skipped_span> lost_heads;
    bool read_failed = false;
};

// Works out the entries of the `size` bytes of `container`, a seekable file, reading each
// byte about twice and holding no more than a window of them.
recovery_plan plan_recovery(std::FILE* container, std::uint64_t size);

#endif
