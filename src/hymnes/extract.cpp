// hymnes extract: any container, into any folder, all entries or those named, or to
// standard output. Without options it writes exactly the files hymnes-extract writes.
#include "command_line.h"
#include "inspection.h"
#include "name_encoding.h"
#include "printable.h"
#include "progress.h"
#include "selection_options.h"
#include "target_file.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace {

struct extract_options {
    std::string container;
    std::string directory;
    selection_arguments selecting;
    std::string names_from;
    bool to_stdout = false;
    bool no_overwrite = false;
    bool verbose = false;
    progress_setting progress = progress_setting::automatic;
};

// Everything one run needs besides the scan.
struct extraction {
    const extract_options& options;
    const streams& io;
    name_decoder* decoder;
    progress_meter* progress;
    // Each file written so far, by the name it was first created under, and by whom.
    std::map<std::string, std::pair<std::string, std::uint64_t>, file_name_order> written{};
    bool failed = false;

    // What the copy loop tells after each block: nothing at all when no progress is shown.
    std::function<void(std::uint64_t)> after_block() const {
        if (!progress->enabled()) {
            return {};
        }
        return [meter = progress](std::uint64_t offset) { meter->update(offset); };
    }
};

void entry_error(extraction& run, const scanned_entry& entry, const entry_naming& naming,
                 const std::string& message) {
    say_error(run.io, entry_label(entry, naming) + ": " + message);
    run.failed = true;
}

// Opens the entry's target inside the destination folder; nullptr when it cannot be created.
std::FILE* open_in_directory(extraction& run, const entry_naming& naming) {
    std::string folder = run.options.directory.empty() ? "" : run.options.directory + "/";
    return create_file(folder + *naming.target, run.options.no_overwrite);
}

// Says so when a file system that ignores case gave this entry an earlier entry's file.
void tell_shared_file(extraction& run, const scanned_entry& entry, const entry_naming& naming) {
    auto [earlier, first] =
        run.written.emplace(*naming.target, std::make_pair(naming.shown_target(), entry.index));
    if (!first && earlier->first != *naming.target) {
        say_warning(run.io, entry_label(entry, naming) + ": " + naming.shown_target() +
                                " is the file of entry " + std::to_string(earlier->second.second) +
                                ", which now holds this entry's bytes under the name " +
                                earlier->second.first);
    }
}

// Writes the current entry's payload to its target file, or says why not.
void extract_to_file(extraction& run, container_scan& scan, const entry_naming& naming) {
    const scanned_entry& entry = scan.entry();
    if (!naming.target) {
        scan.pass_payload();
        return; // the entry's findings say why
    }
    errno = 0;
    std::FILE* target = open_in_directory(run, naming);
    if (target == nullptr) {
        int reason = errno;
        scan.pass_payload();
        if (run.options.no_overwrite && reason == EEXIST) {
            say_warning(run.io, entry_label(entry, naming) + ": " + naming.shown_target() +
                                    " exists: left as it is");
            return;
        }
        entry_error(run, entry, naming,
                    naming.shown_target() +
                        " cannot be created: " + (reason != 0 ? std::strerror(reason) : "refused"));
        return;
    }
    scan.copy_payload_to(target, run.after_block());
    if (!close_target_file(target)) {
        entry_error(run, entry, naming, naming.shown_target() + " cannot be written");
        return;
    }
    tell_shared_file(run, entry, naming);
    if (run.options.verbose) {
        print_line(run.io.out, naming.shown_target());
    }
}

// Reports the container's damage at this entry: what check calls an error. On standard
// output no file is made, so what keeps a name from becoming one does not matter there.
void report_damage(extraction& run, const scanned_entry& entry, const entry_naming& naming) {
    for (const finding& f : container_findings(entry, naming)) {
        bool about_the_name = f.code.compare(0, 5, "name_") == 0;
        if (f.error && !(run.options.to_stdout && about_the_name)) {
            entry_error(run, entry, naming, f.message);
        }
    }
}

int run_extract(const extract_options& options, const streams& io) {
    if (!options.directory.empty() && !is_directory(options.directory)) {
        say_error(io, "no folder " + shown_path(options.directory) + " to extract into");
        return EXIT_USAGE;
    }
    std::optional<entry_selection> selection = parse_selection(options.selecting, io);
    if (!selection) {
        return EXIT_USAGE;
    }
    container_reading reading;
    if (!start_reading(options.container, options.names_from, reading, io)) {
        return EXIT_USAGE;
    }
    container_scan& scan = *reading.scan;
    if (options.to_stdout && is_terminal(io.out)) {
        say_error(io, "standard output is a terminal: -p writes MIDI data; pipe it into a "
                      "player or redirect it to a file");
        return EXIT_USAGE;
    }
    if (options.to_stdout) {
        use_binary_mode(io.out);
    }
    progress_meter progress(io.err, options.progress, scan.size());
    extraction run{options, io, reading.decoder.get(), &progress};
    std::uint64_t entry_count = 0;
    while (scan.next_entry()) {
        const scanned_entry& entry = scan.entry();
        entry_count = entry.index;
        if (!selection->everything() &&
            !selection->choose(entry.index, names_to_match(entry.name, run.decoder))) {
            scan.pass_payload();
            progress.update(scan.offset());
            continue;
        }
        entry_naming naming = name_entry(entry, run.decoder);
        progress.set_entry(naming.text);
        if (options.to_stdout) {
            scan.copy_payload_to(io.out, run.after_block());
        } else {
            extract_to_file(run, scan, naming);
        }
        progress.update(scan.offset());
        report_damage(run, scan.entry(), naming);
    }
    if (scan.cut_off()) {
        say_error(io, cut_off_finding(*scan.cut_off()).message);
        run.failed = true;
    }
    if (told_read_error(scan, options.container, io)) {
        return EXIT_USAGE;
    }
    run.failed = tell_misses(*selection, entry_count, options.container, io) || run.failed;
    return run.failed ? EXIT_PROBLEM : EXIT_OK;
}

} // namespace

void register_extract(CLI::App& hymnes, command_runner& chosen) {
    auto options = std::make_shared<extract_options>();
    CLI::App& command = add_subcommand(
        hymnes, "extract",
        "Extracts entries into .mid files, or to standard output. ENTRY selects entries by "
        "name or shell pattern (* ? [...]), \\xNN being a byte as list shows it; without ENTRY "
        "or --index, every entry.");
    add_file_option(command, options->container, true);
    command.add_option("-C,--directory", options->directory, "write into DIR, which must exist")
        ->option_text("DIR");
    command.add_flag("-p,--to-stdout", options->to_stdout,
                     "write the payloads to standard output, one after the other; no files");
    command.add_flag("-n,--no-overwrite", options->no_overwrite,
                     "leave existing files as they are");
    command.add_flag("-v,--verbose", options->verbose, "name each file written");
    add_names_from_option(command, options->names_from);
    add_progress_options(command, options->progress);
    add_index_option(command, options->selecting.index_lists);
    command.add_option("ENTRY", options->selecting.entries, "entry names or patterns");
    set_runner(command, chosen, [options](const streams& io) { return run_extract(*options, io); });
}
