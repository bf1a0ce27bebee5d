// hymnes add: files into a container; one whose entry name is there replaces that entry in
// its place, the others are appended. Every other entry stays byte for byte as stored.
#include "command_line.h"
#include "hymnes.h"
#include "name_encoding.h"
#include "packing.h"
#include "printable.h"
#include "target_name.h"

#include <CLI/CLI.hpp>

#include <map>
#include <memory>
#include <set>

namespace {

struct add_options {
    std::string container;
    input_arguments inputs;
    bool dry_run = false;
    bool strict = false;
    double wait_seconds = -1;
    progress_setting progress = progress_setting::automatic;
    std::string names_to;
};

// One entry of the new container: a stored entry as it is, or a file.
struct planned_entry {
    const stored_entry* stored;
    const input_file* input;
};

// Stored names are compared with the file names as the files are named, read with
// `decoder`: on Windows, which ignores case, "psalm.mid" replaces the entry "Psalm".
std::vector<planned_entry> plan(const std::vector<stored_entry>& entries,
                                const std::vector<input_file>& inputs, name_decoder* decoder) {
    std::map<std::string, const input_file*, file_name_order> by_name;
    for (const input_file& input : inputs) {
        by_name.emplace(entry_name_for(input.path), &input);
    }
    std::vector<planned_entry> planned;
    std::set<const input_file*> placed;
    for (const stored_entry& entry : entries) {
        auto name = decoder != nullptr ? decoder->to_utf8(entry.name) : entry.name;
        auto replacing = name ? by_name.find(*name) : by_name.end();
        if (replacing == by_name.end()) {
            planned.push_back({&entry, nullptr});
        } else {
            // Every entry of that name: extraction must give the new file whichever wins.
            planned.push_back({&entry, replacing->second});
            placed.insert(replacing->second);
        }
    }
    for (const input_file& input : inputs) {
        if (placed.count(&input) == 0) {
            planned.push_back({nullptr, &input});
        }
    }
    return planned;
}

std::string plan_line(const planned_entry& entry) {
    if (entry.input == nullptr) {
        return "would keep " + shown_entry_name(entry.stored->name);
    }
    return std::string(entry.stored != nullptr ? "would replace " : "would append ") +
           printable(entry_name_for(entry.input->path)) + " (" + std::to_string(entry.input->size) +
           " bytes) from " + shown_path(entry.input->path);
}

// Where the stored names beyond ASCII are all in some encoding that is not UTF-8, a UTF-8
// file name would not match the entry it means to replace, and would store a second
// encoding beside the first: false, after saying so, for such a file name.
bool names_fit_the_stored_encoding(const std::vector<stored_entry>& entries,
                                   const std::vector<input_file>& inputs,
                                   const std::string& container, const streams& io) {
    const stored_entry* legacy = nullptr;
    std::size_t legacy_index = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        name_bytes kind = classify_name(entries[i].name);
        if (kind == name_bytes::utf8) {
            return true;
        }
        if (kind == name_bytes::other && legacy == nullptr) {
            legacy = &entries[i];
            legacy_index = i + 1;
        }
    }
    bool fit = true;
    for (const input_file& input : inputs) {
        if (legacy != nullptr && classify_name(input.name) == name_bytes::utf8) {
            say_error(io, shown_path(input.path) + " has a UTF-8 name, but the names in " +
                              shown_path(container) + " are in another encoding (entry " +
                              std::to_string(legacy_index) + ", \"" +
                              printable_short(legacy->name) +
                              "\", is not UTF-8): give that encoding with --names-to "
                              "(--names-to CP1250, say), or --names-to UTF-8 to store the "
                              "name in UTF-8 all the same; nothing changed");
            fit = false;
        }
    }
    return fit;
}

// "added NAME" or "replaced NAME", once per file, in container order.
void say_added(const std::vector<planned_entry>& planned, const streams& io) {
    std::set<const input_file*> said;
    for (const planned_entry& entry : planned) {
        if (entry.input != nullptr && said.insert(entry.input).second) {
            print_line(io.out, (entry.stored != nullptr ? "replaced " : "added ") +
                                   printable(entry_name_for(entry.input->path)));
        }
    }
}

// Writes the planned entries into the new container: EXIT_OK, or the failed step's status.
int write_planned(const std::vector<planned_entry>& planned, const held_container& held,
                  container_writer& writer, const add_options& options, const streams& io) {
    stored_copier copier(held.stream(), options.container, writer);
    for (const planned_entry& entry : planned) {
        if (entry.input == nullptr) {
            if (!copier.copy(*entry.stored, io)) {
                return EXIT_PROBLEM;
            }
            continue;
        }
        if (!copier.flush(io)) {
            return EXIT_PROBLEM;
        }
        if (int written = write_input(&writer, *entry.input, options.strict, io);
            written != EXIT_OK) {
            return written;
        }
    }
    return copier.flush(io) ? EXIT_OK : EXIT_PROBLEM;
}

