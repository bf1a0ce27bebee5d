// End-to-end rows for hymnes extract; the rows that run hymnes-extract too show that the two
// never disagree about what a container holds.
#include "hymnes_fixture.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace {

// --- agreement with hymnes-extract ---------------------------------------------------------

struct damaged_case {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and no two rows may share one.
    std::string title;
    std::string container;
};

// Googletest prints a parameter with this. The title tells more than a dump of the container's
// bytes would.
std::ostream& operator<<(std::ostream& out, const damaged_case& c) {
    return out << c.title;
}

// The table holds no expected results, as the test takes them from what hymnes-extract does with
// the same bytes. A new row therefore needs only a title and a container. In odd_gap_and_separator
// the gap after the CR is a space, a tab and a line feed, the length is 3, the two separator bytes
// are XY and the payload is abc.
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
    // Signed, since a container can declare a length such as -5.
    long long length;
    bool refused;
};

// Works from marker to marker and not line by line, because the refusal message ends without a
// line feed and the next progress message follows it on the same line. The misspelt marker is what
// the program prints and must stay as it is.
std::vector<extract_line> parse_extract_output(const std::string& output) {
    const std::string PROGRESS = "Preceeding file: ", WITH = " \t with length ";
    std::vector<extract_line> parsed;
    // The loop has no step of its own: the last statement of its body moves on to the next marker.
    // Output without a marker gives an empty list.
    for (std::size_t at = output.find(PROGRESS); at != std::string::npos;) {
        std::size_t with = output.find(WITH, at);
        // Searched from the length on, so that a line feed inside a name does not end the entry
        // early.
        std::size_t end = output.find('\n', with);
        std::size_t next = output.find(PROGRESS, end);
        // What stands between this entry's line and the next marker, or up to the end of the
        // output after the last entry. With the line feed at 40 and the next marker at 64 that is
        // the 23 characters from 41 on.
        std::string rest =
            output.substr(end + 1, next == std::string::npos ? next : next - end - 1);
        parsed.push_back({output.substr(at + PROGRESS.size(), with - at - PROGRESS.size()),
                          std::stoll(output.substr(with + WITH.size(), end - with - WITH.size())),
                          rest.rfind("Target file ", 0) == 0});
        at = next;
    }
    return parsed;
}

// Hymnes is already a test fixture, so only the parameter interface is added. TestWithParam would
// bring in a second Test base.
class Agreement : public Hymnes, public ::testing::WithParamInterface<damaged_case> {};

