/*
 * Turns facts already gathered about an entry by the scan, the naming and the MIDI check into
 * findings with a code, a severity and an offset in the container; nothing here reads the
 * container itself. Most functions judge one entry from their arguments alone. Two carry memory
 * from entry to entry, the caller's target register and the fields of encoding_mix, so entries
 * must be passed to them in container order for "earlier" to be true. The severity of some name
 * findings depends on the system the program runs on.
 */
#include "entry_findings.h"

#include "name_encoding.h"
#include "printable.h"

#include <algorithm>

namespace {

// Zero takes the plural, so an empty gap reads "0 bytes".
std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Where the length field starts: behind the name, its CR and the gap.
std::uint64_t length_field_offset(const scanned_entry& entry) {
    // Counts with name_bytes, not name.size(), because the name is shortened at a zero byte while
    // the field's position depends on the bytes in the container. A name of 8 bytes at 100 with a
    // gap of 1 puts the field at 100 + 8 + 1 + 1 = 110.
    return entry.name_offset + entry.name_bytes + 1 + entry.layout.gap_bytes;
}

// A target that one system's folders cannot hold: an error where this program runs.
void add_length_finding(const entry_naming& naming, std::uint64_t offset,
                        std::vector<finding>& found) {
    // The two limits count different units: 130 Cyrillic letters are 260 bytes in UTF-8, too long
    // for Linux, but 130 UTF-16 units, which Windows holds.
    bool linux_fails = naming.linux_length > LONGEST_FILE_NAME;
    bool windows_fails = naming.windows_length > LONGEST_FILE_NAME;
    bool here_fails = windows_rules_apply() ? windows_fails : linux_fails;
    if (!linux_fails && !windows_fails) {
        // Past this point at least one system fails, which the choice of message below relies on.
        return;
    }
    // This system's verdict where it fails, else the other's.
    bool as_windows = here_fails == windows_rules_apply();
    // With those 130 letters, Linux has here_fails true and windows_rules_apply() false, so the
    // Linux text is given as an error. Windows has false and true, so the same text is given as a
    // warning.
    std::string message =
        as_windows ? "a part of the file name is " + std::to_string(naming.windows_length) +
                         " UTF-16 units long, over the 255 that Windows file names hold"
                   : "a part of the file name is " + std::to_string(naming.linux_length) +
                         " bytes long, over the 255 that Linux file names hold";
    found.push_back({"file_name_too_long", here_fails, offset, message});
}

// What is wrong with an entry's name, and with the file name it gives.
void add_name_findings(const scanned_entry& entry, const entry_naming& naming,
                       std::vector<finding>& found) {
    auto add = [&](const char* code, bool error, std::uint64_t offset, std::string message) {
        found.push_back({code, error, offset, std::move(message)});
    };
    // Being too long is tested before the zero byte, as head_break does, so both name the same
    // cause when a name has both.
    if (entry.name_too_long) {
        add("name_too_long", true, entry.name_offset,
            "the name is " + std::to_string(entry.name_bytes) +
                " bytes long, over 65531: hymnes-extract skips this entry");
    } else if (entry.name_has_zero_byte) {
        // The name ends just before its zero byte, so its size leads to that byte: a name at 100
        // cut to "abc" gives 103.
        add("name_has_zero_byte", true, entry.name_offset + entry.name.size(),
            "the name has a zero byte: it is cut there, to \"" + printable_short(entry.name) +
                "\"");
    }
    // A name that starts with a zero byte is empty too, but the finding above already covers it.
    if (entry.name.empty() && !entry.name_has_zero_byte) {
        add("name_empty", false, entry.name_offset, "the name is empty: the file is \".mid\"");
    }
    if (!naming.converted) {
        add("name_not_converted", true, entry.name_offset,
            "the name is not valid in the encoding given with --names-from");
    }
    // One finding at most comes from this pair: a name refused on every system needs no remark
    // about Windows. The Windows refusal is an error only where Windows rules apply, else a
    // warning.
    if (naming.verdict == target_verdict::leaves_folder) {
        add("name_leaves_folder", true, entry.name_offset,
            "the name would leave the folder: hymnes-extract refuses this entry");
    } else if (naming.windows_refuses) {
        add("name_refused_by_windows", windows_rules_apply(), entry.name_offset,
            "Windows cannot create a file of this name");
    }
    add_length_finding(naming, entry.name_offset, found);
}

// What is unusual or wrong in the bytes around the name: the gap, the length field, the
// separator, and a payload cut short.
void add_layout_findings(const scanned_entry& entry, std::vector<finding>& found) {
    auto add = [&](const char* code, bool error, std::uint64_t offset, std::string message) {
        found.push_back({code, error, offset, std::move(message)});
    };
    if (entry.layout.gap_is_one_line_feed == 0) {
        add("unusual_gap", false, entry.name_offset + entry.name_bytes + 1,
            "the name's CR is followed by " + plural(entry.layout.gap_bytes, "byte", "bytes") +
                " of whitespace, not by one line feed");
    }
    // At most one finding about the length. A saturated length is told as out of range even if its
    // value is negative, so the order of these tests matters.
    if (entry.layout.length_has_digits == 0) {
        add("length_unreadable", true, length_field_offset(entry),
            "the length field has no digits: the previous length, " + std::to_string(entry.length) +
                ", is used");
    } else if (entry.layout.length_saturated != 0) {
        add("length_out_of_range", true, length_field_offset(entry),
            "the length field is beyond the 32-bit range: " + std::to_string(entry.length) +
                " is used");
    } else if (entry.length < 0) {
        add("length_negative", true, length_field_offset(entry),
            "the length is negative: " + std::to_string(entry.length));
    }
    // Counted back from the payload, which the separator directly precedes.
    std::uint64_t separator_offset = entry.payload_offset - entry.layout.separator_bytes;
    bool separator_usual = entry.layout.separator_bytes == 2 && entry.layout.separator[0] == '\r' &&
                           entry.layout.separator[1] == '\n';
    // In an entry cut short the separator itself may be incomplete, so only the cut is reported.
    if (!separator_usual && !entry.cut_short) {
        add("unusual_separator", false, separator_offset,
            "the length field is followed by " +
                to_hex(std::string(reinterpret_cast<const char*>(entry.layout.separator),
                                   entry.layout.separator_bytes)) +
                ", not by CR LF");
    }
    if (entry.cut_short) {
        // A negative length counts as 0; cast directly, -1 would become a huge unsigned number.
        std::uint64_t wanted = entry.length > 0 ? static_cast<std::uint64_t>(entry.length) : 0;
        // The offset is where the bytes run out: a payload at 40 with 120 of 500 bytes stored
        // gives 160.
        add("payload_cut_short", true, entry.payload_offset + entry.stored,
            "the container ends inside this entry: " + std::to_string(entry.stored) + " of " +
                plural(wanted, "payload byte", "payload bytes") + " are there");
    }
}

} // namespace

