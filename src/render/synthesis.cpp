#include "synthesis.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

constexpr int BLOCK = 64;             // FluidSynth's own block: events land on its edges
constexpr int PERCUSSION = 9;         // channel 10
constexpr double OTHERS_CB = 104.6;   // 30 % of amplitude, -10.5 dB, in centibels
constexpr double TAIL_SECONDS = 3.0;  // the most a release may last after the last note-off
constexpr double QUIET_SECONDS = 0.5; // under QUIET that long, it has ended
const double QUIET = std::pow(10.0, -90.0 / 20.0);
constexpr int CLICK_ACCENT = 76, CLICK = 77; // hi and low wood block
constexpr int SUSTAIN = 64, SOSTENUTO = 66;

struct synth_deleter {
    void operator()(fluid_synth_t* synth) const { delete_fluid_synth(synth); }
};
struct player_deleter {
    void operator()(fluid_player_t* player) const { delete_fluid_player(player); }
};

// The emphasised part at full volume, the others at OTHERS_CB less.
void set_part_levels(fluid_synth_t* synth, int emphasised) {
    if (emphasised < 0) {
        return;
    }
    for (int channel = 0; channel < 16; ++channel) {
        fluid_synth_set_gen(synth, channel, GEN_ATTENUATION,
                            channel == emphasised ? 0.0f : static_cast<float>(OTHERS_CB));
    }
}

// What the player's events go through before they reach the synthesizer.
struct event_filter {
    fluid_synth_t* synth;
    const render_settings* settings;
};

int filter_event(void* data, fluid_midi_event_t* event) {
    auto* filter = static_cast<event_filter*>(data);
    int type = fluid_midi_event_get_type(event);
    int channel = fluid_midi_event_get_channel(event);
    bool note = type == 0x80 || type == 0x90 || type == 0xA0;
    if (type == 0x90 && fluid_midi_event_get_velocity(event) > 0 && channel >= 0 && channel < 16 &&
        filter->settings->muted[static_cast<std::size_t>(channel)]) {
        return FLUID_OK; // a muted part starts no note; its note-offs do no harm
    }
    if (note && channel != PERCUSSION && filter->settings->transpose != 0) {
        int key = fluid_midi_event_get_key(event) + filter->settings->transpose;
        if (key < 0 || key > 127) {
            return FLUID_OK; // moved off the keyboard: not played
        }
        fluid_midi_event_set_key(event, key);
    }
    int handled = fluid_synth_handle_midi_event(filter->synth, event);
    if (type == 0xF0) {
        set_part_levels(filter->synth, filter->settings->emphasised); // a reset clears them
    }
    return handled;
}

// One render, block by block, through the level limiter.
class performance {
  public:
    performance(fluid_synth_t* synth, const piece_timing& timing, const render_settings& settings,
                const frame_sink& sink)
        : synth_(synth), timing_(timing), settings_(settings), limiter_(settings.rate, sink) {}

    std::optional<std::string> run(const std::string& midi);

  private:
    bool block();
    bool count_in();
    bool rest();
    std::optional<std::string> pass(const std::string& midi);
    bool release();
    std::uint64_t frames(double seconds) const {
        return static_cast<std::uint64_t>(std::llround(seconds / settings_.tempo * settings_.rate));
    }

    fluid_synth_t* synth_;
    const piece_timing& timing_;
    const render_settings& settings_;
    level_limiter limiter_;
    std::uint64_t frame_ = 0;
    std::uint64_t quiet_frames_ = 0; // how long the output has stayed under QUIET
    float left_[BLOCK] = {}, right_[BLOCK] = {};
    float both_[2 * BLOCK] = {};
};

bool performance::block() {
    fluid_synth_write_float(synth_, BLOCK, left_, 0, 1, right_, 0, 1);
    float peak = 0;
    for (int i = 0; i < BLOCK; ++i) {
        both_[2 * i] = left_[i];
        both_[2 * i + 1] = right_[i];
        peak = std::max({peak, std::fabs(left_[i]), std::fabs(right_[i])});
    }
    quiet_frames_ = peak < QUIET ? quiet_frames_ + BLOCK : 0;
    frame_ += BLOCK;
    return limiter_.add(both_, BLOCK);
}

// One bar of the first time signature, a click on each beat, the first accented; each
// click lasts half a beat.
bool performance::count_in() {
    std::uint64_t beat = frames(timing_.beat_seconds);
    for (int b = 0; b < timing_.beats_in_bar; ++b) {
        int key = b == 0 ? CLICK_ACCENT : CLICK;
        fluid_synth_noteon(synth_, PERCUSSION, key, b == 0 ? 120 : 90);
        std::uint64_t start = frame_;
        bool sounding = true;
        while (frame_ < start + beat) {
            if (sounding && frame_ >= start + beat / 2) {
                fluid_synth_noteoff(synth_, PERCUSSION, key);
                sounding = false;
            }
            if (!block()) {
                return false;
            }
        }
    }
    return true;
}

