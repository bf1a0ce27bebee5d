/*
 * Declares serve's options, hands them on as arguments, and rewords parser failures. The port is
 * checked as text before CLI11 converts it. arguments() mirrors add_serve_options(), so an option
 * added to one belongs in the other. serve_usage_message() depends on the shape of CLI11's
 * messages and falls back to general sentences where that shape does not fit.
 */
#include "serve_options.h"

#include "shared_options.h"

#include "printable.h"

#include <CLI/CLI.hpp>

const char* const SERVE_DESCRIPTION =
    "Serves a container read-only to your own browser, at http://127.0.0.1:PORT/, until "
    "Ctrl+C.";

namespace {

// A port number, in this project's words where it is none.
std::string checked_port(const std::string& text) {
    // Five digits at most keep std::stoi from overflowing: "99999" converts and then fails the
    // upper bound, while "123456" is refused by its length.
    bool digits = !text.empty() && text.size() <= 5 &&
                  text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(text) > 65535) {
        return "takes a port number from 0 to 65535, not '" + printable_short(text) + "'";
    }
    return "";
}

} // namespace

void add_serve_options(CLI::App& command, serve_options& options) {
    add_file_option(command, options.container, false);
    command.add_option("--port", options.port, "listen on PORT; 0 lets the system choose one")
        ->option_text("PORT (default: 8423)")
        ->check(CLI::Validator(checked_port, ""));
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

std::string serve_usage_message(const CLI::ParseError& failure) {
    std::string message = failure.what();
    if (dynamic_cast<const CLI::ValidationError*>(&failure) != nullptr) {
        // "--port: takes a port number ...": the option, then the validator's own sentence.
        std::size_t colon = message.find(": ");
        // Only a message led by a long option is rewritten, by dropping the colon. One of another
        // shape goes on to the last sentence.
        if (colon != std::string::npos && message.compare(0, 2, "--") == 0) {
            return message.substr(0, colon) + " " + message.substr(colon + 2);
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&failure) != nullptr) {
        // CLI11 lists the leftover arguments after the final colon. If the first starts with a
        // dash it is named alone: "-x page" gives '-x'.
        std::size_t colon = message.rfind(": ");
        std::string extra = colon == std::string::npos ? "" : message.substr(colon + 2);
        if (extra.compare(0, 1, "-") == 0) {
            return "serve has no option '" + printable_short(extra.substr(0, extra.find(' '))) +
                   "'";
        }
        return "serve does not take these arguments";
    }
    return "serve cannot make sense of these arguments";
}
