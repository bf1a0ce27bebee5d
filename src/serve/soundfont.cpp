#include "soundfont.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const SYSTEM_SOUNDFONTS[] = {
    "/usr/share/sounds/sf3/default-GM.sf3", "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/default.sf2"};

std::uint32_t little_endian(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A decimal number of up to 19 digits, all of `text`.
bool whole_number(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<soundfont_file> judge_soundfont(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // RIFF size sfbk, LIST size INFO, then the ifil chunk: its major version.
    unsigned char start[32] = {};
    std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    if (got < 12 || std::memcmp(start, "RIFF", 4) != 0 || std::memcmp(start + 8, "sfbk", 4) != 0) {
        error = "not an SF2 or SF3 SoundFont";
        return std::nullopt;
    }
    soundfont_file found{path, 2};
    if (got == sizeof start && std::memcmp(start + 12, "LIST", 4) == 0 &&
        std::memcmp(start + 20, "INFOifil", 8) == 0 && little_endian(start + 28) >= 2) {
        // ifil's data follows at 32: read on for the version.
        file = std::fopen(path.c_str(), "rb");
        unsigned char version[2] = {2, 0};
        if (file != nullptr) {
            if (std::fseek(file, 32, SEEK_SET) != 0 || std::fread(version, 1, 2, file) != 2) {
                version[0] = 2;
            }
            std::fclose(file);
        }
        found.version = version[0] == 3 ? 3 : 2;
    }
    return found;
}

std::optional<soundfont_file> find_system_soundfont() {
    // The tests' way to stand on a machine without one, whatever is installed.
    if (const char* search = std::getenv("HYMNES_SOUNDFONT_SEARCH");
        search != nullptr && std::string(search) == "none") {
        return std::nullopt;
    }
    for (const char* path : SYSTEM_SOUNDFONTS) {
        std::string ignored;
        if (auto found = judge_soundfont(path, ignored)) {
            return found;
        }
    }
    return std::nullopt;
}

range_verdict parse_range(const std::string& header, std::uint64_t size, byte_range& range) {
    std::string_view value = header;
    if (value.substr(0, 6) != "bytes=" || value.find(',') != std::string_view::npos) {
        return range_verdict::whole;
    }
    value.remove_prefix(6);
    std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return range_verdict::whole;
    }
    std::string_view from = value.substr(0, dash);
    std::string_view to = value.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (from.empty()) {
        // The last `to` bytes.
        if (!whole_number(to, last) || last == 0 || size == 0) {
            return last == 0 && !to.empty() ? range_verdict::unsatisfiable : range_verdict::whole;
        }
        range = {last >= size ? 0 : size - last, size - 1};
        return range_verdict::single;
    }
    if (!whole_number(from, first) || (!to.empty() && !whole_number(to, last))) {
        return range_verdict::whole;
    }
    if (to.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (last < first) {
        return range_verdict::whole; // not a valid range: the header is ignored
    }
    if (first >= size) {
        return range_verdict::unsatisfiable;
    }
    range = {first, std::min(last, size - 1)};
    return range_verdict::single;
}