bool performance::rest() {
    std::uint64_t end =
        frame_ + frames(timing_.beat_seconds) * static_cast<std::uint64_t>(timing_.beats_in_bar);
    while (frame_ < end) {
        if (!block()) {
            return false;
        }
    }
    return true;
}

// The file once through, up to its last note-off or its last event, whichever comes first:
// what follows the last note sounds no more, and FluidSynth's player may dwell on it.
std::optional<std::string> performance::pass(const std::string& midi) {
    std::unique_ptr<fluid_player_t, player_deleter> player(new_fluid_player(synth_));
    event_filter filter{synth_, &settings_};
    if (player == nullptr ||
        fluid_player_add_mem(player.get(), midi.data(), midi.size()) != FLUID_OK) {
        return std::string("FluidSynth cannot read it as a MIDI file");
    }
    fluid_player_set_playback_callback(player.get(), filter_event, &filter);
    fluid_player_set_tempo(player.get(), FLUID_PLAYER_TEMPO_INTERNAL, settings_.tempo);
    if (fluid_player_play(player.get()) != FLUID_OK) {
        return std::string("FluidSynth cannot play it");
    }
    auto longest = static_cast<std::uint64_t>(LONGEST_RENDER_SECONDS * settings_.rate);
    std::uint64_t end = frame_ + longest;
    if (timing_.last_note_off) {
        // A few blocks more, for the player to send the note-off itself.
        end = std::min(end, frame_ + frames(*timing_.last_note_off) + 4 * BLOCK);
    }
    while (fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING && frame_ < end) {
        if (!block()) {
            return std::string("the audio could not be written");
        }
    }
    fluid_player_stop(player.get());
    player.reset();
    // A pedal held at the end, or a note never ended, would sound on into the rest.
    for (int channel = 0; channel < 16; ++channel) {
        fluid_synth_cc(synth_, channel, SUSTAIN, 0);
        fluid_synth_cc(synth_, channel, SOSTENUTO, 0);
    }
    fluid_synth_all_notes_off(synth_, -1);
    return std::nullopt;
}

// The last notes' release: until the output has stayed quiet a while, or TAIL_SECONDS.
bool performance::release() {
    auto most = static_cast<std::uint64_t>(TAIL_SECONDS * settings_.rate);
    auto quiet = static_cast<std::uint64_t>(QUIET_SECONDS * settings_.rate);
    std::uint64_t end = frame_ + most;
    quiet_frames_ = 0;
    while (frame_ < end && quiet_frames_ < quiet) {
        if (!block()) {
            return false;
        }
    }
    return limiter_.finish();
}

std::optional<std::string> performance::run(const std::string& midi) {
    const std::string unwritten = "the audio could not be written";
    if (settings_.count_in && !count_in()) {
        return unwritten;
    }
    for (int time = 1; time <= settings_.times; ++time) {
        if (time > 1 && !rest()) {
            return unwritten;
        }
        if (auto failure = pass(midi)) {
            return failure;
        }
    }
    if (!release()) {
        return unwritten;
    }
    return std::nullopt;
}

// Messages of FluidSynth's own would interleave with this program's: the render's result
// says what went wrong.
void quiet_log(int, const char*, void*) {}

} // namespace

synthesizer_setup::synthesizer_setup(const std::string& soundfont, int rate)
    : soundfont_(soundfont) {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
        fluid_set_log_function(level, quiet_log, nullptr);
    }
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", rate);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    // The player follows the samples rendered, not the clock; and each pass goes on from
    // the one before, with the parts' levels kept.
    fluid_settings_setstr(settings_, "player.timing-source", "sample");
    fluid_settings_setint(settings_, "player.reset-synth", 0);
    keeper_ = new_fluid_synth(settings_);
    if (keeper_ != nullptr && fluid_synth_sfload(keeper_, soundfont.c_str(), 1) == FLUID_FAILED) {
        delete_fluid_synth(keeper_);
        keeper_ = nullptr;
    }
}

synthesizer_setup::~synthesizer_setup() {
    if (keeper_ != nullptr) {
        delete_fluid_synth(keeper_);
    }
    delete_fluid_settings(settings_);
}

std::optional<std::string> synthesizer_setup::render(const std::string& midi,
                                                     const piece_timing& timing,
                                                     const render_settings& settings,
                                                     const frame_sink& sink) const {
    // A synthesizer of its own: no reverb of an earlier render rings into this one.
    std::unique_ptr<fluid_synth_t, synth_deleter> synth(new_fluid_synth(settings_));
    if (synth == nullptr ||
        fluid_synth_sfload(synth.get(), soundfont_.c_str(), 1) == FLUID_FAILED) {
        return std::string("FluidSynth cannot load the SoundFont");
    }
    set_part_levels(synth.get(), settings.emphasised);
    performance piece(synth.get(), timing, settings, sink);
    return piece.run(midi);
}
