// Seconds at a tick under a file's tempo changes: at, between and before the changes, for
// a map all tracks share and for format 2's maps of one track each.
#include "tempo_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct seconds_case {
    int track;
    std::uint64_t tick;
    double seconds;
};

// 96 ticks a quarter note. Track 1: 60 bpm from tick 96, 240 bpm from 192, where a change
// to 30 bpm comes first (the last of one tick holds). Track 2: 30 bpm from tick 0.
const std::vector<tempo_change> CHANGES{
    {96, 1000000, 1}, {192, 2000000, 1}, {192, 250000, 1}, {0, 2000000, 2}};

TEST(TempoMap, SharedByAllTracksInFormatsZeroAndOne) {
    tempo_map map(CHANGES, 1, 96);
    // Track 2's change at tick 0 applies up to the first of track 1's.
    for (const seconds_case& c :
         {seconds_case{1, 0, 0.0}, seconds_case{1, 48, 1.0}, seconds_case{2, 96, 2.0},
          seconds_case{1, 144, 2.5}, seconds_case{1, 192, 3.0}, seconds_case{2, 288, 3.25}}) {
        EXPECT_DOUBLE_EQ(map.seconds(c.track, c.tick), c.seconds) << c.track << " " << c.tick;
    }
}

TEST(TempoMap, OneForEachTrackInFormatTwo) {
    tempo_map map(CHANGES, 2, 96);
    for (const seconds_case& c :
         {seconds_case{1, 48, 0.25}, seconds_case{1, 96, 0.5}, seconds_case{1, 192, 1.5},
          seconds_case{1, 288, 1.75}, seconds_case{2, 96, 2.0}, seconds_case{3, 96, 0.5}}) {
        EXPECT_DOUBLE_EQ(map.seconds(c.track, c.tick), c.seconds) << c.track << " " << c.tick;
    }
    // The changes by track and tick, each at its own track's time.
    std::vector<double> times;
    for (const tempo_map::point& p : map.points()) {
        times.push_back(p.seconds);
    }
    EXPECT_EQ(times, (std::vector<double>{0.5, 1.5, 1.5, 0}));
}

TEST(TempoMap, AnSmpteDivisionKeepsItsFixedRate) {
    tempo_map map(CHANGES, 1, 0xE728); // 25 frames of 40 ticks a second
    EXPECT_DOUBLE_EQ(map.seconds(1, 500), 0.5);
    EXPECT_DOUBLE_EQ(map.points()[1].seconds, 0.096); // a change is still at a time
    tempo_map dropped(CHANGES, 0, 0xE300);            // 29.97 frames of 0 ticks: no time at all
    EXPECT_DOUBLE_EQ(dropped.seconds(1, 500), 0.0);
}

} // namespace
