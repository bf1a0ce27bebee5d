#include "sung_words.h"

#include "midi_facts.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace {

bool is_header(std::string_view bytes) {
    return !bytes.empty() && bytes[0] == '@';
}

bool is_mark(std::string_view bytes) {
    return !bytes.empty() && (bytes[0] == '/' || bytes[0] == '\\');
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Lines and verses as the syllables, line ends and verse ends come.
class verse_builder {
  public:
    // A piece of an event's text without line ends: a space before it ends the word before,
    // a space after it ends its own.
    void syllable(std::string_view piece, double time);
    // A CR: two in a row, with no syllable between them, are an empty line, which ends a verse.
    void line_end();
    // A `/` of karaoke: a line ends, whether or not a CR ended one just before.
    void line_break();
    void verse_end();
    std::vector<sung_verse> finish();

  private:
    struct pending {
        std::string text;
        double time;
        bool ends_word;
    };
    void close_line();

    std::vector<pending> line_;
    sung_verse verse_;
    std::vector<sung_verse> verses_;
    int line_ends_in_row_ = 0;
};

void verse_builder::syllable(std::string_view piece, double time) {
    std::size_t first = piece.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        if (!piece.empty() && !line_.empty()) {
            line_.back().ends_word = true;
        }
        return;
    }
    std::size_t last = piece.find_last_not_of(' ');
    if (first > 0 && !line_.empty()) {
        line_.back().ends_word = true;
    }
    line_.push_back(
        {std::string(piece.substr(first, last + 1 - first)), time, last + 1 < piece.size()});
    line_ends_in_row_ = 0;
}

void verse_builder::line_end() {
    bool had_syllables = !line_.empty();
    close_line();
    if (had_syllables) {
        line_ends_in_row_ = 1;
    } else if (++line_ends_in_row_ >= 2) {
        verse_end();
    }
}

void verse_builder::line_break() {
    close_line();
    line_ends_in_row_ = 1;
}

void verse_builder::verse_end() {
    close_line();
    if (!verse_.empty()) {
        verses_.push_back(std::move(verse_));
        verse_.clear();
    }
    line_ends_in_row_ = 2;
}

// A syllable that ends in a hyphen runs on, whatever space follows it, as in "Hal- le- lu-".
void verse_builder::close_line() {
    if (line_.empty()) {
        return;
    }
    sung_line line;
    for (std::size_t i = 0; i < line_.size(); ++i) {
        pending& p = line_[i];
        if (i + 1 < line_.size() && p.ends_word && p.text.back() != '-') {
            p.text += ' ';
        }
        line.push_back({std::move(p.text), p.time});
    }
    verse_.push_back(std::move(line));
    line_.clear();
}

std::vector<sung_verse> verse_builder::finish() {
    verse_end();
    return std::move(verses_);
}

// An event's text: CR ends a line, CR LF is one line end, an LF on its own ends a verse.
void add_text(verse_builder& verses, const std::string& text, double time) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n') {
            continue;
        }
        verses.syllable(std::string_view(text).substr(begin, i - begin), time);
        if (i == text.size()) {
            break;
        }
        if (text[i] == '\n') {
            verses.verse_end();
        } else {
            verses.line_end();
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        }
        begin = i + 1;
    }
}

// The track that holds karaoke's words: the one with the most texts that begin with / or \,
// or, where none does in a file with karaoke's @ headers, the one with the most texts.
// Without either, the file's texts are comments, not words.
struct karaoke_track {
    int track = 0; // 0: none
    bool marked = false;
    bool backslash_is_line = false; // no line begins with /: \ begins each, as abc2midi writes
};

karaoke_track find_karaoke_track(const std::vector<file_text>& texts) {
    struct counts {
        std::size_t marks = 0, slashes = 0, texts = 0;
    };
    std::map<int, counts> tracks;
    bool has_headers = false;
    for (const file_text& t : texts) {
        if (is_header(t.bytes)) {
            has_headers = true;
            continue;
        }
        counts& c = tracks[t.track];
        ++c.texts;
        c.marks += is_mark(t.bytes) ? 1 : 0;
        c.slashes += !t.bytes.empty() && t.bytes[0] == '/' ? 1 : 0;
    }
    karaoke_track best;
    std::size_t best_marks = 0, best_texts = 0;
    for (const auto& [track, c] : tracks) {
        if (c.marks > best_marks ||
            (best_marks == 0 && c.marks == 0 && has_headers && c.texts > best_texts)) {
            best = {track, c.marks > 0, c.slashes == 0};
            best_marks = c.marks;
            best_texts = c.texts;
        }
    }
    return best;
}

