// The JSON and the SVG that the server gives of an entry, built from what the library reads
// of it; no HTTP here, so that the tests and the fuzzers build them too.
#ifndef HYMNES_ENTRY_DOCUMENT_H
#define HYMNES_ENTRY_DOCUMENT_H

#include "entry_findings.h"
#include "entry_json.h"
#include "entry_naming.h"
#include "midi_facts.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Where a document's text goes, a piece at a time, so that no one holds it whole.
using text_sink = std::function<void(std::string_view)>;

// The entry in the list: list -l --json's object, its findings as check --json gives them,
// and its name, title, words and other texts folded for search.
nlohmann::ordered_json entry_summary(const scanned_entry& entry, const entry_naming& naming,
                                     const midi_facts& facts, const std::vector<finding>& findings,
                                     name_decoder* decoder);

// One entry's own JSON: its object in the list, `summary` (JSON text of an object), with its
// lyrics, words, texts, parts, notes, tempos, signatures and instruments added. The notes, up
// to 200,000 of them, are written as text straight away, so that a request holds no document
// of them.
void write_entry_details(const std::string& summary, const midi_facts& facts,
                         const text_sink& sink);
std::string entry_details(const std::string& summary, const midi_facts& facts);

// The notes as a piano roll: time across a fixed width, pitch up, a colour per track.
void write_piano_roll_svg(const midi_facts& facts, const text_sink& sink);
std::string piano_roll_svg(const midi_facts& facts);

#endif
