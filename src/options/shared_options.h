// The options that hymnes and hymnes-serve both take, worded once.
#ifndef HYMNES_SHARED_OPTIONS_H
#define HYMNES_SHARED_OPTIONS_H

#include <string>

namespace CLI {
class App;
}

// -f/--file CONTAINER, as in every subcommand; - for standard input where `reads_stdin`.
void add_file_option(CLI::App& command, std::string& container, bool reads_stdin);

// --names-from ENCODING.
void add_names_from_option(CLI::App& command, std::string& encoding);

#endif
