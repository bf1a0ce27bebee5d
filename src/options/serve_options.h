// The options of hymnes serve, which both hymnes and the server program hymnes-serve read:
// hymnes checks them and hands them on, hymnes-serve acts on them.
#ifndef HYMNES_SERVE_OPTIONS_H
#define HYMNES_SERVE_OPTIONS_H

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
} // namespace CLI

struct serve_options {
    std::string container;
    int port = 8423; // the same every time, so that bookmarks keep working
    bool open = false;
    std::string soundfont;
    std::string names_from;
    bool verbose = false;

    // The arguments that give these options again.
    std::vector<std::string> arguments() const;
};

// What hymnes serve says of itself in the help.
extern const char* const SERVE_DESCRIPTION;

void add_serve_options(CLI::App& command, serve_options& options);

// What hymnes-serve says, in this project's words, of a command line that its parser refused;
// hymnes itself vets the options first and says more.
std::string serve_usage_message(const CLI::ParseError& failure);

#endif
