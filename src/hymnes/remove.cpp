// hymnes remove: drops the entries of the names given; every other entry stays byte for byte
// as stored.
#include "command_line.h"
#include "hymnes.h"
#include "name_encoding.h"
#include "packing.h"
#include "printable.h"
#include "selection_options.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>

namespace {

struct remove_options {
    std::string container;
    selection_arguments selecting;
    bool dry_run = false;
    bool verbose = false;
    // Negative waits without limit for other writers.
    double wait_seconds = -1;
    progress_setting progress = progress_setting::automatic;
    std::string names_from;
};

// With -i, a name that folds to the name of several entries takes none of them: says which
// they are; true when some name does.
bool told_clashes(const entry_selection& selection, const remove_options& options,
                  const streams& io) {
    if (!options.selecting.ignore_case) {
        return false;
    }
    const auto clashes = selection.clashes();
    for (const entry_selection::clash& clash : clashes) {
        say_error(io, clash.shown + " is the name of " + std::to_string(clash.count) +
                          " entries without regard to case or diacritics; give the one to "
                          "remove exactly, or its --index:");
        // `first` may hold fewer entries than `count`, and the rest is summed up: with 12 clashing
        // and 10 of them listed, the last line says "and 2 more".
        for (const auto& [index, name] : clash.first) {
            write_text(io.err, formatted("%5llu  %s\n", static_cast<unsigned long long>(index),
                                         name.c_str()));
        }
        if (clash.count > clash.first.size()) {
            write_text(io.err,
                       "  ... and " + std::to_string(clash.count - clash.first.size()) + " more\n");
        }
    }
    return !clashes.empty();
}

// Which entries go: an argument that is some entry's exact name takes that name alone, for
// names may hold * ? [; false, after saying what matched nothing, when not all are there.
bool choose_doomed(entry_selection& selection, const std::vector<stored_entry>& entries,
                   name_decoder* decoder, std::vector<bool>& doomed, const remove_options& options,
                   const streams& io) {
    // One list per entry, in the entries' order, since an entry may answer to more than one name.
    std::vector<std::vector<std::string>> names;
    for (const stored_entry& entry : entries) {
        names.push_back(names_to_match(entry.name, decoder));
    }
    // Needs the names of all entries before the first choice: an exact match on the last entry
    // already decides that the argument is no pattern for the first.
    selection.prefer_exact(names);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entry numbers count from 1, as --index does, while `doomed` runs parallel to `entries`
        // from 0.
        doomed.push_back(selection.choose(i + 1, names[i]));
    }
    // Both look at what choose() recorded, so they come after the loop. Clashes are told only when
    // nothing was missed.
    return !tell_misses(selection, entries.size(), options.container, io) &&
           !told_clashes(selection, options, io);
}

// What would go, then how many would go and stay; with `every_entry` what would stay too.
void say_dry_run(const std::vector<stored_entry>& entries, const std::vector<bool>& doomed,
                 name_decoder* decoder, bool every_entry, const streams& io) {
    // Counted over all entries, printed or not, so the closing line is the same with and without
    // -v.
    std::size_t removed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        removed += doomed[i];
        if (doomed[i] || every_entry) {
            say_plan(io, (doomed[i] ? "would remove " : "would keep ") +
                             shown_name(decoder, entries[i].name));
        }
    }
    std::size_t kept = entries.size() - removed;
    say_plan(io, "would remove " + std::to_string(removed) +
                     (removed == 1 ? " entry, keep " : " entries, keep ") + std::to_string(kept));
}

