// hymnes render end to end: the built hymnes renders with a SoundFont made here, of one sine
// sample, and the audio is read back with libsndfile and looked at through a Goertzel filter.
// The Windows build has no render, and says so.
#include "hymnes_fixture.h"

#if defined(_WIN32)

namespace {

// The folder given with -C must not exist afterwards, so the refusal has to come before the
// command creates anything. Status 2 is also what the Linux tests expect of a usage error.
TEST_F(Hymnes, RenderSaysThatThisBuildHasNone) {
    put("carte.hymnes", entry("Amen", AMEN));
    run_result result = hymnes({"render", "-C", "out"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "hymnes: this build of hymnes has no render; it is available on Linux\n");
    EXPECT_FALSE(fs::exists(work / "out"));
}

} // namespace

#else

#include "soundfont_builder.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// chord() writes this into the file header, so the deltas of 960 in the tests below are one second
// each.
constexpr int DIVISION = 480; // at 120 quarter notes a minute: 960 ticks a second

// Channels count from 1 here, as on the command line, and from 0 in the status byte: channel 10
// gives 0x90 | 9 = 0x99. Key and velocity must stay below 128, since a byte with its high bit set
// would be read as a new status.
std::string note_on(int channel, int key, int velocity = 100, std::uint32_t delta = 0) {
    return variable_length(delta) + static_cast<char>(0x90 | (channel - 1)) +
           static_cast<char>(key) + static_cast<char>(velocity);
}
// The last byte is the release velocity. It is added as a char because the string literal "\0"
// would append nothing.
std::string note_off(int channel, int key, std::uint32_t delta = 0) {
    return variable_length(delta) + static_cast<char>(0x80 | (channel - 1)) +
           static_cast<char>(key) + '\0';
}
// A program change has one data byte, not two. The number counts from 0, so 19 is the instrument
// that the parts test finds as Church Organ.
std::string program(int channel, int number) {
    return std::string(1, '\0') + static_cast<char>(0xC0 | (channel - 1)) +
           static_cast<char>(number);
}

// Notes on several channels at once, from the start, for `seconds` at 120 a minute.
std::string chord(const std::vector<std::pair<int, int>>& channel_keys, double seconds = 1.0,
                  int velocity = 100) {
    std::string events = tempo(0, 500000);
    for (auto [channel, key] : channel_keys) {
        events += note_on(channel, key, velocity);
    }
    // Two quarter notes pass in a second at this tempo: 1.0 s gives 1.0 * 2 * 480 = 960 ticks. The
    // cast drops any fraction of a tick.
    auto ticks = static_cast<std::uint32_t>(seconds * 2 * DIVISION);
    bool first = true;
    // A delta counts from the event before it, so the first note-off alone carries the wait and
    // the others follow with 0. With `ticks` on each, the second note would end at 2 s and the
    // third at 3 s.
    for (auto [channel, key] : channel_keys) {
        events += note_off(channel, key, first ? ticks : 0);
        first = false;
    }
    return header(0, 1, DIVISION) + track(events + end_of_track());
}

// Holds frames * channels values in `samples`, so the left channel of frame i is at i * channels,
// which is how level_at and sounding_seconds index it.
struct audio {
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    std::vector<float> samples; // interleaved
    double seconds() const { return static_cast<double>(frames) / rate; }
};

audio read_audio(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    audio sound;
    if (file == nullptr) {
        // The null handle asks libsndfile for the error of the open that has just failed.
        // ADD_FAILURE is used because a fatal assertion needs a function that returns void, so the
        // test goes on with an audio of no frames.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return sound;
    }
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    // A streamed FLAC header gives no length: read to the end.
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t got = 0;
    // The call counts frames, not floats: 4096 stereo frames fill 8192 floats, hence got *
    // channels when appending. A short block adds just what was read, and 0 ends the loop.
    while ((got = sf_readf_float(file, block.data(), 4096)) > 0) {
        sound.samples.insert(sound.samples.end(), block.begin(),
                             block.begin() + got * info.channels);
        sound.frames += got;
    }
    sf_close(file);
    return sound;
}

// The level in dB of `hz` in the left channel between two times, by a Goertzel filter.
double level_at(const audio& sound, double hz, double from, double to) {
    // Times become frame numbers, with the end held to the last frame: 0.2 to 0.9 s at 44100 is
    // about frames 8820 to 39690. The span must not be empty, because the amplitude is divided by
    // its length.
    auto first = static_cast<std::int64_t>(from * sound.rate);
    auto last = std::min(sound.frames, static_cast<std::int64_t>(to * sound.rate));
    // acos(-1) is pi, so this is twice the cosine of the angle `hz` turns through in one sample.
    // No rounding to a transform's bins takes place, and a frequency such as 659.26 can be asked
    // for directly.
    double coefficient = 2 * std::cos(2 * std::acos(-1.0) * hz / sound.rate);
    double s1 = 0, s2 = 0;
    for (std::int64_t i = first; i < last; ++i) {
        double s0 =
            sound.samples[static_cast<std::size_t>(i * sound.channels)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A sine of amplitude A over n samples leaves a power near (A * n / 2) squared, so this gives
    // A back, and a full-scale sine reads about 0 dB. The max keeps a power that rounding made
    // slightly negative out of the root.
    double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(last - first);
    // The small term keeps the logarithm finite: silence reads as -240 dB.
    return 20 * std::log10(amplitude + 1e-12);
}

// The strongest frequency between `low` and `high`, in steps of a quarter hertz.
double strongest_frequency(const audio& sound, double low, double high, double from, double to) {
    // The starting level lies far under the -240 dB floor of level_at, so the first frequency
    // tried is taken, and a tie keeps the lower one. A step of 0.25 Hz is about one cent at 440
    // Hz, fine enough for the 30 cents the tests allow.
    double best = low, best_level = -1e9;
    for (double hz = low; hz <= high; hz += 0.25) {
        double level = level_at(sound, hz, from, to);
        if (level > best_level) {
            best = hz;
            best_level = level;
        }
    }
    return best;
}

// Looks at both channels, unlike level_at, and returns a linear value in which 1.0 is full scale.
double peak(const audio& sound) {
    double most = 0;
    for (float sample : sound.samples) {
        most = std::max(most, static_cast<double>(std::fabs(sample)));
    }
    return most;
}

// The time from the first to the last moment the sound is within 40 dB of its peak.
double sounding_seconds(const audio& sound) {
    // A hundredth of the amplitude is 40 dB less. In silence no sample exceeds the threshold, both
    // marks stay at -1 and the result is 0.
    double threshold = peak(sound) / 100;
    std::int64_t first = -1, last = -1;
    for (std::int64_t i = 0; i < sound.frames; ++i) {
        if (std::fabs(sound.samples[static_cast<std::size_t>(i * sound.channels)]) > threshold) {
            // The first mark is set once while the last one moves on, so silence between two
            // passes counts as part of the sounding time.
            first = first < 0 ? i : first;
            last = i;
        }
    }
    return static_cast<double>(last - first) / sound.rate;
}

// An octave is 1200 cents and a semitone 100. The sign is negative when `hz` is the lower, so
// callers take the absolute value.
double cents(double hz, double reference) {
    return 1200 * std::log2(hz / reference);
}

class Render : public Hymnes {
  protected:
    // GoogleTest calls the most derived SetUp alone, so the base's has to be called by hand, and
    // before put() uses the fixture.
    void SetUp() override {
        Hymnes::SetUp();
        put("sine.sf2", soundfont_builder::sine_soundfont());
    }
    run_result render(std::vector<std::string> args) {
        args.insert(args.begin(), {"render", "--soundfont", "sine.sf2"});
        return hymnes(args);
    }
    // Renders the one entry of `midi` to `file`, with these options.
    audio rendered(const std::string& midi, const std::string& file,
                   std::vector<std::string> args = {}) {
        put("carte.hymnes", entry("Hymn", midi));
        args.insert(args.end(), {"-o", file});
        run_result result = render(args);
        // A failed render does not end the helper. If it left no file, read_audio adds a second
        // failure with the path.
        EXPECT_EQ(result.status, 0) << result.err;
        return read_audio(work / file);
    }
};

TEST_F(Render, ANoteSoundsAtItsPitchAndTransposesButChannelTenStays) {
    // A4 on channel 1, the same sample as A3 (220 Hz) on channel 10.
    std::string midi = chord({{1, 69}, {10, 57}});
    audio plain = rendered(midi, "plain.wav");
    EXPECT_EQ(plain.rate, 44100);
    // The window from 0.2 to 0.9 s lies inside the one-second note, away from its start and
    // release. 30 cents is under a third of a semitone, so a neighbouring key would fail.
    EXPECT_LT(std::fabs(cents(strongest_frequency(plain, 400, 480, 0.2, 0.9), 440)), 30);
    EXPECT_LT(std::fabs(cents(strongest_frequency(plain, 200, 240, 0.2, 0.9), 220)), 30);

    audio moved = rendered(midi, "moved.wav", {"--transpose", "12"});
    EXPECT_LT(std::fabs(cents(strongest_frequency(moved, 840, 920, 0.2, 0.9), 880)), 30);
    // This catches two mistakes at once: 440 Hz would be strong if channel 1 had stayed, and also
    // if channel 10 had moved up from 220 Hz.
    EXPECT_LT(level_at(moved, 440, 0.2, 0.9), level_at(moved, 880, 0.2, 0.9) - 30);
    EXPECT_NEAR(level_at(moved, 220, 0.2, 0.9), level_at(plain, 220, 0.2, 0.9), 1.0);
}

TEST_F(Render, HalfTempoDoublesTheNotesAndTheFileEndsSoonAfterTheLastNoteOff) {
    std::string midi = chord({{1, 69}}, 1.0);
    audio plain = rendered(midi, "plain.wav");
    audio slow = rendered(midi, "slow.wav", {"--tempo", "50"});
    // The release tail is the same in both: the difference is the note's own second.
    EXPECT_NEAR(sounding_seconds(slow) - sounding_seconds(plain), 1.0, 0.05);
    EXPECT_GT(plain.seconds(), 1.0);
    EXPECT_LE(plain.seconds(), 1.0 + 3.0);
    EXPECT_LE(slow.seconds(), 2.0 + 3.0);
    // Not seconds of silence either: the quiet release ends it.
    EXPECT_LT(plain.seconds(), 2.0);
}

TEST_F(Render, MuteSoloAndEmphasiseSetThePartsLevels) {
    // A4 on channel 1, E5 (659.26 Hz) on channel 2, at the same velocity.
    std::string midi = chord({{1, 69}, {2, 76}});
    struct row {
        std::vector<std::string> args;
        double a_over_e; // the least dB by which A4 stands over E5; negative: under it
    };
    for (const row& r : std::vector<row>{{{"--mute", "2"}, 40},
                                         {{"--solo", "2"}, -40},
                                         {{"--emphasise", "1"}, 6},
                                         {{"--emphasise", "2"}, -6}}) {
        audio sound = rendered(midi, "parts.wav", r.args);
        double difference = level_at(sound, 440, 0.2, 0.9) - level_at(sound, 659.26, 0.2, 0.9);
        // The sign chooses the comparison: 40 asks for at least 40 dB in favour of A4, and -40 for
        // at most -40, which puts E5 as far ahead.
        if (r.a_over_e > 0) {
            EXPECT_GE(difference, r.a_over_e) << r.args[0] << " " << r.args[1];
        } else {
            EXPECT_LE(difference, r.a_over_e) << r.args[0] << " " << r.args[1];
        }
    }
    // A General MIDI reset at the start, as many files have, keeps the emphasis.
    std::string reset = std::string("\x00\xf0\x05\x7e\x7f\x09\x01\xf7", 8);
    std::string with_reset = midi;
    with_reset.insert(14 + 8, reset); // after MThd and the MTrk header
    // The track length is big-endian in bytes 18 to 21, and the eight inserted bytes have to be
    // counted in it. Raising the last byte alone is enough while the sum stays below 256, as in
    // this track of a few dozen bytes.
    with_reset[14 + 7] = static_cast<char>(with_reset[14 + 7] + reset.size());
    audio sound = rendered(with_reset, "reset.wav", {"--emphasise", "1"});
    EXPECT_GE(level_at(sound, 440, 0.2, 0.9) - level_at(sound, 659.26, 0.2, 0.9), 6);
}

TEST_F(Render, ALoudPieceIsLimitedAndAQuietOneKeepsItsLevel) {
    // The same pitches on every channel but 10: in phase, they add up far over full scale.
    std::vector<std::pair<int, int>> many;
    for (int channel : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16}) {
        // Three octaves of A, at 440, 220 and 110 Hz, on 15 channels make 45 notes that start
        // together.
        many.insert(many.end(), {{channel, 69}, {channel, 57}, {channel, 45}});
    }
    audio loud = rendered(chord(many, 1.0, 127), "loud.wav");
    // A level of -1 dB is about 0.891 and -3 dB about 0.708, so the peak must land between the
    // two.
    EXPECT_LE(peak(loud), std::pow(10.0, -1.0 / 20));
    EXPECT_GT(peak(loud), std::pow(10.0, -3.0 / 20)); // limited, not scaled down whole

    audio quiet = rendered(chord({{1, 69}}, 1.0, 40), "quiet.wav");
    audio louder = rendered(chord({{1, 69}}, 1.0, 80), "louder.wav");
    EXPECT_LT(peak(quiet), peak(louder) / 2); // no normalising
}

TEST_F(Render, TimesAndCountInAddPassesAndABarOfClicks) {
    std::string midi = chord({{1, 69}}, 1.0);
    // This length includes the release tail, which the second pass has as well. Two passes
    // therefore add just one more second of note and the two-second bar.
    double once = sounding_seconds(rendered(midi, "once.wav"));
    // Two passes of a second with a bar (2 s at 4/4 and 120) between; a bar of clicks first.
    EXPECT_NEAR(sounding_seconds(rendered(midi, "twice.wav", {"--times", "2"})), once + 3.0, 0.1);
    audio counted = rendered(midi, "counted.wav", {"--count-in"});
    // The note starts after the bar, at 2 s, and ends at 3 s, so the two windows lie within the
    // clicks and within the note.
    EXPECT_LT(level_at(counted, 440, 0.2, 1.8), level_at(counted, 440, 2.2, 2.8) - 20);
    EXPECT_GT(level_at(counted, 440, 2.2, 2.8), -60);
}

// Four tracks must give two files: the second and third share channel 2 and make one part, named
// after its program and not its track name, and the drums on channel 10 get no file.
TEST_F(Render, PartsMakeOneFilePerPartNamedAfterTheTrackOrTheInstrument) {
    std::string soprano = text_event(0x03, "Soprano") + note_on(1, 69) + note_off(1, 69, 960);
    std::string organ =
        text_event(0x03, "Organ") + program(2, 19) + note_on(2, 57) + note_off(2, 57, 960);
    std::string more_organ = note_on(2, 64) + note_off(2, 64, 960);
    std::string drums = note_on(10, 40) + note_off(10, 40, 960);
    // No tempo is written, so the MIDI default of 120 quarter notes a minute holds and 960 ticks
    // last a second.
    std::string midi = header(1, 4, DIVISION) + track(soprano + end_of_track()) +
                       track(organ + end_of_track()) + track(more_organ + end_of_track()) +
                       track(drums + end_of_track());
    put("carte.hymnes", entry("Hymn", midi));
    run_result result = render({"--parts", "-C", "practice", "-v"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(names_in(work / "practice"),
              (std::vector<std::string>{"Hymn (part 1, Soprano).wav",
                                        "Hymn (part 2, Church Organ).wav"}));
    audio first = read_audio(work / "practice" / "Hymn (part 1, Soprano).wav");
    EXPECT_GE(level_at(first, 440, 0.2, 0.9) - level_at(first, 220, 0.2, 0.9), 6);
}

TEST_F(Render, TheSameRenderGivesTheSameBytesOrOggTheSameSamples) {
    std::string midi = chord({{1, 69}, {2, 76}});
    put("carte.hymnes", entry("Hymn", midi));
    audio reference;
    // WAV has to come first, because its decoded length becomes the reference for the other
    // formats.
    for (std::string format : {"wav", "flac", "mp3", "ogg"}) {
        std::vector<std::string> args{"--rate", "22050", "--format", format, "-o"};
        EXPECT_EQ(render({args[0], args[1], args[2], args[3], args[4], "one." + format}).status, 0);
        EXPECT_EQ(render({args[0], args[1], args[2], args[3], args[4], "two." + format}).status, 0);
        audio one = read_audio(work / ("one." + format));
        audio two = read_audio(work / ("two." + format));
        EXPECT_EQ(one.samples, two.samples) << format;
        // An Ogg stream carries a serial number that may change from run to run while the sound
        // does not, so its bytes are not compared.
        if (format != "ogg") {
            EXPECT_EQ(read_file(work / ("one." + format)), read_file(work / ("two." + format)))
                << format;
        }
        EXPECT_EQ(one.rate, 22050) << format;
        EXPECT_EQ(one.channels, 2) << format;
        if (format == "wav") {
            reference = one;
        } else {
            // MP3 frames round the length up; the rest keep it to the frame.
            EXPECT_NEAR(static_cast<double>(one.frames), static_cast<double>(reference.frames),
                        format == "mp3" ? 2304 : 0)
                << format;
        }
    }
}

TEST_F(Render, ADamagedEntryIsSkippedWithChecksWordsAndLeavesNoFile) {
    // A valid file whose one note lasts days: 2^28 quarter notes of 16.7 s.
    std::string endless = header(0, 1, 1) + track(tempo(0, 0xFFFFFF) + note_on(1, 69) +
                                                  note_off(1, 69, 0x0FFFFFFF) + end_of_track());
    put("carte.hymnes", entry("Broken", "not a MIDI file") + entry("Amen", chord({{1, 69}})) +
                            entry("Endless", endless));
    // The bad entries stand on both sides of the good one: neither may stop the run, and status 1
    // reports that something was skipped.
    run_result result = render({"-C", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("hymnes: entry 1 (Broken): MIDI file: not a MIDI file"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("hymnes: entry 3 (Endless): it plays for "), std::string::npos)
        << result.err;
    EXPECT_EQ(names_in(work / "out"), std::vector<std::string>{"Amen.wav"});
}

// -i takes the entry whatever its case and diacritics; without it, the entry is offered.
TEST_F(Render, IgnoreCaseChoosesAsTheOtherCommandsDo) {
    put("carte.hymnes", entry("Amen", chord({{1, 69}})) + entry("Deep River", chord({{1, 69}})));
    run_result folded = render({"-C", "out", "-i", "DEEP river"});
    EXPECT_EQ(folded.status, 0) << folded.err;
    EXPECT_EQ(names_in(work / "out"), std::vector<std::string>{"Deep River.wav"});
    run_result exact = render({"-C", "other", "deep river"});
    EXPECT_EQ(exact.status, 1);
    EXPECT_EQ(exact.err, "hymnes: no entry matches deep river; did you mean 'Deep River'?\n");
}

TEST_F(Render, StandardOutputTakesEachFormatThroughAPipe) {
    put("carte.hymnes", entry("Amen", chord({{1, 69}})));
    // This replaces the container with one of the same music under another name, which gives the
    // frame count that the piped outputs are held to.
    audio file = rendered(chord({{1, 69}}), "file.wav");
    for (std::string format : {"wav", "flac", "ogg", "mp3"}) {
        std::string command =
            "cd '" + work.string() + "' && '" + tool_path(HYMNES_FILE_NAME).string() +
            "' render --soundfont sine.sf2 -p --format " + format + " | cat > piped." + format;
        // A shell pipeline ends with the status of its last command, here cat. That the render
        // worked shows in the decoded file below.
        ASSERT_EQ(std::system(command.c_str()), 0) << format;
        audio piped = read_audio(work / ("piped." + format));
        EXPECT_EQ(piped.rate, 44100) << format;
        EXPECT_NEAR(static_cast<double>(piped.frames), static_cast<double>(file.frames),
                    format == "mp3" ? 2304 : 0)
            << format;
    }
}

TEST_F(Render, OptionsThatMakeNoSenseAreUsageErrors) {
    // Two entries are needed for the last row, where -o names one file for both.
    put("carte.hymnes", entry("Amen", chord({{1, 69}})) + entry("Psalm", chord({{1, 64}})));
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    for (const row& r : std::vector<row>{
             {{"--parts", "-o", "a.wav"}, "--parts writes one file per part"},
             {{"--parts", "-p"}, "--parts writes one file per part"},
             {{"--emphasise", "1", "--solo", "2"}, "--emphasise and --solo do not go together"},
             {{"--tempo", "300"}, "--tempo takes a whole number from 25 to 200, not '300'"},
             {{"--transpose", "13"}, "--transpose takes a whole number from -12 to 12"},
             {{"--times", "9"}, "--times takes a whole number from 1 to 8"},
             {{"--rate", "96001"}, "--rate takes a whole number from 8000 to 96000, not '96001'"},
             {{"-j", "0"}, "-j/--jobs takes a whole number from 1 to 256, not '0'"},
             {{"--solo", "2,17"}, "--solo 2,17: give channels from 1 to 16"},
             {{"--emphasise", "0"}, "--emphasise takes a whole number from 1 to 16, not '0'"},
             {{"--format", "aiff"}, "--format takes wav, flac, ogg or mp3, not 'aiff'"},
             {{"--mute", "17"}, "--mute 17: give channels from 1 to 16"},
             {{"-o", "a.txt"}, "the name has no audio extension"},
             {{"-o", "a.wav"}, "-o takes one entry, and more than one is chosen"}}) {
        run_result result = render(r.args);
        EXPECT_EQ(result.status, 2) << r.args[0];
        // Searching backwards from position 0 can match at the start alone, so this checks that
        // the message begins with the program's name.
        EXPECT_EQ(result.err.rfind("hymnes: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("[Option"), std::string::npos) << result.err; // CLI11's own
    }
    EXPECT_FALSE(fs::exists(work / "a.wav"));
}

TEST_F(Render, WithoutASoundFontItSaysHowToInstallOne) {
    put("carte.hymnes", entry("Amen", chord({{1, 69}})));
    // The child inherits the variable, and it is removed before the checks so that later tests in
    // this process do not see it.
    setenv("HYMNES_SOUNDFONT_SEARCH", "none", 1);
    // Calls hymnes() and not render(), which would name sine.sf2.
    run_result result = hymnes({"render", "-C", "out"});
    unsetenv("HYMNES_SOUNDFONT_SEARCH");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("no SoundFont to render with: install one with 'apt install"),
              std::string::npos)
        << result.err;
}

} // namespace

#endif
