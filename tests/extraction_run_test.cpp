// End-to-end table: every row runs the built hymnes-extract in a fresh working directory
// and compares, byte for byte, its standard output, its exit status and the files it left.
#include "fixture_builder.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fixture::entry;
using fixture::entry_declaring;
using fixture::payload;

// --- the tool's messages ---------------------------------------------------------------

// The longest entry name the tool keeps whole.
constexpr std::size_t LONGEST_NAME = 65531;

// Runs a table of cases against the real extraction tool. A row gives the container bytes, the
// directories to prepare and the exact output and files expected; one parameterised test builds a
// working directory from it, starts the tool there and compares what comes out. Rows common to all
// platforms come first, then a set chosen by the platform, and on Linux a separate test fills a
// small mounted disk. The expected output is put together from the message helpers, so the order
// of their calls in a row is the order in which the tool must speak.
const std::string CONTAINER_MISSING = "File carte.hymnes is not in program directory!";
const std::string CONTAINER_END = "End of file was reached!";

// The length is the one the container declares, not the number of bytes written, so a row may
// expect -5 or 10 beside a shorter file. It is a long long so that -2147483648 can be passed as it
// is.
std::string progress(const std::string& target, long long length) {
    return "Preceeding file: " + target + " \t with length " + std::to_string(length) + "\n";
}

// There is no newline at the end: the progress line of the next entry follows directly on the same
// line, and the rows join the two strings without a break.
std::string cannot_create(const std::string& target) {
    return "Target file " + target + " cannot be created";
}

// --- running the tool ------------------------------------------------------------------

using namespace tool_runner;

// This overload hides the one of tool_runner for unqualified calls, so the call inside has to be
// qualified. The tests then need not name the program.
int start_tool(const fs::path& directory, const std::vector<std::string>& args,
               const fs::path& out_file, const fs::path& err_file) {
    return tool_runner::start_tool(HYMNES_EXTRACT_FILE_NAME, directory, args, out_file, err_file);
}

// --- the table -------------------------------------------------------------------------

struct e2e_case {
    // Serves both as the name of the case directory and as the GoogleTest name, so it must be
    // unique within its table and hold only letters, digits and underscores.
    std::string title;
    // An empty string is not the same as none: it makes a file of zero bytes, for which the tool
    // prints nothing, whereas none expects CONTAINER_MISSING.
    std::optional<std::string> container; // none: no carte.hymnes at all
    std::string expected_output;
    // Maps a path relative to the working directory, with forward slashes, to the whole content.
    // The container and bare directories are not listed; the test compares the container on its
    // own.
    std::map<std::string, std::string> expected_files;
    std::vector<std::string> directories = {};                      // made before the run
    std::vector<std::pair<std::string, std::string>> symlinks = {}; // name, target
    std::vector<std::string> args = {};
};

// GoogleTest uses this to print a parameter; without it a failing row would be shown as a dump of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const e2e_case& c) {
    return out << c.title;
}

