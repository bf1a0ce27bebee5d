// hymnes recover, run as a user runs it: a clean container comes back byte for byte with
// exit status 0, a damaged one comes back mended with 1, and what it refuses writes nothing.
#include "fixture_builder.h"
#include "midi_builder.h"
#include "text_transfers.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tool_runner;
using fixture::entry;

std::string hymn(const std::string& title) {
    using namespace midi_builder;
    return header(0, 1, 96) + track(text_event(0x03, title) + note_on_off() + end_of_track());
}

class Recover : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("hymnes-recover-" + std::to_string(process_id())) /
              identifier(info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
        clean = entry("Amen", hymn("Amen")) + entry("Psalm 23", hymn("Psalm 23")) +
                entry("Gloria", hymn("Gloria"));
    }
    void TearDown() override { fs::remove_all(dir.parent_path()); }

    int hymnes(const std::vector<std::string>& args) {
        int status = start_tool(HYMNES_FILE_NAME, dir / "work", args, dir / "out", dir / "err");
        out = fold_line_ends(read_file(dir / "out"));
        err = fold_line_ends(read_file(dir / "err"));
        return status;
    }
    fs::path at(const char* name) const { return dir / "work" / name; }

    fs::path dir;
    std::string clean, out, err;
};

TEST_F(Recover, AWholeContainerComesBackByteForByteAndQuietly) {
    write_file(at("carte.hymnes"), clean);
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes"}), 0) << err;
    EXPECT_EQ(read_file(at("new.hymnes")), clean);
    EXPECT_EQ(out, "3 entries, 3 kept as stored, 0 changed; 0 bytes skipped; 0 heads lost; "
                   "nothing to mend\n");
    // A damaged MIDI file that nothing mends, in its place and at its length: the new
    // container is the old one, and recover says so.
    std::string broken = hymn("Amen");
    broken[13] = '\0'; // a division of 0
    std::string as_stored = entry("Amen", broken) + entry("Gloria", hymn("Gloria"));
    write_file(at("damaged.hymnes"), as_stored);
    ASSERT_EQ(hymnes({"recover", "-f", "damaged.hymnes", "-o", "mended.hymnes"}), 0) << err;
    EXPECT_EQ(read_file(at("mended.hymnes")), as_stored);
    EXPECT_EQ(out, "Amen: kept, damaged (" + std::to_string(broken.size()) +
                       " bytes at offset 10)\n2 entries, 2 kept as stored, 0 changed; 0 bytes "
                       "skipped; 0 heads lost; nothing to mend\n");
    // One of each is said in the singular.
    write_file(at("one.hymnes"), entry("Amen", hymn("Amen")) + "x");
    hymnes({"recover", "-f", "one.hymnes", "-o", "one-new.hymnes"});
    EXPECT_NE(out.find("1 entry, 1 kept as stored, 0 changed; 1 byte skipped; "), std::string::npos)
        << out;
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force", "-v"}), 0) << err;
    EXPECT_NE(out.find("Psalm 23: kept (" + std::to_string(hymn("Psalm 23").size()) +
                       " bytes at offset "),
              std::string::npos)
        << out;
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force", "--json"}), 0) << err;
    nlohmann::json report = nlohmann::json::parse(out);
    EXPECT_EQ(report["entries"].size(), 3u);
    EXPECT_EQ(report["summary"]["lost_heads"], 0);
}

TEST_F(Recover, ADamagedLengthIsMendedAndTheContainerLeftAlone) {
    std::string damaged = clean;
    std::size_t digits = damaged.find("Psalm 23\r\n") + 10;
    damaged[digits] = 'x';
    write_file(at("carte.hymnes"), damaged);
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--json"}), 1) << err;
    EXPECT_EQ(read_file(at("carte.hymnes")), damaged);
    EXPECT_EQ(read_file(at("new.hymnes")), clean); // the usual layout, so just as before
    nlohmann::json report = nlohmann::json::parse(out);
    ASSERT_EQ(report["entries"].size(), 3u);
    EXPECT_EQ(report["entries"][1]["name"], "Psalm 23");
    EXPECT_EQ(report["entries"][1]["length_mended"], true);
    EXPECT_EQ(report["entries"][1]["kept"], false);
    EXPECT_EQ(report["summary"]["changed"], 1);
    // The new container reads whole.
    EXPECT_EQ(hymnes({"check", "-f", "new.hymnes"}), 0) << out;
}

