// hymnes pack: a new container from MIDI files, in the order given.
#include "command_line.h"
#include "hymnes.h"
#include "packing.h"
#include "printable.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

struct pack_options {
    std::string container;
    input_arguments inputs;
    bool force = false;
    bool dry_run = false;
    bool strict = false;
    double wait_seconds = -1;
    progress_setting progress = progress_setting::automatic;
    std::string names_to;
};

// Serves two moments: run_pack's check before any writing, and pack_once's discovery that a
// container appeared while it wrote.
int refuse_existing(const pack_options& options, const streams& io) {
    say_error(io, shown_path(options.container) + " exists; --force replaces it");
    return EXIT_PROBLEM;
}

// One try at writing the container: with --force over the one there, locked; else as a new
// container that replaces nothing.
int pack_once(const pack_options& options, const std::vector<input_file>& inputs, writer_wait& wait,
              const streams& io) {
    // Declared outside the block below, so that the hold lasts until the commit, which receives
    // it. A dry run takes no hold, as it writes nothing.
    held_container held;
    if (options.force && !options.dry_run) {
        if (int status = hold_container(options.container, false, wait, held, io);
            status != EXIT_OK) {
            return status;
        }
    }
    if (options.dry_run) {
        int status = EXIT_OK;
        for (const input_file& input : inputs) {
            // The null writer means that the input is checked but not written. The worst status is
            // kept and the loop goes on, so one refused file does not hide the plan for the rest;
            // a real run stops at the first failure.
            status = worse_status(status, write_input(nullptr, input, options.strict, io));
            say_plan(io, "would pack " + printable(entry_name_for(input.path)) + " (" +
                             std::to_string(input.size) + " bytes) from " + shown_path(input.path));
        }
        return status;
    }
    // The total must be known before the first byte is written, since the progress meter is built
    // with it.
    std::uint64_t total = 0;
    for (const input_file& input : inputs) {
        total += size_in_container(input);
    }
    progress_meter progress(io.err, options.progress, total);
    auto writer = start_container(options.container, progress, io);
    if (writer == nullptr) {
        return EXIT_PROBLEM;
    }
    for (const input_file& input : inputs) {
        if (int written = write_input(writer.get(), input, options.strict, io);
            written != EXIT_OK) {
            // One failed input gives up the whole container, so no partial one is committed; the
            // input's own status is passed along to be returned.
            return abandon_container(*writer, options.container, io, written);
        }
    }
    int status = commit_container(*writer, held, wait, options.container, io);
    // Told after the commit, because until then nothing has been packed into a container that
    // others can see.
    if (status == EXIT_OK && options.inputs.verbose) {
        for (const input_file& input : inputs) {
            print_line(io.out, "packed " + printable(entry_name_for(input.path)));
        }
    }
    // EXIT_APPEARED is an inner signal. Without --force it becomes the usual refusal with
    // EXIT_PROBLEM, which also ends the loop in run_pack; with --force it goes back as it is and
    // asks for another try.
    return status == EXIT_APPEARED && !options.force ? refuse_existing(options, io) : status;
}

int run_pack(const pack_options& options, const streams& io) {
    if (options.container == "-") {
        say_error(io, "pack writes a container file, not standard output");
        return EXIT_USAGE;
    }
    std::vector<gathered_path> paths;
    if (int gathered = gather_inputs_for(options.container, options.inputs, paths, io);
        gathered != EXIT_OK) {
        return gathered;
    }
    std::vector<input_file> inputs;
    int vetted = vet_inputs("pack", paths, options.names_to, inputs, io);
    // A usage error returns at once. Other failures wait until after the check for an existing
    // container, so that one run can tell both.
    if (vetted == EXIT_USAGE) {
        return vetted;
    }
    file_info existing{};
    // Applies to a dry run too, which would otherwise plan what a real run refuses.
    if (stat_path(options.container, existing) && !options.force) {
        vetted = refuse_existing(options, io);
    }
    if (vetted != EXIT_OK) {
        return vetted;
    }
    // Made once, outside the loop, so that repeated tries share one wait instead of each starting
    // a new one.
    writer_wait wait = wait_for_writers(options.wait_seconds, options.container, io);
    // Starts as EXIT_APPEARED just to enter the loop; any other status ends it.
    int status = EXIT_APPEARED;
    // With --force, a container that another writer made meanwhile is replaced in its turn.
    while (status == EXIT_APPEARED) {
        status = pack_once(options, inputs, wait, io);
    }
    return status;
}

} // namespace

void register_pack(CLI::App& hymnes, command_runner& chosen) {
    // Shared with the runner, because the parser writes into these options after this function has
    // returned.
    auto options = std::make_shared<pack_options>();
    CLI::App& command =
        add_subcommand(hymnes, "pack",
                       "Packs FILEs into a new container, in the order given, a folder's .mid "
                       "files in the order of their names. Each entry is named after its file, "
                       "without the folder and a final .mid.");
    add_file_option(command, options->container, false);
    command.add_flag("--force", options->force, "replace an existing container");
    command.add_flag("--dry-run", options->dry_run, "say what would be packed; write nothing");
    command.add_flag("--strict", options->strict,
                     "refuse a file that is not a valid MIDI file, instead of a warning");
    add_wait_option(command, options->wait_seconds);
    add_progress_options(command, options->progress);
    add_names_to_option(command, options->names_to);
    add_input_options(command, options->inputs);
    set_runner(command, chosen, [options](const streams& io) { return run_pack(*options, io); });
}
