/*
 * Sorts the tempo changes by track and tick and stores with each the seconds at which it falls. A
 * lookup then finds the last change at or before a tick and extends from it at that change's
 * tempo. The constructor and the lookup use the same formulas, so a change and a note at one tick
 * get the same time. An SMPTE division bypasses the changes in both.
 */
#include "tempo_map.h"

#include "midi_check.h"

#include <algorithm>
#include <tuple>

namespace {

constexpr std::uint32_t DEFAULT_TEMPO = 500000; // microseconds per quarter note: 120 bpm

bool is_smpte(std::uint16_t division) {
    return (division & 0x8000) != 0;
}

} // namespace

tempo_map::tempo_map(std::vector<tempo_change> changes, int format, std::uint16_t division)
    : shared_(format != 2), division_(division) {
    points_.reserve(changes.size());
    for (const tempo_change& change : changes) {
        points_.push_back({change.tick, 0, change.tempo, shared_ ? 0 : change.track});
    }
    changes = {};
    // Stable, so that of several changes at one tick the last in the file governs what follows.
    std::stable_sort(points_.begin(), points_.end(), [](const point& a, const point& b) {
        return std::tie(a.track, a.tick) < std::tie(b.track, b.tick);
    });
    for (std::size_t i = 0; i < points_.size(); ++i) {
        point start{0, 0, DEFAULT_TEMPO, points_[i].track};
        // The previous point already has its seconds, as points are filled in order; a track's
        // first change counts from tick 0 at the default tempo. At division 480, a first change at
        // tick 960 falls at 1 second.
        const point& from = i > 0 && points_[i - 1].track == start.track ? points_[i - 1] : start;
        // At an SMPTE division's fixed rate a change moves nothing, but is still at a time.
        points_[i].seconds = is_smpte(division) ? smpte_seconds(points_[i].tick)
                                                : seconds_after(from, points_[i].tick);
    }
}

double tempo_map::seconds(int track, std::uint64_t tick) const {
    if (is_smpte(division_)) {
        return smpte_seconds(tick);
    }
    int key = shared_ ? 0 : track;
    auto after = std::upper_bound(points_.begin(), points_.end(), std::make_pair(key, tick),
                                  [](const std::pair<int, std::uint64_t>& at, const point& p) {
                                      return at < std::make_pair(p.track, p.tick);
                                  });
    // In format 2 the point before may belong to an earlier track, whose tempo must not carry
    // over.
    if (after != points_.begin() && std::prev(after)->track == key) {
        return seconds_after(*std::prev(after), tick);
    }
    return seconds_after({0, 0, DEFAULT_TEMPO, key}, tick);
}

double tempo_map::seconds_after(const point& from, std::uint64_t tick) const {
    // A division of 0 counts as 1 to avoid dividing by zero. `from` must not lie after `tick`, or
    // the unsigned difference would wrap.
    double per_quarter = division_ == 0 ? 1 : division_;
    return from.seconds + static_cast<double>(tick - from.tick) * from.tempo / per_quarter / 1e6;
}

double tempo_map::smpte_seconds(std::uint64_t tick) const {
    int frames = smpte_frames(division_);
    double per_second = (frames == 29 ? 29.97 : frames) * (division_ & 0xFF);
    // 25 frames of 40 ticks make 1000 ticks a second; with 0 ticks a frame, every tick is at 0.
    return per_second > 0 ? static_cast<double>(tick) / per_second : 0;
}
