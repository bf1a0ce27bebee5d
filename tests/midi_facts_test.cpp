// What the server shows of a MIDI file: notes in seconds under the tempo map, lyrics in
// lines, signatures and instruments, read in the checker's own parse.
#include "midi_builder.h"
#include "midi_facts.h"
#include "name_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace midi_builder;

// A negative second leaves the last data byte out, which is how a program change (0xC0 to 0xCF)
// gets its single data byte. Zero is still written, since it is a real value: channel_event(96,
// 0x81, 60, 0) gives the bytes 60 81 3C 00, the delta first.
std::string channel_event(std::uint32_t delta, int status, int first, int second = -1) {
    std::string bytes =
        variable_length(delta) + static_cast<char>(status) + static_cast<char>(first);
    if (second >= 0) {
        bytes += static_cast<char>(second);
    }
    return bytes;
}

// Takes the delta first, as channel_event does, and hands it last to text_event. The data need not
// be text: time and key signatures go through here too, and data with a zero byte must come as a
// string built with its length.
std::string meta(std::uint32_t delta, int type, const std::string& data) {
    return text_event(type, data, delta);
}

// The size goes along with the pointer, so zero bytes inside the file do not end it. With no
// decoder given, text that is not UTF-8 comes out escaped.
midi_facts facts_of(const std::string& file, name_decoder* decoder = nullptr,
                    const facts_options& options = {}) {
    return read_midi_facts(file.data(), file.size(), decoder, options);
}

// A conductor track that halves the tempo at tick 192 (96 ticks a quarter note: 0.5 s a
// quarter, then 1 s), and a track of three notes across the change.
std::string across_a_tempo_change() {
    // Both signatures have delta 0 after the second tempo, so they stand at tick 192, which is 1
    // s. In 0x58 the denominator is a power of two: 3 and 2 mean 3/4. In 0x59, 1 and 0 mean one
    // sharp, major. This track ends at tick 288, before the notes' track does.
    std::string conductor = tempo(0, 500000) + tempo(192, 1000000) +
                            meta(0, 0x58, std::string("\x03\x02\x18\x08", 4)) +
                            meta(0, 0x59, std::string("\x01\x00", 2)) + end_of_track(96);
    // The low half of a status byte is the channel counted from 0, so 0x91 is channel 2 and 0x99
    // is channel 10. Note 67 is ended by a note-on of velocity 0, which must count as its end and
    // not as another note. The deltas add up to ticks 0, 96, 192, 288, 336 and 384.
    std::string notes = channel_event(0, 0xC1, 19) + channel_event(0, 0x91, 60, 100) +
                        channel_event(96, 0x81, 60, 0) + channel_event(96, 0x91, 67, 90) +
                        channel_event(96, 0x91, 67, 0) + channel_event(0, 0x99, 36, 70) +
                        channel_event(48, 0x89, 36, 0) + channel_event(0, 0x92, 72, 50) +
                        end_of_track(48);
    return header(1, 2, 96) + track(conductor) + track(notes);
}

