/*
 * Declares render's options on a parser, checks what the parser cannot, and writes the options out
 * again as arguments. Single values are vetted by validators while parsing; render_conflict() then
 * judges combinations and channel lists, and needs the parsed options. chosen_format() settles the
 * format from --format, the output name or the default. arguments() must produce text that
 * add_render_options() accepts, so a new option has to be added in both.
 */
#include "render_options.h"

#include "entry_selection.h"
#include "shared_options.h"

#include <CLI/CLI.hpp>

#include <cctype>

const char* const RENDER_DESCRIPTION =
    "Renders entries into audio files (WAV, FLAC, Ogg Vorbis, MP3) with FluidSynth and a "
    "SoundFont, for practice tracks and for services; ENTRY and --index select entries as "
    "extract's do.";

namespace {

// Indexed by audio_format: the casts in both directions need this order to match the
// enumeration's.
constexpr const char* FORMATS[] = {"wav", "flac", "ogg", "mp3"};

// The format a file name's extension names, in any case.
std::optional<audio_format> format_of_name(const std::string& name) {
    std::size_t dot = name.rfind('.');
    // A slash after the last dot means that the dot belongs to a folder: "mixes.v2/psalm" has no
    // extension, while "mixes.v2/psalm.FLAC" gives flac.
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) {
        return std::nullopt;
    }
    std::string extension;
    // The cast to unsigned char matters, since tolower is undefined for negative values other than
    // EOF.
    for (char c : name.substr(dot + 1)) {
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (std::size_t i = 0; i < std::size(FORMATS); ++i) {
        if (extension == FORMATS[i]) {
            return static_cast<audio_format>(i);
        }
    }
    // A second extension for Ogg audio, accepted in file names but not by --format.
    if (extension == "oga") {
        return audio_format::ogg;
    }
    return std::nullopt;
}

// A whole number from `low` to `high`, or a sentence saying so: the message that follows the
// option's name.
CLI::Validator whole_number_from(int low, int high) {
    // An empty result accepts the value; other text is the error that CLI11 reports.
    return CLI::Validator(
        [low, high](std::string& value) -> std::string {
            // At most seven characters keep std::stoi within int, and a lone "-" is turned away
            // because it would throw. With the range -12 to 12, "-12" passes, while "+5", "1.5"
            // and "13" are refused.
            bool digits = !value.empty() && value.size() <= 7 &&
                          value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) ==
                              std::string::npos &&
                          value != "-";
            if (digits) {
                int number = std::stoi(value);
                if (number >= low && number <= high) {
                    return "";
                }
            }
            return "takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + shown_argument(value) + "'";
        },
        "");
}

// Compares exactly, so "WAV" is refused here although the extension .WAV is recognised;
// chosen_format() relies on the exact spelling.
CLI::Validator one_of_the_formats() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            for (const char* format : FORMATS) {
                if (value == format) {
                    return "";
                }
            }
            return "takes wav, flac, ogg or mp3, not '" + shown_argument(value) + "'";
        },
        "");
}

// The three destinations are accepted side by side here; render_conflict() refuses more than one.
void add_output_options(CLI::App& command, render_options& options) {
    command
        .add_option("-C,--directory", options.directory,
                    "write into DIR, made with its parents if it does not exist")
        ->option_text("DIR");
    command
        .add_option("-o,--output", options.output,
                    "write the one entry chosen to FILE; its extension may give the format")
        ->option_text("FILE");
    command.add_flag("-p,--to-stdout", options.to_stdout,
                     "write the one entry chosen to standard output; no files");
    command
        .add_option("--format", options.format,
                    "wav (16-bit PCM), flac, ogg (Vorbis) or mp3 (default: wav, or -o's "
                    "extension)")
        ->option_text("FORMAT")
        ->check(one_of_the_formats());
}

