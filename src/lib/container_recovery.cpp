#include "container_recovery.h"

#include "container_reader.h"
#include "entry_head.h"
#include "midi_check.h"
#include "platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr std::size_t WINDOW_SIZE = 1 << 20;
// How far back from a CR a name found again may reach where no payload comes before it to
// end it: names are short text.
constexpr std::uint64_t LONGEST_NAME_FOUND_BACKWARDS = 1024;
// A run of zero bytes at least this long is a zeroed sector's, not a MIDI file's.
constexpr std::uint64_t SHORTEST_ZEROED_RUN = 16;
// The fewest bytes an entry takes: a one-byte name, CR LF, two digits, CR LF, an MThd header,
// and a track of one End of Track event. A zeroed run no shorter between two entries held
// one; a shorter one may be where a name began.
constexpr std::uint64_t SMALLEST_ENTRY = 1 + 2 + 2 + 2 + 14 + 8 + 4;
// What is left of a MIDI file without its header: events that parse through at least this
// many bytes up to an End of Track.
constexpr std::uint64_t SHORTEST_REMAINS = 16;
// The parse of such remains is tried from one start after another, each start bounded by
// this many bytes parsed per byte of the span: the time stays linear.
constexpr std::uint64_t REMAINS_STEPS_PER_BYTE = 64;

// The container's bytes by offset, through one window that moves as they are asked for.
class window_reader {
  public:
    window_reader(std::FILE* file, std::uint64_t size)
        : file_(file), size_(size), data_(new unsigned char[WINDOW_SIZE]) {}

    std::uint64_t size() const { return size_; }
    bool failed() const { return failed_; }

    // The byte at `offset`, or -1 past the end.
    int at(std::uint64_t offset) {
        if (offset >= size_) {
            return -1;
        }
        if (offset < start_ || offset >= start_ + length_) {
            load(offset);
        }
        return offset - start_ < length_ ? data_[offset - start_] : -1;
    }

    // Bytes from `offset` on, in place: up to the window's end; 0 past the container's end.
    std::size_t span(std::uint64_t offset, const unsigned char*& at) {
        if (this->at(offset) < 0) {
            return 0;
        }
        at = data_.get() + (offset - start_);
        return static_cast<std::size_t>(length_ - (offset - start_));
    }

  private:
    void load(std::uint64_t offset) {
        // Read on where reading forwards; elsewhere a little before the offset too, since
        // the search for a head looks backwards.
        bool onwards = offset >= start_ + length_ && offset - (start_ + length_) < WINDOW_SIZE;
        start_ = onwards || offset < WINDOW_SIZE / 4 ? offset : offset - WINDOW_SIZE / 4;
        length_ = 0;
        bool placed = seek_to(file_, start_);
        auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW_SIZE, size_ - start_));
        length_ = placed ? std::fread(data_.get(), 1, wanted, file_) : 0;
        failed_ = failed_ || length_ < wanted;
    }

    std::FILE* file_;
    std::uint64_t size_;
    std::unique_ptr<unsigned char[]> data_;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
    bool failed_ = false;
};

std::optional<entry_head> head_at(window_reader& bytes, std::uint64_t offset) {
    return read_head([&bytes](std::uint64_t at) { return bytes.at(at); }, offset);
}

// A head that reads as a writer writes one, whose payload the container holds whole.
bool is_whole_head(const std::optional<entry_head>& h, std::uint64_t size) {
    return h && is_written_head(*h) && h->payload <= size && h->length() <= size - h->payload;
}

// Where the chain may go on: the container's end, or a head that reads whole.
bool chain_goes_on_at(window_reader& bytes, std::uint64_t offset) {
    return offset == bytes.size() || is_whole_head(head_at(bytes, offset), bytes.size());
}

// Up to `count` bytes at `offset`, as a chunk_reader reads them.
std::size_t read_bytes(window_reader& bytes, std::uint64_t offset, unsigned char* into,
                       std::size_t count) {
    std::size_t done = 0;
    const unsigned char* from = nullptr;
    for (std::size_t here; done < count && (here = bytes.span(offset + done, from)) > 0;) {
        here = std::min(here, count - done);
        std::memcpy(into + done, from, here);
        done += here;
    }
    return done;
}

bool starts_like_midi(window_reader& bytes, std::uint64_t offset) {
    unsigned char tag[4];
    return has_midi_tag(tag, read_bytes(bytes, offset, tag, sizeof tag));
}

std::uint64_t number_at(window_reader& bytes, std::uint64_t offset, bool little_endian) {
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = bytes.at(offset + (little_endian ? 3 - i : i));
        value = value << 8 | static_cast<std::uint64_t>(c < 0 ? 0 : c);
    }
    return value;
}

// The size that a MIDI file starting at `offset` gives itself by its chunk lengths, when it
// fits the container: RIFF's own size, or the MThd header and chunks up to the last track
// it declares.
std::optional<std::uint64_t> stated_midi_size(window_reader& bytes, std::uint64_t offset) {
    std::uint64_t size = bytes.size();
    if (offset + 14 > size) {
        return std::nullopt; // room for neither an MThd header nor a RIFF one and a chunk
    }
    if (bytes.at(offset) == 'R') {
        std::uint64_t whole = 8 + number_at(bytes, offset + 4, true);
        return offset + whole <= size ? std::optional<std::uint64_t>(whole) : std::nullopt;
    }
    std::uint64_t header_length = number_at(bytes, offset + 4, false);
    int tracks = bytes.at(offset + 10) * 256 + bytes.at(offset + 11);
    std::uint64_t at = offset + 8 + header_length;
    if (tracks == 0) {
        return at <= size ? std::optional<std::uint64_t>(at - offset) : std::nullopt;
    }
    int found = 0;
    chunk_walk walk =
        walk_chunks([&bytes](std::uint64_t from, unsigned char* into,
                             std::size_t count) { return read_bytes(bytes, from, into, count); },
                    at, size,
                    [&](const unsigned char* type) {
                        found += std::equal(type, type + 4, "MTrk");
                        return found < tracks;
                    });
    if (walk.why != chunk_walk::end::stopped) {
        return std::nullopt; // the tracks declared are not all there
    }
    return walk.at - offset;
}

