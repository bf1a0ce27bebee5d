// hymnes recover, run as a user runs it: a clean container comes back byte for byte with
// exit status 0, a damaged one comes back mended with 1, and what it refuses writes nothing.
#include "fixture_builder.h"
#include "midi_builder.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

TEST_F(Recover, AWholeContainerComesBackByteForByte) {
    write_file(at("carte.hymnes"), clean);
    ASSERT_EQ(hymnes({"recover", "-o", "new.hymnes"}), 0) << err;
    EXPECT_EQ(read_file(at("new.hymnes")), clean);
    EXPECT_NE(out.find("Psalm 23: kept (" + std::to_string(hymn("Psalm 23").size()) +
                       " bytes at offset "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("3 entries, 3 kept as stored, 0 changed; 0 bytes skipped"),
              std::string::npos)
        << out;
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
