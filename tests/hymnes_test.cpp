// End-to-end rows for hymnes: every row runs the built program in a fresh folder and compares
// its exit status, its output and every file it left. The rows that run hymnes-extract too
// show that the two never disagree about what a container holds.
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

struct run_result {
    int status;
    std::string out;
    std::string err;
};

// A scratch folder per test, below one folder per test process.
class Hymnes : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = identifier(std::string(info->test_suite_name()) + "_" + info->name());
        case_dir =
            fs::temp_directory_path() / ("hymnes-cli-" + std::to_string(process_id())) / name;
        fs::remove_all(case_dir);
        work = case_dir / "work";
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(case_dir.parent_path()); }

    run_result run(const char* tool, const std::vector<std::string>& args,
                   const fs::path& directory, const fs::path& input = {}) {
        int status =
            start_tool(tool, directory, args, case_dir / "stdout", case_dir / "stderr", input);
        return {status, fold_line_ends(read_file(case_dir / "stdout")),
                fold_line_ends(read_file(case_dir / "stderr"))};
    }
    run_result hymnes(const std::vector<std::string>& args, const fs::path& input = {}) {
        return run(HYMNES_FILE_NAME, args, work, input);
    }
    run_result hymnes_in(const fs::path& directory, const std::vector<std::string>& args) {
        return run(HYMNES_FILE_NAME, args, directory);
    }
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories((work / fs::u8path(name)).parent_path());
        write_file(work / fs::u8path(name), bytes);
    }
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
std::string hymn(const std::string& title, std::uint32_t ticks = 96) {
    return header(0, 1, 96) + track(text_event(0x03, title) + note_on_off(ticks) + end_of_track());
}

const std::string AMEN = hymn("Amen");
const std::string PSALM = hymn("Psalm 23", 192);
const std::string TWO_HYMNS = entry("Amen", AMEN) + entry("Psalm 23", PSALM);

std::string hex(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += {DIGITS[c >> 4], DIGITS[c & 15]};
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        found.push_back(text.substr(start, end - start));
    }
    return found;
}

// --- the program's command line ----------------------------------------------------------

TEST_F(Hymnes, HelpVersionAndUsageErrors) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                  {"list", "--help"},
                                                                  {"check", "--help"},
                                                                  {"extract", "--help"},
                                                                  {"pack", "--help"},
                                                                  {"add", "--help"},
                                                                  {"remove", "--help"}}) {
        run_result help = hymnes(args);
        EXPECT_EQ(help.status, 0) << args[0];
        EXPECT_NE(help.out.find("Usage: hymnes"), std::string::npos) << args[0];
        EXPECT_EQ(help.err, "");
    }
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"list", "--version"}}) {
        run_result version = hymnes(args);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out.rfind("hymnes 1.", 0), 0u) << version.out;
    }
    for (const auto& [args, hint] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "Try 'hymnes --help'"},
             {{"frobnicate"}, "Try 'hymnes --help'"},
             {{"list", "--bogus"}, "Try 'hymnes list --help'"},
             {{"list", "-f"}, "Try 'hymnes list --help'"},
             {{"pack"}, "Try 'hymnes pack --help'"}}) {
        run_result usage = hymnes(args);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.out, "");
        EXPECT_EQ(usage.err.rfind("hymnes: ", 0), 0u) << usage.err;
        EXPECT_NE(usage.err.find(hint), std::string::npos) << usage.err;
    }
}

TEST_F(Hymnes, AContainerThatCannotBeReadIsExitStatus2) {
    fs::create_directories(work / "folder.hymnes");
    for (const char* command : {"list", "check", "extract"}) {
        for (const char* path : {"missing.hymnes", "folder.hymnes"}) {
            run_result result = hymnes({command, "-f", path});
            EXPECT_EQ(result.status, 2) << command << " " << path;
            EXPECT_EQ(result.err.rfind("hymnes: cannot read ", 0), 0u) << result.err;
        }
    }
}

// --- list ---------------------------------------------------------------------------------