void add_sound_options(CLI::App& command, render_options& options) {
    command.add_option("--rate", options.rate, "samples per second, 8000 to 96000")
        ->option_text("HZ (default: 44100)")
        ->check(whole_number_from(8000, 96000));
    command
        .add_option("--tempo", options.tempo,
                    "play at PERCENT of the written tempo, 25 to 200; the pitch stays")
        ->option_text("PERCENT (default: 100)")
        ->check(whole_number_from(25, 200));
    command
        .add_option("--transpose", options.transpose,
                    "move every note N semitones, -12 to 12; channel 10 stays")
        ->option_text("N")
        ->check(whole_number_from(-12, 12));
    command
        .add_option("--soundfont", options.soundfont,
                    "render with this SF2 or SF3 SoundFont (default: the system's General MIDI "
                    "one, found as serve finds it)")
        ->option_text("FILE");
}

void add_part_options(CLI::App& command, render_options& options) {
    // Kept as typed, with no validator: render_conflict() checks both lists through
    // parse_channel_list().
    command.add_option("--mute", options.mute, "silence these channels, counted from 1: 2,3")
        ->option_text("CH[,CH...]");
    command.add_option("--solo", options.solo, "play only these channels")
        ->option_text("CH[,CH...]");
    // The range starts at 1, so 0 cannot be typed and keeps its meaning of no channel.
    command
        .add_option("--emphasise", options.emphasise,
                    "this channel at full volume, the others at 30 % (-10.5 dB)")
        ->option_text("CH")
        ->check(whole_number_from(1, 16));
    command.add_option("--times", options.times, "play N times, a bar of rest between")
        ->option_text("N (default: 1)")
        ->check(whole_number_from(1, 8));
    command.add_flag("--count-in", options.count_in, "one bar of clicks first");
    command.add_flag("--parts", options.parts,
                     "one file per part with notes, drums excepted, that part emphasised");
}

} // namespace

void add_render_options(CLI::App& command, render_options& options) {
    add_file_option(command, options.container, true);
    add_output_options(command, options);
    add_sound_options(command, options);
    add_part_options(command, options);
    // As with --emphasise, 0 is outside the range and stands for the option not being given.
    command.add_option("-j,--jobs", options.jobs, "render N entries at once")
        ->option_text("N (default: one per core)")
        ->check(whole_number_from(1, 256));
    command.add_flag("--progress", options.progress,
                     "show progress on standard error, also off a terminal");
    command.add_flag("-v,--verbose", options.verbose, "name each file written");
    add_names_from_option(command, options.names_from);
    // Without allow_extra_args(false), a vector option would go on taking values: in "--index 3
    // Psalm", Psalm has to be left for ENTRY.
    command
        .add_option("--index", options.index_lists,
                    "the entries of these indexes, as list shows them: N or N-M, separated by "
                    "commas (3-5,9); may be given more than once")
        ->option_text("LIST")
        ->allow_extra_args(false);
    command.add_flag("-i,--ignore-case", options.ignore_case,
                     "match ENTRY without regard to case or diacritics, as find does");
    command.add_option("ENTRY", options.entries, "entry names or patterns");
}

