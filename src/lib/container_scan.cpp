/*
 * Drives the shared extraction readers one entry at a time over a single extraction_state, whose
 * container_offset is the scan's position. next_entry reads a name and a length and leaves the
 * payload pending; the payload is then passed, copied out or read in blocks, and finish turns what
 * the readers left in the state into the entry's layout, offset and sizes. Until finish has run,
 * those fields of the entry hold only their defaults. text_mode_transfer and peek move the stream
 * behind the state's back, so each puts it back where the state expects it.
 */
#include "container_scan.h"

#include "container_recovery.h"
#include "midi_check.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

std::unique_ptr<container_scan> container_scan::open(const std::string& path, std::string& error) {
    std::FILE* stream = nullptr;
    if (path == "-") {
        stream = stdin;
        use_binary_mode(stdin);
    } else {
        stream = open_file(path, "rb");
    }
    if (stream == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto scan = over(stream, error);
    if (scan == nullptr) {
        if (stream != stdin) {
            std::fclose(stream);
        }
        return nullptr;
    }
    // Set only now, since over leaves it false: a stream the caller opened, like standard input,
    // stays open after the scan.
    scan->owns_stream_ = stream != stdin;
    return scan;
}

std::unique_ptr<container_scan> container_scan::over(std::FILE* stream, std::string& error) {
    // Before the first read, which on Windows takes a pipe's bytes out of its reach.
    bool midi_file = begins_with_midi_file(stream);
    // Cleared so that a failure which sets no errno is reported as "read error", not as some older
    // error.
    errno = 0;
    if (!container_can_be_read(stream)) {
        error = errno != 0 ? std::strerror(errno) : "read error";
        return nullptr;
    }
    std::unique_ptr<container_scan> scan(new container_scan);
    scan->midi_file_ = midi_file;
    scan->state_ = std::make_unique<extraction_state>();
    extraction_state& state = *scan->state_;
    state.container_stream = stream;
    std::uint64_t size = 0;
    if (regular_file_size(stream, size)) {
        state.container_seekable = 1;
        state.container_size = size;
    }
    return scan;
}

container_scan::~container_scan() {
    if (owns_stream_) {
        std::fclose(state_->container_stream);
    }
}

line_end_change container_scan::text_mode_transfer() {
    extraction_state& state = *state_;
    // The look ends with a seek to 0, so once an entry has been read it would leave the stream out
    // of step with container_offset.
    if (state.container_seekable == 0 || state.container_offset != 0 || entry_.index != 0) {
        return line_end_change::none;
    }
    line_end_change change =
        detect_text_mode_transfer(state.container_stream, state.container_size);
    // Back to the start, which a regular file always allows; the look may have met the end,
    // which the scan has not.
    seek_to(state.container_stream, 0);
    std::clearerr(state.container_stream);
    return change;
}

bool container_scan::next_entry() {
    // The next name starts right after the payload, so whatever the caller left unread is consumed
    // first.
    if (payload_pending_) {
        end_payload();
    }
    extraction_state& state = *state_;
    if (state.container_ended != 0) {
        return false;
    }
    std::uint64_t name_offset = state.container_offset;
    read_entry_name(state);
    std::uint64_t name_bytes = state.container_offset - name_offset;
    if (state.container_ended != 0) {
        if (name_bytes > 0) {
            // name_bytes counts the whole line, however long, so it is capped before it is used as
            // a length into name_buffer.
            auto kept = static_cast<std::size_t>(
                std::min<std::uint64_t>(name_bytes, MAX_ENTRY_NAME_LENGTH));
            cut_off_ = cut_off_name{std::string(state.name_buffer, kept), name_offset};
        }
        return false;
    }
    --name_bytes; // the CR
    read_entry_length(state);
    std::uint64_t index = entry_.index + 1;
    entry_ = scanned_entry{};
    entry_.index = index;
    entry_.name = state.name_buffer;
    entry_.name_offset = name_offset;
    entry_.name_bytes = name_bytes;
    entry_.name_too_long = state.name_too_long != 0;
    // The assignment from name_buffer stops at the first zero byte. For the five bytes "ab", zero,
    // "cd", the name has size 2 and 2 < 5 sets the flag. The cap keeps a name cut for its length
    // alone from counting as one.
    entry_.name_has_zero_byte =
        entry_.name.size() < std::min<std::uint64_t>(name_bytes, MAX_ENTRY_NAME_LENGTH);
    entry_.length = state.entry_length;
    payload_pending_ = true;
    return true;
}

void container_scan::pass_payload() {
    ::pass_payload(*state_);
    finish();
}

// Needs a pending payload that read_block has not begun, because begin_payload is called here
// unconditionally. `after_block` receives an offset in the container, not in the payload.
void container_scan::copy_payload_to(std::FILE* target,
                                     const std::function<void(std::uint64_t)>& after_block) {
    extraction_state& state = *state_;
    state.target_stream = target;
    // The same loop as copy_payload's, with a word after each part.
    begin_payload(state);
    while (copy_payload_part(state) != 0) {
        if (after_block) {
            after_block(state.container_offset);
        }
    }
    state.target_stream = nullptr;
    finish();
}

std::optional<std::uint64_t> container_scan::size() const {
    if (state_->container_seekable == 0) {
        return std::nullopt;
    }
    return state_->container_size;
}

// A return of 0 does not finish the entry: end_payload must still be called for its sizes to be
// set.
std::size_t container_scan::read_block() {
    if (!payload_begun_) {
        begin_payload(*state_);
        payload_begun_ = true;
    }
    return read_payload_block(*state_);
}

// Does nothing once the payload is handled. Otherwise it works from any point, even before the
// first block, since read_block begins the payload itself.
void container_scan::end_payload() {
    if (!payload_pending_) {
        return;
    }
    while (read_block() != 0) {
    }
    finish();
}

void container_scan::finish() {
    extraction_state& state = *state_;
    entry_.layout = state.layout;
    // A negative counter would turn into a huge unsigned number, so it counts as 0. The payload's
    // start is then found backwards: at offset 500 with 120 bytes stored, it is 380.
    entry_.stored = static_cast<std::uint64_t>(std::max(0, state.byte_counter));
    entry_.payload_offset = state.container_offset - entry_.stored;
    entry_.cut_short = container_has_ended(state);
    payload_pending_ = false;
    payload_begun_ = false;
}

std::size_t container_scan::peek(std::uint64_t offset, unsigned char* into, std::size_t count) {
    extraction_state& state = *state_;
    std::FILE* stream = state.container_stream;
    if (state.container_seekable == 0 || payload_pending_ || std::ferror(stream) != 0) {
        return 0;
    }
    // Noted before the seek, which may clear the indicator.
    bool ended = std::feof(stream) != 0;
    std::size_t got = seek_to(stream, offset) ? std::fread(into, 1, count, stream) : 0;
    if (std::ferror(stream) != 0) {
        return got; // a read error, which ends the scan as one
    }
    std::clearerr(stream); // a seek does not clear the end-of-file indicator in every C library
    bool back = seek_to(stream, state.container_offset);
    if (back && ended) {
        std::getc(stream); // the end, met again: the next entry is read as none
    }
    return got;
}

bool container_scan::read_failed() const {
    return std::ferror(state_->container_stream) != 0;
}
