// End-to-end rows for hymnes remove.
#include "hymnes_fixture.h"

namespace {

// Neighbours must come through byte for byte, and a name given to remove takes out each entry
// stored under it, not just the first.
TEST_F(Hymnes, RemoveDropsEntriesKeepingTheOthersAsStored) {
    // The length here is followed by "XY" instead of CR LF, so rewriting this head in the usual
    // layout would change its bytes and fail the comparisons below.
    std::string odd = std::string("Old\r\n") + std::to_string(AMEN.size()) + "XY" + AMEN;
    put("carte.hymnes", entry("Amen", AMEN) + odd + entry("Psalm 23", PSALM) + entry("Amen", "2"));
    run_result result = hymnes({"remove", "Amen"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(container(), odd + entry("Psalm 23", PSALM));
    EXPECT_EQ(hymnes({"remove", "Old", "Psalm 23"}).status, 0);
    EXPECT_EQ(container(), "");
}

// With -i a name must still mean one entry: one that folds to several names none, and the
// entries it names are listed.
TEST_F(Hymnes, RemoveIgnoringCaseRefusesANameOfSeveralEntries) {
    // Entries 1, 3 and 4 fold to the same name and entry 2 stands alone, so "psalm 23" names one
    // entry while "amen" names three.
    const std::string stored =
        entry("Amen", AMEN) + entry("Psalm 23", PSALM) + entry("AMEN", AMEN) + entry("Amen", AMEN);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string left;
    } cases[] = {
        {{"remove", "-i", "psalm 23"},
         0,
         "",
         entry("Amen", AMEN) + entry("AMEN", AMEN) + entry("Amen", AMEN)},
        {{"remove", "-i", "amen"},
         1,
         "hymnes: amen is the name of 3 entries without regard to case or diacritics; give the "
         "one to remove exactly, or its --index:\n    1  Amen\n    3  AMEN\n    4  Amen\n",
         stored},
        {{"remove", "-i", "--dry-run", "psalm*", "AMEN"}, 1, "", stored},
        {{"remove", "-i", "--index", "3", "amen*"}, 0, "", entry("Psalm 23", PSALM)}, // patterns
    };
    for (const auto& c : cases) {
        // Stored afresh for each row, since the rows with status 0 shrink the container.
        put("carte.hymnes", stored);
        run_result result = hymnes(c.args);
        EXPECT_EQ(result.status, c.status) << c.args.back() << result.err;
        // The --dry-run row has status 1 and no err text, so its standard error goes unchecked;
        // its status and the untouched container still are.
        if (!c.err.empty() || c.status == 0) {
            EXPECT_EQ(result.err, c.err) << c.args.back();
        }
        EXPECT_EQ(container(), c.left) << c.args.back();
    }
}

} // namespace
