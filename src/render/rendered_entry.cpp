/*
 * Walks the container and turns each chosen MIDI entry into render jobs. run selects an entry and
 * reads it, sound decides whether it can be rendered, and queue makes one job of it, or one for
 * each part, with job_for filling in the names and settings. The jobs run on other threads, so
 * messages are written here under the lock from hold_messages. That lock must be released before a
 * call that takes it again, and before adding a job, since a full queue empties only through
 * workers that may be waiting for the same lock.
 */
#include "rendered_entry.h"

#include "progress.h"
#include "selection_options.h"
#include "target_name.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

// Channels are counted from 1 in the facts and the options, but from 0 in the render settings,
// hence the "- 1" wherever one becomes the other.
constexpr int PERCUSSION_CHANNEL = 10;
// What one render takes at most, whatever a crafted file asks: FluidSynth holds the whole
// file and its events in memory, and a render takes time in the length of its audio.
constexpr std::int32_t LARGEST_PAYLOAD = 16 * 1024 * 1024;

// The settings every render of the run shares.
render_settings settings_of(const render_options& options) {
    render_settings settings;
    settings.rate = options.rate;
    // A percentage becomes a factor: 150 gives 1.5.
    settings.tempo = options.tempo / 100.0;
    settings.transpose = options.transpose;
    settings.times = options.times;
    settings.count_in = options.count_in;
    settings.emphasised = options.emphasise - 1;
    // Channels must lie in 1 to 16, as set throws on a position outside the bitset. A list that
    // does not parse counts as empty.
    for (int channel : parse_channel_list(options.mute).value_or(std::vector<int>{})) {
        settings.muted.set(static_cast<std::size_t>(channel - 1));
    }
    // Without this test an empty solo list would mute all 16 channels. Solo adds to mute and does
    // not override it: muting 3 with solo 3 and 4 leaves only channel 4 sounding.
    if (!options.solo.empty()) {
        std::bitset<16> solo;
        for (int channel : parse_channel_list(options.solo).value_or(std::vector<int>{})) {
            solo.set(static_cast<std::size_t>(channel - 1));
        }
        settings.muted |= ~solo;
    }
    return settings;
}

// A part's label as a file name takes it: no folder separators.
std::string without_separators(std::string label) {
    // A label such as "Soprano/Alto" would otherwise name a file inside a folder "Soprano"; it
    // becomes "Soprano-Alto".
    std::replace(label.begin(), label.end(), '/', '-');
    std::replace(label.begin(), label.end(), '\\', '-');
    return label;
}

} // namespace

// Makes one part for each channel that has notes, drums aside, in channel order because the map is
// sorted. The label is the first of these that exists: the name of the channel's only track, its
// first listed instrument, the name of program 0.
std::vector<piece_part> parts_of(const midi_facts& facts) {
    std::map<int, std::set<int>> tracks; // the tracks that hold each channel's notes
    for (const midi_note& note : facts.notes) {
        if (note.channel != PERCUSSION_CHANNEL) {
            tracks[note.channel].insert(note.track);
        }
    }
    std::vector<piece_part> parts;
    for (const auto& [channel, holders] : tracks) {
        piece_part part{channel, general_midi_name(0)};
        auto instrument = std::find_if(
            facts.instruments.begin(), facts.instruments.end(),
            [channel = channel](const midi_instrument& i) { return i.channel == channel; });
        if (instrument != facts.instruments.end()) {
            part.label = instrument->name;
        }
        // Tracks are counted from 1, and a negative number turns huge in the cast and fails the
        // range test. The name is used only when one track holds all of the channel's notes: with
        // notes in tracks 2 and 3, neither name would describe the part.
        auto track = static_cast<std::size_t>(*holders.begin());
        if (holders.size() == 1 && track >= 1 && track <= facts.track_names.size() &&
            !facts.track_names[track - 1].empty()) {
            part.label = facts.track_names[track - 1];
        }
        parts.push_back(part);
    }
    return parts;
}

piece_timing timing_of(const midi_facts& facts) {
    piece_timing timing;
    // In the other cases last_note_off stays unset, which differs from an end at 0 seconds.
    if (!facts.notes_cut() && !facts.notes.empty()) {
        double last = 0;
        for (const midi_note& note : facts.notes) {
            // The note that starts last need not end last: one from 10 lasting 5 seconds outlasts
            // one from 12 lasting 1.
            last = std::max(last, note.start + note.duration);
        }
        timing.last_note_off = last;
    }
    // Only a tempo set at time 0 governs the opening; until a later one arrives, MIDI's default of
    // 120 holds.
    double bpm =
        !facts.tempos.empty() && facts.tempos.front().time == 0 ? facts.tempos.front().bpm : 120.0;
    int denominator = 4;
    if (!facts.time_signatures.empty() && facts.time_signatures.front().time == 0) {
        const std::string& text = facts.time_signatures.front().text; // "3/4"
        std::size_t slash = text.find('/');
        if (slash != std::string::npos) {
            // atoi gives 0 for text that is no number, and the clamp lifts it to 1, so the
            // division below never meets a zero denominator.
            timing.beats_in_bar = std::clamp(std::atoi(text.c_str()), 1, 32);
            denominator = std::clamp(std::atoi(text.c_str() + slash + 1), 1, 64);
        }
    }
    // The tempo counts quarter notes, the beat is the signature's own: at 120, a beat lasts 0.5
    // seconds in 4/4 and 0.25 in 6/8.
    timing.beat_seconds = 60.0 / bpm * 4.0 / denominator;
    return timing;
}

