/*
 * Turns one scanned entry into what the subcommands say of it: a readable name and target file,
 * findings placed at container offsets, and JSON. start_reading opens the decoder and the
 * container, name_entry judges the name, a payload reader feeds the scan's blocks to the MIDI
 * code, and entry_findings merges what is known about name, layout, target and MIDI file. That
 * merge comes after the payload, because it needs the stored size and the MIDI report. The scan is
 * shared by these steps and stands at one entry at a time, so an entry's results are taken before
 * the scan moves on.
 */
#include "inspection.h"

#include "entry_chain.h"
#include "name_encoding.h"
#include "printable.h"
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace {

// Zero takes the plural, as in "0 bytes"; 1 alone gives "1 byte".
std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Where the length field starts: behind the name, its CR and the gap.
std::uint64_t length_field_offset(const scanned_entry& entry) {
    // Counts with name_bytes, not name.size(), because the name held may be cut at a zero byte
    // while the field still follows the whole stored name. A name of 8 bytes at offset 100 with a
    // one-byte gap gives 100 + 8 + 1 + 1 = 110.
    return entry.name_offset + entry.name_bytes + 1 + entry.layout.gap_bytes;
}

// A target that one system's folders cannot hold: an error where this program runs.
void add_length_finding(const entry_naming& naming, std::uint64_t offset,
                        std::vector<finding>& found) {
    bool linux_fails = naming.linux_length > LONGEST_FILE_NAME;
    bool windows_fails = naming.windows_length > LONGEST_FILE_NAME;
    // The two systems can disagree: a UTF-8 name of 200 two-byte letters makes a target of 404
    // bytes but 204 UTF-16 units. On Linux that is an error, worded for Linux; on Windows it is a
    // warning, still worded for Linux, since that is the system that fails.
    bool here_fails = windows_rules_apply() ? windows_fails : linux_fails;
    if (!linux_fails && !windows_fails) {
        return;
    }
    // This system's verdict where it fails, else the other's.
    bool as_windows = here_fails == windows_rules_apply();
    std::string message =
        as_windows ? "a part of the file name is " + std::to_string(naming.windows_length) +
                         " UTF-16 units long, over the 255 that Windows file names hold"
                   : "a part of the file name is " + std::to_string(naming.linux_length) +
                         " bytes long, over the 255 that Linux file names hold";
    found.push_back({"file_name_too_long", here_fails, offset, message});
}

} // namespace

entry_naming name_entry(const scanned_entry& entry, name_decoder* decoder) {
    // Starts from the stored bytes, which remain the text when there is no decoder or when the
    // conversion fails; only the second case clears `converted`.
    entry_naming naming;
    naming.text = entry.name;
    naming.shown = printable(entry.name);
    // A name cut at a zero byte counts up to the cut, an overlong one with its full stored size.
    // message_name and message_target pass this number on to shortened.
    naming.name_bytes = entry.name_too_long ? entry.name_bytes : entry.name.size();
    if (decoder != nullptr) {
        auto converted = decoder->to_utf8(entry.name);
        naming.converted = converted.has_value();
        if (converted) {
            naming.text = *converted;
            naming.shown = decoder->shown(entry.name);
        }
    }
    // The system's names meet the narrow file functions as bytes, which hymnes-extract judges.
    bool judged_as_stored = decoder != nullptr && decoder->is_system();
    std::string target = (judged_as_stored ? entry.name : naming.text) + ".mid";
    // Windows' rules only add refusals to the others: one verdict tells both systems' answers.
    target_verdict everywhere = judge_target_name(target.c_str(), true);
    // Keeps Windows' answer on any system, so that check can warn on Linux about a name that would
    // fail on Windows. `verdict` below is this system's own answer: away from Windows,
    // windows_refuses turns into allowed there, while leaves_folder stands everywhere.
    naming.windows_refuses = everywhere == target_verdict::windows_refuses;
    naming.linux_length = longest_component(target, false);
    // The UTF-16 count is taken from the converted text, even where the target was judged by its
    // stored bytes.
    naming.windows_length = longest_component(naming.text + ".mid", true);
    naming.verdict =
        naming.windows_refuses && !windows_rules_apply() ? target_verdict::allowed : everywhere;
    // A converted name may hold a zero byte no longer: UTF-8 of a cut name has none either.
    if (naming.converted && !entry.name_too_long && naming.verdict == target_verdict::allowed) {
        // A target is set only for a name that converted, is not overlong and is allowed here;
        // others leave it empty, and callers read that as no file. A component over the length
        // limit does not clear it: that shows up as a finding instead.
        naming.target = naming.text + ".mid";
    }
    return naming;
}

