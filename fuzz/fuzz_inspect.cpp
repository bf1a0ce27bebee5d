// Runs hymnes list and check, as text and as JSON, on each input stored as a container, and
// aborts when one of them crashes, exits with anything but its documented statuses, or
// prints JSON that does not parse. Sanitizers catch reads out of bounds.
#include "harness.h"
#include "hymnes.h"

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    container = (harness::make_base("hymnes-fuzz-inspect") / "carte.hymnes").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(container, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string output;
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
    return 0;
}
