// Progress of a long run on standard error, as pv and dd status=progress show it: bytes done
// of the total, percent, rate and the entry being worked on, on one line that rewrites
// itself. It appears only on a terminal, once the run has lasted a second; forced on
// elsewhere, it writes a plain line every few seconds. Standard output is never touched.
#ifndef HYMNES_PROGRESS_H
#define HYMNES_PROGRESS_H

#include "messages.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

enum class progress_setting { automatic, on, off };

// --progress and --no-progress.
void add_progress_options(CLI::App& command, progress_setting& setting);

// The line shown: "12.5 MiB / 512 MiB  2%  8.1 MiB/s  Psalm 23", cut to `width` columns.
std::string progress_line(std::uint64_t done, std::optional<std::uint64_t> total,
                          double bytes_per_second, std::string_view entry, std::size_t width);

class progress_meter : public standing_line {
  public:
    progress_meter(std::FILE* err, progress_setting setting, std::optional<std::uint64_t> total);
    ~progress_meter(); // clears the line
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    // Cheap enough for every block: the clock is read only when the meter is shown at all.
    void update(std::uint64_t done) {
        if (enabled_) {
            done_ = done;
            tick();
        }
    }
    void set_entry(std::string_view name);
    bool enabled() const { return enabled_; }

    // The meter of this run, if it may draw: a message clears its line first, and redraws
    // it after when clear() said that it stood there.
    static progress_meter* active();
    // Whether a line written to `stream` lands where the meter draws: its own stream, or
    // another on the same terminal.
    bool shares_terminal_with(std::FILE* stream) const override;
    bool clear() override;
    void redraw() override { draw(); }

  private:
    void tick();
    void draw();

    std::FILE* err_;
    bool enabled_ = false;
    bool terminal_ = false; // a line that rewrites itself; else plain lines
    bool drawn_ = false;    // a line stands on the terminal now
    std::optional<std::uint64_t> total_;
    std::uint64_t done_ = 0;
    std::string entry_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_draw_;
};

#endif