namespace {

// What is wrong with an entry's name, and with the file name it gives.
void add_name_findings(const scanned_entry& entry, const entry_naming& naming,
                       std::vector<finding>& found) {
    auto add = [&](const char* code, bool error, std::uint64_t offset, std::string message) {
        found.push_back({code, error, offset, std::move(message)});
    };
    // An overlong name is reported as such even if it also has a zero byte, so the two findings
    // exclude each other.
    if (entry.name_too_long) {
        add("name_too_long", true, entry.name_offset,
            "the name is " + std::to_string(entry.name_bytes) +
                " bytes long, over 65531: hymnes-extract skips this entry");
    } else if (entry.name_has_zero_byte) {
        // Points at the zero byte itself: a name at offset 50 that is cut to "Ave" gives 53.
        add("name_has_zero_byte", true, entry.name_offset + entry.name.size(),
            "the name has a zero byte: it is cut there, to \"" + printable_short(entry.name) +
                "\"");
    }
    // A zero byte as the first byte also leaves an empty name, but the finding above has told that
    // already.
    if (entry.name.empty() && !entry.name_has_zero_byte) {
        add("name_empty", false, entry.name_offset, "the name is empty: the file is \".mid\"");
    }
    if (!naming.converted) {
        add("name_not_converted", true, entry.name_offset,
            "the name is not valid in the encoding given with --names-from");
    }
    // Leaving the folder is read from the verdict, Windows' refusal from its own flag, because the
    // verdict away from Windows no longer shows it. The refusal is an error under Windows' rules
    // and a warning elsewhere.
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
        // The added 1 steps over the name's CR, so the offset is where the gap starts, or would
        // start when it has no bytes.
        add("unusual_gap", false, entry.name_offset + entry.name_bytes + 1,
            "the name's CR is followed by " + plural(entry.layout.gap_bytes, "byte", "bytes") +
                " of whitespace, not by one line feed");
    }
    // At most one finding tells about the length, and the order of the tests matters: without
    // digits, entry.length is a carried-over value whose sign says nothing about this field, and a
    // saturated length may be negative too.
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
    // Counts back from the payload, which the separator directly precedes: a payload at 120 behind
    // two separator bytes puts the separator at 118.
    std::uint64_t separator_offset = entry.payload_offset - entry.layout.separator_bytes;
    bool separator_usual = entry.layout.separator_bytes == 2 && entry.layout.separator[0] == '\r' &&
                           entry.layout.separator[1] == '\n';
    // In an entry cut short the container may have ended within the separator, so an odd one is
    // not reported there; payload_cut_short below covers it.
    if (!separator_usual && !entry.cut_short) {
        add("unusual_separator", false, separator_offset,
            "the length field is followed by " +
                to_hex(std::string(reinterpret_cast<const char*>(entry.layout.separator),
                                   entry.layout.separator_bytes)) +
                ", not by CR LF");
    }
    if (entry.cut_short) {
        // A negative length asks for no bytes; cast without this test, it would turn into a huge
        // unsigned count.
        std::uint64_t wanted = entry.length > 0 ? static_cast<std::uint64_t>(entry.length) : 0;
        // The offset is where the bytes run out: with the payload at 200, a length of 100 and 30
        // bytes stored, the finding stands at 230 and says 30 of 100.
        add("payload_cut_short", true, entry.payload_offset + entry.stored,
            "the container ends inside this entry: " + std::to_string(entry.stored) + " of " +
                plural(wanted, "payload byte", "payload bytes") + " are there");
    }
}

} // namespace

std::vector<finding> container_findings(const scanned_entry& entry, const entry_naming& naming) {
    std::vector<finding> found;
    add_name_findings(entry, naming, found);
    add_layout_findings(entry, found);
    return found;
}

std::vector<finding> midi_findings(const scanned_entry& entry, const midi_report& report) {
    std::vector<finding> found;
    for (const midi_problem& problem : report.problems) {
        // The checker counts from the start of the payload, findings from the start of the
        // container: a problem at 14 in a payload at 200 is told at 214. The flag is turned round,
        // as problems mark warnings and findings mark errors.
        found.push_back({problem.code, !problem.warning, entry.payload_offset + problem.offset,
                         "MIDI file: " + problem.message});
    }
    return found;
}

