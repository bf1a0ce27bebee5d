/*
 * Feeds a throttled status line from byte counts and entry names. New counts and names reach
 * tick(), which lets draw() through only once the next drawing time has come; draw() builds its
 * text with progress_line() and writes it. An enabled meter registers itself in a file-wide
 * pointer and as the standing line, so that messages can clear and redraw it, and its destructor
 * withdraws both. On a terminal, drawn_ records whether a line must be wiped before anything else
 * is written.
 */
#include "progress.h"

#include "platform.h"
#include "printable.h"

#include <CLI/CLI.hpp>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto TERMINAL_STEP = std::chrono::milliseconds(200);
constexpr auto PLAIN_STEP = std::chrono::seconds(5);

progress_meter* active_meter = nullptr;

// Divides by 1024 until the value fits its unit: 1536 gives "1.5 KiB", 1023 stays "1023 B". TiB is
// the last unit, so larger amounts just grow in number.
std::string amount(double bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < sizeof UNITS / sizeof *UNITS) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, UNITS[unit]);
    return text;
}

// `text` cut to `width` characters of UTF-8, counting each code point as one column.
std::string cut_to(const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a code point, so the cut falls only before a first
        // byte: "abc" at width 2 is cut at the third character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && columns++ == width) {
            return text.substr(0, i);
        }
    }
    return text;
}

} // namespace

void add_progress_options(CLI::App& command, progress_setting& setting) {
    setting = progress_setting::automatic;
    command.add_flag_callback(
        "--progress", [&setting] { setting = progress_setting::on; },
        "show progress on standard error even where it is not a terminal");
    command.add_flag_callback(
        "--no-progress", [&setting] { setting = progress_setting::off; }, "never show progress");
}

std::string progress_line(std::uint64_t done, std::optional<std::uint64_t> total,
                          double bytes_per_second, std::string_view entry, std::size_t width) {
    std::string line = amount(static_cast<double>(done));
    if (total) {
        // An empty total counts as finished, which avoids dividing by zero, and done is capped so
        // that the figure stays at or below 100.
        auto percent = *total == 0
                           ? 100
                           : static_cast<int>(std::min<std::uint64_t>(done, *total) * 100 / *total);
        line += " / " + amount(static_cast<double>(*total)) + "  " + std::to_string(percent) + "%";
    }
    line += "  " + amount(bytes_per_second) + "/s";
    if (!entry.empty()) {
        line += "  " + printable(entry);
    }
    return cut_to(line, width);
}

progress_meter::progress_meter(std::FILE* err, progress_setting setting,
                               std::optional<std::uint64_t> total)
    : err_(err), total_(total), start_(clock_type::now()) {
    terminal_ = is_terminal(err);
    enabled_ =
        setting == progress_setting::on || (setting == progress_setting::automatic && terminal_);
    next_draw_ = start_ + SHOW_AFTER;
    if (enabled_) {
        active_meter = this;
        set_standing_line(this);
    }
}

progress_meter::~progress_meter() {
    clear();
    // A later enabled meter may have taken over the pointer; only the one still registered
    // withdraws it.
    if (active_meter == this) {
        active_meter = nullptr;
        set_standing_line(nullptr);
    }
}

progress_meter* progress_meter::active() {
    return active_meter;
}

bool progress_meter::shares_terminal_with(std::FILE* stream) const {
    return stream == err_ || (terminal_ && same_terminal(stream, err_));
}

void progress_meter::set_entry(std::string_view name) {
    if (enabled_) {
        entry_.assign(name);
        tick();
    }
}

void progress_meter::tick() {
    auto now = clock_type::now();
    if (now < next_draw_) {
        return;
    }
    // Counted from this drawing, not from the planned time, so a late call does not set off a
    // burst of lines.
    next_draw_ = now + (terminal_ ? TERMINAL_STEP : PLAIN_STEP);
    draw();
}

void progress_meter::draw() {
    std::size_t width = terminal_width(err_);
    std::chrono::duration<double> elapsed = clock_type::now() - start_;
    // The average since the start, not the current speed.
    double rate = elapsed.count() > 0 ? static_cast<double>(done_) / elapsed.count() : 0;
    // One column short of the width: a full line would wrap on some terminals.
    std::string line = progress_line(done_, total_, rate, entry_, width > 1 ? width - 1 : width);
    if (terminal_) {
        // Wiping first keeps the tail of a longer earlier line from showing behind a shorter one.
        clear();
        write_text(err_, line);
        drawn_ = true;
    } else {
        write_text(err_, "hymnes: progress: " + line + "\n");
    }
    std::fflush(err_);
}

bool progress_meter::clear() {
    if (!drawn_) {
        return false;
    }
    std::size_t width = terminal_width(err_);
    // Blanks over the line, then back to column one, where the next text starts.
    write_text(err_, "\r" + std::string(width > 1 ? width - 1 : width, ' ') + "\r");
    std::fflush(err_);
    drawn_ = false;
    return true;
}
