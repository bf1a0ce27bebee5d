// Finding entries again in damaged containers: one row per kind of damage, on containers of
// generated MIDI files (several tracks, running status, sysex, meta events). Each row says
// which entries the damage touched; every other entry must come back byte for byte under
// its name, and never fewer than hymnes-extract's readers give back whole.
#include "container_recovery.h"
#include "container_scan.h"
#include "fixture_builder.h"
#include "line_end_undo.h"
#include "midi_builder.h"
#include "text_transfers.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace midi_builder;
using fixture::entry;
using midi_builder::collection_midi;
using text_transfers::bare_lfs_made_crlf;
using text_transfers::every_crlf_made_lf;
using text_transfers::every_lf_made_crlf;

// A MIDI file of three tracks and a few hundred events, different for each seed.
std::string generated_midi(unsigned seed) {
    unsigned value = seed * 2654435761u + 1;
    auto next = [&](unsigned range) {
        value = value * 1103515245u + 12345u;
        return (value >> 16) % range;
    };
    std::string conductor = text_event(0x03, "Hymn " + std::to_string(seed)) +
                            tempo(0, 400000 + next(200000)) + end_of_track();
    std::string tracks = track(conductor);
    for (int t = 0; t < 2; ++t) {
        std::string events = std::string("\x00\xc0", 2) + static_cast<char>(next(128)) +
                             std::string("\x00\xb0\x07", 3) + static_cast<char>(100) +
                             std::string("\x00\xf0\x03\x7e\x09\xf7", 6);
        int pairs = 60 + static_cast<int>(next(80));
        for (int i = 0; i < pairs; ++i) {
            char pitch = static_cast<char>(48 + next(24));
            // Note on, then note off as note on with velocity 0, in running status.
            events += std::string("\x00\x90", 2) + pitch + static_cast<char>(64 + next(32));
            events += variable_length(24 + next(72)) + pitch + '\0';
            if (i % 16 == 0) {
                events += text_event(0x05, "la");
                events += std::string("\x00\xe0\x00", 3) + static_cast<char>(64 + next(8));
            }
        }
        tracks += track(events + end_of_track());
    }
    return header(1, 3, 96) + tracks;
}

struct original_entry {
    std::string name;
    std::string payload;
};

std::vector<original_entry> originals() {
    std::vector<original_entry> entries;
    for (unsigned i = 1; i <= 6; ++i) {
        entries.push_back({"Psalm " + std::to_string(i * 11), generated_midi(i)});
    }
    return entries;
}

std::string container_of(const std::vector<original_entry>& entries) {
    std::string bytes;
    for (const original_entry& e : entries) {
        bytes += entry(e.name, e.payload);
    }
    return bytes;
}

// Where entry `index` (from 0) of the undamaged container begins: its name, and its payload.
std::size_t name_offset(const std::vector<original_entry>& entries, std::size_t index) {
    return container_of({entries.begin(), entries.begin() + static_cast<long>(index)}).size();
}
std::size_t payload_offset(const std::vector<original_entry>& entries, std::size_t index) {
    return name_offset(entries, index) + entries[index].name.size() + 2 +
           std::to_string(entries[index].payload.size()).size() + 2;
}

struct damage_case {
    const char* title;
    std::function<std::string(const std::vector<original_entry>&)> damage;
    std::set<std::size_t> touched;     // entries the damage reaches
    std::set<std::size_t> length_only; // of those, entries where only the length was hit
};

std::ostream& operator<<(std::ostream& out, const damage_case& c) {
    return out << c.title;
}