struct range_reading {
    window_reader& bytes;
    std::uint64_t at;
    std::uint64_t end;
};

std::size_t refill_from_range(void* context, const unsigned char** block) {
    auto* reading = static_cast<range_reading*>(context);
    if (reading->at >= reading->end) {
        return 0;
    }
    std::size_t size = reading->bytes.span(reading->at, *block);
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, reading->end - reading->at));
    reading->at += size;
    return size;
}

// Whether the strict checker accepts [offset, offset + size) whole, warnings allowed.
bool is_whole_midi(window_reader& bytes, std::uint64_t offset, std::uint64_t size) {
    range_reading reading{bytes, offset, offset + size};
    byte_source source(refill_from_range, &reading);
    midi_report report = check_midi(source);
    return report.has_header && !report.has_errors();
}

// The size of a whole MIDI file that starts at `offset`, if one does.
std::optional<std::uint64_t> whole_midi_at(window_reader& bytes, std::uint64_t offset) {
    if (!starts_like_midi(bytes, offset)) {
        return std::nullopt;
    }
    auto size = stated_midi_size(bytes, offset);
    if (!size || !is_whole_midi(bytes, offset, *size)) {
        return std::nullopt;
    }
    return size;
}

// Where the first "MThd" or "RIFF" of the block begins, or an 'M' or 'R' too near its end to
// tell; `size` where there is none. Tags that lie whole in the block are told by their bytes.
// The letters are found by memchr: a track chunk's 'M' comes every few bytes in some files.
std::size_t first_midi_tag(const unsigned char* block, std::size_t size) {
    auto find = [&](unsigned char letter, std::size_t from) {
        const void* found = from < size ? std::memchr(block + from, letter, size - from) : nullptr;
        return found != nullptr
                   ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block)
                   : size;
    };
    std::size_t m = find('M', 0);
    std::size_t r = find('R', 0);
    for (;;) {
        std::size_t i = std::min(m, r);
        if (i == size || i + 4 > size || has_midi_tag(block + i, 4)) {
            return i;
        }
        if (i == m) {
            m = find('M', i + 1);
        } else {
            r = find('R', i + 1);
        }
    }
}

// The next offset from `from` on where "MThd" or "RIFF" begins.
std::optional<std::uint64_t> next_midi_start(window_reader& bytes, std::uint64_t from,
                                             std::uint64_t before = UINT64_MAX) {
    std::uint64_t end = std::min(before, bytes.size() >= 3 ? bytes.size() - 3 : 0);
    for (std::uint64_t at = from; at < end;) {
        // A block at a time where nothing can start: a look at a tag may move the window.
        const unsigned char* block = nullptr;
        auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.span(at, block), end - at));
        if (size == 0) {
            break;
        }
        std::size_t i = first_midi_tag(block, size);
        at += i;
        if (i < size) {
            if (starts_like_midi(bytes, at)) {
                return at;
            }
            ++at;
        }
    }
    return std::nullopt;
}

// Where a name that ends at the CR at `cr` begins: it runs back over text, no further than
// `floor` and `longest` bytes.
std::uint64_t name_start_before(window_reader& bytes, std::uint64_t cr, std::uint64_t floor,
                                std::uint64_t longest) {
    std::uint64_t start = cr;
    while (start > floor && cr - start < longest) {
        int c = bytes.at(start - 1);
        if (c < 0x20 || c == 0x7F) {
            break;
        }
        --start;
    }
    return start;
}

// The head that ends right before a payload at `payload`: two separator bytes, digits,
// whitespace and a CR, and before it a name of text no further back than `floor`. Its
// offset, when it is there.
std::optional<std::uint64_t>
head_before(window_reader& bytes, std::uint64_t payload, std::uint64_t floor,
            std::uint64_t longest_name = LONGEST_NAME_FOUND_BACKWARDS) {
    if (payload < floor + 4) {
        return std::nullopt;
    }
    std::uint64_t at = payload - 2; // the separator pair
    std::uint64_t digits_end = at;
    while (at > floor && is_head_digit(bytes.at(at - 1))) {
        --at;
    }
    if (at == digits_end) {
        return std::nullopt;
    }
    while (at > floor && is_head_space(bytes.at(at - 1)) && bytes.at(at - 1) != '\r') {
        --at;
    }
    if (at == floor || bytes.at(at - 1) != '\r') {
        return std::nullopt;
    }
    return name_start_before(bytes, at - 1, floor, longest_name);
}

// The bytes of [from, to) as a string.
std::string bytes_of(window_reader& bytes, std::uint64_t from, std::uint64_t to) {
    std::string text;
    for (std::uint64_t at = from; at < to; ++at) {
        text += static_cast<char>(bytes.at(at));
    }
    return text;
}

