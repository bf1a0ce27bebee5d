// Undoing a text-mode transfer inside a payload: every way it is undone gives the MIDI file
// back byte for byte, or the payload is left as it is and said to be so.
#include "line_end_undo.h"
#include "midi_builder.h"
#include "text_transfers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using midi_builder::collection_midi;
using text_transfers::bare_lfs_made_crlf;
using text_transfers::every_crlf_made_lf;
using text_transfers::every_lf_made_crlf;

struct undone {
    undo_result result;
    std::string bytes;
};

// Undoes `change` on `converted`, a payload alone, of `length` bytes before the transfer.
undone undo(const std::string& converted, std::size_t length, line_end_change change) {
    byte_lookup bytes = [&](std::uint64_t at) {
        return at < converted.size() ? static_cast<unsigned char>(converted[at]) : -1;
    };
    undone out{undo_line_ends(bytes, 0, length, change,
                              [&](std::uint64_t at) { return at == converted.size(); }),
               {}};
    if (out.result.outcome == undo_outcome::undone) {
        undone_bytes reader(bytes, 0, out.result.way, change);
        const unsigned char* block = nullptr;
        while (std::size_t got = reader.next(&block)) {
            out.bytes.append(reinterpret_cast<const char*>(block), got);
        }
    }
    return out;
}

struct transfer {
    const char* title;
    line_end_change change;
    std::string (*convert)(const std::string&);
};

const transfer TRANSFERS[] = {
    {"every LF made CR LF", line_end_change::lf_to_crlf, every_lf_made_crlf},
    {"a CR put before every bare LF", line_end_change::lf_to_crlf_where_bare, bare_lfs_made_crlf},
    {"every CR LF made LF", line_end_change::crlf_to_lf, every_crlf_made_lf},
};

// Over a table of generated files of 300 B to 4 KiB: what is undone is the file as it was,
// and how often each outcome comes is printed, for the record.
TEST(LineEndUndo, WhatIsUndoneIsTheFileAsItWas) {
    for (unsigned one_in : {8u, 32u, 128u})
        for (const transfer& t : TRANSFERS) {
            int outcomes[4] = {};
            int changed_files = 0;
            for (unsigned seed = 1; seed <= 300; ++seed) {
                std::string original = collection_midi(seed, 300 + (seed * 37) % 3800, one_in);
                std::string converted = t.convert(original);
                changed_files += converted != original;
                undone got = undo(converted, original.size(), t.change);
                ++outcomes[static_cast<int>(got.result.outcome)];
                if (got.result.outcome == undo_outcome::undone) {
                    EXPECT_EQ(got.bytes, original) << t.title << ", seed " << seed;
                }
            }
            std::printf(
                "1 in %u: %s: %d files, %d changed by it; undone %d, ambiguous %d, search limit "
                "reached %d, no way %d\n",
                one_in, t.title, 300, changed_files, outcomes[0], outcomes[1], outcomes[2],
                outcomes[3]);
        }
}

// A file whose one track is 0x0D0A bytes long: the transfer reaches into its chunk header.
std::string track_length_with_crlf() {
    using namespace midi_builder;
    std::string events;
    while (events.size() < 3200) {
        events += std::string("\x00\x90\x3c\x40", 4);
    }
    std::size_t text = 0x0D0A - events.size() - 4 - 5; // the text event's head, End of Track
    return header(0, 1, 96) +
           track(events + text_event(0x01, std::string(text, 'x')) + end_of_track());
}

// A text of CR LF pairs, far longer than the blocks the bytes are read and rebuilt in, with one
// other byte among them.
std::string long_run_of_crlf() {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += i == 70001 ? "x\r\n" : "\r\n";
    }
    return midi_builder::header(0, 1, 96) +
           midi_builder::track(midi_builder::text_event(0x01, text) + midi_builder::end_of_track());
}

TEST(LineEndUndo, SaysWhyAPayloadIsLeftAsItIs) {
    struct row {
        const char* title;
        std::string original;
        const transfer& how;
        undo_outcome expected;
    };
    const row rows[] = {
        {"a CR lost in a chunk header is put back", track_length_with_crlf(), TRANSFERS[2],
         undo_outcome::undone},
        {"a text's last CR put back before the delta time 10 after it",
         midi_builder::header(0, 1, 96) +
             midi_builder::track(midi_builder::text_event(0x01, "Amen\r") +
                                 midi_builder::end_of_track(10)),
         TRANSFERS[2], undo_outcome::undone},
        {"a CR put back in a text before the LF that kept one, not before the other",
         midi_builder::header(0, 1, 96) +
             midi_builder::track(midi_builder::text_event(0x01, "Amen\r\r\nAmen\nAmen") +
                                 midi_builder::end_of_track()),
         TRANSFERS[2], undo_outcome::undone},
        {"a CR taken out before a text's bare LF",
         midi_builder::header(0, 1, 96) +
             midi_builder::track(midi_builder::text_event(0x01, "Amen\nAmen") +
                                 midi_builder::end_of_track()),
         TRANSFERS[1], undo_outcome::undone},
        {"100,000 CRs put back, one after another", long_run_of_crlf(), TRANSFERS[2],
         undo_outcome::undone},
        {"LFs next to each other in running status", collection_midi(1, 283, 8), TRANSFERS[2],
         undo_outcome::ambiguous},
        {"too many places where a CR may have been", collection_midi(46, 2002, 8), TRANSFERS[1],
         undo_outcome::search_limit_reached},
        {"not a MIDI file", std::string(500, '\n'), TRANSFERS[2], undo_outcome::no_way},
    };
    for (const row& r : rows) {
        std::string converted = r.how.convert(r.original);
        undone got = undo(converted, r.original.size(), r.how.change);
        EXPECT_EQ(got.result.outcome, r.expected) << r.title;
        if (r.expected == undo_outcome::undone) {
            EXPECT_EQ(got.bytes, r.original) << r.title;
        }
    }
}

} // namespace
