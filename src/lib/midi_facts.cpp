/*
 * Collects what a MIDI file plays and says while the checker parses it, then turns that into
 * notes, parts, tempos, signatures, instruments, track names and lyrics. The parse drives a
 * visitor that stores events in file order with their ticks, within limits set by the options.
 * Ticks become seconds only after the parse, since a tempo change in a later-read track can affect
 * times in an earlier one. So the order is fixed: parse, receive the tempo map, then finish, which
 * converts, sorts by time and decodes text. Per-track state, such as the notes still sounding, is
 * cleared at each track's end.
 */
#include "midi_facts.h"

#include "name_encoding.h"
#include "printable.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>

namespace {

// Each of the two lists has this limit to itself. Signatures past it are dropped without a flag in
// the result.
constexpr std::size_t MAX_SIGNATURES = 65536; // time signatures kept, and key signatures
constexpr int PERCUSSION_CHANNEL = 10;

// Indexed by the program number as stored in the file, from 0, so entry 0 is the piano that many
// manuals call program 1.
const char* const GENERAL_MIDI_NAMES[128] = {"Acoustic Grand Piano",
                                             "Bright Acoustic Piano",
                                             "Electric Grand Piano",
                                             "Honky-tonk Piano",
                                             "Electric Piano 1",
                                             "Electric Piano 2",
                                             "Harpsichord",
                                             "Clavinet",
                                             "Celesta",
                                             "Glockenspiel",
                                             "Music Box",
                                             "Vibraphone",
                                             "Marimba",
                                             "Xylophone",
                                             "Tubular Bells",
                                             "Dulcimer",
                                             "Drawbar Organ",
                                             "Percussive Organ",
                                             "Rock Organ",
                                             "Church Organ",
                                             "Reed Organ",
                                             "Accordion",
                                             "Harmonica",
                                             "Tango Accordion",
                                             "Acoustic Guitar (nylon)",
                                             "Acoustic Guitar (steel)",
                                             "Electric Guitar (jazz)",
                                             "Electric Guitar (clean)",
                                             "Electric Guitar (muted)",
                                             "Overdriven Guitar",
                                             "Distortion Guitar",
                                             "Guitar Harmonics",
                                             "Acoustic Bass",
                                             "Electric Bass (finger)",
                                             "Electric Bass (pick)",
                                             "Fretless Bass",
                                             "Slap Bass 1",
                                             "Slap Bass 2",
                                             "Synth Bass 1",
                                             "Synth Bass 2",
                                             "Violin",
                                             "Viola",
                                             "Cello",
                                             "Contrabass",
                                             "Tremolo Strings",
                                             "Pizzicato Strings",
                                             "Orchestral Harp",
                                             "Timpani",
                                             "String Ensemble 1",
                                             "String Ensemble 2",
                                             "Synth Strings 1",
                                             "Synth Strings 2",
                                             "Choir Aahs",
                                             "Voice Oohs",
                                             "Synth Voice",
                                             "Orchestra Hit",
                                             "Trumpet",
                                             "Trombone",
                                             "Tuba",
                                             "Muted Trumpet",
                                             "French Horn",
                                             "Brass Section",
                                             "Synth Brass 1",
                                             "Synth Brass 2",
                                             "Soprano Sax",
                                             "Alto Sax",
                                             "Tenor Sax",
                                             "Baritone Sax",
                                             "Oboe",
                                             "English Horn",
                                             "Bassoon",
                                             "Clarinet",
                                             "Piccolo",
                                             "Flute",
                                             "Recorder",
                                             "Pan Flute",
                                             "Blown Bottle",
                                             "Shakuhachi",
                                             "Whistle",
                                             "Ocarina",
                                             "Lead 1 (square)",
                                             "Lead 2 (sawtooth)",
                                             "Lead 3 (calliope)",
                                             "Lead 4 (chiff)",
                                             "Lead 5 (charang)",
                                             "Lead 6 (voice)",
                                             "Lead 7 (fifths)",
                                             "Lead 8 (bass + lead)",
                                             "Pad 1 (new age)",
                                             "Pad 2 (warm)",
                                             "Pad 3 (polysynth)",
                                             "Pad 4 (choir)",
                                             "Pad 5 (bowed)",
                                             "Pad 6 (metallic)",
                                             "Pad 7 (halo)",
                                             "Pad 8 (sweep)",
                                             "FX 1 (rain)",
                                             "FX 2 (soundtrack)",
                                             "FX 3 (crystal)",
                                             "FX 4 (atmosphere)",
                                             "FX 5 (brightness)",
                                             "FX 6 (goblins)",
                                             "FX 7 (echoes)",
                                             "FX 8 (sci-fi)",
                                             "Sitar",
                                             "Banjo",
                                             "Shamisen",
                                             "Koto",
                                             "Kalimba",
                                             "Bagpipe",
                                             "Fiddle",
                                             "Shanai",
                                             "Tinkle Bell",
                                             "Agogo",
                                             "Steel Drums",
                                             "Woodblock",
                                             "Taiko Drum",
                                             "Melodic Tom",
                                             "Synth Drum",
                                             "Reverse Cymbal",
                                             "Guitar Fret Noise",
                                             "Breath Noise",
                                             "Seashore",
                                             "Bird Tweet",
                                             "Telephone Ring",
                                             "Helicopter",
                                             "Applause",
                                             "Gunshot"};

// The kits of Roland's GS set, which General MIDI players follow on channel 10.
struct drum_kit {
    int program;
    const char* name;
};
// Program numbers here also count from 0. The list has gaps, so it is searched by number and not
// indexed.
const drum_kit DRUM_KITS[] = {{0, "Standard Kit"},    {8, "Room Kit"},       {16, "Power Kit"},
                              {24, "Electronic Kit"}, {25, "TR-808 Kit"},    {32, "Jazz Kit"},
                              {40, "Brush Kit"},      {48, "Orchestra Kit"}, {56, "SFX Kit"}};

// Times are in ticks. `end` equals `start` until a note-off or the track's end sets it, and
// `track` is kept because converting a tick to seconds needs it.
struct raw_note {
    std::uint64_t start;
    std::uint64_t end;
    int pitch, velocity, track, channel;
};

// The bytes stay as stored in the file; decoding waits until the lines are built.
struct raw_text {
    std::uint64_t tick;
    int track;
    std::string bytes;
};

// A channel's notes while the file is read.
struct part_tally {
    // Counts notes beyond the limit on kept notes too, so it can exceed the number of this
    // channel's notes in the result.
    std::uint64_t notes = 0;
    // The program in force at the channel's first note; later program changes do not alter it.
    int program = 0;
    std::vector<int> tracks; // in file order, each once: a track's events come together
};

struct raw_mark {
    std::uint64_t tick;
    int track;
    std::string text;
};

// Notes whose note-on has been read and whose note-off has not: the first on is the first
// off, for each track, channel and pitch.
class pending_notes {
  public:
    // One queue for each of 16 channels and 128 pitches, 2048 in all. There is none per track:
    // stop_all() at a track's end empties them for the next one.
    pending_notes() : queues_(16 * 128) {}
    // `note` is an index into the collector's list of notes, not a pointer, so it stays valid when
    // that list grows and moves.
    void start(int channel, int pitch, std::size_t note) {
        fifo& queue = queues_[key(channel, pitch)];
        // A queue is listed as active when its first note arrives. stop() leaves `items` filled,
        // so a queue whose notes have all ended is not listed a second time when the pitch sounds
        // again in the same track.
        if (queue.items.empty()) {
            active_.push_back(key(channel, pitch));
        }
        queue.items.push_back(note);
    }
    // Gives the oldest note still sounding on this channel and pitch, or nothing for a note-off
    // without a note-on. With notes 0 and 1 started on one pitch, three calls give 0, 1 and
    // nothing.
    std::optional<std::size_t> stop(int channel, int pitch) {
        fifo& queue = queues_[key(channel, pitch)];
        if (queue.head == queue.items.size()) {
            return std::nullopt;
        }
        return queue.items[queue.head++]; // emptied by stop_all, which knows it as active
    }
    // Every note still sounding, which the track's end stops.
    template <class F> void stop_all(F stopped) {
        // Visits just the queues used since the last call, so a file with many short tracks does
        // not pay for all 2048 queues at each track's end.
        for (std::size_t key : active_) {
            fifo& queue = queues_[key];
            // Starts at `head`: the notes before it have had their note-off and must keep the end
            // that it gave them.
            for (std::size_t i = queue.head; i < queue.items.size(); ++i) {
                stopped(queue.items[i]);
            }
            queue.items.clear();
            queue.head = 0;
        }
        active_.clear();
    }