// Whether a name found again reads as one: text, no longer than a name can be.
bool is_readable_name(const std::string& name) {
    if (name.empty() || name.size() > MAX_ENTRY_NAME_LENGTH) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool is_padding(int c) {
    return c == 0 || c == '\r' || c == '\n' || c == ' ';
}

// The end of the last run of zeros in [from, to) long enough to be a zeroed sector's; `from`
// when there is none.
// From `i` in the block, where no zero comes right before, the first place where a run of
// zeros long enough to be a zeroed sector's may begin, or the block's last few bytes: such a
// run holds every byte up to SHORTEST_ZEROED_RUN - 1 on from any place of it, so one byte that
// is not zero rules out as many places at once. Files of short chunks hold zeros every few
// bytes, which a byte at a time counted one by one.
std::size_t where_zeroed_run_may_start(const unsigned char* block, std::size_t i,
                                       std::size_t size) {
    while (i + SHORTEST_ZEROED_RUN <= size) {
        std::size_t last = i + SHORTEST_ZEROED_RUN - 1;
        std::size_t start = last + 1;
        while (start > i && block[start - 1] == 0) {
            --start; // the zeros that end at `last`
        }
        if (start == i) {
            return i;
        }
        i = start; // a byte that is not zero comes right before it
    }
    return i;
}

std::uint64_t after_zeroed_run(window_reader& bytes, std::uint64_t from, std::uint64_t to) {
    std::uint64_t after = from;
    std::uint64_t run = 0;
    for (std::uint64_t at = from; at < to;) {
        const unsigned char* block = nullptr;
        auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.span(at, block), to - at));
        if (size == 0) { // past the container's end: no zero there
            after = run >= SHORTEST_ZEROED_RUN ? at : after;
            run = 0;
            break;
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (run == 0 && (i = where_zeroed_run_may_start(block, i, size)) == size) {
                break;
            }
            if (block[i] == 0) {
                ++run;
                continue;
            }
            after = run >= SHORTEST_ZEROED_RUN ? at + i : after;
            run = 0;
        }
        at += size;
    }
    return run >= SHORTEST_ZEROED_RUN ? to : after;
}

// Calls `found` with the start and end of each run of zeros in [from, to) long enough to
// have held a whole entry, in order.
template <class Found>
void for_each_zeroed_stretch(window_reader& bytes, std::uint64_t from, std::uint64_t to,
                             Found found) {
    std::uint64_t run = 0;
    std::uint64_t at = from;
    auto run_ends = [&](std::uint64_t end) {
        if (run >= SMALLEST_ENTRY) {
            found(end - run, end);
        }
        run = 0;
    };
    while (at < to) {
        const unsigned char* block = nullptr;
        auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.span(at, block), to - at));
        if (size == 0) {
            break;
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (block[i] == 0) {
                ++run;
            } else {
                run_ends(at + i);
            }
        }
        at += size;
    }
    run_ends(at);
}

// Whether [from, to) holds an MTrk tag whose length ends inside it.
bool holds_track_chunk(window_reader& bytes, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at + 8 <= to; ++at) {
        if (bytes.at(at) == 'M' && bytes.at(at + 1) == 'T' && bytes.at(at + 2) == 'r' &&
            bytes.at(at + 3) == 'k' && number_at(bytes, at + 4, false) <= to - at - 8) {
            return true;
        }
    }
    return false;
}

// Reads MIDI events from `from` on, each byte taking one of `steps`; whether they end
// exactly at `to` with an End of Track event. No running status is known at the start.
bool events_end_at(window_reader& bytes, std::uint64_t from, std::uint64_t to,
                   std::uint64_t& steps) {
    std::uint64_t at = from;
    auto next = [&]() {
        if (at >= to || steps == 0) {
            return -1;
        }
        --steps;
        return bytes.at(at++);
    };
    auto number = [&]() -> std::int64_t {
        std::int64_t value = 0;
        for (int i = 0; i < 4; ++i) {
            int c = next();
            if (c < 0) {
                return -1;
            }
            value = value << 7 | (c & 0x7F);
            if ((c & 0x80) == 0) {
                return value;
            }
        }
        return -1;
    };
    int running = 0;
    while (at < to) {
        int status = number() < 0 ? -1 : next();
        if (status < 0 || (status < 0x80 && running == 0) || (status > 0xF0 && status < 0xF7) ||
            (status > 0xF7 && status < 0xFF)) {
            return false;
        }
        if (status < 0xF0) {
            bool repeated = status < 0x80;
            running = repeated ? running : status;
            int data_bytes = (running & 0xE0) == 0xC0 ? 1 : 2;
            for (int i = repeated ? 1 : 0; i < data_bytes; ++i) {
                int data = next();
                if (data < 0 || data >= 0x80) {
                    return false;
                }
            }
            continue;
        }
        running = 0;
        int type = status == 0xFF ? next() : 0;
        std::int64_t length = type < 0 ? -1 : number();
        if (length < 0 || static_cast<std::uint64_t>(length) > to - at) {
            return false;
        }
        if (status == 0xFF && type == 0x2F) {
            return length == 0 && at == to;
        }
        at += static_cast<std::uint64_t>(length);
    }
    return false;
}

// Whether [from, to) is what is left of a MIDI file that lost its start: a track chunk, or
// events up to an End of Track at its very end.
bool is_midi_remains(window_reader& bytes, std::uint64_t from, std::uint64_t to) {
    if (to - from < SHORTEST_REMAINS) {
        return false;
    }
    if (holds_track_chunk(bytes, from, to)) {
        return true;
    }
    if (bytes.at(to - 3) != 0xFF || bytes.at(to - 2) != 0x2F || bytes.at(to - 1) != 0) {
        return false;
    }
    std::uint64_t steps = REMAINS_STEPS_PER_BYTE * (to - from);
    for (std::uint64_t start = from; start + SHORTEST_REMAINS <= to && steps > 0; ++start) {
        if (events_end_at(bytes, start, to, steps)) {
            return true;
        }
    }
    return false;
}

