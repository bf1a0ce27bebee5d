// End-to-end rows for hymnes rename.
#include "hymnes_fixture.h"

namespace {

// The renamed entry gets a new head in the usual layout, while its payload and the entries on
// either side keep their stored bytes, odd separators included.
TEST_F(Hymnes, RenameRewritesOneHeadAndKeepsEverythingElseAsStored) {
    // Entries of odd layouts around it, and one of its own: a gap of blanks, no CR LF after
    // its length.
    std::string before = std::string("Old\r \t\n") + std::to_string(AMEN.size()) + "\n\n" + AMEN;
    // The gap after the name is CR LF LF and "XY" follows the length, so the comparison with
    // entry("Gloria", AMEN) shows that the whole head was replaced, not just the name in it.
    std::string renamed = std::string("Amen\r\n\n") + std::to_string(AMEN.size()) + "XY" + AMEN;
    std::string after = entry("Psalm 23", PSALM);
    put("carte.hymnes", before + renamed + after);
    run_result result = hymnes({"rename", "-v", "Amen", "Gloria.MID"}); // no .mid in names
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "renamed Amen to Gloria\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(container(), before + entry("Gloria", AMEN) + after);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // Quiet without -v; by index it names the entry it renamed; a dry run changes nothing.
    EXPECT_EQ(hymnes({"rename", "Gloria", "Amen"}).out, "");
    // Indexes count from 1 in stored order: the odd entry is 1, the renamed one 2 and Psalm 23 is
    // 3.
    run_result planned = hymnes({"rename", "--dry-run", "--index", "3", "Psalm 24"});
    EXPECT_EQ(planned.out, "would rename Psalm 23 to Psalm 24\n");
    // Amen here shows that the quiet rename before took effect, and Psalm 23 that the dry run did
    // not.
    EXPECT_EQ(container(), before + entry("Amen", AMEN) + after);
    run_result by_index = hymnes({"rename", "--index", "3", "Psalm 24"});
    EXPECT_EQ(by_index.status, 0) << by_index.err;
    EXPECT_EQ(by_index.out, "renamed Psalm 23 to Psalm 24\n");
    EXPECT_EQ(container(), before + entry("Amen", AMEN) + entry("Psalm 24", PSALM));
}

TEST_F(Hymnes, RenameToItsOwnNameIsNothingButACaseOnlyChangeIsARename) {
    put("carte.hymnes", TWO_HYMNS);
    run_result same = hymnes({"rename", "-v", "Amen", "Amen"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, ""); // nothing was renamed
    EXPECT_EQ(container(), TWO_HYMNS);
    // The two names differ in case alone, so neither the check for an unchanged name nor the one
    // for a name already taken may fold case against the entry itself.
    run_result case_only = hymnes({"rename", "Amen", "AMEN"});
    EXPECT_EQ(case_only.status, 0) << case_only.err;
    EXPECT_EQ(container(), entry("AMEN", AMEN) + entry("Psalm 23", PSALM));
}

TEST_F(Hymnes, RenameTakesNamesAsListShowsThemAndInTheirEncoding) {
    put("carte.hymnes", entry("C\xe2nt\xe3ri", AMEN) + entry("Psalm 23", PSALM));
    // The doubled backslashes pass the escapes as plain text, the form in which list shows bytes
    // that are not UTF-8. The new name arrives as UTF-8, and --names-to stores its C3 A9 as the
    // single CP1252 byte E9.
    EXPECT_EQ(hymnes({"rename", "C\\xe2nt\\xe3ri", "Caf\xc3\xa9", "--names-to", "CP1252"}).status,
              0);
    EXPECT_EQ(container(), entry("Caf\xe9", AMEN) + entry("Psalm 23", PSALM));
    // With --names-from the stored E9 is read as CP1252, so the old name can be typed in UTF-8 and
    // is printed that way too.
    run_result converted =
        hymnes({"rename", "--names-from", "CP1252", "-v", "Caf\xc3\xa9", "Amen"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "renamed Caf\xc3\xa9 to Amen\n");
    EXPECT_EQ(container(), TWO_HYMNS);
}

// Refusals, and a NEW that is the name already: the container stays as it was.
TEST_F(Hymnes, RenameRefusesWhatWouldLoseOrConfuseAnEntry) {
    // Status 1 marks a rename that the container or the new name rules out, 2 a command line that
    // is wrong in itself, and 0 a name that is the same already.
    struct row {
        std::string stored;
        std::vector<std::string> args;
        int status;
        // The whole of standard error when it starts with "hymnes: ", otherwise a fragment to be
        // found in it.
        std::string message;
    };
    // Same name but different payloads, so choosing either entry by name alone could rename the
    // wrong one.
    const std::string twins = entry("Amen", AMEN) + entry("Amen", PSALM);
#if defined(_WIN32)
    const char* const THIS_SYSTEM = "Windows";
#else
    const char* const THIS_SYSTEM = "Linux";
#endif
    // For the length limit, 252 letters and the 4 of ".mid" make 256, one over 255, although the
    // name by itself would fit.
    const row rows[] = {
        {twins,
         {"Amen", "Gloria"},
         1,
         "hymnes: 2 entries are named Amen, at index 1 and 2; 'hymnes list' shows them, and "
         "rename --index N NEW renames one\n"},
        {TWO_HYMNS,
         {"Amen", "Psalm 23"},
         1,
         "hymnes: entry 2 is named Psalm 23 already; remove or rename it first\n"},
        {TWO_HYMNS, {"Amen", ""}, 1, "hymnes: the new name \"\" gives an empty entry name\n"},
        {TWO_HYMNS,
         {"Amen", "../up"},
         1,
         "hymnes: the new name \"../up\" holds a folder separator, which no entry name can "
         "hold\n"},
        {TWO_HYMNS,
         {"Amen", std::string(252, 'a')},
         1,
         std::string("with .mid, over the 255 that ") + THIS_SYSTEM +
             " file names hold; choose a shorter one\n"},
        {TWO_HYMNS, {"Gloria", "Amen 2"}, 1, "hymnes: no entry matches Gloria\n"},
        {TWO_HYMNS,
         {"Amen.mid", "Amen 2"},
         1,
         "hymnes: no entry matches Amen.mid (entry names have no .mid)\n"},
        {TWO_HYMNS, {"Am*", "Amen 2"}, 1, "hymnes: no entry matches Am*\n"}, // no patterns
        {TWO_HYMNS,
         {"--index", "3", "Amen 2"},
         1,
         "hymnes: no entry matches index 3: carte.hymnes has 2 entries\n"},
        {TWO_HYMNS,
         {"--index", "1-2", "Amen 2"},
         2,
         "hymnes: rename --index takes one index, as list shows it, as in --index 3\n"
         "Try 'hymnes rename --help' for more information.\n"},
        {TWO_HYMNS,
         {"Amen"},
         2,
         "hymnes: rename takes two names, the entry's and its new one: OLD NEW\n"
         "Try 'hymnes rename --help' for more information.\n"},
        {"Amen\r\nx\r\n" + AMEN, {"Amen", "Gloria"}, 1, "is damaged"},
        // NEW loses its .mid, so it may not look like the name it is: said with or without -v.
        {TWO_HYMNS,
         {"-v", "Amen", "Amen.mid"},
         0,
         "hymnes: 'Amen' is already named so; nothing changed\n"},
        {TWO_HYMNS,
         {"--index", "2", "Psalm 23"},
         0,
         "hymnes: 'Psalm 23' is already named so; nothing changed\n"},
    };
    for (const row& r : rows) {
        put("carte.hymnes", r.stored);
        // The rows leave out the subcommand, so it is put in front of their arguments here.
        std::vector<std::string> args{"rename"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_result result = hymnes(args);
        std::string label = ::testing::PrintToString(r.args);
        EXPECT_EQ(result.status, r.status) << label;
        // Messages given in full must match exactly, so extra output fails the row; fragments
        // serve where the row spells out only part of the text.
        if (r.message.rfind("hymnes: ", 0) == 0) {
            EXPECT_EQ(result.err, r.message) << label;
        } else {
            EXPECT_NE(result.err.find(r.message), std::string::npos) << label << result.err;
        }
        // Holds for the rows with status 0 as well, because renaming an entry to its own name must
        // leave the stored bytes alone.
        EXPECT_EQ(container(), r.stored) << label;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << label;
    }
}

} // namespace
