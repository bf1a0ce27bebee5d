// What a damaged container still holds. The format has no index and no checksum, so where
// the chain of entries breaks, each entry is found again by its payload: a MIDI file states
// its own size in its chunk lengths, and the strict checker tells a whole one from bytes
// that only look like one. Nothing is invented: every payload found is a run of the
// container's bytes, or, after a text-mode transfer, one that the transfer maps back to a
// run of them.
#ifndef HYMNES_CONTAINER_RECOVERY_H
#define HYMNES_CONTAINER_RECOVERY_H

#include "line_end_undo.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct recovered_entry {
    std::string name;
    std::uint64_t head_offset = 0;    // where its stored head (name, length) begins
    std::uint64_t payload_offset = 0; // the payload's first byte in the container
    std::uint64_t payload_size = 0;
    bool kept = false;          // head and payload as stored, byte for byte
    bool length_mended = false; // the stored length was wrong or unreadable
    // The name is not the one the container's readers read at `head_offset`, which is
    // `name_read` (empty where they read none): a placeholder stands for a name that
    // cannot be read, or the name is cut where the head's own CR was.
    bool renamed = false;
    std::string name_read;
    bool damaged = false; // the payload is not a whole MIDI file
    // After a text-mode transfer: the entry is written as it was before it, its payload of
    // `payload_size` bytes in the container becoming `new_size` bytes, with `crs_changed`
    // CRs taken out or put back at `cr_sites` (see undone_bytes).
    bool converted = false;
    std::uint64_t new_size = 0;
    std::uint64_t crs_changed = 0;
    site_list cr_sites;
    // Why a payload of such a container is left as it is, where the MIDI file's lengths do
    // not decide alone.
    bool ambiguous = false;
    bool search_limit_reached = false;
};

// Bytes that belong to no entry.
struct skipped_span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A run of zero bytes long enough to have held whole entries, where entries stood: how many
// lay in it, and which, cannot be told.
struct zeroed_stretch {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The entry of the plan made of what follows it, where one is.
    std::optional<std::size_t> kept_after;
};

struct recovery_plan {
    std::vector<recovered_entry> entries;
    std::vector<skipped_span> skipped;
    // Bytes where one entry's head stood, its name and length gone: a payload, or what is
    // left of one, follows them.
    std::vector<skipped_span> lost_heads;
    std::vector<zeroed_stretch> zeroed;
    line_end_change conversion = line_end_change::none; // a text-mode transfer, undone
    bool read_failed = false;
};

// Works out the entries of the `size` bytes of `container`, a seekable file, reading each
// byte about twice and holding no more than a window of them.
recovery_plan plan_recovery(std::FILE* container, std::uint64_t size);

// Whether the container went through a text-mode transfer, judged by the heads in its first
// MiB and by a payload whose chunk lengths agree once the change is undone.
line_end_change detect_text_mode_transfer(std::FILE* container, std::uint64_t size);

// Writes the payloads of converted entries as they were before the transfer, reading the
// container through one window.
class undone_payload_writer {
  public:
    undone_payload_writer(std::FILE* container, std::uint64_t size, line_end_change conversion);
    ~undone_payload_writer();
    undone_payload_writer(const undone_payload_writer&) = delete;
    undone_payload_writer& operator=(const undone_payload_writer&) = delete;
    // Hands `out` the payload of `entry`, block by block; false when the container cannot be
    // read or `out` fails.
    bool write(const recovered_entry& entry,
               const std::function<bool(const unsigned char*, std::size_t)>& out);

  private:
    struct reader;
    std::unique_ptr<reader> reader_;
    line_end_change conversion_;
};

#endif
