// End-to-end rows for hymnes as a whole: its command line, and every command in folders and
// with names beyond the ANSI code page.
#include "hymnes_fixture.h"

namespace {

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
        EXPECT_EQ(version.out, "hymnes " HYMNES_PROJECT_VERSION "\n");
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

// What a newcomer types first: help in words, typos answered with the command meant.
TEST_F(Hymnes, HelpCommandAndMistypedCommands) {
    run_result all = hymnes({"help"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, hymnes({"--help"}).out);
    EXPECT_NE(all.out.find("  recover "), std::string::npos) << all.out;
    run_result one = hymnes({"help", "recover"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, hymnes({"recover", "--help"}).out);
    EXPECT_NE(one.out.find("-o,--output NEW (required)"), std::string::npos) << one.out;
    // Not a terminal: 80 columns.
    for (const std::string& line : lines(one.out + all.out)) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"lsit"}, "hymnes: 'lsit' is not a hymnes command; did you mean 'list'?\n"},
        {{"help", "lsit"}, "hymnes: 'lsit' is not a hymnes command; did you mean 'list'?\n"},
        {{"version"},
         "hymnes: 'version' is not a hymnes command; 'hymnes --version' shows the "
         "version\n"},
        {{"-V"}, "hymnes: hymnes has no option -V; 'hymnes --version' shows the version\n"},
        {{"--wait", "3", "add", "x.mid"},
         "hymnes: options go after the command: 'hymnes add --wait 3 x.mid', not 'hymnes --wait 3 "
         "add x.mid'\n"},
    };
    for (const auto& [args, said] : cases) {
        run_result refused = hymnes(args);
        EXPECT_EQ(refused.status, 2) << args[0];
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.substr(0, said.size()), said);
        EXPECT_EQ(lines(refused.err).size(), 2u) << refused.err;
    }
}

// The version the build was configured with is the one each place a user meets it names.
TEST_F(Hymnes, OneVersionInTheProgramsTheManPagesThePackageAndNews) {
    const std::string version = HYMNES_PROJECT_VERSION;
    EXPECT_EQ(hymnes({"--version"}).out, "hymnes " + version + "\n");
    for (const char* page : {"hymnes.1", "hymnes-extract.1"}) {
        const std::string text = read_file(fs::path(HYMNES_BINARY_DIR) / "man" / page);
        EXPECT_NE(text.substr(0, text.find('\n')).find(" \"hymnes " + version + "\" "),
                  std::string::npos)
            << page;
    }
    const std::string cpack = read_file(fs::path(HYMNES_BINARY_DIR) / "CPackConfig.cmake");
    EXPECT_NE(cpack.find("set(CPACK_PACKAGE_VERSION \"" + version + "\")"), std::string::npos);
    // Above the newest release, NEWS may gather the next one's changes, "(unreleased)".
    const std::string news = read_file(fs::path(HYMNES_SOURCE_DIR) / "NEWS");
    std::size_t newest = news.find("\n## ");
    while (newest != std::string::npos &&
           news.compare(news.find('\n', newest + 1) - 13, 13, " (unreleased)") == 0) {
        newest = news.find("\n## ", newest + 1);
    }
    const std::string heading = "\n## " + version + " (";
    ASSERT_NE(newest, std::string::npos) << "NEWS has no released section";
    EXPECT_EQ(news.compare(newest, heading.size(), heading), 0) << "NEWS's newest released section";
#if !defined(_WIN32)
    const std::string changelog = read_file(fs::path(HYMNES_BINARY_DIR) / "changelog");
    EXPECT_EQ(changelog.rfind("hymnes (" + version + ") ", 0), 0u) << "the Debian changelog";
#endif
}

TEST_F(Hymnes, AContainerThatCannotBeReadIsExitStatus2) {
    fs::create_directories(work / "folder.hymnes");
    for (const char* command : {"list", "check", "extract"}) {
        run_result missing = hymnes({command, "-f", "missing.hymnes"});
        EXPECT_EQ(missing.status, 2) << command;
        EXPECT_EQ(missing.err.rfind("hymnes: cannot read ", 0), 0u) << missing.err;
        run_result folder = hymnes({command, "-f", "folder.hymnes"});
        EXPECT_EQ(folder.status, 2) << command;
        EXPECT_EQ(folder.err, "hymnes: folder.hymnes is a folder, not a container\n");
    }
}

