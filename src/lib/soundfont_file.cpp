/*
 * Finds a SoundFont by trying candidate paths in order and reading the header of each. The paths
 * are a fixed list, or on Windows are gathered from the program's folder and the user's local data
 * folder. Candidates are listed without a check that they exist; judge_soundfont turns down those
 * that cannot be opened or have the wrong header, and the search goes on to the next.
 */
#include "soundfont_file.h"

#include "name_encoding.h"
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

#if !defined(_WIN32)
const char* const SYSTEM_SOUNDFONTS[] = {
    "/usr/share/sounds/sf3/default-GM.sf3", "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/default.sf2"};
#endif

std::uint32_t little_endian(const unsigned char* p) {
    // The top byte is widened before its shift, as 0x80 or more shifted by 24 would not fit an
    // int. Bytes 02 00 00 00 give 2.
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
    // Twelve bytes hold the whole signature: RIFF at 0, the size at 4, sfbk at 8. The size is not
    // checked.
    if (got < 12 || std::memcmp(start, "RIFF", 4) != 0 || std::memcmp(start + 8, "sfbk", 4) != 0) {
        error = "not an SF2 or SF3 SoundFont";
        return std::nullopt;
    }
    soundfont_file found{path, 2};
    // The version is looked for only when ifil is the first chunk of INFO: LIST at 12, INFO at 20,
    // ifil at 24, its length at 28. Any other layout is still accepted, as version 2.
    if (got == sizeof start && std::memcmp(start + 12, "LIST", 4) == 0 &&
        std::memcmp(start + 20, "INFOifil", 8) == 0 && little_endian(start + 28) >= 2) {
        // ifil's data follows at 32: read on for the version.
        file = open_file(path, "rb");
        unsigned char version[2] = {2, 0};
        if (file != nullptr) {
            if (std::fseek(file, 32, SEEK_SET) != 0 || std::fread(version, 1, 2, file) != 2) {
                // A short read may already have changed the first byte, so the default is put
                // back.
                version[0] = 2;
            }
            std::fclose(file);
        }
        found.version = version[0] == 3 ? 3 : 2;
    }
    return found;
}

bool searching_nowhere() {
    const char* search = std::getenv("HYMNES_SOUNDFONT_SEARCH");
    // Only the exact value "none" stops the search; unset, empty or any other value leaves it on.
    return search != nullptr && std::strcmp(search, "none") == 0;
}

#if defined(_WIN32)
namespace {

bool is_soundfont_name(const std::string& name) {
    std::size_t dot = name.rfind('.');
    // The last dot counts, so "a.b.sf3" gives ".sf3"; a name without a dot gives an empty
    // extension.
    std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    return same_file_name(extension, ".sf2") || same_file_name(extension, ".sf3");
}

// hymnes.sf2 and hymnes.sf3 in `folder`, then its other SoundFonts by name.
void add_places_in(const std::string& folder, std::vector<std::string>& places) {
    const char* const own[] = {"hymnes.sf2", "hymnes.sf3"};
    for (const char* name : own) {
        // The name is appended directly, so `folder` must end in a separator.
        places.push_back(folder + name);
    }
    std::vector<std::string> names;
    folder_names(folder, names);
    for (const std::string& name : names) {
        // The two names tried first are skipped here, or they would be listed twice.
        if (is_soundfont_name(name) && !same_file_name(name, own[0]) &&
            !same_file_name(name, own[1])) {
            places.push_back(folder + name);
        }
    }
}

} // namespace
#endif

std::vector<std::string> soundfont_folders() {
#if defined(_WIN32)
    std::vector<std::string> folders;
    std::string own = program_folder();
    if (!own.empty()) {
        folders.push_back(own);
    }
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    // An empty value would otherwise give "\hymnes\", a path from the drive's root.
    if (local != nullptr && *local != L'\0') {
        folders.push_back(narrow_to_utf8(local) + "\\hymnes\\");
    }
    return folders;
#else
    return {};
#endif
}

std::vector<std::string> system_soundfont_places() {
    if (searching_nowhere()) {
        return {};
    }
#if defined(_WIN32)
    std::vector<std::string> places;
    for (const std::string& folder : soundfont_folders()) {
        add_places_in(folder, places);
    }
    return places;
#else
    return {std::begin(SYSTEM_SOUNDFONTS), std::end(SYSTEM_SOUNDFONTS)};
#endif
}

std::optional<soundfont_file> find_system_soundfont() {
    for (const std::string& path : system_soundfont_places()) {
        std::string ignored;
        // The reason for a rejection is dropped: a missing candidate is no error here.
        if (auto found = judge_soundfont(path, ignored)) {
            return found;
        }
    }
    return std::nullopt;
}
