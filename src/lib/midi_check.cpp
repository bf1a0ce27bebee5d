#include "midi_check.h"

#include "platform.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace {

constexpr std::size_t MAX_TITLE_BYTES = 4096;

// Program change and channel pressure have one data byte, the other channel messages two.
bool has_one_data_byte(unsigned status) {
    return (status & 0xE0) == 0xC0;
}

// One channel message of a shape that read_channel_messages does not take at once: a
// longer delta time, one data byte, a new status. Where the message ends, or nullptr for
// anything else, which read_event then reads.
const unsigned char* other_channel_message(const unsigned char* p, int& running,
                                           std::uint64_t& tick) {
    const unsigned char* q = p;
    std::uint32_t delta = *q++;
    if (delta >= 0x80) {
        delta &= 0x7F;
        int more = 0;
        for (; more < 3 && (q[-1] & 0x80) != 0; ++more) {
            delta = delta << 7 | (*q++ & 0x7F);
        }
        if ((q[-1] & 0x80) != 0) {
            return nullptr; // longer than 4 bytes
        }
    }
    unsigned status = *q;
    if (status >= 0x80) {
        if (status >= 0xF0) {
            return nullptr;
        }
        ++q;
    } else if (running == 0) {
        return nullptr;
    } else {
        status = static_cast<unsigned>(running);
    }
    unsigned data = has_one_data_byte(status) ? q[0] : q[0] | q[1];
    if ((data & 0x80) != 0) {
        return nullptr;
    }
    running = static_cast<int>(status);
    tick += delta;
    return q + (has_one_data_byte(status) ? 1 : 2);
}

