#include "line_end_undo.h"

#include "midi_check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

// The container's bytes through a block of their own: the search looks at each byte and its
// neighbours several times, and a lookup through the container's own reader costs a call.
inline constexpr std::size_t CACHE_SIZE = 1 << 16;

class byte_cache {
  public:
    explicit byte_cache(const byte_lookup& bytes)
        : bytes_(bytes), block_(new unsigned char[CACHE_SIZE]) {}
    int operator()(std::uint64_t at) const {
        return at - start_ < size_ ? block_[at - start_] : fill(at);
    }
    // The bytes from `at` on that the block holds, after filling it where `at` is not in it:
    // 0 past the container's end.
    std::size_t span(std::uint64_t at, const unsigned char*& bytes) const {
        if (at - start_ >= size_ && fill(at) < 0) {
            return 0;
        }
        bytes = block_.get() + (at - start_);
        return static_cast<std::size_t>(size_ - (at - start_));
    }

  private:
    // The block around `at`, a little before it too: places look back one byte.
    int fill(std::uint64_t at) const {
        if (at >= end_) {
            return -1;
        }
        start_ = at >= CACHE_SIZE / 8 ? at - CACHE_SIZE / 8 : 0;
        size_ = 0;
        if (bytes_.span) {
            const unsigned char* part = nullptr;
            for (std::size_t got;
                 size_ < CACHE_SIZE && (got = bytes_.span(start_ + size_, part));) {
                got = std::min<std::size_t>(got, CACHE_SIZE - static_cast<std::size_t>(size_));
                std::memcpy(block_.get() + size_, part, got);
                size_ += got;
            }
        } else {
            for (int b; size_ < CACHE_SIZE && (b = bytes_(start_ + size_)) >= 0; ++size_) {
                block_[size_] = static_cast<unsigned char>(b);
            }
        }
        if (size_ < CACHE_SIZE) {
            end_ = start_ + size_;
        }
        return at - start_ < size_ ? block_[at - start_] : -1;
    }

    const byte_lookup& bytes_;
    std::unique_ptr<unsigned char[]> block_;
    mutable std::uint64_t start_ = 0;
    mutable std::uint64_t size_ = 0;
    mutable std::uint64_t end_ = UINT64_MAX; // the container's end, once met
};

namespace {

constexpr std::size_t BLOCK_SIZE = 1 << 16;
// Places on the backtracking stack where another way is still to be tried: memory stays
// bounded, and a payload that needs more is left as it is.
constexpr std::size_t MOST_OPEN_CHOICES = 1 << 16;
// The ways of reading a unit that those places hold, all together: a data run may be read in
// about as many ways as it has LFs.
constexpr std::size_t MOST_HELD_WAYS = 1 << 18;
// Units remembered with how many ways lead on from them.
constexpr std::size_t MOST_REMEMBERED = 1 << 18;
constexpr int LF = 0x0A;
constexpr int CR = 0x0D;

// Where the parse of a payload stands between two units: a chunk header, or one event.
struct walk_state {
    std::uint64_t at = 0;         // the next byte of the container
    bool cr_owed = false;         // a CR put back before the LF at `at`, which comes next
    std::uint64_t total = 0;      // bytes of the payload as it was, read so far
    std::uint64_t chunk_left = 0; // bytes of the current track's body still to read
    bool in_track = false;
    bool track_ended = false;
    int tracks_left = -1; // -1 until the header is read
    int running = 0;
    int carried = 0;        // the running status that a meta or sysex event interrupted
    bool ambiguous = false; // some bytes here could be put back in more ways than one
};

// The choices made while one unit is read: an odometer over every place where a CR may have
// been, so that each way of reading the unit is tried once.
class chooser {
  public:
    std::size_t pick(std::size_t options) {
        if (used_ == digits_.size()) {
            digits_.push_back(0);
            radix_.push_back(options);
        }
        return digits_[used_++];
    }
    // Moves to the next way; false after the last.
    bool advance() {
        digits_.resize(used_);
        radix_.resize(used_);
        used_ = 0;
        while (!digits_.empty()) {
            if (++digits_.back() < radix_.back()) {
                return true;
            }
            digits_.pop_back();
            radix_.pop_back();
        }
        return false;
    }
    // Makes the same choices again, to read the same way once more.
    void rewind() { used_ = 0; }

