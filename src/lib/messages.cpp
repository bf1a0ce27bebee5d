/*
 * Writes message lines around a standing line: it is cleared first and redrawn only if clear()
 * said it stood there. The pointer to it is shared by all callers and not owned, so it must be
 * reset before that object goes away. The path helpers only build strings.
 */
#include "messages.h"

#include "platform.h"
#include "printable.h"

#include <cstdarg>
#include <vector>

namespace {

standing_line* standing = nullptr;

// Writes a line, the standing line cleared before it and drawn again after where both reach
// one terminal; output that goes elsewhere leaves the standing line alone.
void print_around_standing_line(std::FILE* stream, const std::string& prefix,
                                const std::string& line) {
    // clear() changes the terminal, so it comes last: && reaches it only when a line is set and
    // shares the terminal.
    bool was_shown =
        standing != nullptr && standing->shares_terminal_with(stream) && standing->clear();
    write_text(stream, prefix + line + "\n");
    if (was_shown) {
        standing->redraw();
    }
}

} // namespace

void set_standing_line(standing_line* line) {
    standing = line;
}

void say_error(const streams& io, const std::string& message) {
    print_around_standing_line(io.err, "hymnes: ", message);
}

void say_warning(const streams& io, const std::string& message) {
    print_around_standing_line(io.err, "hymnes: warning: ", message);
}

void print_line(std::FILE* out, const std::string& line) {
    print_around_standing_line(out, "", line);
}

std::string formatted(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // The measuring pass uses up `arguments`, so the writing pass needs its own copy.
    std::va_list again;
    va_copy(again, arguments);
    int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // "abc" measures 3 and gets 4 bytes, one for the terminator; a negative size, an error, counts
    // as 0.
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    // Text after an embedded NUL is dropped.
    return std::string(text.data());
}

std::string shown_path(const std::string& path) {
    return path == "-" ? std::string("standard input") : printable_path(path);
}

std::string midi_file_given(const std::string& path) {
    // Standard input has no name to put in the suggested command, so "-" gives FILE.mid there.
    std::string file = path == "-" ? "FILE.mid" : shown_path(path);
    return shown_path(path) + " is a MIDI file, not a container; 'hymnes pack -f NEW " + file +
           "' makes a container NEW of it";
}

std::string folder_given(const std::string& path) {
    return shown_path(path) + " is a folder, not a container";
}
