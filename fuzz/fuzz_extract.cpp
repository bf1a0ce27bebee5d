// Runs the real extraction on each input, stored as carte.hymnes in a private scratch
// directory, and aborts as soon as the run breaks one of the tool's promises: exit status 0,
// files only inside the working directory and only named *.mid, never more payload bytes
// out than the container holds, and the container left as it was.
#include "extraction_run.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char SENTINEL_TEXT[] = "must stay as it is";

fs::path base;     // holds scratch/ and sentinel/, and nothing else
fs::path scratch;  // the working directory of every run
fs::path sentinel; // a neighbour that no run may touch

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "fuzz_extract: broken promise: %s\n", promise);
    std::abort();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Checks what the run left in the scratch directory, then empties it for the next input.
void check_and_empty_scratch(const std::string& container) {
    std::uintmax_t written = 0;
    bool container_seen = false;
    for (const auto& item : fs::directory_iterator(scratch)) {
        std::string name = item.path().filename().string();
        if (name == "carte.hymnes") {
            container_seen = true;
            if (read_file(item.path()) != container) {
                broken("the container was changed");
            }
        } else if (item.is_symlink() || !item.is_regular_file()) {
            broken("the run made something other than a file");
        } else if (!ends_with(name, ".mid")) {
            broken("a file without .mid was created");
        } else {
            written += item.file_size();
        }
    }
    if (!container_seen) {
        broken("the container disappeared");
    }
    if (written > container.size()) {
        broken("more bytes written than the container holds");
    }
    for (const auto& item : fs::directory_iterator(scratch)) {
        fs::remove_all(item.path());
    }
}

std::ptrdiff_t entries_in(const fs::path& directory) {
    return std::distance(fs::directory_iterator(directory), fs::directory_iterator());
}

// Nothing may appear beside the scratch directory, nor inside the sentinel.
void check_neighbours() {
    if (entries_in(base) != 2 || entries_in(sentinel) != 1 ||
        read_file(sentinel / "keep") != SENTINEL_TEXT) {
        broken("something was written outside the working directory");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base = fs::temp_directory_path() / ("hymnes-fuzz-" + std::to_string(getpid()));
    scratch = base / "scratch";
    sentinel = base / "sentinel";
    fs::remove_all(base);
    fs::create_directories(scratch);
    fs::create_directories(sentinel);
    std::ofstream(sentinel / "keep", std::ios::binary) << SENTINEL_TEXT;
    fs::current_path(scratch);
    // The run's messages are not checked here; the end-to-end tests compare them.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string container(reinterpret_cast<const char*>(data), size);
    std::ofstream(scratch / "carte.hymnes", std::ios::binary)
        .write(container.data(), static_cast<std::streamsize>(container.size()));
    if (run_extraction() != 0) {
        broken("the exit status was not 0");
    }
    check_and_empty_scratch(container);
    check_neighbours();
    return 0;
}
