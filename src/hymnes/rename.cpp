// hymnes rename: gives one entry a new name in place; every byte of every other entry, and of
// its payload, stays as stored.
#include "command_line.h"
#include "hymnes.h"
#include "name_encoding.h"
#include "packing.h"
#include "printable.h"
#include "selection_options.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Gathers the command line, settles which entry is meant and what its new name will be as stored
// bytes, then writes the container again with that one head replaced. run_rename drives the steps:
// what can be refused from the arguments comes first, then the container is held and its entries
// read, then the old entry is found and clashes are looked for. The position of the entry in the
// list of stored entries ties the later steps together. The held container stays open until the
// new one is committed, since payloads are copied from it.
struct rename_options {
    std::string container;
    std::vector<std::string> names; // OLD NEW, or NEW with --index
    std::vector<std::string> index_lists;
    bool dry_run = false;
    bool verbose = false;
    double wait_seconds = -1;
    progress_setting progress = progress_setting::automatic;
    std::string names_from;
    std::string names_to;
};

// What the command line asks: the entry, by exact name or by index, and its new name.
struct rename_request {
    // Empty until parse_request has checked the arguments; it is filled whenever that returns
    // true, so run_rename may dereference it from then on.
    std::optional<entry_selection> old_entry;
    std::string new_text; // as typed, without a final .mid
};

// Reads OLD NEW, or --index N and NEW; false after saying what is wrong.
bool parse_request(const rename_options& options, rename_request& request, const streams& io) {
    bool by_index = !options.index_lists.empty();
    if (options.names.size() != (by_index ? 1u : 2u)) {
        refuse_arguments(io, "rename",
                         by_index ? "rename --index N takes one name, the new one"
                                  : "rename takes two names, the entry's and its new one: OLD NEW");
        return false;
    }
    std::vector<index_range> ranges;
    // A malformed list empties the ranges, so it fails the size test below and gets the same
    // message as a wrong count. Without --index the loop does not run and the ranges stay empty.
    for (const std::string& list : options.index_lists) {
        if (!parse_index_list(list, ranges)) {
            ranges.clear();
            break;
        }
    }
    // Exactly one --index with one range whose ends are equal passes: 3 to 3 does, 3 to 5 does
    // not. The size is tested before ranges[0] is read.
    if (by_index && (options.index_lists.size() != 1 || ranges.size() != 1 ||
                     ranges[0].first != ranges[0].last)) {
        refuse_arguments(io, "rename",
                         "rename --index takes one index, as list shows it, as in --index 3");
        return false;
    }
    std::vector<std::string> old_name;
    if (!by_index) {
        old_name.push_back(options.names[0]);
    }
    request.old_entry.emplace(old_name, ranges);
    request.old_entry->exact_names_only();
    // The last name is NEW in both forms: names[1] after OLD, names[0] with --index.
    request.new_text = exact_name(options.names.back());
    // A container name goes without its extension, which name_taken puts back to compare:
    // "Ave.mid", 7 bytes, is cut to the 3 of "Ave".
    if (ends_with_mid(request.new_text)) {
        request.new_text.resize(request.new_text.size() - 4);
    }
    return true;
}

// The stored form of the new name, or nothing after saying why it cannot be one.
std::optional<std::string> stored_new_name(const std::string& text, name_encoder* encoder,
                                           const streams& io) {
    std::string shown = "the new name \"" + printable_short(text) + "\"";
    // Looked for in the text as typed, before any encoding. Where the system's own separator
    // differs from "/", both are refused.
    if (text.find_first_of(std::string("/") + PATH_SEPARATOR) != std::string::npos) {
        say_error(io, shown + " holds a folder separator, which no entry name can hold");
        return std::nullopt;
    }
    std::string stored = text;
    // Without an encoder the bytes are stored as typed.
    if (encoder != nullptr) {
        auto converted = encoder->from_utf8(text);
        if (!converted) {
            say_error(io,
                      shown + " cannot be written in " + encoder->name() +
                          (encoder->is_system() ? "; --names-to UTF-8 stores it in UTF-8" : ""));
            return std::nullopt;
        }
        stored = *converted;
    }
    // From here the checks look at the stored bytes, which may differ in number from the typed
    // ones: "é" is two bytes in UTF-8 but one in CP1252.
    if (std::string why = entry_name_refusal(stored); !why.empty()) {
        say_error(io, shown + " " + why);
        return std::nullopt;
    }
    std::string length_problem;
    // There are three outcomes: false refuses the name, true with a text left in length_problem
    // warns and goes on, and true without one is silent.
    if (!judge_file_name_length(stored, text, length_problem)) {
        say_error(io, shown + " " + length_problem + "; choose a shorter one");
        return std::nullopt;
    }
    if (!length_problem.empty()) {
        say_warning(io, shown + " " + length_problem);
    }
    return stored;
}

