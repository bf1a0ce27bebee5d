// hymnes help: the commands, or the help of one of them, as --help prints it.
#include "command_line.h"
#include "hymnes.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

int run_help(const CLI::App& hymnes, const std::string& topic, const streams& io) {
    // Without a topic the program's own help is shown; command_named gives null for a word that is
    // no command.
    const CLI::App* command = topic.empty() ? &hymnes : command_named(hymnes, topic);
    if (command == nullptr) {
        say_error(io, unknown_command(hymnes, topic));
        write_text(io.err, "Try 'hymnes help' for the list of commands.\n");
        return EXIT_USAGE;
    }
    write_text(io.out, help_text(*command));
    return EXIT_OK;
}

} // namespace

void register_help(CLI::App& hymnes, command_runner& chosen) {
    auto topic = std::make_shared<std::string>();
    CLI::App& command =
        add_subcommand(hymnes, "help", "Lists the commands, or shows the help of COMMAND.");
    command.add_option("COMMAND", *topic, "the command to show the help of");
    // The runner keeps a plain pointer, so the program's App must still exist when the runner is
    // called. `topic` is shared instead, because this function returns before parsing fills it.
    const CLI::App* program = &hymnes;
    set_runner(command, chosen,
               [program, topic](const streams& io) { return run_help(*program, *topic, io); });
}