TEST(MidiFacts, NotesAreInSecondsUnderEveryTempoChange) {
    midi_facts facts = facts_of(across_a_tempo_change());
    ASSERT_TRUE(facts.report.problems.empty());
    struct expected {
        double start, duration;
        int pitch, velocity, channel;
    };
    // Tick 0-96: 0-0.5 s; tick 192-288: 1-2 s; tick 288-336: 2-2.5 s; the last note, never
    // stopped, sounds until its track ends at tick 384: 3 s.
    std::vector<expected> wanted{
        {0, 0.5, 60, 100, 2}, {1, 1, 67, 90, 2}, {2, 0.5, 36, 70, 10}, {2.5, 0.5, 72, 50, 3}};
    // Stops here on a wrong count, since the loop below indexes facts.notes by the positions of
    // wanted.
    ASSERT_EQ(facts.notes.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(facts.notes[i].start, wanted[i].start);
        EXPECT_DOUBLE_EQ(facts.notes[i].duration, wanted[i].duration);
        EXPECT_EQ(facts.notes[i].pitch, wanted[i].pitch);
        EXPECT_EQ(facts.notes[i].velocity, wanted[i].velocity);
        EXPECT_EQ(facts.notes[i].channel, wanted[i].channel);
        // Tracks are counted from 1, with the conductor's included although it holds no notes.
        EXPECT_EQ(facts.notes[i].track, 2);
    }
    ASSERT_EQ(facts.tempos.size(), 2u);
    EXPECT_DOUBLE_EQ(facts.tempos[1].time, 1.0);
    // One quarter lasts 1000000 microseconds, and 60000000 / 1000000 is 60 a minute.
    EXPECT_DOUBLE_EQ(facts.tempos[1].bpm, 60.0);
    ASSERT_EQ(facts.time_signatures.size(), 1u);
    EXPECT_EQ(facts.time_signatures[0].text, "3/4");
    EXPECT_DOUBLE_EQ(facts.time_signatures[0].time, 1.0);
    ASSERT_EQ(facts.key_signatures.size(), 1u);
    EXPECT_EQ(facts.key_signatures[0].text, "G major");
    // 192 ticks at 0.5 s a quarter are 1 s, and the 192 after them at 1 s a quarter are 2 s more.
    EXPECT_DOUBLE_EQ(facts.report.duration_seconds, 3.0);
}

TEST(MidiFacts, InstrumentsHaveTheirGeneralMidiNamesAndChannelTenIsPercussion) {
    midi_facts facts = facts_of(across_a_tempo_change());
    // The order expected is that of the channels' first notes (ticks 0, 288 and 336), not of their
    // numbers: 2, 10, 3.
    ASSERT_EQ(facts.instruments.size(), 3u);
    EXPECT_EQ(facts.instruments[0].channel, 2);
    // Programs are counted from 0, as the file stores them.
    EXPECT_EQ(facts.instruments[0].program, 19);
    EXPECT_EQ(facts.instruments[0].name, "Church Organ");
    EXPECT_EQ(facts.instruments[1].channel, 10);
    EXPECT_EQ(facts.instruments[1].name, "Percussion");
    // No program change on channel 3: General MIDI's first program plays.
    EXPECT_EQ(facts.instruments[2].channel, 3);
    EXPECT_EQ(facts.instruments[2].name, "Acoustic Grand Piano");
}

// Soprano and alto on channel 1 from two tracks, the alto's track holding the tenor too on
// channel 2, whose program changes after its first note; drums on channel 10 without a name.
TEST(MidiFacts, EachChannelWithNotesIsOnePartWhateverTracksItsVoicesComeFrom) {
    std::string soprano = meta(0, 0x03, "Soprano") + channel_event(0, 0xC0, 52) + note_on_off();
    // Two notes here and one in the soprano's track make the 3 of channel 1. The change to program
    // 32 follows the tenor's note-on, so its part keeps program 0, the one its first note sounds
    // with.
    std::string alto_tenor = meta(0, 0x03, "Alto") + note_on_off() + note_on_off() +
                             channel_event(0, 0x91, 48, 64) + channel_event(0, 0xC1, 32) +
                             channel_event(96, 0x81, 48, 0);
    // These two notes are never stopped, and still count. The track has no name event, so the
    // part's list of tracks holds one empty string.
    std::string drums = channel_event(0, 0x99, 36, 64) + channel_event(0, 0x99, 38, 64);
    std::string file = header(1, 3, 96) + track(soprano + end_of_track()) +
                       track(alto_tenor + end_of_track()) + track(drums + end_of_track(96));
    midi_facts facts = facts_of(file);
    struct expected {
        int channel, program;
        const char* instrument;
        std::vector<std::string> tracks;
        std::uint64_t notes;
    };
    std::vector<expected> wanted{{1, 52, "Choir Aahs", {"Soprano", "Alto"}, 3},
                                 {2, 0, "Acoustic Grand Piano", {"Alto"}, 1},
                                 {10, 0, "Standard Kit", {""}, 2}};
    ASSERT_EQ(facts.parts.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(facts.parts[i].channel, wanted[i].channel);
        EXPECT_EQ(facts.parts[i].program, wanted[i].program);
        EXPECT_EQ(facts.parts[i].instrument, wanted[i].instrument);
        EXPECT_EQ(facts.parts[i].tracks, wanted[i].tracks);
        EXPECT_EQ(facts.parts[i].notes, wanted[i].notes);
    }
    // 25 has a kit of its own; 3 has none and falls back to the general word.
    EXPECT_STREQ(drum_kit_name(25), "TR-808 Kit");
    EXPECT_STREQ(drum_kit_name(3), "Drums");
}