std::string with(std::string bytes, std::size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

std::vector<damage_case> damage_cases() {
    using e = const std::vector<original_entry>&;
    auto whole = [](e entries) { return container_of(entries); };
    auto length_digit = [](e entries, std::size_t i) {
        return payload_offset(entries, i) - 3; // the last digit, before CR LF
    };
    return {
        {"a_length_digit_changed",
         [&](e x) {
             std::size_t at = length_digit(x, 2);
             return with(whole(x), at, static_cast<char>('0' + (whole(x)[at] - '0' + 3) % 10));
         },
         {2},
         {2}},
        {"a_length_digit_unreadable",
         [&](e x) { return with(whole(x), length_digit(x, 2) - 1, 'x'); },
         {2},
         {2}},
        {"a_bit_flipped_in_the_separator",
         [&](e x) { return with(whole(x), payload_offset(x, 2) - 1, '\n' ^ 0x20); },
         {},
         {}},
        {"a_bit_flipped_in_the_names_cr",
         [&](e x) { return with(whole(x), name_offset(x, 2) + x[2].name.size(), '\r' ^ 0x01); },
         {2},
         {2}},
        {"a_bit_flipped_in_a_name",
         [&](e x) { return with(whole(x), name_offset(x, 3), 'P' ^ 0x01); },
         {3},
         {}},
        {"a_sector_zeroed_in_a_payload",
         [&](e x) { return whole(x).replace(payload_offset(x, 2) + 100, 512, 512, '\0'); },
         {2},
         {}},
        {"a_sector_zeroed_across_two_entries",
         [&](e x) { return whole(x).replace(name_offset(x, 3) - 500, 512, 512, '\0'); },
         {2, 3},
         {}},
        {"bytes_deleted_inside_a_payload",
         [&](e x) { return whole(x).erase(payload_offset(x, 2) + 200, 10); },
         {2},
         {}},
        {"bytes_deleted_so_that_the_length_reaches_into_the_next_name",
         [&](e x) { return whole(x).erase(payload_offset(x, 2) + 200, 6); },
         {2},
         {}},
        {"bytes_inserted_inside_a_name",
         [&](e x) { return whole(x).insert(name_offset(x, 3) + 2, "zz"); },
         {3},
         {}},
        {"bytes_inserted_inside_a_length_field",
         [&](e x) { return whole(x).insert(length_digit(x, 2), "7"); },
         {2},
         {2}},
        {"bytes_inserted_inside_a_payload",
         [&](e x) { return whole(x).insert(payload_offset(x, 2) + 300, "\x90\x3c"); },
         {2},
         {}},
        {"cut_short", [&](e x) { return whole(x).substr(0, payload_offset(x, 5) + 700); }, {5}, {}},
        {"two_at_once",
         [&](e x) {
             std::string bytes = whole(x).replace(payload_offset(x, 4) + 50, 512, 512, '\0');
             std::size_t at = length_digit(x, 1);
             return with(bytes, at, static_cast<char>('0' + (bytes[at] - '0' + 1) % 10));
         },
         {1, 4},
         {1}},
    };
}

// A file of `bytes`, read as the tool reads a container, in a folder of this process's own:
// tmpfile() is not used, as some Windows C libraries open another process's temporary file
// under the same name.
class scratch_container {
  public:
    explicit scratch_container(const std::string& bytes) {
        static int count = 0;
        path_ = folder().path / std::to_string(count++);
        file_ = std::fopen(path_.string().c_str(), "w+b");
        EXPECT_NE(file_, nullptr) << path_;
        std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::fflush(file_);
        std::rewind(file_);
    }
    ~scratch_container() {
        std::fclose(file_);
        std::filesystem::remove(path_);
    }
    scratch_container(const scratch_container&) = delete;
    scratch_container& operator=(const scratch_container&) = delete;
    std::FILE* get() const { return file_; }

  private:
    struct scratch_folder {
        std::filesystem::path path;
        scratch_folder() {
#if defined(_WIN32)
            int process = _getpid();
#else
            int process = static_cast<int>(getpid());
#endif
            path = std::filesystem::temp_directory_path() /
                   ("hymnes-recovery-" + std::to_string(process));
            std::filesystem::create_directories(path);
        }
        ~scratch_folder() {
            std::filesystem::remove_all(path);
        }
    };
    static const scratch_folder& folder() {
        static const scratch_folder made;
        return made;
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// The plan for `bytes`, read through a file as the tool reads a container.
recovery_plan plan_for(const std::string& bytes) {
    scratch_container file(bytes);
    return plan_recovery(file.get(), bytes.size());
}

// The entries that hymnes-extract's readers give back, by name and payload.
std::set<std::pair<std::string, std::string>> extracted(const std::string& bytes) {
    scratch_container file(bytes);
    std::set<std::pair<std::string, std::string>> found;
    std::string error;
    auto scan = container_scan::over(file.get(), error);
    while (scan != nullptr && scan->next_entry()) {
        std::string payload;
        while (std::size_t got = scan->read_block()) {
            payload.append(reinterpret_cast<const char*>(scan->block()), got);
        }
        found.insert({scan->entry().name, payload});
    }
    scan.reset();
    return found;
}

class Recovery : public ::testing::TestWithParam<damage_case> {};

TEST_P(Recovery, GivesBackWhatTheDamageDidNotTouch) {
    const damage_case& c = GetParam();
    std::vector<original_entry> entries = originals();
    std::string damaged = c.damage(entries);
    recovery_plan plan = plan_for(damaged);
    std::set<std::pair<std::string, std::string>> found;
    std::string found_text; // for the failure messages
    for (const recovered_entry& e : plan.entries) {
        found_text += "\n  " + e.name + " at " + std::to_string(e.payload_offset) + ", " +
                      std::to_string(e.payload_size) + " bytes" + (e.kept ? " kept" : "") +
                      (e.length_mended ? " mended" : "") + (e.damaged ? " damaged" : "");
        // Nothing invented: each payload is a run of the damaged container's bytes.
        ASSERT_LE(e.payload_offset + e.payload_size, damaged.size());
        found.insert({e.name, damaged.substr(e.payload_offset, e.payload_size)});
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (c.touched.count(i) == 0 || c.length_only.count(i) != 0) {
            EXPECT_EQ(found.count({entries[i].name, entries[i].payload}), 1u)
                << "entry " << i << " (" << entries[i].name << ", at " << payload_offset(entries, i)
                << ") is not back whole; found:" << found_text;
        }
    }
    for (const auto& whole : extracted(damaged)) {
        bool original = false;
        for (const original_entry& e : entries) {
            original = original || (whole.first == e.name && whole.second == e.payload);
        }
        if (original) {
            EXPECT_EQ(found.count(whole), 1u) << whole.first << " is back whole from the readers";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, Recovery, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return std::string(info.param.title); });

// Entries of 300 B to 4 KiB, named as a collection names them; a 512-byte sector often
// holds a whole head, and sometimes two.
std::vector<original_entry> small_originals() {
    const std::size_t sizes[] = {2404, 300,  2799, 330, 4000, 310, 1200, 800,  300, 3000,
                                 320,  2800, 600,  310, 4096, 450, 300,  1500, 350, 2000};
    std::vector<original_entry> entries;
    unsigned number = 68;
    for (std::size_t size : sizes) {
        entries.push_back({"Imnul 0" + std::to_string(number), collection_midi(number, size)});
        ++number;
    }
    return entries;
}

struct byte_range {
    std::size_t begin;
    std::size_t end;
    bool meets(const byte_range& other) const { return begin < other.end && other.begin < end; }
    bool holds(const byte_range& other) const { return begin <= other.begin && other.end <= end; }
};

// What zeroing the 512-byte sectors `sectors` does to the small entries: every entry that
// the zeros miss comes back once, whole and under its name; one whose head they miss keeps
// its stored length, damaged or not; no payload reaches where a head stood; and each head zeroed
// whole is reported lost.
void expect_sectors_zeroed_recovered(const std::vector<std::size_t>& sectors) {
    std::vector<original_entry> entries = small_originals();
    std::string damaged = container_of(entries);
    std::vector<byte_range> zeroed;
    for (std::size_t sector : sectors) {
        zeroed.push_back({sector * 512, std::min(damaged.size(), sector * 512 + 512)});
        damaged.replace(zeroed.back().begin, zeroed.back().end - zeroed.back().begin,
                        zeroed.back().end - zeroed.back().begin, '\0');
    }
    recovery_plan plan = plan_for(damaged);
    std::string shown = "sectors";
    for (std::size_t sector : sectors) {
        shown += " " + std::to_string(sector);
    }
    for (const recovered_entry& e : plan.entries) {
        shown += "\n  " + e.name + " at " + std::to_string(e.payload_offset) + ", " +
                 std::to_string(e.payload_size) + " bytes" + (e.damaged ? " damaged" : "");
    }
    for (const zeroed_stretch& z : plan.zeroed) {
        shown += "\n  zeroed " + std::to_string(z.offset) + ", " + std::to_string(z.length);
    }
    for (const skipped_span& lost : plan.lost_heads) {
        shown +=
            "\n  head lost " + std::to_string(lost.offset) + ", " + std::to_string(lost.length);
    }
    auto hit = [&](const byte_range& range) {
        return std::any_of(zeroed.begin(), zeroed.end(),
                           [&](const byte_range& z) { return z.meets(range); });
    };
    std::vector<byte_range> heads;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        heads.push_back({name_offset(entries, i), payload_offset(entries, i)});
    }
    for (const recovered_entry& e : plan.entries) {
        byte_range payload{e.payload_offset, e.payload_offset + e.payload_size};
        for (const byte_range& h : heads) {
            EXPECT_FALSE(payload.meets(h)) << e.name << " spans a head; " << shown;
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        byte_range payload{heads[i].end, heads[i].end + entries[i].payload.size()};
        if (hit(heads[i])) {
            continue;
        }
        int found = 0;
        for (const recovered_entry& e : plan.entries) {
            if (e.name == entries[i].name) {
                ++found;
                EXPECT_EQ(e.payload_offset, payload.begin) << e.name << "; " << shown;
                EXPECT_EQ(e.payload_size, entries[i].payload.size()) << e.name << "; " << shown;
                // Zeros can read as events in running status: the checker may not see them.
                EXPECT_TRUE(hit(payload) || !e.damaged) << e.name << "; " << shown;
                EXPECT_FALSE(e.length_mended) << e.name << "; " << shown;
            }
        }
        EXPECT_EQ(found, 1) << entries[i].name << "; " << shown;
    }
    // A sector can hold several small entries: it is said as zeroed, and no head counted.
    for (const byte_range& z : zeroed) {
        if (std::any_of(heads.begin(), heads.end(),
                        [&](const byte_range& h) { return z.holds(h); })) {
            EXPECT_TRUE(
                std::any_of(plan.zeroed.begin(), plan.zeroed.end(),
                            [&](const zeroed_stretch& stretch) {
                                return z.meets({stretch.offset, stretch.offset + stretch.length});
                            }))
                << "sector at " << z.begin << " not said to be zeroed; " << shown;
        }
    }
    EXPECT_TRUE(plan.lost_heads.empty()) << shown;
}

TEST(RecoveryOfSmallEntries, AZeroedSectorThatCoversHeadsLosesNoOtherEntry) {
    std::vector<original_entry> entries = small_originals();
    std::size_t size = container_of(entries).size();
    std::vector<std::size_t> over_heads; // sectors that hold a whole head
    for (std::size_t sector = 0; sector * 512 < size; ++sector) {
        byte_range zeroed{sector * 512, sector * 512 + 512};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (zeroed.holds({name_offset(entries, i), payload_offset(entries, i)})) {
                over_heads.push_back(sector);
                break;
            }
        }
    }
    ASSERT_GT(over_heads.size(), 6u);
    for (std::size_t i = 0; i < over_heads.size(); ++i) {
        expect_sectors_zeroed_recovered({over_heads[i]});
        if (i + 2 < over_heads.size()) {
            expect_sectors_zeroed_recovered({over_heads[i], over_heads[i + 2]});
        }
    }
}

TEST(RecoveryOfSmallEntries, BytesDeletedInAPayloadLeaveTheNextNameWhole) {
    std::vector<original_entry> entries = small_originals();
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        for (std::size_t deleted : {1, 4, 9, 12}) {
            std::string damaged =
                container_of(entries).erase(payload_offset(entries, i) + 100, deleted);
            recovery_plan plan = plan_for(damaged);
            std::size_t next = payload_offset(entries, i + 1) - deleted;
            bool found = false;
            for (const recovered_entry& e : plan.entries) {
                found = found || (e.name == entries[i + 1].name && e.payload_offset == next &&
                                  e.payload_size == entries[i + 1].payload.size());
            }
            std::string shown;
            for (const recovered_entry& e : plan.entries) {
                shown += "\n  " + e.name + " at " + std::to_string(e.payload_offset) + ", " +
                         std::to_string(e.payload_size) + (e.kept ? " kept" : "") +
                         (e.length_mended ? " mended" : "") + (e.damaged ? " damaged" : "");
            }
            EXPECT_TRUE(found) << entries[i + 1].name << " after " << deleted
                               << " bytes deleted:" << shown;
            ASSERT_GT(plan.entries.size(), i);
            EXPECT_EQ(plan.entries[i].payload_size, entries[i].payload.size() - deleted);
        }
    }
}

// Names as collections have them, and files of 300 B to 4 KiB with LFs in delta times,
// notes and velocities, rarely (so that most can be put back) and in the last entries often
// (so that the places of the CRs cannot be told).
std::vector<original_entry> transferred_originals() {
    std::vector<original_entry> entries;
    for (unsigned i = 1; i <= 24; ++i) {
        std::string name =
            i % 3 == 0 ? "abc_" + std::to_string(i) : "Imnul 0" + std::to_string(40 + i);
        entries.push_back({name, collection_midi(i, 300 + (i * 157) % 3800, i > 21 ? 8 : 128)});
    }
    return entries;
}

struct recovered_payload {
    recovered_entry entry;
    std::string payload; // as recover writes it
};

// The plan for `bytes`, with each payload as recover writes it.
std::vector<recovered_payload> payloads_for(const std::string& bytes, recovery_plan& plan) {
    scratch_container file(bytes);
    plan = plan_recovery(file.get(), bytes.size());
    std::vector<recovered_payload> found;
    undone_payload_writer undoing(file.get(), bytes.size(), plan.conversion);
    for (const recovered_entry& e : plan.entries) {
        std::string payload;
        if (e.converted && !e.damaged) {
            undoing.write(e, [&](const unsigned char* block, std::size_t size) {
                payload.append(reinterpret_cast<const char*>(block), size);
                return true;
            });
        } else {
            payload = bytes.substr(e.payload_offset, e.payload_size);
        }
        found.push_back({e, payload});
    }
    return found;
}

struct transfer_case {
    const char* title;
    std::string (*transfer)(const std::string&);
    line_end_change conversion;
    std::string (*redo)(const std::string&); // the transfer again, on a payload put back
};

class TextModeTransfer : public ::testing::TestWithParam<transfer_case> {};

// Every name comes back; a payload is put back byte for byte, the transfer done again on it
// giving a run of the container, or is left as it is, a run of the container, marked
// damaged and why.
TEST_P(TextModeTransfer, IsUndoneWhereTheMidiFilesProveHow) {
    const transfer_case& c = GetParam();
    std::vector<original_entry> entries = transferred_originals();
    std::string transferred = c.transfer(container_of(entries));
    recovery_plan plan;
    std::vector<recovered_payload> found = payloads_for(transferred, plan);
    EXPECT_EQ(plan.conversion, c.conversion);
    ASSERT_EQ(found.size(), entries.size());
    int undone = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const recovered_payload& got = found[i];
        EXPECT_EQ(got.entry.name, entries[i].name);
        if (got.entry.damaged) {
            EXPECT_NE(transferred.find(got.payload), std::string::npos) << entries[i].name;
            EXPECT_TRUE(got.entry.ambiguous || got.entry.search_limit_reached) << entries[i].name;
            continue;
        }
        ++undone;
        EXPECT_NE(transferred.find(c.redo(got.payload)), std::string::npos) << entries[i].name;
        EXPECT_EQ(got.payload, entries[i].payload) << entries[i].name;
        EXPECT_EQ(got.entry.crs_changed,
                  c.transfer(entries[i].payload).size() > entries[i].payload.size()
                      ? c.transfer(entries[i].payload).size() - entries[i].payload.size()
                      : entries[i].payload.size() - c.transfer(entries[i].payload).size());
    }
    std::printf("%s: %d of %zu entries put back\n", c.title, undone, entries.size());
    EXPECT_GE(undone, c.conversion == line_end_change::lf_to_crlf ? 24 : 12);
    EXPECT_TRUE(plan.skipped.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, TextModeTransfer,
    ::testing::Values(transfer_case{"every_lf_made_crlf", every_lf_made_crlf,
                                    line_end_change::lf_to_crlf, every_lf_made_crlf},
                      transfer_case{"bare_lfs_made_crlf", bare_lfs_made_crlf,
                                    line_end_change::lf_to_crlf_where_bare, bare_lfs_made_crlf},
                      transfer_case{"every_crlf_made_lf", every_crlf_made_lf,
                                    line_end_change::crlf_to_lf, every_crlf_made_lf}),
    [](const auto& info) { return std::string(info.param.title); });

// Containers that went through no transfer and hold CR LF, and no bare LF, where a transfer
// that put a CR before bare LFs would have left them: in names' neighbours, in texts, in
// notes in running status (whose data bytes read in either place once a CR is taken out),
// in MIDI files damaged as stored. No transfer is detected, for recover or check, and every
// entry is kept.
TEST(RecoveryOfAWholeContainer, DetectsNoTransferInLineEndsAsStored) {
    std::string gloria = entry("Gloria", header(0, 1, 96) + track(note_on_off() + end_of_track()));
    auto hymn = [](const std::string& events) {
        return header(0, 1, 96) + track(events + note_on_off() + end_of_track());
    };
    auto damaged = [](std::string midi) {
        midi[13] = '\0'; // a division of 0
        return midi;
    };
    std::string lyrics = text_event(0x05, "la\r\nla");
    std::string notes =
        std::string("\x00\x90\x3c\x40", 4) + "\r\n\r\n\r\n" + std::string("\x00\x3c\x00", 3);
    std::string amen_cr =
        text_event(0x05, "Amen\r") + std::string("\n\x90\x3c\x40\x00\x80\x3c\x00", 8);
    std::string shifted = hymn("");
    struct row {
        const char* title;
        std::string bytes;
    };
    const row rows[] = {
        {"a lyric of two lines", entry("Amen", hymn(lyrics)) + gloria},
        {"a lyric of two lines, damaged", entry("Amen", damaged(hymn(lyrics))) + gloria},
        {"notes in running status", entry("Amen", hymn(notes)) + gloria},
        {"notes in running status, damaged", entry("Amen", damaged(hymn(notes))) + gloria},
        {"notes in running status, cut short",
         entry("Amen", hymn(notes).substr(0, hymn(notes).size() - 2)) + gloria},
        {"notes in running status, a CR LF after them",
         entry("Amen", hymn(notes) + "\r\n") + gloria},
        {"a text ending in CR before a delta time of 10, damaged",
         entry("Amen", damaged(hymn(amen_cr))) + gloria},
        {"no MIDI file", entry("readme", "line\r\nline\r\n") + gloria},
        {"the next name holding an LF", entry("Amen", hymn(notes)) + entry("Glo\nria", shifted)},
        {"the next name holding an LF, damaged",
         entry("Amen", damaged(hymn(notes))) + entry("Glo\nria", shifted)},
        {"a gap of CR LF, then separators CR CR",
         "Amen\r\r\n" + std::to_string(shifted.size() + 1) + "\r\r\n" + shifted + gloria},
    };
    for (const row& r : rows) {
        recovery_plan plan = plan_for(r.bytes);
        EXPECT_EQ(plan.conversion, line_end_change::none) << r.title;
        scratch_container file(r.bytes);
        EXPECT_EQ(detect_text_mode_transfer(file.get(), r.bytes.size()), line_end_change::none)
            << r.title;
        EXPECT_TRUE(plan.skipped.empty()) << r.title;
        for (const recovered_entry& e : plan.entries) {
            EXPECT_TRUE(e.kept) << r.title << ": " << e.name;
        }
    }
}

TEST(RecoveryOfAWholeContainer, KeepsEveryEntryAsStored) {
    // Odd gaps and separators, an empty name and a payload that is not MIDI are kept too.
    std::string bytes = container_of(originals()) + "Odd\r\n\n 5\n\nhello" + entry("", "x") +
                        entry("Amen", generated_midi(9) + "\r\n");
    recovery_plan plan = plan_for(bytes);
    std::string copied;
    for (const recovered_entry& e : plan.entries) {
        EXPECT_TRUE(e.kept) << e.name;
        copied += bytes.substr(e.head_offset, e.payload_offset + e.payload_size - e.head_offset);
    }
    EXPECT_EQ(copied, bytes);
    EXPECT_TRUE(plan.skipped.empty());
}

TEST(RecoveryOfAWholeContainer, InsideALargerFileComesBackWholeButForTheFirstName) {
    std::vector<original_entry> entries = small_originals();
    std::string image =
        fixture::payload(5000, 3) + container_of(entries) + fixture::payload(7000, 4);
    recovery_plan plan = plan_for(image);
    std::set<std::pair<std::string, std::string>> found;
    std::set<std::string> payloads;
    for (const recovered_entry& e : plan.entries) {
        found.insert({e.name, image.substr(e.payload_offset, e.payload_size)});
        payloads.insert(image.substr(e.payload_offset, e.payload_size));
    }
    EXPECT_EQ(payloads.count(entries[0].payload), 1u);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(found.count({entries[i].name, entries[i].payload}), 1u) << entries[i].name;
    }
    EXPECT_TRUE(plan.lost_heads.empty());
}

TEST(RecoveryOfAWholeContainer, FindsNothingInBytesThatHoldNoEntry) {
    recovery_plan plan = plan_for(std::string(3000, 'x'));
    EXPECT_TRUE(plan.entries.empty());
    ASSERT_EQ(plan.skipped.size(), 1u);
    EXPECT_EQ(plan.skipped[0].length, 3000u);
}

} // namespace
