// End-to-end rows for hymnes check.
#include "hymnes_fixture.h"
#include "text_transfers.h"

namespace {

// Compared with the whole of standard error, so the tests that use it also fail when anything else
// is printed there.
const std::string RECOVER_HINT = "hymnes: the chain of entries is broken: 'hymnes recover -f "
                                 "carte.hymnes -o NEW' may get the entries back\n";

// --- check --------------------------------------------------------------------------------

struct check_case {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    std::string title;
    std::string container;
    std::map<int, std::set<std::string>> codes; // by entry index; 0 for the container's own
    int status;
};

// Lets GoogleTest print a failing row by its title instead of dumping the bytes of its container.
std::ostream& operator<<(std::ostream& out, const check_case& c) {
    return out << c.title;
}

std::vector<check_case> check_cases() {
    // A note-on whose last byte, 0xc0, has its high bit set, which a data byte may not have. The
    // length 4 is given because the string begins with a zero byte, where a plain literal would
    // end.
    std::string bad_track =
        header(0, 1, 96) + track(std::string("\x00\x90\x3c\xc0", 4) + end_of_track());
    // Each row gives a container, the codes expected for it and the exit status: 1 where a finding
    // is an error, 0 where there are only warnings or none. The name rows sit on the edges of the
    // limits: 251 + 4 bytes of ".mid" make 255 and pass, 252 + 4 make 256 and do not. The limit
    // holds for each part of a path by itself, so a folder of 255 with a file of 255 passes too.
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
             {{1, {"name_too_long", "file_name_too_long"}}},
             1},
            // No folder on Linux or Windows holds a file name over 255 bytes or UTF-16 units.
            {"file_name_over_255",
             entry(std::string(252, 'n'), AMEN),
             {{1, {"file_name_too_long"}}},
             1},
            {"file_name_of_255", entry(std::string(251, 'n'), AMEN), {}, 0},
            {"folder_and_file_names_of_255_each",
             entry(std::string(255, 'f') + "/" + std::string(251, 'n'), AMEN),
             {},
             0},
            // "Întâi" as an old Windows machine wrote it (CP1250), then in UTF-8.
            {"names_in_two_encodings",
             entry("Amen", AMEN) + entry("\xcent\xe2i", AMEN) + entry("\xc3\x8ent\xc3\xa2i", PSALM),
             {{3, {"mixed_name_encodings"}}},
             0},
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

// Runs check twice on the same container: the JSON gives the codes and totals, and the text is
// then held against them, so the two forms cannot drift apart.
TEST_P(Check, FindsEachProblemAndNamesItsEntry) {
    const check_case& c = GetParam();
    put("carte.hymnes", c.container);
    run_result as_json = hymnes({"check", "--json"});
    EXPECT_EQ(as_json.status, c.status) << as_json.out;
    json report = json::parse(as_json.out);
    std::map<int, std::set<std::string>> found;
    for (const json& e : report["entries"]) {
        for (const json& problem : e["problems"]) {
            // The map gains a key only when a problem is met, so an entry without problems must be
            // absent from the expected codes. The set folds repeats: a code that comes twice for
            // one entry looks the same as once.
            found[e["index"].get<int>()].insert(problem["code"].get<std::string>());
            EXPECT_TRUE(problem["severity"] == "error" || problem["severity"] == "warning");
            EXPECT_TRUE(problem["offset"].is_number());
        }
    }
    for (const json& problem : report["problems"]) {
        // Index 0 is free for the container's own problems because entries count from 1.
        found[0].insert(problem["code"].get<std::string>());
    }
    EXPECT_EQ(found, c.codes);
    std::size_t with_errors = 0;
    std::size_t with_warnings = 0;
    for (const json& e : report["entries"]) {
        bool error = false;
        for (const json& problem : e["problems"]) {
            error = error || problem["severity"] == "error";
        }
        with_errors += error;
        // An entry with both kinds counts under errors alone, so the sum of the two is the number
        // of entries with problems, each counted once.
        with_warnings += !error && !e["problems"].empty();
    }
    EXPECT_EQ(report["summary"]["with_errors"], with_errors);
    EXPECT_EQ(report["summary"]["with_warnings"], with_warnings);
    EXPECT_EQ(report["summary"]["with_problems"], with_errors + with_warnings);

    run_result text = hymnes({"check"});
    EXPECT_EQ(text.status, c.status);
    std::vector<std::string> shown = lines(text.out);
    // Stops the test here, since back() on an empty vector below would be undefined.
    ASSERT_FALSE(shown.empty());
    // Where the chain of entries breaks, standard error points to recover.
    bool chain_broken = false;
    for (const auto& [index, codes] : c.codes) {
        // The codes after which the start of the next entry is no longer certain. A new code of
        // that kind has to be added here, or its row will expect an empty standard error.
        for (const char* code : {"length_unreadable", "name_has_zero_byte", "name_too_long",
                                 "entry_swallowed", "name_cut_off"}) {
            chain_broken = chain_broken || codes.count(code) != 0;
        }
    }
    EXPECT_EQ(text.err, chain_broken ? RECOVER_HINT : "");
    std::size_t count = report["summary"]["entries"];
    // The ending about the container expects exactly one problem of its own, so a row with two
    // codes under 0 would need another text.
    EXPECT_EQ(shown.back(), std::to_string(count) + (count == 1 ? " entry: " : " entries: ") +
                                std::to_string(with_errors) + " with errors, " +
                                std::to_string(with_warnings) + " with warnings" +
                                (c.codes.count(0) != 0 ? ", and the container itself has 1" : ""));
    // Each entry's lines in the order of their offsets.
    std::uint64_t last_offset = 0;
    std::string last_entry;
    for (const std::string& line : shown) {
        // The text before ", offset " names the entry and serves as its key. Lines without it,
        // such as the summary, have no place in the order and are skipped.
        std::size_t at = line.find(", offset ");
        if (at == std::string::npos) {
            continue;
        }
        // The 9 is the length of ", offset ", so the number starts there; stoull stops at the
        // first character that is not a digit.
        std::uint64_t offset = std::stoull(line.substr(at + 9));
        // Offsets are compared only between neighbouring lines of one entry; with a new entry the
        // comparison starts afresh.
        if (line.substr(0, at) == last_entry) {
            EXPECT_LE(last_offset, offset) << text.out;
        }
        last_entry = line.substr(0, at);
        last_offset = offset;
    }
    for (const auto& [index, codes] : c.codes) {
        // The " (" after the number keeps entry 1 from being found in a line about entry 12.
        std::string where =
            index == 0 ? "container, offset " : "entry " + std::to_string(index) + " (";
        bool named = false;
        for (const std::string& line : shown) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // asks whether the line begins with `where`.
            named = named || line.rfind(where, 0) == 0;
        }
        EXPECT_TRUE(named) << where << "\n" << text.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Check, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return info.param.title; });