TEST(MidiFacts, NotesBeyondTheLimitAreCountedNotKept) {
    std::string events;
    for (int i = 0; i < 10; ++i) {
        events += channel_event(0, 0x90, 60 + i, 64) + channel_event(10, 0x80, 60 + i, 0);
    }
    facts_options options;
    options.max_notes = 4;
    midi_facts facts =
        facts_of(header(0, 1, 96) + track(events + end_of_track()), nullptr, options);
    // Keeping stops at 4 while counting goes on to 10, and notes_cut() must tell that the two
    // differ.
    EXPECT_EQ(facts.notes.size(), 4u);
    EXPECT_EQ(facts.note_count, 10u);
    EXPECT_TRUE(facts.notes_cut());
}

// Past either cap, of events or of bytes, the events of that kind are left out, the ones
// before kept as they were. The words are cut only where the lyric events that give them are.
TEST(MidiFacts, TextsBeyondTheCapsAreLeftOutAndSaidToBe) {
    // The caps apply to lyric events and text events apart. The lyrics are 4 events of 1 + 2 + 2 +
    // 2 = 7 bytes, the texts 2 events of 5 + 4 = 9 bytes.
    std::string syllables = meta(0, 0x05, "A") + meta(1, 0x05, "le") + meta(1, 0x05, "lu") +
                            meta(1, 0x05, "ia") + meta(0, 0x01, "Psalm") + meta(0, 0x01, " 150");
    std::string file = header(0, 1, 96) + track(syllables + end_of_track());
    // A cap that is exactly met cuts nothing. With 5 bytes, "A", "le" and "lu" fit and "ia" does
    // not; with 7 the lyrics fit whole and only the texts lose an event, so cut is true and
    // words_cut false.
    struct row {
        std::size_t events, bytes;
        std::vector<std::string> lines;
        bool cut, words_cut;
    };
    for (const row& r : std::vector<row>{{16384, 256 * 1024, {"Aleluia"}, false, false},
                                         {3, 256 * 1024, {"Alelu"}, true, true},
                                         {4, 5, {"Alelu"}, true, true},
                                         {4, 7, {"Aleluia"}, true, false}, // " 150" is cut
                                         {4, 9, {"Aleluia"}, false, false}}) {
        facts_options options;
        options.max_text_events = r.events;
        options.max_text_bytes = r.bytes;
        midi_facts facts = facts_of(file, nullptr, options);
        EXPECT_EQ(facts.lyrics, r.lines) << r.events << " " << r.bytes;
        EXPECT_EQ(facts.lyrics_cut, r.cut) << r.events << " " << r.bytes;
        EXPECT_EQ(facts.words_cut, r.words_cut) << r.events << " " << r.bytes;
    }
}

struct lyrics_case {
    const char* title;
    std::string file;
    const char* encoding; // for the decoder, or nullptr
    std::vector<std::string> lines;
    lyrics_source from;
};

// GoogleTest prints a parameter through this operator; without it, a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const lyrics_case& c) {
    return out << c.title;
}

class Lyrics : public ::testing::TestWithParam<lyrics_case> {};

TEST_P(Lyrics, ComeInLinesInTimeOrder) {
    const lyrics_case& c = GetParam();
    std::unique_ptr<name_decoder> decoder;
    if (c.encoding != nullptr) {
        decoder = name_decoder::open(c.encoding);
        // A null decoder means "no encoding" to facts_of, so an encoding that did not open would
        // otherwise show up as wrong lyrics.
        ASSERT_NE(decoder, nullptr);
    }
    midi_facts facts = facts_of(c.file, decoder.get());
    EXPECT_EQ(facts.lyrics, c.lines);
    EXPECT_EQ(facts.lyrics_from, c.from);
}