namespace {

finding swallowed_finding(const swallowed_entry& swallowed) {
    return {"entry_swallowed", true, swallowed.offset,
            "the MIDI file ends here, and the head of another entry (\"" +
                printable_short(swallowed.name) +
                "\") and its MIDI file follow inside this entry's length: that length is too "
                "large, and the entries after it are misread"};
}

} // namespace

std::optional<finding> encoding_mix::after(const scanned_entry& entry) {
    name_bytes kind = classify_name(entry.name);
    // ASCII reads the same in UTF-8 and in the usual single-byte encodings, so such names are
    // evidence for neither side. Once the mix is told, later names are not looked at.
    if (kind == name_bytes::ascii || told_) {
        return std::nullopt;
    }
    // `first` is the slot of this name's kind, `other` that of the opposite kind. With entry 1 in
    // ASCII, 2 and 3 in UTF-8 and 5 not in UTF-8, entry 2 fills the UTF-8 slot, 3 changes nothing,
    // and 5 brings the finding, which names entry 2.
    auto& first = kind == name_bytes::utf8 ? first_utf8_ : first_other_;
    const auto& other = kind == name_bytes::utf8 ? first_other_ : first_utf8_;
    if (!first) {
        first = std::make_pair(entry.index, entry.name);
    }
    if (!other) {
        return std::nullopt;
    }
    told_ = true;
    return finding{"mixed_name_encodings", false, entry.name_offset,
                   std::string("the name is ") +
                       (kind == name_bytes::utf8 ? "UTF-8" : "not UTF-8") + ", but entry " +
                       std::to_string(other->first) + "'s (\"" + printable_short(other->second) +
                       "\") is " + (kind == name_bytes::utf8 ? "not" : "UTF-8") +
                       ": the names are in two encodings, and one --names-from reads only "
                       "one of them"};
}

std::vector<finding> entry_findings(container_scan& scan, const entry_naming& naming,
                                    const midi_report* midi, target_register& targets) {
    const scanned_entry& entry = scan.entry();
    std::vector<finding> findings = container_findings(entry, naming);
    if (naming.target) {
        // emplace leaves an existing record alone and hands it back, which gives the earlier
        // writer's index. Whether two names are the same file is decided by the map's
        // file_name_order. Entries without a target stay out of the register.
        auto [earlier, first] = targets.emplace(*naming.target, entry.index);
        if (!first) {
            findings.push_back({"duplicate_target", false, entry.name_offset,
                                "the same target file as entry " + std::to_string(earlier->second) +
                                    ": extracting replaces that entry's file with this one"});
            // The next duplicate must name the latest writer: if entries 2, 5 and 9 share a
            // target, 5 is told about 2, and 9 about 5.
            earlier->second = entry.index;
        }
    }
    if (midi != nullptr) {
        auto from_midi = midi_findings(entry, *midi);
        findings.insert(findings.end(), from_midi.begin(), from_midi.end());
    }
    // A valid MIDI file fills its payload: only where it does not can it end early.
    if (midi != nullptr && !midi->problems.empty()) {
        if (auto swallowed = find_swallowed_entry(scan)) {
            findings.push_back(swallowed_finding(*swallowed));
        }
    }
    // Findings at one offset keep the order they were added in: name, layout, target, MIDI. So an
    // empty name that is also a duplicate target, both told at the name's offset, reads in that
    // order.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const finding& a, const finding& b) { return a.offset < b.offset; });
    return findings;
}

namespace {

// What refill_from_scan needs, passed to it through byte_source's untyped context pointer. It
// lives on the caller's stack, so the byte_source must not outlive it.
struct payload_reading {
    container_scan& scan;
    progress_meter* progress;
};

// Called back by byte_source for more payload. `context` must be the payload_reading given along
// with this function, as the cast checks nothing.
std::size_t refill_from_scan(void* context, const unsigned char** block) {
    auto* reading = static_cast<payload_reading*>(context);
    // The block is fetched after the read, since reading is what fills it, and the progress then
    // shows the offset reached.
    std::size_t size = reading->scan.read_block();
    *block = reading->scan.block();
    if (reading->progress != nullptr) {
        reading->progress->update(reading->scan.offset());
    }
    return size;
}

} // namespace

midi_facts read_payload_facts(container_scan& scan, name_decoder* decoder,
                              const facts_options& options) {
    payload_reading reading{scan, nullptr};
    byte_source source(refill_from_scan, &reading);
    midi_facts facts = read_midi_facts(source, decoder, options);
    // Comes after the reader is done, because the source draws its blocks from the still open
    // payload. check_payload keeps the same order.
    scan.end_payload();
    return facts;
}

