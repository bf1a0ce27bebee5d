// The one SoundFont the page plays with: the one given, or the system's General MIDI one.
#ifndef HYMNES_SOUNDFONT_H
#define HYMNES_SOUNDFONT_H

#include <optional>
#include <string>

struct soundfont_file {
    std::string path;
    int version = 2; // 2 for SF2, 3 for SF3 (Ogg Vorbis samples), from the file's own header
};

// What the file is, judged by its content: a RIFF sfbk file; nothing when it is none, with
// `error` saying why.
std::optional<soundfont_file> judge_soundfont(const std::string& path, std::string& error);

// The first SoundFont of the system's usual places that is one; nothing when none is.
std::optional<soundfont_file> find_system_soundfont();

// A single byte range of a file of `size` bytes, from a Range header's value.
struct byte_range {
    std::uint64_t first = 0, last = 0; // inclusive
};
enum class range_verdict { whole, single, unsatisfiable };
// "bytes=0-99", "bytes=100-", "bytes=-50": one range; anything else, several ranges among
// them, is served whole, except a single range that lies outside the file.
range_verdict parse_range(const std::string& header, std::uint64_t size, byte_range& range);

#endif
