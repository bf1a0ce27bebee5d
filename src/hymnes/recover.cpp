// hymnes recover: a new container of what a damaged one still holds. The old container is
// only read; entries found whole are copied as stored, the others as found again.
#include "command_line.h"
#include "container_recovery.h"
#include "hymnes.h"
#include "inspection.h"
#include "midi_check.h"
#include "packing.h"
#include "printable.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Filled while the command line is parsed, then only read by run_recover() and what it calls.
struct recover_options {
    std::string container;
    std::string output;
    bool force = false;
    bool json = false;
    bool verbose = false;
    progress_setting progress = progress_setting::automatic;
};

// What undoing `conversion` did to an entry's CRs, in words: "3 CR bytes removed".
std::string crs_changed(std::uint64_t count, line_end_change conversion) {
    // The direction is that of the undoing: a transfer that turned CRLF into LF lost CRs, so they
    // are put back; after the opposite one the surplus CRs are removed.
    return std::to_string(count) + (count == 1 ? " CR byte " : " CR bytes ") +
           (conversion == line_end_change::crlf_to_lf ? "put back" : "removed");
}

// What became of an entry, in the report's words.
std::string marks_of(const recovered_entry& entry, line_end_change conversion) {
    // Several marks may hold at once and are joined in the order below, as in "length mended,
    // damaged".
    std::string marks;
    auto add = [&](bool set, const std::string& mark) {
        if (set) {
            marks += (marks.empty() ? "" : ", ") + mark;
        }
    };
    add(entry.kept, "kept");
    add(entry.length_mended, "length mended");
    // Against the name that list shows, where it shows one.
    add(entry.renamed, entry.name_read.empty()
                           ? "renamed"
                           : "renamed from '" + shown_entry_name(entry.name_read) + "'");
    add(entry.damaged, "damaged");
    add(entry.ambiguous, "ambiguous");
    add(entry.search_limit_reached, "search limit reached");
    // A damaged entry gets no CR count, because write_entries() copies its payload as found even
    // when the rest of the container is converted back.
    if (entry.converted && !entry.damaged) {
        // Its head's line ends were put back in any case.
        add(true, entry.crs_changed > 0 ? crs_changed(entry.crs_changed, conversion)
                                        : "payload unchanged");
    }
    return marks;
}

std::uint64_t bytes_in(const std::vector<skipped_span>& spans) {
    std::uint64_t total = 0;
    for (const skipped_span& span : spans) {
        total += span.length;
    }
    return total;
}

std::uint64_t bytes_in(const std::vector<zeroed_stretch>& stretches) {
    std::uint64_t total = 0;
    for (const zeroed_stretch& stretch : stretches) {
        total += stretch.length;
    }
    return total;
}

// Serves skipped_span and zeroed_stretch alike, as both have an offset and a length. What else a
// stretch knows, such as the entry kept after it, does not reach the JSON.
template <class Span> nlohmann::ordered_json spans_json(const std::vector<Span>& spans) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Span& span : spans) {
        list.push_back({{"offset", span.offset}, {"length", span.length}});
    }
    return list;
}

// Adds up all three kinds of loss, so the figure can exceed the sum of the "skipped" list alone:
// 10 bytes skipped, a lost head of 20 and a zeroed stretch of 100 give 130.
std::uint64_t skipped_bytes(const recovery_plan& plan) {
    return bytes_in(plan.skipped) + bytes_in(plan.lost_heads) + bytes_in(plan.zeroed);
}

void report_json(const recovery_plan& plan, std::uint64_t kept, const streams& io) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    // The conversion is one for the whole container, so of crs_restored and crs_removed at least
    // one is 0 in each entry.
    bool restoring = plan.conversion == line_end_change::crlf_to_lf;
    for (const recovered_entry& entry : plan.entries) {
        // The same condition as `undone` in write_entries(): only payloads that were really
        // converted back report CRs. Keep the two in step.
        std::uint64_t crs = entry.converted && !entry.damaged ? entry.crs_changed : 0;
        entries.push_back({{"name", entry_name_text(entry.name)},
                           {"name_hex", to_hex(entry.name)},
                           {"offset", entry.payload_offset},
                           {"length", entry.payload_size},
                           {"kept", entry.kept},
                           {"length_mended", entry.length_mended},
                           {"renamed", entry.renamed},
                           {"damaged", entry.damaged},
                           {"new_length", entry.converted ? entry.new_size : entry.payload_size},
                           {"crs_restored", restoring ? crs : 0},
                           {"crs_removed", restoring ? 0 : crs},
                           {"ambiguous", entry.ambiguous},
                           {"search_limit_reached", entry.search_limit_reached}});
    }
    // A conversion without a name comes back as a null pointer, which must become a JSON null here
    // and not be read as a string.
    const char* conversion = line_end_change_name(plan.conversion);
    print_json(io.out, {{"conversion", conversion != nullptr ? nlohmann::ordered_json(conversion)
                                                             : nlohmann::ordered_json(nullptr)},
                        {"entries", entries},
                        {"skipped", spans_json(plan.skipped)},
                        {"lost_heads", spans_json(plan.lost_heads)},
                        {"zeroed", spans_json(plan.zeroed)},
                        {"summary",
                         {{"entries", plan.entries.size()},
                          {"kept", kept},
                          {"changed", plan.entries.size() - kept},
                          {"skipped_bytes", skipped_bytes(plan)},
                          {"lost_heads", plan.lost_heads.size()},
                          {"zeroed", plan.zeroed.size()}}}});
}

