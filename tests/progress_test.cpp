// The progress line: its text in a table, then the built hymnes over a throttled input, on a
// pseudo-terminal (made by script(1)) and with standard error in a file.
#include "fixture_builder.h"
#include "midi_builder.h"
#include "progress.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tool_runner;

struct line_case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double rate;
    std::string entry;
    std::size_t width;
    std::string expected;
};

TEST(ProgressLine, ShowsDoneTotalPercentRateAndEntryWithinTheWidth) {
    const line_case cases[] = {
        {1536 * 1024, 512u << 20, 8.0 * (1 << 20), "Psalm 23", 79,
         "1.5 MiB / 512.0 MiB  0%  8.0 MiB/s  Psalm 23"},
        {300u << 20, 400u << 20, 1e9, "", 79, "300.0 MiB / 400.0 MiB  75%  953.7 MiB/s"},
        {0, 0, 0, "empty", 79, "0 B / 0 B  100%  0 B/s  empty"},
        // From standard input there is no total.
        {3u << 20, std::nullopt, 2.0 * (1 << 20), "big", 79, "3.0 MiB  2.0 MiB/s  big"},
        // Cut to the width, counting characters, not bytes.
        {1024, 2048, 512, "Cântări", 34, "1.0 KiB / 2.0 KiB  50%  512 B/s  C"},
        {1024, 2048, 512, "Cântări", 36, "1.0 KiB / 2.0 KiB  50%  512 B/s  Cân"},
        // A name never reaches the terminal raw.
        {10, std::nullopt, 1, "bad\x1b[2Jname", 79, "10 B  1 B/s  bad\\x1b[2Jname"},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(progress_line(c.done, c.total, c.rate, c.entry, c.width), c.expected);
    }
}

#if !defined(_WIN32)
class Progress : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v script >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "script(1) is not installed";
        }
        folder = fs::temp_directory_path() / ("hymnes-progress-" + std::to_string(process_id()));
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        using namespace midi_builder;
        // A valid MIDI file, so that check finds nothing: one long text event.
        payload =
            header(0, 1, 96) + track(text_event(0x01, std::string(3 << 20, 'a')) + end_of_track());
        write_file(folder / "carte.hymnes", fixture::entry("big", payload));
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs `hymnes ARGS -f -` in the folder, fed the container in two parts with a pause
    // between them, so that the run lasts over a second; standard error goes to `err`, or
    // with `terminal` to a pseudo-terminal whose screen is returned.
    std::string run(const std::string& args, bool terminal) {
        std::string hymnes = tool_path(HYMNES_FILE_NAME).string();
        std::string pipeline = "(head -c 1000000 carte.hymnes; sleep 1.3; tail -c +1000001 "
                               "carte.hymnes) | " +
                               quoted_for_shell(hymnes) + " " + args + " -f -";
        std::string command = "cd " + quoted_for_shell(folder.string()) + " && ";
        if (terminal) {
            command += "script -qec " + quoted_for_shell(pipeline) + " /dev/null > screen";
        } else {
            command += pipeline + " 2> err";
        }
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(folder / (terminal ? "screen" : "err"));
    }

    fs::path folder;
    std::string payload;
};

TEST_F(Progress, OnATerminalOneLineRewritesItselfAndIsClearedAtTheEnd) {
    std::string screen = run("extract -C out", true);
    EXPECT_NE(screen.find("/s  big"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\n'), std::string::npos) << screen; // no line of its own
    EXPECT_EQ(screen.back(), '\r') << screen;                  // cleared
    EXPECT_EQ(read_file(folder / "out" / "big.mid"), payload);

    EXPECT_NE(run("check", true).find("/s  big"), std::string::npos);
    EXPECT_EQ(run("check --no-progress", true).find("/s"), std::string::npos);
}

TEST_F(Progress, StandardOutputStaysCleanWhileItShows) {
    std::string screen = run("extract -p > payload", true);
    EXPECT_NE(screen.find("/s  big"), std::string::npos) << screen;
    EXPECT_EQ(read_file(folder / "payload"), payload);
}

TEST_F(Progress, NoneWhereStandardErrorIsAFileUnlessForcedThenPlainLines) {
    EXPECT_EQ(run("extract -C out", false), "");
    std::string forced = run("extract -C out --progress", false);
    EXPECT_EQ(forced.rfind("hymnes: progress: ", 0), 0u) << forced;
    EXPECT_NE(forced.find("/s  big\n"), std::string::npos) << forced;
    EXPECT_EQ(forced.find('\r'), std::string::npos) << forced;
    EXPECT_EQ(forced.back(), '\n') << forced;
}
#endif

} // namespace