std::uint32_t byte_swapped(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Four bytes loaded as they lie in memory, as a number whose lowest byte is the first.
std::uint32_t little_endian(std::uint32_t loaded) {
    const unsigned probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? loaded : byte_swapped(loaded);
}

std::string hex_byte(int value) {
    static const char HEX[] = "0123456789ABCDEF";
    return std::string("0x") + HEX[(value >> 4) & 15] + HEX[value & 15];
}

// The findings of one file: the first MAX_FINDINGS_PER_CODE of each code in full, the rest
// counted on the last one given, so that their memory does not grow with the file.
class finding_list {
  public:
    void add(const char* code, std::uint64_t offset, std::string message, bool warning);
    // Counts one more finding of `code` where its share is given already: true then, and
    // the finding's message need not be made. A finding that may happen once a track asks.
    bool counted(const char* code);
    std::vector<midi_problem> take() { return std::move(given_); }

  private:
    struct tally {
        const char* code;
        std::uint64_t count;
        std::size_t last; // in given_
    };
    tally& tally_of(const char* code);

    std::vector<midi_problem> given_;
    std::vector<tally> tallies_; // one per code met: a handful
};

finding_list::tally& finding_list::tally_of(const char* code) {
    for (tally& t : tallies_) {
        if (std::strcmp(t.code, code) == 0) {
            return t;
        }
    }
    return tallies_.emplace_back(tally{code, 0, 0});
}

void finding_list::add(const char* code, std::uint64_t offset, std::string message, bool warning) {
    tally& t = tally_of(code);
    if (++t.count > MAX_FINDINGS_PER_CODE) {
        ++given_[t.last].more;
        return;
    }
    t.last = given_.size();
    given_.push_back({code, offset, std::move(message), warning});
}

bool finding_list::counted(const char* code) {
    tally& t = tally_of(code);
    if (t.count < MAX_FINDINGS_PER_CODE) {
        return false;
    }
    ++t.count;
    ++given_[t.last].more;
    return true;
}

// One pass over the file: the header, then every chunk, each track event by event.
class checker {
  public:
    checker(byte_source& source, midi_event_visitor* visitor)
        : in_(source), visitor_(visitor), findings_(own_findings_) {}
    midi_report run();

  private:
    // Why a track's parsing stopped early.
    enum class track_end { complete, fault, file_ended };

    // The SMF inside a RIFF file's data chunk at `start`: its findings are the whole file's.
    checker(byte_source& source, midi_event_visitor* visitor, finding_list& findings,
            std::uint64_t start)
        : in_(source), visitor_(visitor), findings_(findings), findings_start_(start),
          riff_allowed_(false) {} // no RIFF inside RIFF: nothing nests without end

    void problem(const char* code, std::uint64_t offset, std::string message) {
        findings_.add(code, findings_start_ + offset, std::move(message), false);
    }
    void warn(const char* code, std::uint64_t offset, std::string message) {
        findings_.add(code, findings_start_ + offset, std::move(message), true);
    }
    std::optional<std::uint32_t> read_number(int bytes);
    std::optional<std::uint32_t> read_little_endian();
    int read_tag(unsigned char (&tag)[4]);
    bool read_magic(const char* expected);
    void read_smf();
    void read_rmid();
    void read_embedded_smf(std::uint64_t size, std::uint64_t chunk_offset);
    bool read_header();
    bool read_chunk();
    bool read_track(std::uint64_t length, std::uint64_t chunk_offset);
    track_end read_event(std::uint64_t& left, std::uint64_t& tick, int& running, bool& ended);
    void read_channel_messages(std::uint64_t& left, std::uint64_t& tick, int& running);
    int chunk_byte(std::uint64_t& left);
    std::optional<std::uint32_t> chunk_number(std::uint64_t& left, bool& too_long);
    void note_track_end(std::uint64_t tick, std::size_t tempo_changes_before);
    void work_out_duration();

    std::string track_label() const { return "track " + std::to_string(track_count_); }

    byte_source& in_;
    midi_event_visitor* visitor_; // nullptr: nobody is told the events
    std::string meta_data_;       // the first bytes of the current meta event, for visitor_
    midi_report report_;
    finding_list own_findings_;
    finding_list& findings_;           // own_findings_, or those of the RIFF file around
    std::uint64_t findings_start_ = 0; // where in the whole file this one begins
    int track_count_ = 0;              // MTrk chunks met so far
    std::uint64_t event_offset_ = 0;
    std::vector<tempo_change> tempo_changes_; // at most MAX_TEMPO_CHANGES
    bool too_many_tempo_changes_ = false;
    // For the duration, in memory bounded by the tempo changes: the largest end tick of the
    // tracks without changes of their own, and the end tick of each track with some, since
    // in format 2 those keep their own time.
    std::uint64_t longest_plain_track_ = 0;
    std::vector<std::pair<int, std::uint64_t>> tempo_track_ends_;
    int carried_running_ = 0;     // the running status that a meta or sysex event interrupted
    bool warned_carried_ = false; // in this track
    bool riff_allowed_ = true;
};

// A big-endian number of `bytes` bytes, or nothing when the file ends first.
std::optional<std::uint32_t> checker::read_number(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        int c = in_.next();
        if (c < 0) {
            return std::nullopt;
        }
        value = value << 8 | static_cast<std::uint32_t>(c);
    }
    return value;
}

// A little-endian 32-bit number, as RIFF writes its sizes.
std::optional<std::uint32_t> checker::read_little_endian() {
    auto big = read_number(4);
    if (!big) {
        return std::nullopt;
    }
    return byte_swapped(*big);
}

// A chunk's four-byte type, or a file's magic: how many of its bytes there were.
int checker::read_tag(unsigned char (&tag)[4]) {
    int got = 0;
    for (int c; got < 4 && (c = in_.next()) >= 0; ++got) {
        tag[got] = static_cast<unsigned char>(c);
    }
    return got;
}

// Whether the next four bytes are `expected`; they are consumed either way.
bool checker::read_magic(const char* expected) {
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        same = in_.next() == static_cast<unsigned char>(expected[i]) && same;
    }
    return same;
}

midi_report checker::run() {
    unsigned char magic[4];
    auto got = static_cast<std::size_t>(read_tag(magic));
    bool riff = has_midi_tag(magic, got) && magic[0] == 'R';
    if (!has_midi_tag(magic, got) || (riff && !riff_allowed_)) {
        problem("not_midi", 0, "not a MIDI file: it does not begin with an MThd header");
    } else if (riff) {
        read_rmid();
    } else {
        read_smf();
    }
    in_.skip(UINT64_MAX); // a file that is not MIDI is still read to its end, once
    if (&findings_ == &own_findings_) {
        report_.problems = own_findings_.take();
    }
    return std::move(report_);
}