// A MIDI file named where the container goes is said to be one, from a file or a pipe,
// before a single entry line: hymnes-extract alone still reads it as a container.
TEST_F(Hymnes, AMidiFileGivenAsTheContainerIsToldAsOne) {
    const std::string rmid = "RIFF" + std::string("\x0d\x01\0\0", 4) + "RMIDdata" + AMEN;
    put("Amen.mid", AMEN);
    put("Amen.rmi", rmid);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", "-f", "Amen.mid"},
                                               {"check", "-f", "Amen.rmi"},
                                               {"extract", "-f", "Amen.mid"},
                                               {"recover", "-f", "Amen.mid", "-o", "new.hymnes"},
                                               {"list", "-f", "-"},
                                               {"check", "-f", "-"},
                                               {"extract", "-f", "-"}}) {
        bool piped = args[2] == "-";
        run_result result = hymnes(args, piped ? work / "Amen.rmi" : fs::path());
        std::string path = piped ? "standard input" : args[2];
        std::string file = piped ? "FILE.mid" : args[2];
        EXPECT_EQ(result.status, 2) << args[0] << " " << path;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "hymnes: " + path +
                                  " is a MIDI file, not a container; 'hymnes pack -f "
                                  "NEW " +
                                  file + "' makes a container NEW of it\n");
    }
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"Amen.mid", "Amen.rmi"}));
    // A container whose first name merely starts like one is read as it is.
    put("carte.hymnes", entry("MThd", AMEN));
    EXPECT_EQ(hymnes({"list"}).status, 0);
}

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
    EXPECT_EQ(checked.out, "2 entries: 0 with errors, 0 with warnings\n");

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
    EXPECT_EQ(none.status, 2); // a file that is not there to read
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

// --- choosing entries --------------------------------------------------------------------

// Every way of choosing entries, in every command that chooses: each row tells which entries
// of five each command takes, and its exit status.
TEST_F(Hymnes, EveryCommandChoosesEntriesTheSameWay) {
    const std::vector<std::string> names = {"Amen", "C\xe2nt\xe3ri", "Psalm 23", "Who[1]", "Who1"};
    std::vector<std::string> payloads;
    std::string stored;
    for (const std::string& name : names) {
        payloads.push_back(hymn("hymn " + std::to_string(payloads.size() + 1)));
        stored += entry(name, payloads.back());
    }
    struct row {
        std::vector<std::string> selection;
        std::vector<int> chosen;  // indexes, from 1
        std::vector<int> removed; // where remove differs: an exact name wins
        int status;
        std::string message;
    };
    const row rows[] = {
        {{"Amen"}, {1}, {}, 0, ""},
        {{"Psalm*"}, {3}, {}, 0, ""},
        {{"C\\xe2nt\\xE3ri"}, {2}, {}, 0, ""}, // as list shows the name
        {{"C?nt?ri"}, {2}, {}, 0, ""},         // ? is one byte where a name is not UTF-8
        {{"[AP]*"}, {1, 3}, {}, 0, ""},
        {{"Who[1]"}, {4, 5}, {4}, 0, ""},
        {{"Who\\[1]"}, {4}, {}, 0, ""},
        {{"--index", "3-4"}, {3, 4}, {}, 0, ""},
        {{"--index", "5,1", "--index", "2", "Amen"}, {1, 2, 5}, {}, 0, ""},
        {{"Amen", "Gloria"}, {1}, {}, 1, "hymnes: no entry matches Gloria\n"},
        {{"Amen.mid"}, {}, {}, 1, "hymnes: no entry matches Amen.mid (entry names have no .mid)\n"},
        // -i folds case and diacritics; bytes that are not UTF-8 by ASCII case only.
        {{"-i", "aMEN"}, {1}, {}, 0, ""},
        {{"--ignore-case", "psalm*"}, {3}, {}, 0, ""},
        {{"-i", "c\\xe2NT\\xe3RI"}, {2}, {}, 0, ""},
        {{"-i", "who[1]"}, {4, 5}, {4}, 0, ""},
        {{"-i", "AMEN.MID"},
         {},
         {},
         1,
         "hymnes: no entry matches AMEN.MID (entry names have no .mid)\n"},
        // Without it, what matches folded is offered.
        {{"amen"}, {}, {}, 1, "hymnes: no entry matches amen; did you mean 'Amen'?\n"},
        {{"amen.mid"},
         {},
         {},
         1,
         "hymnes: no entry matches amen.mid (entry names have no .mid); did you mean 'Amen'?\n"},
        {{"--index", "4-6"},
         {4, 5},
         {},
         1,
         "hymnes: no entry matches index 6: carte.hymnes has 5 entries\n"},
        {{"Psalm", "23"},
         {},
         {},
         1,
         "hymnes: no entry matches Psalm\nhymnes: no entry matches 23\nhymnes: an entry is named "
         "\"Psalm 23\": quote a name that has spaces, so that it is one argument\n"},
    };
    for (const row& r : rows) {
        std::string label = ::testing::PrintToString(r.selection);
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), r.selection.begin(), r.selection.end());
            return args;
        };
        put("carte.hymnes", stored);
        for (const char* command : {"list", "check"}) {
            run_result result = hymnes(with({command, "--json"}));
            EXPECT_EQ(result.status, r.status) << command << " " << label << result.err;
            EXPECT_EQ(result.err, r.message) << command << " " << label;
            std::vector<int> listed;
            json document = json::parse(result.out);
            for (const auto& item : document["entries"]) {
                listed.push_back(item["index"].get<int>());
            }
            EXPECT_EQ(listed, r.chosen) << command << " " << label;
        }
        run_result extracted = hymnes(with({"extract", "-p"}));
        std::string expected;
        for (int i : r.chosen) {
            expected += payloads[i - 1];
        }
        EXPECT_EQ(extracted.status, r.status) << "extract " << label;
        EXPECT_EQ(extracted.err, r.message) << "extract " << label;
        EXPECT_EQ(extracted.out, expected) << "extract " << label;

        run_result removed = hymnes(with({"remove"}));
        const std::vector<int>& doomed = r.removed.empty() ? r.chosen : r.removed;
        std::string kept;
        for (int i = 1; i <= static_cast<int>(names.size()); ++i) {
            bool goes = r.status == 0 && std::count(doomed.begin(), doomed.end(), i) != 0;
            kept += goes ? "" : entry(names[i - 1], payloads[i - 1]);
        }
        EXPECT_EQ(removed.status, r.status) << "remove " << label;
        EXPECT_EQ(removed.err, r.message) << "remove " << label;
        EXPECT_EQ(container(), kept) << "remove " << label; // all or nothing
    }
}

