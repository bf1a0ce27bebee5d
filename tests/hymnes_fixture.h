// The fixture of the end-to-end tests of hymnes: every test runs the built program in a fresh
// folder and compares its exit status, its output and every file it left.
#ifndef HYMNES_TESTS_HYMNES_FIXTURE_H
#define HYMNES_TESTS_HYMNES_FIXTURE_H

#include "fixture_builder.h"
#include "midi_builder.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace tool_runner;
using fixture::entry;
using fixture::entry_declaring;
using fixture::payload;
using json = nlohmann::json;
using file_map = std::map<std::string, std::string>;

// What one run of a tool left: its exit status and both streams, whose line ends are already
// folded so that one expected text serves every system.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

// A scratch folder per test, below one folder per test process.
class Hymnes : public ::testing::Test {
  protected:
    // A derived fixture that overrides this must call it first, as Find does, because put and
    // hymnes need work to be set.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // GoogleTest puts slashes in the names of parameterised tests. The folder name must be a
        // single path component, or the parent that TearDown removes would not be the process's
        // folder.
        std::string name = identifier(std::string(info->test_suite_name()) + "_" + info->name());
        case_dir =
            fs::temp_directory_path() / ("hymnes-cli-" + std::to_string(process_id())) / name;
        // An interrupted run whose process had the same id may have left files here.
        fs::remove_all(case_dir);
        // The captured streams go in case_dir, outside work, so that tests listing work see just
        // what the program left.
        work = case_dir / "work";
        fs::create_directories(work);
    }
    // This removes the folder of the whole process, which works because its tests run one after
    // another.
    void TearDown() override { fs::remove_all(case_dir.parent_path()); }

    run_result run(const char* tool, const std::vector<std::string>& args,
                   const fs::path& directory, const fs::path& input = {}) {
        int status =
            start_tool(tool, directory, args, case_dir / "stdout", case_dir / "stderr", input);
        // Both captures are read into strings before returning, since the next run in the same
        // test uses the same two paths.
        return {status, fold_line_ends(read_file(case_dir / "stdout")),
                fold_line_ends(read_file(case_dir / "stderr"))};
    }
    run_result hymnes(const std::vector<std::string>& args, const fs::path& input = {}) {
        return run(HYMNES_FILE_NAME, args, work, input);
    }
    run_result hymnes_in(const fs::path& directory, const std::vector<std::string>& args) {
        return run(HYMNES_FILE_NAME, args, directory);
    }
    // Names are UTF-8, hence u8path: a plain narrow string would be taken in the ANSI code page on
    // Windows. Missing parent folders are made.
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories((work / fs::u8path(name)).parent_path());
        write_file(work / fs::u8path(name), bytes);
    }
    // The raw bytes, with no folding of line ends, as the CR LF after each name and length is part
    // of what tests compare.
    std::string container() { return read_file(work / "carte.hymnes"); }
    // Temporary files that a changing command may have left beside the container.
    std::vector<std::string> leftovers() {
        std::vector<std::string> found;
        for (const std::string& name : names_in(work)) {
            if (name.find(".tmp-") != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

    fs::path case_dir;
    fs::path work;
};

using namespace midi_builder;

// A small valid MIDI file with a title, and its duration at the default tempo.
inline std::string hymn(const std::string& title, std::uint32_t ticks = 96) {
    // With 96 ticks to the quarter note, the default length is half a second at 120 beats a
    // minute, and the 192 of PSALM a full second.
    return header(0, 1, 96) + track(text_event(0x03, title) + note_on_off(ticks) + end_of_track());
}

inline const std::string AMEN = hymn("Amen");
inline const std::string PSALM = hymn("Psalm 23", 192);
// Must stay below AMEN and PSALM: these are initialised in order of definition.
inline const std::string TWO_HYMNS = entry("Amen", AMEN) + entry("Psalm 23", PSALM);

inline std::string hex(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would index before DIGITS. Byte 0xe9 gives 14 and 9, so
    // "e9".
    for (unsigned char c : bytes) {
        out += {DIGITS[c >> 4], DIGITS[c & 15]};
    }
    return out;
}

// Counts ended lines only: "a\nb" gives just "a", and an empty line gives an empty string.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        found.push_back(text.substr(start, end - start));
    }
    return found;
}

} // namespace

#endif
