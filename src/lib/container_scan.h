// Walks a container entry by entry through the same readers as hymnes-extract, and records
// what the inspecting commands need to know of each entry: where it lies, how it was written,
// and how much of its payload the container really holds.
#ifndef HYMNES_CONTAINER_SCAN_H
#define HYMNES_CONTAINER_SCAN_H

#include "container_reader.h"
#include "line_end_undo.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct scanned_entry {
    std::uint64_t index = 0;          // from 1, in container order
    std::string name;                 // as hymnes-extract uses it: cut at a zero byte
    std::uint64_t name_offset = 0;    // the name's first byte
    std::uint64_t name_bytes = 0;     // every byte of the name line before its CR
    bool name_has_zero_byte = false;  // the name was cut there
    bool name_too_long = false;       // over MAX_ENTRY_NAME_LENGTH: hymnes-extract skips it
    std::int32_t length = 0;          // the length hymnes-extract uses, stale or saturated
    entry_layout layout{};            // gap, length field and separator pair as written
    std::uint64_t payload_offset = 0; // the payload's first byte
    std::uint64_t stored = 0;         // payload bytes the container holds; set by end_payload
    bool cut_short = false;           // the container ended inside this entry
};

// A name that the end of the container cut off before its CR: not an entry.
struct cut_off_name {
    std::string name;
    std::uint64_t offset = 0;
};

class container_scan {
  public:
    // Opens a container by path, "-" for standard input; nullptr with `error` set when it cannot
    // be opened or read at all.
    static std::unique_ptr<container_scan> open(const std::string& path, std::string& error);
    // Reads a container that is already open, from its start, and leaves it open.
    static std::unique_ptr<container_scan> over(std::FILE* stream, std::string& error);
    ~container_scan();
    container_scan(const container_scan&) = delete;
    container_scan& operator=(const container_scan&) = delete;

    // Whether the container went through a text-mode transfer, judged by its first MiB, for
    // a regular file that no entry has been read from yet: none for anything else. The scan
    // then starts from the first byte as before.
    line_end_change text_mode_transfer();

    // Reads the next entry's name and length; false at the container's end.
    bool next_entry();
    const scanned_entry& entry() const { return entry_; }

    // Exactly one of these handles the current entry's payload.
    void pass_payload(); // moves past it, by seeking where it can
    // hymnes-extract's copy loop, into any stream, telling `after_block` (when there is one)
    // the offset reached after each block.
    void copy_payload_to(std::FILE* target,
                         const std::function<void(std::uint64_t)>& after_block = {});
    // errno of the first write that failed in copy_payload_to, or 0.
    int write_error() const { return state_->target_error; }
    std::size_t read_block(); // hands it out block by block; 0 at its end
    const unsigned char* block() const { return state_->copy_buffer; }

    // Finishes the payload (reads past what was not read) and sets stored and cut_short.
    void end_payload();

    // Reads up to `count` bytes at `offset` of the container and comes back, between entries
    // (once the payload is handled), to read on where it was; how many there were. Only a
    // seekable container can be read so: 0 for any other.
    std::size_t peek(std::uint64_t offset, unsigned char* into, std::size_t count);

    const std::optional<cut_off_name>& cut_off() const { return cut_off_; }
    bool read_failed() const; // a read error ended the container early
    std::uint64_t offset() const { return state_->container_offset; }
    // Whether the container begins with a whole MIDI file header: a MIDI file given where a
    // container was meant, which hymnes-extract would still read as one.
    bool is_midi_file() const { return midi_file_; }
    // The container's size, when it is a regular file.
    std::optional<std::uint64_t> size() const;

  private:
    container_scan() = default;
    void finish(); // records what the payload's handling left in the state

    std::unique_ptr<extraction_state> state_;
    bool owns_stream_ = false;
    bool payload_pending_ = false; // an entry was read and its payload not yet handled
    bool payload_begun_ = false;   // read_block has consumed the separator pair
    bool midi_file_ = false;
    scanned_entry entry_;
    std::optional<cut_off_name> cut_off_;
};

#endif
