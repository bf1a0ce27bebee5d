// Seconds at a tick of a MIDI file: its tempo changes sorted, the time at each summed, a
// binary search per tick. One map is shared by all tracks in formats 0 and 1; in format 2,
// whose tracks are independent pieces, each track has its own changes. An SMPTE division
// has a fixed rate and no use for tempo changes.
#ifndef HYMNES_TEMPO_MAP_H
#define HYMNES_TEMPO_MAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The one limit on the tempo changes that a file's reader keeps, for the checker's duration
// and the facts reader's times alike: the first 65536 in file order, so that the map holds at
// most 1.5 MiB whatever the file. A file with more has no known duration
// (midi_report::duration_known is false), and its notes are placed under the changes kept.
// Files of 65537 to 1048576 changes had a duration when the checker kept up to 2^20 of them;
// they have none now.
constexpr std::size_t MAX_TEMPO_CHANGES = 65536;

struct tempo_change {
    std::uint64_t tick;  // from the start of its track
    std::uint32_t tempo; // microseconds per quarter note, not 0
    int track;           // from 1
};

class tempo_map {
  public:
    // A change of the map, with the seconds it is at.
    struct point {
        std::uint64_t tick;
        double seconds;
        std::uint32_t tempo;
        int track; // 0 in a map that all tracks share
    };

    // No changes at all: 120 beats per minute, at a division of 1 tick per quarter.
    tempo_map() = default;
    // The map of a file of `format` whose header states `division`, from its changes in
    // file order.
    tempo_map(std::vector<tempo_change> changes, int format, std::uint16_t division);

    // Seconds from the start of `track` (from 1) to `tick`.
    double seconds(int track, std::uint64_t tick) const;
    // The changes by track (format 2) and tick; of one tick, in file order.
    const std::vector<point>& points() const { return points_; }

  private:
    double seconds_after(const point& from, std::uint64_t tick) const;
    double smpte_seconds(std::uint64_t tick) const;

    bool shared_ = true;
    std::uint16_t division_ = 0;
    std::vector<point> points_;
};

#endif
