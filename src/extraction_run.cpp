#include "extraction_run.h"

#include "container_reader.h"

#include <cstring>
#include <memory>

namespace {

// The tool's four messages. Only the progress line ends with a line feed, so whatever
// follows the other three continues on their line.
constexpr char CONTAINER_MISSING_MESSAGE[] = "File carte.hymnes is not in program directory!";
constexpr char PROGRESS_FORMAT[] = "Preceeding file: %s \t with length %d\n";
constexpr char TARGET_FAILED_FORMAT[] = "Target file %s cannot be created";
constexpr char CONTAINER_END_MESSAGE[] = "End of file was reached!";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

#if defined(_WIN32)
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// COM and LPT ports are numbered with a digit or, in the ANSI code page, a superscript 1, 2, 3.
bool is_port_number(char c) {
    auto byte = static_cast<unsigned char>(c);
    return is_ascii_digit(c) || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
}

bool equals_ignoring_case(const char* text, std::size_t length, const char* upper) {
    for (std::size_t i = 0; i < length; ++i) {
        char c =
            text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (upper[i] == '\0' || c != upper[i]) {
            return false;
        }
    }
    return upper[length] == '\0';
}

// Windows opens a device, not a file, for these stems whatever extension or blanks follow.
bool is_reserved_device_name(const char* component, std::size_t length) {
    std::size_t stem = 0;
    while (stem < length && component[stem] != '.') {
        ++stem;
    }
    while (stem > 0 && component[stem - 1] == ' ') {
        --stem;
    }
    static constexpr const char* DEVICES[] = {"CON",    "PRN",     "AUX",   "NUL",
                                              "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : DEVICES) {
        if (equals_ignoring_case(component, stem, device)) {
            return true;
        }
    }
    return stem == 4 && is_port_number(component[3]) &&
           (equals_ignoring_case(component, 3, "COM") || equals_ignoring_case(component, 3, "LPT"));
}

// Windows refuses control characters and <>:"|?* in names, and silently drops trailing
// dots and blanks, which would give the file another name than the entry's.
bool windows_refuses_component(const char* component, std::size_t length) {
    if (length == 0 || (length == 1 && component[0] == '.')) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(component[i]);
        if (byte < 0x20 || std::strchr("<>:\"|?*", byte) != nullptr) {
            return true;
        }
    }
    char last = component[length - 1];
    return last == '.' || last == ' ' || is_reserved_device_name(component, length);
}
#endif

// A target name may only name a file inside the working directory: not absolute, no drive
// letter, no ".." component, with '/' and '\' both taken as separators on every system.
bool target_name_is_allowed(const char* name) {
    if (is_separator(name[0]) || (is_ascii_letter(name[0]) && name[1] == ':')) {
        return false;
    }
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (*p != '\0' && !is_separator(*p)) {
            continue;
        }
        auto length = static_cast<std::size_t>(p - component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            return false;
        }
#if defined(_WIN32)
        if (windows_refuses_component(component, length)) {
            return false;
        }
#endif
        if (*p == '\0') {
            return true;
        }
        component = p + 1;
    }
}

// Opens the container, or leaves container_stream empty when it cannot be read at all:
// some systems open a directory like a file and fail only at its first read.
void open_container(extraction_state& state) {
    std::FILE* stream = std::fopen(CONTAINER_FILE_NAME, "rb");
    if (stream == nullptr) {
        return;
    }
    int first = std::getc(stream);
    if (first == EOF && std::ferror(stream) != 0) {
        std::fclose(stream);
        return;
    }
    std::ungetc(first, stream);
    state.container_stream = stream;
}

// Opens the target named in name_buffer; target_stream stays empty for a name that is cut
// short, refused, or that the system cannot create.
void open_target(extraction_state& state) {
    if (state.name_too_long == 0 && target_name_is_allowed(state.name_buffer)) {
        state.target_stream = std::fopen(state.name_buffer, "wb");
    }
    // Payloads arrive in whole blocks: a stream buffer would only split and copy them again.
    if (state.target_stream != nullptr) {
        std::setvbuf(state.target_stream, nullptr, _IONBF, 0);
    }
}

// Closes the target; false when any of its bytes may not have reached the file.
bool close_target(extraction_state& state) {
    bool written = std::ferror(state.target_stream) == 0;
    written = std::fclose(state.target_stream) == 0 && written;
    state.target_stream = nullptr;
    return written;
}

// Turns entries into target files until the container ends.
void extract_entries(extraction_state& state) {
    for (;;) {
        read_entry_name(state);
        if (state.container_ended != 0) {
            return; // the ordinary end, between entries or inside a name: nothing to say
        }
        read_entry_length(state);
        std::strcat(state.name_buffer, TARGET_SUFFIX); // fits: names are cut to leave room
        std::printf(PROGRESS_FORMAT, state.name_buffer, static_cast<int>(state.entry_length));
        open_target(state);
        if (state.target_stream != nullptr) {
            copy_payload(state);
            if (close_target(state)) {
                if (container_has_ended(state)) {
                    std::fputs(CONTAINER_END_MESSAGE, stdout);
                    return;
                }
                continue;
            }
        } else {
            skip_payload(state);
        }
        // The file could not be created or written; its payload has been consumed all the same.
        std::printf(TARGET_FAILED_FORMAT, state.name_buffer);
        if (container_has_ended(state)) {
            return;
        }
    }
}

} // namespace

int run_extraction() {
    auto state = std::make_unique<extraction_state>();
    open_container(*state);
    if (state->container_stream == nullptr) {
        std::fputs(CONTAINER_MISSING_MESSAGE, stdout);
    } else {
        extract_entries(*state);
        std::fclose(state->container_stream);
    }
    std::fflush(stdout);
    return 0;
}
