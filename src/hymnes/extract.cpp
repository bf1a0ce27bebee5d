// hymnes extract: any container, into any folder, all entries or those named, or to
// standard output. Without options it writes exactly the files hymnes-extract writes.
#include "command_line.h"
#include "hymnes.h"
#include "inspection.h"
#include "name_encoding.h"
#include "platform.h"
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
    const target_folder* folder; // where the files go
    // Each file written so far, by the name it was first created under, and by whom.
    std::map<std::string, std::pair<std::string, std::uint64_t>, file_name_order> written{};
    bool failed = false;
    bool stopped = false; // the folder takes no more files: the rest is not read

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

// The folder as messages name it.
std::string shown_folder(const extract_options& options) {
    return options.directory.empty() ? std::string("the current folder")
                                     : shown_path(options.directory);
}

// Why a target could not be made, in this project's words where the system's would mislead.
std::string failure_reason(int reason) {
    switch (reason) {
    case 0:
        return "refused";
    case ELOOP:
        return "a folder of its name is a symbolic link, which is never followed";
    case ENOTDIR:
        return "a folder of its name is not a folder";
    case EBUSY:
        return "another program has it open; close that program and extract again";
    default:
        return std::strerror(reason);
    }
}

// Whether a failure in the folder itself, not in a folder of the entry's name, means that
// no entry can be written there: then one message is enough.
bool refuses_every_file(const target_file& target, int reason, bool creating) {
    if (!target.in_base) {
        return false;
    }
    bool full = reason == ENOSPC
#if defined(EDQUOT)
                || reason == EDQUOT
#endif
        ;
    return full || (creating && (reason == EACCES || reason == EPERM || reason == EROFS));
}

void stop_extracting(extraction& run, const scanned_entry& entry, const entry_naming& naming,
                     const std::string& message) {
    entry_error(run, entry, naming, message + "; extraction stopped");
    run.stopped = true;
}

// Says so when a file system that ignores case gave this entry an earlier entry's file.
void tell_shared_file(extraction& run, const scanned_entry& entry, const entry_naming& naming) {
    auto [earlier, first] =
        run.written.emplace(*naming.target, std::make_pair(naming.message_target(), entry.index));
    if (!first && earlier->first != *naming.target) {
        say_warning(run.io, entry_label(entry, naming) + ": " + naming.message_target() +
                                " is the file of entry " + std::to_string(earlier->second.second) +
                                ", which now holds this entry's bytes under the name " +
                                earlier->second.first);
    }
}

// Says that a file was left as it is, under -n.
void tell_kept(extraction& run, const scanned_entry& entry, const entry_naming& naming) {
    say_warning(run.io, entry_label(entry, naming) + ": " + naming.message_target() +
                            " exists: left as it is");
}

// Writes the current entry's payload to its target file, or says why not.
void extract_to_file(extraction& run, container_scan& scan, const entry_naming& naming) {
    const scanned_entry& entry = scan.entry();
    if (!naming.target) {
        scan.pass_payload();
        return; // the entry's findings say why
    }
    target_file target;
    errno = 0;
    auto how = run.options.no_overwrite ? target_write::keep_existing : target_write::replace;
    if (!run.folder->open(*naming.target, how, target)) {
        int reason = errno;
        scan.pass_payload();
        if (reason == EEXIST && how == target_write::keep_existing) {
            tell_kept(run, entry, naming);
        } else if (refuses_every_file(target, reason, true)) {
            stop_extracting(run, entry, naming,
                            "cannot create files in " + shown_folder(run.options) + ": " +
                                std::strerror(reason) + " (choose another folder with -C)");
        } else {
            entry_error(run, entry, naming,
                        naming.message_target() + " cannot be created: " + failure_reason(reason));
        }
        return;
    }
    scan.copy_payload_to(target.stream, run.after_block());
    if (!finish_target(target, scan.write_error())) {
        int reason = errno;
        if (reason == EEXIST && how == target_write::keep_existing) {
            tell_kept(run, entry, naming); // it appeared while this entry was written
        } else if (refuses_every_file(target, reason, false)) {
            stop_extracting(run, entry, naming,
                            naming.message_target() + " cannot be written in " +
                                shown_folder(run.options) + ": " + std::strerror(reason) +
                                " (free some space, or choose another folder with -C)");
        } else {
            entry_error(run, entry, naming,
                        naming.message_target() + " cannot be written: " + failure_reason(reason));
        }
        return;
    }
    tell_shared_file(run, entry, naming);
    if (run.options.verbose) {
        print_line(run.io.out, naming.shown_target());
    }
}