  private:
    // A queue that moves `head` forward instead of erasing from the front, which would shift the
    // rest of the vector each time. The items from `head` on are still sounding.
    struct fifo {
        std::vector<std::size_t> items;
        std::size_t head = 0;
    };
    // Expects a channel of 1 to 16 and a pitch of 0 to 127. Channel 10 with pitch 36 gives 9 * 128
    // + 36 = 1188.
    static std::size_t key(int channel, int pitch) {
        return static_cast<std::size_t>((channel - 1) * 128 + pitch);
    }
    std::vector<fifo> queues_;
    std::vector<std::size_t> active_; // the queues with notes in them since the last stop_all
};

// The second byte is a power of two: bytes 6 and 3 give "6/8". Exponents above 10, a denominator
// of 1024, are refused, which also keeps the shift below the width of an unsigned. The empty
// string tells the caller to drop the event.
std::string time_signature_text(std::string_view data) {
    if (data.size() < 2 || static_cast<unsigned char>(data[1]) > 10) {
        return "";
    }
    return std::to_string(static_cast<unsigned char>(data[0])) + "/" +
           std::to_string(1u << static_cast<unsigned char>(data[1]));
}

// Both tables run from seven flats at index 0 through no accidentals at index 7 to seven sharps at
// index 14, so the signed count plus 7 is the index.
std::string key_signature_text(std::string_view data) {
    static const char* const MAJOR[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                          "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
    static const char* const MINOR[15] = {"Ab", "Eb", "Bb", "F",  "C",  "G",  "D", "A",
                                          "E",  "B",  "F#", "C#", "G#", "D#", "A#"};
    if (data.size() < 2) {
        return "";
    }
    // The count is a signed byte, negative for flats. 0xFD is -3, index 4: "Eb major", or "C
    // minor" when the second byte is 1. Read as unsigned it would be 253 and be refused.
    int sharps = static_cast<signed char>(data[0]);
    int minor = static_cast<unsigned char>(data[1]);
    if (sharps < -7 || sharps > 7 || minor > 1) {
        return "";
    }
    return minor ? std::string(MINOR[sharps + 7]) + " minor"
                 : std::string(MAJOR[sharps + 7]) + " major";
}

// Everything the parse tells, in ticks; seconds once the whole tempo map is known.
class collector : public midi_event_visitor {
  public:
    // Keeps a reference to the options, not a copy, so they must outlive the collector.
    explicit collector(const facts_options& options) : options_(options) {}

    void track_begins(int track) override { track_ = track; }
    void channel_message(std::uint64_t tick, unsigned status, unsigned first,
                         unsigned second) override;
    void meta_event(std::uint64_t tick, unsigned type, std::string_view data,
                    std::uint32_t length) override;
    // Notes without a note-off last until the track's end. This must come before the next track's
    // events, or a note-off there could end a note of this track.
    void track_ends(std::uint64_t tick) override {
        pending_.stop_all([&](std::size_t note) { notes_[note].end = tick; });
    }
    // Until this call `tempos_` is empty of the file's changes, which is why no event handler asks
    // it for seconds.
    void parse_ends(tempo_map tempos) override { tempos_ = std::move(tempos); }

    void finish(midi_facts& facts, name_decoder* decoder) const;

  private:
    void note_on(std::uint64_t tick, int channel, int pitch, int velocity);
    void note_off(std::uint64_t tick, int channel, int pitch);
    void program(int channel, int number, bool implied);
    void keep_track_name(unsigned type, std::string_view data);
    void keep_text(std::vector<raw_text>& texts, std::size_t& bytes, bool& cut, std::uint64_t tick,
                   std::string_view data);
    void count_part(int channel);
    std::vector<std::string> lyric_lines(const std::vector<raw_text>& texts,
                                         name_decoder* decoder) const;
    std::vector<file_text> in_seconds(const std::vector<raw_text>& texts) const;
    void place_words(midi_facts& facts, name_decoder* decoder) const;
    void place_parts(midi_facts& facts, name_decoder* decoder) const;
    void place_notes(midi_facts& facts) const;
    void place_tempos(midi_facts& facts) const;

    // The limits and the choice of what to collect. With `notes` false, just track names, lyrics
    // and texts are stored.
    const facts_options& options_;
    int track_ = 0;
    std::vector<raw_note> notes_;
    // All note-ons, those past the limit on kept notes included.
    std::uint64_t note_count_ = 0;
    pending_notes pending_;
    tempo_map tempos_; // the checker's, once the parse ends
    std::vector<raw_mark> time_signatures_, key_signatures_;
    std::vector<raw_text> lyrics_, texts_;
    std::size_t lyric_bytes_ = 0, text_bytes_ = 0;
    bool lyrics_cut_ = false, texts_cut_ = false; // a lyric or a text event was not kept
    std::array<part_tally, 16> parts_;
    // The program last set on each channel, -1 while there is none. The values carry over from
    // track to track, in file order.
    std::array<int, 16> programs_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // One bit for each channel and program, so that an instrument is listed once however often a
    // file selects it.
    std::bitset<16 * 128> instrument_seen_;
    std::vector<midi_instrument> instruments_;
    // Entry 0 belongs to track 1. The list reaches just to the last track with a name event that
    // was accepted, so it may be shorter than the number of tracks.
    std::vector<std::string> track_names_;
};

void collector::channel_message(std::uint64_t tick, unsigned status, unsigned first,
                                unsigned second) {
    // A summary has no use for channel messages, so notes, parts and instruments stay empty
    // without this option.
    if (!options_.notes) {
        return;
    }
    // The low four bits hold the channel from 0, while the rest of this code counts from 1: status
    // 0x99 is a note-on for channel 10.
    int channel = static_cast<int>(status & 0x0F) + 1;
    unsigned kind = status & 0xF0;
    // A note-on with velocity 0 is a note-off in MIDI, so it falls through to the next branch.
    // Taken as a note, it would start a silent one and leave the real one sounding.
    if (kind == 0x90 && second > 0) {
        note_on(tick, channel, static_cast<int>(first), static_cast<int>(second));
    } else if (kind == 0x80 || kind == 0x90) {
        note_off(tick, channel, static_cast<int>(first));
    } else if (kind == 0xC0) {
        program(channel, static_cast<int>(first), false);
    }
}

// Tallies the note whatever happens, but stores it only while there is room. The program must be
// settled before count_part(), which copies it for the channel's first note.
void collector::note_on(std::uint64_t tick, int channel, int pitch, int velocity) {
    ++note_count_;
    if (programs_[static_cast<std::size_t>(channel - 1)] < 0) {
        program(channel, 0, true); // General MIDI's default until a program change
    }
    count_part(channel);
    // Once the limit is reached no later note is stored or queued. The queues give out the oldest
    // note first, so note-offs still reach the kept notes in order and those left over find
    // nothing.
    if (notes_.size() < options_.max_notes) {
        // The size before push_back is the index that the new note will have, so these two lines
        // must keep their order.
        pending_.start(channel, pitch, notes_.size());
        notes_.push_back({tick, tick, pitch, velocity, track_, channel});
    }
}

// Called for each note-on, with the channel's program already set.
void collector::count_part(int channel) {
    part_tally& part = parts_[static_cast<std::size_t>(channel - 1)];
    if (part.notes++ == 0) {
        part.program = programs_[static_cast<std::size_t>(channel - 1)];
    }
    // Comparing with the last entry is enough to avoid duplicates, since the events of one track
    // come together. The limit on track names bounds this list too.
    if ((part.tracks.empty() || part.tracks.back() != track_) &&
        part.tracks.size() < options_.max_track_names) {
        part.tracks.push_back(track_);
    }
}

// A note-off that matches no kept note is ignored, whether it is a stray one or its note was past
// the limit.
void collector::note_off(std::uint64_t tick, int channel, int pitch) {
    if (auto note = pending_.stop(channel, pitch)) {
        notes_[*note].end = tick;
    }
}

// Makes `number` the channel's program and lists the instrument at its first use there. `implied`
// marks the default that a first note brings when no program change came before it.
void collector::program(int channel, int number, bool implied) {
    programs_[static_cast<std::size_t>(channel - 1)] = number;
    auto key = static_cast<std::size_t>((channel - 1) * 128 + number);
    // The default also sets the bit, so a later change to program 0 on that channel adds no second
    // entry.
    if (instrument_seen_[key] && !implied) {
        return;
    }
    instrument_seen_[key] = true;
    // Channel 10 is listed under one general name here, whatever its program; the kit's own name
    // appears in the parts.
    const char* name = channel == PERCUSSION_CHANNEL ? "Percussion" : general_midi_name(number);
    instruments_.push_back({channel, number, name});
}

// Names, lyrics and texts are kept for a summary too; signatures need the `notes` option.
void collector::meta_event(std::uint64_t tick, unsigned type, std::string_view data,
                           std::uint32_t /* length */) {
    keep_track_name(type, data);
    if (type == 0x05) {
        keep_text(lyrics_, lyric_bytes_, lyrics_cut_, tick, data);
    } else if (type == 0x01) {
        keep_text(texts_, text_bytes_, texts_cut_, tick, data);
    }
    if (!options_.notes) {
        return;
    }
    if (type == 0x58 && time_signatures_.size() < MAX_SIGNATURES) {
        std::string text = time_signature_text(data);
        // A signature too short or out of range leaves no entry, and so takes up none of the
        // limit.
        if (!text.empty()) {
            time_signatures_.push_back({tick, track_, text});
        }
    } else if (type == 0x59 && key_signatures_.size() < MAX_SIGNATURES) {
        std::string text = key_signature_text(data);
        if (!text.empty()) {
            key_signatures_.push_back({tick, track_, text});
        }
    }
}

// A track's first name event names it; later ones are text within it.
void collector::keep_track_name(unsigned type, std::string_view data) {
    constexpr std::size_t LONGEST = 256;
    auto track = static_cast<std::size_t>(track_);
    // Track 0 means that no track has begun. Checking the upper limit before the resize below
    // keeps a file with a great many tracks from growing the list.
    if (type != 0x03 || track == 0 || track > options_.max_track_names) {
        return;
    }
    // Growing the list leaves empty names for the tracks skipped: a first name in track 3 makes
    // three entries, the first two empty. An entry just made needs no check for an earlier name.
    if (track_names_.size() < track) {
        track_names_.resize(track);
    } else if (!track_names_[track - 1].empty()) {
        return;
    }
    track_names_[track - 1] = std::string(data.substr(0, LONGEST));
}

// Lyrics and texts each have their own list, byte count and flag, so a flood of one kind does not
// crowd out the other.
void collector::keep_text(std::vector<raw_text>& texts, std::size_t& bytes, bool& cut,
                          std::uint64_t tick, std::string_view data) {
    // An event that would pass the byte limit is dropped whole, not shortened. A later, smaller
    // one may still fit, so `cut` can mean a gap in the middle and not just a lost end.
    if (texts.size() >= options_.max_text_events || bytes + data.size() > options_.max_text_bytes) {
        cut = true;
        return;
    }
    bytes += data.size();
    texts.push_back({tick, track_, std::string(data)});
}

// Lines of text events in time order: a line ends at a CR or LF inside an event, and before
// an event that begins with / or \, as karaoke files mark them.
std::vector<std::string> collector::lyric_lines(const std::vector<raw_text>& texts,
                                                name_decoder* decoder) const {
    // Points into `texts`, which is not changed while the lines are built, so the sort moves small
    // pairs and not strings.
    std::vector<std::pair<double, const raw_text*>> ordered;
    for (const raw_text& text : texts) {
        ordered.emplace_back(tempos_.seconds(text.track, text.tick), &text);
    }
    // Events come track by track, so those of several tracks must be merged by time. A stable sort
    // keeps file order among events at the same time, or syllables could swap places.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Starts with one empty line, so that lines.back() is valid from the first character on.
    std::vector<std::string> lines(1);
    // Allows one empty line between two lines of text: after "a", three breaks in a row leave "a"
    // and two empty entries, and the next text fills the second of them.
    auto new_line = [&]() {
        // No run of empty lines, and none at the start.
        if (!lines.back().empty() || (lines.size() > 1 && !lines[lines.size() - 2].empty())) {
            lines.emplace_back();
        }
    };
    for (const auto& item : ordered) {
        std::string_view bytes = item.second->bytes;
        // The mark is tested and removed on the raw bytes, before decoding, so it does not show in
        // the line.
        if (!bytes.empty() && (bytes[0] == '/' || bytes[0] == '\\')) {
            new_line();
            bytes.remove_prefix(1);
        }
        std::string text = midi_text(std::string(bytes), decoder);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') {
                new_line();
                // A CR LF pair is one break. If the LF were not skipped, "a\r\nb" would give an
                // empty line between "a" and "b".
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                    ++i;
                }
            } else {
                lines.back() += text[i];
            }
        }
    }
    // Removes the lines that a final break opened but no text filled. With no text at all this
    // empties the list, the first line included.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (!lines.empty() && lines.front().empty()) {
        lines.erase(lines.begin());
    }
    return lines;
}

