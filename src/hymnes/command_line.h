// What every hymnes subcommand shares: its streams, its options, its messages.
#ifndef HYMNES_COMMAND_LINE_H
#define HYMNES_COMMAND_LINE_H

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"
#include "platform.h"
#include "shared_options.h"

namespace CLI {
class App;
class ParseError;
} // namespace CLI
class name_decoder;
class name_encoder;

// The command chosen on the command line, ready to run once parsing is done.
using command_runner = std::function<int(const streams&)>;

// Every subcommand registers itself the same way: its options, its help, its runner.
void register_list(CLI::App& hymnes, command_runner& chosen);
void register_find(CLI::App& hymnes, command_runner& chosen);
void register_check(CLI::App& hymnes, command_runner& chosen);
void register_extract(CLI::App& hymnes, command_runner& chosen);
void register_pack(CLI::App& hymnes, command_runner& chosen);
void register_add(CLI::App& hymnes, command_runner& chosen);
void register_remove(CLI::App& hymnes, command_runner& chosen);
void register_rename(CLI::App& hymnes, command_runner& chosen);
void register_recover(CLI::App& hymnes, command_runner& chosen);
void register_serve(CLI::App& hymnes, command_runner& chosen);
void register_render(CLI::App& hymnes, command_runner& chosen);
void register_help(CLI::App& hymnes, command_runner& chosen);

// The program's help formatter: lines wrapped at `width`, required options marked.
void use_help_formatter(CLI::App& hymnes, std::size_t width);

// The command of hymnes that `name` names, if there is one.
const CLI::App* command_named(const CLI::App& hymnes, const std::string& name);

// The help of hymnes, or of one of its commands, as --help prints it.
std::string help_text(const CLI::App& command);

// `text` with every line longer than `width` wrapped at spaces, its continuation lines
// indented to where the line's description column begins.
std::string wrapped_text(const std::string& text, std::size_t width);

// What is wrong with a command line before the parser sees it: no command, an option before
// the command, a word that is no command. Empty when the line starts well.
std::string unfit_start(const CLI::App& hymnes, const std::vector<std::string>& args);

// The sentence for a word that names no command, with the nearest command when one is near.
std::string unknown_command(const CLI::App& hymnes, const std::string& word);

// One sentence of this program's for what the parser refused in `args`.
std::string usage_message(const CLI::ParseError& failure, const CLI::App& hymnes,
                          const std::vector<std::string>& args);

// The line that follows a usage error: "Try 'hymnes list --help' for more information."
std::string usage_hint(const CLI::App& hymnes);
// A usage error that a command finds once the parser is done, and that line; EXIT_USAGE.
int refuse_arguments(const streams& io, const std::string& command, const std::string& message);

// Parses `args` (the command first) into `app`, answering --help and --version, and saying a
// refusal in this program's words with the Try line; the exit status when the program
// should end now.
std::optional<int> parse_arguments(CLI::App& app, const std::vector<std::string>& args,
                                   const streams& io);

// Once parsing has chosen `command`, `chosen` is `run`.
void set_runner(CLI::App& command, command_runner& chosen, command_runner run);

// A new subcommand of hymnes with --help and --version.
CLI::App& add_subcommand(CLI::App& hymnes, const std::string& name, const std::string& description);

// --wait SECONDS, for the commands that change a container; `seconds` stays negative without it.
void add_wait_option(CLI::App& command, double& seconds);

// -v/--verbose for the commands that change a container: a line per entry on standard output.
void add_verbose_option(CLI::App& command, bool& verbose);

// --names-to ENCODING, for the commands that store names.
void add_names_to_option(CLI::App& command, std::string& encoding);

// Says so and returns false when `path` is a folder, which is never a container.
bool container_not_a_folder(const std::string& path, const streams& io);

// Says so and returns false when the folder that is to hold a new file at `path` does not
// exist, or is not a folder.
bool folder_exists_for(const std::string& path, const streams& io);

#endif
