// The words of MIDI files as their writers put them: lyric events, soft karaoke as abc2midi
// writes it, comments that are not words, read from files made here.
#include "midi_builder.h"
#include "midi_facts.h"
#include "name_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace midi_builder;

// Checks which texts of a MIDI file are taken as sung words, how they are split into verses, lines
// and syllables, and when each is sung. Small helpers put events into tracks and tracks into a
// file held in memory; read_midi_facts reads it, and the verses are flattened to one string that a
// case can spell out. The table cases share one test body and also compare the source of the words
// and the lists of titles, information and other texts. The last test looks at times instead, with
// words spread over two tracks.
std::string lyric(const std::string& text, std::uint32_t delta = 0) {
    return text_event(0x05, text, delta);
}

std::string text(const std::string& text, std::uint32_t delta = 0) {
    return text_event(0x01, text, delta);
}

// A format 0 file at 96 ticks a quarter note. The end of track is added here, so callers pass only
// the events before it.
std::string one_track(const std::string& events) {
    return header(0, 1, 96) + track(events + end_of_track());
}

// A format 1 file, whose tracks all start together at tick 0. The track count comes from the list,
// so the header always agrees with the body.
std::string tracks(const std::vector<std::string>& events) {
    std::string body;
    for (const std::string& e : events) {
        body += track(e + end_of_track());
    }
    return header(1, static_cast<int>(events.size()), 96) + body;
}

// Verses apart by a blank line, lines by a line feed, syllables by |.
std::string shown(const sung_words& words) {
    std::string out;
    for (const sung_verse& verse : words.verses) {
        out += out.empty() ? "" : "\n\n";
        for (std::size_t l = 0; l < verse.size(); ++l) {
            out += l == 0 ? "" : "\n";
            // Syllables are written with their own spaces, so a space lost, or left on the wrong
            // side of a break, fails the comparison.
            for (std::size_t s = 0; s < verse[l].size(); ++s) {
                out += (s == 0 ? "" : "|") + verse[l][s].text;
            }
        }
    }
    return out;
}

// The lists at the end default to empty, and the test compares them all the same: a case that
// leaves them out asserts that the reader found no titles, information or other texts.
struct words_case {
    const char* title;
    std::string file;
    const char* encoding; // for the decoder, or nullptr
    std::string words;
    lyrics_source from;
    std::vector<std::string> titles = {}, information = {}, texts = {};
};

// GoogleTest prints a parameter with this operator, so a failure names the case by its title.
std::ostream& operator<<(std::ostream& out, const words_case& c) {
    return out << c.title;
}

class SungWords : public ::testing::TestWithParam<words_case> {};

TEST_P(SungWords, AreReadAsTheWriterMeantThem) {
    const words_case& c = GetParam();
    std::unique_ptr<name_decoder> decoder;
    // An encoding that cannot be opened must stop the case: going on with a null decoder would
    // test the reading without an encoding instead.
    if (c.encoding != nullptr) {
        decoder = name_decoder::open(c.encoding);
        ASSERT_NE(decoder, nullptr);
    }
    midi_facts facts = read_midi_facts(c.file.data(), c.file.size(), decoder.get());
    EXPECT_EQ(shown(facts.words), c.words);
    EXPECT_EQ(facts.words.from, c.from);
    EXPECT_EQ(facts.words.titles, c.titles);
    EXPECT_EQ(facts.words.information, c.information);
    EXPECT_EQ(facts.words.texts, c.texts);
}

// A line left open: "Glo" has no space after it, so "ry " continues the word, and each case adds
// what ends the line.
const std::string GLORY = lyric("Glo") + lyric("ry ") + lyric("to ");

