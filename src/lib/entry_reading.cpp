/*
 * Drives a container_scan entry by entry and gathers what it finds into reports. After
 * next_entry() has set the naming, check() and read_facts() go through read_payload(), which
 * parses blocks pulled by refill_from_scan() and has complete() collect and order the findings.
 * The state kept between calls, such as chain_broken_ and transfer_, ends up in finish()'s report,
 * from which recover_advice() picks its sentence.
 */
#include "entry_reading.h"

#include "messages.h"

#include <algorithm>

namespace {

struct payload_reading {
    container_scan& scan;
    const block_hook* after_block;
    const block_sink* keep;
};

std::size_t refill_from_scan(void* context, const unsigned char** block) {
    auto* reading = static_cast<payload_reading*>(context);
    std::size_t size = reading->scan.read_block();
    *block = reading->scan.block();
    // Both the pointer and the function behind it may be empty, and calling an empty std::function
    // throws. A read of size 0 is not handed to the sink, but the hook still hears of it.
    if (reading->keep != nullptr && *reading->keep && size > 0) {
        (*reading->keep)(*block, size);
    }
    if (reading->after_block != nullptr && *reading->after_block) {
        (*reading->after_block)(reading->scan.offset());
    }
    return size;
}

// A payload of no bytes is no MIDI file, but its length already says what is wrong.
bool has_payload(const scanned_entry& entry) {
    return entry.length > 0;
}

} // namespace

// The answer is kept for finish(); without this call, finish() reports no transfer.
line_end_change entry_reader::look_for_transfer() {
    transfer_ = scan_.text_mode_transfer();
    return transfer_;
}

bool entry_reader::next_entry() {
    if (!scan_.next_entry()) {
        return false;
    }
    mixed_ = names_.after(scan_.entry());
    naming_ = name_entry(scan_.entry(), decoder_);
    return true;
}

// Reads the payload through `parse`, given a byte_source over it, unless it is empty; then
// every finding.
template <class Parse>
entry_report entry_reader::read_payload(const block_hook* after_block, const block_sink* keep,
                                        Parse parse) {
    entry_report report;
    if (has_payload(scan_.entry())) {
        // Must outlive `source`, which reaches it through a bare pointer at each refill.
        payload_reading reading{scan_, after_block, keep};
        byte_source source(refill_from_scan, &reading);
        parse(source, report);
        scan_.end_payload();
        report.checked = true;
    } else {
        scan_.pass_payload();
    }
    // Comes after the payload is dealt with, the same order that pass() keeps before
    // chain_damage_at().
    complete(report);
    return report;
}

entry_report entry_reader::check(const block_hook& after_block) {
    return read_payload(&after_block, nullptr, [](byte_source& source, entry_report& report) {
        report.midi = check_midi(source);
    });
}

entry_report entry_reader::read_facts(const facts_options& options, const block_sink& keep) {
    return read_payload(nullptr, &keep, [&](byte_source& source, entry_report& report) {
        report.facts = read_midi_facts(source, decoder_, options);
        // Copied because complete() takes the MIDI findings from report.midi, whichever call did
        // the parsing.
        report.midi = report.facts.report;
    });
}

// Being const, it neither registers a target nor changes chain_broken_, unlike pass().
entry_report entry_reader::unparsed() const {
    entry_report report;
    report.findings = container_findings(scan_.entry(), naming_);
    return report;
}

void entry_reader::pass() {
    scan_.pass_payload();
    // Even an entry that was not chosen registers its target, so that complete() can compare later
    // entries with it.
    if (naming_.target) {
        targets_[*naming_.target] = scan_.entry().index;
    }
    // The call stands before the ||, so it runs for each passed entry even once the chain is known
    // to be broken.
    chain_broken_ = chain_damage_at(scan_, nullptr) || chain_broken_;
}

// Every finding in offset order: container fields, target, MIDI file, a swallowed entry.
void entry_reader::complete(entry_report& report) {
    const scanned_entry& entry = scan_.entry();
    const midi_report* midi = report.checked ? &report.midi : nullptr;
    std::vector<finding>& found = report.findings;
    found = container_findings(entry, naming_);
    if (auto duplicate = duplicate_target(entry, naming_, targets_)) {
        found.push_back(*duplicate);
    }
    if (midi != nullptr) {
        std::vector<finding> from_midi = midi_findings(entry, *midi);
        found.insert(found.end(), from_midi.begin(), from_midi.end());
    }
    report.damage = chain_damage_at(scan_, midi);
    // Damage without a parsed MIDI file gives no finding here, yet still counts towards
    // chain_broken_ below.
    if (report.damage.swallowed && midi != nullptr) {
        found.push_back(swallowed_finding(*report.damage.swallowed));
    }
    chain_broken_ = chain_broken_ || report.damage;
    // The sort is stable, so findings at one offset keep the order they were added in: container,
    // duplicate target, MIDI, swallowed entry. mixed_ goes in afterwards, as sorting could move it
    // from the front.
    std::stable_sort(found.begin(), found.end(),
                     [](const finding& a, const finding& b) { return a.offset < b.offset; });
    if (mixed_) {
        found.insert(found.begin(), *mixed_); // at the name: before all else
    }
}

container_report entry_reader::finish() {
    container_report report;
    report.cut_off = scan_.cut_off();
    report.read_failed = scan_.read_failed();
    report.transfer = transfer_;
    if (report.cut_off) {
        report.findings.push_back(cut_off_finding(*report.cut_off));
    }
    if (report.read_failed) {
        report.findings.push_back(read_error_finding(scan_.offset()));
    }
    if (transfer_ != line_end_change::none) {
        report.findings.push_back(text_mode_transfer_finding(transfer_));
    }
    // A cut-off name counts as a broken chain; a read error alone does not.
    report.chain_broken = chain_broken_ || report.cut_off.has_value();
    return report;
}

std::string recover_command(const std::string& container) {
    return "hymnes recover -f " + shown_path(container) + " -o NEW";
}

std::optional<std::string> recover_advice(const container_report& report,
                                          const std::string& container) {
    // A transfer breaks the chain too: one line says both, and what undoes it.
    if (report.transfer != line_end_change::none) {
        return shown_path(container) + " went through a text-mode transfer (" +
               line_end_change_said(report.transfer) + "): '" + recover_command(container) +
               "' undoes it";
    }
    if (report.chain_broken) {
        return "the chain of entries is broken: '" + recover_command(container) +
               "' may get the entries back";
    }
    return std::nullopt;
}
