// hymnes check: the container and every MIDI file in it, one line per problem found.
#include "command_line.h"
#include "hymnes.h"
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

// CLI11 fills these fields while it parses the command line, and run_check then reads them through
// a const reference.
struct check_options {
    std::string container;
    std::string names_from;
    bool json = false;
    progress_setting progress = progress_setting::automatic;
    selection_arguments selecting;
};

// The with_ fields count entries and never overlap: an entry with both kinds of finding goes under
// with_errors alone. The last two count findings, the container's own included, so errors can be
// above zero while with_errors is 0.
struct tally {
    std::uint64_t entries = 0;
    std::uint64_t with_errors = 0;
    std::uint64_t with_warnings = 0; // and no errors
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;

    // A finding weighs 1 plus its `more`, so one with more = 4 adds 5. run_check calls this
    // directly for the container's findings, which must not raise the entry counts.
    void count(const std::vector<finding>& findings) {
        for (const finding& f : findings) {
            (f.error ? errors : warnings) += 1 + f.more;
        }
    }
    // For an entry with one error and two warnings, each with more = 0, with_errors rises by 1,
    // with_warnings stays, errors rises by 1 and warnings by 2. The bools add as 0 or 1.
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

// A count as people read it: 199,997.
std::string grouped(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Commas go in from the right, so the positions still to be visited do not shift: 1234567
    // becomes 1234,567 at 7, then 1,234,567 at 4, and the loop stops at 1. Stopping at 3 or less
    // avoids a leading comma and keeps the unsigned at - 3 from wrapping.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// The finding's line, and after it the count of those of its code that are not given.
void print_finding(const streams& io, const std::string& where, const finding& f) {
    const char* severity = f.error ? "error" : "warning";
    print_line(io.out,
               where + ", offset " + std::to_string(f.offset) + ": " + severity + ": " + f.message);
    if (f.more > 0) {
        print_line(io.out,
                   where + ": " + severity + ": \u2026 and " + grouped(f.more) + " more " + f.code);
    }
}

// The two entry counts can be added for with_problems because no entry is in both. Problems of the
// container itself show in errors and warnings but not there.
void print_check_json(const nlohmann::ordered_json& entries, const container_report& container,
                      const tally& counts, const streams& io) {
    print_json(io.out, {{"entries", entries},
                        {"problems", findings_json(container.findings)},
                        {"cut_off_name", cut_off_json(container.cut_off)},
                        {"summary",
                         {{"entries", counts.entries},
                          {"with_problems", counts.with_errors + counts.with_warnings},
                          {"with_errors", counts.with_errors},
                          {"with_warnings", counts.with_warnings},
                          {"errors", counts.errors},
                          {"warnings", counts.warnings}}}});
}

// Where the entries are misread, after a text-mode transfer or past a break in the chain,
// most of what follows is about entries that are not there: a few lines show it, and the
// rest is counted.
class misread_lines {
  public:
    static constexpr std::uint64_t SHOWN = 20;

    // Only the first call sets the limit. Later damage does not refill it, so a container with
    // many breaks still gets one allowance of 20.
    void start() {
        if (!left_) {
            left_ = SHOWN;
        }
    }
    // Whether the next finding's line is printed; counted otherwise.
    bool print(const finding& f) {
        // Without a limit every finding passes and left_ stays empty. With one, it falls from 20
        // to 0 and the 21st finding is the first held back. The limit is on findings, not lines,
        // as print_finding writes two lines for one with `more` set.
        if (!left_ || *left_ > 0) {
            left_ = left_ ? *left_ - 1 : left_;
            return true;
        }
        // Same weight as in tally::count, so the number told at the end agrees with the totals.
        held_back_ += 1 + f.more;
        return false;
    }
    void tell(const streams& io) const {
        if (held_back_ > 0) {
            print_line(io.out, "\u2026 " + grouped(held_back_) + " more findings");
        }
    }

  private:
    std::optional<std::uint64_t> left_; // none: every line is printed
    std::uint64_t held_back_ = 0;
};

// The references point at locals of run_check and must not outlive them. Initialization there is
// positional, so the first five members have to keep their order.
struct check_run {
    const check_options& options;
    entry_reader& reader;
    entry_selection& selection;
    name_decoder* decoder;
    progress_meter& progress;
    tally counts{};
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    misread_lines misread{};
    code_page_guesser names{};
};

// One chosen entry: its findings printed, or gathered as JSON.
void check_entry(check_run& run, const block_hook& after_block, const streams& io) {
    entry_reader& reader = run.reader;
    const scanned_entry& entry = reader.entry();
    run.progress.set_entry(reader.naming().text);
    entry_report report = reader.check(after_block);
    run.progress.update(entry.payload_offset + entry.stored);
    // Counted before any line is held back, so the summary covers findings that are never printed.
    run.counts.count_entry(report.findings);
    if (run.options.json) {
        nlohmann::ordered_json item = entry_json(entry, reader.naming());
        item["problems"] = findings_json(report.findings);
        run.entries.push_back(std::move(item));
    } else {
        for (const finding& f : report.findings) {
            if (run.misread.print(f)) {
                print_finding(io, entry_label(entry, reader.naming()), f);
            }
        }
    }
    // Checked after this entry's own findings are printed: the entry where the damage first shows
    // is not cut short by it, only those after it.
    if (report.damage) {
        run.misread.start();
    }
}

// Every entry chosen; the number of entries read.
std::uint64_t check_entries(check_run& run, const streams& io) {
    // Stays empty when no progress is shown, and is handed to the reader like that.
    block_hook after_block;
    if (run.progress.enabled()) {
        after_block = [&progress = run.progress](std::uint64_t offset) { progress.update(offset); };
    }
    std::uint64_t entry_count = 0;
    while (run.reader.next_entry()) {
        const scanned_entry& entry = run.reader.entry();
        entry_count = entry.index;
        // With no selection made, the short circuit spares decoding each name. Entries not chosen
        // are passed over and stay out of the tally, though their names still feed the guesser
        // below.
        if (run.selection.everything() ||
            run.selection.choose(entry_count, names_to_match(entry.name, run.decoder))) {
            check_entry(run, after_block, io);
        } else {
            run.reader.pass();
            run.progress.update(entry.payload_offset + entry.stored);
        }
        run.names.add(entry); // its layout is known once its payload is read
    }
    return entry_count;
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
    entry_reader reader(scan, reading.decoder.get());
    progress_meter progress(io.err, options.progress, scan.size());
    check_run run{options, reader, *selection, reading.decoder.get(), progress};
    container_report seen;
    // Asked before the first entry is read, so that the advice and the limit on lines come ahead
    // of the findings they concern.
    seen.transfer = reader.look_for_transfer();
    if (auto advice = recover_advice(seen, options.container)) {
        // Said first: the lines after it are about entries that the transfer made up.
        say_error(io, *advice);
        run.misread.start();
    }
    std::uint64_t entry_count = check_entries(run, io);
    container_report container = reader.finish();
    tally& counts = run.counts;
    counts.count(container.findings);
    if (options.json) {
        print_check_json(run.entries, container, counts, io);
    } else {
        // Told before the container's own findings, which are printed without regard to the limit.
        run.misread.tell(io);
        for (const finding& f : container.findings) {
            // Left out of the lines but still part of container.findings.size(): with this finding
            // and one other, one line is printed and the summary says 2.
            if (f.code != "text_mode_transfer") {
                print_finding(io, "container", f);
            }
        }
        print_line(io.out, summary_line(counts, container.findings.size()));
        suggest_names_from(run.names, options.names_from, io);
    }
    // The summary stays the last line of standard output, for scripts.
    if (container.transfer == line_end_change::none) {
        // Reached only when no transfer was found, so advice about one is not given twice.
        if (auto advice = recover_advice(container, options.container)) {
            say_error(io, *advice);
        }
    }
    // A read error decides the status whatever was found; the findings up to that point have been
    // printed by then.
    if (told_read_error(scan, options.container, io)) {
        return EXIT_USAGE;
    }
    // Called ahead of the return, not inside its condition, where an error count above zero would
    // skip telling the misses. Warnings alone still end in EXIT_OK.
    bool missed = tell_misses(*selection, entry_count, options.container, io);
    return counts.errors > 0 || missed ? EXIT_PROBLEM : EXIT_OK;
}

} // namespace

void register_check(CLI::App& hymnes, command_runner& chosen) {
    // CLI11 keeps references to these fields and writes them at parse time, after this function
    // has returned. The runner's copy of the shared pointer keeps them alive until then.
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
    add_ignore_case_option(command, options->selecting.ignore_case);
    command.add_option("ENTRY", options->selecting.entries, "entry names or patterns");
    set_runner(command, chosen, [options](const streams& io) { return run_check(*options, io); });
}