// Both programs extract the same bytes, each in a folder of its own, and must leave the same
// files. Then each entry of the JSON list is held against the line that hymnes-extract printed for
// it.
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
    // files_left leaves the container out of its map, so its bytes are compared here: extraction
    // must not change them.
    EXPECT_EQ(read_file(by_hymnes / "carte.hymnes"), c.container);

    run_result listed = hymnes_in(by_hymnes, {"list", "--json"});
    // Unlike extract, list ends with 0 for damaged containers too. Without its JSON there is
    // nothing to compare, hence the ASSERT.
    ASSERT_EQ(listed.status, 0) << listed.err;
    json entries = json::parse(listed.out)["entries"];
    std::vector<extract_line> expected = parse_extract_output(old.out);
    // The loop indexes both lists by the same i, so their sizes must agree before it starts.
    ASSERT_EQ(entries.size(), expected.size()) << old.out;
    file_map files = files_left(by_extract);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const json& e = entries[i];
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        std::string name;
        // Two hex digits make one byte: "41" gives A. The name is rebuilt from name_hex because
        // that has the stored bytes, which need not be text that JSON can hold.
        for (std::size_t k = 0; k < e["name_hex"].get<std::string>().size(); k += 2) {
            name += static_cast<char>(
                std::stoi(e["name_hex"].get<std::string>().substr(k, 2), nullptr, 16));
        }
        EXPECT_EQ(e["index"], i + 1);
        EXPECT_EQ(name + ".mid", expected[i].target);
        EXPECT_EQ(e["length"], expected[i].length);
        EXPECT_EQ(e["target"].is_null(), expected[i].refused);
        // Of two entries with one target, the file left is the later one's. In same_name_twice it
        // holds the 6 bytes of "second", which say nothing about the 5 of "first", so only the
        // last entry of a name is compared with its file.
        bool replaced_later = false;
        for (std::size_t k = i + 1; k < expected.size(); ++k) {
            replaced_later = replaced_later || expected[k].target == expected[i].target;
        }
        if (!expected[i].refused && !replaced_later) {
            EXPECT_EQ(e["target"], expected[i].target);
            // The declared length and the stored bytes can differ: in payload_cut_short, B
            // declares 10 and the container ends after 4.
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

// --- extract ------------------------------------------------------------------------------

TEST_F(Hymnes, ExtractIntoAFolderNeverWritesOutsideIt) {
    put("carte.hymnes", entry("Amen", AMEN) + entry("../escape", "x") + entry("sub/../../up", "y") +
                            entry("/abs", "z") + entry("Psalm 23", PSALM));
    // With out/sub in place, the path out/sub/../../up.mid can be resolved by the system. Were the
    // folder missing, opening that path could fail for this reason alone, and the row would show
    // nothing about the refusal.
    fs::create_directories(work / "out" / "sub");
    run_result result = hymnes({"extract", "-C", "out", "-v"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Amen.mid\nPsalm 23.mid\n");
    // The map is of all of work, so it also shows that nothing landed one level above out, where
    // ../escape and sub/../../up lead.
    EXPECT_EQ(files_left(work), (file_map{{"out/Amen.mid", AMEN}, {"out/Psalm 23.mid", PSALM}}));
    EXPECT_NE(result.err.find("hymnes: entry 2 (../escape): "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("hymnes: entry 4 (/abs): "), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(case_dir / "escape.mid"));
    EXPECT_FALSE(fs::exists(case_dir / "up.mid"));

    // Entries that are not selected are not complained about: with only Amen chosen, the same
    // container gives status 0 and no message.
    run_result clean = hymnes({"extract", "-f", "carte.hymnes", "-C", "out", "Amen"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

// Windows' wide functions take paths of 260 units and more only in their \\?\ form.
TEST_F(Hymnes, ExtractIntoAFolderWhoseFilesHaveLongPaths) {
    // The path below work has 90 + 1 + 90 + 1 + 204 = 386 characters, well over 260, while each
    // single name stays below the 255 that file systems commonly allow.
    const std::string name(200, 'h');
    const std::string folder = std::string(90, 'a') + "/" + std::string(90, 'b');
    put("carte.hymnes", entry(name, AMEN));
    run_result result = hymnes({"extract", "-C", folder});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    fs::path written = fs::absolute(work / fs::u8path(folder) / fs::u8path(name + ".mid"));
#if defined(_WIN32)
    // Neither can the tests' own file functions: the fixture cleans only what is left.
    std::wstring file = L"\\\\?\\" + written.make_preferred().wstring();
    EXPECT_EQ(read_file(fs::path(file)), AMEN);
    DeleteFileW(file.c_str());
    // Goes from the inner folder to the outer one, cutting the last name off the path each time,
    // since RemoveDirectoryW removes only empty folders.
    for (int up = 0; up < 2; ++up) {
        file.resize(file.rfind(L'\\'));
        RemoveDirectoryW(file.c_str());
    }
#else
    EXPECT_EQ(read_file(written), AMEN);
#endif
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
    // Read as a pattern, "Psalm [1]" would match "Psalm 1", which is not in the container. That it
    // selects its entry shows that an exact name goes before the pattern.
    for (const row& r : std::vector<row>{
             {{"Amen"}, {"Amen.mid"}, 0, ""},
             {{"Psalm*"}, {"Psalm 23.mid", "Psalm 100.mid", "Psalm [1].mid"}, 0, ""},
             {{"Psalm [1]"}, {"Psalm [1].mid"}, 0, ""}, // an exact name with pattern characters
             {{"?men", "Psalm 1[0-9]0"}, {"Amen.mid", "Psalm 100.mid"}, 0, ""},
             {{"Amen", "Hymn*"}, {"Amen.mid"}, 1, "hymnes: no entry matches Hymn*\n"},
         }) {
        // Files of the row before would otherwise be counted as this row's.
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
    // These are the bytes that a text-mode stream on Windows would change or stop at, the line
    // feed and 0x1a, with a zero byte and a byte that is not UTF-8. The length 6 is given because
    // of the zero byte.
    std::string binary("\r\n\x1a\0\xff\r", 6);
    put("carte.hymnes", entry("Amen", AMEN) + entry("bin", binary) + entry("Psalm 23", PSALM));
    run_result one = hymnes({"extract", "-p", "bin"});
    EXPECT_EQ(one.status, 0);
    // Compares the file that the output went to, byte for byte.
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
    // The payload would clear the screen and set the window's title if a terminal got to see it.
    put("carte.hymnes", entry("bin", "\x1b[2J\x1b]0;owned\x07"));
    // script runs the command on a terminal of its own and, with -e, ends with the command's
    // status. Its own log goes to /dev/null, and what the terminal showed goes through its
    // standard output into the file typescript.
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
    // A file left alone at the user's wish is no failure, so the status is 0, although the message
    // is given without -v.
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
    // The encoding's name is taken in lower case as well.
    json listed = json::parse(hymnes({"list", "--json", "--names-from", "cp1250"}).out);
    EXPECT_EQ(listed["entries"][0]["name"], "C\xc3\xa2nt\xc4\x83ri");
    // name_hex keeps the stored bytes whatever the encoding, while name and target are converted.
    EXPECT_EQ(listed["entries"][0]["name_hex"], hex("C\xe2nt\xe3ri"));
    EXPECT_EQ(listed["entries"][0]["target"], "C\xc3\xa2nt\xc4\x83ri.mid");

    for (const char* command : {"extract", "list"}) {
        run_result unknown = hymnes({command, "--names-from", "NO-SUCH-CODE-PAGE"});
        // Status 2 is for a command that cannot be carried out as given. Trouble with single
        // entries gives 1.
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.err, "hymnes: unknown encoding 'NO-SUCH-CODE-PAGE' for --names-from\n");
    }
}

TEST_F(Hymnes, ANameThatDoesNotConvertIsReportedAndSkipped) {
    // Bytes that are not UTF-8; and, where iconv has no mapping for it, 0x98 in CP1250
    // (Windows maps it to a control character).
    struct row {
        const char* encoding;
        std::string name;
    };
    // The byte 0xff does not occur in UTF-8 at all, so this row holds on each platform.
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
        // The message is matched only up to \x, as the hex digits after it differ from row to row.
        EXPECT_NE(result.err.find("entry 1 (bad\\x"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("the name is not valid in the encoding"), std::string::npos);
        json listed = json::parse(hymnes({"list", "--json", "--names-from", r.encoding}).out);
        // list has no target for such an entry but still gives its bytes, so that it can be told
        // apart.
        EXPECT_TRUE(listed["entries"][0]["target"].is_null());
        EXPECT_EQ(listed["entries"][0]["name_hex"], hex(r.name));
    }
}

TEST_F(Hymnes, ExtractMakesAMissingFolderWithItsParents) {
    put("carte.hymnes", TWO_HYMNS);
    put("a file", "mine");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string error;
        std::string made; // where the files are, or "" when nothing may be written
    };
    for (const row& r : std::vector<row>{
             {{"-C", "new/deeper"}, 0, "", "new/deeper"},
             {{"-C", "again/deeper", "-v"},
              0,
              "hymnes: made the folder again/deeper\n",
              "again/deeper"},
             {{"-C", "a file"},
              2,
              "hymnes: a file is a file, not a folder: give -C a folder to extract into\n",
              ""},
             {{"-C", "a file/below"},
              2,
              "hymnes: cannot make the folder a file/below: Not a directory\n",
              ""},
             {{"-C", "nowhere", "-p"}, 0, "", ""}, // -p writes no file: -C does not matter
         }) {
        std::vector<std::string> args{"extract"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_result result = hymnes(args);
        EXPECT_EQ(result.status, r.status) << r.args[1];
        EXPECT_EQ(result.err, r.error) << r.args[1];
        // The file "a file" must survive each row, also those that name it as the folder or as a
        // parent of it.
        file_map expected{{"a file", "mine"}};
        if (!r.made.empty()) {
            expected[r.made + "/Amen.mid"] = AMEN;
            expected[r.made + "/Psalm 23.mid"] = PSALM;
        }
        EXPECT_EQ(files_left(work), expected) << r.args[1];
        if (!r.made.empty()) {
            // Removes the topmost folder that the row made, "new" for new/deeper, so that the next
            // row starts without it.
            fs::remove_all(work / fs::path(r.made).begin()->string());
        }
    }
    EXPECT_FALSE(fs::exists(work / "nowhere"));
}

// --- what stands at the target name ---------------------------------------------------------

// The folder extracted into, and one beside it that no extraction may touch.
struct target_places {
    fs::path folder;
    fs::path outside;
};

// One thing that can stand where an entry is to be written, and what each program must leave
// there. The test sets a row up twice, once for each program, so setup must depend on nothing but
// the places it is given.
struct target_state {
    std::string title;
    std::string entry_name; // the entry before "B", whose target is set up
    std::function<void(const target_places&)> setup;
    // The maps hold files only, so a folder or a link to a folder at the target gives an empty
    // map.
    file_map by_extract; // what the folder holds afterwards, "B.mid" aside
    file_map by_hymnes;
    // Such an entry gives a message and, from hymnes, status 1. The entry "B" after it must still
    // be extracted.
    bool refused;                            // the entry cannot be created
    bool outside_written_by_extract = false; // through a hard link: written in place
};

std::ostream& operator<<(std::ostream& out, const target_state& c) {
    return out << c.title;
}

// Nine bytes long, a number that the expected output of hymnes-extract spells out below: change
// both together.
const std::string NEW_BYTES = "new bytes";
const std::string PRECIOUS = "precious";

std::vector<target_state> target_states() {
    std::vector<target_state> states = {
        {"missing",
         "Amen",
         [](const target_places&) {},
         {{"Amen.mid", NEW_BYTES}},
         {{"Amen.mid", NEW_BYTES}},
         false},
        {"regular_file",
         "Amen",
         [](const target_places& p) {
             // Longer than the new bytes, so that a file written in place without being cut would
             // show its old tail.
             write_file(p.folder / "Amen.mid", "an older, longer file");
             // With the usual umask of 022 a new file gets 0644. The mode 0600 set here therefore
             // tells a file written in place from one that was replaced.
             fs::permissions(p.folder / "Amen.mid", fs::perms::owner_read | fs::perms::owner_write);
         },
         {{"Amen.mid", NEW_BYTES}},
         {{"Amen.mid", NEW_BYTES}},
         false},
        {"folder_at_the_target",
         "Amen",
         [](const target_places& p) { fs::create_directories(p.folder / "Amen.mid"); },
         {},
         {},
         true},
    };
#if !defined(_WIN32)
    // Each of these would lead a careless write elsewhere or hold it up. Opening the pipe of the
    // last row for writing would wait for a reader that does not come, so it has to be replaced
    // without being opened.
    std::vector<target_state> links = {
        {"link_to_a_file_outside",
         "Amen",
         [](const target_places& p) {
             // A relative link is resolved from the folder it lies in, so from d this reaches the
             // folder outside beside it.
             fs::create_symlink("../outside/victim.txt", p.folder / "Amen.mid");
         },
         {{"Amen.mid", NEW_BYTES}},
         {{"Amen.mid", NEW_BYTES}},
         false},
        {"link_to_nothing_yet",
         "Amen",
         [](const target_places& p) {
             // The link's target does not exist. Opening the link to create a file would make that
             // file outside.
             fs::create_symlink("../outside/made-through-the-link", p.folder / "Amen.mid");
         },
         {{"Amen.mid", NEW_BYTES}},
         {{"Amen.mid", NEW_BYTES}},
         false},
        {"hard_link",
         "Amen",
         [](const target_places& p) {
             // Both names stand for one file. Writing in place changes victim.txt too, whereas
             // putting a new file under the name Amen.mid leaves victim.txt alone.
             fs::create_hard_link(p.outside / "victim.txt", p.folder / "Amen.mid");
         },
         {{"Amen.mid", NEW_BYTES}},
         {{"Amen.mid", NEW_BYTES}},
         false,
         true},
        {"subfolder_is_a_link",
         "hymns/Amen",
         [](const target_places& p) {
             fs::create_directory_symlink("../outside", p.folder / "hymns");
         },
         {},
         {},
         true},
        {"subfolder_is_a_link_further_down",
         "hymns/old/Amen",
         [](const target_places& p) {
             // Here hymns is a real folder and only the next step is a link, so checking the first
             // folder of the path is not enough. The link lies one level deeper and needs one more
             // "..".
             fs::create_directories(p.folder / "hymns");
             fs::create_directory_symlink("../../outside", p.folder / "hymns" / "old");
         },
         {},
         {},
         true},
        {"pipe_at_the_target",
         "Amen",
         [](const target_places& p) { mkfifo((p.folder / "Amen.mid").c_str(), 0644); },
         {{"Amen.mid", NEW_BYTES}},
         {{"Amen.mid", NEW_BYTES}},
         false},
    };
    states.insert(states.end(), links.begin(), links.end());
#else
    // File names on Windows do not usually differ by case, so the older file is the target. It
    // keeps its spelling and gets the new bytes.
    states.push_back({"file_in_other_case",
                      "Amen",
                      [](const target_places& p) { write_file(p.folder / "AMEN.MID", "older"); },
                      {{"AMEN.MID", NEW_BYTES}},
                      {{"AMEN.MID", NEW_BYTES}},
                      false});
#endif
    return states;
}

class TargetState : public Hymnes, public ::testing::WithParamInterface<target_state> {
  protected:
    // Sets the row up afresh; the mode of a regular file at the target, if there is one.
    std::optional<fs::perms> prepare(const target_places& places) {
        // Starts from nothing, since the run of the other program has changed both folders.
        fs::remove_all(work);
        fs::create_directories(places.folder);
        // An empty folder, which files_left does not show but names_in does.
        fs::create_directories(places.outside / "dir");
        write_file(places.outside / "victim.txt", PRECIOUS);
        write_file(places.folder / "carte.hymnes",
                   entry(GetParam().entry_name, NEW_BYTES) + entry("B", "b"));
        GetParam().setup(places);
        // symlink_status looks at the link itself. With status, a link to victim.txt would pass
        // for a regular file.
        fs::file_status status = fs::symlink_status(places.folder / "Amen.mid");
        // The order matters, as hard_link_count throws where nothing stands. A count above 1 is
        // the hard_link row, whose mode is not compared.
        if (fs::is_regular_file(status) && fs::hard_link_count(places.folder / "Amen.mid") == 1) {
            return status.permissions();
        }
        return std::nullopt;
    }
};

TEST_P(TargetState, NothingIsWrittenThroughWhatStandsThere) {
    const target_state& c = GetParam();
    target_places places{work / "d", work / "outside"};
    std::string target = c.entry_name + ".mid";
    for (bool by_extract : {true, false}) {
        SCOPED_TRACE(by_extract ? "hymnes-extract" : "hymnes extract");
        std::optional<fs::perms> old_mode = prepare(places);
        file_map outside_before = files_left(places.outside);
        run_result result = by_extract ? run(HYMNES_EXTRACT_FILE_NAME, {}, places.folder)
                                       : hymnes({"extract", "-f", "d/carte.hymnes", "-C", "d"});
        if (by_extract) {
            // The refusal ends without a line feed, so the line for B follows directly on it. The
            // 9 is the size of NEW_BYTES, and the 1 that of "b".
            std::string expected =
                "Preceeding file: " + target + " \t with length 9\n" +
                (c.refused ? "Target file " + target + " cannot be created" : "") +
                "Preceeding file: B.mid \t with length 1\n";
            EXPECT_EQ(result.out, expected);
        } else {
            EXPECT_EQ(result.status, c.refused ? 1 : 0) << result.err;
            EXPECT_EQ(result.err.find(target + " cannot be created") != std::string::npos,
                      c.refused)
                << result.err;
        }
        file_map expected = by_extract ? c.by_extract : c.by_hymnes;
        // Added to a copy, as the parameter is shared by both rounds.
        expected["B.mid"] = "b";
        EXPECT_EQ(files_left(places.folder), expected); // no temporary file either
        file_map outside_after = outside_before;
        if (by_extract && c.outside_written_by_extract) {
            outside_after["victim.txt"] = NEW_BYTES;
        }
        EXPECT_EQ(files_left(places.outside), outside_after);
        // Also catches what has no entry in files_left's map, such as a new empty folder or a
        // link.
        EXPECT_EQ(names_in(places.outside), (std::vector<std::string>{"dir", "victim.txt"}));
        if (old_mode) {
            // In place the file keeps its mode; replaced, it has a new file's.
#if !defined(_WIN32)
            mode_t mask = umask(0);
            // umask can be read only by setting it, so the old mask is put back at once. With 022,
            // 0666 becomes 0644.
            umask(mask);
            auto fresh = static_cast<fs::perms>(0666 & ~mask);
#else
            // B.mid was newly made in the same run, so its permissions are those of a new file.
            fs::perms fresh = fs::status(places.folder / "B.mid").permissions();
#endif
            EXPECT_EQ(fs::status(places.folder / "Amen.mid").permissions(),
                      by_extract ? *old_mode : fresh);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetState, ::testing::ValuesIn(target_states()),
                         [](const auto& info) { return info.param.title; });

#if defined(__linux__)
// --- a folder that takes no more files -----------------------------------------------------

TEST_F(Hymnes, ExtractIntoAFullFolderKeepsTheOldFileAndLeavesNoTemporary) {
    fs::create_directories(work / "d");
    // Mounted before the old file is put there: a file written earlier would be hidden below the
    // mount. The mount is too small for Amen's 200 KiB. Where mounting is refused, the test is
    // skipped.
    test_mount full = test_mount::tmpfs(work / "d", 64);
    if (!full.refusal().empty()) {
        GTEST_SKIP() << full.refusal();
    }
    put("d/Amen.mid", "the old file");
    put("carte.hymnes", entry("Amen", payload(200 * 1024)) + entry("B", "b") + entry("C", "c"));
    run_result result = hymnes({"extract", "-C", "d"});
    // A full folder ends the whole extraction, so B and C are not tried, although they are only a
    // byte each.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "hymnes: entry 1 (Amen): Amen.mid cannot be written in d: No space left "
                          "on device (free some space, or choose another folder with -C); "
                          "extraction stopped\n");
    EXPECT_EQ(files_left(work / "d"), (file_map{{"Amen.mid", "the old file"}}));
}

TEST_F(Hymnes, ExtractIntoAFolderThatRefusesNewFilesSaysItOnce) {
    put("carte.hymnes", entry("Amen", AMEN) + entry("sub/Psalm 23", PSALM) + entry("Gloria", "g"));
    // Both folders get their files before they are mounted read-only, as nothing can be put there
    // afterwards.
    put("ro/kept.mid", "kept");
    put("d/sub/kept.mid", "kept");
    test_mount whole = test_mount::read_only(work / "ro");
    test_mount sub = test_mount::read_only(work / "d" / "sub");
    if (!whole.refusal().empty() || !sub.refusal().empty()) {
        GTEST_SKIP() << whole.refusal() << sub.refusal();
    }
    // Each of the three entries would fail for the same reason, so the first message is also the
    // last.
    run_result refused = hymnes({"extract", "-C", "ro"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "hymnes: entry 1 (Amen): cannot create files in ro: Read-only file "
                           "system (choose another folder with -C); extraction stopped\n");
    EXPECT_EQ(files_left(work / "ro"), (file_map{{"kept.mid", "kept"}}));

    // A folder of an entry's name that refuses it refuses that entry alone.
    run_result partly = hymnes({"extract", "-C", "d"});
    EXPECT_EQ(partly.status, 1);
    EXPECT_EQ(partly.err, "hymnes: entry 2 (sub/Psalm 23): sub/Psalm 23.mid cannot be created: "
                          "Read-only file system\n");
    EXPECT_EQ(files_left(work / "d"),
              (file_map{{"Amen.mid", AMEN}, {"Gloria.mid", "g"}, {"sub/kept.mid", "kept"}}));
}

// --- interrupted -----------------------------------------------------------------------------

// A signal while a large entry is being written, from a container that arrives through a pipe
// as slowly as the test likes: neither the file nor its temporary name may remain.
TEST_F(Hymnes, ASignalDuringALargeEntryLeavesNoPartOfIt) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove_all(work);
        fs::create_directories(work / "d");
        put("d/Replaced.mid", "the old file");
        fs::path pipe = case_dir / "pipe";
        fs::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // An ignored signal stays ignored in a program that is started, and a test run in the
        // background may have been given SIGINT or SIGHUP that way. The tool would then outlive
        // the signal.
        std::signal(signal_number, SIG_DFL); // as a user's shell leaves it
        // The tool must be started before the pipe is opened below, because opening a pipe for
        // writing waits until its other end is open for reading.
        running_tool tool = launch_tool(HYMNES_FILE_NAME, work, {"extract", "-f", "-", "-C", "d"},
                                        case_dir / "stdout", case_dir / "stderr", pipe);
        int feed = open(pipe.c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        // Replaced declares 4000000 bytes, of which only 1048576 are sent, so the tool is left
        // waiting in the middle of the entry.
        std::string head = entry("Done", "ok") + entry_declaring("Replaced", "4000000", "");
        std::string part = head + payload(1 << 20);
        ASSERT_EQ(write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        // Wait until the entry is under way: its temporary file holds its first block.
        bool under_way = false;
        // Waits for at most 500 times 10 ms, about 5 s. The size must be above 0, as the temporary
        // file exists before anything is in it.
        for (int tries = 0; tries < 500 && !under_way; ++tries) {
            for (const std::string& name : names_in(work / "d")) {
                under_way = under_way || (name.rfind(".hymnes-", 0) == 0 &&
                                          fs::file_size(work / "d" / name) > 0);
            }
            usleep(10000);
        }
        // Not an ASSERT, which would leave the test here with the tool still running and the pipe
        // open.
        EXPECT_TRUE(under_way);
        kill(tool.process, signal_number);
        close(feed); // should the signal not end it, the container ends here
        int status = 0;
        ASSERT_EQ(waitpid(tool.process, &status, 0), tool.process);
        // The tool must end by the signal itself and not with a status of its own, so that a shell
        // sees that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        // The entry finished before the signal stays, and the old file under the name of the
        // unfinished one is untouched.
        EXPECT_EQ(files_left(work / "d"),
                  (file_map{{"Done.mid", "ok"}, {"Replaced.mid", "the old file"}}));
    }
}

// --- the kernel's copy and its fallbacks ------------------------------------------------------

TEST_F(Hymnes, ExtractCopiesLargePayloadsWholeWhereverTheyGo) {
    std::string big = payload(3 << 20, 7);
    // Big's payload starts at 4096, at a page boundary as in its file, which the kernel copies.
    std::string pad(4071, 'p');
    std::string container = entry("pad", pad) + entry("Big", big) + entry("tail", "end");
    // The entry pad takes 3 + 2 + 4 + 2 + 4071 = 4082 bytes and Big's head 3 + 2 + 7 + 2 = 14,
    // which makes 4096. A change to a name or a size moves the payload off the page boundary, and
    // this stops the test.
    ASSERT_EQ(container.find(big), 4096u);
    // With -p the payloads follow one another in container order, without heads or anything
    // between them.
    std::string all = pad + big + "end";
    put("carte.hymnes", container);
    fs::create_directories(work / "in");
    fs::create_directories(work / "out");
    struct row {
        std::string title;
        std::string command; // run in work, by sh
        fs::path result;
        std::string expected;
    };
    std::string tool = tool_path(HYMNES_FILE_NAME).string();
    std::vector<row> rows{
        {"into a file, by -p", tool + " extract -p > all.bin", work / "all.bin", all},
        {"into a pipe", tool + " extract -p | cat > piped.bin", work / "piped.bin", all},
        {"from standard input", tool + " extract -f - -C out < carte.hymnes", work / "out/Big.mid",
         big},
        {"across file systems", tool + " extract -f in/carte.hymnes -C out", work / "out/Big.mid",
         big},
    };
    // The kernel copies between file systems of one kind at most: a tmpfs for the container
    // makes it decline, where a mount is allowed.
    test_mount other = test_mount::tmpfs(work / "in", 16 * 1024);
    // Written after the mount, so that it lies in it. Where the mount was refused this row still
    // runs, then within one file system.
    put("in/carte.hymnes", container);
    for (const row& r : rows) {
        SCOPED_TRACE(r.title);
        // Two rows look at the same Big.mid, so the one of an earlier row must not be left to pass
        // for the later one's.
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        std::string command = "cd '" + work.string() + "' && " + r.command;
        EXPECT_EQ(std::system(command.c_str()), 0);
        // Compared inside EXPECT_TRUE so that a failure prints the file's size and not megabytes
        // of payload.
        EXPECT_TRUE(read_file(r.result) == r.expected) << fs::file_size(r.result);
    }
    // Writing to /dev/full fails as on a full disk, which has to give status 1 and a message.
    std::string into_full =
        "cd '" + work.string() + "' && " + tool + " extract -p >/dev/full 2>err";
    EXPECT_EQ(WEXITSTATUS(std::system(into_full.c_str())), 1);
    EXPECT_EQ(read_file(work / "err"), "hymnes: cannot write to standard output\n");
}

// Payloads that lie beyond 2 GiB into the container, in a sparse file: one at 2 GiB, where
// the kernel copies it, page for page, and one a byte further, read and written.
TEST_F(Hymnes, ExtractReadsPayloadsBeyondTwoGibibytes) {
    std::string far = payload(300 * 1024, 9);
    // The Gap head takes 3 + 2 + 10 + 2 = 17 bytes and the Far head 3 + 2 + 6 + 2 = 13. With
    // 2147483618 between them, Far's payload starts at 2147483648, which is 2 GiB exactly, and
    // with the other length one byte later.
    for (std::int64_t gap_length : {2147483618, 2147483619}) {
        SCOPED_TRACE(gap_length);
        std::ofstream out(work / "carte.hymnes", std::ios::binary | std::ios::trunc);
        std::string gap = entry_declaring("Gap", std::to_string(gap_length), "");
        out.write(gap.data(), static_cast<std::streamsize>(gap.size()));
        // Seeking past the end and writing there leaves a hole, which reads as zeros and takes up
        // next to no room on disk where sparse files are supported.
        out.seekp(static_cast<std::streamoff>(gap.size()) + gap_length);
        std::string after = entry("Far", far);
        out.write(after.data(), static_cast<std::streamsize>(after.size()));
        out.close();
        // Asked after close, since buffered bytes may be written, and fail, only then.
        ASSERT_TRUE(out.good());
        run_result result = hymnes({"extract", "-C", "out", "Far"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(read_file(work / "out" / "Far.mid") == far);
        std::string command = "cd '" + work.string() + "' && " +
                              tool_path(HYMNES_FILE_NAME).string() +
                              " extract -p Far | cat > piped.bin";
        // The status of a pipeline is that of cat, its last command. Whether extract did its work
        // is seen in the bytes compared next.
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_TRUE(read_file(work / "piped.bin") == far);
    }
}
#endif

#if defined(_WIN32)
// A file that a player holds open cannot be replaced while it does: extract tries again for
// a second, then tells that entry and goes on. hymnes-extract cannot open it at all.
TEST_F(Hymnes, ATargetHeldOpenIsReplacedOnceLetGo) {
    struct row {
        const char* hold_ms;
        int status;
        std::string left;
    };
    // 300 ms lie within the second for which extract tries again, and 6000 ms go well beyond it.
    for (const row& r : std::vector<row>{{"300", 0, NEW_BYTES}, {"6000", 1, "the old file"}}) {
        SCOPED_TRACE(r.hold_ms);
        fs::remove_all(work);
        fs::create_directories(work / "d");
        put("carte.hymnes", entry("Amen", NEW_BYTES) + entry("B", "b"));
        put("d/Amen.mid", "the old file");
        running_tool holder = launch_tool("hold_open.exe", work, {"d\\Amen.mid", r.hold_ms},
                                          case_dir / "held-out", case_dir / "held-err");
        // The holder tells by the file Amen.mid.held that it has the target open. Extracting
        // before that could replace the file while nothing holds it. The marker is removed
        // afterwards, so that it is not among the files left.
        for (int tries = 0; tries < 500 && !fs::exists(work / "d" / "Amen.mid.held"); ++tries) {
            Sleep(10);
        }
        ASSERT_TRUE(fs::exists(work / "d" / "Amen.mid.held"));
        fs::remove(work / "d" / "Amen.mid.held");
        run_result result = hymnes({"extract", "-C", "d"});
        EXPECT_EQ(result.status, r.status) << result.err;
        if (r.status != 0) {
            EXPECT_EQ(result.err, "hymnes: entry 1 (Amen): Amen.mid cannot be written: another "
                                  "program has it open; close that program and extract again\n");
        }
        if (r.status != 0) {
            // hymnes-extract reads the container in the folder it runs in. It has to run now,
            // while the holder still has the target open.
            fs::copy_file(work / "carte.hymnes", work / "d" / "carte.hymnes");
            run_result old = run(HYMNES_EXTRACT_FILE_NAME, {}, work / "d");
            EXPECT_NE(old.out.find("Target file Amen.mid cannot be created"), std::string::npos)
                << old.out;
        }
        // The files are looked at only when the holder has ended and no longer has the target
        // open.
        wait_tool(holder);
        EXPECT_EQ(files_left(work / "d"), (file_map{{"Amen.mid", r.left}, {"B.mid", "b"}}));
    }
}
#endif

TEST_F(Hymnes, ExtractThenPackInListOrderGivesTheContainerBack) {
    // The entries are not in alphabetical order, so a list or a pack that sorted them would give
    // another container.
    std::string original = entry("Psalm 23", PSALM) + entry("Amen", AMEN) + entry("Z", hymn("Z"));
    put("carte.hymnes", original);
    ASSERT_EQ(hymnes({"check"}).status, 0);
    fs::create_directories(work / "files");
    ASSERT_EQ(hymnes({"extract", "-C", "files"}).status, 0);
    std::vector<std::string> args{"pack", "-f", "again.hymnes"};
    json listed = json::parse(hymnes({"list", "--json"}).out);
    // pack stores its files in the order of its arguments, so they are taken from the list and not
    // from the folder, whose order is arbitrary.
    for (const json& e : listed["entries"]) {
        args.push_back("files/" + e["target"].get<std::string>());
    }
    run_result packed = hymnes(args);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(read_file(work / "again.hymnes"), original);
}

// A refusal writes nothing: the container is as it was, or still absent.

} // namespace
