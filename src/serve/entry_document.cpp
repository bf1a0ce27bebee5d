/*
 * Turns what was read of an entry into three documents: its record in the list, its details and
 * its piano roll. The record is a JSON object; the details reopen the text of a finished record
 * and add their own members, then the words and the notes; the roll is SVG. Details and roll go
 * through `pieces`, which passes text to the caller's sink in large chunks, and the functions that
 * return a string run the same writers with a sink that appends. Nothing is kept between calls.
 */
#include "entry_document.h"

#include "text_folding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::size_t MAX_SEARCH_WORDS_BYTES = 16384; // of each entry's record in the list
constexpr double ROLL_WIDTH = 1000;                   // the viewBox's, whatever the duration
constexpr double ROLL_ROW_HEIGHT = 4;                 // per semitone

// Rounds to whole microseconds: 1.23456789 becomes 1.234568, which %.15g then prints without a
// tail of binary digits.
double microseconds(double seconds) {
    return std::round(seconds * 1e6) / 1e6;
}

// Gives nullptr for `none`, which write_entry_details turns into JSON's null.
const char* lyrics_origin(lyrics_source source) {
    switch (source) {
    case lyrics_source::lyric_events:
        return "lyric_events";
    case lyrics_source::text_events:
        return "text_events";
    case lyrics_source::none:
        break;
    }
    return nullptr;
}

// The lines of the words, then karaoke's titles and information, then the other texts.
std::vector<std::string> searched_lines(const sung_words& words) {
    std::vector<std::string> lines = printed_lines(words);
    // The order matters to search_text, which stops at its byte limit: what comes last here is the
    // first to be lost.
    for (const auto* list : {&words.titles, &words.information, &words.texts}) {
        lines.insert(lines.end(), list->begin(), list->end());
    }
    return lines;
}

// Joins name, title and sung lines with newlines and folds the whole once, at the end. The byte
// limit therefore counts unfolded text, and it covers the lines only, not the name or the title.
std::string search_text(const entry_naming& naming, const midi_facts& facts,
                        name_decoder* decoder) {
    std::string text = naming.converted ? naming.text : naming.shown;
    if (facts.report.has_title) {
        text += "\n" + midi_text(facts.report.title, decoder);
    }
    std::string words;
    for (const std::string& line : searched_lines(facts.words)) {
        // A line goes in whole or not at all, so no character is cut in two. The first that does
        // not fit ends the list: with 16,000 bytes gathered, a line of 400 stops it, even if a
        // shorter one follows.
        if (words.size() + line.size() > MAX_SEARCH_WORDS_BYTES) {
            break;
        }
        words += "\n" + line;
    }
    return fold_for_search(text + words);
}

nlohmann::ordered_json parts_json(const std::vector<midi_part>& parts) {
    // Made an array explicitly: a default JSON value is null, and an entry without parts is to
    // give [].
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const midi_part& p : parts) {
        list.push_back({{"channel", p.channel},
                        {"program", p.program},
                        {"instrument", p.instrument},
                        {"tracks", p.tracks},
                        {"notes", p.notes}});
    }
    return list;
}

nlohmann::ordered_json timed_texts(const std::vector<timed_text>& texts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const timed_text& t : texts) {
        // As `list` is an array, these two pairs become one object with the members in this order,
        // not two items.
        list.push_back({{"time", microseconds(t.time)}, {"text", t.text}});
    }
    return list;
}

// Text gathered into pieces of about PIECE_SIZE bytes for a sink.
class pieces {
  public:
    // A threshold, not a maximum: with 65,000 bytes gathered, a text of 10,000 more goes out as
    // one piece of 75,000.
    static constexpr std::size_t PIECE_SIZE = 64 * 1024;
    explicit pieces(const text_sink& sink) : sink_(sink) {}
    // Sends what is left below the threshold. The writers rely on this for the end of their
    // document, so the sink must still be there when the object goes out of scope.
    ~pieces() { flush(); }
    // A copy would hold the same unsent text and send it a second time.
    pieces(const pieces&) = delete;
    pieces& operator=(const pieces&) = delete;

