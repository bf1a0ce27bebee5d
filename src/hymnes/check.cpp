// hymnes check: the container and every MIDI file in it, one line per problem found.
#include "command_line.h"
#include "container_recovery.h"
#include "entry_chain.h"
#include "inspection.h"
#include "name_encoding.h"
#include "printable.h"
#include "progress.h"
#include "selection_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

struct check_options {
    std::string container;
    std::string names_from;
    bool json = false;
    progress_setting progress = progress_setting::automatic;
    selection_arguments selecting;
};

// The codes of the findings after which the entries that follow may be misread.
bool breaks_chain(const std::string& code) {
    return code == "length_unreadable" || code == "name_has_zero_byte" || code == "name_too_long" ||
           code == "entry_swallowed" || code == "name_cut_off";
}

struct tally {
    std::uint64_t entries = 0;
    std::uint64_t with_errors = 0;
    std::uint64_t with_warnings = 0; // and no errors
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    bool chain_broken = false;

    void count(const std::vector<finding>& findings) {
        for (const finding& f : findings) {
            ++(f.error ? errors : warnings);
            chain_broken = chain_broken || breaks_chain(f.code);
        }
    }
    void count_entry(const std::vector<finding>& findings) {
        ++entries;
        bool has_error =
            std::any_of(findings.begin(), findings.end(), [](const finding& f) { return f.error; });
        with_errors += has_error;
        with_warnings += !has_error && !findings.empty();
        count(findings);
    }
};

std::string summary_line(const tally& counts, std::size_t container_problems) {
    std::string line = formatted("%llu %s: %llu with errors, %llu with warnings",
                                 static_cast<unsigned long long>(counts.entries),
                                 counts.entries == 1 ? "entry" : "entries",
                                 static_cast<unsigned long long>(counts.with_errors),
                                 static_cast<unsigned long long>(counts.with_warnings));
    if (container_problems > 0) {
        line += ", and the container itself has " + std::to_string(container_problems);
    }
    return line;
}

void print_finding(const streams& io, const std::string& where, const finding& f) {
    print_line(io.out, where + ", offset " + std::to_string(f.offset) + ": " +
                           (f.error ? "error" : "warning") + ": " + f.message);
}

// Every finding about the current entry: its container fields, its target, its MIDI file.
std::vector<finding> check_entry(container_scan& scan, name_decoder* decoder,
                                 std::map<std::string, std::uint64_t, file_name_order>& targets,
                                 entry_naming& naming, progress_meter& progress) {
    // A payload of no bytes is no MIDI file, but its length already says what is wrong.
    bool has_payload = scan.entry().length > 0;
    midi_report midi;
    naming = name_entry(scan.entry(), decoder); // the name is read before the payload
    progress.set_entry(naming.text);
    if (has_payload) {
        midi = check_payload(scan, progress.enabled() ? &progress : nullptr);
    } else {
        scan.pass_payload();
    }
    return entry_findings(scan, naming, has_payload ? &midi : nullptr, targets);
}

// Reads past an entry that was not selected: only its breaking of the chain is told, and its
// target file is known for the selected entries that have the same.
void pass_unselected(container_scan& scan, name_decoder* decoder, tally& counts,
                     std::map<std::string, std::uint64_t, file_name_order>& targets) {
    scan.pass_payload();
    entry_naming naming = name_entry(scan.entry(), decoder);
    if (naming.target) {
        targets[*naming.target] = scan.entry().index;
    }
    tally unseen;
    unseen.count(container_findings(scan.entry(), naming));
    counts.chain_broken =
        counts.chain_broken || unseen.chain_broken || find_swallowed_entry(scan).has_value();
}

