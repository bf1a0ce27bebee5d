#include "entry_naming.h"

#include "name_encoding.h"
#include "platform.h"

entry_naming name_entry(const scanned_entry& entry, name_decoder* decoder) {
    entry_naming naming;
    naming.text = entry.name;
    naming.shown = printable(entry.name);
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
    naming.windows_refuses = everywhere == target_verdict::windows_refuses;
    naming.linux_length = longest_component(target, false);
    naming.windows_length = longest_component(naming.text + ".mid", true);
    naming.verdict =
        naming.windows_refuses && !windows_rules_apply() ? target_verdict::allowed : everywhere;
    // A converted name may hold a zero byte no longer: UTF-8 of a cut name has none either.
    if (naming.converted && !entry.name_too_long && naming.verdict == target_verdict::allowed) {
        naming.target = naming.text + ".mid";
    }
    return naming;
}

std::string entry_label(const scanned_entry& entry, const entry_naming& naming) {
    return "entry " + std::to_string(entry.index) + " (" + naming.message_name() + ")";
}
