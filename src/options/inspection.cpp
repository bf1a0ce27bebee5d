/*
 * Opens a container together with the decoder for its entry names, then words what a scan leaves
 * to tell: a failed read, or a likely code page for the names.
 */
#include "inspection.h"

#include "name_encoding.h"

// Null comes back only after the reason was told through io, so a caller adds no message.
std::unique_ptr<container_scan> open_container(const std::string& path, const streams& io) {
    if (!container_not_a_folder(path, io)) {
        return nullptr;
    }
    std::string error;
    auto scan = container_scan::open(path, error);
    if (scan == nullptr) {
        say_error(io, "cannot read " + shown_path(path) + ": " + error);
    } else if (scan->is_midi_file()) {
        say_error(io, midi_file_given(path));
        return nullptr;
    }
    return scan;
}

bool start_reading(const std::string& container, const std::string& names_from,
                   container_reading& reading, const streams& io) {
    // Decoder first: when it fails, the container is never opened and reading.scan stays as it
    // was.
    if (!open_name_decoder(names_from, reading.decoder, io)) {
        return false;
    }
    reading.scan = open_container(container, io);
    return reading.scan != nullptr;
}

// True means failure here, the reverse of start_reading.
bool told_read_error(const container_scan& scan, const std::string& path, const streams& io) {
    if (scan.read_failed()) {
        say_error(io, "read error in " + shown_path(path) + " at offset " +
                          std::to_string(scan.offset()));
    }
    return scan.read_failed();
}

void suggest_names_from(const code_page_guesser& names, const std::string& names_from,
                        const streams& io) {
    // A names_from already given silences the hint, as does a guesser with no answer.
    if (!names_from.empty()) {
        return;
    }
    if (std::optional<code_page> page = names.guess()) {
        say_error(io, std::string("names look like ") + page->name + " (" + page->languages +
                          "): try --names-from " + page->name);
    }
}
