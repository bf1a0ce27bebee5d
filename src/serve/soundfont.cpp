/*
 * Finds the SoundFont to serve and hands it out as an open descriptor behind a shared pointer.
 * Opening takes the first 32 bytes, checks them against the file's size, then settles the version.
 * The holder looks at its path again on each call and swaps in a new file only once that has
 * passed the same check.
 */
#include "soundfont.h"

#include "soundfont_file.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t little_endian(const unsigned char* p) {
    // The last byte is cast before its shift: as an int, a value of 0x80 or more would run into
    // the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// RIFF, the size of what follows, which the file must hold, then sfbk.
bool is_soundfont_start(const unsigned char* start, std::size_t got, std::uint64_t file_size) {
    // The size counts the four bytes of sfbk, hence at least 4. The sum is made in 64 bits: in 32,
    // a size of 0xFFFFFFFF plus 8 would wrap to 7 and pass.
    return got >= 12 && std::memcmp(start, "RIFF", 4) == 0 &&
           std::memcmp(start + 8, "sfbk", 4) == 0 && little_endian(start + 4) >= 4 &&
           8 + static_cast<std::uint64_t>(little_endian(start + 4)) <= file_size;
}

// The major version of the ifil chunk, when the INFO list begins with it as it should.
int soundfont_version(int fd, const unsigned char* start, std::size_t got) {
    if (got < 32 || std::memcmp(start + 12, "LIST", 4) != 0 ||
        std::memcmp(start + 20, "INFOifil", 8) != 0 || little_endian(start + 28) < 2) {
        return 2;
    }
    unsigned char version[2] = {2, 0};
    read_at(fd, 32, version, sizeof version);
    return version[0] == 3 ? 3 : 2;
}

} // namespace

std::shared_ptr<const open_soundfont> open_soundfont::open(const std::string& path,
                                                           std::string& error) {
    std::shared_ptr<open_soundfont> opened(new open_soundfont);
    opened->path = path;
    opened->fd = open_regular_file(path, opened->identity, error);
    if (opened->fd < 0) {
        return nullptr;
    }
    unsigned char start[32] = {};
    std::size_t got = read_at(opened->fd, 0, start, sizeof start);
    if (!is_soundfont_start(start, got, opened->identity.size)) {
        error = "not an SF2 or SF3 SoundFont";
        return nullptr;
    }
    opened->version = soundfont_version(opened->fd, start, got);
    return opened;
}

std::shared_ptr<const open_soundfont> open_system_soundfont() {
    for (const std::string& path : system_soundfont_places()) {
        std::string ignored;
        if (auto found = open_soundfont::open(path, ignored)) {
            return found;
        }
    }
    return nullptr;
}

std::shared_ptr<const open_soundfont> soundfont_holder::current() {
    std::lock_guard<std::mutex> hold(mutex_);
    file_identity there;
    // When the new file fails the check, the identities still differ, so the next call tries
    // again. Callers that hold the old pointer keep its descriptor open until they drop it.
    if (regular_file_at(path_, there) && there != opened_->identity) {
        std::string ignored;
        if (auto replacement = open_soundfont::open(path_, ignored)) {
            opened_ = std::move(replacement);
        }
    }
    return opened_;
}