// --- damage: where check points to recover, and where add refuses to build on it ----------

// A hymn of some 1200 bytes, so that one sector of 512 bytes lies inside a payload or over
// the next entry's head.
std::string long_hymn(const std::string& title) {
    // The title becomes the track name, meta event 0x03, so hymns of different titles differ in
    // their bytes. The 150 notes give the bulk of the size.
    std::string events = text_event(0x03, title);
    for (int note = 0; note < 150; ++note) {
        events += note_on_off(48);
    }
    return header(0, 1, 96) + track(events + end_of_track());
}

// These constants are initialised from top to bottom, and the two after FIRST are made from it, so
// their order must stay.
const std::string FIRST = long_hymn("Amen");
const std::string INTACT =
    entry("Amen", FIRST) + entry("Psalm 23", long_hymn("Psalm 23")) + entry("Gloria", AMEN);
// Where the first payload begins, behind "Amen\r\n1234\r\n".
const std::size_t FIRST_PAYLOAD = 4 + 2 + std::to_string(FIRST.size()).size() + 2;

// Changes only what the first head declares. The payload stays whole, and the rest is taken from
// where it ends: with 1234 bytes from offset 12, that is 1246.
std::string with_first_length(const std::string& length_field) {
    return entry_declaring("Amen", length_field, FIRST) +
           INTACT.substr(FIRST_PAYLOAD + FIRST.size());
}

// Counts digits from the left and carries nothing over, so the changed digit must stay within 0 to
// 9. From 1234, digit 0 raised by 1 gives 2234, and digit 3 raised by 3 gives 1237.
std::string with_digit_changed(std::size_t digit, int by) {
    std::string field = std::to_string(FIRST.size());
    field[digit] = static_cast<char>(field[digit] + by);
    return with_first_length(field);
}

