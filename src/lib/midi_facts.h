// What a MIDI file holds for a reader, beyond what the checker reports: its lyrics and its
// words as sung, its notes in seconds under its tempo map, its tempos, time and key
// signatures, its instruments and its parts. Read in the checker's own parse, so that it shows
// nothing of a file that the checker reads otherwise, in memory bounded whatever the file.
#ifndef HYMNES_MIDI_FACTS_H
#define HYMNES_MIDI_FACTS_H

#include "midi_check.h"
#include "sung_words.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class name_decoder;

struct midi_note {
    double start = 0;    // seconds from the file's start
    double duration = 0; // seconds
    int pitch = 0;
    int velocity = 0;
    int track = 0;   // from 1
    int channel = 0; // from 1; 10 is percussion
};

struct timed_text {
    double time = 0; // seconds
    std::string text;
};

struct midi_tempo {
    double time = 0; // seconds
    double bpm = 0;  // quarter notes per minute
};

struct midi_instrument {
    int channel = 0;  // from 1
    int program = 0;  // 0 to 127, as stored
    std::string name; // the General MIDI name; "Percussion" on channel 10
};

// The notes of one channel, whatever tracks and voices they come from.
struct midi_part {
    int channel = 0;                 // from 1
    int program = 0;                 // 0 to 127, the one in force at the channel's first note
    std::string instrument;          // its General MIDI name, or on channel 10 a drum kit's
    std::vector<std::string> tracks; // names of the tracks of its notes, "" for one without
    std::uint64_t notes = 0;         // every note, also those not kept
};

struct midi_facts {
    midi_report report;
    std::vector<std::string> lyrics; // lines, in UTF-8
    lyrics_source lyrics_from = lyrics_source::none;
    bool lyrics_cut = false;      // a lyric or text event was left out: facts_options' caps
    std::vector<midi_note> notes; // by start time, at most facts_options::max_notes
    std::uint64_t note_count = 0; // every note of the file, also those not kept
    std::vector<midi_tempo> tempos;
    std::vector<timed_text> time_signatures; // "3/4"
    std::vector<timed_text> key_signatures;  // "G major", "D minor"
    std::vector<midi_instrument> instruments;
    std::vector<std::string> track_names; // by track, from 1 at [0]; "" for a track without one
    sung_words words;
    bool words_cut = false;       // an event of the kind that gives the words was left out
    std::vector<midi_part> parts; // by channel; the tracks of each, the first max_track_names

    bool notes_cut() const { return note_count > notes.size(); }
};

struct facts_options {
    bool notes = true;                       // false: only the lyrics, for a quick summary
    std::size_t max_notes = 200000;          // notes kept
    std::size_t max_text_bytes = 256 * 1024; // of lyrics and of text events, each
    std::size_t max_text_events = 16384;     // lyric events kept, and text events
    std::size_t max_track_names = 256;       // the first tracks' names, each cut at 256 bytes
};

// Reads a whole file, checking it as check_midi does. Text that is not UTF-8 is decoded with
// `decoder` where one is given and takes it, else its invalid bytes are shown as \xNN.
midi_facts read_midi_facts(byte_source& source, name_decoder* decoder,
                           const facts_options& options = {});
midi_facts read_midi_facts(const void* data, std::size_t size, name_decoder* decoder,
                           const facts_options& options = {});

// Text of a MIDI file in UTF-8: valid UTF-8 as it is, else through `decoder`, else with the
// invalid bytes as \xNN.
std::string midi_text(const std::string& bytes, name_decoder* decoder);

// The General MIDI name of a program, 0 to 127: "Acoustic Grand Piano".
const char* general_midi_name(int program);
// The name of the drum kit that a program selects on channel 10: "Standard Kit", or "Drums".
const char* drum_kit_name(int program);

#endif
