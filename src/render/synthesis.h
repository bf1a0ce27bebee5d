// One render of one MIDI file with FluidSynth: the count-in, each pass with a bar of rest
// between, and the release of the last notes, pulled block by block from a synthesizer of
// its own (one thread, so the same input gives the same samples) and handed on as it comes.
#ifndef HYMNES_SYNTHESIS_H
#define HYMNES_SYNTHESIS_H

#include "level_limiter.h"

#include <bitset>
#include <optional>
#include <string>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

// The most audio one file holds: a longer render is refused, or, where the file's notes are
// not all known beforehand, cut there.
inline constexpr double LONGEST_RENDER_SECONDS = 4 * 3600;

// What the options ask of every render.
struct render_settings {
    int rate = 44100;
    double tempo = 1.0; // a factor of the written tempo
    int transpose = 0;
    std::bitset<16> muted; // channels from 0
    int emphasised = -1;   // a channel from 0, or none
    int times = 1;
    bool count_in = false;
};

// What the render needs to know of the file beforehand, from its facts.
struct piece_timing {
    std::optional<double> last_note_off; // seconds at the written tempo; none when not known
    double beat_seconds = 0.5;           // of the first time signature, at the first tempo
    int beats_in_bar = 4;
};

// The SoundFont, loaded once for the whole run: each render's synthesizer loads it again,
// and FluidSynth shares the samples of a SoundFont that another synthesizer holds.
class synthesizer_setup {
  public:
    synthesizer_setup(const std::string& soundfont, int rate);
    ~synthesizer_setup();
    synthesizer_setup(const synthesizer_setup&) = delete;
    synthesizer_setup& operator=(const synthesizer_setup&) = delete;
    bool loaded() const { return keeper_ != nullptr; }

    // Renders `midi`, handing limited frames to `sink`; the reason when it could not.
    std::optional<std::string> render(const std::string& midi, const piece_timing& timing,
                                      const render_settings& settings,
                                      const frame_sink& sink) const;

  private:
    std::string soundfont_;
    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* keeper_ = nullptr;
};

#endif
