// End-to-end rows for hymnes add.
#include "hymnes_fixture.h"

namespace {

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

TEST_F(Hymnes, AddRefusesAFileNameThatNoFolderHoldsWithMid) {
    put("carte.hymnes", TWO_HYMNS);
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
    EXPECT_NE(refused.err.find("(entry 2, \"\\xcent\\xe2i\", is not UTF-8)"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--names-to"), std::string::npos);
    EXPECT_EQ(container(), legacy);

    // Told the encoding, add replaces the entry in its place.
    EXPECT_EQ(hymnes({"add", "--names-to", "CP1250", "\xc3\x8ent\xc3\xa2i.mid"}).status, 0);
    EXPECT_EQ(container(), entry("Amen", AMEN) + entry("\xcent\xe2i", hymn("Intai")));
    // Told UTF-8, it stores the name so, beside the other.
    EXPECT_EQ(hymnes({"add", "--names-to", "UTF-8", "\xc3\x8ent\xc3\xa2i.mid"}).status, 0);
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
    EXPECT_EQ(hymnes({"add", "-T", "-"}, work / "list.txt").status, 0);
    EXPECT_EQ(container(), TWO_HYMNS + entry("Gloria", hymn("Gloria")));
    run_result result = hymnes({"add", "new"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(container(), entry("Amen", hymn("Amen, corrected")) + entry("Psalm 23", PSALM) +
                               entry("Gloria", hymn("Gloria")));
}

} // namespace