  private:
    std::vector<std::size_t> digits_;
    std::vector<std::size_t> radix_;
    std::size_t used_ = 0;
};

// The places in part of a data run where a CR may have been changed: the LFs that may get a
// CR back, or that may lose the CR before them; `forced` of them must.
struct place_tally {
    std::uint64_t forced = 0;
    std::uint64_t all = 0;
    void add(const place_tally& o) {
        forced += o.forced;
        all += o.all;
    }
    void take(const place_tally& o) {
        forced -= o.forced;
        all -= o.all;
    }
};

// One way of reading `count` bytes of data whose content does not matter (text, sysex, a
// chunk of another type): only how many CRs lie in it does. Where that many can lie in more
// places than one, the way is ambiguous; else it changes the places before `end` that must
// change, or all of them.
struct data_way {
    std::uint64_t end;
    std::uint64_t changes; // places changed below `end`
    bool ambiguous;
    bool only_forced;
    bool cr_owed; // its last byte is a CR put back before the LF at `end`
};

// Where the ways of one kind of reading a data run end in the container: `count` ends from
// `low` to `high`, with the places below those two tallied. Any end between is found from
// them, so that a run costs the same memory however long it is.
struct end_range {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t count = 0;
    place_tally below_low;
    place_tally below_high;
    void note(std::uint64_t end, const place_tally& below) {
        if (count++ == 0) {
            low = end;
            below_low = below;
        }
        high = end;
        below_high = below;
    }
};

// The ways of reading `count` bytes of data from `from`: those that end at any byte of
// `plain`, and, where CRs are put back, those whose last byte is a CR put back before the LF
// they end at, which are the LFs of `owed`.
struct data_run {
    std::uint64_t from = UINT64_MAX;
    std::uint64_t count = 0;
    end_range plain;
    end_range owed;
};

class searcher {
  public:
    searcher(const byte_lookup& bytes, std::uint64_t start, std::uint64_t length,
             line_end_change change, const std::function<bool(std::uint64_t)>& may_end_at)
        : bytes_(bytes), start_(start), length_(length), change_(change), may_end_at_(may_end_at),
          steps_left_(UNDO_STEPS_PER_BYTE * std::max<std::uint64_t>(length, 64)) {}
    undo_result run();