// Reports the container's damage at this entry: what check calls an error. On standard
// output no file is made, so what keeps a name from becoming one does not matter there.
void report_damage(extraction& run, const entry_reader& reader) {
    const scanned_entry& entry = reader.entry();
    const entry_naming& naming = reader.naming();
    for (const finding& f : reader.unparsed().findings) {
        bool about_the_name = f.code.compare(0, 5, "name_") == 0;
        if (f.error && !(run.options.to_stdout && about_the_name)) {
            entry_error(run, entry, naming, f.message);
        }
    }
}

// The folder -C names, made with the folders above it when it does not exist yet; false,
// after saying why, when it cannot be made.
bool prepare_folder(const extract_options& options, const streams& io) {
    if (is_directory(options.directory)) {
        return true;
    }
    if (!make_folders(options.directory)) {
        int reason = errno;
        say_error(io, "cannot make the folder " + shown_path(options.directory) + ": " +
                          std::strerror(reason));
        return false;
    }
    if (options.verbose) {
        say_error(io, "made the folder " + shown_path(options.directory));
    }
    return true;
}

// Every entry chosen, to files or to standard output, until the container ends or the
// folder takes no more files; the number of entries read.
std::uint64_t extract_entries(extraction& run, container_scan& scan, entry_selection& selection) {
    progress_meter& progress = *run.progress;
    entry_reader reader(scan, run.decoder);
    std::uint64_t entry_count = 0;
    while (!run.stopped && reader.next_entry()) {
        const scanned_entry& entry = reader.entry();
        entry_count = entry.index;
        if (!selection.everything() &&
            !selection.choose(entry.index, names_to_match(entry.name, run.decoder))) {
            reader.skip();
            progress.update(scan.offset());
            continue;
        }
        progress.set_entry(reader.naming().text);
        // Payloads are copied unread; only the name and the layout are looked at.
        if (run.options.to_stdout) {
            scan.copy_payload_to(run.io.out, run.after_block());
        } else {
            extract_to_file(run, scan, reader.naming());
        }
        progress.update(scan.offset());
        report_damage(run, reader);
    }
    return entry_count;
}

int run_extract(const extract_options& options, const streams& io) {
    bool into_folder = !options.to_stdout && !options.directory.empty();
    file_info info{};
    if (into_folder && stat_path(options.directory, info) && !is_directory(options.directory)) {
        say_error(io, shown_path(options.directory) +
                          " is a file, not a folder: give -C a folder to extract into");
        return EXIT_USAGE;
    }
    std::optional<entry_selection> selection = parse_selection(options.selecting, "extract", io);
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
    if (into_folder && !prepare_folder(options, io)) {
        return EXIT_USAGE;
    }
    target_folder folder(options.to_stdout ? std::string() : options.directory);
    if (!folder.valid()) {
        say_error(io, "cannot open the folder " + shown_path(options.directory) + ": " +
                          std::strerror(errno));
        return EXIT_USAGE;
    }
    if (!options.to_stdout) {
        remove_temporary_files_on_interrupt();
    }
    progress_meter progress(io.err, options.progress, scan.size());
    extraction run{options, io, reading.decoder.get(), &progress, &folder};
    std::uint64_t entry_count = extract_entries(run, scan, *selection);
    if (run.stopped) {
        return EXIT_PROBLEM; // what was not read is not told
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
    command
        .add_option("-C,--directory", options->directory,
                    "write into DIR, made with its parents if it does not exist")
        ->option_text("DIR");
    command.add_flag("-p,--to-stdout", options->to_stdout,
                     "write the payloads to standard output, one after the other; no files");
    command.add_flag("-n,--no-overwrite", options->no_overwrite,
                     "leave existing files as they are");
    command.add_flag("-v,--verbose", options->verbose, "name each file written");
    add_names_from_option(command, options->names_from);
    add_progress_options(command, options->progress);
    add_index_option(command, options->selecting.index_lists);
    add_ignore_case_option(command, options->selecting.ignore_case);
    command.add_option("ENTRY", options->selecting.entries, "entry names or patterns");
    set_runner(command, chosen, [options](const streams& io) { return run_extract(*options, io); });
}