    pieces& operator+=(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= PIECE_SIZE) {
            flush();
        }
        return *this;
    }
    pieces& operator+=(char c) { return *this += std::string_view(&c, 1); }
    void flush() {
        if (!buffer_.empty()) {
            // The sink sees a view of buffer_, which is emptied right after, so it must use or
            // copy the text before it returns.
            sink_(buffer_);
            buffer_.clear();
        }
    }

  private:
    const text_sink& sink_;
    std::string buffer_;
};

std::string collected(const std::function<void(const text_sink&)>& write) {
    std::string text;
    // The `pieces` inside the writer is destroyed before `write` returns, so `text` is complete by
    // the next line.
    write([&text](std::string_view piece) { text += piece; });
    return text;
}

// The notes as a JSON array, written as text.
void append_notes(pieces& out, const std::vector<midi_note>& notes) {
    out += '[';
    // Room for the longest item: 64 characters of names and punctuation, two numbers of up to 22
    // and four ints of up to 11 make 152, and the final null.
    char item[192];
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const midi_note& n = notes[i];
        std::snprintf(item, sizeof item,
                      "%s{\"start\":%.15g,\"duration\":%.15g,\"pitch\":%d,\"velocity\":%d,"
                      "\"track\":%d,\"channel\":%d}",
                      i == 0 ? "" : ",", microseconds(n.start), microseconds(n.duration), n.pitch,
                      n.velocity, n.track, n.channel);
        out += item;
    }
    out += ']';
}

// The words as a JSON array of verses of lines of syllables, written as text: a crafted file
// has some 100,000 syllables, which a document would hold in tens of megabytes.
void append_words(pieces& out, const std::vector<sung_verse>& verses) {
    // Holds only the end of a syllable: 8 characters before the number, up to 22 of it, the brace
    // and the final null make 32. The syllable's text, of any length, never passes through it.
    char time[32];
    out += '[';
    for (std::size_t v = 0; v < verses.size(); ++v) {
        // Two lines of one syllable each in a single verse come out as [[[{...}],[{...}]]]; a
        // verse without lines is [].
        out += v == 0 ? "[" : ",[";
        for (std::size_t l = 0; l < verses[v].size(); ++l) {
            out += l == 0 ? "[" : ",[";
            for (std::size_t i = 0; i < verses[v][l].size(); ++i) {
                const sung_syllable& syllable = verses[v][l][i];
                out += i == 0 ? "{\"text\":" : ",{\"text\":";
                out += json_text(syllable.text);
                std::snprintf(time, sizeof time, ",\"time\":%.15g}", microseconds(syllable.time));
                out += time;
            }
            out += ']';
        }
        out += ']';
    }
    out += ']';
}

} // namespace

nlohmann::ordered_json entry_summary(const scanned_entry& entry, const entry_naming& naming,
                                     const midi_facts& facts, const std::vector<finding>& findings,
                                     name_decoder* decoder) {
    nlohmann::ordered_json item = entry_json(entry, naming);
    item["midi"] = midi_json(facts.report, decoder);
    item["problems"] = findings_json(findings);
    item["search_text"] = search_text(naming, facts, decoder);
    return item;
}

