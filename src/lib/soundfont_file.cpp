#include "soundfont_file.h"

#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

const char* const SYSTEM_SOUNDFONTS[] = {
    "/usr/share/sounds/sf3/default-GM.sf3", "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/default.sf2"};

std::uint32_t little_endian(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::optional<soundfont_file> judge_soundfont(const std::string& path, std::string& error) {
    std::FILE* file = open_file(path, "rb");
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
        file = open_file(path, "rb");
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

std::vector<std::string> system_soundfont_places() {
    const char* search = std::getenv("HYMNES_SOUNDFONT_SEARCH");
    if (search != nullptr && std::strcmp(search, "none") == 0) {
        return {};
    }
    return {std::begin(SYSTEM_SOUNDFONTS), std::end(SYSTEM_SOUNDFONTS)};
}

std::optional<soundfont_file> find_system_soundfont() {
    for (const std::string& path : system_soundfont_places()) {
        std::string ignored;
        if (auto found = judge_soundfont(path, ignored)) {
            return found;
        }
    }
    return std::nullopt;
}
