// Runs the real extraction on each input, stored as carte.hymnes in a private scratch
// directory, and aborts as soon as the run breaks one of the tool's promises: exit status 0,
// files only inside the working directory and only named *.mid, never more payload bytes
// out than the container holds, and the container left as it was. Then `hymnes extract -C`
// runs on the same container into a folder of its own, and must keep the same promises and
// write exactly the same files, but for a MIDI file given as the container, which it refuses.
#include "extraction_run.h"
#include "harness.h"
#include "hymnes.h"
#include "midi_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

const char SENTINEL_TEXT[] = "must stay as it is";

fs::path base;     // holds scratch/, out/ and sentinel/, and nothing else
fs::path scratch;  // the working directory of every run
fs::path out;      // where hymnes extract writes
fs::path sentinel; // a neighbour that no run may touch

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "fuzz_extract: broken promise: %s\n", promise);
    std::abort();
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using file_map = std::map<std::string, std::string>;

// Checks what a run left in `directory`, empties it but for the container, and returns the
// files it made.
file_map check_and_empty(const fs::path& directory, const std::string& container) {
    file_map files;
    std::uintmax_t written = 0;
    for (const auto& item : fs::directory_iterator(directory)) {
        std::string name = item.path().filename().string();
        if (name == "carte.hymnes") {
            if (harness::read_file(item.path()) != container) {
                broken("the container was changed");
            }
            continue;
        }
        if (item.is_symlink() || !item.is_regular_file()) {
            broken("the run made something other than a file");
        } else if (!ends_with(name, ".mid")) {
            broken("a file without .mid was created");
        }
        written += item.file_size();
        files[name] = harness::read_file(item.path());
        fs::remove_all(item.path());
    }
    if (written > container.size()) {
        broken("more bytes written than the container holds");
    }
    return files;
}

std::ptrdiff_t entries_in(const fs::path& directory) {
    return std::distance(fs::directory_iterator(directory), fs::directory_iterator());
}

// Nothing may appear beside the scratch directory, nor inside the sentinel.
void check_neighbours() {
    if (entries_in(base) != 3 || entries_in(sentinel) != 1 ||
        harness::read_file(sentinel / "keep") != SENTINEL_TEXT) {
        broken("something was written outside the working directory");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base = harness::make_base("hymnes-fuzz-extract");
    scratch = base / "scratch";
    out = base / "out";
    sentinel = base / "sentinel";
    fs::create_directories(scratch);
    fs::create_directories(out);
    fs::create_directories(sentinel);
    std::ofstream(sentinel / "keep", std::ios::binary) << SENTINEL_TEXT;
    fs::current_path(scratch);
    harness::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string container(reinterpret_cast<const char*>(data), size);
    std::ofstream(scratch / "carte.hymnes", std::ios::binary)
        .write(container.data(), static_cast<std::streamsize>(container.size()));
    if (run_extraction() != 0) {
        broken("the exit status was not 0");
    }
    if (!fs::exists(scratch / "carte.hymnes")) {
        broken("the container disappeared");
    }
    file_map by_extract = check_and_empty(scratch, container);
    check_neighbours();

    int status =
        run_hymnes({"extract", "-f", (scratch / "carte.hymnes").string(), "-C", out.string()},
                   {harness::discard(), harness::discard()});
    // A MIDI file given as the container is refused whole, though hymnes-extract reads it as one.
    if (is_midi_file_start(data, size)) {
        if (status != 2) {
            broken("hymnes extract did not refuse a MIDI file given as the container");
        }
        if (!check_and_empty(out, container).empty()) {
            broken("hymnes extract wrote files from a MIDI file given as the container");
        }
        check_neighbours();
        return 0;
    }
    if (status != 0 && status != 1) {
        broken("hymnes extract did not exit with 0 or 1 on a readable container");
    }
    if (check_and_empty(out, container) != by_extract) {
        broken("hymnes extract wrote other files than hymnes-extract");
    }
    check_neighbours();
    return 0;
}