// A text-mode transfer that changed the container's line ends, for a container file: the
// heads and a payload's chunk lengths show it.
std::optional<finding> text_mode_transfer(const std::string& container) {
    if (container == "-") {
        return std::nullopt;
    }
    file_info info{};
    std::FILE* file = open_file(container, "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(file, std::fclose);
    if (!stat_path(container, info) || !is_regular(info)) {
        return std::nullopt;
    }
    line_end_change change =
        detect_text_mode_transfer(file, static_cast<std::uint64_t>(info.st_size));
    if (change == line_end_change::none) {
        return std::nullopt;
    }
    return finding{"text_mode_transfer", true, 0,
                   std::string("the container went through a text-mode transfer (") +
                       line_end_change_said(change) + ")"};
}

// What ends the scan before its end: a name cut off, a read error.
std::vector<finding> scan_end_findings(const container_scan& scan) {
    std::vector<finding> found;
    if (scan.cut_off()) {
        found.push_back(cut_off_finding(*scan.cut_off()));
    }
    if (scan.read_failed()) {
        found.push_back(
            {"read_error", true, scan.offset(), "a read error ends the container here"});
    }
    return found;
}

void print_check_json(const nlohmann::ordered_json& entries,
                      const std::vector<finding>& container_level,
                      const std::optional<cut_off_name>& cut_off, const tally& counts,
                      const streams& io) {
    print_json(io.out, {{"entries", entries},
                        {"problems", findings_json(container_level)},
                        {"cut_off_name", cut_off_json(cut_off)},
                        {"summary",
                         {{"entries", counts.entries},
                          {"with_problems", counts.with_errors + counts.with_warnings},
                          {"with_errors", counts.with_errors},
                          {"with_warnings", counts.with_warnings},
                          {"errors", counts.errors},
                          {"warnings", counts.warnings}}}});
}

// A transfer breaks the chain too: one line says both, and what undoes it.
void advise_recover(const std::optional<finding>& transfer, bool chain_broken,
                    const std::string& container, const streams& io) {
    if (transfer) {
        say_error(io, shown_path(container) + " went through a " +
                          transfer->message.substr(transfer->message.find("text-mode")) +
                          ": 'hymnes recover -f " + shown_path(container) + " -o NEW' undoes it");
    } else if (chain_broken) {
        say_error(io, "the chain of entries is broken: 'hymnes recover -f " +
                          shown_path(container) + " -o NEW' may get the entries back");
    }
}

int run_check(const check_options& options, const streams& io) {
    std::optional<entry_selection> selection = parse_selection(options.selecting, "check", io);
    if (!selection) {
        return EXIT_USAGE;
    }
    container_reading reading;
    if (!start_reading(options.container, options.names_from, reading, io)) {
        return EXIT_USAGE;
    }
    container_scan& scan = *reading.scan;
    name_decoder* decoder = reading.decoder.get();
    tally counts;
    std::map<std::string, std::uint64_t, file_name_order> targets;
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    progress_meter progress(io.err, options.progress, scan.size());
    std::uint64_t entry_count = 0;
    encoding_mix names;
    while (scan.next_entry()) {
        entry_count = scan.entry().index;
        std::optional<finding> mixed = names.after(scan.entry());
        if (!selection->everything() &&
            !selection->choose(entry_count, names_to_match(scan.entry().name, decoder))) {
            pass_unselected(scan, decoder, counts, targets);
            progress.update(scan.offset());
            continue;
        }
        entry_naming naming;
        std::vector<finding> findings = check_entry(scan, decoder, targets, naming, progress);
        if (mixed) {
            findings.insert(findings.begin(), *mixed); // at the name: before all else
        }
        progress.update(scan.offset());
        const scanned_entry& entry = scan.entry();
        counts.count_entry(findings);
        if (options.json) {
            nlohmann::ordered_json item = entry_json(entry, naming);
            item["problems"] = findings_json(findings);
            entries.push_back(std::move(item));
        } else {
            for (const finding& f : findings) {
                print_finding(io, entry_label(entry, naming), f);
            }
        }
    }
    std::vector<finding> container_level = scan_end_findings(scan);
    std::optional<finding> transfer = text_mode_transfer(options.container);
    if (transfer) {
        container_level.push_back(*transfer);
    }
    counts.count(container_level);
    if (options.json) {
        print_check_json(entries, container_level, scan.cut_off(), counts, io);
    } else {
        for (const finding& f : container_level) {
            if (f.code != "text_mode_transfer") {
                print_finding(io, "container", f);
            }
        }
        print_line(io.out, summary_line(counts, container_level.size()));
    }
    // The summary stays the last line of standard output, for scripts.
    advise_recover(transfer, counts.chain_broken, options.container, io);
    if (told_read_error(scan, options.container, io)) {
        return EXIT_USAGE;
    }
    bool missed = tell_misses(*selection, entry_count, options.container, io);
    return counts.errors > 0 || missed ? EXIT_PROBLEM : EXIT_OK;
}

} // namespace

void register_check(CLI::App& hymnes, command_runner& chosen) {
    auto options = std::make_shared<check_options>();
    CLI::App& command = add_subcommand(
        hymnes, "check",
        "Checks a container and every MIDI file in it, or those that ENTRY or --index "
        "selects; reports each problem.");
    add_file_option(command, options->container, true);
    command.add_flag("--json", options->json, "one JSON object on standard output");
    add_names_from_option(command, options->names_from);
    add_progress_options(command, options->progress);
    add_index_option(command, options->selecting.index_lists);
    command.add_option("ENTRY", options->selecting.entries, "entry names or patterns");
    set_runner(command, chosen, [options](const streams& io) { return run_check(*options, io); });
}