// Whether a damaged MIDI payload from `payload` may end at `end`: right after an End of
// Track event (and padding), or where one of its chunks ends by its stated length.
bool ends_midi_part(window_reader& bytes, std::uint64_t payload, std::uint64_t end) {
    auto after_end_of_track = [&](std::uint64_t at) {
        return at >= payload + 3 && bytes.at(at - 3) == 0xFF && bytes.at(at - 2) == 0x2F &&
               bytes.at(at - 1) == 0;
    };
    std::uint64_t at = end;
    while (at > payload && !after_end_of_track(at) && is_padding(bytes.at(at - 1)) &&
           bytes.at(at - 1) != ' ') {
        --at;
    }
    if (after_end_of_track(at)) {
        return true;
    }
    for (std::uint64_t chunk = payload + 8 + number_at(bytes, payload + 4, false); chunk + 8 <= end;
         chunk += 8 + number_at(bytes, chunk + 4, false)) {
        if (chunk + 8 + number_at(bytes, chunk + 4, false) == end) {
            return true;
        }
    }
    return false;
}

class recovery {
  public:
    recovery(std::FILE* file, std::uint64_t size) : bytes_(file, size) {}
    recovery_plan run();

  private:
    std::uint64_t step(std::uint64_t offset);
    std::uint64_t from_head(const entry_head& h);
    std::uint64_t from_broken_head(std::uint64_t offset);
    std::uint64_t damaged_until_next(const entry_head& h, recovered_entry entry);
    std::optional<std::uint64_t> next_found_head(std::uint64_t payload);
    std::uint64_t whole_name_start(std::uint64_t head_offset, std::uint64_t payload);
    std::uint64_t between(std::uint64_t from, std::uint64_t to, bool head_follows);
    std::uint64_t with_padding(std::uint64_t end);
    bool ends_inside_next_name(const entry_head& h);
    std::optional<std::uint64_t> cr_in_name(std::uint64_t offset, std::uint64_t payload);
    bool length_field_before(std::uint64_t payload, std::uint64_t size);
    std::uint64_t broken_name_end(std::uint64_t offset, std::optional<std::uint64_t> first_cr,
                                  std::uint64_t payload, std::uint64_t size);
    bool written_as_is(const entry_head& h, std::uint64_t size);
    void lose(std::uint64_t from, std::uint64_t to, std::optional<std::size_t> kept_after);

    window_reader bytes_;
    recovery_plan plan_;
};

// Bytes [from, to) where entries stood and are gone, `kept_after` the entry made of what
// follows them, if any: the zeroed stretches in them, and the bytes around those skipped;
// or, with no stretch, one head lost.
void recovery::lose(std::uint64_t from, std::uint64_t to, std::optional<std::size_t> kept_after) {
    if (to <= from) {
        return;
    }
    std::uint64_t at = from;
    for_each_zeroed_stretch(bytes_, from, to, [&](std::uint64_t start, std::uint64_t end) {
        if (start > at) {
            plan_.skipped.push_back({at, start - at});
        }
        plan_.zeroed.push_back({start, end - start, std::nullopt});
        at = end;
    });
    if (at == from) {
        plan_.lost_heads.push_back({from, to - from});
        return;
    }
    if (to > at) {
        plan_.skipped.push_back({at, to - at});
    }
    plan_.zeroed.back().kept_after = kept_after;
}

recovery_plan recovery::run() {
    std::uint64_t offset = 0;
    while (offset < bytes_.size() && !bytes_.failed()) {
        offset = step(offset);
    }
    plan_.read_failed = bytes_.failed();
    return std::move(plan_);
}

// One entry from `offset`, or the bytes skipped there; where the next one begins.
std::uint64_t recovery::step(std::uint64_t offset) {
    std::optional<entry_head> h = head_at(bytes_, offset);
    // A zero byte is no part of a name that was written: bytes of no entry run into it.
    if (h && h->has_digits() && !h->field.negative() && h->payload <= bytes_.size() &&
        !h->name_has_zero_byte) {
        return from_head(*h);
    }
    return from_broken_head(offset);
}

// An entry whose head reads: kept, mended from its MIDI file, or damaged.
std::uint64_t recovery::from_head(const entry_head& h) {
    std::uint64_t size = bytes_.size();
    recovered_entry entry;
    entry.name = bytes_of(bytes_, h.offset, h.cr);
    entry.head_offset = h.offset;
    entry.payload_offset = h.payload;
    bool stored_fits = h.length() <= size - h.payload;
    std::uint64_t stored_end = h.payload + (stored_fits ? h.length() : 0);
    bool midi = starts_like_midi(bytes_, h.payload);
    if (stored_fits && chain_goes_on_at(bytes_, stored_end) && !ends_inside_next_name(h) &&
        (!midi || is_whole_midi(bytes_, h.payload, h.length()))) {
        entry.payload_size = h.length();
        entry.kept = true;
        plan_.entries.push_back(entry);
        return stored_end;
    }
    if (!midi) {
        // A damaged length field can shift where the payload seems to start: a MIDI file
        // that starts a few bytes on is this entry's.
        for (std::uint64_t at = h.cr + 1; at < h.payload + 12 && at < size; ++at) {
            if (auto midi_size = whole_midi_at(bytes_, at)) {
                entry.payload_offset = at;
                entry.payload_size = with_padding(at + *midi_size) - at;
                entry.length_mended = true;
                plan_.entries.push_back(entry);
                return at + entry.payload_size;
            }
        }
    }
    if (midi) {
        if (auto midi_size = whole_midi_at(bytes_, h.payload)) {
            std::uint64_t end = with_padding(h.payload + *midi_size);
            if (stored_fits && end == stored_end) {
                entry.payload_size = h.length(); // the stored length was right after all
                entry.kept = true;
                plan_.entries.push_back(entry);
                return end;
            }
            entry.payload_size = end - h.payload;
            entry.length_mended = true;
            plan_.entries.push_back(entry);
            return end;
        }
    }
    return damaged_until_next(h, entry);
}

