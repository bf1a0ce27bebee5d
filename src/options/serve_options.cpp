#include "serve_options.h"

#include "shared_options.h"

#include <CLI/CLI.hpp>

const char* const SERVE_DESCRIPTION =
    "Serves a container read-only to your own browser, at http://127.0.0.1:PORT/, until "
    "Ctrl+C.";

void add_serve_options(CLI::App& command, serve_options& options) {
    add_file_option(command, options.container, false);
    command.add_option("--port", options.port, "listen on PORT; 0 lets the system choose one")
        ->option_text("PORT (default: 8423)")
        ->check(CLI::Range(0, 65535));
    command.add_flag("--open", options.open, "open the page in the browser, with xdg-open");
    command
        .add_option("--soundfont", options.soundfont,
                    "play with this SF2 or SF3 SoundFont (default: the system's General MIDI "
                    "one, where there is one)")
        ->option_text("FILE");
    add_names_from_option(command, options.names_from);
    command.add_flag("-v,--verbose", options.verbose, "tell each request on standard error");
}

std::vector<std::string> serve_options::arguments() const {
    // NAME=VALUE, so that a value that begins with - stays a value.
    std::vector<std::string> args{"--file=" + container, "--port=" + std::to_string(port)};
    if (open) {
        args.push_back("--open");
    }
    if (!soundfont.empty()) {
        args.push_back("--soundfont=" + soundfont);
    }
    if (!names_from.empty()) {
        args.push_back("--names-from=" + names_from);
    }
    if (verbose) {
        args.push_back("-v");
    }
    return args;
}
