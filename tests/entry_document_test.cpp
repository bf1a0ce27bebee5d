// The JSON and the SVG the server gives of a container's entries, read from a container
// file as the server reads it.
#include "collection.h"
#include "entry_document.h"
#include "fixture_builder.h"
#include "midi_builder.h"
#include "name_encoding.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace {

using namespace midi_builder;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Takes the delta first, so the events below read in the order their bytes have in the track.
std::string meta(std::uint32_t delta, int type, const std::string& data) {
    return text_event(type, data, delta);
}

// "Cântări" as a title, 96 ticks a quarter note, 120 bpm then 60 from tick 192: two notes,
// 0-0.5 s and 1-2 s.
std::string hymn_with_tempo_change() {
    // The times follow from the ticks: at 500000 microseconds a quarter note, 96 ticks last 0.5 s,
    // so the second tempo, 96 ticks after the first note ends, stands at tick 192 or 1 s. From
    // there 96 ticks last 1 s. The literals that start with a zero byte need their length, or the
    // string would end before its first byte.
    std::string events =
        meta(0, 0x03, "C\xc3\xa2nt\xc4\x83ri") + tempo(0, 500000) + meta(0, 0x05, "Doam") +
        meta(0, 0x05, "ne") + std::string("\x00\x90\x3c\x40", 4) + variable_length(96) +
        std::string("\x80\x3c\x00", 3) + tempo(96, 1000000) + std::string("\x00\x90\x43\x40", 4) +
        variable_length(96) + std::string("\x80\x43\x00", 3) + end_of_track();
    return header(0, 1, 96) + track(events);
}

// Soft karaoke with a header of each kind, a comment before the words, and a drum part.
std::string karaoke() {
    // "@T" marks a title, "@I" information, and a backslash the start of a paragraph. The space
    // before "peo" starts a new word, while "ple" goes on with it. The last literal is a drum
    // note: status 0x99 is a note-on for channel 10, and its note-off follows 16 ticks later.
    std::string words = meta(0, 0x01, "@TOld Hundredth") + meta(0, 0x01, "@IGenevan Psalter") +
                        meta(0, 0x01, "Created by hand") + meta(0, 0x01, "\\All") +
                        meta(0, 0x01, " peo") + meta(0, 0x01, "ple") +
                        std::string("\x00\x99\x24\x40\x10\x89\x24\x00", 8) + end_of_track();
    return header(0, 1, 96) + track(words);
}

// The tests count on the order of the four entries that SetUp writes. JSON lists count them from
// 0, but entry() and details() from 1, so "Karaoke" is list[3] and index 4.
class EntryDocument : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from writing each other's
        // container.
        path = fs::temp_directory_path() /
               ("hymnes-entry-document-" + std::to_string(tool_runner::process_id()));
        tool_runner::write_file(
            path, fixture::entry("Imn", hymn_with_tempo_change()) +
                      fixture::entry("Text", header(0, 1, 96) + track(meta(0, 0x01, "Sl\xe1va") +
                                                                      end_of_track())) +
                      fixture::entry("Broken", "MThd") + fixture::entry("Karaoke", karaoke()));
    }
    void TearDown() override { fs::remove(path); }

    // The check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
    // After a failed load the test therefore goes on with this collection.
    std::unique_ptr<collection> load(const std::string& names_from = "") {
        auto served = std::make_unique<collection>(path.string(), names_from);
        std::string error;
        EXPECT_TRUE(served->load(error)) << error;
        return served;
    }

    // The index must be that of an entry, as the pointer is used unchecked. An empty names_from
    // reads the facts without a decoder.
    json details(collection& served, std::uint64_t index, const std::string& names_from = "") {
        auto now = served.current();
        const served_entry* entry = now->entry(index);
        auto decoder = names_from.empty() ? nullptr : name_decoder::open(names_from);
        return json::parse(
            entry_details(now->entry_json(*entry), now->read_facts(*entry, decoder.get())));
    }

    fs::path path;
};

TEST_F(EntryDocument, TheListHasListAndCheckFieldsAndFoldedSearchText) {
    auto served = load();
    json list = json::parse(served->current()->entries_json());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["name"], "Imn");
    EXPECT_EQ(list[0]["midi"]["title"], "C\xc3\xa2nt\xc4\x83ri");
    // Ticks 0 to 192 last 1 s at 120 bpm, and the last 96 ticks another second at 60.
    EXPECT_DOUBLE_EQ(list[0]["midi"]["duration_seconds"].get<double>(), 2.0);
    EXPECT_EQ(list[0]["problems"], json::array());
    // Name, title and lyrics stand on a line each, in lower case and without diacritics, and the
    // syllables "Doam" and "ne" are joined.
    EXPECT_EQ(list[0]["search_text"], "imn\ncantari\ndoamne");
    EXPECT_EQ(list[2]["problems"][0]["code"], "chunk_outside_file");
    // The words, then karaoke's title and information, then the other texts.
    EXPECT_EQ(list[3]["search_text"],
              "karaoke\nall people\nold hundredth\ngenevan psalter\ncreated by hand");
    // Indexes start at 1, so both 0 and 5 lie outside the four entries.
    EXPECT_TRUE(served->current()->entry(5) == nullptr && served->current()->entry(0) == nullptr);
}

