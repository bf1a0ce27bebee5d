// hymnes list: one line per entry, exactly as hymnes-extract reads the container.
#include "command_line.h"
#include "hymnes.h"
#include "inspection.h"
#include "name_encoding.h"
#include "printable.h"
#include "selection_options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <memory>
#include <set>

namespace {

// Filled by the command line parser, then read by run_list. for_completion wins over json and
// long_format when several are given.
struct list_options {
    std::string container;
    std::string names_from;
    bool long_format = false;
    bool json = false;
    bool for_completion = false;
    selection_arguments selecting;
};

// The top bit of a MIDI division marks SMPTE time: the high byte then gives frames per second, the
// low byte ticks per frame. 0xE728 gives "25fps/40"; a plain 480, ticks per quarter note, gives
// "480".
std::string division_text(const midi_report& midi) {
    if (midi.division & 0x8000) {
        return std::to_string(smpte_frames(midi.division)) + "fps/" +
               std::to_string(midi.division & 0xFF);
    }
    return std::to_string(midi.division);
}

// A duration as a clock shows it, to the second: m:ss, and h:mm:ss from an hour on, as the
// page of hymnes serve shows it too.
std::string clock_text(double seconds) {
    // Rounds before splitting, so that a carry reaches minutes and hours: 59.6 seconds give
    // "1:00", not "0:60". For 3725 the parts are 1, 62 % 60 = 2 and 5, hence "1:02:05".
    auto whole = static_cast<long long>(std::llround(seconds));
    long long hours = whole / 3600;
    long long minutes = whole / 60 % 60;
    long long rest = whole % 60;
    return hours > 0 ? formatted("%lld:%02lld:%02lld", hours, minutes, rest)
                     : formatted("%lld:%02lld", minutes, rest);
}

// The columns that -l adds: format, tracks, division and duration, or dashes.
std::string midi_columns(const midi_report& midi) {
    // The widths 6, 6, 9 and 10 must agree with the heading that run_list prints, or the columns
    // shift. The row without a header uses the same widths, so its dashes line up.
    char text[96];
    if (!midi.has_header) {
        std::snprintf(text, sizeof text, "%6s %6s %9s %10s", "-", "-", "-", "-");
    } else {
        std::string duration = midi.duration_known ? clock_text(midi.duration_seconds) : "-";
        std::snprintf(text, sizeof text, "%6d %6d %9s %10s", midi.format, midi.tracks,
                      division_text(midi).c_str(), duration.c_str());
    }
    return text;
}

// Why hymnes-extract writes no file, or writes less than the length, for this entry.
std::string notes(const scanned_entry& entry, const entry_naming& naming) {
    std::string text;
    // A negative length counts as 0 here; cast as it is, it would become huge and mark the entry
    // as short. A length of 500 with 120 bytes stored gives "[120 stored]".
    if (entry.stored < static_cast<std::uint64_t>(std::max(0, entry.length))) {
        text += "  [" + std::to_string(entry.stored) + " stored]";
    }
    // Gives the first reason that fits, beside the stored note if there is one. The Windows reason
    // appears only under Windows' rules, since name_entry turns that verdict into allowed
    // elsewhere.
    if (entry.name_too_long) {
        text += "  [not extracted: name over 65531 bytes]";
    } else if (!naming.converted) {
        text += "  [not extracted: name not valid in the given encoding]";
    } else if (naming.verdict == target_verdict::leaves_folder) {
        text += "  [not extracted: name leaves the folder]";
    } else if (naming.verdict == target_verdict::windows_refuses) {
        text += "  [not extracted: Windows refuses the name]";
    }
    return text;
}

// Each entry name once, one per line, for a shell's completion: only names that a shell can
// take as they are, so none with a line feed or another control character, and none that is
// not valid text.
int list_for_completion(container_scan& scan, name_decoder* decoder, const streams& io) {
    std::set<std::string> seen;
    while (scan.next_entry()) {
        // Moves the scan over the payload unread, as completion needs nothing but the names.
        scan.pass_payload();
        entry_naming naming = name_entry(scan.entry(), decoder);
        // The insert comes last, so that `seen` holds just the names printed; its `second` is
        // false for a repeated name, which is then left out.
        if (naming.converted && is_plain_text(naming.text) && seen.insert(naming.text).second) {
            print_line(io.out, naming.text);
        }
    }
    // A read error shows in the exit status alone, without a message: the names found so far are
    // still of use to the shell.
    return scan.read_failed() ? EXIT_USAGE : EXIT_OK;
}

// One line of the table; `midi` for the long format's columns and title, else null.
void print_row(const scanned_entry& entry, const entry_naming& naming, const midi_report* midi,
               name_decoder* decoder, const streams& io) {
    std::string columns = midi != nullptr ? midi_columns(*midi) + "  " : "";
    // Without a decoder the title is shown from its stored bytes; in both cases printable has the
    // last word before it reaches the terminal.
    std::string title =
        midi != nullptr && midi->has_title
            ? "  \"" +
                  printable(decoder != nullptr ? midi_text(midi->title, decoder) : midi->title) +
                  "\""
            : "";
    // The casts give the variadic arguments exactly the types that %llu and %d read.
    print_line(io.out,
               formatted("%5llu %10d  %s%s%s%s", static_cast<unsigned long long>(entry.index),
                         static_cast<int>(entry.length), columns.c_str(), naming.shown.c_str(),
                         title.c_str(), notes(entry, naming).c_str()));
}

int run_list(const list_options& options, const streams& io) {
    // Parsed before the container is opened, so a bad selection fails without reading anything.
    std::optional<entry_selection> selection = parse_selection(options.selecting, "list", io);
    if (!selection) {
        return EXIT_USAGE;
    }
    container_reading reading;
    if (!start_reading(options.container, options.names_from, reading, io)) {
        return EXIT_USAGE;
    }
    if (options.for_completion) {
        // Leaves before the selection is applied: completion offers names from the whole
        // container.
        return list_for_completion(*reading.scan, reading.decoder.get(), io);
    }
    container_scan& scan = *reading.scan;
    name_decoder* decoder = reading.decoder.get();
    entry_reader reader(scan, decoder);
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    if (!options.json) {
        print_line(io.out,
                   formatted("%5s %10s  %s%s", "index", "length",
                             options.long_format ? "format tracks  division   duration  " : "",
                             options.long_format ? "name  \"title\"" : "name"));
    }
    // The last index read serves as the number of entries for tell_misses; it stays 0 for a
    // container without entries.
    std::uint64_t entry_count = 0;
    code_page_guesser names;
    while (reader.next_entry()) {
        entry_count = reader.entry().index;
        if (!selection->everything() &&
            !selection->choose(entry_count, names_to_match(reader.entry().name, decoder))) {
            // Entries not chosen are still skipped over and given to the guesser, so the hint
            // about --names-from rests on all names read, not just on those listed. skip comes
            // before add, because the layout must be known by then.
            reader.skip();
            names.add(reader.entry());
            continue;
        }
        midi_report midi;
        if (options.long_format) {
            // Only the long format pays for reading the MIDI data; otherwise `midi` stays at its
            // defaults and print_row gets null instead.
            midi = reader.check().midi;
        } else {
            reader.skip();
        }
        names.add(reader.entry()); // its layout is known once its payload is read
        const scanned_entry& entry = reader.entry();
        const entry_naming& naming = reader.naming();
        if (options.json) {
            nlohmann::ordered_json item = entry_json(entry, naming);
            if (options.long_format) {
                item["midi"] = midi_json(midi, decoder);
            }
            entries.push_back(std::move(item));
            continue;
        }
        print_row(entry, naming, options.long_format ? &midi : nullptr, decoder, io);
    }
    const auto& cut_off = scan.cut_off();
    if (options.json) {
        // The entries were collected in the loop because the output is one document. It is printed
        // even after a read error, with what was read until then.
        print_json(io.out, {{"entries", entries}, {"cut_off_name", cut_off_json(cut_off)}});
    } else if (cut_off) {
        print_line(io.out,
                   formatted("%5s %10s  %s  [cut off by the end of the container: not an entry]",
                             "-", "-", printable(cut_off->name).c_str()));
    }
    if (!options.json) {
        suggest_names_from(names, options.names_from, io);
    }
    // Asked before the misses: in a container read only in part, an entry not found may lie behind
    // the error, so it is not reported as missing.
    if (told_read_error(scan, options.container, io)) {
        return EXIT_USAGE;
    }
    return tell_misses(*selection, entry_count, options.container, io) ? EXIT_PROBLEM : EXIT_OK;
}

} // namespace

void register_list(CLI::App& hymnes, command_runner& chosen) {
    // The parser keeps references into these options and fills them after this function has
    // returned. The runner's copy of the shared pointer keeps them alive until then.
    auto options = std::make_shared<list_options>();
    CLI::App& command =
        add_subcommand(hymnes, "list",
                       "Lists the entries of a container, in container order: all of them, or "
                       "those that ENTRY or --index selects, as extract does.");
    add_file_option(command, options->container, true);
    command.add_flag("-l,--long", options->long_format,
                     "add each MIDI file's format, tracks, division, duration and title");
    command.add_flag("--json", options->json, "one JSON object on standard output");
    add_names_from_option(command, options->names_from);
    command.add_flag("--for-completion", options->for_completion,
                     "only the entry names that a shell can complete, one per line; for the "
                     "shell completions, and ahead of -l and --json");
    add_index_option(command, options->selecting.index_lists);
    add_ignore_case_option(command, options->selecting.ignore_case);
    command.add_option("ENTRY", options->selecting.entries, "entry names or patterns");
    set_runner(command, chosen, [options](const streams& io) { return run_list(*options, io); });
}
