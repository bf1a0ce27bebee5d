#include "line_end_undo.h"

#include "midi_check.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

namespace {

constexpr std::size_t BLOCK_SIZE = 1 << 16;
// Places on the backtracking stack where another way is still to be tried: memory stays
// bounded, and a payload that needs more is left as it is.
constexpr std::size_t MOST_OPEN_CHOICES = 1 << 16;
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

  private:
    std::vector<std::size_t> digits_;
    std::vector<std::size_t> radix_;
    std::size_t used_ = 0;
};

// One way of reading `count` bytes of data whose content does not matter (text, sysex, a
// chunk of another type): only how many CRs lie in it does. Where that many can lie in more
// places than one, the way is ambiguous; else it changes the places before `end` that must
// change, or all of them.
struct data_way {
    std::uint64_t end;
    bool ambiguous;
    bool only_forced;
    bool cr_owed; // its last byte is a CR put back before the LF at `end`
};

// Where CRs may be changed in some data: where they must be, and where they may be.
struct data_places {
    std::vector<std::uint64_t> forced;
    std::vector<std::uint64_t> free;
};
class searcher {
  public:
    searcher(const byte_lookup& bytes, std::uint64_t start, std::uint64_t length,
             line_end_change change, const std::function<bool(std::uint64_t)>& may_end_at)
        : bytes_(bytes), start_(start), length_(length), change_(change), may_end_at_(may_end_at),
          steps_left_(UNDO_STEPS_PER_BYTE * std::max<std::uint64_t>(length, 64)) {}
    undo_result run();

  private:
    struct option {
        walk_state state;
        std::vector<std::uint64_t> sites;
    };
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
    std::optional<int> follow(walk_state& s, std::vector<option>& options);
    int count_ways();
    undo_way the_way();
    std::vector<option> options_at(const walk_state& s);
    bool read_unit(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites);
    bool read_header(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites);
    bool read_chunk_head(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites);
    bool read_event(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites);
    int next(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites);
    int next_in_chunk(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites);
    bool number_in_chunk(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites,
                         std::uint64_t& value);
    bool skip_data(walk_state& s, std::uint64_t count, bool in_chunk, chooser& ch,
                   std::vector<std::uint64_t>& sites);
    std::vector<data_way> data_ways(std::uint64_t from, std::uint64_t count, data_places& places);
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

    const byte_lookup& bytes_;
    std::uint64_t start_;
    std::uint64_t length_;
    line_end_change change_;
    const std::function<bool(std::uint64_t)>& may_end_at_;
    std::uint64_t steps_left_;
    bool limit_reached_ = false;
    std::unordered_map<state_key, remembered, key_hash> ways_from_;
};

// The next byte as it was before the transfer, or -1. Where a CR may or may not have been,
// `ch` chooses.
int searcher::next(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites) {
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
                sites.push_back(s.at);
                s.cr_owed = true;
                b = CR;
            } else if (b >= 0) {
                ++s.at;
            }
        }
    } else {
        b = bytes_(s.at);
        if (b == CR && is_droppable_cr(s.at) && ch.pick(2) == 1) {
            sites.push_back(s.at);
            s.at += 2;
            b = LF;
        } else if (b >= 0) {
            ++s.at;
        }
    }
    s.total += b >= 0;
    return b;
}

int searcher::next_in_chunk(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites) {
    if (s.chunk_left == 0) {
        return -1;
    }
    int b = next(s, ch, sites);
    s.chunk_left -= b >= 0;
    return b;
}

