// The words of a MIDI file as its singers follow them: verses of lines of syllables, each at
// the second it is sung, read from lyric events or else from soft karaoke's text events.
// The other texts of the file are kept beside them: karaoke's title and information headers,
// and comments such as "Created by ...", which are never words.
#ifndef HYMNES_SUNG_WORDS_H
#define HYMNES_SUNG_WORDS_H

#include <string>
#include <vector>

class name_decoder;

enum class lyrics_source { none, lyric_events, text_events };

// A text or lyric event as the file holds it, at its second under the tempo map.
struct file_text {
    double time = 0;
    int track = 0; // from 1
    std::string bytes;
};

// The texts of a line, joined, are the line as a hymnal prints it: a syllable that ends a
// word ends in one space, one that runs on does not, and a hyphen is kept ("A-", "le-").
struct sung_syllable {
    std::string text; // UTF-8
    double time = 0;  // seconds at the file's own tempo
};
using sung_line = std::vector<sung_syllable>;
using sung_verse = std::vector<sung_line>;

struct sung_words {
    std::vector<sung_verse> verses; // none empty, nor any of their lines
    lyrics_source from = lyrics_source::none;
    std::vector<std::string> titles;      // karaoke's @T headers
    std::vector<std::string> information; // karaoke's @I headers
    std::vector<std::string> texts;       // text events that are neither words nor headers
};

// The words of `lyric_events` where there are any, else of the karaoke track among
// `text_events`; both in file order. Text that is not UTF-8 is read as midi_text reads it.
sung_words read_sung_words(const std::vector<file_text>& lyric_events,
                           const std::vector<file_text>& text_events, name_decoder* decoder);

// The lines of the words as a hymnal prints them, verse after verse: what a search reads.
std::vector<std::string> printed_lines(const sung_words& words);

#endif