namespace {

// The bytes of one RIFF chunk, handed out of the file's own blocks.
struct chunk_window {
    byte_source* file;
    std::uint64_t left;
};

std::size_t refill_from_window(void* context, const unsigned char** block) {
    auto* window = static_cast<chunk_window*>(context);
    auto most = static_cast<std::size_t>(std::min<std::uint64_t>(window->left, SIZE_MAX));
    std::size_t size = most == 0 ? 0 : window->file->take(*block, most);
    window->left -= size;
    return size;
}

} // namespace

// A RIFF RMID file, as Windows writes them: the Standard MIDI File is its "data" chunk,
// checked as a file of its own; the other chunks (an INFO list and the like) are skipped.
void checker::read_rmid() {
    if (!read_little_endian() || !read_magic("RMID")) {
        problem("not_midi", 0, "a RIFF file, but not RMID: not a MIDI file");
        return;
    }
    bool found = false;
    for (;;) {
        std::uint64_t chunk_offset = in_.offset();
        unsigned char type[4];
        int got = read_tag(type);
        auto size = got == 4 ? read_little_endian() : std::nullopt;
        if (got == 0) {
            break;
        }
        if (!size) {
            warn("trailing_bytes", chunk_offset,
                 std::to_string(in_.offset() - chunk_offset) +
                     " bytes after the last RIFF chunk, which are not a chunk");
            break;
        }
        if (!found && std::equal(type, type + 4, "data")) {
            found = true;
            read_embedded_smf(*size, chunk_offset);
            in_.skip(*size & 1); // RIFF pads odd chunks to an even size
            continue;
        }
        std::uint64_t padded = *size + (*size & 1);
        if (in_.skip(padded) < *size) {
            problem("chunk_outside_file", chunk_offset,
                    "a RIFF chunk of type " + std::string(type, type + 4) +
                        " runs past the end of the file");
            break;
        }
    }
    if (!found) {
        problem("not_midi", 0, "an RMID file without a data chunk: no MIDI file in it");
    }
}

// The Standard MIDI File inside an RMID data chunk of `size` bytes whose header is at
// `chunk_offset`: its findings are placed in the whole file.
void checker::read_embedded_smf(std::uint64_t size, std::uint64_t chunk_offset) {
    chunk_window window{&in_, size};
    byte_source inner(refill_from_window, &window);
    report_ = checker(inner, visitor_, findings_, findings_start_ + chunk_offset + 8).run();
    report_.chunks_fill = false; // the RIFF file's own chunks are another matter
    if (window.left > 0) {
        problem("chunk_outside_file", chunk_offset,
                "the RMID data chunk runs past the end of the file");
    }
}

// "1 track", "3 tracks".
std::string tracks_text(int count) {
    return std::to_string(count) + (count == 1 ? " track" : " tracks");
}

// The rest of a Standard MIDI File whose "MThd" has been read.
void checker::read_smf() {
    if (read_header()) {
        while (read_chunk()) {
        }
        if (track_count_ != report_.tracks) {
            problem("track_count", in_.offset(),
                    "the header declares " + tracks_text(report_.tracks) + ", the file has " +
                        std::to_string(track_count_));
        }
        work_out_duration();
    }
}