// The one entry that OLD or --index names; entries.size() after saying why there is none.
std::size_t find_old_entry(entry_selection& selection, const std::vector<stored_entry>& entries,
                           name_decoder* decoder, const rename_options& options,
                           const streams& io) {
    std::vector<std::size_t> found;
    // The loop does not stop at the first match, because duplicates have to be counted and
    // tell_misses asks the same selection afterwards. Indexes start at 1 for the user, at 0 in the
    // vector.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (selection.choose(i + 1, names_to_match(entries[i].name, decoder))) {
            found.push_back(i);
        }
    }
    if (tell_misses(selection, entries.size(), options.container, io)) {
        return entries.size();
    }
    // Several matches come from duplicate names, as parse_request lets through a single index; so
    // names[0] is OLD here. Matches at positions 2, 5 and 7 read "3 entries ... at index 3 and 6
    // and more".
    if (found.size() > 1) {
        say_error(io, std::to_string(found.size()) + " entries are named " +
                          shown_argument(options.names[0]) + ", at index " +
                          std::to_string(found[0] + 1) + " and " + std::to_string(found[1] + 1) +
                          (found.size() > 2 ? " and more" : "") +
                          "; 'hymnes list' shows them, and rename --index N NEW renames one");
        return entries.size();
    }
    return found[0];
}

// Whether another entry has the new name, as this system compares file names.
bool name_taken(const std::vector<stored_entry>& entries, std::size_t renamed,
                const std::string& new_text, name_decoder* decoder, const streams& io) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A name that cannot be decoded gives no text and is passed over, so it never counts as
        // taken.
        auto text = decoder != nullptr ? decoder->to_utf8(entries[i].name) : entries[i].name;
        // Leaving out the renamed entry itself allows a change of case alone, "ave" to "Ave",
        // where the system ignores case in file names.
        if (i != renamed && text && same_file_name(*text + ".mid", new_text + ".mid")) {
            say_error(io,
                      "entry " + std::to_string(i + 1) + " is named " +
                          shortened(shown_name(decoder, entries[i].name), entries[i].name.size()) +
                          " already; remove or rename it first");
            return true;
        }
    }
    return false;
}

// Writes the container again with the entry's new head; its payload and every other entry
// are copied as stored.
int write_renamed(const std::vector<stored_entry>& entries, std::size_t renamed,
                  const std::string& new_name, held_container& held, writer_wait& wait,
                  const rename_options& options, const streams& io) {
    std::uint64_t total = 0;
    for (const stored_entry& entry : entries) {
        total += size_in_container(entry);
    }
    progress_meter progress(io.err, options.progress, total);
    auto writer = start_container(options.container, progress, io);
    // With no writer there is nothing to abandon; the later failures in the loop and at the flush
    // go through abandon_container.
    if (writer == nullptr) {
        return EXIT_PROBLEM;
    }
    stored_copier copier(held.stream(), options.container, *writer);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The new head goes straight to the writer, past the copier, so the copier must first hand
        // over what it still holds of earlier entries, or the head would land before them. If that
        // flush fails, no head is written. The length is the old one, as the payload does not
        // change.
        bool copied = i != renamed ? copier.copy(entries[i], io)
                                   : copier.flush(io) &&
                                         writer->write_entry_head(new_name, entries[i].length);
        if (copied && i == renamed) {
            // A copy of the entry whose beginning is moved to its payload, so the old head is left
            // out: with a head at 100 and a payload at 120, copying starts at 120.
            stored_entry payload = entries[i];
            payload.begin = payload.payload;
            copied = copier.copy(payload, io);
        }
        if (!copied) {
            return abandon_container(*writer, options.container, io);
        }
    }
    // The last entries may still wait in the copier, so this has to come before the commit.
    if (!copier.flush(io)) {
        return abandon_container(*writer, options.container, io);
    }
    return commit_container(*writer, held, wait, options.container, io);
}