struct damage_case {
    std::string title;
    std::string container;
    // Not the same as the next field: a container cut at its end gets no hint, and yet add refuses
    // it.
    bool hint;        // check points to recover
    bool add_refuses; // building on it would make the damage permanent
};

std::ostream& operator<<(std::ostream& out, const damage_case& c) {
    return out << c.title;
}

std::vector<damage_case> damage_cases() {
    std::string zeroed_in_payload = INTACT;
    // Overwrites 512 bytes with as many zeros, so nothing moves. Bytes 512 to 1023 lie within the
    // first payload, which runs from 12 to 1245.
    zeroed_in_payload.replace(512, 512, 512, '\0');
    std::string zeroed_over_head = INTACT;
    // Bytes 1024 to 1535 take in the end of the first payload and the head of the second entry,
    // which starts at 1246.
    zeroed_over_head.replace(1024, 512, 512, '\0');
    // Cutting out bytes 100 to 399 leaves the first length 300 too large, so it reaches into the
    // next entry; the 50 inserted bytes make it 50 too small, so the next head is looked for
    // inside the payload.
    return {
        // Nothing follows that recover could find, but an appended entry would be swallowed.
        {"cut_at_the_end", INTACT.substr(0, INTACT.size() - 20), false, true},
        {"cut_inside_a_payload", INTACT.substr(0, 100) + INTACT.substr(400), true, true},
        {"raised_digit", with_digit_changed(0, 1), true, true},
        {"raised_last_digit", with_digit_changed(3, 3), true, true},
        {"lowered_digit", with_digit_changed(1, -1), true, true},
        {"inserted_bytes", INTACT.substr(0, 100) + std::string(50, 'x') + INTACT.substr(100), true,
         true},
        // The MIDI file is damaged, the chain is not: add keeps that entry as it is stored.
        {"zeroed_sector_inside_a_payload", zeroed_in_payload, false, false},
        {"zeroed_sector_over_a_head", zeroed_over_head, true, true},
        {"unreadable_length", with_first_length("l2l4"), true, true},
    };
}

class Damage : public Hymnes, public ::testing::WithParamInterface<damage_case> {};

// Holds check and add to one view of the same damage: where the chain can't be followed to its
// end, add must refuse, name both commands that help, and leave the container as it was.
TEST_P(Damage, CheckHintsWhereTheChainBreaksAndAddRefusesToBuildOnIt) {
    const damage_case& c = GetParam();
    // The rows rely on this size: four digits of which the first is 1, and a first payload that
    // covers the sector from 512 but ends within the one from 1024.
    ASSERT_GT(FIRST.size(), 1000u);
    ASSERT_LT(FIRST.size(), 2000u);
    put("carte.hymnes", c.container);
    run_result checked = hymnes({"check"});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_EQ(checked.err, c.hint ? RECOVER_HINT : "") << checked.out;

    put("Te Deum.mid", hymn("Te Deum"));
    run_result added = hymnes({"add", "Te Deum.mid"});
    if (c.add_refuses) {
        EXPECT_EQ(added.status, 1) << added.err;
        EXPECT_NE(added.err.find("'hymnes check -f carte.hymnes'"), std::string::npos) << added.err;
        EXPECT_NE(added.err.find("'hymnes recover'"), std::string::npos) << added.err;
        // A refused add must not have touched a byte, not even to tidy the damaged part.
        EXPECT_EQ(container(), c.container);
    } else {
        EXPECT_EQ(added.status, 0) << added.err;
        // The damaged entry is carried over as it stands and the new one goes behind it.
        EXPECT_EQ(container(), c.container + entry("Te Deum", hymn("Te Deum")));
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, Damage, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.title; });

