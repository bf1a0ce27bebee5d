// End-to-end rows for hymnes check.
#include "hymnes_fixture.h"

namespace {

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

} // namespace
