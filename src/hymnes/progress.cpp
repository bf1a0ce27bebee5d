/*
 * Shows how far a long write has come, as a line on a stream: redrawn in place on a terminal,
 * appended as a new line elsewhere. The constructor decides once whether the meter is enabled and,
 * if so, makes it the one that active() hands out. set_entry() and tick() are the ways in: tick()
 * draws no sooner than the next due time, and draw() has progress_line() build the text. clear()
 * wipes a drawn line, so call it before other text goes to the same terminal.
 */
#include "progress.h"

#include "printable.h"

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

// The first line is due a second after the meter starts, so a short run shows nothing.
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto TERMINAL_STEP = std::chrono::milliseconds(200);
// Off a terminal each draw leaves a line behind, so they come far less often than redraws in
// place.
constexpr auto PLAIN_STEP = std::chrono::seconds(5);

// Not owned. The enabled meter constructed last is the one here, and a meter's destructor resets
// it only where it still points to that meter.
progress_meter* active_meter = nullptr;

// Whether `stream` is a terminal (on Windows, a console: _isatty is true for NUL as well),
// and how wide it is.
bool is_terminal(std::FILE* stream, std::size_t& width) {
    width = 80;
#if defined(_WIN32)
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) {
        return false;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle, &info)) {
        // Both edges lie inside the window, hence the + 1: Left 0 and Right 119 make 120 columns.
        width = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return true;
#else
    if (!isatty(fileno(stream))) {
        return false;
    }
    struct winsize size {};
    // A terminal may report 0 columns; the 80 set above then stands.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        width = size.ws_col;
    }
    return true;
#endif
}

std::string amount(double bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Stops at the last unit, so huge values stay in TiB. 1536 is divided once and gives "1.5
    // KiB"; 1023 is not divided and gives "1023 B".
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
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on
        // the first byte of the character after the last that fits, so none is split: "abc" with
        // width 2 stops at c, when columns is already 2.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && columns++ == width) {
            return text.substr(0, i);
        }
    }
    return text;
}

} // namespace

void add_progress_options(CLI::App& command, progress_setting& setting) {
    // The callbacks write through the reference while the command line is parsed, so `setting`
    // must outlive this call.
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
        // A total of 0 counts as finished, which avoids dividing by it. `done` is capped because
        // the total may be an estimate: 210 of 200 bytes shows 100%, not 105%.
        auto percent = *total == 0
                           ? 100
                           : static_cast<int>(std::min<std::uint64_t>(done, *total) * 100 / *total);
        line += " / " + amount(static_cast<double>(*total)) + "  " + std::to_string(percent) + "%";
    }
    line += "  " + amount(bytes_per_second) + "/s";
    if (!entry.empty()) {
        line += "  " + printable(entry);
    }
    // The entry name stands last, so a narrow terminal loses that before the figures.
    return cut_to(line, width);
}

progress_meter::progress_meter(std::FILE* err, progress_setting setting,
                               std::optional<std::uint64_t> total)
    : err_(err), total_(total), start_(clock_type::now()) {
    std::size_t width = 0;
    terminal_ = is_terminal(err, width);
    enabled_ =
        setting == progress_setting::on || (setting == progress_setting::automatic && terminal_);
    next_draw_ = start_ + SHOW_AFTER;
    if (enabled_) {
        active_meter = this;
    }
}

progress_meter::~progress_meter() {
    clear();
    if (active_meter == this) {
        active_meter = nullptr;
    }
}

progress_meter* progress_meter::active() {
    return active_meter;
}

void progress_meter::set_entry(std::string_view name) {
    // tick() does not look at enabled_, so a meter that is off must be stopped here.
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
    // Counted from now, not from the time that was due, so a long pause is not followed by a burst
    // of draws.
    next_draw_ = now + (terminal_ ? TERMINAL_STEP : PLAIN_STEP);
    draw();
}

void progress_meter::draw() {
    std::size_t width = 80;
    // Asked again for each draw, so a resized window is followed.
    is_terminal(err_, width);
    std::chrono::duration<double> elapsed = clock_type::now() - start_;
    // The average since the start, not the speed of the moment.
    double rate = elapsed.count() > 0 ? static_cast<double>(done_) / elapsed.count() : 0;
    // One column short of the width: a full line would wrap on some terminals.
    std::string line = progress_line(done_, total_, rate, entry_, width > 1 ? width - 1 : width);
    if (terminal_) {
        clear();
        std::fprintf(err_, "%s", line.c_str());
        drawn_ = true;
    } else {
        std::fprintf(err_, "hymnes: progress: %s\n", line.c_str());
    }
    // The line on a terminal has no line end, so it could otherwise sit in the buffer unseen.
    std::fflush(err_);
}

bool progress_meter::clear() {
    if (!drawn_) {
        return false;
    }
    std::size_t width = 80;
    is_terminal(err_, width);
    // Goes back to the first column, overwrites with blanks and goes back again, so that a shorter
    // line leaves no rest of a longer one.
    std::fprintf(err_, "\r%*s\r", static_cast<int>(width > 1 ? width - 1 : width), "");
    std::fflush(err_);
    drawn_ = false;
    return true;
}