// The MThd chunk after its type. False when it is no header: one finding, not a cascade.
bool checker::read_header() {
    auto length = read_number(4);
    if (length && *length < 6) {
        problem("header_too_short", 4,
                "the MThd header is " + std::to_string(*length) + " bytes long, less than 6");
        return false;
    }
    auto format = read_number(2);
    auto tracks = read_number(2);
    auto division = read_number(2);
    if (!length || !division || in_.skip(*length - 6) < *length - 6) {
        problem("chunk_outside_file", 0, "the MThd header runs past the end of the file");
        return false;
    }
    report_.has_header = true;
    report_.format = static_cast<int>(*format);
    report_.tracks = static_cast<int>(*tracks);
    report_.division = static_cast<std::uint16_t>(*division);
    if (*format > 2) {
        problem("bad_format", 8, "format " + std::to_string(*format) + " is not 0, 1 or 2");
    } else if (*format == 0 && *tracks != 1) {
        problem("format_0_tracks", 10,
                "format 0 declares " + tracks_text(static_cast<int>(*tracks)) + " instead of 1");
    }
    if (*division == 0) {
        problem("zero_division", 12, "the division is 0");
    } else if (*division & 0x8000) {
        int frames = smpte_frames(report_.division);
        if (frames != 24 && frames != 25 && frames != 29 && frames != 30) {
            problem("bad_division", 12,
                    "an SMPTE division of " + std::to_string(frames) +
                        " frames per second (not 24, 25, 29 or 30)");
        }
    }
    return true;
}

// The next chunk: a track is checked, any other type skipped. False after the last one.
bool checker::read_chunk() {
    std::uint64_t chunk_offset = in_.offset();
    unsigned char type[4];
    int got = read_tag(type);
    if (got == 0) {
        report_.chunks_fill = true; // the file ends right after a chunk, as it should
        return false;
    }
    bool looks_like_a_chunk = got == 4;
    for (int i = 0; i < got; ++i) {
        looks_like_a_chunk = looks_like_a_chunk && type[i] >= 0x20 && type[i] < 0x7F;
    }
    auto length = looks_like_a_chunk ? read_number(4) : std::nullopt;
    if (!length) {
        std::uint64_t rest = in_.offset() - chunk_offset + in_.skip(UINT64_MAX);
        // Some programs pad their files; players read them.
        warn("trailing_bytes", chunk_offset,
             std::to_string(rest) + " bytes after the last chunk, which are not a chunk");
        return false;
    }
    if (std::equal(type, type + 4, "MTrk")) {
        ++track_count_;
        return read_track(*length, chunk_offset);
    }
    if (in_.skip(*length) < *length) {
        problem("chunk_outside_file", chunk_offset,
                "a chunk of type " + std::string(type, type + 4) +
                    " runs past the end of the file");
        return false;
    }
    return true;
}

// One byte of the current chunk, or -1 when the chunk (or the file) has none left.
int checker::chunk_byte(std::uint64_t& left) {
    if (left == 0) {
        return -1;
    }
    int c = in_.next();
    if (c >= 0) {
        --left;
    }
    return c;
}

// A variable-length number inside the chunk: at most 4 bytes, 7 bits each.
std::optional<std::uint32_t> checker::chunk_number(std::uint64_t& left, bool& too_long) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = chunk_byte(left);
        if (c < 0) {
            return std::nullopt;
        }
        value = value << 7 | static_cast<std::uint32_t>(c & 0x7F);
        if ((c & 0x80) == 0) {
            return value;
        }
    }
    too_long = true;
    return std::nullopt;
}

// Checks one track chunk; false when the file ends inside it.
bool checker::read_track(std::uint64_t length, std::uint64_t chunk_offset) {
    std::uint64_t left = length;
    std::uint64_t tick = 0;
    int running = 0; // the status of the last channel message, 0 when there is none to reuse
    carried_running_ = 0;
    warned_carried_ = false;
    bool ended = false;
    track_end outcome = track_end::complete;
    std::size_t tempo_changes_before = tempo_changes_.size();
    if (visitor_ != nullptr) {
        visitor_->track_begins(track_count_);
    }
    while (left > 0 && outcome == track_end::complete) {
        if (ended) {
            problem("events_after_end_of_track", in_.offset(),
                    track_label() + " has events after its End of Track event");
            outcome = track_end::fault;
            break;
        }
        if (visitor_ == nullptr) {
            read_channel_messages(left, tick, running);
        }
        if (left > 0) {
            outcome = read_event(left, tick, running, ended);
        }
    }
    note_track_end(tick, tempo_changes_before);
    if (visitor_ != nullptr) {
        visitor_->track_ends(tick);
    }
    if (outcome == track_end::file_ended) {
        problem("chunk_outside_file", chunk_offset,
                track_label() + " declares " + std::to_string(length) +
                    " bytes, but the file ends " + std::to_string(length - left) +
                    " bytes into it");
        return false;
    }
    if (outcome == track_end::complete && !ended && !findings_.counted("missing_end_of_track")) {
        // A whole chunk of well-formed events: players read it.
        warn("missing_end_of_track", in_.offset(),
             track_label() + " does not end with an End of Track event");
    }
    if (in_.skip(left) < left) {
        problem("chunk_outside_file", chunk_offset,
                track_label() + " runs past the end of the file");
        return false;
    }
    return true;
}