// Keeps file order and the raw bytes; the decoder goes to the function that reads the words.
std::vector<file_text> collector::in_seconds(const std::vector<raw_text>& texts) const {
    std::vector<file_text> placed;
    placed.reserve(texts.size());
    for (const raw_text& text : texts) {
        placed.push_back({tempos_.seconds(text.track, text.tick), text.track, text.bytes});
    }
    return placed;
}

void collector::place_words(midi_facts& facts, name_decoder* decoder) const {
    facts.words = read_sung_words(in_seconds(lyrics_), in_seconds(texts_), decoder);
    // Reports a cut in the kind of event that the words came from, so lost text events do not mark
    // words taken from lyrics as incomplete.
    facts.words_cut = facts.words.from == lyrics_source::text_events ? texts_cut_ : lyrics_cut_;
}

// Gives one part for each channel that plays a note, in channel order. A channel with program
// changes but no notes is left out.
void collector::place_parts(midi_facts& facts, name_decoder* decoder) const {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const part_tally& tally = parts_[i];
        if (tally.notes == 0) {
            continue;
        }
        midi_part part;
        part.channel = static_cast<int>(i) + 1;
        part.program = tally.program;
        // The same program number means a drum kit on channel 10 and an instrument elsewhere: 0 is
        // "Standard Kit" there and "Acoustic Grand Piano" on the others.
        part.instrument = part.channel == PERCUSSION_CHANNEL ? drum_kit_name(tally.program)
                                                             : general_midi_name(tally.program);
        for (int track : tally.tracks) {
            auto at = static_cast<std::size_t>(track - 1);
            // A track past the end of the name list has no name. It gets an empty string, so that
            // the part still shows one entry for each track it recorded.
            part.tracks.push_back(at < track_names_.size() ? midi_text(track_names_[at], decoder)
                                                           : "");
        }
        part.notes = tally.notes;
        facts.parts.push_back(std::move(part));
    }
}