TEST_F(Recover, BytesOfNoEntryAreSkippedAndSaid) {
    std::string junk;
    for (int i = 0; i < 300; ++i) {
        junk += std::string("\x01\0", 2); // no padding, and no name
    }
    write_file(at("carte.hymnes"),
               entry("Amen", hymn("Amen")) + junk + entry("Gloria", hymn("Gloria")));
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes"}), 1) << err;
    EXPECT_EQ(read_file(at("new.hymnes")),
              entry("Amen", hymn("Amen")) + entry("Gloria", hymn("Gloria")));
    EXPECT_NE(out.find("skipped 600 bytes at offset "), std::string::npos) << out;
}

// A hymn of some 700 bytes: room for a zeroed run to cover one's end and the next one's head.
std::string long_hymn(const std::string& title) {
    using namespace midi_builder;
    std::string notes;
    for (int i = 0; i < 80; ++i) {
        notes += note_on_off(static_cast<std::uint32_t>(10 + i));
    }
    return header(0, 1, 96) + track(text_event(0x03, title) + notes + end_of_track());
}

// Zeros from 100 bytes before the end of the first entry on: a short run loses the second
// head alone, and is counted; a long one covers heads, which cannot be counted, and says so.
TEST_F(Recover, ZeroedHeadsAreSaidAsFarAsTheyAreKnown) {
    std::vector<std::string> entries;
    std::string whole;
    for (int i = 0; i < 5; ++i) {
        std::string name = "Imnul 0" + std::to_string(69 + i);
        entries.push_back(entry(name, long_hymn(name)));
        whole += entries.back();
    }
    std::size_t first = entries[0].size();
    struct row {
        std::size_t zeros;
        std::size_t kept_from; // the first byte kept after them
        std::string said;      // where the zeros are no entry's
        std::string summary;
    };
    std::size_t long_end = first + entries[1].size() + entries[2].size() + 300;
    const row rows[] = {
        // The second head's 16 bytes, and its MThd tag up to its length's last byte.
        {120, first + 23,
         "the bytes at offset " + std::to_string(first) + " to " + std::to_string(first + 23) +
             " (23 bytes) held an entry whose name and length are gone",
         "5 entries, 4 kept as stored, 1 changed; 23 bytes skipped; 1 head lost"},
        {long_end - first + 100, long_end,
         std::to_string(long_end - first) + " zero bytes at offset " + std::to_string(first) +
             ": whatever entries lay there are lost; the " +
             std::to_string(first + entries[1].size() + entries[2].size() + entries[3].size() -
                            long_end) +
             " bytes after them were kept as 'recovered at " + std::to_string(long_end) + "'",
         "3 entries, 2 kept as stored, 1 changed; " + std::to_string(long_end - first) +
             " bytes skipped; 0 heads lost; 1 zeroed stretch"},
    };
    for (const row& r : rows) {
        std::string damaged = whole;
        damaged.replace(first - 100, r.zeros, r.zeros, '\0');
        write_file(at("carte.hymnes"), damaged);
        ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force"}), 1) << err;
        std::size_t gone = r.kept_from - first;
        std::string remains = std::to_string(
            first + entries[1].size() +
            (r.zeros > 200 ? entries[2].size() + entries[3].size() : 0) - r.kept_from);
        EXPECT_EQ(out, "Imnul 069: kept, damaged (" +
                           std::to_string(long_hymn("Imnul 069").size()) +
                           " bytes at offset 16)\nrecovered at " + std::to_string(r.kept_from) +
                           ": renamed, damaged (" + remains + " bytes at offset " +
                           std::to_string(r.kept_from) + ")\n" + r.said + "\n" + r.summary + "\n")
            << r.said;
        ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force", "--json"}), 1) << err;
        nlohmann::json report = nlohmann::json::parse(out);
        nlohmann::json span = {{"offset", first}, {"length", gone}};
        EXPECT_EQ(report[r.zeros > 200 ? "zeroed" : "lost_heads"], nlohmann::json::array({span}));
        EXPECT_EQ(report[r.zeros > 200 ? "lost_heads" : "zeroed"], nlohmann::json::array());
        EXPECT_EQ(report["summary"]["lost_heads"], r.zeros > 200 ? 0 : 1);
    }
}