// With 2234 declared for 1234 bytes, the first payload seems to run 1000 bytes on, over the head
// of Psalm 23. Check must report that head's offset and its name, and not just a bad length.
TEST_F(Hymnes, CheckNamesTheEntryThatARaisedDigitSwallows) {
    put("carte.hymnes", with_digit_changed(0, 1));
    run_result checked = hymnes({"check", "--json"});
    json first = json::parse(checked.out)["entries"][0];
    bool named = false;
    for (const json& problem : first["problems"]) {
        if (problem["code"] == "entry_swallowed") {
            // Without this flag the expectations inside the loop would be passed over silently if
            // the code were never reported.
            named = true;
            EXPECT_EQ(problem["offset"], FIRST_PAYLOAD + FIRST.size());
            EXPECT_NE(problem["message"].get<std::string>().find("\"Psalm 23\""),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(named) << checked.out;
}

// Expects the exact summary, so a change to the sample's number of entries has to be made here
// too.
TEST_F(Hymnes, CheckPassesTheShippedSample) {
    fs::copy_file(fs::path(HYMNES_SOURCE_DIR) / "examples" / "carte.hymnes", work / "carte.hymnes");
    run_result result = hymnes({"check"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "3 entries: 0 with errors, 0 with warnings\n");
}

TEST_F(Hymnes, CheckNamesATextModeTransferAndHowToUndoIt) {
    std::string crlf;
    // Puts a CR before each LF, also where one stands already, so CR LF becomes CR CR LF. Bytes of
    // value 10 inside a payload grow as well, while the declared lengths stay as they were.
    for (char c : TWO_HYMNS) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    put("carte.hymnes", crlf);
    run_result text = hymnes({"check"});
    EXPECT_EQ(text.status, 1);
    // This message takes the place of the general recover hint, as the whole of standard error is
    // compared.
    EXPECT_EQ(text.err, "hymnes: carte.hymnes went through a text-mode transfer (every LF made CR "
                        "LF): 'hymnes recover -f carte.hymnes -o NEW' undoes it\n");
    run_result machine = hymnes({"check", "--json"});
    json report = json::parse(machine.out);
    bool named = false;
    // The transfer is a problem of the container, not of an entry, so it is looked for in the
    // outer list.
    for (const json& problem : report["problems"]) {
        named = named || problem["code"] == "text_mode_transfer";
    }
    EXPECT_TRUE(named) << machine.out;
}

// check says once, after its summary, which --names-from the names look written in; its JSON
// says nothing of it.
TEST_F(Hymnes, CheckSuggestsTheCodePageTheNamesLookWrittenIn) {
    put("carte.hymnes",
        entry("\xc3\xee\xf1\xef\xee\xe4\xe8 \xef\xee\xec\xe8\xeb\xf3\xe9", hymn("x")));
    run_result text = hymnes({"check"});
    // The suggestion is advice and not a finding, so the status stays 0.
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "hymnes: names look like CP1251 (Russian, Ukrainian, Bulgarian \u2026): "
                        "try --names-from CP1251\n");
    EXPECT_EQ(hymnes({"check", "--json"}).err, "");
    // Once the code page is given there is nothing left to suggest.
    EXPECT_EQ(hymnes({"check", "--names-from", "CP1251"}).err, "");
}

// Ten tracks without End of Track: three lines of that warning, and one that counts the rest.
TEST_F(Hymnes, CheckCountsTheProblemsOfOneCodeAfterTheThird) {
    std::string tracks;
    for (int i = 0; i < 10; ++i) {
        tracks += track(note_on_off());
    }
    put("carte.hymnes", entry("Amen", header(1, 10, 96) + tracks));
    run_result text = hymnes({"check"});
    EXPECT_EQ(text.status, 0);
    std::vector<std::string> out = lines(text.out);
    // Three warnings, the line that counts the rest and the summary make five. The test stops if
    // there are fewer, as the lines are then read by index.
    ASSERT_EQ(out.size(), 5u) << text.out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(out[i].find("does not end with an End of Track event"), std::string::npos);
    }
    // Ten tracks less the three lines shown leave 7.
    EXPECT_EQ(out[3], "entry 1 (Amen): warning: \u2026 and 7 more missing_end_of_track");
    EXPECT_EQ(out[4], "1 entry: 0 with errors, 1 with warnings");
    json report = json::parse(hymnes({"check", "--json"}).out);
    const json& problems = report["entries"][0]["problems"];
    // The JSON is cut in the same way: three problems are kept, and the last of them carries the
    // number left out. The summary still counts all 3 + 7 = 10.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_FALSE(problems[1].contains("more"));
    EXPECT_EQ(problems[2]["more"], 7);
    EXPECT_EQ(report["summary"]["warnings"], 10);
}

std::string repeated(const std::string& part, int times) {
    std::string whole;
    for (int i = 0; i < times; ++i) {
        whole += part;
    }
    return whole;
}

// After a transfer, or past a break in the chain, the lines are about entries that are not
// there: the reason comes first, then a few lines, then how many more there were.
TEST_F(Hymnes, CheckShowsAFewLinesOfWhatATransferOrABreakMakesUp) {
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += entry("Hymn " + std::to_string(i), PSALM);
    }
    // The two causes share one limit on the text but differ in what comes before it, which
    // `transfer` tells apart in the count below.
    const struct {
        const char* label;
        std::string container;
        bool transfer;
    } cases[] = {
        {"a transfer", text_transfers::every_lf_made_crlf(many), true},
        // Past a length without digits, bytes read as 40 empty entries of one name.
        {"a length without digits", "Amen\r\nz\n" + repeated("x\r\n0\r\n", 40), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        put("carte.hymnes", c.container);
        run_result text = hymnes({"check"});
        EXPECT_EQ(text.status, 1);
        std::vector<std::string> out = lines(text.out);
        ASSERT_GE(out.size(), 3u);
        std::size_t findings = 0;
        for (const std::string& line : out) {
            // Counts the lines that begin with "entry "; the counting line and the summary begin
            // otherwise.
            findings += line.rfind("entry ", 0) == 0;
        }
        // At most 20 lines are shown of what the cause makes up. After a break, up to two more
        // come from the entry where the chain broke, which makes 22.
        EXPECT_LE(findings, 20u + (c.transfer ? 0 : 2)) << text.out; // the breaking entry's own
        auto counted_line = std::find_if(out.begin(), out.end(), [](const std::string& line) {
            return line.rfind("\u2026 ", 0) == 0;
        });
        ASSERT_NE(counted_line, out.end()) << text.out;
        // The findings stand first and the counting line right behind them: with 20 findings at
        // indexes 0 to 19, it has index 20.
        EXPECT_EQ(counted_line - out.begin(), static_cast<std::ptrdiff_t>(findings));
        EXPECT_NE(counted_line->find(" more findings"), std::string::npos);
        EXPECT_NE(out.back().find(" entries: "), std::string::npos) << out.back(); // the summary
        // The cause is told once on standard error, however many findings follow from it.
        EXPECT_EQ(lines(text.err).size(), 1u) << text.err;
        // The JSON keeps every finding.
        json report = json::parse(hymnes({"check", "--json"}).out);
        std::uint64_t counted = report["summary"]["errors"].get<std::uint64_t>() +
                                report["summary"]["warnings"].get<std::uint64_t>();
        // More than the 20 that the text shows, so the cut is one of display and the totals do not
        // suffer from it.
        EXPECT_GT(counted, 20u);
    }
}

// A name of 70,000 bytes makes check lines and messages of a few hundred; list keeps it.
TEST_F(Hymnes, LongNamesAreCutInCheckLinesAndMessages) {
    // Longer than the 65531 bytes that are kept of a name, so that both cuts are met: the short
    // one for messages and the long one for list.
    const std::string name(70000, 'N');
    put("carte.hymnes", entry(name, "not midi"));
    run_result checked = hymnes({"check"});
    EXPECT_EQ(checked.status, 1);
    for (const std::string& line : lines(checked.out + checked.err)) {
        EXPECT_LT(line.size(), 400u) << line.substr(0, 300);
    }
    // The first 200 bytes are shown, then the full length, so that a reader can still tell how
    // long the name is.
    EXPECT_NE(checked.out.find("entry 1 (" + std::string(200, 'N') + "... (70000 bytes))"),
              std::string::npos)
        << checked.out.substr(0, 500);
    // hymnes-extract keeps the first 65531 bytes of such a name, and so does list.
    EXPECT_NE(hymnes({"list"}).out.find(std::string(65531, 'N') + "  [not extracted"),
              std::string::npos);
    // The messages of extract quote entry names too, so they are held to the same limit.
    run_result missing = hymnes({"extract", "-C", "nowhere"});
    for (const std::string& line : lines(missing.err)) {
        EXPECT_LT(line.size(), 400u) << line.substr(0, 300);
    }
}

} // namespace