// A line end after the last syllable leaves no empty line behind, and a backslash on the first
// syllable opens no empty verse before it. An event of one space after "le ", which already ends
// in a space, adds no syllable. Where lyric events win over karaoke, the karaoke syllables and the
// @K header are not listed among the other texts either; only the plain comment is. Without an
// encoding, the byte E2 is expected as the four characters \xe2, while CP1250 turns it into â.
INSTANTIATE_TEST_SUITE_P(
    LyricEvents, SungWords,
    ::testing::Values(
        words_case{"a CR ends a line",
                   one_track(GLORY + lyric("God\r") + lyric("A") + lyric("men")), nullptr,
                   "Glo|ry |to |God\nA|men", lyrics_source::lyric_events},
        words_case{"CR LF in one event is one line end",
                   one_track(GLORY + lyric("God\r\n") + lyric("A") + lyric("men\r\n")), nullptr,
                   "Glo|ry |to |God\nA|men", lyrics_source::lyric_events},
        words_case{"an LF on its own starts a verse",
                   one_track(GLORY + lyric("God") + lyric("\nA") + lyric("men")), nullptr,
                   "Glo|ry |to |God\n\nA|men", lyrics_source::lyric_events},
        words_case{"an empty line starts a verse, in one event or in two",
                   one_track(GLORY + lyric("God\r\n\r\n") + lyric("A") + lyric("men\r") +
                             lyric("\r") + lyric("Lord")),
                   nullptr, "Glo|ry |to |God\n\nA|men\n\nLord", lyrics_source::lyric_events},
        words_case{"hyphens run on, as hymnals print them, even with a space after",
                   one_track(lyric("A-") + lyric("le-") + lyric("lu-") + lyric("ia! ") +
                             lyric("Hal- ") + lyric("le ") + lyric(" ") + lyric("Lord")),
                   nullptr, "A-|le-|lu-|ia! |Hal-|le |Lord", lyrics_source::lyric_events},
        words_case{"a slash or backslash of karaoke in lyric events",
                   one_track(lyric("\\Glo") + lyric("ry ") + lyric("/to ") + lyric("God") +
                             lyric("\\A") + lyric("men")),
                   nullptr, "Glo|ry\nto |God\n\nA|men", lyrics_source::lyric_events},
        words_case{"lyric events are the words where text events are karaoke too",
                   one_track(text("@KMIDI KARAOKE FILE") + text("Created by hand") +
                             text("\\Other") + text(" words") + lyric("A") + lyric("men")),
                   nullptr,
                   "A|men",
                   lyrics_source::lyric_events,
                   {},
                   {},
                   {"Created by hand"}},
        words_case{"CP1250 decoded with the names' encoding",
                   one_track(lyric("C\xe2nt") + lyric("\xe3ri")), "CP1250",
                   "C\xc3\xa2nt|\xc4\x83ri", lyrics_source::lyric_events},
        words_case{"not UTF-8, without an encoding", one_track(lyric("C\xe2nt")), nullptr,
                   "C\\xe2nt", lyrics_source::lyric_events}));

// abc2midi's soft karaoke: headers on the first track, each voice's "note track", the words'
// own track named in a text before its first line, a space before each word, \ before each
// line.
std::string abc2midi_old_hundredth() {
    // The label "notes/lyric track" stands in the same track as the words, so choosing the right
    // track is not enough: the text before the first backslash must be kept out of the first line.
    return tracks({text("@KMIDI KARAOKE FILE") + text("@V0100") + text("@IOld Hundredth") +
                       text("@IGenevan Psalter") + text("@TOld Hundredth"),
                   text("note track") + note_on_off(),
                   text("notes/lyric track") + text("\\All") + text(" peo") + text("ple") +
                       text(" that") + text(" on") + text(" earth") + text("\\Sing", 96) +
                       text(" to") + text(" the") + text(" Lord")});
}

