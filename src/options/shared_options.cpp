/*
 * Words two options once for several commands; each writes into a string that must outlive the
 * parsing.
 */
#include "shared_options.h"

#include <CLI/CLI.hpp>

void add_file_option(CLI::App& command, std::string& container, bool reads_stdin) {
    // Overwrites what the string held, so call this before parsing.
    container = "carte.hymnes";
    // reads_stdin changes only the help text; "-" is not refused here.
    command
        .add_option("-f,--file", container,
                    reads_stdin ? "the container; - for standard input" : "the container")
        ->option_text("CONTAINER (default: ./carte.hymnes)");
}

void add_names_from_option(CLI::App& command, std::string& encoding) {
    command
        .add_option("--names-from", encoding,
                    "entry names, titles and words are in ENCODING (CP1250, CP1252, "
                    "ISO-8859-2, CP437 ...); show and write them in UTF-8")
        ->option_text("ENCODING");
}