// Order and duplicates are kept, so "3,3" gives two elements. One bad item rejects the whole list.
std::optional<std::vector<int>> parse_channel_list(const std::string& list) {
    std::vector<int> channels;
    std::size_t start = 0;
    // The bound includes the end of the text so that a trailing comma leaves an empty item, which
    // is refused: in "2," the second round starts at 2, the size. An empty list is refused in the
    // same way.
    while (start <= list.size()) {
        // Without a further comma the item runs to the end, and start then passes the size and
        // ends the loop.
        std::size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        // Two digits at most keep std::stoi in range; signs and spaces are refused too.
        if (item.empty() || item.size() > 2 ||
            item.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        int channel = std::stoi(item);
        if (channel < 1 || channel > 16) {
            return std::nullopt;
        }
        channels.push_back(channel);
        start = comma + 1;
    }
    return channels;
}

// Reports only the first conflict found, in the order of the checks below.
std::optional<std::string> render_conflict(const render_options& options) {
    // Each comparison adds 0 or 1, so the sum is the number of destinations given. None at all is
    // accepted.
    int outputs = !options.directory.empty() + !options.output.empty() + options.to_stdout;
    if (outputs > 1) {
        return std::string("give one of -C, -o and -p: each sends the audio somewhere else");
    }
    if (options.parts && (!options.output.empty() || options.to_stdout)) {
        return std::string("--parts writes one file per part: give it a folder with -C, "
                           "not -o or -p");
    }
    if (options.emphasise != 0 && !options.solo.empty()) {
        return std::string("--emphasise and --solo do not go together: --solo silences the "
                           "parts that --emphasise would keep quieter");
    }
    if (options.parts && (options.emphasise != 0 || !options.solo.empty())) {
        return std::string("--parts emphasises each part in turn: leave out --emphasise and "
                           "--solo");
    }
    // An empty string means that the option was not given, so it is skipped before the parser,
    // which would refuse it.
    for (const auto* list : {&options.mute, &options.solo}) {
        if (!list->empty() && !parse_channel_list(*list)) {
            return std::string(list == &options.mute ? "--mute" : "--solo") + " " + *list +
                   ": give channels from 1 to 16, separated by commas, as in 2,3";
        }
    }
    // Only a name that must supply the format is judged: "-o psalm.take2" is refused alone but
    // accepted with --format mp3.
    if (!options.output.empty() && options.format.empty() && !format_of_name(options.output)) {
        return "-o " + options.output +
               ": the name has no audio extension; end it in .wav, .flac, .ogg or .mp3, or "
               "give --format";
    }
    return std::nullopt;
}

audio_format chosen_format(const render_options& options) {
    // An empty format matches nothing here and falls through to the output name. An explicit one
    // wins: "-o a.ogg --format mp3" gives mp3.
    for (std::size_t i = 0; i < std::size(FORMATS); ++i) {
        if (options.format == FORMATS[i]) {
            return static_cast<audio_format>(i);
        }
    }
    // An unknown extension ends as WAV here; render_conflict() is what refuses such a name when
    // --format is absent.
    if (!options.output.empty()) {
        if (auto named = format_of_name(options.output)) {
            return *named;
        }
    }
    return audio_format::wav;
}

const char* format_extension(audio_format format) {
    // The value is used as an index unchecked, so it must be one of the enumerators.
    return FORMATS[static_cast<std::size_t>(format)];
}

std::vector<std::string> render_options::arguments() const {
    // NAME=VALUE, so that a value that begins with - stays a value.
    std::vector<std::string> args{"--file=" + container};
    // Empty text is left out, so the reading side sees the option as not given.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) {
            args.push_back(std::string(name) + "=" + value);
        }
    };
    add("--directory", directory);
    add("--output", output);
    add("--format", format);
    add("--soundfont", soundfont);
    add("--mute", mute);
    add("--solo", solo);
    add("--names-from", names_from);
    // Numbers with an ordinary default are passed even when unchanged, so both sides use the same
    // value.
    args.push_back("--rate=" + std::to_string(rate));
    args.push_back("--tempo=" + std::to_string(tempo));
    args.push_back("--transpose=" + std::to_string(transpose));
    args.push_back("--times=" + std::to_string(times));
    // Passing 0 would fail the range check on the reading side; the same holds for jobs below.
    if (emphasise != 0) {
        args.push_back("--emphasise=" + std::to_string(emphasise));
    }
    if (jobs != 0) {
        args.push_back("--jobs=" + std::to_string(jobs));
    }
    // One option for each list, in the order given, since each --index takes a single value.
    for (const std::string& list : index_lists) {
        args.push_back("--index=" + list);
    }
    // The first pair names the type that the braced ones after it take.
    for (auto [flag, name] : {std::pair{to_stdout, "-p"},
                              {count_in, "--count-in"},
                              {parts, "--parts"},
                              {progress, "--progress"},
                              {verbose, "-v"},
                              {ignore_case, "-i"}}) {
        if (flag) {
            args.push_back(name);
        }
    }
    // After --, an entry name that begins with - stays a name.
    args.push_back("--");
    args.insert(args.end(), entries.begin(), entries.end());
    return args;
}
