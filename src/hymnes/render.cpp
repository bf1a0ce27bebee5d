// hymnes render: audio files of entries. The synthesizer is a program of its own,
// hymnes-render, beside hymnes: FluidSynth and libsndfile come as shared libraries, which
// every other command is better off without.
#include "command_line.h"
#include "hymnes.h"
#include "render_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

int run_render(const render_options& options, const streams& io) {
    if (auto conflict = render_conflict(options)) {
        return refuse_arguments(io, "render", *conflict);
    }
#if defined(HYMNES_RENDER_PROGRAM)
    std::fflush(io.out);
    std::fflush(io.err);
    std::string tried = run_program_beside(HYMNES_RENDER_PROGRAM, options.arguments());
    say_error(io, "cannot start " + shown_path(tried) + ": " + std::strerror(errno) +
                      "; it belongs beside hymnes, as the package installs it");
    return EXIT_USAGE;
#else
    say_error(io, "this build of hymnes has no render; it is available on Linux");
    return EXIT_USAGE;
#endif
}

} // namespace

void register_render(CLI::App& hymnes, command_runner& chosen) {
    auto options = std::make_shared<render_options>();
    CLI::App& command = add_subcommand(hymnes, "render", RENDER_DESCRIPTION);
    add_render_options(command, *options);
    set_runner(command, chosen, [options](const streams& io) { return run_render(*options, io); });
}
