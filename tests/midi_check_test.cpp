// The MIDI checker on small hand-built files: one row per fault it must find, and valid files
// of every shape it must pass, with what `hymnes list -l` shows of them.
#include "midi_builder.h"
#include "midi_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace midi_builder;

// One row of the fault table. The file is a std::string because MIDI bytes include zeros, and the
// test passes it on by data and size. The title becomes part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores.
struct fault_case {
    const char* title;
    std::string file;
    const char* code;     // the one finding expected
    std::uint64_t offset; // where the checker places it
};

// GoogleTest prints a failing parameter through this operator, which it finds because it stands in
// the same namespace as the type. Without it the report would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const fault_case& c) {
    return out << c.title;
}

// The loop variable is unsigned so that a byte of 0x80 or more can't turn into a negative index:
// 0xFF gives 15 and 15, hence "ff".
std::string to_hex_for_test(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += {DIGITS[c >> 4], DIGITS[c & 15]};
    }
    return out;
}

// Eight bytes, 00 90 3c 40 60 80 3c 00, as 96 fits in a delta time of one byte. Offsets and
// durations in both tables rest on this length and on the 96 ticks, so a change here shifts many
// expected values.
const std::string NOTE = note_on_off(); // delta 0 note on, delta 96 note off

// RIFF sizes put the low byte first, the reverse of big_endian() for MIDI chunks. 1012 is 0x3F4
// and comes out as f4 03 00 00. The shift binds tighter than the mask, so each turn isolates one
// byte.
std::string little_endian(std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    }
    return bytes;
}

// A RIFF chunk, padded to an even size; a RIFF RMID file of such chunks.
std::string riff_chunk(std::string_view type, std::string_view body) {
    // The size field counts the body alone and leaves out the padding byte. "INFOodd" has 7 bytes:
    // the field says 7, a zero follows, and the whole chunk takes 16 bytes.
    std::string bytes = std::string(type) + little_endian(static_cast<std::uint32_t>(body.size()));
    bytes += body;
    return body.size() % 2 == 0 ? bytes : bytes + '\0';
}
// The RIFF size starts counting at "RMID", hence the 4 added to the chunks; the 8 bytes before it
// are not included. The first inner chunk therefore starts at 12 and its body at 20, which is
// where an embedded MIDI file begins.
std::string rmid(std::string_view chunks) {
    return "RIFF" + little_endian(static_cast<std::uint32_t>(4 + chunks.size())) + "RMID" +
           std::string(chunks);
}