std::optional<std::string> rendered_name(const std::string& target, const piece_part* part,
                                         audio_format format) {
    // The target must end in a four-character extension, which is cut unchecked. "Psalm 23.mid"
    // with part 2, "Organ", becomes "Psalm 23 (part 2, Organ)" plus the format's extension.
    std::string name = target.substr(0, target.size() - 4); // less ".mid"
    if (part != nullptr) {
        name += " (part " + std::to_string(part->channel) + ", " + without_separators(part->label) +
                ")";
    }
    name += std::string(".") + format_extension(format);
    // Checked on the finished name, because the label comes from the MIDI data and lengthens it. A
    // name that does not pass is refused, not shortened.
    if (!target_name_is_allowed(name.c_str()) ||
        longest_component(name, windows_rules_apply()) > LONGEST_FILE_NAME) {
        return std::nullopt;
    }
    return name;
}

entry_renderer::entry_renderer(const render_options& options, name_decoder* decoder,
                               container_reading& reading, entry_selection& selection,
                               render_jobs& jobs, const streams& io)
    : options_(options), decoder_(decoder), reading_(reading), selection_(selection), jobs_(jobs),
      io_(io), settings_(settings_of(options)), format_(chosen_format(options)),
      single_(!options.output.empty() || options.to_stdout) {}

// Whether the entry can be rendered; else says why, in check's words.
bool entry_renderer::sound(const entry_reader& reader, const entry_report& report) {
    // Held until the method returns, so the caller must not hold it already.
    auto hold = jobs_.hold_messages();
    bool damaged = false;
    std::string label = entry_label(reader.entry(), reader.naming());
    for (const finding& f : report.findings) {
        // Standard output and -o make no file of the entry's name.
        bool about_the_name = f.code.compare(0, 5, "name_") == 0;
        if (f.error && !(single_ && about_the_name)) {
            say_error(io_, label + ": " + f.message);
            damaged = true;
        }
    }
    // Said only when no finding was reported above, so that an entry is not given two reasons.
    if (!report.midi.has_header && !damaged) {
        say_error(io_, label + ": not a MIDI file");
        damaged = true;
    }
    piece_timing timing = timing_of(report.facts);
    // The length as it will be played: 600 seconds at a tempo of 1.5, twice over, make 800. An
    // unknown end counts as 0.
    double seconds = timing.last_note_off.value_or(0) / settings_.tempo * settings_.times;
    if (!damaged && seconds > LONGEST_RENDER_SECONDS) {
        say_error(io_, label + ": it plays for " + std::to_string(std::lround(seconds / 3600)) +
                           " hours: render makes files of up to " +
                           std::to_string(std::lround(LONGEST_RENDER_SECONDS / 3600)) + " hours");
        damaged = true;
    }
    failed_ = failed_ || damaged;
    return !damaged;
}

// Fills in everything but the MIDI bytes, which queue adds. Returns nothing, after a message, when
// no file name can be made; it may take the message lock, so the caller must not hold it.
std::optional<render_job> entry_renderer::job_for(const entry_reader& reader,
                                                  const midi_facts& facts, const piece_part* part) {
    render_job job;
    job.timing = timing_of(facts);
    job.settings = settings_;
    job.label = entry_label(reader.entry(), reader.naming());
    if (part != nullptr) {
        // A part's own channel replaces the one from --emphasise; the muted channels stay as the
        // options set them.
        job.settings.emphasised = part->channel - 1;
    }
    if (options_.to_stdout) {
        job.shown = "standard output";
        return job;
    }
    if (!options_.output.empty()) {
        // Only the last component: main has already opened the folder in front of it, so
        // "out/a.wav" leaves "a.wav".
        std::size_t slash = options_.output.rfind('/');
        job.target =
            slash == std::string::npos ? options_.output : options_.output.substr(slash + 1);
        job.shown = shown_path(options_.output);
        return job;
    }
    std::optional<std::string> name = reader.naming().target
                                          ? rendered_name(*reader.naming().target, part, format_)
                                          : std::nullopt;
    if (!name) {
        auto hold = jobs_.hold_messages();
        say_error(io_, job.label + ": no file can be named after it here" +
                           (part != nullptr ? " and its part " + std::to_string(part->channel)
                                            : std::string()));
        failed_ = true;
        return std::nullopt;
    }
    job.target = *name;
    job.shown = shown_path(options_.directory.empty() ? *name : options_.directory + "/" + *name);
    return job;
}

