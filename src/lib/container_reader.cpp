#include "container_reader.h"

#include "entry_head.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// One byte from the container, counted; the stream belongs to one thread, so skip the lock.
int read_byte(extraction_state& state) {
#if defined(_WIN32)
    int c = _getc_nolock(state.container_stream);
#else
    int c = getc_unlocked(state.container_stream);
#endif
    state.container_offset += c != EOF;
    return c;
}

// Gives back the byte that ended a field, so that the next read returns it again.
void unread_byte(extraction_state& state, int c) {
    if (c != EOF && std::ungetc(c, state.container_stream) != EOF) {
        --state.container_offset;
    }
}

// The separator pair after the length field is consumed unseen: any two bytes will do.
// Its values are kept only for the inspecting tools.
void drop_separator_pair(extraction_state& state) {
    state.layout.separator_bytes = 0;
    for (unsigned char& kept : state.layout.separator) {
        int c = read_byte(state);
        kept = static_cast<unsigned char>(c);
        state.layout.separator_bytes += c != EOF;
    }
}

// Sets the stream's end-of-file indicator, as a read through to the end would have.
void meet_the_end(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) == 0) {
        std::getc(stream);
    }
}

// Moves the stream `count` bytes on from the current offset without reading them.
bool seek_forward(extraction_state& state, std::uint64_t count) {
    std::uint64_t target = state.container_offset + count;
    return seek_to(state.container_stream, target);
}

// Reads the rest of a payload whose separator pair is already consumed, keeping nothing.
void skip_payload_rest(extraction_state& state) {
    while (read_payload_block(state) != 0) {
    }
}

// Puts the stream where a kernel copy, which went by offset, has left the payload: its
// buffer holds bytes from before. Reads the last byte copied on the way, for last_byte.
void catch_up_after_kernel_copy(extraction_state& state, std::uint64_t moved) {
    if (seek_to(state.container_stream, state.container_offset - 1)) {
        int c = std::getc(state.container_stream);
        if (c != EOF) {
            state.last_byte = static_cast<std::uint8_t>(c);
        }
        return;
    }
    // Never seen on a regular file, but the stream must not go out of step: read past them.
    for (std::uint64_t left = moved; left > 0;) {
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, COPY_BUFFER_SIZE));
        std::size_t got = std::fread(state.copy_buffer, 1, wanted, state.container_stream);
        if (got == 0) {
            return;
        }
        left -= got;
        state.last_byte = state.copy_buffer[got - 1];
    }
}

// One part of the payload copied by the kernel; 0 when it declines, which leaves the rest
// of this payload to read/write, as does a short count.
std::uint64_t copy_in_kernel_part(extraction_state& state) {
    auto remaining = static_cast<std::uint64_t>(state.entry_length - state.byte_counter);
    std::uint64_t wanted = std::min(remaining, KERNEL_COPY_PART);
    std::uint64_t moved =
        copy_in_kernel(state.container_stream, state.container_offset, state.target_stream, wanted);
    if (moved < wanted) {
        state.kernel_declined = 1;
    }
    if (moved != 0) {
        state.byte_counter += static_cast<std::int32_t>(moved);
        state.container_offset += moved;
        catch_up_after_kernel_copy(state, moved);
    }
    return moved;
}

} // namespace

bool container_can_be_read(std::FILE* stream) {
    int first = std::getc(stream);
    if (first == EOF && std::ferror(stream) != 0) {
        return false;
    }
    std::ungetc(first, stream);
    return true;
}

bool container_has_ended(const extraction_state& state) {
    return std::feof(state.container_stream) != 0 || std::ferror(state.container_stream) != 0;
}

void read_entry_name(extraction_state& state) {
    std::size_t position = 0;
    state.name_too_long = 0;
    // The end test comes before every read, so a name cut off by the end is dropped whole.
    while (!container_has_ended(state)) {
        auto byte = static_cast<unsigned char>(read_byte(state));
        if (byte == '\r') {
            state.name_buffer[position] = '\0';
            return;
        }
        if (position < MAX_ENTRY_NAME_LENGTH) {
            state.name_buffer[position++] = static_cast<char>(byte);
        } else {
            state.name_too_long = 1; // keep reading up to the CR so the next entry starts right
        }
    }
    state.container_ended = 1;
}

