// Runs hymnes list and check, as text and as JSON, on each input stored as a container, and
// aborts when one of them crashes, exits with anything but its documented statuses, or
// prints JSON that does not parse. Then reads the container as hymnes serve does, with the
// JSON of the list and of each entry and each piano roll, and reads the input itself as a
// MIDI file the same way: JSON that does not parse, a list of another length than the
// container's entries, or a roll without one rect per note breaks a promise too. Sanitizers
// catch reads out of bounds.
#include "collection.h"
#include "entry_document.h"
#include "harness.h"
#include "hymnes.h"
#include "midi_check.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string container;

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "fuzz_inspect: broken promise: %s\n", promise);
    std::abort();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
        ++count;
    }
    return count;
}

// What the server makes of one MIDI file: its details, and its roll.
void serve_facts(const midi_facts& facts, const std::string& summary) {
    if (!nlohmann::json::accept(entry_details(summary, facts))) {
        broken("entry JSON that does not parse");
    }
    std::string svg = piano_roll_svg(facts);
    if (count_of(svg, "<rect class=\"note\"") != facts.notes.size() ||
        svg.find("nan") != std::string::npos || svg.find("inf") != std::string::npos) {
        broken("a piano roll without one rect per note at a number");
    }
}

void serve_container(const std::uint8_t* data, std::size_t size) {
    collection served(container, "");
    std::string error;
    if (served.load(error)) {
        auto now = served.current();
        auto list = nlohmann::json::parse(now->entries_json(), nullptr, false);
        if (list.is_discarded() || !list.is_array()) {
            broken("a list of entries that does not parse");
        }
        for (std::uint64_t index = 1; index <= list.size(); ++index) {
            const served_entry* entry = now->entry(index);
            if (entry == nullptr) {
                broken("an entry of the list that cannot be asked for");
            }
            serve_facts(now->read_facts(*entry, nullptr), now->entry_json(*entry));
        }
        if (now->entry(list.size() + 1) != nullptr) {
            broken("an entry beyond the list");
        }
    }
    serve_facts(read_midi_facts(data, size, nullptr), "{}");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    container = (harness::make_base("hymnes-fuzz-inspect") / "carte.hymnes").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(container, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string output;
    bool midi_file = is_midi_file_start(data, size);
    for (const char* command : {"list", "check"}) {
        for (bool json : {false, true}) {
            for (bool long_format : {false, true}) {
                std::vector<std::string> args{command, "-f", container};
                if (long_format && std::string(command) == "check") {
                    continue;
                }
                if (long_format) {
                    args.push_back("--long");
                }
                if (json) {
                    args.push_back("--json");
                }
                int status = harness::run_caught(args, output);
                if (midi_file) {
                    // A MIDI file given as the container is refused, saying so, before a word
                    // of output.
                    if (status != 2 || !output.empty()) {
                        broken("a MIDI file given as the container was not refused");
                    }
                    continue;
                }
                bool allowed = std::string(command) == "list" ? status == 0 : status <= 1;
                if (!allowed) {
                    broken("an exit status other than documented");
                }
                if (json && !nlohmann::json::accept(output)) {
                    broken("JSON that does not parse");
                }
                if (!json && output.find('\x1b') != std::string::npos) {
                    broken("a raw escape byte in the text output");
                }
            }
        }
    }
    serve_container(data, size);
    return 0;
}
