// A strict checker for Standard MIDI Files, which also reads what `hymnes list -l` shows:
// format, tracks, division, duration and title. It reads its input once, block by block,
// in memory that does not grow with the file.
#ifndef HYMNES_MIDI_CHECK_H
#define HYMNES_MIDI_CHECK_H

#include "tempo_map.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Hands out a file's bytes one at a time from blocks that a refill function supplies.
class byte_source {
  public:
    // Stores the next block's address in *block and returns its size; 0 at the end.
    using refill_function = std::size_t (*)(void* context, const unsigned char** block);

    byte_source(refill_function refill, void* context) : refill_(refill), context_(context) {}
    byte_source(const unsigned char* data, std::size_t size)
        : position_(data), end_(data + size), start_(data) {}

    // The next byte, or -1 at the end.
    int next() {
        if (position_ == end_ && !refill()) {
            return -1;
        }
        return *position_++;
    }
    // The bytes left in the current block, for parsing them in place; advance() consumes them.
    std::size_t available(const unsigned char*& at) const {
        at = position_;
        return static_cast<std::size_t>(end_ - position_);
    }
    void advance(std::size_t count) { position_ += count; }
    // Hands out up to `most` bytes in place and consumes them, refilling first when the
    // current block is used up; 0 at the end.
    std::size_t take(const unsigned char*& at, std::size_t most);
    // Skips up to `count` bytes; returns how many there were.
    std::uint64_t skip(std::uint64_t count);
    // Bytes handed out or skipped so far.
    std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(position_ - start_); }

  private:
    bool refill();

    refill_function refill_ = nullptr;
    void* context_ = nullptr;
    const unsigned char* position_ = nullptr;
    const unsigned char* end_ = nullptr;
    const unsigned char* start_ = nullptr;
    std::uint64_t base_ = 0;
};

// Of each code, the findings in one MIDI file that are given in full; the others are
// counted, so that a report stays small whatever the file.
constexpr std::size_t MAX_FINDINGS_PER_CODE = 3;

struct midi_problem {
    std::string code;     // stable, for scripts: "not_midi", "missing_end_of_track" ...
    std::uint64_t offset; // where in the file, from its first byte
    std::string message;  // a plain sentence
    bool warning = false; // odd, but players read such a file: not an error
    // Findings of the same code after this one, which are counted, not given: set on the
    // last one given of its code.
    std::uint64_t more = 0;
};

struct midi_report {
    bool has_header = false; // a valid MThd header: the fields below are known
    int format = 0;
    int tracks = 0;             // as the header declares
    std::uint16_t division = 0; // as stored: ticks per quarter note, or SMPTE
    bool duration_known = false;
    double duration_seconds = 0;
    bool has_title = false;
    std::string title;                  // the first track name of the first track, as stored
    std::vector<midi_problem> problems; // empty for a valid file
    // A Standard MIDI File whose chunk headers and lengths fill it exactly, as a valid one's
    // do: no bytes follow its last chunk, which cannot then hide another entry's head.
    bool chunks_fill = false;

    bool has_errors() const;
};

bool operator==(const midi_problem& a, const midi_problem& b);
bool operator==(const midi_report& a, const midi_report& b);

// What a reader of a file's contents is told, event by event in file order, while the checker
// reads it: the same parse, so that nothing is shown of a file that the checker reads
// otherwise. Events are told up to the first fault of their track.
class midi_event_visitor {
  public:
    // The first bytes of a meta event that are told; its whole length is told too.
    static constexpr std::size_t MAX_META_BYTES = 16384;

    virtual ~midi_event_visitor() = default;
    // A track chunk begins; `track` counts from 1.
    virtual void track_begins(int track) = 0;
    // A channel message: its status (0x80 to 0xEF) and data bytes (`second` 0 when it has
    // one), at `tick` from the track's start.
    virtual void channel_message(std::uint64_t tick, unsigned status, unsigned first,
                                 unsigned second) = 0;
    // A meta event of `type`, whose first bytes are `data`, of `length` in all.
    virtual void meta_event(std::uint64_t tick, unsigned type, std::string_view data,
                            std::uint32_t length) = 0;
    // The track's last event, or where its parsing stopped, is at `tick`.
    virtual void track_ends(std::uint64_t tick) = 0;
    // The whole file has been read: the tempo map of its changes, the one that its duration
    // is worked out with. Told once, after the last track, in a file with a header.
    virtual void parse_ends(tempo_map /* tempos */) {}
};

// The frames per second of an SMPTE division (its top bit set): 24, 25, 29 (for 29.97) or 30
// in a valid file.
int smpte_frames(std::uint16_t division);

// Whether `bytes` begin as a MIDI file does, with "MThd" or "RIFF": a first look, before any
// other byte is read.
bool has_midi_tag(const unsigned char* bytes, std::size_t size);

// Whether `bytes` begin with a whole MIDI file header: "MThd", a length of 6 and a format of
// 0 to 2, then tracks and division; or "RIFF", a size and "RMID". Such a file is a MIDI file
// given where a container was meant.
bool is_midi_file_start(const unsigned char* bytes, std::size_t size);

// The same for a stream that nothing has read from yet, whose bytes stay to be read: a pipe
// loses nothing.
bool begins_with_midi_file(std::FILE* stream);

// Checks a whole file read from `source`: a Standard MIDI File, or one wrapped in RIFF RMID.
midi_report check_midi(byte_source& source);
// The same, telling `visitor` every event; slower, since each event is taken one by one.
midi_report check_midi(byte_source& source, midi_event_visitor& visitor);
midi_report check_midi(const void* data, std::size_t size);

// Reads up to `count` bytes at `offset` of a file into `into`; how many there were.
using chunk_reader =
    std::function<std::size_t(std::uint64_t offset, unsigned char* into, std::size_t count)>;

// Where a walk over chunk headers stopped: at `size` (filled), at bytes that are no chunk
// header (fewer than 8 bytes, a type that is not 4 printable bytes, `at` beyond `size`), at
// a chunk that runs past `size`, or after a chunk where the caller asked to stop. `at` is
// where the last chunk walked over ends: the offset of the chunk header that stopped it.
struct chunk_walk {
    enum class end { filled, not_a_chunk, past_the_end, stopped };
    end why;
    std::uint64_t at;
};

// Walks the chunks of a file of `size` bytes from the chunk header at `at` on, by their
// headers alone (a type, a big-endian length), no body read. `go_on` is told each chunk's
// type when the chunk fits the file, and stops the walk after it by returning false.
chunk_walk walk_chunks(const chunk_reader& read, std::uint64_t at, std::uint64_t size,
                       const std::function<bool(const unsigned char* type)>& go_on);

// Where the chunks of a MIDI file end, by their headers alone, no event read: `at` is the
// file's size when they fill it, else the offset of the first bytes that are no chunk header
// or of the first chunk that runs past the end. `tracks_whole` says whether the track chunks
// its header declares all lie before `at`, as they do in a whole file.
struct chunks_end {
    std::uint64_t at = 0;
    bool tracks_whole = false;
    bool operator==(const chunks_end& other) const {
        return at == other.at && tracks_whole == other.tracks_whole;
    }
};

// Where the chunks of a MIDI file of `size` bytes end. Nothing for a file that begins
// neither with MThd nor with RIFF. Cheap enough to run on every entry of a container.
std::optional<chunks_end> midi_chunks_end(const chunk_reader& read, std::uint64_t size);

#endif
