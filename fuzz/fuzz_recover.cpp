// Runs hymnes recover on each input stored as a container, and on the input as a text-mode
// transfer would leave it (every LF made CR LF, every CR LF made LF), and aborts when it
// crashes, exits with anything but its documented statuses, writes something when it says
// it wrote nothing, writes a container that does not read whole, invents a payload that is
// neither a run of the input nor, where it undid a transfer, one that the transfer maps to a
// run of the input, or fails to give a clean container back byte for byte.
#include "container_scan.h"
#include "harness.h"
#include "hymnes.h"
#include "text_transfers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string container;
std::string recovered;

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "fuzz_recover: broken promise: %s\n", promise);
    std::abort();
}

using text_transfers::bare_lfs_made_crlf;
using text_transfers::every_crlf_made_lf;
using text_transfers::every_lf_made_crlf;

// Whether `payload` is a run of the input, or, after the transfer that recover undid, maps
// back to one.
bool is_from_input(const std::string& payload, const std::string& input,
                   const std::string& conversion) {
    if (input.find(payload) != std::string::npos) {
        return true;
    }
    std::string redone = conversion == "lf_to_crlf"              ? every_lf_made_crlf(payload)
                         : conversion == "lf_to_crlf_where_bare" ? bare_lfs_made_crlf(payload)
                         : conversion == "crlf_to_lf"            ? every_crlf_made_lf(payload)
                                                                 : payload;
    return input.find(redone) != std::string::npos;
}

// Every entry of the new container is whole, and each payload comes from the input.
void check_recovered(const std::string& input, const std::string& conversion) {
    std::string error;
    auto scan = container_scan::open(recovered, error);
    if (scan == nullptr) {
        broken("a new container that cannot be read");
    }
    while (scan->next_entry()) {
        std::string payload;
        while (std::size_t got = scan->read_block()) {
            payload.append(reinterpret_cast<const char*>(scan->block()), got);
        }
        scan->end_payload();
        const scanned_entry& entry = scan->entry();
        if (entry.cut_short || entry.layout.length_has_digits == 0) {
            broken("a new container with an entry that is not whole");
        }
        if (!is_from_input(payload, input, conversion)) {
            broken("a payload that is not a run of the input");
        }
    }
    if (scan->cut_off()) {
        broken("a new container that ends inside a name");
    }
}

// Whether check passes the input, warnings allowed, but for the two layouts that recover
// cannot tell from damage (see the man page): no whitespace before a length field, and bytes
// after a MIDI file's last chunk.
bool is_clean(const std::string& report_text) {
    nlohmann::json report = nlohmann::json::parse(report_text, nullptr, false);
    if (report.is_discarded()) {
        broken("check JSON that does not parse");
    }
    for (const auto& entry : report["entries"]) {
        for (const auto& problem : entry["problems"]) {
            if (problem["severity"] == "error" || problem["code"] == "unusual_gap" ||
                problem["code"] == "trailing_bytes") {
                return false;
            }
        }
    }
    return report["problems"].empty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness::silence_stdout();
    auto base = harness::make_base("hymnes-fuzz-recover");
    container = (base / "carte.hymnes").string();
    recovered = (base / "new.hymnes").string();
    return 0;
}

namespace {

// Recovers `input`; the checks above.
void recover_and_check(const std::string& input) {
    std::ofstream(container, std::ios::binary)
        .write(input.data(), static_cast<std::streamsize>(input.size()));
    std::remove(recovered.c_str());
    std::string output;
    int status =
        harness::run_caught({"recover", "-f", container, "-o", recovered, "--json"}, output);
    bool written = std::ifstream(recovered).good();
    if (status < 0 || status > 2) {
        broken("an exit status other than documented");
    }
    if (status == 2) {
        if (written) {
            broken("a new container written when nothing was to be");
        }
        return;
    }
    nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
    if (!written || report.is_discarded()) {
        broken("no new container, or a report that does not parse");
    }
    std::string conversion = report["conversion"].is_string() ? report["conversion"] : "";
    if (!conversion.empty() && status != 1) {
        broken("a transfer undone with exit status 0");
    }
    check_recovered(input, conversion);
    std::string check_report;
    int checked = harness::run_caught({"check", "-f", container, "--json"}, check_report);
    if (checked == 0 && is_clean(check_report) &&
        (status != 0 || harness::read_file(recovered) != input)) {
        broken("a clean container that does not come back byte for byte");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    recover_and_check(input);
    for (const std::string& transferred : {every_lf_made_crlf(input), every_crlf_made_lf(input)}) {
        if (transferred != input) {
            recover_and_check(transferred);
        }
    }
    return 0;
}
