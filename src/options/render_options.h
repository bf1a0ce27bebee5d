// The options of hymnes render, which both hymnes and the render program hymnes-render read:
// hymnes checks them and hands them on, hymnes-render acts on them.
#ifndef HYMNES_RENDER_OPTIONS_H
#define HYMNES_RENDER_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

enum class audio_format { wav, flac, ogg, mp3 };

struct render_options {
    std::string container;
    std::vector<std::string> entries;
    std::vector<std::string> index_lists;
    bool ignore_case = false; // -i: ENTRY folded, as hymnes's other commands take it
    std::string names_from;
    std::string directory;
    std::string output; // -o FILE
    bool to_stdout = false;
    std::string format; // empty: from -o's extension, else wav
    int rate = 44100;
    int tempo = 100; // percent
    int transpose = 0;
    std::string soundfont;
    std::string mute; // channel lists, as typed: "2,3"
    std::string solo;
    int emphasise = 0; // a channel from 1; 0 for none
    int times = 1;
    bool count_in = false;
    bool parts = false;
    int jobs = 0; // 0: one per core
    bool progress = false;
    bool verbose = false;

    // The arguments that give these options again.
    std::vector<std::string> arguments() const;
};

// What hymnes render says of itself in the help.
extern const char* const RENDER_DESCRIPTION;

void add_render_options(CLI::App& command, render_options& options);

// What makes no sense together or alone, beyond each value's own range, as a sentence for a
// usage error; nothing when the options fit.
std::optional<std::string> render_conflict(const render_options& options);

// The channels of a --mute or --solo list, "2,10", each 1 to 16; nothing for another form.
std::optional<std::vector<int>> parse_channel_list(const std::string& list);

// The format asked for: --format, else -o's extension where it names one, else WAV.
audio_format chosen_format(const render_options& options);
// "wav", "flac", "ogg", "mp3": the format's file name extension.
const char* format_extension(audio_format format);

#endif