// The test accepts exactly one finding per row, so everything else in a row must be sound. The
// rows whose event runs past its chunk have no End of Track either, and still only
// event_outside_chunk is expected of them, not a second finding for the missing end.
std::vector<fault_case> fault_cases() {
    // 20 bytes: 8 of chunk header, 8 of NOTE and 4 of End of Track. After the 14 bytes of the MIDI
    // header, two such tracks end at 54, the end of the file, which is where both track_count rows
    // expect the finding.
    std::string good_track = track(NOTE + end_of_track());
    // Offsets count from the first byte of the file. Format, track count and division stand at 8,
    // 10 and 12; the first track's chunk starts at 14 and its first event at 22. An overlong delta
    // time or an event that leaves its chunk is placed at the event's start, 22, while a bad
    // status or data byte is placed at that byte: in 00 90 3c c0 the c0 is at 25. Inside an RMID
    // file the same fault lies 20 bytes further on, at 45.
    return {
        {"empty", "", "not_midi", 0},
        {"not_midi_at_all", std::string(5000, 'x'), "not_midi", 0},
        {"header_shorter_than_6", chunk("MThd", std::string("\0\0\0\1", 4)) + good_track,
         "header_too_short", 4},
        {"header_cut_off", header(0, 1, 96).substr(0, 11), "chunk_outside_file", 0},
        {"format_3", header(3, 1, 96) + good_track, "bad_format", 8},
        {"format_0_with_two_tracks", header(0, 2, 96) + good_track + good_track, "format_0_tracks",
         10},
        {"division_0", header(0, 1, 0) + good_track, "zero_division", 12},
        {"smpte_23_fps", header(0, 1, 0xE928) + good_track, "bad_division", 12},
        {"fewer_tracks_than_declared", header(1, 3, 96) + good_track + good_track, "track_count",
         14 + 2 * good_track.size()},
        {"more_tracks_than_declared", header(1, 1, 96) + good_track + good_track, "track_count",
         14 + 2 * good_track.size()},
        {"track_runs_past_the_file", header(0, 1, 96) + good_track.substr(0, good_track.size() - 2),
         "chunk_outside_file", 14},
        {"other_chunk_runs_past_the_file",
         header(0, 1, 96) + good_track + chunk("XFIH", "abcdef").substr(0, 10),
         "chunk_outside_file", 14 + good_track.size()},
        {"delta_time_of_5_bytes",
         header(0, 1, 96) +
             track(std::string("\x81\x81\x81\x81\x01\x90\x3c\x40", 8) + end_of_track()),
         "delta_time_too_long", 22},
        {"running_status_at_the_start",
         header(0, 1, 96) + track(std::string("\x00\x3c\x40", 3) + end_of_track()),
         "running_status", 23},
        {"running_status_after_a_meta_event",
         header(0, 1, 96) +
             track(text_event(0x01, "x") + std::string("\x00\x3c\x40", 3) + end_of_track()),
         "running_status", 28},
        {"running_status_after_sysex",
         header(0, 1, 96) +
             track(std::string("\x00\xf0\x02\x01\xf7\x00\x3c\x40", 8) + end_of_track()),
         "running_status", 28},
        {"data_byte_not_below_0x80",
         header(0, 1, 96) + track(std::string("\x00\x90\x3c\xc0", 4) + end_of_track()),
         "data_byte_out_of_range", 25},
        {"system_common_status_in_a_file",
         header(0, 1, 96) + track(std::string("\x00\xf2\x00\x00", 4) + end_of_track()),
         "undefined_status", 23},
        {"meta_event_past_its_chunk",
         header(0, 1, 96) + track(std::string("\x00\xff\x01\x10"
                                              "abc",
                                              7)),
         "event_outside_chunk", 22},
        {"sysex_past_its_chunk", header(0, 1, 96) + track(std::string("\x00\xf0\x7f\x01", 4)),
         "event_outside_chunk", 22},
        {"channel_message_past_its_chunk",
         header(1, 2, 96) + track(std::string("\x00\x90\x3c", 3)) + track(end_of_track()),
         "event_outside_chunk", 22},
        {"events_after_end_of_track", header(0, 1, 96) + track(end_of_track() + NOTE),
         "events_after_end_of_track", 26},
        {"riff_but_not_rmid", "RIFF" + little_endian(4) + "WAVE", "not_midi", 0},
        {"rmid_without_a_data_chunk", rmid(riff_chunk("LIST", "INFO")), "not_midi", 0},
        {"rmid_data_that_is_not_midi", rmid(riff_chunk("data", std::string(40, 'x'))), "not_midi",
         20},
        {"rmid_with_a_fault_inside",
         rmid(riff_chunk("data", header(0, 1, 96) +
                                     track(std::string("\x00\x90\x3c\xc0", 4) + end_of_track()))),
         "data_byte_out_of_range", 20 + 25},
        {"rmid_data_chunk_past_the_file",
         "RIFF" + little_endian(1012) + "RMID" + "data" + little_endian(1000) + header(0, 1, 96) +
             good_track,
         "chunk_outside_file", 12},
    };
}

// TEST_P and its table are tied together by this class name, so each kind of row has a fixture of
// its own.
class MidiFault : public ::testing::TestWithParam<fault_case> {};

// The finding must match in number, code and place, and be an error rather than a warning. The
// wording of the message is left open here: it only has to be there.
TEST_P(MidiFault, IsFoundOnceWhereItIs) {
    const fault_case& c = GetParam();
    midi_report report = check_midi(c.file.data(), c.file.size());
    std::string codes;
    for (const midi_problem& problem : report.problems) {
        codes += problem.code + " ";
    }
    // An ASSERT, since the lines below index the first problem and would read outside an empty
    // vector. On failure the collected codes show which findings came instead.
    ASSERT_EQ(report.problems.size(), 1u) << codes;
    EXPECT_EQ(report.problems[0].code, c.code) << report.problems[0].message;
    EXPECT_EQ(report.problems[0].offset, c.offset) << report.problems[0].message;
    EXPECT_FALSE(report.problems[0].warning);
    EXPECT_FALSE(report.problems[0].message.empty());
}