// Reads and checks the files, and says what would change; writes nothing.
int dry_run(const std::vector<planned_entry>& planned, const add_options& options,
            const streams& io) {
    int status = EXIT_OK;
    for (const planned_entry& entry : planned) {
        if (entry.input != nullptr) {
            status = worse_status(status, write_input(nullptr, *entry.input, options.strict, io));
        }
        if (entry.input != nullptr || options.inputs.verbose) {
            say_plan(io, plan_line(entry));
        }
    }
    return status;
}

// Writes the new container, the files in their planned places and every other entry as
// stored, and puts it in place.
int write_added(const std::vector<planned_entry>& planned, held_container& held, writer_wait& wait,
                const add_options& options, const streams& io) {
    std::uint64_t total = 0;
    for (const planned_entry& entry : planned) {
        total += entry.input != nullptr ? size_in_container(*entry.input)
                                        : size_in_container(*entry.stored);
    }
    progress_meter progress(io.err, options.progress, total);
    auto writer = start_container(options.container, progress, io);
    if (writer == nullptr) {
        return EXIT_PROBLEM;
    }
    if (int written = write_planned(planned, held, *writer, options, io); written != EXIT_OK) {
        return abandon_container(*writer, options.container, io, written);
    }
    return commit_container(*writer, held, wait, options.container, io);
}

// One try at the change, on the container as it is now.
int add_once(const add_options& options, const std::vector<input_file>& inputs, bool vetted,
             name_decoder* decoder, writer_wait& wait, const streams& io) {
    held_container held;
    if (int status = hold_container(options.container, options.dry_run, wait, held, io);
        status != EXIT_OK) {
        return status;
    }
    std::vector<stored_entry> entries;
    int status = EXIT_OK;
    if (!read_stored_entries(held, options.container, entries, status, io)) {
        return status;
    }
    if (!vetted) {
        return EXIT_PROBLEM;
    }
    if (options.names_to.empty() && !windows_rules_apply() &&
        !names_fit_the_stored_encoding(entries, inputs, options.container, io)) {
        return EXIT_PROBLEM;
    }
    std::vector<planned_entry> planned = plan(entries, inputs, decoder);
    // No container was there under the lock. Said even without -v: a mistyped -f would
    // otherwise make a new container unnoticed.
    const bool making = held.stream() == nullptr;
    status = options.dry_run ? dry_run(planned, options, io)
                             : write_added(planned, held, wait, options, io);
    // Only the add that published its container made it: one that another add made
    // meanwhile gets EXIT_APPEARED, and adds to it as to any container.
    if (status == EXIT_OK && making) {
        say_error(io, std::string(options.dry_run ? "would make" : "made") + " a new container " +
                          shown_path(options.container));
    }
    if (status == EXIT_OK && !options.dry_run && options.inputs.verbose) {
        say_added(planned, io);
    }
    return status;
}

int run_add(const add_options& options, const streams& io) {
    if (options.container == "-") {
        say_error(io, "add changes a container file, not standard input");
        return EXIT_USAGE;
    }
    std::vector<gathered_path> paths;
    if (int gathered = gather_inputs_for(options.container, options.inputs, paths, io);
        gathered != EXIT_OK) {
        return gathered;
    }
    std::vector<input_file> inputs;
    int vetted = vet_inputs("add", paths, options.names_to, inputs, io);
    if (vetted == EXIT_USAGE) {
        return vetted;
    }
    // Stored names are read in the encoding that the new ones are written in.
    std::unique_ptr<name_decoder> decoder;
    if (!open_name_decoder(options.names_to, decoder, io)) {
        return EXIT_USAGE;
    }
    writer_wait wait = wait_for_writers(options.wait_seconds, options.container, io);
    int status = EXIT_APPEARED;
    // A container that another writer made while this one made it: add to that one instead.
    while (status == EXIT_APPEARED) {
        status = add_once(options, inputs, vetted == EXIT_OK, decoder.get(), wait, io);
    }
    return status;
}

} // namespace

void register_add(CLI::App& hymnes, command_runner& chosen) {
    auto options = std::make_shared<add_options>();
    CLI::App& command = add_subcommand(
        hymnes, "add",
        "Adds FILEs, or a folder's .mid files, to a container: a file whose entry name is "
        "there replaces that entry in place; the others are appended.");
    add_file_option(command, options->container, false);
    command.add_flag("--dry-run", options->dry_run, "say what would be done; change nothing");
    command.add_flag("--strict", options->strict,
                     "refuse a file that is not a valid MIDI file, instead of a warning");
    add_wait_option(command, options->wait_seconds);
    add_progress_options(command, options->progress);
    add_names_to_option(command, options->names_to);
    add_input_options(command, options->inputs);
    command.get_option("--files-from")
        ->description("add the files listed in LIST too, one path a line, after the FILEs; - "
                      "for standard input");
    set_runner(command, chosen, [options](const streams& io) { return run_add(*options, io); });
}
