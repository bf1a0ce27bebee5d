// The one SoundFont the page plays with, and the byte ranges it is served in.
#ifndef HYMNES_SOUNDFONT_H
#define HYMNES_SOUNDFONT_H

#include "soundfont_file.h"

#include <cstdint>
#include <string>

// A single byte range of a file of `size` bytes, from a Range header's value.
struct byte_range {
    std::uint64_t first = 0, last = 0; // inclusive
};
enum class range_verdict { whole, single, unsatisfiable };
// "bytes=0-99", "bytes=100-", "bytes=-50": one range; anything else, several ranges among
// them, is served whole, except a single range that lies outside the file.
range_verdict parse_range(const std::string& header, std::uint64_t size, byte_range& range);

#endif