// What a backslash means depends on the rest of the words: with no slash among them it begins a
// line, so the first case is one verse of two lines, but beside slashes it begins a verse. A space
// before a syllable is moved to the end of the one before, so "\All" and " peo" are expected as
// "All |peo". In the third case the second track wins with four texts against two.
INSTANTIATE_TEST_SUITE_P(
    SoftKaraoke, SungWords,
    ::testing::Values(
        words_case{"abc2midi's, where every line begins with a backslash",
                   abc2midi_old_hundredth(),
                   nullptr,
                   "All |peo|ple |that |on |earth\nSing |to |the |Lord",
                   lyrics_source::text_events,
                   {"Old Hundredth"},
                   {"Old Hundredth", "Genevan Psalter"},
                   {"note track", "notes/lyric track"}},
        words_case{"a slash begins a line and a backslash a verse",
                   tracks({text("@TGlory") + text("(c) nobody"), text("\\Glo") + text("ry") +
                                                                     text("/to") + text(" God") +
                                                                     text("\\A") + text("men")}),
                   nullptr,
                   "Glo|ry\nto |God\n\nA|men",
                   lyrics_source::text_events,
                   {"Glory"},
                   {},
                   {"(c) nobody"}},
        words_case{"without slashes, the track with the most texts",
                   tracks({text("@KMIDI KARAOKE FILE") + text("Words by Watts"),
                           text("Joy ") + text("to ") + text("the ") + text("world")}),
                   nullptr,
                   "Joy |to |the |world",
                   lyrics_source::text_events,
                   {},
                   {},
                   {"Words by Watts"}},
        // Read from the bytes, not the shown text: \xe9 shown escaped is no \ of karaoke.
        words_case{"a syllable that is not UTF-8",
                   tracks({text("\\Gl\xe9") + text("\xe9ry") + text("/Lord")}), nullptr,
                   "Gl\\xe9|\\xe9ry\nLord", lyrics_source::text_events}));

// No slash, backslash or karaoke header marks these as sung, so they are listed as other texts, in
// file order, and the blank one is dropped.
INSTANTIATE_TEST_SUITE_P(OtherTexts, SungWords,
                         ::testing::Values(words_case{
                             "MMA's, which are no words",
                             one_track(text("Created by MMA. Input filename: deep-river.mma") +
                                       text("DURATION: 118") + text(" ") + note_on_off()),
                             nullptr,
                             "",
                             lyrics_source::none,
                             {},
                             {},
                             {"Created by MMA. Input filename: deep-river.mma", "DURATION: 118"}}));

// Seconds at the file's tempo, across a change on another track, in time order across tracks.
TEST(SungWordsInTime, EachSyllableIsAtItsSecondUnderTheTempoMap) {
    std::string conductor = tempo(0, 500000) + tempo(192, 1000000);
    // Deltas add up within a track: this one sings at ticks 0, 192 and 384, the next at 96 and
    // 288, so the syllables come in order only if the tracks are merged by time.
    std::string first = lyric("Doam") + lyric("mi", 192) + lyric("i", 192);
    std::string second = lyric("ne ", 96) + lyric("lu", 192);
    std::string file = tracks({conductor, first, second});
    midi_facts facts = read_midi_facts(file.data(), file.size(), nullptr);
    // The sizes are asserted, not just expected, because the lines below index into the verse and
    // the line.
    ASSERT_EQ(facts.words.verses.size(), 1u);
    ASSERT_EQ(facts.words.verses[0].size(), 1u);
    const sung_line& line = facts.words.verses[0][0];
    // A quarter note lasts half a second up to tick 192 and a second from there. So "ne " at tick
    // 96 is at 0.5, "mi" at 192 is at 1, "lu" at 288 is at 1 + 1 = 2, and "i" at 384 is at 3.
    std::vector<std::pair<std::string, double>> wanted{
        {"Doam", 0}, {"ne ", 0.5}, {"mi", 1}, {"lu", 2}, {"i", 3}};
    ASSERT_EQ(line.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(line[i].text, wanted[i].first);
        EXPECT_DOUBLE_EQ(line[i].time, wanted[i].second) << line[i].text;
    }
}

} // namespace
