// ENTRY arguments and --index, as list, check, extract, remove and rename take them.
#ifndef HYMNES_SELECTION_OPTIONS_H
#define HYMNES_SELECTION_OPTIONS_H

#include "command_line.h"
#include "entry_selection.h"

#include <optional>
#include <string>
#include <vector>

class name_decoder;

// What the command line asked for: ENTRY arguments, the --index lists and -i.
struct selection_arguments {
    std::vector<std::string> entries;
    std::vector<std::string> index_lists;
    bool ignore_case = false;
};

// --index LIST, which may be given more than once.
void add_index_option(CLI::App& command, std::vector<std::string>& index_lists);
// -i, --ignore-case.
void add_ignore_case_option(CLI::App& command, bool& ignore_case);

// The selection, or nothing after saying which --index list is not one.
std::optional<entry_selection> parse_selection(const selection_arguments& arguments,
                                               const std::string& command, const streams& io);

// The names that ENTRY arguments may give for a stored name: its text through `decoder`
// (none when its bytes are not valid there), else its bytes; both with this system's decoder,
// whose text a user types and whose bytes list shows elsewhere.
std::vector<std::string> names_to_match(const std::string& stored, name_decoder* decoder);

// Says what chose no entry, with the hints; true when something did not.
bool tell_misses(const entry_selection& selection, std::uint64_t entry_count,
                 const std::string& container, const streams& io);

#endif