// True when the new container holds the old one's bytes as they were: nothing skipped,
// mended or undone.
bool recovered_as_it_was(const recovery_plan& plan) {
    // Decides both the closing words of the summary and the exit status, so the two cannot
    // disagree. One entry that is not kept, or one span left out, is enough to make it false.
    return plan.skipped.empty() && plan.lost_heads.empty() && plan.zeroed.empty() &&
           plan.conversion == line_end_change::none &&
           std::all_of(plan.entries.begin(), plan.entries.end(),
                       [](const recovered_entry& entry) { return entry.kept; });
}

// The words bring their own leading space and any punctuation after them, so that callers can
// chain the parts without adding separators.
std::string counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + (count == 1 ? one : many);
}

// A zeroed stretch: how many entries lay in it cannot be told, so none are counted.
std::string zeroed_said(const zeroed_stretch& stretch, const recovery_plan& plan) {
    std::string said = std::to_string(stretch.length) + " zero bytes at offset " +
                       std::to_string(stretch.offset) + ": whatever entries lay there are lost";
    // An optional index into plan.entries, so it holds only as long as that vector is neither
    // reordered nor shortened.
    if (stretch.kept_after) {
        const recovered_entry& after = plan.entries[*stretch.kept_after];
        said += "; the " + std::to_string(after.payload_size) + " bytes after them were kept as '" +
                shown_entry_name(after.name) + "'";
    }
    return said;
}

// With three entries of which two are kept, 12 bytes skipped and no head lost, it reads "3
// entries, 2 kept as stored, 1 changed; 12 bytes skipped; 0 heads lost". Zeroed stretches are
// mentioned only where there are some.
std::string summary_said(const recovery_plan& plan, std::uint64_t kept) {
    return counted(plan.entries.size(), " entry, ", " entries, ") + std::to_string(kept) +
           " kept as stored, " + std::to_string(plan.entries.size() - kept) + " changed; " +
           counted(skipped_bytes(plan), " byte skipped; ", " bytes skipped; ") +
           counted(plan.lost_heads.size(), " head lost", " heads lost") +
           (plan.zeroed.empty()
                ? ""
                : "; " + counted(plan.zeroed.size(), " zeroed stretch", " zeroed stretches")) +
           (recovered_as_it_was(plan) ? "; nothing to mend" : "");
}

// A line per entry that changed or is damaged (per entry with -v), per span left out, then
// the summary;
// the spans in the container's order among the entries.
void report(const recovery_plan& plan, const recover_options& options, const streams& io) {
    std::uint64_t kept = 0;
    for (const recovered_entry& entry : plan.entries) {
        // The flag adds 0 or 1. Both the JSON and the text report take this count, so they agree.
        kept += entry.kept;
    }
    // Returns before any plain line is printed, for standard output must hold nothing but the one
    // JSON object.
    if (options.json) {
        report_json(plan, kept, io);
        return;
    }
    if (plan.conversion != line_end_change::none) {
        print_line(io.out, std::string("the container went through a text-mode transfer (") +
                               line_end_change_said(plan.conversion) + "); undone");
    }
    for (const recovered_entry& entry : plan.entries) {
        // An entry can be kept and damaged at once: copied as stored, though its content is not
        // whole. It is then listed even without -v.
        if (!entry.kept || entry.damaged || options.verbose) {
            print_line(io.out, shown_entry_name(entry.name) + ": " +
                                   marks_of(entry, plan.conversion) + " (" +
                                   std::to_string(entry.payload_size) + " bytes at offset " +
                                   std::to_string(entry.payload_offset) + ")");
        }
    }
    for (const skipped_span& span : plan.skipped) {
        print_line(io.out, "skipped " + std::to_string(span.length) + " bytes at offset " +
                               std::to_string(span.offset) + ": no entry");
    }
    for (const skipped_span& span : plan.lost_heads) {
        // The second offset is one past the last byte: a span at 100 of length 8 is said as 100 to
        // 108 (8 bytes).
        print_line(io.out, formatted("the bytes at offset %llu to %llu (%llu bytes) held an entry "
                                     "whose name and length are gone",
                                     static_cast<unsigned long long>(span.offset),
                                     static_cast<unsigned long long>(span.offset + span.length),
                                     static_cast<unsigned long long>(span.length)));
    }
    for (const zeroed_stretch& stretch : plan.zeroed) {
        print_line(io.out, zeroed_said(stretch, plan));
    }
    print_line(io.out, summary_said(plan, kept));
}