// The common case at full speed: a run of well-formed channel messages that lie wholly in
// the current block and chunk, parsed in place. It stops before anything else, which
// read_event then reads, and reports if it is wrong.
void checker::read_channel_messages(std::uint64_t& left, std::uint64_t& track_tick,
                                    int& track_running) {
    // Copies the compiler can keep in registers: the bytes read could alias the originals.
    std::uint64_t tick = track_tick;
    int running = track_running;
    constexpr std::size_t LONGEST = 7; // a delta time of 4 bytes, a status and 2 data bytes
    // Statuses whose messages have two data bytes: note off and on, key pressure,
    // controller, pitch bend (by their high nibble).
    constexpr unsigned TWO_DATA_BYTES = 1u << 0x8 | 1u << 0x9 | 1u << 0xA | 1u << 0xB | 1u << 0xE;
    bool running_two = running != 0 && !has_one_data_byte(static_cast<unsigned>(running));
    const unsigned char* start = nullptr;
    std::size_t size = std::min<std::uint64_t>(in_.available(start), left);
    const unsigned char* p = start;
    const unsigned char* end = start + size;
    while (static_cast<std::size_t>(end - p) >= LONGEST) {
        // Four bytes at once, the first lowest: the two shapes of most events are told by
        // their high bits together. A one-byte delta time and two data bytes in running
        // status; or a one-byte delta time, a status and its two data bytes.
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        word = little_endian(word);
        if ((word & 0x808080) == 0 && running_two) {
            tick += word & 0x7F;
            p += 3;
            continue;
        }
        unsigned second = (word >> 8) & 0xFF;
        if ((word & 0x80808080) == 0x8000 && ((TWO_DATA_BYTES >> (second >> 4)) & 1) != 0) {
            running = static_cast<int>(second);
            running_two = true;
            tick += word & 0x7F;
            p += 4;
            continue;
        }
        // A short meta event that says nothing the report keeps (a lyric, a marker, a
        // copyright): skipped here, as read_event would skip it.
        unsigned type = (word >> 16) & 0xFF;
        std::size_t meta_size = 4 + (word >> 24);
        if ((word & 0x8080FF80) == 0xFF00 && type != 0x2F && type != 0x51 && type != 0x03 &&
            meta_size <= static_cast<std::size_t>(end - p)) {
            carried_running_ = running != 0 ? running : carried_running_;
            running = 0;
            running_two = false;
            tick += word & 0x7F;
            p += meta_size;
            continue;
        }
        const unsigned char* next = other_channel_message(p, running, tick);
        if (next == nullptr) {
            break;
        }
        running_two = !has_one_data_byte(static_cast<unsigned>(running));
        p = next;
    }
    track_tick = tick;
    track_running = running;
    auto used = static_cast<std::size_t>(p - start);
    in_.advance(used);
    left -= used;
}