// ValuesIn copies the rows, so the temporary vector may go away. The lambda names each test after
// its title instead of its index, so adding a row in the middle doesn't rename the others.
INSTANTIATE_TEST_SUITE_P(Table, MidiFault, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return std::string(info.param.title); });

// One row of the table of accepted files, with the facts the report must give. The warning comes
// last and defaults to nullptr, so rows that expect a clean report can leave it out.
struct valid_case {
    const char* title;
    std::string file;
    int format;
    int tracks;
    double duration_seconds;
    const char* title_text;        // nullptr: no track name
    const char* warning = nullptr; // the one warning expected, if any
};

std::ostream& operator<<(std::ostream& out, const valid_case& c) {
    return out << c.title;
}

// Durations follow from ticks / 96 * seconds per quarter, summed over each stretch between tempo
// changes. In formats 0 and 1 a change counts for the whole file; in format 2 each track is timed
// alone and the longest one gives the result.
std::vector<valid_case> valid_cases() {
    // 96 ticks per quarter at the default 120 bpm: one note of 96 ticks is half a second.
    std::string name = text_event(0x03, "Old Hundredth");
    // The tempo event holds microseconds per quarter note, so a larger number is slower: 1000000
    // is one second per quarter, against 500000 at the default 120 bpm.
    std::string slower = tempo(0, 1000000); // 60 bpm: 96 ticks last a second
    // The delta time 83 00 takes two bytes of seven bits each: 3 * 128 + 0 = 384 ticks, or four
    // quarters, which last 2 s at 120 bpm.
    std::string long_note = std::string("\x00\x90\x3c\x40\x83\x00\x80\x3c\x00", 9); // 384 ticks
    // Two rows worth tracing: the 4.75 s track plays 96 ticks at 120 bpm (0.5 s), 384 at 60 bpm (4
    // s) and 96 at 240 bpm (0.25 s). In the SMPTE row the high byte 0xE7 is -25 and the low byte
    // 0x28 is 40, which makes 1000 ticks a second whatever the tempo, so 384 ticks last 0.384 s.
    // Where two tracks have names, the title expected is the first track's.
    return {
        {"format_0", header(0, 1, 96) + track(name + NOTE + end_of_track()), 0, 1, 0.5,
         "Old Hundredth"},
        {"format_1_tempo_in_the_first_track_applies_to_all",
         header(1, 2, 96) + track(name + slower + end_of_track()) +
             track(text_event(0x03, "second") + NOTE + NOTE + end_of_track()),
         1, 2, 2.0, "Old Hundredth"},
        {"format_1_tempo_change_in_the_middle",
         header(1, 1, 96) +
             track(NOTE + tempo(0, 250000) + NOTE + end_of_track()), // 0.5 s, then 0.25 s
         1, 1, 0.75, nullptr},
        {"format_2_longest_track_with_its_own_tempo",
         header(2, 2, 96) + track(slower + NOTE + end_of_track()) + // 1 s
             track(long_note + end_of_track()),                     // 2 s at 120 bpm
         2, 2, 2.0, nullptr},
        // Changes in one track apply to the others: 0.5 s, 1 s, then 192 ticks of 0.5 s.
        {"format_1_tempo_changes_in_several_tracks",
         header(1, 3, 96) + track(NOTE + NOTE + NOTE + NOTE + end_of_track()) +
             track(tempo(96, 1000000) + end_of_track()) +
             track(tempo(192, 250000) + end_of_track()),
         1, 3, 2.0, nullptr},
        // Each track under its own changes only: the one without keeps 120 bpm (2.5 s, where
        // the others' tempos would make it 1.25 s or 5 s).
        {"format_2_the_longest_track_has_no_changes",
         header(2, 3, 96) + track(tempo(0, 250000) + long_note + end_of_track()) + // 1 s
             track(long_note + NOTE + end_of_track()) +                            // 2.5 s
             track(tempo(0, 1000000) + NOTE + end_of_track()),                     // 1 s
         2, 3, 2.5, nullptr},
        {"format_2_the_longest_track_has_changes_of_its_own",
         header(2, 3, 96) + track(NOTE + end_of_track()) +                                 // 0.5 s
             track(NOTE + slower + long_note + tempo(0, 250000) + NOTE + end_of_track()) + // 4.75 s
             track(tempo(0, 250000) + long_note + long_note + end_of_track()),             // 2 s
         2, 3, 4.75, nullptr},
        {"smpte_25_fps_40_ticks", header(0, 1, 0xE728) + track(long_note + end_of_track()), 0, 1,
         0.384, nullptr},
        {"running_status_and_every_channel_message",
         header(0, 1, 96) +
             track(std::string("\x00\x90\x3c\x40\x60\x3c\x00\x00\xc0\x05\x00\xd0\x10\x00\xe0\x00"
                               "\x40\x00\xb0\x07\x64\x00\xa0\x3c\x10",
                               25) +
                   end_of_track()),
         0, 1, 0.5, nullptr},
        {"system_exclusive_and_escape_events",
         header(0, 1, 96) +
             track(std::string("\x00\xf0\x05\x7e\x7f\x09\x01\xf7\x00\xf7\x01\xf8", 12) +
                   end_of_track()),
         0, 1, 0.0, nullptr},
        {"unknown_chunk_is_skipped",
         header(1, 1, 96) + chunk("XFIH", std::string("\x90\xff\x00", 3)) +
             track(NOTE + end_of_track()),
         1, 1, 0.5, nullptr},
        {"longer_header",
         chunk("MThd", std::string("\0\0\0\1\0\x60\x12\x34", 8)) + track(NOTE + end_of_track()), 0,
         1, 0.5, nullptr},
        {"delta_time_of_4_bytes",
         header(0, 1, 96) + track(std::string("\x80\x80\x80\x00\xff\x2f\x00", 7)), 0, 1, 0.0,
         nullptr},
        {"rmid_as_windows_writes_it",
         rmid(riff_chunk("data", header(0, 1, 96) + track(name + NOTE + end_of_track())) +
              riff_chunk("LIST", "INFOodd")),
         0, 1, 0.5, "Old Hundredth"},
        // What players read, with a warning; the facts cover the whole file.
        {"running_status_carried_across_a_meta_event",
         header(0, 1, 96) + track(std::string("\x00\x90\x3c\x40", 4) + text_event(0x01, "x") +
                                  std::string("\x60\x3c\x00", 3) + end_of_track()),
         0, 1, 0.5, nullptr, "running_status_carried"},
        {"running_status_carried_across_sysex",
         header(0, 1, 96) + track(std::string("\x00\x90\x3c\x40\x00\xf0\x01\xf7", 8) +
                                  std::string("\x60\x3c\x00", 3) + end_of_track()),
         0, 1, 0.5, nullptr, "running_status_carried"},
        {"a_whole_track_without_end_of_track", header(0, 1, 96) + track(NOTE), 0, 1, 0.5, nullptr,
         "missing_end_of_track"},
        {"padding_after_the_last_chunk",
         header(0, 1, 96) + track(NOTE + end_of_track()) + std::string("\r\n\0", 3), 0, 1, 0.5,
         nullptr, "trailing_bytes"},
        {"padding_after_an_rmid",
         rmid(riff_chunk("data", header(0, 1, 96) + track(NOTE + end_of_track()))) +
             std::string(3, '\0'),
         0, 1, 0.5, nullptr, "trailing_bytes"},
    };
}

