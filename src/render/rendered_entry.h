// The entries chosen, read and checked one after the other, and the renders each asks for:
// one file, or one per part; their names by extract's rules.
#ifndef HYMNES_RENDERED_ENTRY_H
#define HYMNES_RENDERED_ENTRY_H

#include "entry_reading.h"
#include "entry_selection.h"
#include "inspection.h"
#include "render_jobs.h"
#include "render_options.h"

#include <optional>
#include <string>
#include <vector>

// A part of a piece: a channel with notes, and what its file is called after.
struct piece_part {
    int channel = 0;   // from 1
    std::string label; // the track's name where one track holds it, else the instrument
};

// The parts of a piece, drums excepted, in channel order.
std::vector<piece_part> parts_of(const midi_facts& facts);

// When the render must stop and start: from the facts of the file.
piece_timing timing_of(const midi_facts& facts);

// The file of an entry whose extract target is `target` (NAME.mid): NAME.EXT, or
// "NAME (part N, LABEL).EXT"; nothing when the system refuses that name.
std::optional<std::string> rendered_name(const std::string& target, const piece_part* part,
                                         audio_format format);

class entry_renderer {
  public:
    entry_renderer(const render_options& options, name_decoder* decoder, container_reading& reading,
                   entry_selection& selection, render_jobs& jobs, const streams& io);
    // Every entry chosen; the exit status of the reading (a render's failure is the jobs').
    int run();

  private:
    bool sound(const entry_reader& reader, const entry_report& report);
    void queue(const entry_reader& reader, const entry_report& report, std::string midi);
    std::optional<render_job> job_for(const entry_reader& reader, const midi_facts& facts,
                                      const piece_part* part);

    const render_options& options_;
    name_decoder* decoder_;
    container_reading& reading_;
    entry_selection& selection_;
    render_jobs& jobs_;
    const streams& io_;
    render_settings settings_;
    audio_format format_;
    bool single_;                    // -o or -p: one entry
    std::optional<render_job> held_; // -o's or -p's one entry, rendered once no other is chosen
    std::uint64_t chosen_ = 0;
    bool failed_ = false;
};

#endif
