/*
 * Turns ENTRY arguments and index lists into a selection, and explains afterwards what it failed
 * to match. The two add functions fill the raw arguments, and parse_selection() makes them into an
 * entry_selection or refuses them. names_to_match() gives the spellings under which a stored name
 * can be chosen. tell_misses() asks the selection for its misses, so it belongs after the entries
 * have been matched.
 */
#include "selection_options.h"

#include "name_encoding.h"
#include "printable.h"

#include <CLI/CLI.hpp>

void add_index_option(CLI::App& command, std::vector<std::string>& index_lists) {
    // Each --index takes one value, so the words after it remain ENTRY arguments.
    command
        .add_option("--index", index_lists,
                    "the entries of these indexes, as list shows them: N or N-M, separated by "
                    "commas (3-5,9); may be given more than once")
        ->option_text("LIST")
        ->allow_extra_args(false);
}

void add_ignore_case_option(CLI::App& command, bool& ignore_case) {
    command.add_flag("-i,--ignore-case", ignore_case,
                     "match ENTRY without regard to case or diacritics, as find does");
}

std::optional<entry_selection> parse_selection(const selection_arguments& arguments,
                                               const std::string& command, const streams& io) {
    // Ranges from all the lists gather in this one vector; the first malformed list ends the parse
    // with no selection.
    std::vector<index_range> ranges;
    for (const std::string& list : arguments.index_lists) {
        if (!parse_index_list(list, ranges)) {
            refuse_arguments(io, command,
                             "--index " + shown_argument(list) +
                                 ": give indexes as list shows them, N or N-M with N at most M, "
                                 "separated by commas, as in --index 3-5,9");
            return std::nullopt;
        }
    }
    return entry_selection(arguments.entries, std::move(ranges), arguments.ignore_case);
}

std::vector<std::string> names_to_match(const std::string& stored, name_decoder* decoder) {
    if (decoder == nullptr) {
        return {stored};
    }
    std::optional<std::string> text = decoder->to_utf8(stored);
    // Bytes that do not decode give no name at all, so no ENTRY text can be compared with them.
    if (!text) {
        return {};
    }
    // The stored bytes are added only where they differ from the text, so a plain ASCII name is
    // not listed twice.
    if (decoder->is_system() && *text != stored) {
        return {*text, stored};
    }
    return {*text};
}

bool tell_misses(const entry_selection& selection, std::uint64_t entry_count,
                 const std::string& container, const streams& io) {
    auto misses = selection.misses(entry_count);
    for (const entry_selection::miss& miss : misses) {
        std::string message = "no entry matches " + miss.shown;
        if (miss.is_index) {
            message += ": " + shown_path(container) + " has " + std::to_string(entry_count) +
                       (entry_count == 1 ? " entry" : " entries");
        } else if (miss.without_mid) {
            message += " (entry names have no .mid)";
        }
        if (!miss.meant.empty()) {
            message += "; did you mean '" + miss.meant + "'?";
        }
        say_error(io, message);
    }
    // The quoting hint waits until every miss has been told, and is left out when there was none.
    if (!misses.empty()) {
        for (const std::string& name : selection.unquoted_names()) {
            say_error(io, "an entry is named \"" + name +
                              "\": quote a name that has spaces, so that it is one argument");
        }
    }
    return !misses.empty();
}
