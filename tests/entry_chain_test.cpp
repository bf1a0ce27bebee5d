// Where the chain of entries breaks, on containers in scratch files: the head of an entry
// that a raised length swallows, and the heads that no writer writes.
#include "entry_chain.h"
#include "fixture_builder.h"
#include "midi_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

using fixture::entry;
using fixture::entry_declaring;
using namespace midi_builder;

const std::string HYMN =
    header(0, 1, 96) + track(std::string("\x00\x90\x3c\x40\x60\x80\x3c\x40", 8) + end_of_track());

class EntryChain : public ::testing::Test {
  protected:
    void TearDown() override {
        scan.reset();
        if (file != nullptr) {
            std::fclose(file);
            file = nullptr;
        }
        fs::remove(path);
    }

    // Scans `bytes` from a seekable file.
    void load(const std::string& bytes) {
        TearDown();
        path = fs::temp_directory_path() /
               ("hymnes-chain-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        file = std::fopen(path.string().c_str(), "w+b");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        std::string error;
        scan = container_scan::over(file, error);
        ASSERT_NE(scan, nullptr) << error;
    }

    // The swallowed entry found after each entry's payload, and the names read on the way.
    std::string walk(bool look = true) {
        std::string seen;
        while (scan->next_entry()) {
            scan->pass_payload();
            seen += scan->entry().name;
            if (auto swallowed = look ? find_swallowed_entry(*scan) : std::nullopt) {
                seen += " swallows " + swallowed->name + " at " + std::to_string(swallowed->offset);
            }
            seen += ";";
        }
        return seen;
    }

    fs::path path;
    std::FILE* file = nullptr;
    std::unique_ptr<container_scan> scan;
};

TEST_F(EntryChain, ARaisedLengthSwallowsTheNextEntryAndTheScanReadsOnAsBefore) {
    std::string raised = std::to_string(HYMN.size() + 20);
    load(entry_declaring("A", raised, HYMN) + entry("Psalm 23", HYMN) + entry("C", HYMN));
    std::size_t head = 1 + 2 + raised.size() + 2 + HYMN.size();
    std::string seen = walk();
    std::string found = "A swallows Psalm 23 at " + std::to_string(head) + ";";
    ASSERT_EQ(seen.rfind(found, 0), 0u) << seen;
    // The peeks leave the scan where it was: it reads the same entries without them.
    load(entry_declaring("A", raised, HYMN) + entry("Psalm 23", HYMN) + entry("C", HYMN));
    EXPECT_EQ("A;" + seen.substr(found.size()), walk(false));
}

TEST_F(EntryChain, NoSwallowingWherePaddingOrTextFollowsTheMidiFile) {
    load(entry("A", HYMN + "\r\n\0\0") + entry("B", HYMN + "B\r\n12\r\nnot MIDI") +
         entry("C", HYMN));
    EXPECT_EQ(walk(), "A;B;C;");
}

TEST_F(EntryChain, NoSwallowingWhereTheMidiFileLacksADeclaredTrack) {
    // A damaged file that holds an entry's bytes is one payload, as pack wrote it.
    std::string two_declared = header(1, 2, 96) + HYMN.substr(14);
    load(entry("A", two_declared + entry("Psalm 23", HYMN)) + entry("C", HYMN));
    EXPECT_EQ(walk(), "A;C;");
}

TEST_F(EntryChain, ASwallowedEntryIsFoundWhereTheContainerEndsInsideThePayload) {
    load(entry_declaring("A", "9999", HYMN) + entry("B", HYMN));
    EXPECT_EQ(walk(), "A swallows B at " + std::to_string(1 + 2 + 4 + 2 + HYMN.size()) + ";");
    EXPECT_TRUE(scan->entry().cut_short);
}

TEST(HeadBreak, ForHeadsThatNoWriterWrites) {
    scanned_entry entry;
    entry.layout.length_has_digits = 1;
    EXPECT_EQ(head_break(entry), chain_break::none);
    entry.name_has_zero_byte = true;
    EXPECT_EQ(head_break(entry), chain_break::name_has_zero_byte);
    entry.name_too_long = true; // the zero byte, if any, is in what was cut
    EXPECT_EQ(head_break(entry), chain_break::name_too_long);
    entry.layout.length_has_digits = 0;
    EXPECT_EQ(head_break(entry), chain_break::length_unreadable);
}

} // namespace
