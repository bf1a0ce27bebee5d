// One reading of each entry of a container, for every command that looks inside one and for
// the server: its name as shown, its findings from name, layout, target and MIDI file in
// offset order, what it does to the chain of entries, and on request its facts. Each payload
// is read once, block by block, in memory that grows only with what the caller asks for.
#ifndef HYMNES_ENTRY_READING_H
#define HYMNES_ENTRY_READING_H

#include "container_scan.h"
#include "entry_chain.h"
#include "entry_findings.h"
#include "entry_naming.h"
#include "line_end_undo.h"
#include "midi_check.h"
#include "midi_facts.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class name_decoder;

// Told the container's offset after each block of a payload: the progress line.
using block_hook = std::function<void(std::uint64_t offset)>;
// Given each block of a payload as it is read: for a caller that keeps the bytes too.
using block_sink = std::function<void(const unsigned char* block, std::size_t size)>;

struct entry_report {
    std::vector<finding> findings; // every finding about the entry, in offset order
    bool checked = false;          // the payload was read as a MIDI file: `midi` is its report
    midi_report midi;
    midi_facts facts; // when its facts were asked for; facts.report is `midi`
    chain_damage damage;
};

// What is wrong with the container itself, known once its last entry is read.
struct container_report {
    std::vector<finding> findings; // a name cut off, a read error, a text-mode transfer
    std::optional<cut_off_name> cut_off;
    line_end_change transfer = line_end_change::none;
    bool chain_broken = false; // some entry, or the end, breaks the chain of entries
    bool read_failed = false;
};

class entry_reader {
  public:
    entry_reader(container_scan& scan, name_decoder* decoder) : scan_(scan), decoder_(decoder) {}

    // Whether the container, a file not read from yet, went through a text-mode transfer:
    // asked before the first entry, so that it can be said first.
    line_end_change look_for_transfer();

    // Reads the next entry's head; false at the container's end. Its naming is known from
    // here, before its payload is read.
    bool next_entry();
    const scanned_entry& entry() const { return scan_.entry(); }
    const entry_naming& naming() const { return naming_; }

    // Then exactly one of these handles the payload. check() reads it as a MIDI file;
    // read_facts() reads its facts too, and hands the bytes to `keep`; unparsed() takes a payload
    // that the caller has copied or passed through the scan, as extract does, and finds what its
    // name and layout show; pass() moves past an entry that was not chosen, minding only the chain
    // and the targets; skip() moves past it unread, where nothing of it is asked.
    entry_report check(const block_hook& after_block = {});
    entry_report read_facts(const facts_options& options, const block_sink& keep = {});
    entry_report unparsed() const;
    void pass();
    void skip() { scan_.pass_payload(); }

    // After the last entry.
    container_report finish();

  private:
    template <class Parse>
    entry_report read_payload(const block_hook* after_block, const block_sink* keep, Parse parse);
    void complete(entry_report& report);

    container_scan& scan_;
    name_decoder* decoder_;
    entry_naming naming_;
    std::optional<finding> mixed_; // the finding about this entry's name among the others
    encoding_mix names_;
    target_register targets_;
    line_end_change transfer_ = line_end_change::none;
    bool chain_broken_ = false;
};

// What to tell a user whose container is damaged, in check's words, and the recover command
// that mends it; nothing for a container that is whole.
std::optional<std::string> recover_advice(const container_report& report,
                                          const std::string& container);
std::string recover_command(const std::string& container);

#endif