// A payload that is not a whole MIDI file. Its stored length stands unless it runs past the
// next entry found, and it is never made longer: the bytes between its end and the next
// entry are no part of it. Where the next head stands at its stored end, that head's name
// may begin before it, when bytes were lost inside the payload.
std::uint64_t recovery::damaged_until_next(const entry_head& h, recovered_entry entry) {
    std::uint64_t size = bytes_.size();
    entry.damaged = true;
    bool stored_fits = h.length() <= size - h.payload;
    std::uint64_t stored_end = stored_fits ? h.payload + h.length() : size;
    std::optional<entry_head> next = stored_fits ? head_at(bytes_, stored_end) : std::nullopt;
    std::uint64_t end;
    if (stored_fits &&
        (stored_end == size ||
         (is_whole_head(next, size) && chain_goes_on_at(bytes_, next->payload + next->length())))) {
        end = stored_end == size ? size : whole_name_start(stored_end, h.payload);
    } else {
        auto found = next_found_head(h.payload);
        std::uint64_t limit = found ? *found : size;
        end = stored_fits && stored_end <= limit ? stored_end : limit;
    }
    entry.payload_size = end - h.payload;
    entry.length_mended = !stored_fits || end != stored_end;
    // Nothing to mend where its head is as a writer writes it and its length stands: the
    // entry goes on as stored, damaged as it is.
    entry.kept = !entry.length_mended && written_as_is(h, entry.payload_size);
    plan_.entries.push_back(entry);
    return end;
}

// Whether the head's bytes are those a writer writes for a payload of `size` bytes.
bool recovery::written_as_is(const entry_head& h, std::uint64_t size) {
    return bytes_of(bytes_, h.offset, h.payload) ==
           bytes_of(bytes_, h.offset, h.cr) + "\r\n" + std::to_string(size) + "\r\n";
}

// Where the next entry after a payload at `payload` begins, found by the start of its MIDI
// file and the head right before it; its name runs back as far as text does.
std::optional<std::uint64_t> recovery::next_found_head(std::uint64_t payload) {
    for (auto at = next_midi_start(bytes_, payload + 1); at;
         at = next_midi_start(bytes_, *at + 1)) {
        if (auto head_start = head_before(bytes_, *at, payload, MAX_ENTRY_NAME_LENGTH)) {
            return head_start;
        }
    }
    return std::nullopt;
}

// Where the name of the head at `head_offset`, right after a damaged MIDI payload at
// `payload`, really begins: a payload that lost bytes has a stored length that reaches into
// the next name, which then runs back to where the payload's last event or chunk ends.
std::uint64_t recovery::whole_name_start(std::uint64_t head_offset, std::uint64_t payload) {
    auto h = head_at(bytes_, head_offset);
    if (!h || !starts_like_midi(bytes_, payload)) {
        return head_offset;
    }
    std::uint64_t start = name_start_before(bytes_, h->cr, payload, MAX_ENTRY_NAME_LENGTH);
    return start < head_offset && ends_midi_part(bytes_, payload, start) ? start : head_offset;
}

// The bytes [from, to) between two entries, or after the last: what is left of a MIDI file
// after a zeroed run is kept as an entry of its own, and the rest is reported, as a lost
// head where an entry stood whose name and length are gone.
std::uint64_t recovery::between(std::uint64_t from, std::uint64_t to, bool head_follows) {
    if (to <= from) {
        return to;
    }
    std::uint64_t kept_from = after_zeroed_run(bytes_, from, to);
    if (kept_from < to && is_midi_remains(bytes_, kept_from, to)) {
        lose(from, kept_from, plan_.entries.size());
        recovered_entry entry;
        entry.name = "recovered at " + std::to_string(kept_from);
        entry.head_offset = entry.payload_offset = kept_from;
        entry.payload_size = to - kept_from;
        entry.renamed = entry.damaged = true;
        plan_.entries.push_back(entry);
        return to;
    }
    // A zeroed run between two entries, with bytes after it or long enough to have held an
    // entry: one stood there.
    bool vanished = kept_from > from && (kept_from < to || to - from >= SMALLEST_ENTRY) &&
                    head_follows && !plan_.entries.empty();
    if (vanished) {
        lose(from, to, std::nullopt);
    } else {
        plan_.skipped.push_back({from, to - from});
    }
    return to;
}

// A head that does not read: the next whole MIDI file is the payload, and the name runs from
// `offset` to the first CR before it (or, where that CR is damaged, as far as the length
// field of the payload's size leaves room for).
std::uint64_t recovery::from_broken_head(std::uint64_t offset) {
    for (auto at = next_midi_start(bytes_, offset); at; at = next_midi_start(bytes_, *at + 1)) {
        // A whole head before it, even where the MIDI file after it is damaged: the bytes
        // before that head belong to no entry.
        if (auto head_start = head_before(bytes_, *at, offset);
            head_start && *head_start > offset) {
            return between(offset, *head_start, true);
        }
        auto midi_size = whole_midi_at(bytes_, *at);
        if (!midi_size) {
            continue;
        }
        recovered_entry entry;
        std::optional<std::uint64_t> first_cr = cr_in_name(offset, *at);
        entry.name = bytes_of(bytes_, offset, broken_name_end(offset, first_cr, *at, *midi_size));
        std::string read = first_cr ? bytes_of(bytes_, offset, *first_cr) : std::string();
        read.resize(std::min(read.size(), read.find('\0'))); // as the readers keep it
        if (!is_readable_name(entry.name)) {
            entry.name = "recovered at " + std::to_string(*at);
            lose(offset, *at, plan_.entries.size());
        }
        if (entry.name != read) {
            entry.renamed = true;
            entry.name_read = read;
        }
        entry.head_offset = offset;
        entry.payload_offset = *at;
        std::uint64_t end = with_padding(*at + *midi_size);
        entry.payload_size = end - *at;
        entry.length_mended = true;
        plan_.entries.push_back(entry);
        return end;
    }
    return between(offset, bytes_.size(), false);
}

