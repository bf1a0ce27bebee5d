/*
 * Shared plumbing for the subcommands: it defines their common options, opens the name converters
 * and writes their messages. The option helpers bind a CLI11 option to a variable passed by
 * reference, so that variable has to live until parsing is over. Result lines, errors and warnings
 * meet in one function that takes the progress line away first, so neither overwrites the other.
 */
#include "command_line.h"

#include "name_encoding.h"
#include "printable.h"
#include "progress.h"

#include <CLI/CLI.hpp>

#include <cstdarg>
#include <vector>

CLI::App& add_subcommand(CLI::App& hymnes, const std::string& name,
                         const std::string& description) {
    CLI::App* command = hymnes.add_subcommand(name, description);
    command->set_version_flag("--version", std::string("hymnes ") + HYMNES_VERSION);
    // With this on, CLI11 would read an argument such as /name as an option instead of a path or
    // an entry name.
    command->allow_windows_style_options(false);
    return *command;
}

void set_runner(CLI::App& command, command_runner& chosen, command_runner run) {
    // The callback fires during parsing and only stores the runner, so a command starts after the
    // whole line was accepted. `chosen` is held by reference and must outlive the parse.
    command.callback([&chosen, run] { chosen = run; });
}

void add_file_option(CLI::App& command, std::string& container, bool reads_stdin) {
    // Set before the option is added: CLI11 leaves the variable alone when --file is absent.
    container = "carte.hymnes";
    command
        .add_option("-f,--file", container,
                    reads_stdin ? "the container; - for standard input" : "the container")
        ->option_text("CONTAINER (default: ./carte.hymnes)");
}

void add_wait_option(CLI::App& command, double& seconds) {
    // The check below refuses negative numbers, so -1 after parsing can only mean that --wait was
    // absent; 0 stays a real value.
    seconds = -1;
    command
        .add_option("--wait", seconds,
                    "wait at most SECONDS for other changes to the container to finish, then "
                    "give up with exit status 3; 0 never waits (default: as long as it takes)")
        ->option_text("SECONDS")
        ->check(CLI::NonNegativeNumber);
}

void add_names_from_option(CLI::App& command, std::string& encoding) {
    command
        .add_option("--names-from", encoding,
                    "entry names are in ENCODING (CP1250, CP1252, ISO-8859-2, CP437 ...); "
                    "show and write them in UTF-8")
        ->option_text("ENCODING");
}

void add_names_to_option(CLI::App& command, std::string& encoding) {
    command
        .add_option("--names-to", encoding,
                    "store entry names in ENCODING (CP1250, CP1252, ISO-8859-2 ...), converted "
                    "from the file names")
        ->option_text("ENCODING");
}

bool open_name_encoder(const std::string& encoding, std::unique_ptr<name_encoder>& encoder,
                       const streams& io) {
    // No encoding was named: the system's converter serves, and no message is possible on this
    // path.
    if (encoding.empty()) {
        encoder = name_encoder::open_system();
        return true;
    }
    encoder = name_encoder::open(encoding);
    if (encoder == nullptr) {
        say_error(io, "unknown encoding '" + printable(encoding) +
                          "' for --names-to, or one whose text holds zero bytes");
        return false;
    }
    return true;
}

bool open_name_decoder(const std::string& encoding, std::unique_ptr<name_decoder>& decoder,
                       const streams& io) {
    if (encoding.empty()) {
        decoder = name_decoder::open_system();
        return true;
    }
    decoder = name_decoder::open(encoding);
    if (decoder == nullptr) {
        say_error(io, "unknown encoding '" + printable(encoding) + "' for --names-from");
        return false;
    }
    return true;
}

namespace {

// Writes a line, the progress line cleared before it and drawn again after.
void print_outside_progress(std::FILE* stream, const char* prefix, const std::string& line) {
    progress_meter* meter = progress_meter::active();
    // `was_shown` is true only with a meter present, so the redraw below never meets a null
    // pointer.
    bool was_shown = meter != nullptr && meter->clear();
    write_text(stream, std::string(prefix) + line + "\n");
    if (was_shown) {
        meter->redraw();
    }
}

void say(const streams& io, const char* kind, const std::string& message) {
    print_outside_progress(io.err, (std::string("hymnes: ") + kind).c_str(), message);
}

} // namespace

void print_line(std::FILE* out, const std::string& line) {
    print_outside_progress(out, "", line);
}

std::string formatted(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // The measuring pass uses up `arguments`; the writing pass needs a copy of its own.
    va_copy(again, arguments);
    int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // The measured size leaves out the closing zero: "%5llu" with 12 measures 5 and needs 6. A
    // negative size, a formatting failure, counts as 0.
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return std::string(text.data());
}

void say_error(const streams& io, const std::string& message) {
    say(io, "", message);
}

void say_warning(const streams& io, const std::string& message) {
    say(io, "warning: ", message);
}

std::string shown_path(const std::string& path) {
    // Only a bare "-" means the stream; "./-" is still a file.
    return path == "-" ? std::string("standard input") : printable_path(path);
}
