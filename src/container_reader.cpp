#include "container_reader.h"

#include <algorithm>
#include <climits>

namespace {

// The length field saturates here: one past INT32_MAX is the magnitude of INT32_MIN.
constexpr std::uint64_t LENGTH_MAGNITUDE_LIMIT = std::uint64_t{INT32_MAX} + 1;

// One byte from the container; the stream belongs to one thread, so skip the lock if we can.
int read_byte(std::FILE* stream) {
#if defined(_WIN32)
    return _getc_nolock(stream);
#else
    return getc_unlocked(stream);
#endif
}

// Whitespace as the C locale's isspace() sees it, without depending on the current locale.
bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// The separator pair after the length field is consumed unseen: any two bytes will do.
void drop_separator_pair(std::FILE* stream) {
    read_byte(stream);
    read_byte(stream);
}

// Reads the payload block by block, stopping at its declared length or at the container's end.
// Nothing past the container is invented: a payload cut short just comes out short.
void move_payload(extraction_state& state, std::FILE* target) {
    state.byte_counter = 0;
    while (state.byte_counter < state.entry_length) {
        auto remaining = static_cast<std::size_t>(state.entry_length - state.byte_counter);
        std::size_t wanted = std::min(remaining, COPY_BUFFER_SIZE);
        std::size_t got = std::fread(state.copy_buffer, 1, wanted, state.container_stream);
        if (target != nullptr && got > 0) {
            // After a write error the rest of the payload is still consumed, just not written.
            if (std::ferror(target) == 0) {
                std::fwrite(state.copy_buffer, 1, got, target);
            }
            state.last_byte = state.copy_buffer[got - 1];
        }
        state.byte_counter += static_cast<std::int32_t>(got);
        // A short read means the container ended, or failed, inside the payload.
        if (got < wanted) {
            break;
        }
    }
}

} // namespace

bool container_has_ended(const extraction_state& state) {
    return std::feof(state.container_stream) != 0 || std::ferror(state.container_stream) != 0;
}

void read_entry_name(extraction_state& state) {
    std::size_t position = 0;
    state.name_too_long = 0;
    // The end test comes before every read, so a name cut off by the end is dropped whole.
    while (!container_has_ended(state)) {
        auto byte = static_cast<unsigned char>(read_byte(state.container_stream));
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
    std::FILE* stream = state.container_stream;
    int c = read_byte(stream);
    while (is_space(c)) {
        c = read_byte(stream);
    }
    bool negative = c == '-';
    if (c == '+' || c == '-') {
        c = read_byte(stream);
    }
    // Without a digit the field is unusable and entry_length keeps the previous entry's value.
    if (!is_digit(c)) {
        std::ungetc(c, stream);
        return;
    }
    std::uint64_t magnitude = 0;
    for (; is_digit(c); c = read_byte(stream)) {
        magnitude =
            std::min(magnitude * 10 + static_cast<unsigned>(c - '0'), LENGTH_MAGNITUDE_LIMIT);
    }
    // The first byte after the digits belongs to the separator pair: give it back.
    std::ungetc(c, stream);
    if (negative) {
        state.entry_length =
            magnitude == LENGTH_MAGNITUDE_LIMIT ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
    } else {
        state.entry_length =
            static_cast<std::int32_t>(std::min<std::uint64_t>(magnitude, INT32_MAX));
    }
}

void copy_payload(extraction_state& state) {
    drop_separator_pair(state.container_stream);
    move_payload(state, state.target_stream);
}

void skip_payload(extraction_state& state) {
    drop_separator_pair(state.container_stream);
    move_payload(state, nullptr);
}