// One event: delta time, status, data. Anything wrong ends the track's parsing.
checker::track_end checker::read_event(std::uint64_t& left, std::uint64_t& tick, int& running,
                                       bool& ended) {
    event_offset_ = in_.offset();
    // A byte was missing: the chunk ran out (the event does not fit it), or the file did.
    auto outside_chunk = [&]() {
        problem("event_outside_chunk", event_offset_,
                track_label() + ": the event at offset " + std::to_string(event_offset_) +
                    " runs past the end of its chunk");
        return track_end::fault;
    };
    auto cut = [&]() { return left == 0 ? outside_chunk() : track_end::file_ended; };
    bool too_long = false;
    auto delta = chunk_number(left, too_long);
    if (!delta) {
        if (too_long) {
            problem("delta_time_too_long", event_offset_,
                    track_label() + ": a delta time longer than 4 bytes");
            return track_end::fault;
        }
        return cut();
    }
    tick += *delta;
    std::uint64_t status_offset = in_.offset();
    int status = chunk_byte(left);
    if (status < 0) {
        return cut();
    }
    int first_data = -1;
    if (status < 0x80 && running == 0 && carried_running_ != 0) {
        // Running status carried on across a meta or sysex event: players do the same.
        if (!warned_carried_ && !findings_.counted("running_status_carried")) {
            warn("running_status_carried", status_offset,
                 track_label() + ": data byte " + hex_byte(status) +
                     " repeats a channel message from before a meta or sysex event");
        }
        warned_carried_ = true;
        running = carried_running_;
    }
    if (status < 0x80) {
        if (running == 0) {
            problem("running_status", status_offset,
                    track_label() + ": data byte " + hex_byte(status) +
                        " without a channel message before it to repeat");
            return track_end::fault;
        }
        first_data = status;
        status = running;
    }
    if (status < 0xF0) {
        running = status;
        int data_bytes = has_one_data_byte(static_cast<unsigned>(status)) ? 1 : 2;
        unsigned data_read[2] = {0, 0};
        for (int i = 0; i < data_bytes; ++i) {
            std::uint64_t data_offset = in_.offset();
            int data = i == 0 && first_data >= 0 ? first_data : chunk_byte(left);
            if (data < 0) {
                return cut();
            }
            if (data >= 0x80) {
                problem("data_byte_out_of_range", data_offset,
                        track_label() + ": data byte " + hex_byte(data) + " is not below 0x80");
                return track_end::fault;
            }
            data_read[i] = static_cast<unsigned>(data);
        }
        if (visitor_ != nullptr) {
            visitor_->channel_message(tick, static_cast<unsigned>(status), data_read[0],
                                      data_read[1]);
        }
        return track_end::complete;
    }
    // Meta and system-exclusive events cancel running status; what it was is kept, since
    // many files and players carry it on.
    if (running != 0) {
        carried_running_ = running;
    }
    running = 0;
    int meta_type = -1;
    if (status == 0xFF) {
        meta_type = chunk_byte(left);
        if (meta_type < 0) {
            return cut();
        }
    } else if (status != 0xF0 && status != 0xF7) {
        problem("undefined_status", status_offset,
                track_label() + ": status byte " + hex_byte(status) +
                    " is not allowed in a MIDI file");
        return track_end::fault;
    }
    std::uint64_t length_offset = in_.offset();
    auto length = chunk_number(left, too_long);
    if (!length) {
        if (too_long) {
            problem("event_length_too_long", length_offset,
                    track_label() + ": an event length longer than 4 bytes");
            return track_end::fault;
        }
        return cut();
    }
    if (*length > left) {
        in_.skip(left); // what there is of the chunk
        left = 0;
        return outside_chunk();
    }
    std::uint32_t tempo = 0;
    bool is_title = meta_type == 0x03 && track_count_ == 1 && !report_.has_title;
    bool told = visitor_ != nullptr && meta_type >= 0;
    meta_data_.clear();
    // The bytes that something keeps are read one by one, the rest skipped in bulk: a long
    // sysex costs no more than its length.
    std::uint64_t kept =
        told ? std::min<std::uint64_t>(*length, midi_event_visitor::MAX_META_BYTES) : 0;
    kept = is_title
               ? std::max<std::uint64_t>(kept, std::min<std::uint64_t>(*length, MAX_TITLE_BYTES))
               : kept;
    kept = meta_type == 0x51 && *length == 3 ? 3 : kept;
    for (std::uint64_t i = 0; i < kept; ++i) {
        int c = chunk_byte(left);
        if (c < 0) {
            return cut();
        }
        tempo = tempo << 8 | static_cast<std::uint32_t>(c);
        if (is_title && report_.title.size() < MAX_TITLE_BYTES) {
            report_.title += static_cast<char>(c);
        }
        if (told && meta_data_.size() < midi_event_visitor::MAX_META_BYTES) {
            meta_data_ += static_cast<char>(c);
        }
    }
    std::uint64_t rest = *length - kept;
    std::uint64_t skipped = in_.skip(rest);
    left -= skipped;
    if (skipped < rest) {
        return cut(); // the file ended inside the event
    }
    report_.has_title = report_.has_title || is_title;
    if (told) {
        visitor_->meta_event(tick, static_cast<unsigned>(meta_type), meta_data_, *length);
    }
    if (meta_type == 0x2F) {
        ended = true;
    } else if (meta_type == 0x51 && *length == 3 && tempo != 0) {
        if (tempo_changes_.size() < MAX_TEMPO_CHANGES) {
            tempo_changes_.push_back({tick, tempo, track_count_});
        } else {
            too_many_tempo_changes_ = true;
        }
    }
    return track_end::complete;
}