void collector::place_notes(midi_facts& facts) const {
    for (const raw_note& note : notes_) {
        double start = tempos_.seconds(note.track, note.start);
        // Length is the difference of two converted times, so a tempo change during the note
        // counts. At 480 ticks a quarter, a note from tick 480 to 1440 with 120 beats a minute
        // slowing to 60 at tick 960 lasts 0.5 + 1.0 = 1.5 seconds.
        facts.notes.push_back({start, tempos_.seconds(note.track, note.end) - start, note.pitch,
                               note.velocity, note.track, note.channel});
    }
    std::stable_sort(facts.notes.begin(), facts.notes.end(),
                     [](const midi_note& a, const midi_note& b) { return a.start < b.start; });
    // May be larger than the number of notes given, which tells a reader that the limit was
    // reached.
    facts.note_count = note_count_;
}

// The tempos of the map, the changes that the checker kept: a summary leaves them out.
void collector::place_tempos(midi_facts& facts) const {
    if (!options_.notes) {
        return;
    }
    for (const tempo_map::point& change : tempos_.points()) {
        // The map holds microseconds per quarter note, and a minute has 60 million of them: 500000
        // gives 120 beats a minute.
        facts.tempos.push_back({change.seconds, 60e6 / change.tempo});
    }
    std::stable_sort(facts.tempos.begin(), facts.tempos.end(),
                     [](const midi_tempo& a, const midi_tempo& b) { return a.time < b.time; });
}

