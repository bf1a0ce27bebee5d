// The carte.hymnes container format and the four operations that read one entry of it.
//
// A container is a run of entries and nothing else: no header, no index, no trailer.
// One entry is
//
//     name  CR  whitespace  decimal-length  two-separator-bytes  payload
//
// which, written with CR LF line ends, is "name\r\n1234\r\n" followed by 1234 payload bytes.
// The reading operations leave all their results in the one extraction_state of the run
// and print nothing; the run (extraction_run.h) decides what to tell the user.
#ifndef HYMNES_CONTAINER_READER_H
#define HYMNES_CONTAINER_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr char CONTAINER_FILE_NAME[] = "carte.hymnes";
inline constexpr char TARGET_SUFFIX[] = ".mid";

// name_buffer holds an entry name and then, in place, the target file name made from it.
inline constexpr std::size_t NAME_BUFFER_SIZE = 65536;

// Room for the name, the suffix and the terminating zero: 65531 bytes.
inline constexpr std::size_t MAX_ENTRY_NAME_LENGTH =
    NAME_BUFFER_SIZE - (sizeof TARGET_SUFFIX - 1) - 1;

// Payload bytes are moved in blocks of this size, through one buffer for the whole run.
inline constexpr std::size_t COPY_BUFFER_SIZE = 256 * 1024;

// Payloads at least this long are copied by the kernel from file to file or pipe, where it
// can, in parts of at most KERNEL_COPY_PART bytes; shorter ones are in the stream's buffer
// already, or nearly.
inline constexpr std::int32_t KERNEL_COPY_FROM = 64 * 1024;
inline constexpr std::uint64_t KERNEL_COPY_PART = 64 * 1024 * 1024;

// How the current entry was written, for the tools that inspect a container; the extraction
// itself never looks at it.
struct entry_layout {
    std::uint32_t gap_bytes;           // whitespace bytes before the length field
    std::uint8_t gap_is_one_line_feed; // the usual gap
    std::uint8_t length_has_digits;    // 0: the field was unreadable, entry_length is stale
    std::uint8_t length_saturated;     // the field was beyond the 32-bit range
    std::uint8_t separator_bytes;      // how many of the separator pair's two bytes were there
    unsigned char separator[2];        // their values, normally CR LF
};

// The whole state of a run; value-initialise it (every field zero) before the first entry.
struct extraction_state {
    std::FILE* container_stream;        // the open container
    std::FILE* target_stream;           // the current entry's target file, while it is written
    char name_buffer[NAME_BUFFER_SIZE]; // zero-terminated entry name, later the target name
    std::int32_t entry_length;          // the current entry's declared payload length
    std::int32_t byte_counter;          // payload bytes of the current entry handled so far
    std::uint8_t last_byte;             // the last payload byte handed to the target file
    std::uint8_t container_ended;       // 1 once read_entry_name has met the container's end
    std::uint8_t name_too_long;         // 1 when the current name had to be cut to fit
    std::uint8_t container_seekable;    // set by the opener: container_size is the file's size
    std::uint64_t container_size;       // the container's size in bytes, when seekable
    std::uint64_t container_offset;     // bytes consumed from the container so far
    int target_error;                   // errno of the first failed write of this payload
    std::uint8_t kernel_declined;       // the kernel would not copy this payload: read/write
    entry_layout layout;                // how the current entry was written
    // Page-aligned, so that the kernel copies payload blocks in and out of it at full speed.
    alignas(4096) unsigned char copy_buffer[COPY_BUFFER_SIZE];
};

// Reads and gives back the first byte of a freshly opened container; false on a read error.
// Some systems open a directory like a file and fail only at its first read.
bool container_can_be_read(std::FILE* stream);

// True once the container has ended; a read error counts as the end at that point.
bool container_has_ended(const extraction_state& state);

// Reads one entry name up to its carriage return into name_buffer, or sets container_ended.
void read_entry_name(extraction_state& state);

// Reads the whitespace gap and the decimal length field into entry_length.
void read_entry_length(extraction_state& state);

// Drops the separator pair and copies the payload from container_stream to target_stream.
// A write error stops the writing, not the reading: the next entry still starts right.
void copy_payload(extraction_state& state);

// Copies the payload's next part, once begin_payload has dropped the separator pair, and
// returns its size; 0 once the payload is done or the container has ended. Large parts go
// through the kernel where it can, the rest through copy_buffer; either way byte_counter,
// container_offset and the end-of-file indicator are as a read of those bytes leaves them.
std::uint64_t copy_payload_part(extraction_state& state);

// Drops the separator pair and the payload.
void skip_payload(extraction_state& state);

// Drops the separator pair and moves past the payload, by seeking where the container is
// seekable and the payload is not short; byte_counter tells how many payload bytes the
// container really holds.
void pass_payload(extraction_state& state);

// Drops the separator pair, so that read_payload_block hands out the payload from its start.
void begin_payload(extraction_state& state);

// Reads the payload's next block into copy_buffer and returns its size; 0 once the payload is
// done or the container has ended. byte_counter counts the bytes handed out.
std::size_t read_payload_block(extraction_state& state);

#endif