void add_karaoke_text(verse_builder& verses, const file_text& t, const karaoke_track& karaoke,
                      name_decoder* decoder) {
    std::string_view bytes = t.bytes;
    if (bytes.empty()) {
        return;
    }
    if (bytes[0] == '/') {
        verses.line_break();
        bytes.remove_prefix(1);
    } else if (bytes[0] == '\\') {
        if (karaoke.backslash_is_line) {
            verses.line_break();
        } else {
            verses.verse_end();
        }
        bytes.remove_prefix(1);
    }
    add_text(verses, midi_text(std::string(bytes), decoder), t.time);
}

// Lyric events in time order, across tracks; a leading / or \ is taken as karaoke takes it.
void add_lyric_events(verse_builder& verses, const std::vector<file_text>& events,
                      name_decoder* decoder) {
    std::vector<const file_text*> ordered;
    ordered.reserve(events.size());
    for (const file_text& e : events) {
        ordered.push_back(&e);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const file_text* a, const file_text* b) { return a->time < b->time; });
    for (const file_text* e : ordered) {
        std::string_view bytes = e->bytes;
        if (is_mark(bytes)) {
            if (bytes[0] == '/') {
                verses.line_break();
            } else {
                verses.verse_end();
            }
            bytes.remove_prefix(1);
        }
        add_text(verses, midi_text(std::string(bytes), decoder), e->time);
    }
}

void keep_header(sung_words& words, std::string_view bytes, name_decoder* decoder) {
    std::vector<std::string>* list = nullptr;
    if (bytes.size() > 1 && bytes[1] == 'T') {
        list = &words.titles;
    } else if (bytes.size() > 1 && bytes[1] == 'I') {
        list = &words.information;
    }
    std::string text =
        midi_text(std::string(bytes.substr(std::min<std::size_t>(2, bytes.size()))), decoder);
    if (list != nullptr && !is_blank(text)) {
        list->push_back(std::move(text));
    }
}

void keep_text(sung_words& words, const std::string& bytes, name_decoder* decoder) {
    std::string text = midi_text(bytes, decoder);
    if (!is_blank(text)) {
        words.texts.push_back(std::move(text));
    }
}

} // namespace

sung_words read_sung_words(const std::vector<file_text>& lyric_events,
                           const std::vector<file_text>& text_events, name_decoder* decoder) {
    sung_words words;
    karaoke_track karaoke = find_karaoke_track(text_events);
    bool from_lyrics = !lyric_events.empty();
    verse_builder verses;
    bool karaoke_begun = false;
    for (const file_text& t : text_events) {
        if (is_header(t.bytes)) {
            keep_header(words, t.bytes, decoder);
        } else if (t.track != karaoke.track ||
                   (karaoke.marked && !karaoke_begun && !is_mark(t.bytes))) {
            keep_text(words, t.bytes, decoder);
        } else {
            // Where lyric events are the words, karaoke's words are the same again: left out.
            karaoke_begun = true;
            if (!from_lyrics) {
                add_karaoke_text(verses, t, karaoke, decoder);
            }
        }
    }
    if (from_lyrics) {
        add_lyric_events(verses, lyric_events, decoder);
    }
    words.verses = verses.finish();
    if (!words.verses.empty()) {
        words.from = from_lyrics ? lyrics_source::lyric_events : lyrics_source::text_events;
    }
    return words;
}

std::vector<std::string> printed_lines(const sung_words& words) {
    std::vector<std::string> lines;
    for (const sung_verse& verse : words.verses) {
        for (const sung_line& line : verse) {
            std::string text;
            for (const sung_syllable& syllable : line) {
                text += syllable.text;
            }
            lines.push_back(std::move(text));
        }
    }
    return lines;
}