// Must run after the parse, when the tempo map is in place. It changes nothing in the collector
// and appends to lists in `facts`, which should therefore start out empty.
void collector::finish(midi_facts& facts, name_decoder* decoder) const {
    place_notes(facts);
    place_tempos(facts);
    // Marks were gathered track by track, so they are sorted once in seconds; those at the same
    // time keep their file order.
    auto timed = [&](const std::vector<raw_mark>& marks, std::vector<timed_text>& out) {
        for (const raw_mark& mark : marks) {
            out.push_back({tempos_.seconds(mark.track, mark.tick), mark.text});
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const timed_text& a, const timed_text& b) { return a.time < b.time; });
    };
    timed(time_signatures_, facts.time_signatures);
    timed(key_signatures_, facts.key_signatures);
    facts.instruments = instruments_;
    for (const std::string& name : track_names_) {
        facts.track_names.push_back(midi_text(name, decoder));
    }
    // A single kept lyric event is enough to prefer lyrics, and text events are then left out of
    // these lines. With neither kind, `lyrics_from` keeps its initial value.
    if (!lyrics_.empty()) {
        facts.lyrics = lyric_lines(lyrics_, decoder);
        facts.lyrics_from = lyrics_source::lyric_events;
    } else if (!texts_.empty()) {
        facts.lyrics = lyric_lines(texts_, decoder);
        facts.lyrics_from = lyrics_source::text_events;
    }
    // Set when either kind lost an event, even the one not used above: if the lyrics were all too
    // big to keep, the lines come from text events and the flag still tells of the loss.
    facts.lyrics_cut = lyrics_cut_ || texts_cut_;
    place_words(facts, decoder);
    place_parts(facts, decoder);
}

} // namespace

