// What is wrong or unusual about an entry, as check says it: found in its name, its layout,
// its target among the others, its MIDI file and its place in the chain of entries; and what
// is wrong with the container itself.
#ifndef HYMNES_ENTRY_FINDINGS_H
#define HYMNES_ENTRY_FINDINGS_H

#include "container_scan.h"
#include "entry_chain.h"
#include "entry_naming.h"
#include "line_end_undo.h"
#include "midi_check.h"
#include "platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct finding {
    std::string code;
    bool error;           // false: a warning, which alone leaves the exit status 0
    std::uint64_t offset; // in the container
    std::string message;
    std::uint64_t more = 0; // findings of the same code after this one, counted, not given
};

// The container's own findings about an entry's name and layout, in the order of its fields:
// all that is known of an entry whose payload is copied unread.
std::vector<finding> container_findings(const scanned_entry& entry, const entry_naming& naming);

// The MIDI checker's findings, placed in the container.
std::vector<finding> midi_findings(const scanned_entry& entry, const midi_report& report);

// The target files of the entries met so far, and the last entry to write each.
using target_register = std::map<std::string, std::uint64_t, file_name_order>;

// The finding when `entry`'s target is one that an earlier entry writes too; the entry joins
// `targets` either way.
std::optional<finding> duplicate_target(const scanned_entry& entry, const entry_naming& naming,
                                        target_register& targets);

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

finding swallowed_finding(const swallowed_entry& swallowed);

// The container's own findings: a name cut off by its end, a read error, a transfer.
finding cut_off_finding(const cut_off_name& cut_off);
finding read_error_finding(std::uint64_t offset);
finding text_mode_transfer_finding(line_end_change change);

#endif