class ExtractionRun : public ::testing::TestWithParam<e2e_case> {
  protected:
    // Runs once for each instantiation of the suite, not once per row. The process id keeps test
    // programs running at the same time apart, and the first remove_all clears what an earlier
    // process with the same id may have left.
    static void SetUpTestSuite() {
        root = fs::temp_directory_path() / ("hymnes-e2e-" + std::to_string(process_id()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    // Set before the first row runs and only read by the test body.
    static fs::path root;
};

fs::path ExtractionRun::root;

TEST_P(ExtractionRun, OutputAndFilesAreExact) {
    const e2e_case& c = GetParam();
    // Output is captured in case_dir, beside work and not in it, so the capture files cannot be
    // mistaken for files the tool extracted.
    fs::path case_dir = root / c.title;
    fs::path work = case_dir / "work";
    fs::create_directories(work);
    for (const std::string& d : c.directories) {
        fs::create_directories(work / d);
    }
    for (const auto& [name, target] : c.symlinks) {
        fs::create_symlink(target, work / name);
    }
    // With no container nothing is written here, which lets a row put a directory called
    // carte.hymnes in its place.
    if (c.container) {
        write_file(work / "carte.hymnes", *c.container);
    }

    int status = start_tool(work, c.args, case_dir / "stdout", case_dir / "stderr");

    // The status is 0 in all rows, even for a missing container or one cut short; failures show
    // only in the standard output.
    EXPECT_EQ(status, 0);
    // Expected strings use plain newlines, so the captured text is folded first. Extracted files
    // are compared unfolded, since their bytes must not change.
    EXPECT_EQ(fold_line_ends(read_file(case_dir / "stdout")), c.expected_output);
    EXPECT_EQ(read_file(case_dir / "stderr"), "");
    EXPECT_EQ(files_left(work), c.expected_files);
    if (c.container) {
        // The container is only input: its bytes must be the same after the run.
        EXPECT_EQ(read_file(work / "carte.hymnes"), *c.container);
    }
    // Nothing may appear beside the working directory, nor at the root of the file system.
    EXPECT_EQ(names_in(case_dir), (std::vector<std::string>{"stderr", "stdout", "work"}));
    EXPECT_FALSE(fs::exists(fs::path("/hymnes-escape.mid")));
    // This is two levels above work. A name with one step up, such as ../hymnes-escape, would land
    // in case_dir instead and be caught by the listing above.
    EXPECT_FALSE(fs::exists(root / "hymnes-escape.mid"));
}

// An entry whose name is refused, then a good entry that must still come out whole.
e2e_case refused_name_case(const std::string& prefix, const std::string& name,
                           const std::string& existing_directory) {
    // The tool must still step over the three bytes of the refused payload; if it did not, "abc"
    // would run into the next name and after.mid would be missing. The directory is made
    // beforehand so that a name like a/../x cannot fail merely because its parent is absent.
    return {prefix + identifier(name),
            entry(name, "abc") + entry("after", "ok"),
            progress(name + ".mid", 3) + cannot_create(name + ".mid") + progress("after.mid", 2),
            {{"after.mid", "ok"}},
            {existing_directory}};
}

const std::string A512 = payload(512, 1);
const std::string B700 = payload(700, 2);
const std::string BIG = payload(600000, 3);
// The length 11 is given because the text holds a zero byte; without it the string would stop
// after 8 bytes. Text mode on Windows would alter such line ends and could stop at the 0x1a byte.
const std::string CRLF_AND_CTRL_Z("\r\n\x1a\r\r\n\n\x1a\0\xff\x1a", 11);

// Must stay below A512 and B700: objects at namespace scope are initialised in the order of their
// definition.
const std::string TWO_ENTRIES = entry("A", A512) + entry("B", B700);
const std::string TWO_ENTRIES_OUTPUT = progress("A.mid", 512) + progress("B.mid", 700);

std::vector<e2e_case> common_cases() {
    // An entry is a name, CR LF, a decimal length, a two-byte separator and the payload;
    // entry_declaring lets the stated length differ from the payload. In "A\r\nzzxyz" no earlier
    // length exists, so 0 is used, "zz" is taken as the separator, and "xyz" is left as a name
    // without an end, which is dropped silently. "A\r" is different: the name is complete, so
    // A.mid is made empty and the end is reported. A cut payload whose target could not be made
    // gets only the cannot-create message.
    std::vector<e2e_case> cases = {
        {"no_container", std::nullopt, CONTAINER_MISSING, {}},
        {"container_is_a_directory", std::nullopt, CONTAINER_MISSING, {}, {"carte.hymnes"}},
        {"empty_container", "", "", {}},
        {"two_entries", TWO_ENTRIES, TWO_ENTRIES_OUTPUT, {{"A.mid", A512}, {"B.mid", B700}}},
        {"arguments_are_ignored",
         TWO_ENTRIES,
         TWO_ENTRIES_OUTPUT,
         {{"A.mid", A512}, {"B.mid", B700}},
         {},
         {},
         {"--help", "other.hymnes"}},
        {"payload_with_cr_lf_and_ctrl_z",
         entry("bin", CRLF_AND_CTRL_Z),
         progress("bin.mid", 11),
         {{"bin.mid", CRLF_AND_CTRL_Z}}},
        {"payload_larger_than_a_block",
         entry("big", BIG),
         progress("big.mid", 600000),
         {{"big.mid", BIG}}},
        {"zero_length",
         entry("empty", "") + entry("B", "xyz"),
         progress("empty.mid", 0) + progress("B.mid", 3),
         {{"empty.mid", ""}, {"B.mid", "xyz"}}},
        {"negative_length",
         entry_declaring("neg", "-5", "") + entry("B", "xyz"),
         progress("neg.mid", -5) + progress("B.mid", 3),
         {{"neg.mid", ""}, {"B.mid", "xyz"}}},
        // "zz" is no number: B reuses A's length, and "zz" serves as its separator pair.
        {"unreadable_length_reuses_the_previous_one",
         entry("A", "abc") + "B\r\nzzxyz",
         progress("A.mid", 3) + progress("B.mid", 3),
         {{"A.mid", "abc"}, {"B.mid", "xyz"}}},
        {"unreadable_first_length_is_zero", "A\r\nzzxyz", progress("A.mid", 0), {{"A.mid", ""}}},
        {"zero_byte_ends_the_name",
         entry(std::string("a\0b", 3), "xyz"),
         progress("a.mid", 3),
         {{"a.mid", "xyz"}}},
        {"empty_name", entry("", "xyz"), progress(".mid", 3), {{".mid", "xyz"}}},
        {"same_name_twice_keeps_the_second",
         entry("A", "first") + entry("A", "second"),
         progress("A.mid", 5) + progress("A.mid", 6),
         {{"A.mid", "second"}}},
        {"existing_subdirectory",
         entry("sub/x", "abc"),
         progress("sub/x.mid", 3),
         {{"sub/x.mid", "abc"}},
         {"sub"}},
        {"missing_parent_then_good_entry",
         entry("missing/x", "abc") + entry("B", "xyz"),
         progress("missing/x.mid", 3) + cannot_create("missing/x.mid") + progress("B.mid", 3),
         {{"B.mid", "xyz"}}},
        {"directory_in_the_way_then_good_entry",
         entry("d", "abc") + entry("B", "xyz"),
         progress("d.mid", 3) + cannot_create("d.mid") + progress("B.mid", 3),
         {{"B.mid", "xyz"}},
         {"d.mid"}},
        {"payload_cut_short",
         entry_declaring("A", "10", "abcd"),
         progress("A.mid", 10) + CONTAINER_END,
         {{"A.mid", "abcd"}}},
        {"payload_cut_short_after_a_good_entry",
         entry("A", "abc") + entry_declaring("B", "10", "xy"),
         progress("A.mid", 3) + progress("B.mid", 10) + CONTAINER_END,
         {{"A.mid", "abc"}, {"B.mid", "xy"}}},
        {"container_ends_after_a_name",
         "A\r",
         progress("A.mid", 0) + CONTAINER_END,
         {{"A.mid", ""}}},
        {"cut_short_where_no_target_could_be_made",
         entry_declaring("missing/x", "10", "ab"),
         progress("missing/x.mid", 10) + cannot_create("missing/x.mid"),
         {}},
        {"name_cut_off_by_the_end",
         entry("A", "abc") + "B",
         progress("A.mid", 3),
         {{"A.mid", "abc"}}},
        {"length_above_int32_saturates",
         entry_declaring("A", "99999999999", "abc"),
         progress("A.mid", 2147483647) + CONTAINER_END,
         {{"A.mid", "abc"}}},
        {"length_below_int32_saturates",
         entry_declaring("A", "-99999999999", "") + entry("B", "xyz"),
         progress("A.mid", -2147483648LL) + progress("B.mid", 3),
         {{"A.mid", ""}, {"B.mid", "xyz"}}},
    };

    // Containers whose last payload ends exactly at a block boundary of the file end silently;
    // one byte fewer is a container cut short.
    for (std::size_t total : {4096u, 65536u, 262144u, 524289u}) {
        // Sizes the payload so that the whole container has exactly total bytes: for 4096 the
        // header is 8 + 4 = 12 bytes and the payload 4084. The digits of total stand in for those
        // of the payload length, so a new size must have the same number of digits in both; 1005
        // would give a payload of 993 and a container of 1004 bytes.
        std::size_t header = std::string("edge\r\n\r\n").size() + std::to_string(total).size();
        std::string data = payload(total - header, static_cast<unsigned>(total));
        std::string id = std::to_string(total);
        cases.push_back({"payload_ends_at_end_of_file_" + id,
                         entry("edge", data),
                         progress("edge.mid", static_cast<long long>(data.size())),
                         {{"edge.mid", data}}});
        // For 4096 the file has 4095 bytes: the tool announces 4084, writes the 4083 it finds and
        // then reports the end.
        cases.push_back({"payload_one_byte_short_" + id,
                         entry("edge", data).substr(0, total - 1),
                         progress("edge.mid", static_cast<long long>(data.size())) + CONTAINER_END,
                         {{"edge.mid", data.substr(0, data.size() - 1)}}});
    }

    // The entry carries one byte more than this, 65532 in all. The messages show the name cut to
    // 65531, and the entry after it must still be read from the right place.
    std::string long_name(LONGEST_NAME, 'n');
    cases.push_back(
        {"overlong_name_is_cut_and_skipped",
         entry(long_name + "n", "abc") + entry("B", "xyz"),
         progress(long_name + ".mid", 3) + cannot_create(long_name + ".mid") + progress("B.mid", 3),
         {{"B.mid", "xyz"}}});

    // Names that would leave the working directory; "a" exists, so only the rule refuses them.
    for (std::string name :
         {"../hymnes-escape", "/hymnes-escape", "\\hymnes-escape", "C:hymnes-escape",
          "c:/hymnes-escape", "a/../../hymnes-escape", "a\\..\\..\\hymnes-escape",
          "a/../hymnes-escape", "a\\..\\hymnes-escape", "a/..\\..\\hymnes-escape"}) {
        // Some of these, such as a/../hymnes-escape, would end up inside the working directory
        // again and are refused all the same: a ".." part is enough, wherever the path leads.
        cases.push_back(refused_name_case("unsafe_name_", name, "a"));
    }
    return cases;
}

// The lambda makes the title the last part of the test name, so a single row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Common, ExtractionRun, ::testing::ValuesIn(common_cases()),
                         [](const auto& info) { return info.param.title; });

#if !defined(_WIN32)
std::vector<e2e_case> posix_cases() {
    // In the first row "sub" exists, so a tool that split at the backslash would succeed and leave
    // sub/x.mid, which the file comparison would show. The colon in "ab:c" is accepted although
    // "C:hymnes-escape" is refused in the common table: only a single letter before it is treated
    // as a drive.
    return {
        // Both separators count in the rule, but on POSIX a backslash is an ordinary byte.
        {"backslash_is_an_ordinary_byte",
         entry("sub\\x", "abc"),
         progress("sub\\x.mid", 3),
         {{"sub\\x.mid", "abc"}},
         {"sub"}},
        {"name_bytes_are_kept_as_they_are",
         entry("\xff\xfe psaume\n", "abc"),
         progress("\xff\xfe psaume\n.mid", 3),
         {{"\xff\xfe psaume\n.mid", "abc"}}},
        {"device_names_are_ordinary_names",
         entry("CON", "abc") + entry("ab:c", "xyz"),
         progress("CON.mid", 3) + progress("ab:c.mid", 3),
         {{"CON.mid", "abc"}, {"ab:c.mid", "xyz"}}},
    };
}

#if defined(__linux__)
// A write error (a full disk) is told as a file that cannot be created; the part written stays,
// as it always has, and the run goes on with the next entry.
TEST(ExtractionRunOnAFullDisk, TellsTheFileAndGoesOn) {
    fs::path case_dir = fs::temp_directory_path() / ("hymnes-full-" + std::to_string(process_id()));
    fs::remove_all(case_dir);
    fs::path work = case_dir / "work";
    fs::create_directories(work);
    {
        // The mount must have room for the container, a little over 100 KiB, but not for a second
        // copy of its payload. The inner block ends the life of the mount object before case_dir
        // is removed.
        test_mount full = test_mount::tmpfs(work, 160);
        if (!full.refusal().empty()) {
            fs::remove_all(case_dir);
            // Where the mount is refused the test is skipped, not failed, after its directory has
            // been cleared.
            GTEST_SKIP() << full.refusal();
        }
        std::string data = payload(100 * 1024, 4);
        write_file(work / "carte.hymnes", entry("x", data) + entry("B", "xyz"));
        // The captured output lies outside the mount, so the full disk cannot cut the messages
        // short.
        int status = start_tool(work, {}, case_dir / "stdout", case_dir / "stderr");
        EXPECT_EQ(status, 0);
        // B.mid fails as well, though it needs only three bytes, because the part of x.mid already
        // written stays and keeps the disk full.
        EXPECT_EQ(read_file(case_dir / "stdout"),
                  progress("x.mid", 100 * 1024) + cannot_create("x.mid") + progress("B.mid", 3) +
                      cannot_create("B.mid"));
        std::string written = read_file(work / "x.mid");
        // Shows that the disk really ran out; the next check then requires the part left behind to
        // be an unaltered beginning of the payload.
        EXPECT_LT(written.size(), data.size());
        EXPECT_EQ(written, data.substr(0, written.size()));
    }
    fs::remove_all(case_dir);
}
#endif

INSTANTIATE_TEST_SUITE_P(Posix, ExtractionRun, ::testing::ValuesIn(posix_cases()),
                         [](const auto& info) { return info.param.title; });
#else
std::vector<e2e_case> windows_cases() {
    // The message keeps the backslash as it stands in the container, while the file is found under
    // sub with a forward slash in its key.
    std::vector<e2e_case> cases = {
        {"backslash_separates_directories",
         entry("sub\\x", "abc"),
         progress("sub\\x.mid", 3),
         {{"sub/x.mid", "abc"}},
         {"sub"}},
    };
    // Names Windows would turn into a device or refuse or alter; each is followed by a good entry.
    for (std::string name :
         {"CON", "nul", "Aux", "prn", "com1", "LPT9", "CON.txt", "con .x", "sub/NUL", "conout$",
          "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "tab\tname", "sub./x"}) {
        // "sub" is made for all of these, but matters for "sub/NUL" and "sub./x": Windows drops a
        // trailing dot, so without the refusal the latter would open the existing directory.
        cases.push_back(refused_name_case("windows_refuses_", name, "sub"));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Windows, ExtractionRun, ::testing::ValuesIn(windows_cases()),
                         [](const auto& info) { return info.param.title; });
#endif

} // namespace
