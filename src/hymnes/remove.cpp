// hymnes remove: drops the entries of the names given; every other entry stays byte for byte
// as stored.
#include "command_line.h"
#include "name_encoding.h"
#include "packing.h"
#include "printable.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

namespace {

struct remove_options {
    std::string container;
    std::vector<std::string> names;
    bool dry_run = false;
    double wait_seconds = -1;
    progress_setting progress = progress_setting::automatic;
    std::string names_from;
};

// An entry's name as NAME arguments give it: decoded with --names-from, else its bytes; none
// for a name that is not valid in the encoding, which no argument can match.
std::optional<std::string> name_as_given(const stored_entry& entry, name_decoder* decoder) {
    return decoder != nullptr ? decoder->to_utf8(entry.name) : entry.name;
}

int run_remove(const remove_options& options, const streams& io) {
    if (options.container == "-") {
        say_error(io, "remove changes a container file, not standard input");
        return EXIT_USAGE;
    }
    std::unique_ptr<name_decoder> decoder;
    if (!open_name_decoder(options.names_from, decoder, io)) {
        return EXIT_USAGE;
    }
    writer_wait wait = wait_for_writers(options.wait_seconds, options.container, io);
    held_container held;
    if (int status = hold_container(options.container, options.dry_run, wait, held, io);
        status != EXIT_OK) {
        return status;
    }
    if (held.stream() == nullptr) {
        say_error(io,
                  "cannot read " + shown_path(options.container) + ": " + std::strerror(ENOENT));
        return EXIT_USAGE;
    }
    std::vector<stored_entry> entries;
    int status = EXIT_OK;
    if (!read_stored_entries(held, options.container, entries, status, io)) {
        return status;
    }
    std::vector<std::optional<std::string>> names;
    std::set<std::string> present;
    for (const stored_entry& entry : entries) {
        names.push_back(name_as_given(entry, decoder.get()));
        if (names.back()) {
            present.insert(*names.back());
        }
    }
    std::set<std::string> doomed(options.names.begin(), options.names.end());
    auto is_doomed = [&](std::size_t i) { return names[i] && doomed.count(*names[i]) != 0; };
    bool all_there = true;
    for (const std::string& name : options.names) {
        if (present.count(name) == 0) {
            std::string hint = name.size() > 4 && name.compare(name.size() - 4, 4, ".mid") == 0
                                   ? " (entry names have no .mid)"
                                   : "";
            say_error(io, "no entry " + printable(name) + " in " + shown_path(options.container) +
                              hint);
            all_there = false;
        }
    }
    if (!all_there) {
        return EXIT_PROBLEM;
    }
    if (options.dry_run) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            say_plan(io, (is_doomed(i) ? "would remove " : "would keep ") +
                             shown_name(decoder.get(), entries[i].name));
        }
        return EXIT_OK;
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        total += is_doomed(i) ? 0 : size_in_container(entries[i]);
    }
    progress_meter progress(io.err, options.progress, total);
    auto writer = start_container(options.container, progress, io);
    if (writer == nullptr) {
        return EXIT_PROBLEM;
    }
    stored_copier copier(held.stream(), options.container, *writer);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!is_doomed(i) && !copier.copy(entries[i], io)) {
            return abandon_container(*writer, options.container, io);
        }
    }
    if (!copier.flush(io)) {
        return abandon_container(*writer, options.container, io);
    }
    return commit_container(*writer, held, wait, options.container, io);
}

} // namespace

void register_remove(CLI::App& hymnes, command_runner& chosen) {
    auto options = std::make_shared<remove_options>();
    CLI::App& command = add_subcommand(hymnes, "remove",
                                       "Removes the entries named NAME (without .mid) from a "
                                       "container.");
    add_file_option(command, options->container, false);
    command.add_flag("--dry-run", options->dry_run, "say what would be done; change nothing");
    add_wait_option(command, options->wait_seconds);
    add_progress_options(command, options->progress);
    add_names_from_option(command, options->names_from);
    command.add_option("NAME", options->names, "entry names")->required();
    set_runner(command, chosen, [options](const streams& io) { return run_remove(*options, io); });
}
