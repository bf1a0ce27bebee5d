/*
 * Turns the reports on entries and on the container into JSON objects whose keys keep the order
 * written here. An absent value becomes null rather than a missing key, except for a finding's
 * "more". container_json() combines the smaller builders' results, and print_json() writes a
 * document through json_text().
 */
#include "entry_json.h"

#include "midi_facts.h"
#include "platform.h"
#include "printable.h"

#include <cmath>

nlohmann::ordered_json entry_json(const scanned_entry& entry, const entry_naming& naming) {
    nlohmann::ordered_json target = nullptr;
    if (naming.target) {
        target = *naming.target;
    }
    // "name_hex" keeps the stored bytes exactly, which "name" may not: that can be converted text,
    // and json_text() replaces invalid UTF-8.
    return {{"index", entry.index},  {"name", naming.text},    {"name_hex", to_hex(entry.name)},
            {"target", target},      {"length", entry.length}, {"offset", entry.payload_offset},
            {"stored", entry.stored}};
}

nlohmann::ordered_json midi_json(const midi_report& report, name_decoder* decoder) {
    if (!report.has_header) {
        return nullptr;
    }
    nlohmann::ordered_json duration = nullptr;
    if (report.duration_known) {
        // Rounds to whole milliseconds: 12.34567 gives 12346 / 1000 = 12.346.
        duration = std::round(report.duration_seconds * 1000) / 1000;
    }
    nlohmann::ordered_json title = nullptr;
    if (report.has_title) {
        title = decoder != nullptr ? midi_text(report.title, decoder) : report.title;
    }
    return {{"format", report.format},
            {"tracks", report.tracks},
            {"division", report.division},
            {"duration_seconds", duration},
            {"title", title}};
}

nlohmann::ordered_json findings_json(const std::vector<finding>& findings) {
    // Made an array explicitly, so that no findings give [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const finding& f : findings) {
        nlohmann::ordered_json item = {{"code", f.code},
                                       {"severity", f.error ? "error" : "warning"},
                                       {"offset", f.offset},
                                       {"message", f.message}};
        if (f.more > 0) {
            item["more"] = f.more;
        }
        list.push_back(std::move(item));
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

std::string json_text(const nlohmann::ordered_json& document) {
    // -1 keeps the text on one line and true escapes non-ASCII characters. Without the replace
    // handler, dump() throws on invalid UTF-8.
    return document.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void print_json(std::FILE* out, const nlohmann::ordered_json& document) {
    write_text(out, json_text(document) + "\n");
}

nlohmann::ordered_json container_json(const container_report& report,
                                      const std::string& container) {
    // This one result decides both "advice" and "recover", so they are null together or set
    // together.
    std::optional<std::string> advice = recover_advice(report, container);
    return {{"problems", findings_json(report.findings)},
            {"cut_off_name", cut_off_json(report.cut_off)},
            {"chain_broken", report.chain_broken},
            {"advice", advice ? nlohmann::ordered_json(*advice) : nullptr},
            {"recover", advice ? nlohmann::ordered_json(recover_command(container)) : nullptr}};
}