// A head that does not read, its payload a whole MIDI file: the name is the one list
// shows where the head's bytes were lost, and is cut where its CR was where that changed;
// a name that differs from list's is said to be renamed from it.
TEST_F(Recover, ANameIsMendedAgainstTheOneListShows) {
    std::string payload = hymn("Deep River");
    ASSERT_EQ(std::to_string(payload.size()).size(), 2u); // the rows cut a digit of two
    struct row {
        const char* title;
        std::string head;
        std::string name; // as recover writes it
        std::string marks;
    };
    std::string digits = std::to_string(payload.size());
    const row rows[] = {
        {"five bytes cut", "Deep Riv" + digits.substr(1) + "\r\n", "Deep Riv" + digits.substr(1),
         "length mended"},
        {"its CR changed", "Deep River\x0c\n" + digits + "\r\n", "Deep River",
         "length mended, renamed from 'Deep River\\x0c\\x0a" + digits + "'"},
        // No CR left to end it: cut where a length field would begin, and no space ends it.
        {"five bytes cut and the separator changed", "Deep Riv" + digits.substr(1) + "\x0c\n",
         "Deep", "length mended, renamed"},
    };
    for (const row& r : rows) {
        write_file(at("carte.hymnes"), r.head + payload + entry("Gloria", hymn("Gloria")));
        hymnes({"list", "--json"});
        std::string listed = nlohmann::json::parse(out)["entries"][0]["name"];
        ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force"}), 1) << r.title << err;
        if (r.marks.find("renamed") == std::string::npos) {
            EXPECT_EQ(listed, r.name) << r.title;
        }
        EXPECT_EQ(out.substr(0, out.find(" (")), r.name + ": " + r.marks) << r.title;
        EXPECT_EQ(read_file(at("new.hymnes")),
                  entry(r.name, payload) + entry("Gloria", hymn("Gloria")))
            << r.title;
    }
}

// Names with an underscore and MIDI files whose events hold LF bytes, the last one once after
// a CR.
std::string transferable() {
    using midi_builder::collection_midi;
    return entry("abc_1", collection_midi(3, 900, 128)) +
           entry("Imnul 069", collection_midi(4, 1500, 128)) +
           entry("abc_2", collection_midi(6, 700, 32));
}