  private:
    // How many ways lead on from a unit that reads more ways than one, and, where one does,
    // which.
    struct remembered {
        int count = 0;
        std::size_t option = 0;
    };
    struct state_key {
        std::uint64_t at, total, chunk_left;
        int tracks_left, running, carried, flags;
        bool operator==(const state_key& o) const {
            return at == o.at && total == o.total && chunk_left == o.chunk_left &&
                   tracks_left == o.tracks_left && running == o.running && carried == o.carried &&
                   flags == o.flags;
        }
    };
    struct key_hash {
        std::size_t operator()(const state_key& k) const {
            std::uint64_t h = k.at * 0x9E3779B97F4A7C15ull ^ k.total * 0xC2B2AE3D27D4EB4Full ^
                              k.chunk_left * 0x165667B19E3779F9ull;
            h ^= static_cast<std::uint64_t>(k.tracks_left) << 32 ^
                 static_cast<std::uint64_t>(k.running) << 16 ^
                 static_cast<std::uint64_t>(k.carried) << 8 ^ static_cast<std::uint64_t>(k.flags);
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    static state_key key_of(const walk_state& s) {
        return {s.at,
                s.total,
                s.chunk_left,
                s.tracks_left,
                s.running,
                s.carried,
                s.cr_owed | s.in_track << 1 | s.track_ended << 2 | s.ambiguous << 3};
    }
    std::optional<int> follow(walk_state& s);
    int count_ways();
    undo_way the_way();
    bool read_way(walk_state& s, std::size_t wanted, site_list& sites);
    void hold_ways(const walk_state& s);
    bool read_unit(walk_state& s, chooser& ch);
    bool read_header(walk_state& s, chooser& ch);
    bool read_chunk_head(walk_state& s, chooser& ch);
    bool read_event(walk_state& s, chooser& ch);
    int next(walk_state& s, chooser& ch);
    int next_in_chunk(walk_state& s, chooser& ch);
    bool number_in_chunk(walk_state& s, chooser& ch, std::uint64_t& value);
    bool skip_data(walk_state& s, std::uint64_t count, bool in_chunk, chooser& ch);
    const data_run& run_at(std::uint64_t from, std::uint64_t count);
    void scan_put_back(data_run& run) const;
    std::uint64_t count_places_before_ends(std::uint64_t from, std::uint64_t last,
                                           place_tally& below) const;
    void scan_taken_out(data_run& run) const;
    data_way way_of(const data_run& run, std::uint64_t way) const;
    data_way owed_way_of(const data_run& run, std::uint64_t way) const;
    place_tally tally_below(const end_range& range, std::uint64_t end, std::uint64_t from) const;
    place_tally place_at(std::uint64_t at, std::uint64_t from) const;
    template <class Visit>
    std::uint64_t walk_places(std::uint64_t from, std::uint64_t at, Visit visit) const;
    void note_sites(std::uint64_t from, const data_way& way);
    void note_every_lf(std::uint64_t from, std::uint64_t to);
    bool complete(const walk_state& s) const {
        return s.tracks_left == 0 && s.chunk_left == 0 && !s.cr_owed && s.total == length_ &&
               may_end_at_(s.at);
    }
    bool cr_is_forced_back(std::uint64_t lf) const { return lf > start_ && bytes_(lf - 1) == CR; }
    bool is_droppable_cr(std::uint64_t cr) const {
        return bytes_(cr) == CR && bytes_(cr + 1) == LF && !(cr > start_ && bytes_(cr - 1) == CR);
    }
    bool spend(std::uint64_t steps) {
        if (steps > steps_left_) {
            steps_left_ = 0;
            limit_reached_ = true;
            return false;
        }
        steps_left_ -= steps;
        return true;
    }
    void note_site(std::uint64_t at) {
        if (sites_ != nullptr) {
            sites_->push_back(at);
        }
    }

    byte_cache bytes_;
    std::uint64_t start_;
    std::uint64_t length_;
    line_end_change change_;
    const std::function<bool(std::uint64_t)>& may_end_at_;
    std::uint64_t steps_left_;
    bool limit_reached_ = false;
    std::unordered_map<state_key, remembered, key_hash> ways_from_;
    // The ways of reading the units of the open places, place after place.
    std::vector<walk_state> held_;
    // The last data run read: the same run is read again for each way of its unit.
    data_run run_;
    // Where the changes are noted while the one way found is read again; none while searching.
    site_list* sites_ = nullptr;
};

// The next byte as it was before the transfer, or -1. Where a CR may or may not have been,
// `ch` chooses.
int searcher::next(walk_state& s, chooser& ch) {
    if (s.total >= length_ || !spend(1)) {
        return -1;
    }
    int b;
    if (change_ == line_end_change::crlf_to_lf) {
        if (s.cr_owed) {
            s.cr_owed = false;
            b = LF;
            ++s.at;
        } else {
            b = bytes_(s.at);
            if (b == LF && (cr_is_forced_back(s.at) || ch.pick(2) == 1)) {
                note_site(s.at);
                s.cr_owed = true;
                b = CR;
            } else if (b >= 0) {
                ++s.at;
            }
        }
    } else {
        b = bytes_(s.at);
        if (b == CR && is_droppable_cr(s.at) && ch.pick(2) == 1) {
            note_site(s.at);
            s.at += 2;
            b = LF;
        } else if (b >= 0) {
            ++s.at;
        }
    }
    s.total += b >= 0;
    return b;
}

int searcher::next_in_chunk(walk_state& s, chooser& ch) {
    if (s.chunk_left == 0) {
        return -1;
    }
    int b = next(s, ch);
    s.chunk_left -= b >= 0;
    return b;
}

bool searcher::number_in_chunk(walk_state& s, chooser& ch, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        int b = next_in_chunk(s, ch);
        if (b < 0) {
            return false;
        }
        value = value << 7 | static_cast<std::uint64_t>(b & 0x7F);
        if ((b & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// The place at `at` in a data run from `from`: an LF of the container that may get a CR
// back, forced where a CR is before it; or an LF whose CR may be taken out.
place_tally searcher::place_at(std::uint64_t at, std::uint64_t from) const {
    if (change_ == line_end_change::crlf_to_lf) {
        bool lf = bytes_(at) == LF;
        return {lf && cr_is_forced_back(at) ? 1u : 0u, lf ? 1u : 0u};
    }
    return {0, at > from && is_droppable_cr(at - 1) ? 1u : 0u};
}

// Walks the container's bytes from `at` on, a span at a time, telling `visit` each offset, its
// byte and its place in the data run from `from`, as place_at would, until `visit` returns
// false (for that byte, which it does not take) or the container ends; where it stopped. The
// two bytes before each, which tell its place, are remembered, not looked up again: the walk
// is the search's inner loop over a long run.
template <class Visit>
std::uint64_t searcher::walk_places(std::uint64_t from, std::uint64_t at, Visit visit) const {
    bool put_back = change_ == line_end_change::crlf_to_lf;
    int before = at > start_ ? bytes_(at - 1) : -1;
    int two_before = at > start_ + 1 ? bytes_(at - 2) : -1;
    for (;;) {
        const unsigned char* bytes = nullptr;
        std::size_t size = bytes_.span(at, bytes);
        if (size == 0) {
            return at;
        }
        for (std::size_t i = 0; i < size; ++i, ++at) {
            int b = bytes[i];
            bool lf = b == LF;
            place_tally place;
            if (put_back) {
                place = {lf && before == CR ? 1u : 0u, lf ? 1u : 0u};
            } else {
                place.all = at > from && before == CR && lf && two_before != CR ? 1u : 0u;
            }
            if (!visit(at, b, place)) {
                return at;
            }
            two_before = before;
            before = b;
        }
    }
}

// CRs put back: a run that ends at `end` holds from + count - end of them, at least as many
// as the forced places below `end` and at most as many as all of them; or one fewer, where
// its last byte is a CR put back before the LF at `end`. The further the end, the fewer the
// CRs, and the more places below it: so each kind of way ends in a range, found in one scan.
void searcher::scan_put_back(data_run& run) const {
    std::uint64_t last = run.from + run.count; // where a run with no CR put back ends
    place_tally below;
    std::uint64_t start = count_places_before_ends(run.from, last, below);
    bool stopped = false;
    std::uint64_t end =
        walk_places(run.from, start, [&](std::uint64_t at, int b, place_tally place) {
            if (at + below.forced > last) {
                stopped = true;
                return false;
            }
            if (at + below.all >= last) {
                run.plain.note(at, below);
            }
            if (b == LF && at + below.forced < last && at + below.all + 1 >= last) {
                run.owed.note(at, below);
            }
            below.add(place);
            return true;
        });
    // A run may end at the container's end too.
    if (!stopped && end + below.forced <= last && end + below.all >= last) {
        run.plain.note(end, below);
    }
}

// Tallies in `below` the places from `from` on as far as no way of the run can end there:
// where even an LF at every byte would leave too many bytes of the run to read, so that the
// scan need not look at each byte on its own there. Where that stretch ends.
std::uint64_t searcher::count_places_before_ends(std::uint64_t from, std::uint64_t last,
                                                 place_tally& below) const {
    std::uint64_t at = from;
    int before = at > start_ ? bytes_(at - 1) : -1;
    // A byte further on adds at most one to the places below it: two to at + below.all.
    while (at + below.all + 2 < last) {
        const unsigned char* bytes = nullptr;
        std::size_t size = bytes_.span(at, bytes);
        if (size == 0) {
            break;
        }
        auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(size, (last - (at + below.all + 1)) / 2));
        std::uint64_t lfs = bytes[0] == LF;
        std::uint64_t after_cr = bytes[0] == LF && before == CR;
        for (std::size_t i = 1; i < count; ++i) {
            bool lf = bytes[i] == LF;
            lfs += lf;
            after_cr += lf & (bytes[i - 1] == CR);
        }
        below.all += lfs;
        below.forced += after_cr;
        at += count;
        before = bytes[count - 1];
    }
    return at;
}

// CRs taken out: a run that ends at `end` holds end - from - count of them, at most as many
// as the places below `end`.
void searcher::scan_taken_out(data_run& run) const {
    std::uint64_t first = run.from + run.count; // where a run with no CR taken out ends
    if (bytes_(first - 1) < 0) {
        return;
    }
    place_tally below;
    bool stopped = false;
    std::uint64_t end =
        walk_places(run.from, run.from, [&](std::uint64_t at, int, place_tally place) {
            if (at >= first) {
                if (at - first > below.all) {
                    stopped = true;
                    return false;
                }
                run.plain.note(at, below);
            }
            below.add(place);
            return true;
        });
    if (!stopped && end - first <= below.all) {
        run.plain.note(end, below);
    }
}

// The ways of reading `count` bytes of data from `from`, scanned once for all the ways of
// the unit they are in.
const data_run& searcher::run_at(std::uint64_t from, std::uint64_t count) {
    if (run_.from != from || run_.count != count) {
        run_ = data_run{};
        run_.from = from;
        run_.count = count;
        if (change_ == line_end_change::crlf_to_lf) {
            scan_put_back(run_);
        } else {
            scan_taken_out(run_);
        }
    }
    return run_;
}

// The places below `end`, counted on from the nearer end of `range`.
place_tally searcher::tally_below(const end_range& range, std::uint64_t end,
                                  std::uint64_t from) const {
    bool from_low = end - range.low <= range.high - end;
    place_tally below = from_low ? range.below_low : range.below_high;
    std::uint64_t to = from_low ? end : range.high;
    walk_places(from, from_low ? range.low : end, [&](std::uint64_t at, int, place_tally place) {
        if (at >= to) {
            return false;
        }
        if (from_low) {
            below.add(place);
        } else {
            below.take(place);
        }
        return true;
    });
    return below;
}

data_way way_with(std::uint64_t end, std::uint64_t changes, const place_tally& below,
                  bool cr_owed) {
    return {end, changes, changes != below.forced && changes != below.all, changes == below.forced,
            cr_owed};
}

// The `way`th way of reading a data run, those with the fewest changes first.
data_way searcher::way_of(const data_run& run, std::uint64_t way) const {
    if (way >= run.plain.count) {
        return owed_way_of(run, way - run.plain.count);
    }
    std::uint64_t unchanged_end = run.from + run.count;
    bool put_back = change_ == line_end_change::crlf_to_lf;
    std::uint64_t end = put_back ? run.plain.high - way : run.plain.low + way;
    std::uint64_t changes = put_back ? unchanged_end - end : end - unchanged_end;
    return way_with(end, changes, tally_below(run.plain, end, run.from), false);
}

// The `way`th of the ways that end with a CR put back before an LF, the fewest changes
// first: the `way`th LF of their range from its top, found from the nearer end of it.
data_way searcher::owed_way_of(const data_run& run, std::uint64_t way) const {
    const end_range& owed = run.owed;
    std::uint64_t end;
    place_tally below;
    if (way < owed.count / 2) {
        end = owed.high;
        below = owed.below_high;
        for (std::uint64_t passed = 0; passed < way;) {
            place_tally place = place_at(--end, run.from);
            below.take(place);
            passed += place.all;
        }
    } else {
        below = owed.below_low;
        std::uint64_t from_top = owed.count - 1;
        end = walk_places(run.from, owed.low, [&](std::uint64_t at, int b, place_tally place) {
            from_top -= at > owed.low && b == LF;
            if (from_top <= way) {
                return false;
            }
            below.add(place);
            return true;
        });
    }
    return way_with(end, run.from + run.count - 1 - end, below, true);
}

// Notes where a way of reading the data from `from` changes it: at every place below its
// end, or at the forced ones only; then at the LF that gets back the CR it ends with.
void searcher::note_sites(std::uint64_t from, const data_way& way) {
    bool put_back = change_ == line_end_change::crlf_to_lf;
    if (sites_ != nullptr) {
        sites_->reserve_more(way.changes + way.cr_owed);
    }
    if (put_back && !way.only_forced && sites_ != nullptr) {
        note_every_lf(from, way.end);
    } else {
        walk_places(from, from, [&](std::uint64_t at, int, place_tally place) {
            if (at >= way.end) {
                return false;
            }
            if (way.only_forced ? place.forced : place.all) {
                note_site(put_back ? at : at - 1); // the LF, or the CR before it
            }
            return true;
        });
    }
    if (way.cr_owed) {
        note_site(way.end);
    }
}

// Notes every LF of [from, to) as getting its CR back, a run of LFs at a time.
void searcher::note_every_lf(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to;) {
        const unsigned char* bytes = nullptr;
        auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.span(at, bytes), to - at));
        if (size == 0) {
            return;
        }
        const void* lf = std::memchr(bytes, LF, size);
        if (lf == nullptr) {
            at += size;
            continue;
        }
        std::size_t first = static_cast<const unsigned char*>(lf) - bytes;
        std::size_t after = first + 1;
        while (after < size && bytes[after] == LF) {
            ++after;
        }
        sites_->push_consecutive(at + first, after - first);
        at += after;
    }
}

// Skips `count` bytes of data, choosing how many CRs they held.
bool searcher::skip_data(walk_state& s, std::uint64_t count, bool in_chunk, chooser& ch) {
    if ((in_chunk && count > s.chunk_left) || count > length_ - s.total) {
        return false;
    }
    if (count > 0 && s.cr_owed) {
        if (next(s, ch) < 0) {
            return false;
        }
        s.chunk_left -= in_chunk;
        --count;
    }
    if (count == 0) {
        return true;
    }
    if (!spend(count)) {
        return false;
    }
    const data_run& run = run_at(s.at, count);
    std::uint64_t ways = run.plain.count + run.owed.count;
    if (ways == 0) {
        return false;
    }
    data_way way = way_of(run, ch.pick(static_cast<std::size_t>(ways)));
    if (sites_ != nullptr && !way.ambiguous) {
        note_sites(s.at, way);
    }
    s.ambiguous = s.ambiguous || way.ambiguous;
    s.at = way.end;
    s.cr_owed = way.cr_owed;
    s.total += count;
    s.chunk_left -= in_chunk ? count : 0;
    return true;
}

bool searcher::read_header(walk_state& s, chooser& ch) {
    int header[14];
    for (int& b : header) {
        if ((b = next(s, ch)) < 0) {
            return false;
        }
    }
    const int magic[4] = {'M', 'T', 'h', 'd'};
    if (!std::equal(magic, magic + 4, header)) {
        return false;
    }
    std::uint64_t length =
        static_cast<std::uint64_t>(header[4]) << 24 | static_cast<std::uint64_t>(header[5]) << 16 |
        static_cast<std::uint64_t>(header[6]) << 8 | static_cast<std::uint64_t>(header[7]);
    if (length < 6 || header[8] != 0 || header[9] > 2) {
        return false;
    }
    s.tracks_left = header[10] << 8 | header[11];
    return skip_data(s, length - 6, false, ch);
}

bool searcher::read_chunk_head(walk_state& s, chooser& ch) {
    if (s.in_track && !s.track_ended) {
        return false; // a track ends with End of Track, here as in every file that was whole
    }
    s.in_track = false;
    int head[8];
    for (int& b : head) {
        if ((b = next(s, ch)) < 0) {
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (head[i] < 0x20 || head[i] >= 0x7F) {
            return false;
        }
    }
    std::uint64_t length = 0;
    for (int i = 4; i < 8; ++i) {
        length = length << 8 | static_cast<std::uint64_t>(head[i]);
    }
    if (head[0] != 'M' || head[1] != 'T' || head[2] != 'r' || head[3] != 'k') {
        return skip_data(s, length, false, ch);
    }
    if (length == 0 || length > length_ - s.total) {
        return false;
    }
    --s.tracks_left;
    s.in_track = true;
    s.track_ended = false;
    s.running = s.carried = 0;
    s.chunk_left = length;
    return true;
}

// One event, as the strict checker reads it.
bool searcher::read_event(walk_state& s, chooser& ch) {
    if (s.track_ended) {
        return false;
    }
    std::uint64_t delta = 0;
    if (!number_in_chunk(s, ch, delta)) {
        return false;
    }
    int status = next_in_chunk(s, ch);
    if (status < 0) {
        return false;
    }
    int data_read = 0;
    if (status < 0x80) {
        int reused = s.running != 0 ? s.running : s.carried;
        if (reused == 0) {
            return false;
        }
        s.running = reused;
        status = reused;
        data_read = 1;
    }
    if (status < 0xF0) {
        s.running = status;
        int data_bytes = (status & 0xE0) == 0xC0 ? 1 : 2;
        for (int i = data_read; i < data_bytes; ++i) {
            int b = next_in_chunk(s, ch);
            if (b < 0 || b >= 0x80) {
                return false;
            }
        }
        return true;
    }
    s.carried = s.running != 0 ? s.running : s.carried;
    s.running = 0;
    int type = 0;
    if (status == 0xFF) {
        type = next_in_chunk(s, ch);
    } else if (status != 0xF0 && status != 0xF7) {
        return false;
    }
    std::uint64_t length = 0;
    if (type < 0 || !number_in_chunk(s, ch, length)) {
        return false;
    }
    if (status == 0xFF && type == 0x2F) {
        s.track_ended = true;
        return length == 0 && s.chunk_left == 0;
    }
    return skip_data(s, length, true, ch);
}

bool searcher::read_unit(walk_state& s, chooser& ch) {
    if (s.tracks_left < 0) {
        return read_header(s, ch);
    }
    if (s.chunk_left == 0) {
        return s.tracks_left > 0 && read_chunk_head(s, ch);
    }
    return read_event(s, ch);
}

// Puts every way of reading the next unit from `s` on held_.
void searcher::hold_ways(const walk_state& s) {
    chooser ch;
    do {
        walk_state taken = s;
        if (read_unit(taken, ch)) {
            if (held_.size() == MOST_HELD_WAYS) {
                limit_reached_ = true;
                return;
            }
            held_.push_back(taken);
        }
    } while (!limit_reached_ && ch.advance());
}

// Where the parse from `s` leads along units that read one way only: to the end of the
// payload (how many ways: 1, or 2 for an ambiguous one), nowhere (0), or a unit that reads
// more ways than one, whose state is then in `s` and its ways on top of held_.
std::optional<int> searcher::follow(walk_state& s) {
    std::size_t first = held_.size();
    for (;;) {
        if (complete(s)) {
            return s.ambiguous ? 2 : 1;
        }
        if (s.tracks_left == 0 && s.chunk_left == 0) {
            return 0;
        }
        hold_ways(s);
        std::size_t ways = held_.size() - first;
        if (limit_reached_ || ways == 0) {
            held_.resize(first);
            return 0;
        }
        if (ways > 1) {
            auto known = ways_from_.find(key_of(s));
            if (known == ways_from_.end()) {
                return std::nullopt;
            }
            held_.resize(first);
            return known->second.count;
        }
        s = held_[first];
        held_.resize(first);
    }
}

// Counts the ways to the end of the payload, up to two, remembering for each unit that
// reads more ways than one how many ways lead on from it: paths that part at one CR and
// meet again after a few bytes are followed on once.
int searcher::count_ways() {
    struct frame {
        walk_state state;
        std::size_t first; // its ways are held from here
        std::size_t count;
        std::size_t next;
        remembered ways;
    };
    std::vector<frame> open;
    auto start = [&](walk_state s) -> std::optional<int> {
        std::size_t first = held_.size();
        std::optional<int> ways = follow(s);
        if (!ways && !limit_reached_) {
            if (open.size() == MOST_OPEN_CHOICES || ways_from_.size() >= MOST_REMEMBERED) {
                limit_reached_ = true;
                return 0;
            }
            open.push_back({s, first, held_.size() - first, 0, {}});
        }
        return ways;
    };
    auto add = [](remembered& to, int ways, std::size_t option) {
        if (ways == 1 && to.count == 0) {
            to.option = option;
        }
        to.count = std::min(2, to.count + ways);
    };
    walk_state first;
    first.at = start_;
    std::optional<int> total = start(first);
    while (!open.empty() && !limit_reached_) {
        std::size_t top = open.size() - 1;
        if (open[top].ways.count < 2 && open[top].next < open[top].count) {
            std::size_t option = open[top].next++;
            if (std::optional<int> ways = start(held_[open[top].first + option])) {
                add(open[top].ways, *ways, option);
            }
            continue;
        }
        remembered done = open[top].ways;
        ways_from_[key_of(open[top].state)] = done;
        held_.resize(open[top].first);
        open.pop_back();
        if (open.empty()) {
            total = done.count;
        } else {
            add(open.back().ways, done.count, open.back().next - 1);
        }
    }
    return limit_reached_ ? 0 : total.value_or(0);
}

// Reads the unit at `s` in the `wanted`th of its ways, noting in `sites` where it changes
// bytes; false where it has fewer ways.
bool searcher::read_way(walk_state& s, std::size_t wanted, site_list& sites) {
    chooser ch;
    for (std::size_t found = 0;;) {
        walk_state tried = s;
        if (read_unit(tried, ch) && found++ == wanted) {
            break;
        }
        if (!ch.advance()) {
            return false;
        }
    }
    ch.rewind();
    sites_ = &sites;
    read_unit(s, ch);
    sites_ = nullptr;
    return true;
}

// The places changed on the one way to the end of the payload: the search remembered, for
// each unit on it that reads more ways than one, which way leads on.
undo_way searcher::the_way() {
    undo_way way;
    walk_state s;
    s.at = start_;
    steps_left_ = UINT64_MAX; // this way was read once already: it ends
    while (!complete(s)) {
        auto known = ways_from_.find(key_of(s));
        if (!read_way(s, known != ways_from_.end() ? known->second.option : 0, way.sites)) {
            break; // not a way after all: the checks of its end refuse it
        }
    }
    way.end = s.at;
    way.changes = way.sites.size();
    return way;
}

undo_result searcher::run() {
    undo_result result;
    int ways = count_ways();
    if (limit_reached_) {
        result.outcome = undo_outcome::search_limit_reached;
    } else if (ways > 1) {
        result.outcome = undo_outcome::ambiguous;
    } else if (ways == 1) {
        result.way = the_way();
        result.outcome = undo_outcome::undone;
    }
    return result;
}

// Every LF was made CR LF: the payload as it was is the container's bytes without the CR
// before each LF, as far as the stored length reaches.
undo_result undo_every_lf(const byte_lookup& bytes, std::uint64_t start, std::uint64_t length) {
    undo_result result;
    std::uint64_t at = start;
    for (std::uint64_t kept = 0; kept < length; ++kept) {
        int b = bytes(at);
        if (b < 0) {
            return result;
        }
        if (b == CR && bytes(at + 1) == LF) {
            ++result.way.changes;
            ++at;
        }
        ++at;
    }
    result.way.end = at;
    result.outcome = undo_outcome::undone;
    return result;
}

bool checker_accepts(const byte_lookup& bytes, std::uint64_t start, const undo_way& way,
                     line_end_change change) {
    undone_bytes undone(bytes, start, way, change);
    byte_source source(undone_bytes::refill, &undone);
    midi_report report = check_midi(source);
    return report.has_header && !report.has_errors();
}

} // namespace

const char* line_end_change_name(line_end_change change) {
    switch (change) {
    case line_end_change::lf_to_crlf:
        return "lf_to_crlf";
    case line_end_change::lf_to_crlf_where_bare:
        return "lf_to_crlf_where_bare";
    case line_end_change::crlf_to_lf:
        return "crlf_to_lf";
    default:
        return nullptr;
    }
}

const char* line_end_change_said(line_end_change change) {
    switch (change) {
    case line_end_change::lf_to_crlf:
        return "every LF made CR LF";
    case line_end_change::lf_to_crlf_where_bare:
        return "a CR put before every LF that had none";
    case line_end_change::crlf_to_lf:
        return "every CR LF made LF";
    default:
        return nullptr;
    }
}

undo_result undo_line_ends(const byte_lookup& bytes, std::uint64_t start, std::uint64_t length,
                           line_end_change change,
                           const std::function<bool(std::uint64_t)>& may_end_at) {
    undo_result result = change == line_end_change::lf_to_crlf
                             ? undo_every_lf(bytes, start, length)
                             : searcher(bytes, start, length, change, may_end_at).run();
    if (result.outcome == undo_outcome::undone &&
        (!may_end_at(result.way.end) || !checker_accepts(bytes, start, result.way, change))) {
        result = undo_result{};
    }
    return result;
}

undone_bytes::undone_bytes(const byte_lookup& bytes, std::uint64_t start, std::uint64_t end,
                           const site_list& sites, line_end_change change)
    : bytes_(new byte_cache(bytes)), at_(start), end_(end), change_(change), next_site_(sites),
      site_(next_site_.has_next() ? next_site_.next_place() : UINT64_MAX),
      buffer_(new unsigned char[BLOCK_SIZE]) {}

undone_bytes::~undone_bytes() = default;

// Copies the container's bytes up to the next site a span at a time, and undoes the change
// at each site. Room is kept for the two bytes a site may give: the CR put back, and its LF.
std::size_t undone_bytes::next(const unsigned char** block) {
    unsigned char* out = buffer_.get();
    std::size_t size = 0;
    while (size + 2 <= BLOCK_SIZE && at_ < end_) {
        const unsigned char* from = nullptr;
        std::uint64_t here = bytes_->span(at_, from);
        if (here == 0) {
            break;
        }
        here = std::min(here, end_ - at_);
        if (at_ == site_) {
            // Sites may follow each other byte after byte, as in a run of line ends: they are
            // passed first, and their bytes written after.
            std::uint64_t most = std::min<std::uint64_t>(here, (BLOCK_SIZE - size) / 2);
            auto sites = static_cast<std::size_t>(next_site_.pass_consecutive(at_, most));
            site_ = next_site_.has_next() ? next_site_.next_place() : UINT64_MAX;
            if (change_ == line_end_change::crlf_to_lf) {
                for (std::size_t i = 0; i < sites; ++i) {
                    out[size++] = CR;
                    out[size++] = from[i];
                }
            } // else the CRs at the sites were added: they go
            at_ += sites;
            continue;
        }
        // A site behind at_ is never reached, as sites come in order.
        std::uint64_t count =
            std::min({here, site_ > at_ ? site_ - at_ : here, std::uint64_t{BLOCK_SIZE - size}});
        if (change_ == line_end_change::lf_to_crlf) {
            size += copy_without_crs(from, static_cast<std::size_t>(count), out + size);
        } else {
            std::memcpy(out + size, from, static_cast<std::size_t>(count));
            size += static_cast<std::size_t>(count);
        }
        at_ += count;
    }
    *block = out;
    return size;
}

// The `count` bytes at `from`, which are the container's from at_ on, without the CR of each
// CR LF; how many are left.
std::size_t undone_bytes::copy_without_crs(const unsigned char* from, std::size_t count,
                                           unsigned char* to) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = from[i];
        // The byte after the last may lie past the span: looked up, which may move the block.
        bool cr_of_crlf = b == CR && at_ + i + 1 < end_ &&
                          (i + 1 < count ? from[i + 1] : (*bytes_)(at_ + i + 1)) == LF;
        if (!cr_of_crlf) {
            to[kept++] = b;
        }
    }
    return kept;
}