TEST_F(Hymnes, ListShowsEachEntryAndWhatHymnesExtractMakesOfIt) {
    put("carte.hymnes",
        entry("Amen", AMEN) + entry("../escape", "ab") + entry_declaring("Psalm 23", "10", "abcd"));
    run_result result = hymnes({"list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "index     length  name\n"
              "    1         " +
                  std::to_string(AMEN.size()) +
                  "  Amen\n"
                  "    2          2  ../escape  [not extracted: name leaves the folder]\n"
                  "    3         10  Psalm 23  [4 stored]\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(Hymnes, ListLongDescribesTheMidiFiles) {
    put("carte.hymnes", TWO_HYMNS + entry("noise", "not midi"));
    run_result result = hymnes({"list", "-l"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> shown = lines(result.out);
    ASSERT_EQ(shown.size(), 4u) << result.out;
    EXPECT_NE(shown[1].find("     0      1        96     0.500s  Amen  \"Amen\""),
              std::string::npos)
        << shown[1];
    EXPECT_NE(shown[2].find("1.000s  Psalm 23  \"Psalm 23\""), std::string::npos) << shown[2];
    EXPECT_NE(shown[3].find("     -      -         -          -  noise"), std::string::npos)
        << shown[3];

    json listed = json::parse(hymnes({"list", "-l", "--json"}).out);
    EXPECT_EQ(listed["entries"][0]["midi"], json({{"format", 0},
                                                  {"tracks", 1},
                                                  {"division", 96},
                                                  {"duration_seconds", 0.5},
                                                  {"title", "Amen"}}));
    EXPECT_TRUE(listed["entries"][2]["midi"].is_null());
}

TEST_F(Hymnes, NamesAndTitlesNeverReachTheTerminalRaw) {
    std::string name = "\x1b]0;owned\x07 \xff\xfe \\ \xc2\x9b"
                       "2J ok \xc3\xa2";
    put("carte.hymnes", entry(name, hymn("\x1b[31mred")));
    run_result text = hymnes({"list", "-l"});
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find('\x07'), std::string::npos);
    EXPECT_NE(text.out.find("\\x1b]0;owned\\x07 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" \\x5c "), std::string::npos) << text.out;
#if !defined(_WIN32)
    // Bytes that are not UTF-8, and a C1 control in UTF-8. (On Windows names are in the ANSI
    // code page, whose rows are elsewhere.)
    EXPECT_NE(text.out.find("\\x1b]0;owned\\x07 \\xff\\xfe \\x5c \\xc2\\x9b2J ok \xc3\xa2"),
              std::string::npos)
        << text.out;
#endif
    EXPECT_NE(text.out.find("\"\\x1b[31mred\""), std::string::npos) << text.out;

    run_result as_json = hymnes({"list", "-l", "--json"});
    for (char c : as_json.out.substr(0, as_json.out.size() - 1)) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
    }
    json listed = json::parse(as_json.out);
    EXPECT_EQ(listed["entries"][0]["name_hex"], hex(name));
#if !defined(_WIN32)
    EXPECT_EQ(listed["entries"][0]["name"], "\x1b]0;owned\x07 \xef\xbf\xbd\xef\xbf\xbd \\ \xc2\x9b"
                                            "2J ok \xc3\xa2");
#endif
}

TEST_F(Hymnes, ListReadsStandardInput) {
    put("input", TWO_HYMNS);
    run_result result = hymnes({"list", "-f", "-"}, work / "input");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines(result.out).size(), 3u) << result.out;
}

#if !defined(_WIN32)
TEST_F(Hymnes, ListAndCheckReadThroughAPipe) {
    // A pipe cannot be seeked in: payloads are read through, to the same result.
    put("carte.hymnes", entry("A", AMEN) + entry_declaring("B", "9", "cut") + "C");
    std::string tool = tool_path(HYMNES_FILE_NAME).string();
    for (const char* args : {"list --json", "list -l --json", "check --json"}) {
        std::string direct = tool + " " + args + " -f carte.hymnes > direct.json";
        std::string piped = "cat carte.hymnes | " + tool + " " + args + " -f - > piped.json";
        ASSERT_EQ(std::system(("cd '" + work.string() + "' && " + direct).c_str()) == 0,
                  std::system(("cd '" + work.string() + "' && " + piped).c_str()) == 0);
        EXPECT_EQ(read_file(work / "piped.json"), read_file(work / "direct.json")) << args;
        EXPECT_NE(read_file(work / "direct.json").find("\"stored\":4"), std::string::npos);
    }
}
#endif

// --- agreement with hymnes-extract ---------------------------------------------------------

struct damaged_case {
    std::string title;
    std::string container;
};

std::ostream& operator<<(std::ostream& out, const damaged_case& c) {
    return out << c.title;
}

std::vector<damaged_case> damaged_cases() {
    return {
        {"empty", ""},
        {"two_good_entries", TWO_HYMNS},
        {"stale_length", entry("A", "abc") + "B\r\nzzxyz"},
        {"unreadable_first_length", "A\r\nzzxyz"},
        {"saturated_length", entry_declaring("A", "99999999999", "abc")},
        {"negative_length", entry_declaring("A", "-5", "") + entry("B", "xyz")},
        {"zero_byte_in_a_name", entry(std::string("a\0b", 3), "xyz")},
        {"name_over_65531_bytes", entry(std::string(65532, 'n'), "abc") + entry("B", "xyz")},
        {"refused_names",
         entry("../x", "abc") + entry("/abs", "d") + entry("C:x", "e") + entry("B", "xy")},
        {"payload_cut_short", entry("A", "abc") + entry_declaring("B", "10", "abcd")},
        {"name_cut_off", entry("A", "abc") + "B"},
        {"ends_after_a_name", "A\r"},
        {"same_name_twice", entry("A", "first") + entry("A", "second")},
        {"empty_name", entry("", "xyz")},
        {"odd_gap_and_separator", std::string("A\r \t\n3XYabc") + entry("B", "x")},
        {"windows_device_name", entry("CON", "abc") + entry("a:b", "xyz")},
        {"large_payload", entry("big", payload(600000, 5)) + entry("after", "ok")},
    };
}

// hymnes-extract's reading of a container: target and length of each entry, and whether
// it said the target cannot be created.
struct extract_line {
    std::string target;
    long long length;
    bool refused;
};

std::vector<extract_line> parse_extract_output(const std::string& output) {
    const std::string PROGRESS = "Preceeding file: ", WITH = " \t with length ";
    std::vector<extract_line> parsed;
    for (std::size_t at = output.find(PROGRESS); at != std::string::npos;) {
        std::size_t with = output.find(WITH, at);
        std::size_t end = output.find('\n', with);
        std::size_t next = output.find(PROGRESS, end);
        std::string rest =
            output.substr(end + 1, next == std::string::npos ? next : next - end - 1);
        parsed.push_back({output.substr(at + PROGRESS.size(), with - at - PROGRESS.size()),
                          std::stoll(output.substr(with + WITH.size(), end - with - WITH.size())),
                          rest.rfind("Target file ", 0) == 0});
        at = next;
    }
    return parsed;
}

class Agreement : public Hymnes, public ::testing::WithParamInterface<damaged_case> {};

TEST_P(Agreement, ListAndExtractAgreeWithHymnesExtract) {
    const damaged_case& c = GetParam();
    fs::path by_extract = case_dir / "by-hymnes-extract";
    fs::path by_hymnes = case_dir / "by-hymnes";
    for (const fs::path& folder : {by_extract, by_hymnes}) {
        fs::create_directories(folder);
        write_file(folder / "carte.hymnes", c.container);
    }
    run_result old = run(HYMNES_EXTRACT_FILE_NAME, {}, by_extract);
    run_result extracted = hymnes_in(by_hymnes, {"extract"});
    EXPECT_EQ(files_left(by_hymnes), files_left(by_extract));
    EXPECT_EQ(read_file(by_hymnes / "carte.hymnes"), c.container);

    run_result listed = hymnes_in(by_hymnes, {"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    json entries = json::parse(listed.out)["entries"];
    std::vector<extract_line> expected = parse_extract_output(old.out);
    ASSERT_EQ(entries.size(), expected.size()) << old.out;
    file_map files = files_left(by_extract);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const json& e = entries[i];
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        std::string name;
        for (std::size_t k = 0; k < e["name_hex"].get<std::string>().size(); k += 2) {
            name += static_cast<char>(
                std::stoi(e["name_hex"].get<std::string>().substr(k, 2), nullptr, 16));
        }
        EXPECT_EQ(e["index"], i + 1);
        EXPECT_EQ(name + ".mid", expected[i].target);
        EXPECT_EQ(e["length"], expected[i].length);
        EXPECT_EQ(e["target"].is_null(), expected[i].refused);
        bool replaced_later = false;
        for (std::size_t k = i + 1; k < expected.size(); ++k) {
            replaced_later = replaced_later || expected[k].target == expected[i].target;
        }
        if (!expected[i].refused && !replaced_later) {
            EXPECT_EQ(e["target"], expected[i].target);
            EXPECT_EQ(e["stored"], files[expected[i].target].size());
        }
    }
    // Damage is told: exit 1 and a message on standard error, but for a sound container.
    bool damaged = old.out.find("End of file was reached!") != std::string::npos ||
                   old.out.find("cannot be created") != std::string::npos ||
                   json::parse(listed.out)["cut_off_name"].is_object();
    EXPECT_EQ(extracted.status, damaged ? 1 : extracted.status) << extracted.err;
    EXPECT_EQ(extracted.out, "");
}

INSTANTIATE_TEST_SUITE_P(Damaged, Agreement, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& info) { return info.param.title; });

// --- check --------------------------------------------------------------------------------

struct check_case {
    std::string title;
    std::string container;
    std::map<int, std::set<std::string>> codes; // by entry index; 0 for the container's own
    int status;
};

std::ostream& operator<<(std::ostream& out, const check_case& c) {
    return out << c.title;
}

std::vector<check_case> check_cases() {
    std::string bad_track =
        header(0, 1, 96) + track(std::string("\x00\x90\x3c\xc0", 4) + end_of_track());
    return {
        {"clean", TWO_HYMNS, {}, 0},
            {"length_without_digits",
             entry("A", AMEN) + "B\r\nzz" + AMEN,
             {{2, {"length_unreadable", "unusual_separator"}}},
             1},
            {"length_out_of_range",
             entry_declaring("A", "99999999999", AMEN),
             {{1, {"length_out_of_range", "payload_cut_short"}}},
             1},
            {"negative_length",
             entry_declaring("A", "-1", "") + entry("B", AMEN),
             {{1, {"length_negative"}}},
             1},
            {"gap_not_one_line_feed",
             std::string("A\r\n\n") + std::to_string(AMEN.size()) + "\r\n" + AMEN,
             {{1, {"unusual_gap"}}},
             0},
            {"separator_not_cr_lf",
             std::string("A\r\n") + std::to_string(AMEN.size()) + "\n\n" + AMEN,
             {{1, {"unusual_separator"}}},
             0},
            {"payload_cut_short",
             entry("A", AMEN).substr(0, 30),
             {{1, {"payload_cut_short", "chunk_outside_file"}}},
             1},
            {"ends_inside_a_name", entry("A", AMEN) + "Psalm", {{0, {"name_cut_off"}}}, 1},
            {"zero_byte_in_a_name",
             entry(std::string("A\0B", 3), AMEN),
             {{1, {"name_has_zero_byte"}}},
             1},
            {"name_over_65531_bytes",
             entry(std::string(65532, 'n'), AMEN),
             {{1, {"name_too_long"}}},
             1},
            {"empty_name", entry("", AMEN), {{1, {"name_empty"}}}, 0},
            {"name_leaves_the_folder", entry("../A", AMEN), {{1, {"name_leaves_folder"}}}, 1},
#if defined(_WIN32)
            {"name_windows_cannot_create",
             entry("CON", AMEN),
             {{1, {"name_refused_by_windows"}}},
             1},
#else
            {"name_windows_cannot_create",
             entry("CON", AMEN),
             {{1, {"name_refused_by_windows"}}},
             0},
#endif
            {"same_target_twice",
             entry("A", AMEN) + entry("A", PSALM),
             {{2, {"duplicate_target"}}},
             0},
            {"not_midi_at_all", entry("A", std::string(300, 'x')), {{1, {"not_midi"}}}, 1},
            {"midi_fault_named_with_its_entry",
             entry("A", AMEN) + entry("B", bad_track),
             {{2, {"data_byte_out_of_range"}}},
             1},
            // Padding that players read is a warning.
            {"bytes_after_the_midi_file", entry("A", AMEN + "\r\n"), {{1, {"trailing_bytes"}}}, 0},
    };
}

class Check : public Hymnes, public ::testing::WithParamInterface<check_case> {};

TEST_P(Check, FindsEachProblemAndNamesItsEntry) {
    const check_case& c = GetParam();
    put("carte.hymnes", c.container);
    run_result as_json = hymnes({"check", "--json"});
    EXPECT_EQ(as_json.status, c.status) << as_json.out;
    json report = json::parse(as_json.out);
    std::map<int, std::set<std::string>> found;
    for (const json& e : report["entries"]) {
        for (const json& problem : e["problems"]) {
            found[e["index"].get<int>()].insert(problem["code"].get<std::string>());
            EXPECT_TRUE(problem["severity"] == "error" || problem["severity"] == "warning");
            EXPECT_TRUE(problem["offset"].is_number());
        }
    }
    for (const json& problem : report["problems"]) {
        found[0].insert(problem["code"].get<std::string>());
    }
    EXPECT_EQ(found, c.codes);
    std::size_t with_problems = 0;
    for (const auto& [index, codes] : c.codes) {
        with_problems += index != 0;
    }
    EXPECT_EQ(report["summary"]["with_problems"], with_problems);

    run_result text = hymnes({"check"});
    EXPECT_EQ(text.status, c.status);
    std::vector<std::string> shown = lines(text.out);
    ASSERT_FALSE(shown.empty());
    // Where the chain of entries breaks, the last line points to recover.
    bool chain_broken = false;
    for (const auto& [index, codes] : c.codes) {
        for (const char* code : {"length_unreadable", "length_out_of_range", "length_negative",
                                 "payload_cut_short", "name_cut_off"}) {
            chain_broken = chain_broken || codes.count(code) != 0;
        }
    }
    if (chain_broken) {
        EXPECT_EQ(shown.back(), "the chain of entries is broken: 'hymnes recover -f carte.hymnes "
                                "-o NEW' may get the entries back");
        shown.pop_back();
    }
    std::size_t count = report["summary"]["entries"];
    EXPECT_EQ(shown.back(), std::to_string(count) + (count == 1 ? " entry, " : " entries, ") +
                                std::to_string(with_problems) + " with problems" +
                                (c.codes.count(0) != 0 ? ", and the container itself has 1" : ""));
    for (const auto& [index, codes] : c.codes) {
        std::string where =
            index == 0 ? "container, offset " : "entry " + std::to_string(index) + " (";
        bool named = false;
        for (const std::string& line : shown) {
            named = named || line.rfind(where, 0) == 0;
        }
        EXPECT_TRUE(named) << where << "\n" << text.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Check, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return info.param.title; });

TEST_F(Hymnes, CheckPassesTheShippedSample) {
    fs::copy_file(fs::path(HYMNES_SOURCE_DIR) / "examples" / "carte.hymnes", work / "carte.hymnes");
    run_result result = hymnes({"check"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "3 entries, 0 with problems\n");
}

// --- extract ------------------------------------------------------------------------------

TEST_F(Hymnes, ExtractIntoAFolderNeverWritesOutsideIt) {
    put("carte.hymnes", entry("Amen", AMEN) + entry("../escape", "x") + entry("sub/../../up", "y") +
                            entry("/abs", "z") + entry("Psalm 23", PSALM));
    fs::create_directories(work / "out" / "sub");
    run_result result = hymnes({"extract", "-C", "out", "-v"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Amen.mid\nPsalm 23.mid\n");
    EXPECT_EQ(files_left(work), (file_map{{"out/Amen.mid", AMEN}, {"out/Psalm 23.mid", PSALM}}));
    EXPECT_NE(result.err.find("hymnes: entry 2 (../escape): "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("hymnes: entry 4 (/abs): "), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(case_dir / "escape.mid"));
    EXPECT_FALSE(fs::exists(case_dir / "up.mid"));

    run_result clean = hymnes({"extract", "-f", "carte.hymnes", "-C", "out", "Amen"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

TEST_F(Hymnes, ExtractSelectsByNameAndByPattern) {
    put("carte.hymnes", entry("Amen", AMEN) + entry("Psalm 23", PSALM) + entry("Psalm 100", "c") +
                            entry("Psalm [1]", "d"));
    struct row {
        std::vector<std::string> entries;
        std::set<std::string> files;
        int status;
        std::string error;
    };
    for (const row& r : std::vector<row>{
             {{"Amen"}, {"Amen.mid"}, 0, ""},
             {{"Psalm*"}, {"Psalm 23.mid", "Psalm 100.mid", "Psalm [1].mid"}, 0, ""},
             {{"Psalm [1]"}, {"Psalm [1].mid"}, 0, ""}, // an exact name with pattern characters
             {{"?men", "Psalm 1[0-9]0"}, {"Amen.mid", "Psalm 100.mid"}, 0, ""},
             {{"Amen", "Hymn*"}, {"Amen.mid"}, 1, "hymnes: no entry matches Hymn*\n"},
         }) {
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        std::vector<std::string> args{"extract", "-C", "out"};
        args.insert(args.end(), r.entries.begin(), r.entries.end());
        run_result result = hymnes(args);
        std::set<std::string> files;
        for (const auto& [name, bytes] : files_left(work / "out")) {
            files.insert(name);
        }
        EXPECT_EQ(files, r.files) << r.entries[0];
        EXPECT_EQ(result.status, r.status) << r.entries[0];
        EXPECT_EQ(result.err, r.error);
    }
}

TEST_F(Hymnes, ExtractToStandardOutputIsByteForByte) {
    std::string binary("\r\n\x1a\0\xff\r", 6);
    put("carte.hymnes", entry("Amen", AMEN) + entry("bin", binary) + entry("Psalm 23", PSALM));
    run_result one = hymnes({"extract", "-p", "bin"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(read_file(case_dir / "stdout"), binary);
    run_result two = hymnes({"extract", "--to-stdout", "Psalm 23", "Amen"});
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(read_file(case_dir / "stdout"), AMEN + PSALM); // container order
    EXPECT_EQ(files_left(work), file_map{});
}

#if !defined(_WIN32)
TEST_F(Hymnes, ExtractToStandardOutputRefusesATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no script(1) here to give the program a terminal";
    }
    put("carte.hymnes", entry("bin", "\x1b[2J\x1b]0;owned\x07"));
    std::string command = "cd '" + work.string() + "' && script -qec '" +
                          tool_path(HYMNES_FILE_NAME).string() +
                          " extract -p bin' /dev/null > typescript 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    std::string seen = read_file(work / "typescript");
    EXPECT_EQ(seen.find("\x1b]0;owned"), std::string::npos) << seen;
    EXPECT_NE(seen.find("standard output is a terminal"), std::string::npos) << seen;
}
#endif

TEST_F(Hymnes, ExtractNoOverwriteKeepsExistingFiles) {
    put("carte.hymnes", TWO_HYMNS);
    put("Amen.mid", "my own edit");
    run_result result = hymnes({"extract", "-n"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(files_left(work), (file_map{{"Amen.mid", "my own edit"}, {"Psalm 23.mid", PSALM}}));
    EXPECT_NE(result.err.find("Amen.mid exists: left as it is"), std::string::npos) << result.err;
#if !defined(_WIN32)
    // Not even through a symbolic link that points elsewhere.
    fs::remove(work / "Amen.mid");
    put("elsewhere", "keep");
    fs::create_symlink("elsewhere", work / "Amen.mid");
    EXPECT_EQ(hymnes({"extract", "--no-overwrite", "Amen"}).status, 0);
    EXPECT_EQ(read_file(work / "elsewhere"), "keep");
#endif
}

TEST_F(Hymnes, ExtractConvertsLegacyNames) {
    // "Cântări" and "Îngerii" as an old Windows machine in Romania wrote them (CP1250).
    put("carte.hymnes", entry("C\xe2nt\xe3ri", AMEN) + entry("\xcengerii", PSALM));
    run_result result = hymnes({"extract", "--names-from", "CP1250", "-C", "."});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(files_left(work),
              (file_map{{"C\xc3\xa2nt\xc4\x83ri.mid", AMEN}, {"\xc3\x8engerii.mid", PSALM}}));
    json listed = json::parse(hymnes({"list", "--json", "--names-from", "cp1250"}).out);
    EXPECT_EQ(listed["entries"][0]["name"], "C\xc3\xa2nt\xc4\x83ri");
    EXPECT_EQ(listed["entries"][0]["name_hex"], hex("C\xe2nt\xe3ri"));
    EXPECT_EQ(listed["entries"][0]["target"], "C\xc3\xa2nt\xc4\x83ri.mid");

    for (const char* command : {"extract", "list"}) {
        run_result unknown = hymnes({command, "--names-from", "NO-SUCH-CODE-PAGE"});
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.err, "hymnes: unknown encoding 'NO-SUCH-CODE-PAGE' for --names-from\n");
    }
}

TEST_F(Hymnes, PackAndAddStoreNamesInTheEncodingAsked) {
    // "Întâi" and "Müller", which CP1250 holds as bytes of its own.
    const std::string GLORIA = hymn("Gloria");
    put("\xc3\x8ent\xc3\xa2i.mid", AMEN);
    put("M\xc3\xbcller.mid", PSALM);
    run_result packed =
        hymnes({"pack", "--names-to", "CP1250", "\xc3\x8ent\xc3\xa2i.mid", "M\xc3\xbcller.mid"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(container(), entry("\xcent\xe2i", AMEN) + entry("M\xfcller", PSALM));
    // add replaces the entry that its name gives in that encoding, in place.
    put("\xc3\x8ent\xc3\xa2i.mid", GLORIA);
    ASSERT_EQ(hymnes({"add", "--names-to", "cp1250", "\xc3\x8ent\xc3\xa2i.mid"}).status, 0);
    EXPECT_EQ(container(), entry("\xcent\xe2i", GLORIA) + entry("M\xfcller", PSALM));
    // remove takes the name as text, and finds it through --names-from. (On Windows an
    // argument is in the ANSI code page, where this one is the same bytes as in CP1250.)
#if !defined(_WIN32)
    EXPECT_EQ(hymnes({"remove", "M\xc3\xbcller"}).status, 1);
#endif
    run_result removed = hymnes({"remove", "--names-from", "CP1250", "M\xc3\xbcller"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(container(), entry("\xcent\xe2i", GLORIA));
    // UTF-8 both ways.
    ASSERT_EQ(hymnes({"pack", "--names-to", "UTF-8", "-f", "u.hymnes", "M\xc3\xbcller.mid"}).status,
              0);
    fs::create_directory(work / "out");
    ASSERT_EQ(hymnes({"extract", "--names-from", "UTF-8", "-f", "u.hymnes", "-C", "out"}).status,
              0);
    EXPECT_EQ(read_file(work / "out" / fs::u8path("M\xc3\xbcller.mid")), PSALM);
}

#if !defined(_WIN32)
TEST_F(Hymnes, ANameTheEncodingCannotHoldIsRefused) {
    // "Ștefan" with a comma below the S, which CP1250 does not have (only the cedilla).
    put("\xc8\x98tefan.mid", AMEN);
    put("Amen.mid", AMEN);
    run_result refused = hymnes({"pack", "--names-to", "CP1250", "Amen.mid", "\xc8\x98tefan.mid"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("\xc8\x98tefan.mid has a name that --names-to cannot write"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(work / "carte.hymnes"));
    for (const char* zeros : {"UTF-16", "UTF-32LE"}) {
        run_result wide = hymnes({"pack", "--names-to", zeros, "Amen.mid"});
        EXPECT_EQ(wide.status, 2) << zeros;
        EXPECT_NE(wide.err.find("holds zero bytes"), std::string::npos) << wide.err;
    }
    EXPECT_FALSE(fs::exists(work / "carte.hymnes"));
}
#endif

TEST_F(Hymnes, ANameThatDoesNotConvertIsReportedAndSkipped) {
    // Bytes that are not UTF-8; and, where iconv has no mapping for it, 0x98 in CP1250
    // (Windows maps it to a control character).
    struct row {
        const char* encoding;
        std::string name;
    };
    std::vector<row> rows{{"UTF-8", "bad\xff"}};
#if !defined(_WIN32)
    rows.push_back({"CP1250", "bad\x98"});
#endif
    for (const row& r : rows) {
        fs::remove_all(work);
        fs::create_directories(work);
        put("carte.hymnes", entry(r.name, "x") + entry("good", AMEN));
        run_result result = hymnes({"extract", "--names-from", r.encoding});
        EXPECT_EQ(result.status, 1) << r.encoding;
        EXPECT_EQ(files_left(work), (file_map{{"good.mid", AMEN}})) << r.encoding;
        EXPECT_NE(result.err.find("entry 1 (bad\\x"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("the name is not valid in the encoding"), std::string::npos);
        json listed = json::parse(hymnes({"list", "--json", "--names-from", r.encoding}).out);
        EXPECT_TRUE(listed["entries"][0]["target"].is_null());
        EXPECT_EQ(listed["entries"][0]["name_hex"], hex(r.name));
    }
}

TEST_F(Hymnes, ExtractIntoAMissingFolderIsAnError) {
    put("carte.hymnes", TWO_HYMNS);
    run_result result = hymnes({"extract", "-C", "nowhere"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "hymnes: no folder nowhere to extract into\n");
    EXPECT_EQ(files_left(work), file_map{});
}

// --- pack, add, remove ---------------------------------------------------------------------

TEST_F(Hymnes, PackThenHymnesExtractGivesEveryFileBack) {
    std::string binary("\r\n\x1a\0\xff", 5);
    put("in/Amen.mid", AMEN);
    put("in/Psalm 23.MID", PSALM);
    put("in/raw.bin", binary);
    put("in/empty.mid", "");
    run_result packed =
        hymnes({"pack", "in/Amen.mid", "in/Psalm 23.MID", "in/raw.bin", "in/empty.mid"});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(container(), entry("Amen", AMEN) + entry("Psalm 23", PSALM) +
                               entry("raw.bin", binary) + entry("empty", ""));
    fs::create_directories(work / "back");
    fs::copy_file(work / "carte.hymnes", work / "back" / "carte.hymnes");
    run_result extracted = run(HYMNES_EXTRACT_FILE_NAME, {}, work / "back");
    EXPECT_EQ(files_left(work / "back"), (file_map{{"Amen.mid", AMEN},
                                                   {"Psalm 23.mid", PSALM},
                                                   {"raw.bin.mid", binary},
                                                   {"empty.mid", ""}}));
    // Not MIDI: packed with a warning.
    EXPECT_NE(packed.err.find("hymnes: warning: in/raw.bin is not a valid MIDI file"),
              std::string::npos)
        << packed.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Hymnes, ExtractThenPackInListOrderGivesTheContainerBack) {
    std::string original = entry("Psalm 23", PSALM) + entry("Amen", AMEN) + entry("Z", hymn("Z"));
    put("carte.hymnes", original);
    ASSERT_EQ(hymnes({"check"}).status, 0);
    fs::create_directories(work / "files");
    ASSERT_EQ(hymnes({"extract", "-C", "files"}).status, 0);
    std::vector<std::string> args{"pack", "-f", "again.hymnes"};
    json listed = json::parse(hymnes({"list", "--json"}).out);
    for (const json& e : listed["entries"]) {
        args.push_back("files/" + e["target"].get<std::string>());
    }
    run_result packed = hymnes(args);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(read_file(work / "again.hymnes"), original);
}

// A refusal writes nothing: the container is as it was, or still absent.
struct refusal_case {
    std::string title;
    file_map inputs;
    std::vector<std::string> args;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const refusal_case& c) {
    return out << c.title;
}

std::vector<refusal_case> refusal_cases() {
    std::vector<refusal_case> cases = {
        {"empty_name", {{".mid", AMEN}}, {"pack", ".mid"}, ".mid gives an empty entry name"},
        {"two_files_one_name",
         {{"a/x.mid", AMEN}, {"b/x.mid", PSALM}},
         {"pack", "a/x.mid", "b/x.mid"},
         "b/x.mid gives the same entry name as a/x.mid"},
        {"missing_file", {}, {"pack", "gone.mid"}, "gone.mid cannot be read"},
        {"not_a_regular_file",
         {{"folder/x.mid", AMEN}},
         {"pack", "folder"},
         "folder is not a regular file"},
        {"the_container_itself",
         {},
         {"pack", "--force", "carte.hymnes"},
         "carte.hymnes is the container itself"},
        {"existing_container_without_force",
         {{"x.mid", AMEN}},
         {"pack", "x.mid"},
         "carte.hymnes exists; --force replaces it"},
        {"strict_and_not_midi",
         {{"x.mid", "text"}},
         {"pack", "--force", "--strict", "x.mid"},
         "x.mid is not a valid MIDI file"},
        {"add_strict_and_not_midi",
         {{"x.mid", "text"}},
         {"add", "--strict", "x.mid"},
         "x.mid is not a valid MIDI file"},
        {"remove_a_name_that_is_not_there",
         {},
         {"remove", "Amen", "Hymn"},
         "no entry Hymn in carte.hymnes"},
        {"remove_with_mid", {}, {"remove", "Amen.mid"}, "(entry names have no .mid)"},
    };
#if !defined(_WIN32)
    // Names only POSIX file systems can hold.
    cases.push_back({"carriage_return_in_the_name",
                     {{"a\rb.mid", AMEN}},
                     {"pack", "a\rb.mid"},
                     "has a carriage return in its name"});
    cases.push_back({"name_that_leaves_the_folder",
                     {{"..\\x.mid", AMEN}},
                     {"pack", "..\\x.mid"},
                     "gives an entry name that would leave the folder"});
    cases.push_back({"drive_letter_name",
                     {{"C:x.mid", AMEN}},
                     {"pack", "C:x.mid"},
                     "gives an entry name that would leave the folder"});
#endif
    return cases;
}

class Refusal : public Hymnes, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(Refusal, WritesNothing) {
    const refusal_case& c = GetParam();
    put("carte.hymnes", TWO_HYMNS);
    for (const auto& [name, bytes] : c.inputs) {
        put(name, bytes);
    }
    run_result result = hymnes(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("hymnes: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(container(), TWO_HYMNS);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, Refusal, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.title; });

TEST_F(Hymnes, PackRefusesAFileOver2GiBAndWarnsOfWindowsNames) {
    put("huge.mid", "");
    fs::resize_file(work / "huge.mid", 2147483648ull); // sparse: no disk is used
    run_result huge = hymnes({"pack", "-f", "new.hymnes", "huge.mid"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.err.find("huge.mid is over 2147483647 bytes"), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "new.hymnes"));
#if !defined(_WIN32)
    put("CON.mid", AMEN);
    put("x?y.mid", PSALM);
    run_result windows = hymnes({"pack", "-f", "new.hymnes", "CON.mid", "x?y.mid"});
    EXPECT_EQ(windows.status, 0);
    EXPECT_NE(windows.err.find("warning: CON.mid: Windows cannot create"), std::string::npos);
    EXPECT_NE(windows.err.find("warning: x?y.mid: Windows cannot create"), std::string::npos);
    EXPECT_EQ(read_file(work / "new.hymnes"), entry("CON", AMEN) + entry("x?y", PSALM));
#endif
}

TEST_F(Hymnes, PackForceReplacesByRename) {
    put("carte.hymnes", TWO_HYMNS);
    put("Z.mid", AMEN);
    EXPECT_EQ(hymnes({"pack", "--force", "Z.mid"}).status, 0);
    EXPECT_EQ(container(), entry("Z", AMEN));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Hymnes, AddReplacesInPlaceAndAppendsKeepingOldEntriesAsStored) {
    // An old container: a gap of three blanks, a separator of two line feeds.
    std::string odd = std::string("Old\r \t\n") + std::to_string(AMEN.size()) + "\n\n" + AMEN;
    put("carte.hymnes", odd + entry("Amen", AMEN) + entry("Psalm 23", PSALM));
    put("new/Amen.mid", hymn("Amen, corrected"));
    put("new/Gloria.mid", hymn("Gloria"));
    run_result result = hymnes({"add", "new/Gloria.mid", "new/Amen.mid"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(container(), odd + entry("Amen", hymn("Amen, corrected")) + entry("Psalm 23", PSALM) +
                               entry("Gloria", hymn("Gloria")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Hymnes, AddToAContainerThatIsNotThereMakesIt) {
    put("Amen.mid", AMEN);
    EXPECT_EQ(hymnes({"add", "-f", "new.hymnes", "Amen.mid"}).status, 0);
    EXPECT_EQ(read_file(work / "new.hymnes"), entry("Amen", AMEN));
}

TEST_F(Hymnes, RemoveDropsEntriesKeepingTheOthersAsStored) {
    std::string odd = std::string("Old\r\n") + std::to_string(AMEN.size()) + "XY" + AMEN;
    put("carte.hymnes", entry("Amen", AMEN) + odd + entry("Psalm 23", PSALM) + entry("Amen", "2"));
    run_result result = hymnes({"remove", "Amen"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(container(), odd + entry("Psalm 23", PSALM));
    EXPECT_EQ(hymnes({"remove", "Old", "Psalm 23"}).status, 0);
    EXPECT_EQ(container(), "");
}

TEST_F(Hymnes, DryRunSaysWhatAndChangesNothing) {
    put("carte.hymnes", TWO_HYMNS);
    put("Amen.mid", hymn("new"));
    put("Gloria.mid", hymn("Gloria"));
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    for (const row& r : std::vector<row>{
             {{"pack", "--dry-run", "-f", "other.hymnes", "Gloria.mid"},
              "would pack Gloria (" + std::to_string(hymn("Gloria").size()) +
                  " bytes) from Gloria.mid\n"},
             {{"add", "--dry-run", "Amen.mid", "Gloria.mid"},
              "would replace Amen (" + std::to_string(hymn("new").size()) +
                  " bytes) from Amen.mid\nwould append Gloria (" +
                  std::to_string(hymn("Gloria").size()) + " bytes) from Gloria.mid\n"},
             {{"remove", "--dry-run", "Amen"}, "would remove Amen\nwould keep Psalm 23\n"},
         }) {
        run_result result = hymnes(r.args);
        EXPECT_EQ(result.status, 0) << r.args[0] << result.err;
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(container(), TWO_HYMNS);
        EXPECT_FALSE(fs::exists(work / "other.hymnes"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(Hymnes, AddAndRemoveRefuseADamagedContainer) {
    put("Amen.mid", AMEN);
    for (const std::string& damaged :
         {entry("A", AMEN) + entry_declaring("B", "100", "cut"), entry("A", AMEN) + "Bcut",
          entry("A", AMEN) + "B\r\nzz" + AMEN}) {
        put("carte.hymnes", damaged);
        for (const auto& args :
             std::vector<std::vector<std::string>>{{"add", "Amen.mid"}, {"remove", "A"}}) {
            run_result result = hymnes(args);
            EXPECT_EQ(result.status, 1) << args[0];
            EXPECT_NE(result.err.find("is damaged"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("'hymnes check -f carte.hymnes'"), std::string::npos);
            EXPECT_EQ(container(), damaged);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
    }
}

#if !defined(_WIN32)
TEST_F(Hymnes, TheNewContainerKeepsTheOldPermissionsAndLinks) {
    put("real.hymnes", TWO_HYMNS);
    fs::permissions(work / "real.hymnes", fs::perms(0640));
    fs::create_symlink("real.hymnes", work / "carte.hymnes");
    put("Gloria.mid", hymn("Gloria"));
    ASSERT_EQ(hymnes({"add", "Gloria.mid"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(work / "carte.hymnes"));
    EXPECT_EQ(read_file(work / "real.hymnes"), TWO_HYMNS + entry("Gloria", hymn("Gloria")));
    EXPECT_EQ(fs::status(work / "real.hymnes").permissions(), fs::perms(0640));
}

TEST_F(Hymnes, AnInputThatCannotBeReadWholeLeavesTheContainerAlone) {
    // /proc files claim a size of 0 and then give more: the bytes are not the size read.
    put("carte.hymnes", TWO_HYMNS);
    put("Gloria.mid", hymn("Gloria"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pack", "--force", "Gloria.mid", "/proc/self/status"},
             {"add", "Gloria.mid", "/proc/self/status"}}) {
        run_result result = hymnes(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_NE(result.err.find("/proc/self/status could not be read whole"), std::string::npos)
            << result.err;
        EXPECT_EQ(container(), TWO_HYMNS);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A small file system that fills up; mounting needs root, so elsewhere the test is skipped.
class FullDisk : public Hymnes {
  protected:
    void SetUp() override {
        Hymnes::SetUp();
        disk = case_dir / "disk";
        fs::create_directories(disk);
        std::string mount =
            "mount -t tmpfs -o size=4m hymnes-test " + disk.string() + " 2>/dev/null";
        if (std::system(mount.c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            std::system(("umount " + disk.string()).c_str());
        }
        Hymnes::TearDown();
    }
    std::vector<std::string> disk_names() { return names_in(disk); }

    fs::path disk;
    bool mounted = false;
};

TEST_F(FullDisk, PackAndAddLeaveTheOldContainer) {
    write_file(disk / "carte.hymnes", TWO_HYMNS);
    put("big.mid", payload(3 << 20, 7)); // the new container cannot fit beside the old one
    put("more.mid", payload(1 << 20, 8));
    std::string where = (disk / "carte.hymnes").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pack", "--force", "-f", where, "big.mid", "more.mid"},
             {"add", "-f", where, "big.mid", "more.mid"}}) {
        run_result result = hymnes(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("it is as it was"), std::string::npos) << result.err;
        EXPECT_EQ(read_file(disk / "carte.hymnes"), TWO_HYMNS);
        EXPECT_EQ(disk_names(), std::vector<std::string>{"carte.hymnes"});
    }
}

TEST_F(Hymnes, AKillDuringAPackLeavesTheOldContainer) {
    put("carte.hymnes", TWO_HYMNS);
    std::vector<std::string> args{"pack", "--force"};
    for (int i = 0; i < 6; ++i) {
        std::string name = "big" + std::to_string(i) + ".mid";
        put(name, payload(32 << 20, static_cast<unsigned>(i)));
        args.push_back(name);
    }
    for (int signal_number : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        pid_t child =
            launch_tool(HYMNES_FILE_NAME, work, args, case_dir / "stdout", case_dir / "stderr")
                .process;
        // Wait until it writes the new container, then stop it.
        for (int i = 0; i < 20000 && leftovers().empty(); ++i) {
            usleep(100);
        }
        ASSERT_EQ(leftovers().size(), 1u);
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        EXPECT_EQ(container(), TWO_HYMNS);
        std::vector<std::string> left = leftovers();
        if (signal_number == SIGKILL) {
            // No handler runs: the leftover is named as the man page says.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].rfind(".carte.hymnes.tmp-", 0), 0u) << left[0];
            fs::remove(work / left[0]);
        } else {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}
#endif

// --- names and paths beyond the ANSI code page --------------------------------------------

// A relative path with this system's separator, as a user types it.
std::string native(std::string path) {
#if defined(_WIN32)
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
#endif
    return path;
}

// `utf8` in this machine's ANSI code page, which Windows names its narrow files in; none
// when the code page cannot hold it. Elsewhere names are stored as the file names' bytes.
std::optional<std::string> in_ansi_code_page(const std::string& utf8) {
#if defined(_WIN32)
    std::wstring wide = fs::u8path(utf8).wstring();
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                   static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        out.data(), size, nullptr, &lossy);
    if (lossy) {
        return std::nullopt;
    }
    return out;
#else
    return utf8;
#endif
}

// Folders that no single code page holds: Romanian with comma below, Greek, Japanese.
class ForeignFolder : public Hymnes, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignFolder, EveryCommandWorksThere) {
    const std::string folder = GetParam();
    const std::string box = native(folder + "/carte.hymnes");
    put(folder + "/Amen.mid", AMEN);
    put(folder + "/Psalm 23.mid", PSALM);
    run_result packed =
        hymnes({"pack", "-f", box, native(folder + "/Amen.mid"), native(folder + "/Psalm 23.mid")});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(read_file(work / fs::u8path(folder) / "carte.hymnes"), TWO_HYMNS);

    json listed = json::parse(hymnes({"list", "--json", "-f", box}).out);
    EXPECT_EQ(listed["entries"][1]["name"], "Psalm 23");
    run_result checked = hymnes({"check", "-f", box});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "2 entries, 0 with problems\n");

    put(folder + "/out/keep", "");
    run_result extracted = hymnes({"extract", "-f", box, "-C", native(folder + "/out"), "Amen"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(files_left(work / fs::u8path(folder) / "out"),
              (file_map{{"Amen.mid", AMEN}, {"keep", ""}}));

    const std::string GLORIA = hymn("Gloria");
    put(folder + "/Gloria.mid", GLORIA);
    EXPECT_EQ(hymnes({"add", "-f", box, native(folder + "/Gloria.mid")}).status, 0);
    EXPECT_EQ(hymnes({"remove", "-f", box, "Amen"}).status, 0);
    EXPECT_EQ(read_file(work / fs::u8path(folder) / "carte.hymnes"),
              entry("Psalm 23", PSALM) + entry("Gloria", GLORIA));

    // A file named in the folder's own script, which no ANSI code page holds all of: in
    // UTF-8 it goes in, comes out and goes again.
    const std::string own = folder.substr(folder.rfind('/') + 1);
    put(folder + "/" + own + ".mid", AMEN);
    run_result added =
        hymnes({"add", "--names-to", "UTF-8", "-f", box, native(folder + "/" + own + ".mid")});
    ASSERT_EQ(added.status, 0) << added.err;
    json named = json::parse(hymnes({"list", "--json", "--names-from", "UTF-8", "-f", box}).out);
    EXPECT_EQ(named["entries"][2]["name"], own);
    fs::remove_all(work / fs::u8path(folder) / "out");
    put(folder + "/out/keep", "");
    run_result back =
        hymnes({"extract", "--names-from", "UTF-8", "-f", box, "-C", native(folder + "/out"), own});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(files_left(work / fs::u8path(folder) / "out"),
              (file_map{{own + ".mid", AMEN}, {"keep", ""}}));
    EXPECT_EQ(hymnes({"remove", "--names-from", "UTF-8", "-f", box, own}).status, 0);
    EXPECT_EQ(read_file(work / fs::u8path(folder) / "carte.hymnes"),
              entry("Psalm 23", PSALM) + entry("Gloria", GLORIA));

    // A message shows the path as it was given, separators and all.
    const std::string missing = native(folder + "/nowhere/carte.hymnes");
    run_result unread = hymnes({"list", "-f", missing});
    EXPECT_EQ(unread.status, 2);
    EXPECT_EQ(unread.err.rfind("hymnes: cannot read " + missing + ": ", 0), 0u) << unread.err;
}

INSTANTIATE_TEST_SUITE_P(Names, ForeignFolder,
                         ::testing::Values("\xc8\x98tefan Ionescu/C\xc3\xa2nt\xc4\x83ri",
                                           "\xce\x8e\xce\xbc\xce\xbd\xce\xbf\xce\xb9",
                                           "\xe8\xb3\x9b\xe7\xbe\x8e\xe6\xad\x8c"),
                         [](const auto& info) { return identifier(info.param); });

TEST_F(Hymnes, NamesAreStoredAsHymnesExtractGivesThemBack) {
    const std::string first = "\xc3\x8ent\xc3\xa2i"; // "Întâi"
    auto stored = in_ansi_code_page(first);
    if (!stored) {
        GTEST_SKIP() << "this machine's ANSI code page has no \"Întâi\"";
    }
    put(first + ".mid", AMEN);
    ASSERT_EQ(hymnes({"pack", first + ".mid"}).status, 0);
    EXPECT_EQ(container(), entry(*stored, AMEN));
    EXPECT_EQ(json::parse(hymnes({"list", "--json"}).out)["entries"][0]["name"], first);
    EXPECT_NE(hymnes({"list"}).out.find("  " + first + "\n"), std::string::npos);

    // hymnes-extract gives the file back under its own name, and so does extract, by name
    // and by pattern.
    fs::create_directories(work / "back");
    fs::copy_file(work / "carte.hymnes", work / "back" / "carte.hymnes");
    EXPECT_EQ(run(HYMNES_EXTRACT_FILE_NAME, {}, work / "back").status, 0);
    EXPECT_EQ(read_file(work / "back" / fs::u8path(first + ".mid")), AMEN);
    for (const std::string& wanted : {first, std::string("\xc3\x8ent*")}) {
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        run_result one = hymnes({"extract", "-C", "out", wanted});
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(files_left(work / "out"), (file_map{{first + ".mid", AMEN}})) << wanted;
    }
    EXPECT_EQ(hymnes({"remove", first}).status, 0);
    EXPECT_EQ(container(), "");
}

TEST_F(Hymnes, ANameTheCodePageCannotHoldPointsToNamesTo) {
    const std::string name = "\xc8\x98tefan"; // "Ștefan", with a comma below: in no ANSI code page
    put(name + ".mid", AMEN);
    if (in_ansi_code_page(name)) {
#if defined(_WIN32)
        GTEST_SKIP() << "this machine's ANSI code page holds \"Ștefan\"";
#endif
    } else {
        run_result refused = hymnes({"pack", name + ".mid"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(name + ".mid has a name that this system's code page"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("--names-to UTF-8"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(work / "carte.hymnes"));
    }
    // Stored in UTF-8 instead, on every system, and read back the same way.
    ASSERT_EQ(hymnes({"pack", "--names-to", "UTF-8", name + ".mid"}).status, 0);
    EXPECT_EQ(container(), entry(name, AMEN));
    fs::create_directories(work / "out");
    run_result back = hymnes({"extract", "--names-from", "UTF-8", "-C", "out", name});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(files_left(work / "out"), (file_map{{name + ".mid", AMEN}}));
}

// cmd and PowerShell hand wildcards to the program, which expands them as a shell would;
// elsewhere the shell has done so already, and a name with a star is a name.
TEST_F(Hymnes, PackAndAddExpandWildcardsWhereNoShellDoes) {
    put("Amen.mid", AMEN);
    put("Psalm 23.mid", PSALM);
    put("notes.txt", "not a hymn");
    put("more/Gloria.mid", hymn("Gloria"));
#if defined(_WIN32)
    run_result packed = hymnes({"pack", "*.mid"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(container(), TWO_HYMNS);
    ASSERT_EQ(hymnes({"add", native("more/G?oria.mid")}).status, 0);
    EXPECT_EQ(container(), TWO_HYMNS + entry("Gloria", hymn("Gloria")));
    run_result none = hymnes({"pack", "-f", "none.hymnes", "Nothing*.mid"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Nothing*.mid cannot be read"), std::string::npos) << none.err;
#else
    put("*.mid", AMEN);
    run_result packed = hymnes({"pack", "*.mid"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(container(), entry("*", AMEN));
#endif
}

// Names that differ only in case are one file where the file system ignores case.
TEST_F(Hymnes, NamesThatDifferOnlyInCase) {
#if defined(_WIN32)
    const bool one_file = true;
#else
    const bool one_file = false;
#endif
    put("carte.hymnes", entry("Psalm", AMEN) + entry("PSALM", PSALM));
    json checked = json::parse(hymnes({"check", "--json"}).out);
    EXPECT_EQ(checked["entries"][1]["problems"].size(), one_file ? 1u : 0u);
    if (one_file) {
        EXPECT_EQ(checked["entries"][1]["problems"][0]["code"], "duplicate_target");
    }
    run_result extracted = hymnes({"extract"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    if (one_file) {
        EXPECT_EQ(files_left(work), (file_map{{"Psalm.mid", PSALM}}));
        EXPECT_NE(extracted.err.find("warning: entry 2 (PSALM): PSALM.mid is the file of entry 1, "
                                     "which now holds this entry's bytes under the name Psalm.mid"),
                  std::string::npos)
            << extracted.err;
    } else {
        EXPECT_EQ(files_left(work), (file_map{{"Psalm.mid", AMEN}, {"PSALM.mid", PSALM}}));
        EXPECT_EQ(extracted.err, "");
    }

    fs::remove(work / "carte.hymnes");
    put("a/Psalm.mid", AMEN);
    put("b/PSALM.mid", PSALM);
    run_result packed = hymnes({"pack", native("a/Psalm.mid"), native("b/PSALM.mid")});
    EXPECT_EQ(packed.status, one_file ? 1 : 0) << packed.err;
    EXPECT_EQ(fs::exists(work / "carte.hymnes"), !one_file);
    if (one_file) {
        EXPECT_NE(packed.err.find("differs only in case"), std::string::npos) << packed.err;
    }

    // add replaces the entry whose file it would be, in place.
    put("carte.hymnes", entry("Psalm", AMEN) + entry("Amen", AMEN));
    put("psalm.mid", PSALM);
    EXPECT_EQ(hymnes({"add", "psalm.mid"}).status, 0);
    EXPECT_EQ(container(),
              one_file ? entry("psalm", PSALM) + entry("Amen", AMEN)
                       : entry("Psalm", AMEN) + entry("Amen", AMEN) + entry("psalm", PSALM));
}

} // namespace