void checker::note_track_end(std::uint64_t tick, std::size_t tempo_changes_before) {
    if (tempo_changes_.size() > tempo_changes_before) {
        tempo_track_ends_.emplace_back(track_count_, tick);
    } else {
        longest_plain_track_ = std::max(longest_plain_track_, tick);
    }
}

// The tempo map, built once all changes are known; the duration is the time of the track
// that ends last. The map goes to the visitor, which places its events by it.
void checker::work_out_duration() {
    tempo_map tempos(std::move(tempo_changes_), report_.format, report_.division);
    if (report_.division != 0 && !too_many_tempo_changes_ && report_.format <= 2) {
        double longest = tempos.seconds(0, longest_plain_track_);
        for (const auto& [track, tick] : tempo_track_ends_) {
            longest = std::max(longest, tempos.seconds(track, tick));
        }
        report_.duration_known = true;
        report_.duration_seconds = longest;
    }
    if (visitor_ != nullptr) {
        visitor_->parse_ends(std::move(tempos));
    }
}

} // namespace

bool byte_source::refill() {
    if (refill_ == nullptr) {
        return false;
    }
    base_ = offset();
    const unsigned char* block = nullptr;
    std::size_t size = refill_(context_, &block);
    position_ = start_ = block;
    end_ = block + size;
    return size > 0;
}

std::uint64_t byte_source::skip(std::uint64_t count) {
    std::uint64_t skipped = 0;
    while (skipped < count) {
        if (position_ == end_ && !refill()) {
            break;
        }
        auto here =
            std::min<std::uint64_t>(count - skipped, static_cast<std::uint64_t>(end_ - position_));
        position_ += here;
        skipped += here;
    }
    return skipped;
}

std::size_t byte_source::take(const unsigned char*& at, std::size_t most) {
    if (position_ == end_ && !refill()) {
        return 0;
    }
    at = position_;
    std::size_t size = std::min(most, static_cast<std::size_t>(end_ - position_));
    position_ += size;
    return size;
}

bool operator==(const midi_problem& a, const midi_problem& b) {
    return a.code == b.code && a.offset == b.offset && a.message == b.message &&
           a.warning == b.warning && a.more == b.more;
}

bool operator==(const midi_report& a, const midi_report& b) {
    return a.has_header == b.has_header && a.format == b.format && a.tracks == b.tracks &&
           a.division == b.division && a.duration_known == b.duration_known &&
           a.duration_seconds == b.duration_seconds && a.has_title == b.has_title &&
           a.title == b.title && a.problems == b.problems && a.chunks_fill == b.chunks_fill;
}

bool midi_report::has_errors() const {
    return std::any_of(problems.begin(), problems.end(),
                       [](const midi_problem& p) { return !p.warning; });
}

int smpte_frames(std::uint16_t division) {
    return -static_cast<std::int8_t>(division >> 8);
}

midi_report check_midi(byte_source& source) {
    return checker(source, nullptr).run();
}