// The smaller members are gathered as a JSON object first, so the sink gets nothing until that is
// complete; the words and notes are then written straight to it.
void write_entry_details(const std::string& summary, const midi_facts& facts,
                         const text_sink& sink) {
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    details["lyrics"] = facts.lyrics;
    const char* origin = lyrics_origin(facts.lyrics_from);
    // The test keeps a null pointer from being read as a C string; nullptr itself converts to
    // JSON's null.
    details["lyrics_from"] = origin != nullptr ? nlohmann::ordered_json(origin) : nullptr;
    details["lyrics_cut"] = facts.lyrics_cut;
    details["note_count"] = facts.note_count;
    details["notes_cut"] = facts.notes_cut();
    nlohmann::ordered_json tempos = nlohmann::ordered_json::array();
    for (const midi_tempo& t : facts.tempos) {
        // Tempos keep three decimals: 119.99976 becomes 120.
        tempos.push_back({{"time", microseconds(t.time)}, {"bpm", std::round(t.bpm * 1e3) / 1e3}});
    }
    details["tempos"] = tempos;
    details["time_signatures"] = timed_texts(facts.time_signatures);
    details["key_signatures"] = timed_texts(facts.key_signatures);
    nlohmann::ordered_json instruments = nlohmann::ordered_json::array();
    for (const midi_instrument& i : facts.instruments) {
        instruments.push_back({{"channel", i.channel}, {"program", i.program}, {"name", i.name}});
    }
    details["instruments"] = instruments;
    const char* words_origin = lyrics_origin(facts.words.from);
    details["words_from"] =
        words_origin != nullptr ? nlohmann::ordered_json(words_origin) : nullptr;
    details["words_cut"] = facts.words_cut;
    details["titles"] = facts.words.titles;
    details["information"] = facts.words.information;
    details["texts"] = facts.words.texts;
    details["parts"] = parts_json(facts.parts);
    // The summary's object, opened again: its members, then these, then the words and the
    // notes.
    std::string_view opened = std::string_view(summary).substr(0, summary.rfind('}'));
    // Both objects lose braces to become one: {"a":1} and {"b":2} give {"a":1 then ,"b":2 then
    // ,"words":. `added` always has members, so the comma before "words" is always right.
    std::string added = json_text(details);
    // A summary of {} leaves only the brace, after which a comma would be invalid JSON.
    bool has_members = opened.find_first_not_of(" \t\r\n{") != std::string_view::npos;
    pieces text(sink);
    text += opened;
    text += (has_members ? "," : "") + added.substr(1, added.size() - 2) + ",\"words\":";
    append_words(text, facts.words.verses);
    text += ",\"notes\":";
    append_notes(text, facts.notes);
    text += "}";
}

std::string entry_details(const std::string& summary, const midi_facts& facts) {
    return collected([&](const text_sink& sink) { write_entry_details(summary, facts, sink); });
}

// Goes through the notes twice, because the viewBox at the top needs the pitch range and the end
// time before the first rectangle is written.
void write_piano_roll_svg(const midi_facts& facts, const text_sink& sink) {
    static const char* const COLOURS[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                          "#9467bd", "#8c564b", "#e377c2", "#17becf",
                                          "#bcbd22", "#7f7f7f", "#393b79", "#637939"};
    // Both start at the far end of the MIDI range, so that the first note sets them both.
    int lowest = 127;
    int highest = 0;
    double end = 0;
    for (const midi_note& n : facts.notes) {
        lowest = std::min(lowest, n.pitch);
        highest = std::max(highest, n.pitch);
        end = std::max(end, n.start + n.duration);
    }
    if (facts.notes.empty()) {
        // Without notes the range would be upside down; one empty row at pitch 60 gives a height
        // of 4.
        lowest = highest = 60;
    }
    // Both end pitches have a row: 60 to 72 is 13 rows, a height of 52.
    double height = (highest - lowest + 1) * ROLL_ROW_HEIGHT;
    // Units per second: an end at 200 s gives 5, so a note at 10 s lasting 2 s has x 50 and width
    // 10. An end of 0 would divide by zero.
    double scale = end > 0 ? ROLL_WIDTH / end : 0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %g %g\" "
                  "preserveAspectRatio=\"none\" data-lowest-pitch=\"%d\" "
                  "data-seconds=\"%.6f\">\n",
                  ROLL_WIDTH, height, lowest, end);
    pieces svg(sink);
    svg += line;
    for (const midi_note& n : facts.notes) {
        // The shortest notes stay visible.
        double width = std::max(n.duration * scale, 0.5);
        // SVG's y grows downwards, so the highest pitch is at 0; below a highest of 72, pitch 60
        // is at 48. Colours repeat after 12 tracks: track 13 has that of track 1.
        std::snprintf(line, sizeof line,
                      "<rect class=\"note\" x=\"%.3f\" y=\"%g\" width=\"%.3f\" height=\"%g\" "
                      "fill=\"%s\"/>\n",
                      n.start * scale, (highest - n.pitch) * ROLL_ROW_HEIGHT, width,
                      ROLL_ROW_HEIGHT, COLOURS[static_cast<std::size_t>(n.track) % 12]);
        svg += line;
    }
    svg += "</svg>\n";
}

std::string piano_roll_svg(const midi_facts& facts) {
    return collected([&](const text_sink& sink) { write_piano_roll_svg(facts, sink); });
}