midi_report check_payload(container_scan& scan, progress_meter* progress) {
    payload_reading reading{scan, progress};
    byte_source source(refill_from_scan, &reading);
    midi_report report = check_midi(source);
    scan.end_payload();
    return report;
}

std::unique_ptr<container_scan> open_container(const std::string& path, const streams& io) {
    if (!container_not_a_folder(path, io)) {
        return nullptr;
    }
    std::string error;
    auto scan = container_scan::open(path, error);
    if (scan == nullptr) {
        // A failed open is told here and falls through to return the null scan; a MIDI file opens
        // well but is turned away, as it is not a container.
        say_error(io, "cannot read " + shown_path(path) + ": " + error);
    } else if (scan->is_midi_file()) {
        say_error(io, midi_file_given(path));
        return nullptr;
    }
    return scan;
}

bool start_reading(const std::string& container, const std::string& names_from,
                   container_reading& reading, const streams& io) {
    // The decoder comes first, so an unknown encoding is told before the container is touched.
    // After a false, `reading` may hold a decoder without a scan.
    if (!open_name_decoder(names_from, reading.decoder, io)) {
        return false;
    }
    reading.scan = open_container(container, io);
    return reading.scan != nullptr;
}

bool told_read_error(const container_scan& scan, const std::string& path, const streams& io) {
    // The entry loop simply ends on a read error, as it does at the container's end; callers ask
    // here afterwards to tell the two apart.
    if (scan.read_failed()) {
        say_error(io, "read error in " + shown_path(path) + " at offset " +
                          std::to_string(scan.offset()));
    }
    return scan.read_failed();
}

nlohmann::ordered_json entry_json(const scanned_entry& entry, const entry_naming& naming) {
    // Stays null without a target, so the key is present for refused entries too. name_hex keeps
    // the stored bytes, which `name` may lose when it is converted or when print_json replaces
    // invalid UTF-8.
    nlohmann::ordered_json target = nullptr;
    if (naming.target) {
        target = *naming.target;
    }
    return {{"index", entry.index},  {"name", naming.text},    {"name_hex", to_hex(entry.name)},
            {"target", target},      {"length", entry.length}, {"offset", entry.payload_offset},
            {"stored", entry.stored}};
}

nlohmann::ordered_json midi_json(const midi_report& report) {
    if (!report.has_header) {
        return nullptr;
    }
    nlohmann::ordered_json duration = nullptr;
    if (report.duration_known) {
        // Rounds to milliseconds: 83.45678 becomes 83457 / 1000 = 83.457. An unknown duration
        // stays null rather than 0.
        duration = std::round(report.duration_seconds * 1000) / 1000;
    }
    nlohmann::ordered_json title = nullptr;
    if (report.has_title) {
        title = report.title;
    }
    return {{"format", report.format},
            {"tracks", report.tracks},
            {"division", report.division},
            {"duration_seconds", duration},
            {"title", title}};
}

nlohmann::ordered_json findings_json(const std::vector<finding>& findings) {
    // Made an array explicitly, because a default JSON value is null: an entry without findings
    // must give [].
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const finding& f : findings) {
        list.push_back({{"code", f.code},
                        {"severity", f.error ? "error" : "warning"},
                        {"offset", f.offset},
                        {"message", f.message}});
    }
    return list;
}

nlohmann::ordered_json cut_off_json(const std::optional<cut_off_name>& cut_off) {
    if (!cut_off) {
        return nullptr;
    }
    return {
        {"name", cut_off->name}, {"name_hex", to_hex(cut_off->name)}, {"offset", cut_off->offset}};
}

void print_json(std::FILE* out, const nlohmann::ordered_json& document) {
    // The -1 keeps the document on one line. The replace handler is needed because names may be
    // raw stored bytes, and the library's default handler throws on invalid UTF-8.
    std::string text =
        document.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    write_text(out, text + "\n");
}

finding cut_off_finding(const cut_off_name& cut_off) {
    return {"name_cut_off", true, cut_off.offset,
            "the container ends inside a name (\"" + printable_short(cut_off.name) +
                "\"), which is therefore not an entry"};
}

std::string entry_label(const scanned_entry& entry, const entry_naming& naming) {
    return "entry " + std::to_string(entry.index) + " (" + naming.message_name() + ")";
}