midi_report check_midi(byte_source& source, midi_event_visitor& visitor) {
    return checker(source, &visitor).run();
}

midi_report check_midi(const void* data, std::size_t size) {
    byte_source source(static_cast<const unsigned char*>(data), size);
    return check_midi(source);
}

namespace {

std::uint32_t big_endian_at(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool is_chunk_type(const unsigned char* type) {
    return std::all_of(type, type + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// The bytes ahead of a walk over chunk headers, read a block at a time: a file of many small
// chunks costs a read per block, not per chunk.
class header_reader {
  public:
    explicit header_reader(const chunk_reader& read) : read_(read) {}

    // The 8 bytes of a chunk header at `at`, of a file with at least 8 bytes from there on;
    // nullptr when fewer can be read.
    const unsigned char* header(std::uint64_t offset, std::uint64_t size) {
        if (offset < start_ || offset - start_ + 8 > got_) {
            start_ = offset;
            auto wanted = std::min<std::uint64_t>(sizeof block_, size - offset);
            got_ = read_(offset, block_, static_cast<std::size_t>(wanted));
            if (got_ < 8) {
                return nullptr;
            }
        }
        return block_ + (offset - start_);
    }

  private:
    const chunk_reader& read_;
    std::uint64_t start_ = 0;
    std::size_t got_ = 0;
    unsigned char block_[4096];
};

} // namespace

chunk_walk walk_chunks(const chunk_reader& read, std::uint64_t at, std::uint64_t size,
                       const std::function<bool(const unsigned char* type)>& go_on) {
    header_reader headers(read);
    while (at != size) {
        const unsigned char* header =
            at < size && size - at >= 8 ? headers.header(at, size) : nullptr;
        if (header == nullptr || !is_chunk_type(header)) {
            return {chunk_walk::end::not_a_chunk, at};
        }
        std::uint64_t next = at + 8 + big_endian_at(header + 4);
        if (next > size) {
            return {chunk_walk::end::past_the_end, at};
        }
        at = next;
        if (!go_on(header)) {
            return {chunk_walk::end::stopped, at};
        }
    }
    return {chunk_walk::end::filled, at};
}

std::optional<chunks_end> midi_chunks_end(const chunk_reader& read, std::uint64_t size) {
    unsigned char header[14] = {};
    if (size < 8 || read(0, header, 8) < 8 || !has_midi_tag(header, 8)) {
        return std::nullopt;
    }
    if (header[0] == 'R') { // a RIFF file states its own size
        std::uint64_t whole = 8 + std::uint64_t{byte_swapped(big_endian_at(header + 4))};
        return whole <= size ? chunks_end{whole, true} : chunks_end{};
    }
    std::uint64_t at = 8 + std::uint64_t{big_endian_at(header + 4)};
    if (at > size || at < 14 || read(8, header + 8, 6) < 6) {
        return chunks_end{};
    }
    unsigned declared = 256u * header[10] + header[11];
    unsigned tracks = 0;
    chunk_walk walk = walk_chunks(read, at, size, [&tracks](const unsigned char* type) {
        tracks += std::equal(type, type + 4, "MTrk") ? 1 : 0;
        return true;
    });
    return chunks_end{walk.at, tracks >= declared};
}

bool has_midi_tag(const unsigned char* bytes, std::size_t size) {
    return size >= 4 &&
           (std::equal(bytes, bytes + 4, "MThd") || std::equal(bytes, bytes + 4, "RIFF"));
}

bool is_midi_file_start(const unsigned char* bytes, std::size_t size) {
    static const unsigned char standard[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0};
    if (size >= 14 && std::equal(standard, standard + sizeof standard, bytes)) {
        return bytes[9] <= 2;
    }
    return size >= 12 && std::equal(bytes, bytes + 4, "RIFF") &&
           std::equal(bytes + 8, bytes + 12, "RMID");
}

bool begins_with_midi_file(std::FILE* stream) {
    unsigned char head[14];
    return is_midi_file_start(head, peek_start(stream, head, sizeof head));
}