class MidiValid : public ::testing::TestWithParam<valid_case> {};

// A file passes when it has no errors, yet it may carry a warning, and its facts must be complete
// even then.
TEST_P(MidiValid, PassesAndIsDescribed) {
    const valid_case& c = GetParam();
    midi_report report = check_midi(c.file.data(), c.file.size());
    EXPECT_FALSE(report.has_errors());
    // The codes are gathered and compared as a whole list, so a second or unexpected warning fails
    // the row just as a missing one does.
    std::vector<std::string> warnings;
    for (const midi_problem& problem : report.problems) {
        EXPECT_TRUE(problem.warning) << problem.code << ": " << problem.message;
        warnings.push_back(problem.code);
    }
    // The one-element vector is built only when a warning is expected, because a std::string can't
    // be made from a null pointer.
    EXPECT_EQ(warnings, c.warning != nullptr ? std::vector<std::string>{c.warning}
                                             : std::vector<std::string>{});
    ASSERT_TRUE(report.has_header);
    EXPECT_EQ(report.format, c.format);
    EXPECT_EQ(report.tracks, c.tracks);
    // The duration is compared only once the report says it is known; otherwise the number next to
    // it would mean nothing.
    ASSERT_TRUE(report.duration_known);
    EXPECT_NEAR(report.duration_seconds, c.duration_seconds, 1e-9);
    // A row without a title must also report none. The text is compared only for a non-null
    // pointer, as comparing a std::string with a null one is undefined.
    EXPECT_EQ(report.has_title, c.title_text != nullptr);
    if (c.title_text != nullptr) {
        EXPECT_EQ(report.title, c.title_text);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MidiValid, ::testing::ValuesIn(valid_cases()),
                         [](const auto& info) { return std::string(info.param.title); });

// Blocks of every size from 1 byte up give the same report as the whole file at once.
std::size_t refill_in_pieces(void* context, const unsigned char** block) {
    // The context is a pair owned by the caller: the bytes not yet handed out and the largest
    // piece to give. Blocks point straight into the caller's file, so that string must outlive the
    // source reading from it.
    auto* state = static_cast<std::pair<std::string_view, std::size_t>*>(context);
    // The last piece may be shorter, and once nothing is left the size is 0. Five bytes in pieces
    // of 2 come as 2, 2, 1, then 0.
    std::size_t size = std::min(state->second, state->first.size());
    *block = reinterpret_cast<const unsigned char*>(state->first.data());
    // The block pointer has to be taken before this step: the view's start moves here, and a
    // pointer taken afterwards would skip the piece being returned.
    state->first.remove_prefix(size);
    return size;
}

// The report on the whole buffer serves as the reference, so this test needs no expected values of
// its own. Any row added to either table is checked here too, with no further work.
TEST(MidiCheck, BlockBoundariesChangeNothing) {
    std::vector<std::string> files;
    for (const fault_case& c : fault_cases()) {
        files.push_back(c.file);
    }
    for (const valid_case& c : valid_cases()) {
        files.push_back(c.file);
    }
    // Long runs of the shapes that whole blocks parse at once, with what ends each run: a
    // lyric and a marker, a tempo, a title, a program change, long delta times, running
    // status carried across a meta event, an End of Track before the chunk ends, a meta
    // event longer than its chunk, a data byte with its high bit set.
    std::string run = std::string("\x00\x90\x3c\x40\x30\x3c\x00\x00\x40\x46\x30\x40\x00", 13) +
                      std::string("\x00\x80\x43\x40\x00\xb0\x07\x5a\x10\xe0\x00\x41", 12);
    // The lyric has a delta time of 0 and the marker one of 32 ticks, so these events move the
    // clock as well as interrupt the run of notes.
    std::string lyric = text_event(0x05, "la") + text_event(0x06, "verse 2", 0x20);
    // A program change, then two notes events with two-byte delta times: 81 48 is 1 * 128 + 72 =
    // 200 ticks and 83 60 is 3 * 128 + 96 = 480. The last event has no status byte and relies on
    // the 0x90 before it.
    std::string other = std::string("\x00\xc0\x13\x81\x48\x90\x3c\x40\x83\x60\x3c\x00", 12);
    // After the text event the two note events give no status of their own, so they need the 0x90
    // from before it, which the checker allows with a warning.
    std::string carried = std::string("\x00\x90\x3c\x40", 4) + text_event(0x01, "x") +
                          std::string("\x60\x3c\x00\x10\x3e\x00", 6);
    std::string title = text_event(0x03, "Hymn") + tempo(0x10, 400000);
    // The first three mixes are readable to the end; the others stop early. In the fifth, the meta
    // event claims 0x40 = 64 bytes, but only "lyric" and the 4 bytes of End of Track follow. In
    // the last, 0xbc stands where a note number below 0x80 belongs.
    for (const std::string& events :
         {run + lyric + run + lyric + run, title + run + other + run + lyric + title + run,
          run + carried + run, run + lyric + end_of_track() + run + lyric,
          run + std::string("\x00\xff\x05\x40lyric", 9),
          run + std::string("\x00\x90\xbc\x40", 4) + run}) {
        // The second track is sound and follows even a broken first one, so the comparison also
        // covers finding the next chunk again after a fault, with block boundaries in between.
        files.push_back(header(1, 2, 96) + track(events + end_of_track()) +
                        track(run + run + end_of_track()));
    }
    for (const std::string& file : files) {
        midi_report whole = check_midi(file.data(), file.size());
        // Pieces of one byte split every field that has more than one; the other sizes move the
        // boundaries to different places within events and chunk headers.
        for (std::size_t piece : {1u, 2u, 3u, 7u}) {
            // Made anew for each size, since refill_in_pieces uses the view up. A state left from
            // the round before would offer an empty file.
            std::pair<std::string_view, std::size_t> state{file, piece};
            byte_source source(refill_in_pieces, &state);
            midi_report pieces = check_midi(source);
            // The sizes must agree before the loop below indexes both lists with the same i.
            ASSERT_EQ(pieces.problems.size(), whole.problems.size());
            for (std::size_t i = 0; i < whole.problems.size(); ++i) {
                EXPECT_EQ(pieces.problems[i].code, whole.problems[i].code);
                EXPECT_EQ(pieces.problems[i].offset, whole.problems[i].offset);
            }
            // Compared exactly, not within a tolerance: the way the bytes are cut must not alter
            // the sums by even a rounding step.
            EXPECT_EQ(pieces.duration_seconds, whole.duration_seconds);
            EXPECT_EQ(pieces.title, whole.title);
            EXPECT_EQ(source.offset(), file.size()); // read to the end, once
        }
    }
}

// The first track begins with a data byte and no status, and gives one finding however much
// follows it. The sound second track gives none, and the third lacks its End of Track, so the two
// findings come from tracks 1 and 3.
TEST(MidiCheck, OneFaultPerTrackThenTheNextTrackIsChecked) {
    std::string bad = track(std::string("\x00\x3c\x40", 3) + end_of_track());
    std::string file = header(1, 3, 96) + bad + track(NOTE + end_of_track()) + track(NOTE);
    midi_report report = check_midi(file.data(), file.size());
    ASSERT_EQ(report.problems.size(), 2u);
    EXPECT_EQ(report.problems[0].code, "running_status");
    EXPECT_EQ(report.problems[1].code, "missing_end_of_track");
    // Messages number tracks from 1, and the sound track in between is counted as well.
    EXPECT_NE(report.problems[1].message.find("track 3"), std::string::npos);
}

// A file of many faults of one kind has a report of a few lines: the first findings of each
// code in full, and a count of the rest on the last one given.
TEST(MidiCheck, FindingsOfOneCodeBeyondTheFirstFewAreCounted) {
    // A track chunk with no events at all is whole but has no End of Track, so each of the ten
    // yields one missing_end_of_track.
    std::string empty_tracks;
    for (int i = 0; i < 10; ++i) {
        empty_tracks += track("");
    }
    std::string bad = track(std::string("\x00\x3c\x40", 3) + end_of_track());
    // The header declares 14 tracks, the 10 empty ones and the 4 bad ones, so that no track_count
    // finding joins the list.
    std::string smf = header(1, 14, 96) + empty_tracks + bad + bad + bad + bad;
    // The same tracks are checked bare and inside an RMID file; the wrapping must not change how
    // findings are counted.
    for (const std::string& file : {smf, rmid(riff_chunk("data", smf))}) {
        midi_report report = check_midi(file.data(), file.size());
        std::vector<std::pair<std::string, std::uint64_t>> given;
        for (const midi_problem& problem : report.problems) {
            given.emplace_back(problem.code, problem.more);
        }
        using row = std::pair<std::string, std::uint64_t>;
        // Three findings of a code are given, and the third carries the number left out: 3 + 7 =
        // 10 empty tracks and 3 + 1 = 4 bad ones. The limit holds for each code separately, so
        // many findings of one don't hide another. The file's first four bytes on failure tell
        // which of the two files it was.
        EXPECT_EQ(given, (std::vector<row>{{"missing_end_of_track", 0},
                                           {"missing_end_of_track", 0},
                                           {"missing_end_of_track", 7},
                                           {"running_status", 0},
                                           {"running_status", 0},
                                           {"running_status", 1}}))
            << to_hex_for_test(file.substr(0, 4));
        // The finding that carries the count keeps its own message: it still speaks of track 3,
        // not of the last track left out.
        EXPECT_NE(report.problems[2].message.find("track 3"), std::string::npos);
    }
}

// The tempo changes kept are bounded: up to MAX_TEMPO_CHANGES in all tracks together the
// duration is known, beyond it not.
TEST(MidiCheck, DurationIsKnownUpToTheLimitOfTempoChanges) {
    // The limit itself and one more, so that a bound off by one in either direction fails.
    for (std::size_t count : {MAX_TEMPO_CHANGES, MAX_TEMPO_CHANGES + 1}) {
        std::string first, second;
        // The changes go to the two tracks in turn, which leaves each with about half the limit.
        // Only a count over both together can exceed it.
        for (std::size_t i = 0; i < count; ++i) {
            (i % 2 == 0 ? first : second) += tempo(1, 1000000); // one tick of 1/96 s
        }
        std::string file =
            header(1, 2, 96) + track(first + end_of_track()) + track(second + end_of_track());
        midi_report report = check_midi(file.data(), file.size());
        // Too many tempo changes are not a problem to report; the only effect expected is an
        // unknown duration.
        EXPECT_TRUE(report.problems.empty());
        EXPECT_EQ(report.duration_known, count <= MAX_TEMPO_CHANGES) << count;
        if (report.duration_known) {
            // The first track ends last: its first tick at 120 bpm, the others at 60.
            double ticks = static_cast<double>((count + 1) / 2);
            // The first track gets the even indices, (count + 1) / 2 of them, each one tick after
            // the last. With a count of 4 that is 2 ticks: half of 1/96 s at 120 bpm, then 1/96 s,
            // so (2 - 0.5) / 96.
            EXPECT_NEAR(report.duration_seconds, (ticks - 0.5) / 96, 1e-6);
        }
    }
}

// Counts of tracks read as a person writes them: "1 track", "2 tracks".
TEST(MidiCheck, TrackCountsAreSaidInWords) {
    std::string good_track = track(NOTE + end_of_track());
    std::string more = header(1, 1, 96) + good_track + good_track;
    midi_report report = check_midi(more.data(), more.size());
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].message, "the header declares 1 track, the file has 2");
    std::string format_0 = header(0, 2, 96) + good_track + good_track;
    report = check_midi(format_0.data(), format_0.size());
    ASSERT_FALSE(report.problems.empty());
    EXPECT_EQ(report.problems[0].message, "format 0 declares 2 tracks instead of 1");
}

