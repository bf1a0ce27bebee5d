#include "hymnes.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace {

// The subcommand that the arguments name, for the hint after a usage error.
std::string chosen_name(const CLI::App& hymnes) {
    auto chosen = hymnes.get_subcommands();
    return chosen.empty() ? "hymnes" : "hymnes " + chosen.front()->get_name();
}

} // namespace

int run_hymnes(const std::vector<std::string>& args, const streams& io) {
    CLI::App hymnes("Lists, checks, extracts, packs and changes carte.hymnes containers of MIDI "
                    "files.",
                    "hymnes");
    hymnes.set_version_flag("--version", std::string("hymnes ") + HYMNES_VERSION);
    hymnes.allow_windows_style_options(false);
    hymnes.require_subcommand(1);
    hymnes.footer("Run 'hymnes COMMAND --help' for a command's options; 'man hymnes' for more.");
    command_runner chosen;
    register_list(hymnes, chosen);
    register_check(hymnes, chosen);
    register_extract(hymnes, chosen);
    register_pack(hymnes, chosen);
    register_add(hymnes, chosen);
    register_remove(hymnes, chosen);
    register_recover(hymnes, chosen);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        hymnes.parse(reversed);
    } catch (const CLI::Success& success) {
        std::ostringstream text;
        hymnes.exit(success, text, text);
        write_text(io.out, text.str());
        return EXIT_OK;
    } catch (const CLI::ParseError& failure) {
        std::string message = failure.what();
        if (args.empty()) {
            message = "a command is needed: list, check, extract, pack, add, remove or recover";
        }
        say_error(io, message);
        write_text(io.err, "Try '" + chosen_name(hymnes) + " --help' for more information.\n");
        return EXIT_USAGE;
    }
    return chosen ? chosen(io) : EXIT_USAGE;
}
