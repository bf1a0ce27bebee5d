// What list, check and extract say about an entry: its name as shown, its target, its MIDI
// file, and the findings of check.
#ifndef HYMNES_INSPECTION_H
#define HYMNES_INSPECTION_H

#include "command_line.h"
#include "container_scan.h"
#include "midi_check.h"
#include "midi_facts.h"
#include "platform.h"
#include "printable.h"
#include "target_name.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class name_decoder;
class progress_meter;

// An entry's name as the user reads it, and the file it becomes.
struct entry_naming {
    std::string text;                  // UTF-8 after a decoder, else the stored bytes
    std::string shown;                 // the name as messages show it
    bool converted = true;             // false: the name is not valid in the --names-from encoding
    std::optional<std::string> target; // the target file name, or none when refused outright
    target_verdict verdict = target_verdict::allowed; // by this system's rules
    bool windows_refuses = false; // Windows could not create the target, whatever this system
    // The target's longest component in bytes as Linux counts them, in UTF-16 units as Windows
    // does: over LONGEST_FILE_NAME, that system cannot create the file.
    std::size_t linux_length = 0;
    std::size_t windows_length = 0;

    std::size_t name_bytes = 0; // of the stored name

    std::string shown_target() const { return shown + ".mid"; }
    // The name and its target as messages and check lines show them: cut when long.
    std::string message_name() const { return shortened(shown, name_bytes); }
    std::string message_target() const { return shortened(shown_target(), name_bytes + 4); }
};

entry_naming name_entry(const scanned_entry& entry, name_decoder* decoder);

struct finding {
    std::string code;
    bool error;           // false: a warning, which alone leaves the exit status 0
    std::uint64_t offset; // in the container
    std::string message;
};

// The container's own findings about an entry, in the order of its fields.
std::vector<finding> container_findings(const scanned_entry& entry, const entry_naming& naming);

// The MIDI checker's findings, placed in the container.
std::vector<finding> midi_findings(const scanned_entry& entry, const midi_report& report);

// The target files of the entries met so far, and the last entry to write each.
using target_register = std::map<std::string, std::uint64_t, file_name_order>;

// Every finding of check about the entry whose payload `scan` has just handled, in offset
// order: its container fields, its target among `targets` (which it joins), its MIDI file,
// `midi`, which only an entry with a payload has, and an entry that its length swallows.
std::vector<finding> entry_findings(container_scan& scan, const entry_naming& naming,
                                    const midi_report* midi, target_register& targets);

// Tells when the names of a container come in two encodings: the first name that is UTF-8
// beyond ASCII beside one that is not UTF-8 at all, or the other way round.
class encoding_mix {
  public:
    // The finding about `entry`'s name, once, at the first name that makes the mix.
    std::optional<finding> after(const scanned_entry& entry);

  private:
    std::optional<std::pair<std::uint64_t, std::string>> first_utf8_;
    std::optional<std::pair<std::uint64_t, std::string>> first_other_;
    bool told_ = false;
};

// Reads the facts of the current payload of `scan`, checking it, as check_payload does.
midi_facts read_payload_facts(container_scan& scan, name_decoder* decoder,
                              const facts_options& options);

// Checks the current payload of `scan` as a MIDI file, reading it once, block by block, and
// telling `progress` after each block.
midi_report check_payload(container_scan& scan, progress_meter* progress = nullptr);

// Opens the container for reading, or says why it cannot be read.
std::unique_ptr<container_scan> open_container(const std::string& path, const streams& io);

// What list, check and extract read with: the --names-from decoder (without the option,
// this system's, none on Linux) and the container.
struct container_reading {
    std::unique_ptr<name_decoder> decoder;
    std::unique_ptr<container_scan> scan;
};

// Opens both, or says why not: false for an unknown encoding or an unreadable container.
bool start_reading(const std::string& container, const std::string& names_from,
                   container_reading& reading, const streams& io);

// Says so when a read error ended the container early; true when one did.
bool told_read_error(const container_scan& scan, const std::string& path, const streams& io);

// The JSON of one entry, with the fields every subcommand shares.
nlohmann::ordered_json entry_json(const scanned_entry& entry, const entry_naming& naming);
nlohmann::ordered_json midi_json(const midi_report& report);
nlohmann::ordered_json findings_json(const std::vector<finding>& findings);
nlohmann::ordered_json cut_off_json(const std::optional<cut_off_name>& cut_off);

// One JSON document on `out`, ASCII only: invalid UTF-8 in names becomes U+FFFD.
void print_json(std::FILE* out, const nlohmann::ordered_json& document);

// The line for the cut-off name; the entry's text for messages: "entry 3 (Psalm 23)".
finding cut_off_finding(const cut_off_name& cut_off);
std::string entry_label(const scanned_entry& entry, const entry_naming& naming);

#endif