// Reads as fscanf's "%d" does, which cannot be called itself: its result on overflow is
// undefined. Here a length beyond the 32-bit range saturates at the nearer bound.
void read_entry_length(extraction_state& state) {
    length_field_reader field;
    int c = read_byte(state);
    while (field.take(c)) {
        c = read_byte(state);
    }
    // The byte that ended the field belongs to the separator pair: give it back.
    unread_byte(state, c);
    entry_layout& layout = state.layout;
    layout.gap_bytes = field.gap_bytes();
    layout.gap_is_one_line_feed = field.gap_is_one_line_feed();
    layout.length_has_digits = field.has_digits();
    layout.length_saturated = field.has_digits() && field.saturated();
    // Without a digit the field is unusable and entry_length keeps the previous entry's value.
    if (field.has_digits()) {
        state.entry_length = field.value();
    }
}

void copy_payload(extraction_state& state) {
    begin_payload(state);
    while (copy_payload_part(state) != 0) {
    }
}

std::uint64_t copy_payload_part(extraction_state& state) {
    if (state.byte_counter >= state.entry_length || container_has_ended(state)) {
        return 0;
    }
    bool writing = std::ferror(state.target_stream) == 0;
    if (writing && state.kernel_declined == 0 && state.container_seekable != 0 &&
        state.entry_length - state.byte_counter >= KERNEL_COPY_FROM) {
        if (std::uint64_t moved = copy_in_kernel_part(state)) {
            return moved;
        }
    }
    std::size_t got = read_payload_block(state);
    if (got != 0) {
        if (writing && std::fwrite(state.copy_buffer, 1, got, state.target_stream) != got &&
            state.target_error == 0) {
            state.target_error = errno != 0 ? errno : EIO;
        }
        state.last_byte = state.copy_buffer[got - 1];
    }
    return got;
}

void skip_payload(extraction_state& state) {
    begin_payload(state);
    skip_payload_rest(state);
}

void begin_payload(extraction_state& state) {
    drop_separator_pair(state);
    state.byte_counter = 0;
    state.target_error = 0;
    state.kernel_declined = 0;
}

std::size_t read_payload_block(extraction_state& state) {
    if (state.byte_counter >= state.entry_length || container_has_ended(state)) {
        return 0;
    }
    auto remaining = static_cast<std::size_t>(state.entry_length - state.byte_counter);
    std::size_t wanted = std::min(remaining, COPY_BUFFER_SIZE);
    // A short read leaves the end-of-file or error indicator set: the next call returns 0.
    std::size_t got = std::fread(state.copy_buffer, 1, wanted, state.container_stream);
    state.byte_counter += static_cast<std::int32_t>(got);
    state.container_offset += got;
    return got;
}

void pass_payload(extraction_state& state) {
    // A short payload is read past: mostly it is in the stream's buffer already, where a seek
    // costs a system call and a refill of that buffer.
    constexpr std::int32_t SEEK_FROM_LENGTH = 16 * 1024;
    begin_payload(state);
    if (state.container_seekable == 0 || container_has_ended(state) ||
        state.entry_length < SEEK_FROM_LENGTH) {
        skip_payload_rest(state);
        return;
    }
    std::uint64_t left = state.container_size > state.container_offset
                             ? state.container_size - state.container_offset
                             : 0;
    auto stored = std::min<std::uint64_t>(static_cast<std::uint64_t>(state.entry_length), left);
    if (!seek_forward(state, stored)) {
        skip_payload_rest(state);
        return;
    }
    state.container_offset += stored;
    state.byte_counter = static_cast<std::int32_t>(stored);
    if (stored < static_cast<std::uint64_t>(state.entry_length)) {
        meet_the_end(state.container_stream);
    }
}
