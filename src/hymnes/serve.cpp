// hymnes serve: the collection in the user's own browser. The server is a program of its
// own, hymnes-serve, beside hymnes: it needs an HTTP library that comes as a shared library,
// which every other command is better off without.
#include "command_line.h"
#include "hymnes.h"
#include "serve_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

int run_serve(const serve_options& options, const streams& io) {
#if defined(HYMNES_SERVE_PROGRAM)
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