// What makes a file a MIDI file where a container was meant: a whole header, no less.
TEST(MidiFileStart, AWholeHeaderOfEitherKind) {
    // A MIDI header is 14 bytes: the tag, a length of 6, and three numbers of two bytes. The rows
    // cut or alter this one.
    const std::string smf = header(1, 2, 96);
    // The strings with zeros are given explicit lengths, as a plain literal would end at its first
    // zero. The RIFF kind needs 12 bytes, through "RMID": the row with "RMI" stops at 11 and is
    // refused, as is a MIDI header cut at 13 of its 14.
    const std::pair<std::string, bool> cases[] = {
        {smf, true},
        {header(0, 1, 96), true},
        {header(2, 1, 96), true},
        {header(3, 1, 96), false},                                    // no such format
        {smf.substr(0, 13), false},                                   // cut inside the header
        {"MThd" + std::string("\0\0\0\7", 4) + smf.substr(8), false}, // not 6 bytes long
        {"RIFF" + std::string("\x0d\0\0\0", 4) + "RMID", true}, // a CR in the size is no matter
        {"RIFF" + std::string("\x0d\0\0\0", 4) + "WAVE", false},
        {"RIFF" + std::string("\x0d\0\0\0", 4) + "RMI", false},
        {"Psalm 23\r\n12\r\n" + smf, false}, // a container of one
        {"", false},
    };
    for (const auto& [bytes, midi] : cases) {
        EXPECT_EQ(
            is_midi_file_start(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            midi)
            << to_hex_for_test(bytes);
    }
}

// The first look at a file: its tag alone, never a byte past the size given.
TEST(MidiTag, IsMThdOrRiff) {
    const std::pair<std::string, bool> cases[] = {
        {"MThd", true},  {"RIFF", true},  {"MTrk", false},
        {"mthd", false}, {"RIFX", false}, {"", false},
    };
    for (const auto& [bytes, midi] : cases) {
        EXPECT_EQ(has_midi_tag(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                  midi)
            << bytes;
    }
    // The fourth byte is there in memory and would complete the tag, so the answer is false only
    // if the size of 3 is respected.
    EXPECT_FALSE(has_midi_tag(reinterpret_cast<const unsigned char*>("MThd"), 3));
}

} // namespace

namespace {

// The expected end has three forms: nullopt where the bytes are no MIDI file, an empty
// chunks_end{} where the header itself is cut off, and otherwise an offset with a flag. The flag
// is false in the row where a declared track is missing.
struct chunks_end_case {
    const char* title;
    std::string file;
    std::optional<chunks_end> end;
};

std::ostream& operator<<(std::ostream& out, const chunks_end_case& c) {
    return out << c.title;
}

std::vector<chunks_end_case> chunks_end_cases() {
    // 57 bytes: 14 of header, 20 of the first track, 11 of the unknown chunk and 12 of the last
    // track. The unknown chunk doesn't count towards the two tracks declared, so a search that
    // counted it would stop at 45.
    std::string smf = header(1, 2, 96) + track(NOTE + end_of_track()) + chunk("XFIH", "abc") +
                      track(end_of_track());
    // This local hides the function rmid(), so the file is put together with riff_chunk(). The 57
    // bytes inside are odd and get a padding byte: the data chunk takes 66, the RIFF body 70 and
    // the whole 78, which is the end expected before the "xx".
    std::string rmid = riff_chunk("RIFF", "RMID" + riff_chunk("data", smf));
    std::string small_chunks = header(1, 1, 96); // headers across the blocks read ahead
    // Each chunk takes 9 bytes, with no padding after the odd body, unlike in RIFF. The headers
    // thus fall at shifting positions over some 9000 bytes.
    for (int i = 0; i < 1000; ++i) {
        small_chunks += chunk("XFIH", "a");
    }
    small_chunks += track(end_of_track());
    std::uint64_t whole = smf.size();
    return {
        {"many_small_chunks", small_chunks + "Psalm 23\r\n", chunks_end{small_chunks.size(), true}},
        {"chunks_fill_the_file", smf, chunks_end{whole, true}},
        {"bytes_after_the_chunks", smf + "Psalm 23\r\n", chunks_end{whole, true}},
        // A header whose type reads as text and whose length runs past the end.
        {"a_chunk_runs_past_the_end", smf + "Psalm 23\r\n99\r\n", chunks_end{whole, true}},
        // Two tracks declared, one there: bytes after it are the file's own damage.
        {"a_declared_track_missing", header(1, 2, 96) + track(end_of_track()) + "Psalm 23\r\n",
         chunks_end{14 + track(end_of_track()).size(), false}},
        {"the_header_runs_past_the_end", smf.substr(0, 10), chunks_end{}},
        {"riff_states_its_size", rmid + "xx", chunks_end{rmid.size(), true}},
        {"not_midi", "Psalm 23 is no MIDI file", std::nullopt},
        {"too_short_for_a_header", "MThd", std::nullopt},
    };
}

class MidiChunksEnd : public ::testing::TestWithParam<chunks_end_case> {};

// The end must be found from chunk headers and the lengths they state. The reader below stands in
// for a file and records every request, so the test can check the cost as well as the answer.
TEST_P(MidiChunksEnd, IsFoundByTheHeadersAlone) {
    const std::string& file = GetParam().file;
    std::vector<std::uint64_t> asked;
    auto read = [&](std::uint64_t offset, unsigned char* into, std::size_t count) {
        asked.push_back(offset);
        // The offset is tested first because the subtraction is unsigned and would wrap to a huge
        // count past the end. Near the end the read is short: 100 bytes asked at offset 50 of a
        // 57-byte file give 7.
        std::size_t got = offset < file.size() ? std::min(count, file.size() - offset) : 0;
        std::memcpy(into, file.data() + offset, got);
        return got;
    };
    EXPECT_EQ(midi_chunks_end(read, file.size()), GetParam().end);
    // The row of small chunks has over a thousand headers, so this bound can hold there only if
    // one read serves many of them.
    EXPECT_LE(asked.size(), 5u); // the magic and each chunk's header, never an event
}

INSTANTIATE_TEST_SUITE_P(Table, MidiChunksEnd, ::testing::ValuesIn(chunks_end_cases()),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