// The first CR from `offset` on, before `payload` and no further than the longest name.
std::optional<std::uint64_t> recovery::cr_in_name(std::uint64_t offset, std::uint64_t payload) {
    std::uint64_t end = std::min(payload, offset + MAX_ENTRY_NAME_LENGTH + 1);
    for (std::uint64_t at = offset; at < end; ++at) {
        if (bytes_.at(at) == '\r') {
            return at;
        }
    }
    return std::nullopt;
}

// Whether the bytes right before `payload` are a length field of `size` as a writer writes
// it, but for the CR before it: whitespace, the digits, CR and LF.
bool recovery::length_field_before(std::uint64_t payload, std::uint64_t size) {
    std::string field = "\n" + std::to_string(size) + "\r\n";
    return payload >= field.size() + 1 &&
           bytes_of(bytes_, payload - field.size(), payload).substr(1) == field.substr(1) &&
           is_head_space(bytes_.at(payload - field.size()));
}

// Where the name of a head that does not read ends, before a whole MIDI file of `size`
// bytes at `payload`. At its first CR, as the readers read it, when that leaves room for
// the rest of a head; a CR later than that is the separator's, and the name's own CR was
// changed where the length field of that size stands whole after it: the name ends where
// that CR was. With no CR at all, the name ends where the usual head leaves room for the
// length field, without the spaces and dots that end no file name that Windows makes.
std::uint64_t recovery::broken_name_end(std::uint64_t offset, std::optional<std::uint64_t> first_cr,
                                        std::uint64_t payload, std::uint64_t size) {
    std::uint64_t width = std::to_string(size).size() + 4; // CR, LF, digits, CR, LF
    std::uint64_t usual_cr = payload >= offset + width ? payload - width : offset;
    if (first_cr && *first_cr < usual_cr) {
        return *first_cr;
    }
    if (usual_cr > offset && length_field_before(payload, size)) {
        return usual_cr;
    }
    if (first_cr) {
        return *first_cr; // bytes lost from the head, not a CR changed
    }
    std::uint64_t end = std::min(usual_cr, offset + MAX_ENTRY_NAME_LENGTH + 1);
    while (end > offset && (bytes_.at(end - 1) == ' ' || bytes_.at(end - 1) == '.')) {
        --end;
    }
    return end;
}

// Whether a MIDI payload's stored end falls inside the next entry's name: the file's own
// chunks end earlier, and a whole head begins there whose name line the stored end cuts.
// A length field made larger by a digit looks just so; the bytes between are then text.
bool recovery::ends_inside_next_name(const entry_head& h) {
    if (!starts_like_midi(bytes_, h.payload)) {
        return false;
    }
    auto stated = stated_midi_size(bytes_, h.payload);
    if (!stated || *stated >= h.length()) {
        return false;
    }
    std::uint64_t midi_end = with_padding(h.payload + *stated);
    std::uint64_t stored_end = h.payload + h.length();
    auto at_midi_end = head_at(bytes_, midi_end);
    auto at_stored_end = head_at(bytes_, stored_end);
    return midi_end < stored_end && is_whole_head(at_midi_end, bytes_.size()) && at_stored_end &&
           at_midi_end->cr == at_stored_end->cr;
}

// The end of a MIDI file with the padding after it, when a head (or the container's end)
// follows the padding; else the MIDI file's own end.
std::uint64_t recovery::with_padding(std::uint64_t end) {
    std::uint64_t at = end;
    while (is_padding(bytes_.at(at))) {
        ++at;
    }
    return at != end && chain_goes_on_at(bytes_, at) ? at : end;
}

// Whether [from, from + count) holds an LF, as far as the container reaches.
bool holds_lf(window_reader& bytes, std::uint64_t from, std::uint64_t count) {
    for (std::uint64_t at = from; at < from + count;) {
        const unsigned char* block = nullptr;
        std::size_t size = bytes.span(at, block);
        if (size == 0) {
            return false;
        }
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, from + count - at));
        if (std::memchr(block, '\n', size) != nullptr) {
            return true;
        }
        at += size;
    }
    return false;
}

// How heads read after a text-mode transfer: the name, its line end, the digits, the same
// line end again. A name ends at its CR, or at its LF where CR LF became LF.
struct converted_head {
    std::uint64_t name_end = 0;
    std::uint64_t payload = 0;
    std::uint64_t length = 0;
};

const char* head_line_end(line_end_change change) {
    switch (change) {
    case line_end_change::lf_to_crlf:
        return "\r\r\n";
    case line_end_change::crlf_to_lf:
        return "\n";
    default:
        return "\r\n";
    }
}