int run_rename(const rename_options& options, const streams& io) {
    if (options.container == "-") {
        say_error(io, "rename changes a container file, not standard input");
        return EXIT_USAGE;
    }
    rename_request request;
    std::unique_ptr<name_encoder> encoder;
    std::unique_ptr<name_decoder> decoder;  // for OLD
    std::unique_ptr<name_decoder> compared; // for the other names, as NEW is stored
    // The first failure ends the chain, so one problem is told at a time. With --names-from CP1250
    // and --names-to UTF-8, OLD is matched through CP1250, while the search for a clash reads the
    // names as UTF-8.
    if (!parse_request(options, request, io) || !open_name_encoder(options.names_to, encoder, io) ||
        !open_name_decoder(options.names_from, decoder, io) ||
        !open_name_decoder(options.names_to.empty() ? options.names_from : options.names_to,
                           compared, io)) {
        return EXIT_USAGE;
    }
    // Done before the container is held, so a name that cannot be stored is refused without
    // waiting for other writers.
    std::optional<std::string> new_name = stored_new_name(request.new_text, encoder.get(), io);
    if (!new_name) {
        return EXIT_PROBLEM;
    }
    writer_wait wait = wait_for_writers(options.wait_seconds, options.container, io);
    held_container held;
    std::vector<stored_entry> entries;
    if (int status =
            hold_existing_entries(options.container, options.dry_run, wait, held, entries, io);
        status != EXIT_OK) {
        return status;
    }
    std::size_t renamed = find_old_entry(*request.old_entry, entries, decoder.get(), options, io);
    if (renamed == entries.size()) {
        return EXIT_PROBLEM;
    }
    const stored_entry& entry = entries[renamed];
    // Compares stored bytes, not text: the same word kept in CP1252 and asked for in UTF-8 differs
    // here and is written anew.
    if (entry.name == *new_name) {
        // Said even without -v: a NEW that loses its .mid may not look like the name it is.
        say_error(io, "'" + shortened(shown_name(decoder.get(), entry.name), entry.name.size()) +
                          "' is already named so; nothing changed");
        return EXIT_OK;
    }
    // Comes before the dry run returns, so that --dry-run reports a clash as the real run would.
    if (name_taken(entries, renamed, request.new_text, compared.get(), io)) {
        return EXIT_PROBLEM;
    }
    // One text serves both ends: "would rename A to B" for a dry run, "renamed A to B" once the
    // container is committed.
    std::string line = "rename" + std::string(options.dry_run ? " " : "d ") +
                       shown_name(decoder.get(), entry.name) + " to " + printable(request.new_text);
    if (options.dry_run) {
        say_plan(io, "would " + line);
        return EXIT_OK;
    }
    int status = write_renamed(entries, renamed, *new_name, held, wait, options, io);
    // A rename by index is told even without -v, since the user typed a number and the line shows
    // which name it stood for.
    if (status == EXIT_OK && (options.verbose || request.old_entry->chosen_by_index(renamed + 1))) {
        print_line(io.out, line);
    }
    return status;
}

} // namespace

void register_rename(CLI::App& hymnes, command_runner& chosen) {
    // CLI11 writes the parsed values into these fields after this function has returned, so they
    // must outlive it; the runner's lambda shares their ownership.
    auto options = std::make_shared<rename_options>();
    CLI::App& command = add_subcommand(
        hymnes, "rename",
        "Renames the entry named OLD (an exact name, without .mid), or the one that --index N "
        "gives, to NEW, in its place.");
    add_file_option(command, options->container, false);
    command.add_flag("--dry-run", options->dry_run, "say what would be done; change nothing");
    command.add_flag("-v,--verbose", options->verbose, "say what was renamed");
    add_wait_option(command, options->wait_seconds);
    add_progress_options(command, options->progress);
    add_names_from_option(command, options->names_from);
    add_names_to_option(command, options->names_to);
    // Must follow add_names_to_option, as get_option throws for an option not yet added.
    command.get_option("--names-to")
        ->description("the encoding to write the new name in (CP1250, CP1252, ISO-8859-2 ...)");
    // A vector option would otherwise go on taking words: in "--index 3 Ave", one value for each
    // --index leaves "Ave" to be NEW.
    command
        .add_option("--index", options->index_lists,
                    "the entry of index N, as list shows it, instead of OLD")
        ->option_text("N")
        ->allow_extra_args(false);
    // Not required of CLI11: how many depends on --index, which run_rename checks. The help
    // shows the two words as named.
    command.add_option("OLD NEW", options->names,
                       "the entry's exact name, without .mid, and its new name; with --index N, "
                       "NEW alone");
    set_runner(command, chosen, [options](const streams& io) { return run_rename(*options, io); });
}