TEST_F(Hymnes, ABadIndexListIsAUsageError) {
    put("carte.hymnes", TWO_HYMNS);
    for (const char* command : {"list", "check", "extract", "remove"}) {
        // Backwards, below the first index, beyond any number.
        for (std::string list : {"3-1", "0", "1-99999999999999999999"}) {
            run_result result = hymnes({command, "--index", list});
            EXPECT_EQ(result.status, 2) << command;
            EXPECT_EQ(result.err, "hymnes: --index " + list +
                                      ": give indexes as list shows them, N or N-M with N at most "
                                      "M, separated by commas, as in --index 3-5,9\nTry 'hymnes " +
                                      command + " --help' for more information.\n")
                << command;
        }
    }
    EXPECT_EQ(container(), TWO_HYMNS);
}

namespace {

// A name as hymnes-extract makes files of it here: on Windows in the ANSI code page, whose
// text is typed, and whose bytes list shows as \xNN on other systems.
TEST_F(Hymnes, ANameInTheCodePageIsChosenByItsTextItsBytesAndItsIndex) {
    auto stored = in_ansi_code_page("Te D\xc3\xa9um");
    if (!stored) {
        GTEST_SKIP() << "this machine's ANSI code page has no e with acute";
    }
    std::string as_bytes;
    for (unsigned char c : *stored) {
        as_bytes += c < 0x80 ? std::string(1, static_cast<char>(c))
                             : "\\x" + hex(std::string(1, static_cast<char>(c)));
    }
    put("carte.hymnes", entry("Amen", AMEN) + entry(*stored, PSALM));
    for (const auto& selection : std::vector<std::vector<std::string>>{
             {"Te D\xc3\xa9um"}, {as_bytes}, {"Te D?um"}, {"--index", "2"}}) {
        std::vector<std::string> args{"extract", "-p"};
        args.insert(args.end(), selection.begin(), selection.end());
        run_result result = hymnes(args);
        EXPECT_EQ(result.status, 0) << selection[0] << result.err;
        EXPECT_EQ(result.out, PSALM) << selection[0];
    }
}

} // namespace
