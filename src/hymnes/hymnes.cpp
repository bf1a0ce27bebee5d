/*
 * Builds the whole command line, parses it and runs the command it names. The registrations attach
 * their subcommands to one App and share `chosen`, which parsing fills with a runner. The runner
 * is called last, while the App is still alive, as the help command needs.
 */
#include "hymnes.h"

#include <CLI/CLI.hpp>

namespace {

int refuse_usage(const CLI::App& hymnes, const std::string& message, const streams& io) {
    say_error(io, message);
    write_text(io.err, usage_hint(hymnes));
    return EXIT_USAGE;
}

} // namespace

int run_hymnes(const std::vector<std::string>& args, const streams& io) {
    CLI::App hymnes("Lists, checks, extracts, packs and changes carte.hymnes containers of MIDI "
                    "files.",
                    "hymnes");
    use_help_formatter(hymnes, terminal_width(io.out));
    hymnes.set_version_flag("--version", std::string("hymnes ") + HYMNES_VERSION);
    hymnes.allow_windows_style_options(false);
    hymnes.require_subcommand(1);
    hymnes.footer("Run 'hymnes help COMMAND' or 'hymnes COMMAND --help' for a command's options; "
                  "'man hymnes' for more.");
    command_runner chosen;
    register_list(hymnes, chosen);
    register_find(hymnes, chosen);
    register_check(hymnes, chosen);
    register_extract(hymnes, chosen);
    register_pack(hymnes, chosen);
    register_add(hymnes, chosen);
    register_remove(hymnes, chosen);
    register_rename(hymnes, chosen);
    register_recover(hymnes, chosen);
    register_serve(hymnes, chosen);
    register_render(hymnes, chosen);
    register_help(hymnes, chosen);

    // Checked before parsing, so a bad first word gets this program's own sentence and the hint
    // instead of the parser's refusal.
    if (std::string unfit = unfit_start(hymnes, args); !unfit.empty()) {
        return refuse_usage(hymnes, unfit, io);
    }
    if (std::optional<int> ended = parse_arguments(hymnes, args, io)) {
        return *ended;
    }
    // An empty runner cannot be called, so a parse that chose none ends as a usage error.
    return chosen ? chosen(io) : EXIT_USAGE;
}
