// hymnes serve: the collection in the user's own browser. The server is a program of its
// own, hymnes-serve, beside hymnes: it needs an HTTP library that comes as a shared library,
// which every other command is better off without.
#include "command_line.h"
#include "hymnes.h"
#include "platform.h"
#include "serve_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The container typed at the console where the default one is missing: "Open hymn
// collection.cmd" run with no file dropped on it, in a folder without carte.hymnes. A path
// dragged into the console comes in quotes.
void ask_for_container(serve_options& options, const streams& io) {
    file_info info{};
    if (options.container != "carte.hymnes" || stat_path(options.container, info) ||
        !is_terminal(stdin) || !is_terminal(io.out)) {
        return;
    }
    write_text(io.out, "There is no carte.hymnes in this folder. Type the path of the hymn "
                       "collection to serve, or drag its file here, then press Enter:\n");
    std::string typed;
    if (!read_console_line(typed)) {
        return;
    }
    std::size_t first = typed.find_first_not_of(" \t\"");
    std::size_t last = typed.find_last_not_of(" \t\"");
    if (first != std::string::npos) {
        options.container = typed.substr(first, last - first + 1);
    }
}

int run_serve(serve_options options, const streams& io) {
#if defined(HYMNES_SERVE_PROGRAM)
    ask_for_container(options, io);
    std::fflush(io.out);
    std::fflush(io.err);
    std::string tried = run_program_beside(HYMNES_SERVE_PROGRAM, options.arguments());
    say_error(io, "cannot start " + shown_path(tried) + ": " + std::strerror(errno) +
                      "; it belongs beside hymnes, as the package installs it");
    return EXIT_USAGE;
#else
    (void)options;
    say_error(io, "this build of hymnes has no serve; it is available on Linux");
    return EXIT_USAGE;
#endif
}

} // namespace

void register_serve(CLI::App& hymnes, command_runner& chosen) {
    auto options = std::make_shared<serve_options>();
    CLI::App& command = add_subcommand(hymnes, "serve", SERVE_DESCRIPTION);
    add_serve_options(command, *options);
    set_runner(command, chosen, [options](const streams& io) { return run_serve(*options, io); });
}