std::size_t undone_bytes::refill(void* context, const unsigned char** block) {
    return static_cast<undone_bytes*>(context)->next(block);
}

void site_list::reserve_more(std::uint64_t count) {
    std::size_t room = distances_.capacity() - distances_.size();
    if (count > room) {
        // Grown as push_back would, but to the count at once where it is larger: a long run
        // of line ends is not copied from one buffer to the next as it grows.
        distances_.reserve(
            std::max<std::size_t>(distances_.size() + count, 2 * distances_.capacity()));
    }
}

void site_list::push_far(std::uint64_t at) {
    std::uint64_t distance = at - last_;
    do {
        auto group = static_cast<unsigned char>(distance & 0x7F);
        distance >>= 7;
        distances_.push_back(static_cast<unsigned char>(group | (distance != 0 ? 0x80 : 0)));
    } while (distance != 0);
    last_ = at;
    ++count_;
}

void site_list::reader::load() {
    left_ = list_.count_;
    if (left_ > 0) {
        left_ += 1; // advance() takes the first
        advance();
    }
}

std::uint64_t site_list::reader::distance_at(const unsigned char* groups, std::size_t& byte) {
    std::uint64_t distance = 0;
    for (int shift = 0;; shift += 7) {
        unsigned char group = groups[byte++];
        distance |= std::uint64_t{group & 0x7Fu} << shift;
        if ((group & 0x80) == 0) {
            return distance;
        }
    }
}

void site_list::reader::advance_far() {
    place_ += distance_at(list_.distances_.data(), byte_);
}

std::uint64_t site_list::reader::pass_consecutive(std::uint64_t at, std::uint64_t most) {
    if (left_ == 0 || place_ != at || most == 0) {
        return 0;
    }
    // Each place after it one byte on is a group of 1: those are counted a word at a time, as
    // a run of line ends has them by the million.
    const unsigned char* groups = list_.distances_.data();
    std::uint64_t further = std::min(most, left_) - 1;
    std::uint64_t ones = 0;
    constexpr std::uint64_t EIGHT_ONES = 0x0101010101010101;
    for (std::uint64_t word = 0; ones + 8 <= further; ones += 8) {
        std::memcpy(&word, groups + byte_ + ones, 8);
        if (word != EIGHT_ONES) {
            break;
        }
    }
    while (ones < further && groups[byte_ + ones] == 1) {
        ++ones;
    }
    byte_ += ones;
    left_ -= ones + 1;
    place_ = at + ones;
    if (left_ > 0) {
        place_ += distance_at(groups, byte_);
    }
    return ones + 1;
}