std::optional<converted_head> converted_head_at(window_reader& bytes, std::uint64_t offset,
                                                line_end_change change) {
    const char* line_end = head_line_end(change);
    std::uint64_t at = offset;
    for (int c; (c = bytes.at(at)) != line_end[0]; ++at) {
        if (c <= 0 || c == '\r' || c == '\n' || at - offset > MAX_ENTRY_NAME_LENGTH) {
            return std::nullopt;
        }
    }
    converted_head h;
    h.name_end = at;
    auto line_end_at = [&](std::uint64_t& where) {
        for (const char* p = line_end; *p != '\0'; ++p, ++where) {
            if (bytes.at(where) != static_cast<unsigned char>(*p)) {
                return false;
            }
        }
        return true;
    };
    if (!line_end_at(at)) {
        return std::nullopt;
    }
    std::uint64_t digits = at;
    for (; is_head_digit(bytes.at(at)) && at - digits < 10; ++at) {
        h.length = h.length * 10 + static_cast<std::uint64_t>(bytes.at(at) - '0');
    }
    if (at == digits || h.length > INT32_MAX || !line_end_at(at) || at > bytes.size()) {
        return std::nullopt;
    }
    h.payload = at;
    return h;
}

// The next head of a converted container from `from` on, found by the MIDI file after it.
// A head is looked for before `before` only.
std::optional<std::uint64_t> next_converted_head(window_reader& bytes, std::uint64_t from,
                                                 line_end_change change,
                                                 std::uint64_t before = UINT64_MAX) {
    std::uint64_t line_end = std::char_traits<char>::length(head_line_end(change));
    for (auto at = next_midi_start(bytes, from, before); at;
         at = next_midi_start(bytes, *at + 1, before)) {
        std::uint64_t back = *at;
        if (back < from + 2 * line_end + 1) {
            continue;
        }
        back -= line_end;
        while (back > from && is_head_digit(bytes.at(back - 1))) {
            --back;
        }
        if (back < from + line_end) {
            continue;
        }
        std::uint64_t name_end = back - line_end;
        std::uint64_t start =
            name_start_before(bytes, name_end, from, LONGEST_NAME_FOUND_BACKWARDS);
        auto h = converted_head_at(bytes, start, change);
        if (h && h->payload == *at) {
            return start;
        }
    }
    return std::nullopt;
}

// The last payload undone while the transfer was told, kept for the recovery after it: a long
// one is searched once.
struct undone_payload {
    line_end_change change = line_end_change::none;
    std::uint64_t payload = 0;
    std::uint64_t length = 0;
    undo_result result;
};

// The entries of a container that went through a text-mode transfer, each put back as it
// was where its stored length, its chunk lengths and the checker agree on one way.
class converted_recovery {
  public:
    converted_recovery(window_reader& bytes, line_end_change change, recovery_plan& plan,
                       undone_payload* last_undone = nullptr)
        : bytes_(bytes), change_(change), plan_(plan), last_undone_(last_undone),
          lookup_([this](std::uint64_t at) { return bytes_.at(at); }) {
        lookup_.span = [this](std::uint64_t at, const unsigned char*& in) {
            return bytes_.span(at, in);
        };
    }
    void run();
    // Whether a payload of the first MiB agrees once the change is undone.
    bool agrees_somewhere();

  private:
    bool may_end_at(std::uint64_t at) {
        return at == bytes_.size() || converted_head_at(bytes_, at, change_).has_value();
    }
    bool whole_as_stored(const converted_head& h) {
        return h.length <= bytes_.size() - h.payload && may_end_at(h.payload + h.length) &&
               starts_like_midi(bytes_, h.payload) && is_whole_midi(bytes_, h.payload, h.length);
    }
    undo_result undo(const converted_head& h) {
        // Without an LF in as many bytes as it had, the transfer changed nothing in it: a
        // payload that is not whole as it is stays so.
        if (!starts_like_midi(bytes_, h.payload) ||
            (change_ != line_end_change::lf_to_crlf && !holds_lf(bytes_, h.payload, h.length))) {
            return {};
        }
        undone_payload* last = last_undone_;
        if (last != nullptr && last->change == change_ && last->payload == h.payload &&
            last->length == h.length) {
            last->change = line_end_change::none; // taken
            return std::move(last->result);
        }
        return undo_line_ends(lookup_, h.payload, h.length, change_,
                              [this](std::uint64_t at) { return may_end_at(at); });
    }
    std::uint64_t entry_at(std::uint64_t offset, const converted_head& h);

    window_reader& bytes_;
    line_end_change change_;
    recovery_plan& plan_;
    undone_payload* last_undone_;
    byte_lookup lookup_;
};

void converted_recovery::run() {
    std::uint64_t offset = 0;
    while (offset < bytes_.size() && !bytes_.failed()) {
        if (auto h = converted_head_at(bytes_, offset, change_)) {
            offset = entry_at(offset, *h);
            continue;
        }
        std::uint64_t next =
            next_converted_head(bytes_, offset + 1, change_).value_or(bytes_.size());
        plan_.skipped.push_back({offset, next - offset});
        offset = next;
    }
}

// One entry whose head reads: put back as it was, kept as stored where the transfer did not
// touch it, or left as it is up to the next head.
std::uint64_t converted_recovery::entry_at(std::uint64_t offset, const converted_head& h) {
    recovered_entry entry;
    entry.name = bytes_of(bytes_, offset, h.name_end);
    entry.head_offset = offset;
    entry.payload_offset = h.payload;
    // The heads of the variant that added a CR only where an LF had none are as written.
    bool heads_changed = change_ != line_end_change::lf_to_crlf_where_bare;
    if (change_ != line_end_change::lf_to_crlf && whole_as_stored(h)) {
        entry.payload_size = entry.new_size = h.length;
        entry.kept = !heads_changed;
        entry.converted = heads_changed;
        plan_.entries.push_back(entry);
        return h.payload + h.length;
    }
    undo_result undone = undo(h);
    if (undone.outcome == undo_outcome::undone) {
        entry.payload_size = undone.way.end - h.payload;
        entry.new_size = h.length;
        entry.converted = true;
        entry.crs_changed = undone.way.changes;
        entry.cr_sites = std::move(undone.way.sites);
        plan_.entries.push_back(std::move(entry));
        return undone.way.end;
    }
    std::uint64_t end = next_converted_head(bytes_, h.payload + 1, change_).value_or(bytes_.size());
    entry.payload_size = entry.new_size = end - h.payload;
    entry.damaged = true;
    entry.length_mended = entry.new_size != h.length;
    entry.converted = heads_changed;
    entry.ambiguous = undone.outcome == undo_outcome::ambiguous;
    entry.search_limit_reached = undone.outcome == undo_outcome::search_limit_reached;
    plan_.entries.push_back(entry);
    return end;
}