void entry_renderer::queue(const entry_reader& reader, const entry_report& report,
                           std::string midi) {
    // Shared, not copied: all parts of an entry read the same bytes, which are freed with the last
    // job that holds them.
    auto bytes = std::make_shared<const std::string>(std::move(midi));
    if (!options_.parts) {
        if (auto job = job_for(reader, report.facts, nullptr)) {
            job->midi = bytes;
            if (single_) {
                // Kept back because a second chosen entry may still turn up, and run must be able
                // to refuse that before any audio is written.
                held_ = std::move(*job);
            } else {
                jobs_.add(std::move(*job));
            }
        }
        return;
    }
    std::vector<piece_part> parts = parts_of(report.facts);
    if (parts.empty()) {
        // Released at the end of this block. The warning leaves failed_ alone, so an entry without
        // parts does not change the exit status.
        auto hold = jobs_.hold_messages();
        say_warning(io_, entry_label(reader.entry(), reader.naming()) +
                             ": no part has notes, drums aside: no file written");
    }
    for (const piece_part& part : parts) {
        // A part that cannot be named is passed over, and the others are still rendered.
        if (auto job = job_for(reader, report.facts, &part)) {
            job->midi = bytes;
            jobs_.add(std::move(*job));
        }
    }
}

int entry_renderer::run() {
    container_scan& scan = *reading_.scan;
    entry_reader reader(scan, decoder_);
    std::uint64_t entry_count = 0;
    progress_meter progress(io_.err,
                            options_.progress ? progress_setting::on : progress_setting::automatic,
                            scan.size());
    while (reader.next_entry()) {
        // Counts the entries passed over too; tell_misses needs it at the end.
        entry_count = reader.entry().index;
        if (!selection_.everything() &&
            !selection_.choose(reader.entry().index,
                               names_to_match(reader.entry().name, decoder_))) {
            reader.skip();
            continue;
        }
        auto hold = jobs_.hold_messages();
        // Counted before the entry is judged, so a second choice is refused even when the first
        // was damaged. Returning here drops the job in held_ unrendered.
        if (single_ && ++chosen_ > 1) {
            return refuse_arguments(io_, "render",
                                    std::string(options_.to_stdout ? "-p" : "-o") +
                                        " takes one entry, and more than one is chosen: name "
                                        "one entry, or render into a folder with -C");
        }
        progress.set_entry(reader.naming().text);
        // Tested on the stated length before any of the payload is read into memory. Exactly 16
        // MiB, 16777216 bytes, is still accepted.
        if (reader.entry().length > LARGEST_PAYLOAD) {
            say_error(io_, entry_label(reader.entry(), reader.naming()) + ": " +
                               std::to_string(reader.entry().length) +
                               " bytes: render reads MIDI files of up to 16 MiB");
            failed_ = true;
            reader.skip();
            continue;
        }
        hold.unlock(); // while the payload is read
        std::string midi;
        facts_options wanted;
        entry_report report =
            reader.read_facts(wanted, [&midi](const unsigned char* block, std::size_t size) {
                // The bytes are gathered while the facts are read, so one pass over the payload
                // serves both.
                midi.append(reinterpret_cast<const char*>(block), size);
            });
        hold.lock();
        progress.update(scan.offset());
        // sound and queue take this lock themselves and would wait for ever if it were still held.
        hold.unlock();
        if (sound(reader, report)) {
            queue(reader, report, std::move(midi));
        }
    }
    auto hold = jobs_.hold_messages();
    if (scan.cut_off()) {
        // The entries read before the cut keep their jobs; only the exit status changes.
        say_error(io_, cut_off_finding(*scan.cut_off()).message);
        failed_ = true;
    }
    // A job in held_ is dropped here, while those already queued still run until main calls
    // finish.
    if (told_read_error(scan, options_.container, io_)) {
        return EXIT_USAGE;
    }
    // The call stands on the left of || so that the misses are reported even when something has
    // failed before.
    failed_ = tell_misses(selection_, entry_count, options_.container, io_) || failed_;
    hold.unlock();
    // The whole container has been read and at most one entry was chosen, so the single output can
    // now be written, even if a problem elsewhere set failed_.
    if (held_) {
        jobs_.add(std::move(*held_));
    }
    return failed_ ? EXIT_PROBLEM : EXIT_OK;
}
