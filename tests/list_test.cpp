// End-to-end rows for hymnes list.
#include "hymnes_fixture.h"

#include <cmath>

namespace {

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

// Durations read as a clock does, to the second; the JSON keeps the seconds.
TEST_F(Hymnes, ListLongShowsDurationsAsAClockDoes) {
    const struct {
        std::uint32_t ticks; // at 96 a quarter note and 120 a minute: 192 a second
        const char* shown;
    } cases[] = {{0, "0:00"},
                 {95, "0:00"},
                 {97, "0:01"},
                 {192 * 59 + 120, "1:00"},
                 {192 * 1759 + 173, "29:20"},
                 {192 * 3600, "1:00:00"},
                 {192 * (10 * 3600 + 61), "10:01:01"}};
    std::string container;
    for (const auto& c : cases) {
        container += entry(c.shown, header(0, 1, 96) + track(end_of_track(c.ticks)));
    }
    put("carte.hymnes", container);
    std::vector<std::string> shown = lines(hymnes({"list", "-l"}).out);
    json listed = json::parse(hymnes({"list", "-l", "--json"}).out)["entries"];
    ASSERT_EQ(shown.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NE(shown[i + 1].find(" " + std::string(cases[i].shown) + "  " + cases[i].shown),
                  std::string::npos)
            << shown[i + 1];
        EXPECT_DOUBLE_EQ(listed[i]["midi"]["duration_seconds"].get<double>(),
                         std::round(cases[i].ticks / 192.0 * 1000) / 1000);
    }
}

// --names-from reads the titles too, in the table and in the JSON.
TEST_F(Hymnes, ListLongReadsTitlesInTheNamesEncoding) {
    put("carte.hymnes", entry("Psalm", hymn("utan n\xe5 melodi")));
    run_result text = hymnes({"list", "-l", "--names-from", "CP1252"});
    EXPECT_NE(text.out.find("  Psalm  \"utan n\xc3\xa5 melodi\""), std::string::npos) << text.out;
    json listed = json::parse(hymnes({"list", "-l", "--json", "--names-from", "CP1252"}).out);
    EXPECT_EQ(listed["entries"][0]["midi"]["title"], "utan n\xc3\xa5 melodi");
#if !defined(_WIN32)
    // Without it, the bytes are shown as they are; Windows reads them in its code page.
    EXPECT_NE(hymnes({"list", "-l"}).out.find("\"utan n\\xe5 melodi\""), std::string::npos);
#endif
}

// -i folds UTF-8 names as find folds them, names in another encoding once --names-from reads
// them, and else those bytes by ASCII case alone.
TEST_F(Hymnes, ListIgnoreCaseFoldsNamesAsFindDoes) {
    put("carte.hymnes", entry("C\xc3\xa2nt\xc4\x83ri", AMEN) +
                            entry("\xc5\x81\xc3\xb3"
                                  "d\xc5\xba",
                                  AMEN) +
                            entry("Stra\xc3\x9f"
                                  "e",
                                  AMEN) +
                            entry("Sear\xe3 de Duminic\xe3", AMEN)); // CP1250: ă is \xe3
    const struct {
        std::vector<std::string> args;
        std::vector<int> listed;
    } cases[] = {
        {{"cantari"}, {1}},
        {{"C\xc3\x82NT\xc4\x82RI"}, {1}}, // CÂNTĂRI
        {{"LODZ"}, {2}},
        {{"strasse"}, {3}},
        {{"*R*"}, {1, 3, 4}},
        {{"--names-from", "CP1250", "seara de duminica"}, {4}},
        {{"sear\\xE3*"}, {4}},
#if !defined(_WIN32) // where Windows reads the bytes in its code page
        {{"seara de duminica"}, {}},
#endif
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"list", "--json", "-i"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result result = hymnes(args);
        std::vector<int> listed;
        const json document = json::parse(result.out);
        for (const auto& item : document["entries"]) {
            listed.push_back(item["index"].get<int>());
        }
        EXPECT_EQ(listed, c.listed) << c.args.back();
        EXPECT_EQ(result.status, c.listed.empty() ? 1 : 0) << c.args.back() << result.err;
    }
}

// Names of an old Windows hymnal: list says once which --names-from reads them, on standard
// error and only for a reader, and not where one was given.
TEST_F(Hymnes, ListSuggestsTheCodePageTheNamesLookWrittenIn) {
    put("carte.hymnes", entry("C\xe2nt\xe3ri de Doamne", hymn("C\xe2nt\xe3ri")) +
                            entry("Tat\xe3l nostru", hymn("Tat\xe3l")));
    const std::string said = "hymnes: names look like CP1250 (Romanian, Polish, Czech \u2026): "
                             "try --names-from CP1250\n";
    struct row {
        std::vector<std::string> args;
        bool suggested;
    };
    const row rows[] = {
        {{"list"}, true},
        {{"list", "-l", "Tat\\xe3l nostru"}, true}, // the name as list shows it
        {{"list", "--json"}, false},
        {{"list", "--for-completion"}, false},
        {{"list", "--names-from", "CP1250"}, false},
    };
    for (const row& r : rows) {
        run_result listed = hymnes(r.args);
        EXPECT_EQ(listed.status, 0) << r.args.back();
        EXPECT_EQ(listed.err, r.suggested ? said : "") << r.args.back();
    }
    // No guess where the bytes read as well in another code page's languages.
    put("carte.hymnes", entry("C\xe2nt", hymn("C\xe2nt")));
    EXPECT_EQ(hymnes({"list"}).err, "");
}

TEST_F(Hymnes, ListLongDescribesTheMidiFiles) {
    put("carte.hymnes", TWO_HYMNS + entry("noise", "not midi"));
    run_result result = hymnes({"list", "-l"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> shown = lines(result.out);
    ASSERT_EQ(shown.size(), 4u) << result.out;
    EXPECT_NE(shown[1].find("     0      1        96       0:01  Amen  \"Amen\""),
              std::string::npos)
        << shown[1];
    EXPECT_NE(shown[2].find("0:01  Psalm 23  \"Psalm 23\""), std::string::npos) << shown[2];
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

} // namespace