bool searcher::number_in_chunk(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites,
                               std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        int b = next_in_chunk(s, ch, sites);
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

std::uint64_t count_below(const std::vector<std::uint64_t>& places, std::uint64_t end) {
    return static_cast<std::uint64_t>(std::lower_bound(places.begin(), places.end(), end) -
                                      places.begin());
}

// The ways of reading `count` bytes of data from `from`, and the places in it.
std::vector<data_way> searcher::data_ways(std::uint64_t from, std::uint64_t count,
                                          data_places& places) {
    std::vector<data_way> ways;
    if (change_ == line_end_change::crlf_to_lf) {
        // `count - r` bytes of the container, with r CRs put back in them.
        for (std::uint64_t at = from; at < from + count; ++at) {
            int b = bytes_(at);
            if (b < 0) {
                break;
            }
            if (b == LF) {
                (cr_is_forced_back(at) ? places.forced : places.free).push_back(at);
            }
        }
        for (std::uint64_t back = 0; back <= count; ++back) {
            std::uint64_t end = from + count - back;
            std::uint64_t forced = count_below(places.forced, end);
            std::uint64_t free = count_below(places.free, end);
            if (back > forced + free) {
                break;
            }
            if (back >= forced && bytes_(end - 1) >= 0) {
                ways.push_back(
                    {end, back != forced && back != forced + free, back == forced, false});
            }
        }
        // Or the last of the `count` bytes is a CR put back before the LF that follows them.
        for (std::uint64_t back = 0; back < count; ++back) {
            std::uint64_t end = from + count - 1 - back;
            std::uint64_t forced = count_below(places.forced, end);
            std::uint64_t free = count_below(places.free, end);
            if (back > forced + free) {
                break;
            }
            if (back >= forced && bytes_(end) == LF) {
                ways.push_back(
                    {end, back != forced && back != forced + free, back == forced, true});
            }
        }
        return ways;
    }
    // `count + d` bytes of the container, with d of its CRs before an LF taken out.
    std::uint64_t scanned = from;
    for (std::uint64_t dropped = 0;; ++dropped) {
        std::uint64_t end = from + count + dropped;
        while (scanned + 1 < end) {
            if (is_droppable_cr(scanned)) {
                places.free.push_back(scanned);
            }
            ++scanned;
        }
        if (dropped > places.free.size() || bytes_(end - 1) < 0) {
            break;
        }
        ways.push_back({end, dropped != 0 && dropped != places.free.size(), dropped == 0, false});
    }
    return ways;
}

// Skips `count` bytes of data, choosing how many CRs they held.
bool searcher::skip_data(walk_state& s, std::uint64_t count, bool in_chunk, chooser& ch,
                         std::vector<std::uint64_t>& sites) {
    if ((in_chunk && count > s.chunk_left) || count > length_ - s.total) {
        return false;
    }
    if (count > 0 && s.cr_owed) {
        if (next(s, ch, sites) < 0) {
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
    data_places places;
    std::vector<data_way> ways = data_ways(s.at, count, places);
    if (ways.empty()) {
        return false;
    }
    const data_way& way = ways[ch.pick(ways.size())];
    if (!way.ambiguous) {
        std::vector<std::uint64_t> taken;
        for (const auto* list : {&places.forced, &places.free}) {
            if (list == &places.forced || !way.only_forced) {
                std::copy_if(list->begin(), list->end(), std::back_inserter(taken),
                             [&](std::uint64_t at) { return at < way.end; });
            }
        }
        std::sort(taken.begin(), taken.end());
        sites.insert(sites.end(), taken.begin(), taken.end());
        if (way.cr_owed) {
            sites.push_back(way.end);
        }
    }
    s.ambiguous = s.ambiguous || way.ambiguous;
    s.at = way.end;
    s.cr_owed = way.cr_owed;
    s.total += count;
    s.chunk_left -= in_chunk ? count : 0;
    return true;
}

bool searcher::read_header(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites) {
    int header[14];
    for (int& b : header) {
        if ((b = next(s, ch, sites)) < 0) {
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
    return skip_data(s, length - 6, false, ch, sites);
}

bool searcher::read_chunk_head(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites) {
    if (s.in_track && !s.track_ended) {
        return false; // a track ends with End of Track, here as in every file that was whole
    }
    s.in_track = false;
    int head[8];
    for (int& b : head) {
        if ((b = next(s, ch, sites)) < 0) {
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
        return skip_data(s, length, false, ch, sites);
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
bool searcher::read_event(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites) {
    if (s.track_ended) {
        return false;
    }
    std::uint64_t delta = 0;
    if (!number_in_chunk(s, ch, sites, delta)) {
        return false;
    }
    int status = next_in_chunk(s, ch, sites);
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
            int b = next_in_chunk(s, ch, sites);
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
        type = next_in_chunk(s, ch, sites);
    } else if (status != 0xF0 && status != 0xF7) {
        return false;
    }
    std::uint64_t length = 0;
    if (type < 0 || !number_in_chunk(s, ch, sites, length)) {
        return false;
    }
    if (status == 0xFF && type == 0x2F) {
        s.track_ended = true;
        return length == 0 && s.chunk_left == 0;
    }
    return skip_data(s, length, true, ch, sites);
}

bool searcher::read_unit(walk_state& s, chooser& ch, std::vector<std::uint64_t>& sites) {
    if (s.tracks_left < 0) {
        return read_header(s, ch, sites);
    }
    if (s.chunk_left == 0) {
        return s.tracks_left > 0 && read_chunk_head(s, ch, sites);
    }
    return read_event(s, ch, sites);
}

// Every way of reading the next unit from `s`.
std::vector<searcher::option> searcher::options_at(const walk_state& s) {
    std::vector<option> options;
    chooser ch;
    do {
        option taken{s, {}};
        if (read_unit(taken.state, ch, taken.sites)) {
            options.push_back(std::move(taken));
        }
    } while (!limit_reached_ && ch.advance());
    return options;
}

// Where the parse from `s` leads along units that read one way only: to the end of the
// payload (how many ways: 1, or 2 for an ambiguous one), nowhere (0), or a unit that reads
// more ways than one, whose state is then in `s` and its ways in `options`.
std::optional<int> searcher::follow(walk_state& s, std::vector<option>& options) {
    for (;;) {
        if (complete(s)) {
            return s.ambiguous ? 2 : 1;
        }
        if (s.tracks_left == 0 && s.chunk_left == 0) {
            return 0;
        }
        options = options_at(s);
        if (limit_reached_ || options.empty()) {
            return 0;
        }
        if (options.size() > 1) {
            auto known = ways_from_.find(key_of(s));
            if (known != ways_from_.end()) {
                return known->second.count;
            }
            return std::nullopt;
        }
        s = options[0].state;
    }
}

// Counts the ways to the end of the payload, up to two, remembering for each unit that
// reads more ways than one how many ways lead on from it: paths that part at one CR and
// meet again after a few bytes are followed on once.
int searcher::count_ways() {
    struct frame {
        walk_state state;
        std::vector<option> options;
        std::size_t next;
        remembered ways;
    };
    std::vector<frame> open;
    auto start = [&](walk_state s) -> std::optional<int> {
        std::vector<option> options;
        std::optional<int> ways = follow(s, options);
        if (!ways && !limit_reached_) {
            if (open.size() == MOST_OPEN_CHOICES || ways_from_.size() == MOST_REMEMBERED) {
                limit_reached_ = true;
                return 0;
            }
            open.push_back({s, std::move(options), 0, {}});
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
        if (open[top].ways.count < 2 && open[top].next < open[top].options.size()) {
            std::size_t option = open[top].next++;
            walk_state next = open[top].options[option].state;
            if (std::optional<int> ways = start(next)) {
                add(open[top].ways, *ways, option);
            }
            continue;
        }
        remembered done = open[top].ways;
        ways_from_[key_of(open[top].state)] = done;
        open.pop_back();
        if (open.empty()) {
            total = done.count;
        } else {
            add(open.back().ways, done.count, open.back().next - 1);
        }
    }
    return limit_reached_ ? 0 : total.value_or(0);
}

// The places changed on the one way to the end of the payload.
undo_way searcher::the_way() {
    undo_way way;
    walk_state s;
    s.at = start_;
    steps_left_ = UINT64_MAX; // this way was read once already: it ends
    while (!complete(s)) {
        std::vector<option> options = options_at(s);
        std::size_t taken = 0;
        if (options.size() > 1) {
            taken = ways_from_.at(key_of(s)).option;
        }
        way.sites.insert(way.sites.end(), options[taken].sites.begin(), options[taken].sites.end());
        s = options[taken].state;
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

undone_bytes::undone_bytes(const byte_lookup& bytes, std::uint64_t start, const undo_way& way,
                           line_end_change change)
    : bytes_(bytes), at_(start), way_(way), change_(change),
      buffer_(new unsigned char[BLOCK_SIZE]) {}

std::size_t undone_bytes::next(const unsigned char** block) {
    std::size_t size = 0;
    while (size < BLOCK_SIZE && at_ < way_.end) {
        int b = bytes_(at_);
        if (b < 0) {
            break;
        }
        bool at_site = next_site_ < way_.sites.size() && way_.sites[next_site_] == at_;
        if (change_ == line_end_change::crlf_to_lf && at_site && !cr_given_) {
            buffer_[size++] = CR;
            cr_given_ = true;
            continue;
        }
        cr_given_ = false;
        next_site_ += at_site;
        bool dropped = change_ == line_end_change::lf_to_crlf
                           ? b == CR && at_ + 1 < way_.end && bytes_(at_ + 1) == LF
                           : change_ == line_end_change::lf_to_crlf_where_bare && at_site;
        if (!dropped) {
            buffer_[size++] = static_cast<unsigned char>(b);
        }
        ++at_;
    }
    *block = buffer_.get();
    return size;
}

std::size_t undone_bytes::refill(void* context, const unsigned char** block) {
    return static_cast<undone_bytes*>(context)->next(block);
}