// The result is not sorted by offset: a zero byte inside the name is listed before findings placed
// at the name's start. It is empty for an entry with nothing to report.
std::vector<finding> container_findings(const scanned_entry& entry, const entry_naming& naming) {
    std::vector<finding> found;
    add_name_findings(entry, naming, found);
    add_layout_findings(entry, found);
    return found;
}

// The checker counts offsets from the payload's start, so the payload's own offset is added: a
// problem at 14 in a payload at 40 is reported at 54.
std::vector<finding> midi_findings(const scanned_entry& entry, const midi_report& report) {
    std::vector<finding> found;
    for (const midi_problem& problem : report.problems) {
        found.push_back({problem.code, !problem.warning, entry.payload_offset + problem.offset,
                         "MIDI file: " + problem.message, problem.more});
    }
    return found;
}

// The offset is taken as it is, since find_swallowed_entry has already made it relative to the
// container.
finding swallowed_finding(const swallowed_entry& swallowed) {
    return {"entry_swallowed", true, swallowed.offset,
            "the MIDI file ends here, and the head of another entry (\"" +
                printable_short(swallowed.name) +
                "\") and its MIDI file follow inside this entry's length: that length is too "
                "large, and the entries after it are misread"};
}

// A name in plain ASCII reads the same either way, so it is no evidence for one encoding or the
// other.
std::optional<finding> encoding_mix::after(const scanned_entry& entry) {
    name_bytes kind = classify_name(entry.name);
    if (kind == name_bytes::ascii || told_) {
        return std::nullopt;
    }
    // `first` is the slot for this name's kind and `other` the slot for the opposite kind. If
    // entry 2 is UTF-8 and entry 5 is not, entry 5 fills first_other_, finds entry 2 in
    // first_utf8_ and names it in the finding.
    auto& first = kind == name_bytes::utf8 ? first_utf8_ : first_other_;
    const auto& other = kind == name_bytes::utf8 ? first_other_ : first_utf8_;
    // Later names of the same kind leave the slot alone, so the message cites the earliest entry
    // of the opposite kind.
    if (!first) {
        first = std::make_pair(entry.index, entry.name);
    }
    if (!other) {
        return std::nullopt;
    }
    // Without this, every later name beyond ASCII would repeat the finding.
    told_ = true;
    return finding{"mixed_name_encodings", false, entry.name_offset,
                   std::string("the name is ") +
                       (kind == name_bytes::utf8 ? "UTF-8" : "not UTF-8") + ", but entry " +
                       std::to_string(other->first) + "'s (\"" + printable_short(other->second) +
                       "\") is " + (kind == name_bytes::utf8 ? "not" : "UTF-8") +
                       ": the names are in two encodings, and one --names-from reads only "
                       "one of them"};
}

// Which spellings count as one file is decided by the register's ordering, file_name_order, not by
// plain string equality.
std::optional<finding> duplicate_target(const scanned_entry& entry, const entry_naming& naming,
                                        target_register& targets) {
    if (!naming.target) {
        return std::nullopt;
    }
    // When the target is already there, emplace changes nothing and returns the existing element,
    // so its entry number can still be read below.
    auto [earlier, first] = targets.emplace(*naming.target, entry.index);
    if (first) {
        return std::nullopt;
    }
    std::uint64_t other = earlier->second;
    // Moves the register on to the latest writer, after the old number was saved. If entries 2, 5
    // and 9 share a target, 5 is told of 2 and 9 of 5, the file each one really replaces.
    earlier->second = entry.index;
    return finding{"duplicate_target", false, entry.name_offset,
                   "the same target file as entry " + std::to_string(other) +
                       ": extracting replaces that entry's file with this one"};
}

finding cut_off_finding(const cut_off_name& cut_off) {
    return {"name_cut_off", true, cut_off.offset,
            "the container ends inside a name (\"" + printable_short(cut_off.name) +
                "\"), which is therefore not an entry"};
}

finding read_error_finding(std::uint64_t offset) {
    return {"read_error", true, offset, "a read error ends the container here"};
}

// Placed at offset 0 because it concerns the container as a whole, not one entry.
finding text_mode_transfer_finding(line_end_change change) {
    return {"text_mode_transfer", true, 0,
            std::string("the container went through a text-mode transfer (") +
                line_end_change_said(change) + ")"};
}