TEST_F(EntryDocument, DetailsHaveLyricsWordsPartsNotesTemposAndInstruments) {
    auto served = load();
    json entry = details(*served, 1);
    EXPECT_EQ(entry["lyrics"], json::array({"Doamne"}));
    EXPECT_EQ(entry["lyrics_from"], "lyric_events");
    EXPECT_EQ(entry["lyrics_cut"], false);
    ASSERT_EQ(entry["notes"].size(), 2u);
    // Pitch 67 is the byte 0x43 and velocity 64 is 0x40. Channels count from 1, so status 0x90
    // gives channel 1.
    EXPECT_EQ(entry["notes"][1], json({{"start", 1.0},
                                       {"duration", 1.0},
                                       {"pitch", 67},
                                       {"velocity", 64},
                                       {"track", 1},
                                       {"channel", 1}}));
    EXPECT_EQ(entry["notes_cut"], false);
    EXPECT_EQ(entry["tempos"],
              json::parse(R"([{"time":0.0,"bpm":120.0},{"time":1.0,"bpm":60.0}])"));
    // The track has no program change, so its channel plays program 0.
    EXPECT_EQ(entry["instruments"],
              json::parse(R"([{"channel":1,"program":0,"name":"Acoustic Grand Piano"}])"));
    EXPECT_EQ(entry["words"],
              json::parse(R"([[[{"text":"Doam","time":0.0},{"text":"ne","time":0.0}]]])"));
    EXPECT_EQ(entry["words_from"], "lyric_events");
    EXPECT_EQ(entry["words_cut"], false);
    EXPECT_EQ(entry["parts"], json::parse(R"([{"channel":1,"program":0,
        "instrument":"Acoustic Grand Piano","tracks":["C\u00e2nt\u0103ri"],"notes":2}])"));
}

TEST_F(EntryDocument, KaraokeDetailsHaveItsHeadersAndTextsApartFromItsWords) {
    auto served = load();
    json entry = details(*served, 4);
    // The backslash is gone, and the space that led " peo" now ends "All ".
    EXPECT_EQ(entry["words"], json::parse(R"([[[{"text":"All ","time":0.0},
        {"text":"peo","time":0.0},{"text":"ple","time":0.0}]]])"));
    EXPECT_EQ(entry["words_from"], "text_events");
    EXPECT_EQ(entry["titles"], json::array({"Old Hundredth"}));
    EXPECT_EQ(entry["information"], json::array({"Genevan Psalter"}));
    EXPECT_EQ(entry["texts"], json::array({"Created by hand"}));
    // Without a track name event the part still lists its track, under an empty name.
    EXPECT_EQ(entry["parts"], json::parse(R"([{"channel":10,"program":0,
        "instrument":"Standard Kit","tracks":[""],"notes":1}])"));
}

TEST_F(EntryDocument, TextEventsInAnotherEncodingAreTheLyricsWithoutLyricEvents) {
    auto plain = load();
    // Without a decoder the byte 0xe1, which is not UTF-8 here, is shown as the four characters
    // \xe1.
    EXPECT_EQ(details(*plain, 2)["lyrics"], json::array({"Sl\\xe1va"}));
    auto decoded = load("CP1250");
    // The encoding is given twice: load() passes it to the collection, for the list, and details()
    // opens a decoder of its own for the facts.
    json entry = details(*decoded, 2, "CP1250");
    EXPECT_EQ(entry["lyrics"], json::array({"Sl\xc3\xa1va"}));
    EXPECT_EQ(entry["lyrics_from"], "text_events");
    EXPECT_EQ(json::parse(decoded->current()->entries_json())[1]["search_text"], "text\nslava");
}

TEST_F(EntryDocument, TheRollHasOneRectPerNoteWhereTheTempoMapPutsIt) {
    auto served = load();
    auto now = served->current();
    std::string svg = piano_roll_svg(now->read_facts(*now->entry(1), nullptr));
    // The delimiter "re" is needed because the pattern itself holds a parenthesis followed by a
    // quote, which would end a plain raw string. The attributes must come in this order to be
    // found.
    std::regex rect(R"re(<rect class="note" x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)")re");
    std::vector<std::array<double, 3>> found;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator();
         ++it) {
        found.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
    }
    EXPECT_NE(svg.find("viewBox=\"0 0 1000 "), std::string::npos);
    ASSERT_EQ(found.size(), 2u);
    // Two seconds across 1000: the first note at 0 for 0.5 s, the second at 1 s for 1 s,
    // higher, so nearer the top.
    EXPECT_DOUBLE_EQ(found[0][0], 0);
    EXPECT_DOUBLE_EQ(found[0][2], 250);
    EXPECT_DOUBLE_EQ(found[1][0], 500);
    EXPECT_DOUBLE_EQ(found[1][2], 500);
    // In SVG y grows downwards, so pitch 67 has a smaller y than pitch 60.
    EXPECT_LT(found[1][1], found[0][1]);
}

} // namespace