// Writes the container again without the doomed entries; the others are copied as stored.
int write_without(const std::vector<stored_entry>& entries, const std::vector<bool>& doomed,
                  held_container& held, writer_wait& wait, const remove_options& options,
                  const streams& io) {
    // Only the entries that stay are written, so only they count towards 100%.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        total += doomed[i] ? 0 : size_in_container(entries[i]);
    }
    progress_meter progress(io.err, options.progress, total);
    auto writer = start_container(options.container, progress, io);
    if (writer == nullptr) {
        return EXIT_PROBLEM;
    }
    // Must be the very stream the entries were read from, as their offsets belong to that file.
    // There is one here, because run_remove() has refused a missing container and returned early
    // for a dry run.
    stored_copier copier(held.stream(), options.container, *writer);
    // Neighbours that stay go in one copy, and a doomed entry splits the run: of [0, 100), [100,
    // 180) and [180, 260), dropping the second leaves two copies, [0, 100) and [180, 260).
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!doomed[i] && !copier.copy(entries[i], io)) {
            return abandon_container(*writer, options.container, io);
        }
    }
    // The last run is written only now; committing without this would lose the entries at the end.
    if (!copier.flush(io)) {
        return abandon_container(*writer, options.container, io);
    }
    return commit_container(*writer, held, wait, options.container, io);
}

// Arguments and encoding are checked before the container is held, so a mistyped command neither
// waits for other writers nor blocks them. From then on the container is held through reading,
// choosing and writing, so the offsets stay true until the new one is in place.
int run_remove(const remove_options& options, const streams& io) {
    if (options.container == "-") {
        say_error(io, "remove changes a container file, not standard input");
        return EXIT_USAGE;
    }
    std::optional<entry_selection> selection = parse_selection(options.selecting, "remove", io);
    if (!selection) {
        return EXIT_USAGE;
    }
    // A selection with neither names nor --index stands for all entries, which must not be how a
    // container gets emptied.
    if (selection->everything()) {
        return refuse_arguments(io, "remove",
                                "remove needs the names of the entries to remove, or --index");
    }
    std::unique_ptr<name_decoder> decoder;
    if (!open_name_decoder(options.names_from, decoder, io)) {
        return EXIT_USAGE;
    }
    writer_wait wait = wait_for_writers(options.wait_seconds, options.container, io);
    held_container held;
    std::vector<stored_entry> entries;
    if (int status =
            hold_existing_entries(options.container, options.dry_run, wait, held, entries, io);
        status != EXIT_OK) {
        return status;
    }
    std::vector<bool> doomed;
    // One argument that matches nothing, or clashes under -i, stops the whole command before
    // anything is written; the others are not removed either.
    if (!choose_doomed(*selection, entries, decoder.get(), doomed, options, io)) {
        return EXIT_PROBLEM;
    }
    if (options.dry_run) {
        say_dry_run(entries, doomed, decoder.get(), options.verbose, io);
        return EXIT_OK;
    }
    int status = write_without(entries, doomed, held, wait, options, io);
    // Said only once the commit has succeeded. An entry chosen by number is named even without -v,
    // for the number alone does not show what went.
    for (std::size_t i = 0; status == EXIT_OK && i < entries.size(); ++i) {
        if (doomed[i] && (options.verbose || selection->chosen_by_index(i + 1))) {
            print_line(io.out, "removed " + shown_name(decoder.get(), entries[i].name));
        }
    }
    return status;
}

} // namespace

void register_remove(CLI::App& hymnes, command_runner& chosen) {
    // Parsing fills this after the function has returned; the runner shares ownership, so the
    // options last until the command has run.
    auto options = std::make_shared<remove_options>();
    CLI::App& command = add_subcommand(hymnes, "remove",
                                       "Removes entries from a container: those named ENTRY "
                                       "(without .mid), or matching it as a pattern when no "
                                       "entry has that name, and those that --index selects.");
    add_file_option(command, options->container, false);
    command.add_flag("--dry-run", options->dry_run, "say what would be done; change nothing");
    add_verbose_option(command, options->verbose);
    add_wait_option(command, options->wait_seconds);
    add_progress_options(command, options->progress);
    add_names_from_option(command, options->names_from);
    add_index_option(command, options->selecting.index_lists);
    add_ignore_case_option(command, options->selecting.ignore_case);
    // Names and --index go into the same selection_arguments, which parse_selection() reads as a
    // whole, so the two can be given together.
    command.add_option("ENTRY", options->selecting.entries, "entry names or patterns");
    set_runner(command, chosen, [options](const streams& io) { return run_remove(*options, io); });
}
