// hymnes-render: what hymnes render runs. Reads the container as extract does, checks each
// entry chosen as check does, and renders the sound ones with FluidSynth, -j at a time.
#include "command_line.h"
#include "inspection.h"
#include "name_encoding.h"
#include "render_jobs.h"
#include "render_options.h"
#include "rendered_entry.h"
#include "selection_options.h"
#include "soundfont_file.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// Parses the arguments as hymnes render does, with its messages; the exit status when the
// program should end now.
std::optional<int> parse(int argc, char** argv, render_options& options, const streams& io) {
    CLI::App hymnes("", "hymnes");
    use_help_formatter(hymnes, terminal_width(io.out));
    // On Windows, CLI11 would otherwise read an argument that starts with a slash as an option, so
    // such a path could not be given.
    hymnes.allow_windows_style_options(false);
    hymnes.require_subcommand(1);
    CLI::App& command = add_subcommand(hymnes, "render", RENDER_DESCRIPTION);
    add_render_options(command, options);
    // The parser requires a subcommand that the user of this program never types, so the word
    // stands in for the program's name: "-j 4" is parsed as "render -j 4".
    std::vector<std::string> args{"render"};
    args.insert(args.end(), argv + 1, argv + argc);
    if (std::optional<int> ended = parse_arguments(hymnes, args, io)) {
        return ended;
    }
    if (auto conflict = render_conflict(options)) {
        return refuse_arguments(io, "render", *conflict);
    }
    return std::nullopt;
}

// The SoundFont to render with, or nothing after saying why there is none.
std::optional<soundfont_file> choose_soundfont(const render_options& options, const streams& io) {
    if (!options.soundfont.empty()) {
        std::string error;
        // A SoundFont that was named but cannot be used ends the search: the system's own is not
        // tried in its place.
        auto given = judge_soundfont(options.soundfont, error);
        if (!given) {
            say_error(io,
                      "cannot use the SoundFont " + shown_path(options.soundfont) + ": " + error);
        }
        return given;
    }
    auto found = find_system_soundfont();
    if (!found) {
        say_error(io, std::string("no SoundFont to render with: install one with 'apt install ") +
                          SOUNDFONT_PACKAGE + "', or give one with --soundfont FILE");
    }
    return found;
}

// Where the files go: the folder -C names, made when missing; the one of -o's file; none for
// standard output. False after saying why it cannot be used.
bool prepare_output(const render_options& options, std::string& folder, const streams& io) {
    if (options.to_stdout) {
        if (is_terminal(io.out)) {
            say_error(io, "standard output is a terminal: -p writes audio; pipe it into a "
                          "player or redirect it to a file");
            return false;
        }
        // Set before the first byte goes out, since a text mode that translates line ends would
        // alter the audio.
        use_binary_mode(io.out);
        return true;
    }
    if (!options.output.empty()) {
        // The slash stays with the folder: "out/a.wav" gives "out/", "/a.wav" gives "/" rather
        // than nothing, and "a.wav" gives an empty folder, the current one. Unlike the folder of
        // -C, this one is not made when missing.
        std::size_t slash = options.output.rfind('/');
        folder = slash == std::string::npos ? "" : options.output.substr(0, slash + 1);
        return true;
    }
    folder = options.directory;
    if (folder.empty() || is_directory(folder)) {
        return true;
    }
    file_info info{};
    // is_directory has already said no, so whatever is found under this name is something other
    // than a folder.
    if (stat_path(folder, info)) {
        say_error(io, shown_path(folder) + " is a file, not a folder: give -C a folder to "
                                           "render into");
        return false;
    }
    if (!make_folders(folder)) {
        say_error(io, "cannot make the folder " + shown_path(folder) + ": " + std::strerror(errno));
        return false;
    }
    if (options.verbose) {
        say_error(io, "made the folder " + shown_path(folder));
    }
    return true;
}

// Sets up all that the jobs share, then reads the container. Every refusal before the workers
// start returns EXIT_USAGE. The order of the declarations matters: jobs refers to the synthesizer
// and points to the folder, so it must be declared after both and thus be destroyed, its threads
// joined, before either goes.
int render(const render_options& options, const streams& io) {
    std::optional<entry_selection> selection =
        parse_selection({options.entries, options.index_lists, options.ignore_case}, "render", io);
    if (!selection) {
        return EXIT_USAGE;
    }
    container_reading reading;
    if (!start_reading(options.container, options.names_from, reading, io)) {
        return EXIT_USAGE;
    }
    std::string folder_path;
    if (!prepare_output(options, folder_path, io)) {
        return EXIT_USAGE;
    }
    std::optional<soundfont_file> soundfont = choose_soundfont(options, io);
    if (!soundfont) {
        return EXIT_USAGE;
    }
    synthesizer_setup synthesizer(soundfont->path, options.rate);
    if (!synthesizer.loaded()) {
        say_error(io, "cannot use the SoundFont " + shown_path(soundfont->path) +
                          ": FluidSynth cannot load it");
        return EXIT_USAGE;
    }
    // Left null for standard output, which is how the jobs know where to write.
    std::unique_ptr<target_folder> folder;
    if (!options.to_stdout) {
        folder = std::make_unique<target_folder>(folder_path);
        if (!folder->valid()) {
            say_error(io, "cannot open the folder " + shown_path(folder_path) + ": " +
                              std::strerror(errno));
            return EXIT_USAGE;
        }
        remove_temporary_files_on_interrupt();
    }
    render_output output{chosen_format(options), folder.get(), folder_path, options.verbose};
    // hardware_concurrency may return 0 when it cannot tell. There must be at least one worker:
    // with none, the queue's limit would be 0 and the first add would wait for ever.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned workers = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : cores;
    render_jobs jobs(synthesizer, output, io, workers);
    entry_renderer renderer(options, reading.decoder.get(), reading, *selection, jobs, io);
    int status = renderer.run();
    // run returns once the last job is queued, not once it is rendered, so whether a job failed is
    // known only after this call.
    bool job_failed = jobs.finish();
    // A failed job only turns success into EXIT_PROBLEM; a status that run has already set, such
    // as EXIT_USAGE, stands.
    return status == EXIT_OK && job_failed ? EXIT_PROBLEM : status;
}

} // namespace

int main(int argc, char** argv) {
    streams io{stdout, stderr};
    render_options options;
    if (auto status = parse(argc, argv, options, io)) {
        return *status;
    }
    return render(options, io);
}