bool converted_recovery::agrees_somewhere() {
    constexpr std::uint64_t FIRST_MIB = 1 << 20;
    std::uint64_t offset = 0;
    while (offset < std::min<std::uint64_t>(bytes_.size(), FIRST_MIB)) {
        auto h = converted_head_at(bytes_, offset, change_);
        if (!h) {
            return false;
        }
        if (change_ == line_end_change::lf_to_crlf_where_bare &&
            (!holds_lf(bytes_, h->payload, h->length) || may_end_at(h->payload + h->length))) {
            // A payload without LF has nothing to say of this change, whole or not; nor has
            // one whose stored length ends where a head begins, as the change left it: a
            // damaged MIDI file as stored can read in more ways than one with CRs taken out.
        } else if (!whole_as_stored(*h)) {
            undo_result undone = undo(*h);
            if (undone.outcome == undo_outcome::undone ||
                undone.outcome == undo_outcome::ambiguous) {
                if (last_undone_ != nullptr) {
                    *last_undone_ = {change_, h->payload, h->length, std::move(undone)};
                }
                return true;
            }
        } else if (change_ != line_end_change::lf_to_crlf_where_bare) {
            return true; // no line end in that payload: it agrees as it is, as heads do
        }
        // A head in the first MiB has its MIDI file within a name's length after it.
        auto next = next_converted_head(bytes_, h->payload + 1, change_,
                                        FIRST_MIB + LONGEST_NAME_FOUND_BACKWARDS + 64);
        if (!next) {
            return false;
        }
        offset = *next;
    }
    return false;
}

// Whether the first MiB holds no LF without a CR before it: all of them had one added.
bool every_lf_follows_a_cr(window_reader& bytes) {
    std::uint64_t end = std::min<std::uint64_t>(bytes.size(), 1 << 20);
    int before = -1; // the byte before the block
    for (std::uint64_t at = 0; at < end;) {
        const unsigned char* block = nullptr;
        auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.span(at, block), end - at));
        if (size == 0) {
            break;
        }
        for (const void* found = std::memchr(block, '\n', size); found != nullptr;) {
            std::size_t lf = static_cast<const unsigned char*>(found) - block;
            if ((lf > 0 ? block[lf - 1] : before) != '\r') {
                return false;
            }
            found = std::memchr(block + lf + 1, '\n', size - lf - 1);
        }
        before = block[size - 1];
        at += size;
    }
    return true;
}

line_end_change detect(window_reader& bytes, undone_payload* last_undone = nullptr) {
    recovery_plan unused;
    for (line_end_change change : {line_end_change::lf_to_crlf, line_end_change::crlf_to_lf}) {
        auto h = converted_head_at(bytes, 0, change);
        if (h && starts_like_midi(bytes, h->payload) &&
            converted_recovery(bytes, change, unused, last_undone).agrees_somewhere()) {
            return change;
        }
    }
    if (every_lf_follows_a_cr(bytes) &&
        converted_recovery(bytes, line_end_change::lf_to_crlf_where_bare, unused, last_undone)
            .agrees_somewhere()) {
        return line_end_change::lf_to_crlf_where_bare;
    }
    return line_end_change::none;
}

} // namespace

recovery_plan plan_recovery(std::FILE* container, std::uint64_t size) {
    window_reader bytes(container, size);
    undone_payload last_undone;
    line_end_change change = detect(bytes, &last_undone);
    if (change == line_end_change::none) {
        return recovery(container, size).run();
    }
    recovery_plan plan;
    plan.conversion = change;
    converted_recovery(bytes, change, plan, &last_undone).run();
    plan.read_failed = bytes.failed();
    return plan;
}

line_end_change detect_text_mode_transfer(std::FILE* container, std::uint64_t size) {
    window_reader bytes(container, size);
    return detect(bytes);
}

struct undone_payload_writer::reader {
    window_reader bytes;
    byte_lookup lookup;
    reader(std::FILE* container, std::uint64_t size)
        : bytes(container, size), lookup([this](std::uint64_t at) { return bytes.at(at); }) {
        lookup.span = [this](std::uint64_t at, const unsigned char*& in) {
            return bytes.span(at, in);
        };
    }
};

undone_payload_writer::undone_payload_writer(std::FILE* container, std::uint64_t size,
                                             line_end_change conversion)
    : reader_(new reader(container, size)), conversion_(conversion) {}

undone_payload_writer::~undone_payload_writer() = default;

bool undone_payload_writer::write(
    const recovered_entry& entry,
    const std::function<bool(const unsigned char*, std::size_t)>& out) {
    undone_bytes undone(reader_->lookup, entry.payload_offset,
                        entry.payload_offset + entry.payload_size, entry.cr_sites, conversion_);
    std::uint64_t written = 0;
    const unsigned char* block = nullptr;
    while (std::size_t got = undone.next(&block)) {
        if (!out(block, got)) {
            return false;
        }
        written += got;
    }
    return !reader_->bytes.failed() && written == entry.new_size;
}
