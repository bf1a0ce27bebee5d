// End-to-end rows for hymnes find.
#include "hymnes_fixture.h"

namespace {

// A MIDI file with a title and words, one lyric event a line.
std::string sung(const std::string& title, const std::vector<std::string>& lines) {
    std::string events = text_event(0x03, title);
    for (const std::string& line : lines) {
        events += text_event(0x05, line + "\r") + note_on_off();
    }
    return header(0, 1, 96) + track(events + end_of_track());
}

// An ASCII name, which Windows shows as it is whatever its code page.
const std::string EVENING = "Cantari de seara";
const std::string RIVER_LINE = "Deep river, my home is over Jordan";

class Find : public Hymnes {
  protected:
    void SetUp() override {
        Hymnes::SetUp();
        put("carte.hymnes",
            entry(EVENING, sung("Seara", {"Doamne, c\xc3\xa2nt\xc4\x83m", "\xc5\x81"
                                                                          "aska ta"})) +
                entry("Deep River", sung("Deep River", {RIVER_LINE, "I want to cross over"})) +
                entry("Amen", AMEN));
    }
};

// Every word must be somewhere in the name, the title or the words, folded; the line shown
// is the first line of the words that holds one, else the title.
TEST_F(Find, ListsTheEntriesThatHoldEveryWordFolded) {
    const struct {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"cantam"}, "    1  " + EVENING + "  \"Doamne, c\xc3\xa2nt\xc4\x83m\"\n"},
        {{"LASKA"}, "    1  " + EVENING + "  \"\xc5\x81" + "aska ta\"\n"},
        {{"SEARĂ"}, "    1  " + EVENING + "  \"Seara\"\n"}, // name and title: the title
        {{"jordan", "RIVER"}, "    2  Deep River  \"" + RIVER_LINE + "\"\n"},
        {{"cross"}, "    2  Deep River  \"I want to cross over\"\n"},
        {{"over  jordan"}, "    2  Deep River  \"" + RIVER_LINE + "\"\n"}, // one argument
        {{"amen"}, "    3  Amen  \"Amen\"\n"},
        {{"e"},
         "    1  " + EVENING + "  \"Doamne, c\xc3\xa2nt\xc4\x83m\"\n    2  Deep River  \"" +
             RIVER_LINE + "\"\n    3  Amen  \"Amen\"\n"},
        {{"deep", "amen"}, ""}, // each word in a different entry
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"find"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        run_result result = hymnes(args);
        EXPECT_EQ(result.out, c.out) << c.words[0];
        EXPECT_EQ(result.status, c.out.empty() ? 1 : 0) << c.words[0];
        EXPECT_EQ(result.err, "") << c.words[0];
    }
}

// Soft karaoke as abc2midi writes it: its headers and the text before the first line are no
// words, and the line shown is the words' own.
TEST_F(Find, ShowsTheLineOfTheWordsAsSungNotTheKaraokeHeaders) {
    std::string events = text_event(0x01, "@KMIDI KARAOKE FILE") +
                         text_event(0x01, "notes/lyric track") + text_event(0x01, "\\All") +
                         text_event(0x01, " peo") + text_event(0x01, "ple") + note_on_off() +
                         text_event(0x01, "\\Sing") + note_on_off();
    put("carte.hymnes", entry("Old Hundredth", header(0, 1, 96) + track(events + end_of_track())));
    run_result result = hymnes({"find", "people"});
    EXPECT_EQ(result.out, "    1  Old Hundredth  \"All people\"\n");
    EXPECT_EQ(hymnes({"find", "karaoke"}).status, 1);
}

TEST_F(Find, JsonSaysWhereEachEntryMatched) {
    run_result result = hymnes({"find", "--json", "deep", "river"});
    EXPECT_EQ(result.status, 0);
    json hits = json::parse(result.out)["entries"];
    ASSERT_EQ(hits.size(), 1u) << result.out;
    EXPECT_EQ(hits[0], json({{"index", 2},
                             {"name", "Deep River"},
                             {"line", RIVER_LINE},
                             {"where", {"name", "title", "words"}}}));
    json none = json::parse(hymnes({"find", "--json", "nowhere"}).out);
    EXPECT_EQ(none, json({{"entries", json::array()}}));
    EXPECT_EQ(json::parse(hymnes({"find", "--json", "seara"}).out)["entries"][0]["where"],
              json({"name", "title"}));
}

TEST_F(Find, TakesTheSelectionAndTheContainerAsListDoes) {
    EXPECT_EQ(hymnes({"find", "--index", "2-3", "e"}).out,
              "    2  Deep River  \"" + RIVER_LINE + "\"\n    3  Amen  \"Amen\"\n");
    EXPECT_EQ(hymnes({"find", "--index", "1", "river"}).status, 1);
    put("other.hymnes", entry("Gloria", AMEN));
    EXPECT_EQ(hymnes({"find", "-f", "other.hymnes", "GLORIA"}).out, "    1  Gloria  \"Amen\"\n");
    EXPECT_EQ(hymnes({"find", "-f", "-", "gloria"}, work / "other.hymnes").status, 0);
}

TEST_F(Find, RefusesWhatItCannotSearch) {
    const struct {
        std::vector<std::string> args;
        const char* err; // the start of standard error
    } cases[] = {
        {{"find"}, "hymnes: find needs at least one WORDS"},
        {{"find", " "}, "hymnes: give the words to find\nTry 'hymnes find --help'"},
        {{"find", "-f", "missing.hymnes", "amen"}, "hymnes: cannot read missing.hymnes"},
        {{"find", "--index", "0", "amen"}, "hymnes: --index 0: give indexes"},
    };
    for (const auto& c : cases) {
        run_result result = hymnes(c.args);
        EXPECT_EQ(result.status, 2) << c.err;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "") << c.err;
    }
}

// A payload cut short is searched as far as it reads.
TEST_F(Find, SearchesADamagedEntryAsFarAsItReads) {
    std::string file = sung("Lost", {"Shall we gather at the river", "never read"});
    std::string cut = file.substr(0, file.find("never"));
    put("carte.hymnes", entry_declaring("Gather", std::to_string(file.size()), cut));
    run_result result = hymnes({"find", "gather", "river"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "    1  Gather  \"Shall we gather at the river\"\n");
}

#if !defined(_WIN32)
// On a terminal each match is marked, whole characters of the text as shown; NO_COLOR, or
// output that is no terminal, has none.
TEST_F(Find, OnATerminalMarksTheMatchesUnlessNoColor) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "script(1) makes the terminal here, and it is not installed";
    }
    auto screen = [this](const std::string& environment) {
        std::string command =
            "cd " + quoted_for_shell(work.string()) + " && " + environment + " script -qec " +
            quoted_for_shell(quoted_for_shell(tool_path(HYMNES_FILE_NAME).string()) +
                             " find cantam SEARA") +
            " /dev/null > screen";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(work / "screen");
    };
    const std::string mark = "\x1b[1;31m", end = "\x1b[0m";
    EXPECT_NE(screen("env -u NO_COLOR")
                  .find("    1  Cantari de " + mark + "seara" + end + "  \"Doamne, " + mark +
                        "c\xc3\xa2nt\xc4\x83m" + end + "\""),
              std::string::npos)
        << screen("env -u NO_COLOR");
    EXPECT_EQ(screen("NO_COLOR=1").find('\x1b'), std::string::npos);
}
#endif

} // namespace