// Writes the entries found: those kept as stored, the others with a head in the usual layout
// around the payload found, or, after a text-mode transfer, put back as it was. Runs of the
// container's bytes that follow each other go in one copy.
bool write_entries(container_writer& writer, std::FILE* from, std::uint64_t size,
                   const recovery_plan& plan, const std::string& container, const streams& io) {
    // The copier only remembers a range until it is flushed or meets one that does not adjoin, so
    // its output must be flushed before anything else writes to `writer`.
    stored_copier copier(from, container, writer);
    // Reads from the same stream as the copier, so the two must take turns.
    undone_payload_writer undoing(from, size, plan.conversion);
    auto write = [&writer](const unsigned char* block, std::size_t count) {
        return writer.write(block, count);
    };
    for (const recovered_entry& entry : plan.entries) {
        std::uint64_t end = entry.payload_offset + entry.payload_size;
        bool undone = entry.converted && !entry.damaged;
        // The length in the head must match the payload that follows: the size after undoing where
        // it is undone, else the size found, which also holds for a damaged entry of a converted
        // container.
        auto size_written = static_cast<std::int32_t>(undone ? entry.new_size : entry.payload_size);
        // A kept entry is taken from its old head on, any other from its payload on behind a new
        // head. With the head at 100 and 50 payload bytes at 120, that is [100, 170) or [120,
        // 170). The flush comes first, so that the new head lands behind the entries already taken
        // and not before them.
        bool written =
            entry.kept ? copier.copy({entry.name, entry.head_offset, end}, io)
                       : copier.flush(io) && writer.write_entry_head(entry.name, size_written) &&
                             (undone ? undoing.write(entry, write)
                                     : copier.copy({entry.name, entry.payload_offset, end}, io));
        if (!written) {
            // stored_copier says itself why a copy failed, so nothing is added here for an entry
            // that was not being undone.
            if (undone) {
                say_error(io,
                          "cannot read " + shown_path(container) + " again to copy its entries");
            }
            return false;
        }
    }
    // The last range taken is still waiting here; without this flush the final run of entries
    // would be missing from the new container.
    return copier.flush(io);
}

// Opens the container to recover from: a regular file, not a MIDI file. Null after saying why.
std::FILE* open_source(const std::string& container, file_info& info, const streams& io) {
    // On success the caller owns the stream and must close it, and `info` is filled; the refusals
    // below close it themselves.
    std::FILE* from = open_file(container, "rb");
    if (from == nullptr || !stat_path(container, info) || !is_regular(info)) {
        say_error(io, "cannot read " + shown_path(container) + ": " +
                          (from == nullptr ? std::strerror(errno) : "not a regular file"));
        if (from != nullptr) {
            std::fclose(from);
        }
        return nullptr;
    }
    if (begins_with_midi_file(from)) {
        say_error(io, midi_file_given(container));
        std::fclose(from);
        return nullptr;
    }
    return from;
}

// False, after saying why, when the output may not be written: a folder, in a missing folder,
// the container itself, or a file that is there without --force.
bool output_acceptable(const recover_options& options, const file_info& source, const streams& io) {
    // Both checks take `io` to say what is wrong, so nothing more is said here.
    if (!container_not_a_folder(options.output, io) || !folder_exists_for(options.output, io)) {
        return false;
    }
    file_info out{};
    // An output that stat finds nothing of counts as new, and neither the comparison nor --force
    // then matters.
    bool output_exists = stat_path(options.output, out);
    // Tested before --force is looked at, so that not even --force can put the output over the
    // container being read.
    if (output_exists && same_file(options.output, out, options.container, source)) {
        say_error(io, shown_path(options.output) + " is the container itself: recover never "
                                                   "changes it");
        return false;
    }
    if (output_exists && !options.force) {
        say_error(io, shown_path(options.output) + " exists; --force replaces it");
        return false;
    }
    return true;
}

