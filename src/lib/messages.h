// What every program of hymnes says and how: its streams, its exit statuses, its messages on
// standard error prefixed "hymnes: ", and the paths as messages show them.
#ifndef HYMNES_MESSAGES_H
#define HYMNES_MESSAGES_H

#include <cstdio>
#include <string>

// The streams a command writes to; the fuzzers point them elsewhere.
struct streams {
    std::FILE* out;
    std::FILE* err;
};

// Exit statuses, as in the man page.
enum exit_status { EXIT_OK = 0, EXIT_PROBLEM = 1, EXIT_USAGE = 2, EXIT_BUSY = 3 };

// A line that stands on a terminal and that other output steps around: the progress line.
class standing_line {
  public:
    // Whether a line written to `stream` lands where this one stands.
    virtual bool shares_terminal_with(std::FILE* stream) const = 0;
    // Takes it away; whether it stood there.
    virtual bool clear() = 0;
    virtual void redraw() = 0;

  protected:
    ~standing_line() = default;
};

// The line that messages step around from now on; nullptr for none.
void set_standing_line(standing_line* line);

// "hymnes: " and a message, on standard error.
void say_error(const streams& io, const std::string& message);
void say_warning(const streams& io, const std::string& message);

// A line on `out`, standard output; where it reaches the standing line's terminal, that line
// is cleared first and drawn again after.
void print_line(std::FILE* out, const std::string& line);

// printf() into a string, for lines that print_line() then writes.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
formatted(const char* format, ...);

// How a path reads in messages: made printable, its separators as given, standard input by
// name.
std::string shown_path(const std::string& path);

// What hymnes says of a container given with -f that is none: a MIDI file (standard input
// included), a folder.
std::string midi_file_given(const std::string& path);
std::string folder_given(const std::string& path);

#endif
