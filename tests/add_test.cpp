// End-to-end rows for hymnes add.
#include "hymnes_fixture.h"

namespace {

// Gloria is given first on the command line, yet Amen must change where it stands and Gloria go to
// the end: a name already stored keeps its place, and a new one is appended.
TEST_F(Hymnes, AddReplacesInPlaceAndAppendsKeepingOldEntriesAsStored) {
    // An old container: a gap of three blanks, a separator of two line feeds.
    std::string odd = std::string("Old\r \t\n") + std::to_string(AMEN.size()) + "\n\n" + AMEN;
    put("carte.hymnes", odd + entry("Amen", AMEN) + entry("Psalm 23", PSALM));
    put("new/Amen.mid", hymn("Amen, corrected"));
    put("new/Gloria.mid", hymn("Gloria"));
    run_result result = hymnes({"add", "new/Gloria.mid", "new/Amen.mid"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The whole container is compared, so the odd head of the first entry has to come back byte
    // for byte and not in the usual form.
    EXPECT_EQ(container(), odd + entry("Amen", hymn("Amen, corrected")) + entry("Psalm 23", PSALM) +
                               entry("Gloria", hymn("Gloria")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A mistyped -f makes a new container, as tar and zip do, and says so even without -v.
TEST_F(Hymnes, AddSaysWhenItMakesANewContainer) {
    put("Amen.mid", AMEN);
    // Gives the third row a folder to make its container in.
    put("sub/.keep", "");
    const std::string appended =
        "would append Amen (" + std::to_string(AMEN.size()) + " bytes) from Amen.mid\n";
    struct row {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        std::string made; // the container afterwards; "" for none
    };
    // The rows run in this order in one folder: the second repeats the first command and stays
    // silent only because the first left its container there.
    const row rows[] = {
        {{"add", "-f", "carte.hymens", "Amen.mid"},
         "",
         "hymnes: made a new container carte.hymens\n",
         entry("Amen", AMEN)},
        {{"add", "-f", "carte.hymens", "Amen.mid"}, "", "", entry("Amen", AMEN)}, // it is there now
        {{"add", "-v", "-f", "sub/new.hymnes", "Amen.mid"},
         "added Amen\n",
         "hymnes: made a new container sub/new.hymnes\n",
         entry("Amen", AMEN)},
        {{"add", "--dry-run", "-f", "dry.hymnes", "Amen.mid"},
         appended,
         "hymnes: would make a new container dry.hymnes\n",
         ""},
    };
    for (const row& r : rows) {
        const std::string label = ::testing::PrintToString(r.args);
        run_result result = hymnes(r.args);
        EXPECT_EQ(result.status, 0) << label << result.err;
        EXPECT_EQ(result.out, r.out) << label;
        EXPECT_EQ(result.err, r.err) << label;
        // In these rows the container is the argument before the last: of four arguments the one
        // at index 2, of five the one at index 3. A new row must keep to that.
        const fs::path made = work / r.args[r.args.size() - 2];
        // The dry run reports on both streams but must leave no file behind.
        EXPECT_EQ(fs::exists(made), !r.made.empty()) << label;
        if (!r.made.empty()) {
            EXPECT_EQ(read_file(made), r.made) << label;
        }
    }
}

// Adds that start together onto no container: the one whose container is published made it;
// the others add to that one and say nothing of it.
TEST_F(Hymnes, AddsAtOnceOntoNoContainerSayOnceThatOneWasMade) {
    constexpr int ADDS = 10;
    std::vector<std::vector<std::string>> commands;
    std::set<std::string> expected;
    for (int n = 0; n < ADDS; ++n) {
        std::string name = "hymn" + std::to_string(n);
        put("in/" + name + ".mid", hymn(name));
        commands.push_back({"add", "-f", "carte.hymens", "in/" + name + ".mid"});
        expected.insert(name);
    }
    // Each process gets its own pair of files by its number, so that what one of them says can be
    // told from what the others say.
    auto streams_of = [this](int n) {
        return std::pair<fs::path, fs::path>(case_dir / ("out-" + std::to_string(n)),
                                             case_dir / ("err-" + std::to_string(n)));
    };
    std::vector<running_tool> running =
        launch_together(HYMNES_FILE_NAME, work, commands, streams_of);
    int said = 0;
    for (int n = 0; n < ADDS; ++n) {
        // The process is waited for before its error file is read, as it may still be writing
        // until then.
        EXPECT_EQ(wait_tool(running[std::size_t(n)]), 0);
        const std::string err = fold_line_ends(read_file(streams_of(n).second));
        // The comparison counts as 1 or 0, so `said` ends as the number of processes that claim to
        // have made the container.
        said += err == "hymnes: made a new container carte.hymens\n";
        EXPECT_TRUE(err.empty() || err == "hymnes: made a new container carte.hymens\n") << err;
    }
    EXPECT_EQ(said, 1);
    run_result listed = hymnes({"list", "--for-completion", "-f", "carte.hymens"});
    std::vector<std::string> names = lines(listed.out);
    // The set shows that no hymn was lost when the processes wrote at once; the count after it
    // shows that none was stored twice, which a set would hide.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << listed.out;
    EXPECT_EQ(names.size(), expected.size());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Hymnes, AddRefusesAFileNameThatNoFolderHoldsWithMid) {
    put("carte.hymnes", TWO_HYMNS);
    // With ".mid" this makes 255 + 4 = 259. The letters are ASCII, so bytes and UTF-16 units give
    // the same count.
    std::string longest(255, 'm'); // a file name that is one already, but not with ".mid"
    put(longest, AMEN);
    run_result result = hymnes({"add", longest});
    EXPECT_EQ(result.status, 1);
#if defined(_WIN32)
    const std::string counted = "259 UTF-16 units with .mid, over the 255 that Windows";
#else
    const std::string counted = "259 bytes with .mid, over the 255 that Linux";
#endif
    EXPECT_EQ(result.err, "hymnes: " + longest + " gives a file name of " + counted +
                              " file names hold; give the file a shorter name\n");
    EXPECT_EQ(container(), TWO_HYMNS);
}

#if !defined(_WIN32)
TEST_F(Hymnes, AddRefusesAUtf8NameBesideNamesInAnotherEncodingUnlessToldWhichToWrite) {
    const std::string legacy = entry("Amen", AMEN) + entry("\xcent\xe2i", PSALM); // CP1250
    put("carte.hymnes", legacy);
    put("\xc3\x8ent\xc3\xa2i.mid", hymn("Intai"));
    run_result refused = hymnes({"add", "\xc3\x8ent\xc3\xa2i.mid"});
    EXPECT_EQ(refused.status, 1);
    // The message counts entries from 1 and shows the bytes that are not UTF-8 as escapes, so the
    // backslashes here are part of the expected text.
    EXPECT_NE(refused.err.find("(entry 2, \"\\xcent\\xe2i\", is not UTF-8)"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--names-to"), std::string::npos);
    EXPECT_EQ(container(), legacy);

    // Told the encoding, add replaces the entry in its place.
    EXPECT_EQ(hymnes({"add", "--names-to", "CP1250", "\xc3\x8ent\xc3\xa2i.mid"}).status, 0);
    // Written in CP1250, the file's name becomes the very bytes of entry 2, so it counts as the
    // same name and takes that place.
    EXPECT_EQ(container(), entry("Amen", AMEN) + entry("\xcent\xe2i", hymn("Intai")));
    // Told UTF-8, it stores the name so, beside the other.
    EXPECT_EQ(hymnes({"add", "--names-to", "UTF-8", "\xc3\x8ent\xc3\xa2i.mid"}).status, 0);
    // In UTF-8 the bytes of the name differ from those of entry 2, so nothing is replaced and the
    // hymn is appended.
    EXPECT_EQ(container(), entry("Amen", AMEN) + entry("\xcent\xe2i", hymn("Intai")) +
                               entry("\xc3\x8ent\xc3\xa2i", hymn("Intai")));
}
#endif

} // namespace

namespace {

TEST_F(Hymnes, AddTakesAFolderAndAListFromStandardInput) {
    put("carte.hymnes", TWO_HYMNS);
    put("new/Gloria.mid", hymn("Gloria"));
    put("new/Amen.mid", hymn("Amen, corrected"));
    put("list.txt", "new/Gloria.mid\n");
    // The list goes in as standard input and names Gloria alone, so Amen stays as it was although
    // its new file lies in the same folder.
    EXPECT_EQ(hymnes({"add", "-T", "-"}, work / "list.txt").status, 0);
    EXPECT_EQ(container(), TWO_HYMNS + entry("Gloria", hymn("Gloria")));
    run_result result = hymnes({"add", "new"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The folder gives both files. Gloria is stored already from the step before, so it is
    // replaced by equal bytes and must not appear a second time.
    EXPECT_EQ(container(), entry("Amen", hymn("Amen, corrected")) + entry("Psalm 23", PSALM) +
                               entry("Gloria", hymn("Gloria")));
}

} // namespace