// Everything that can be refused by reading alone comes first: source, output, then the plan. Only
// afterwards is the output locked and a new container begun, so a hopeless source leaves an
// existing output alone. EXIT_OK means that nothing had to be mended, EXIT_PROBLEM that the new
// container is in place but differs from the old one.
int run_recover(const recover_options& options, const streams& io) {
    if (options.container == "-") {
        say_error(io, "recover reads some bytes twice: it needs a container file, not standard "
                      "input");
        return EXIT_USAGE;
    }
    file_info info{};
    std::FILE* from = open_source(options.container, info, io);
    if (from == nullptr) {
        return EXIT_USAGE;
    }
    // Closes the source on every return below. It is declared before the writer and so destroyed
    // after it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(from, std::fclose);
    if (!output_acceptable(options, info, io)) {
        return EXIT_USAGE;
    }
    // The size is the one that stat gave when the source was opened; planning and copying use the
    // same figure.
    recovery_plan plan = plan_recovery(from, static_cast<std::uint64_t>(info.st_size));
    if (plan.read_failed) {
        say_error(io, "read error in " + shown_path(options.container) + "; nothing written");
        return EXIT_USAGE;
    }
    if (plan.entries.empty()) {
        say_error(io, "no entry found in " + shown_path(options.container) + "; nothing written");
        return EXIT_USAGE;
    }
    // Negative means no limit: with --force, recover waits as long as other writers hold the
    // output.
    writer_wait wait = wait_for_writers(-1, options.output, io);
    held_container held;
    // Without --force `held` stays empty, and commit_container() then puts the output in place
    // only as a new file that replaces nothing. With it, the lock lasts until `held` goes out of
    // scope, past the commit.
    if (options.force) {
        if (int status = hold_container(options.output, false, wait, held, io); status != EXIT_OK) {
            return status;
        }
    }
    // The old size stands in for the new one, which is not known exactly; progress_line() caps the
    // percentage where more is written. The meter must outlive the writer that reports to it, so
    // it is declared first.
    progress_meter progress(io.err, options.progress, info.st_size);
    auto writer = start_container(options.output, progress, io);
    if (writer == nullptr) {
        return EXIT_USAGE;
    }
    if (!write_entries(*writer, from, static_cast<std::uint64_t>(info.st_size), plan,
                       options.container, io)) {
        // The status it returns is dropped on purpose: EXIT_PROBLEM would read as a recovery that
        // was finished with something mended.
        abandon_container(*writer, options.output, io);
        return EXIT_USAGE;
    }
    int status = commit_container(*writer, held, wait, options.output, io);
    // output_acceptable() saw no file there, but one came up while the entries were written. The
    // command does not start again, since replacing that file takes --force.
    if (status == EXIT_APPEARED) {
        say_error(io, shown_path(options.output) + " appeared meanwhile; --force replaces it");
        return EXIT_USAGE;
    }
    if (status != EXIT_OK) {
        // Busy stays distinct, so that a caller can tell a wait for other writers from a failure;
        // other failures become EXIT_USAGE for the reason given above.
        return status == EXIT_BUSY ? status : EXIT_USAGE;
    }
    // Comes after the commit, so the report never describes a container that was not put in place.
    report(plan, options, io);
    return recovered_as_it_was(plan) ? EXIT_OK : EXIT_PROBLEM;
}

} // namespace

void register_recover(CLI::App& hymnes, command_runner& chosen) {
    // Shared because parsing writes into it after this function has returned. The runner's copy of
    // the pointer keeps it alive until the command has run.
    auto options = std::make_shared<recover_options>();
    CLI::App& command = add_subcommand(
        hymnes, "recover",
        "Writes NEW with every entry that a damaged container still holds, finding each MIDI "
        "file again by its own structure where the chain of entries breaks. The container is "
        "only read.");
    add_file_option(command, options->container, false);
    command.add_option("-o,--output", options->output, "the new container")
        ->option_text("NEW")
        ->required();
    command.add_flag("--force", options->force, "replace an existing NEW");
    command.add_flag("--json", options->json, "one JSON object on standard output");
    command.add_flag("-v,--verbose", options->verbose, "a line for every entry, kept ones too");
    add_progress_options(command, options->progress);
    set_runner(command, chosen, [options](const streams& io) { return run_recover(*options, io); });
}