TEST_F(Recover, UndoesATextModeTransfer) {
    struct row {
        const char* from;
        const char* to;
        const char* said;
        const char* name;
        const char* mark;
        const char* words; // the mark in the text report
    };
    const row rows[] = {
        {"\n", "\r\n", "every LF made CR LF", "lf_to_crlf", "crs_removed", "CR bytes removed"},
        {"\r\n", "\n", "every CR LF made LF", "crlf_to_lf", "crs_restored", "1 CR byte put back"},
    };
    for (const row& r : rows) {
        std::string transferred = transferable();
        for (std::size_t at = 0; (at = transferred.find(r.from, at)) != std::string::npos;
             at += std::strlen(r.to)) {
            transferred.replace(at, std::strlen(r.from), r.to);
        }
        write_file(at("carte.hymnes"), transferred);
        ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force"}), 1) << err;
        EXPECT_EQ(read_file(at("new.hymnes")), transferable()) << r.said;
        EXPECT_EQ(out.rfind(std::string("the container went through a text-mode transfer (") +
                                r.said + "); undone\n",
                            0),
                  0u)
            << out;
        EXPECT_NE(out.find(std::string(" ") + r.words + " ("), std::string::npos) << out;
        EXPECT_EQ(out.find("crs_"), std::string::npos) << out; // no field names, nor a 0 said
        ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force", "--json"}), 1) << err;
        nlohmann::json report = nlohmann::json::parse(out);
        EXPECT_EQ(report["conversion"], r.name);
        EXPECT_EQ(report["entries"][2]["name"], "abc_2");
        // Every LF of that file, or the one CR LF in it.
        std::string last = midi_builder::collection_midi(6, 700, 32);
        EXPECT_EQ(report["entries"][2][r.mark],
                  std::strlen(r.from) == 1 ? std::count(last.begin(), last.end(), '\n') : 1)
            << r.said;
    }
    write_file(at("carte.hymnes"), transferable());
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force", "--json"}), 0) << err;
    EXPECT_TRUE(nlohmann::json::parse(out)["conversion"].is_null());
}

// check and recover tell a transfer alike: none in a damaged MIDI file whose notes hold
// CR LF as stored, one where a CR was put before every bare LF.
TEST_F(Recover, TellsATransferAsCheckDoes) {
    using namespace midi_builder;
    std::string notes =
        header(0, 1, 96) + track(std::string("\x00\x90\x3c\x40", 4) + "\r\n\r\n\r\n" +
                                 std::string("\x00\x3c\x00", 3) + end_of_track());
    notes[13] = '\0'; // a division of 0
    struct row {
        const char* title;
        std::string bytes;
        bool transferred;
    };
    const row rows[] = {
        {"damaged as stored", entry("Amen", notes) + entry("Gloria", hymn("Gloria")), false},
        {"a CR before every bare LF", text_transfers::bare_lfs_made_crlf(transferable()), true},
    };
    for (const row& r : rows) {
        write_file(at("carte.hymnes"), r.bytes);
        hymnes({"check"});
        EXPECT_EQ(err.find("went through a text-mode transfer") != std::string::npos, r.transferred)
            << r.title << ": " << err;
        EXPECT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force"}), r.transferred ? 1 : 0)
            << r.title;
        EXPECT_EQ(out.find("went through a text-mode transfer") != std::string::npos, r.transferred)
            << r.title << ": " << out;
    }
}

TEST_F(Recover, WritesNothingWhereItMustNot) {
    write_file(at("carte.hymnes"), clean);
    write_file(at("nothing.hymnes"), std::string(100, 'x'));
    write_file(at("new.hymnes"), "keep me");
    fs::create_hard_link(at("carte.hymnes"), at("same.hymnes"));
    struct refusal {
        std::vector<std::string> args;
        const char* says;
    };
    const refusal refusals[] = {
        {{"recover", "-o", "new.hymnes"}, "exists; --force replaces it"},
        {{"recover", "-o", "same.hymnes", "--force"}, "is the container itself"},
        {{"recover", "-o", "carte.hymnes", "--force"}, "is the container itself"},
        {{"recover", "-f", "-", "-o", "other.hymnes"}, "not standard input"},
        {{"recover", "-f", "nothing.hymnes", "-o", "other.hymnes"}, "no entry found"},
        {{"recover", "-f", "missing.hymnes", "-o", "other.hymnes"}, "cannot read"},
        {{"recover"}, "--output"},
    };
    for (const refusal& r : refusals) {
        EXPECT_EQ(hymnes(r.args), 2) << r.args.back();
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
    }
    EXPECT_EQ(read_file(at("carte.hymnes")), clean);
    EXPECT_EQ(read_file(at("new.hymnes")), "keep me");
    EXPECT_FALSE(fs::exists(at("other.hymnes")));
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes", "--force"}), 0) << err;
    EXPECT_EQ(read_file(at("new.hymnes")), clean);
}

} // namespace
