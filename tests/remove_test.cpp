// End-to-end rows for hymnes remove.
#include "hymnes_fixture.h"

namespace {

TEST_F(Hymnes, RemoveDropsEntriesKeepingTheOthersAsStored) {
    std::string odd = std::string("Old\r\n") + std::to_string(AMEN.size()) + "XY" + AMEN;
    put("carte.hymnes", entry("Amen", AMEN) + odd + entry("Psalm 23", PSALM) + entry("Amen", "2"));
    run_result result = hymnes({"remove", "Amen"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(container(), odd + entry("Psalm 23", PSALM));
    EXPECT_EQ(hymnes({"remove", "Old", "Psalm 23"}).status, 0);
    EXPECT_EQ(container(), "");
}

} // namespace