// Syllables in two tracks that take turns, so that only time order gives the words.
std::string two_tracks_of_syllables() {
    // By time the syllables are Doam (tick 0), "ne " (48), /mi (96), lu (144), lu (192), then i
    // with its line end and \A (both 240). The last two share a tick, so their order in the track
    // must be kept.
    std::string first =
        meta(0, 0x05, "Doam") + meta(96, 0x05, "/mi") + meta(96, 0x05, "lu") + end_of_track();
    std::string second = meta(48, 0x05, "ne ") + meta(96, 0x05, "lu") + meta(96, 0x05, "i\r\n") +
                         meta(0, 0x05, "\\A") + end_of_track();
    return header(1, 2, 96) + track(first) + track(second);
}

// In CP1250 the byte E2 is U+00E2, in UTF-8 C3 A2, and E3 is U+0103, in UTF-8 C4 83. Without a
// decoder the same E2 is shown as the four characters \xe2.
INSTANTIATE_TEST_SUITE_P(
    MidiFacts, Lyrics,
    ::testing::Values(
        lyrics_case{"lyric events of two tracks, with / \\ and CR LF",
                    two_tracks_of_syllables(),
                    nullptr,
                    {"Doamne ", "milului", "", "A"}, // \ after a line's end: a paragraph
                    lyrics_source::lyric_events},
        lyrics_case{"text events where there are no lyric events",
                    header(0, 1, 96) + track(meta(0, 0x01, "Glory\nbe") +
                                             meta(10, 0x01, " to God") + end_of_track()),
                    nullptr,
                    {"Glory", "be to God"},
                    lyrics_source::text_events},
        lyrics_case{"lyric events win over text events",
                    header(0, 1, 96) +
                        track(meta(0, 0x01, "(c) 1998") + meta(0, 0x05, "Amen") + end_of_track()),
                    nullptr,
                    {"Amen"},
                    lyrics_source::lyric_events},
        lyrics_case{"CP1250 text decoded with the names' encoding",
                    header(0, 1, 96) + track(meta(0, 0x05, "C\xe2nt\xe3ri") + end_of_track()),
                    "CP1250",
                    {"C\xc3\xa2nt\xc4\x83ri"},
                    lyrics_source::lyric_events},
        lyrics_case{"text that is not UTF-8, without an encoding",
                    header(0, 1, 96) + track(meta(0, 0x05, "C\xe2nt") + end_of_track()),
                    nullptr,
                    {"C\\xe2nt"},
                    lyrics_source::lyric_events},
        lyrics_case{"no text at all",
                    header(0, 1, 96) + track(note_on_off() + end_of_track()),
                    nullptr,
                    {},
                    lyrics_source::none}));

// Reading the events one by one must find what the checker's quick path finds.
TEST(MidiFacts, TheReportIsTheChecker) {
    // After the lyric come a delta of 16 and the data bytes 60 and 0 without a status byte: they
    // end the note only if the note-on's status is carried across the meta event. The length 3
    // keeps the final zero in the string.
    std::string carried =
        header(0, 1, 96) + track(channel_event(0, 0x90, 60, 64) + meta(0, 0x05, "la") +
                                 std::string("\x10\x3c\x00", 3) + end_of_track());
    std::string cut = across_a_tempo_change();
    // Five bytes take away the last track's end event and the velocity of the note-on before it,
    // so the file stops in the middle of an event.
    cut.resize(cut.size() - 5);
    for (const std::string& file : {carried, cut, across_a_tempo_change()}) {
        midi_report checked = check_midi(file.data(), file.size());
        midi_report read = facts_of(file).report;
        ASSERT_EQ(read.problems.size(), checked.problems.size());
        // Codes and offsets are compared one by one first, so that a failure names the problem
        // that differs; the comparison after the loop covers the rest of the report.
        for (std::size_t i = 0; i < read.problems.size(); ++i) {
            EXPECT_EQ(read.problems[i].code, checked.problems[i].code);
            EXPECT_EQ(read.problems[i].offset, checked.problems[i].offset);
        }
        EXPECT_TRUE(read == checked);
    }
}

} // namespace
