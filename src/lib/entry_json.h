// The JSON of entries and of the container, with the fields that list, check and the server
// share.
#ifndef HYMNES_ENTRY_JSON_H
#define HYMNES_ENTRY_JSON_H

#include "entry_findings.h"
#include "entry_naming.h"
#include "entry_reading.h"
#include "midi_check.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class name_decoder;

nlohmann::ordered_json entry_json(const scanned_entry& entry, const entry_naming& naming);
// The MIDI facts that list -l gives; a title that is not UTF-8 is read with `decoder`, the
// --names-from one, where there is one.
nlohmann::ordered_json midi_json(const midi_report& report, name_decoder* decoder = nullptr);
// Each finding; one after which more of its code were counted says how many, as "more".
nlohmann::ordered_json findings_json(const std::vector<finding>& findings);
nlohmann::ordered_json cut_off_json(const std::optional<cut_off_name>& cut_off);
// The container's own findings, and the recover command that mends it where one does.
nlohmann::ordered_json container_json(const container_report& report, const std::string& container);

// JSON text of a document, ASCII only: invalid UTF-8 in names becomes U+FFFD.
std::string json_text(const nlohmann::ordered_json& document);
// One such document on `out`, and a line feed.
void print_json(std::FILE* out, const nlohmann::ordered_json& document);

#endif
