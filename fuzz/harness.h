// What every fuzz target sets up once: a private folder that is removed at exit, a stream
// that swallows the programs' messages, and a way to read a file back.
#ifndef HYMNES_FUZZ_HARNESS_H
#define HYMNES_FUZZ_HARNESS_H

#include "hymnes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

inline fs::path& base_folder() {
    static fs::path base;
    return base;
}

// A fresh, empty folder for `target` and this process below the temporary folder; removed
// again when the fuzzer exits.
inline fs::path make_base(const char* target) {
    fs::path& base = base_folder();
    base = fs::temp_directory_path() / (std::string(target) + "-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(base_folder(), ignored);
    });
    return base;
}

// /dev/null, for the messages the end-to-end tests compare instead.
inline std::FILE* discard() {
    static std::FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr) {
        std::abort();
    }
    return null;
}

// Sends the process's own standard output to /dev/null too.
inline void silence_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

// Runs hymnes with its standard output caught in memory and its messages discarded.
inline int run_caught(const std::vector<std::string>& args, std::string& output) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* caught = open_memstream(&text, &size);
    int status = run_hymnes(args, {caught, discard()});
    std::fclose(caught);
    output.assign(text, size);
    std::free(text);
    return status;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace harness

#endif