// Tries UTF-8 first, so plain ASCII and valid UTF-8 never reach the decoder. Without a decoder, or
// when it gives nothing, the invalid bytes are escaped, so there is a result for any input.
std::string midi_text(const std::string& bytes, name_decoder* decoder) {
    if (is_valid_utf8(bytes)) {
        return bytes;
    }
    if (decoder != nullptr) {
        if (auto decoded = decoder->to_utf8(bytes)) {
            return *decoded;
        }
    }
    return with_invalid_bytes_escaped(bytes);
}

// Takes a program from 0 to 127 and returns an empty string, not null, for others, so the result
// can go straight into a std::string.
const char* general_midi_name(int program) {
    return program >= 0 && program < 128 ? GENERAL_MIDI_NAMES[program] : "";
}

const char* drum_kit_name(int program) {
    for (const drum_kit& kit : DRUM_KITS) {
        if (kit.program == program) {
            return kit.name;
        }
    }
    // A program between the listed kits, such as 1, gets this general name.
    return "Drums";
}

// Returns facts even when the report has errors: whatever was told before a track's first fault is
// kept, so a caller that needs a valid file must look at the report.
midi_facts read_midi_facts(byte_source& source, name_decoder* decoder,
                           const facts_options& options) {
    collector events(options);
    midi_facts facts;
    facts.report = check_midi(source, events);
    // Uses the tempo map that the parse has just handed over, so it cannot move before
    // check_midi().
    events.finish(facts, decoder);
    return facts;
}

midi_facts read_midi_facts(const void* data, std::size_t size, name_decoder* decoder,
                           const facts_options& options) {
    // Reads the caller's memory in place, without a copy, so `data` must stay valid until this
    // returns.
    byte_source source(static_cast<const unsigned char*>(data), size);
    return read_midi_facts(source, decoder, options);
}
