// The one SoundFont the page plays with: the one given, or the system's General MIDI one,
// opened once and checked, and opened again when another file takes its path.
#ifndef HYMNES_SOUNDFONT_H
#define HYMNES_SOUNDFONT_H

#include "file_access.h"

#include <memory>
#include <mutex>
#include <string>

// A SoundFont file, open: a regular file that begins with RIFF, a size that the file holds,
// and sfbk.
class open_soundfont {
  public:
    ~open_soundfont() { close_file(fd); }
    open_soundfont(const open_soundfont&) = delete;
    open_soundfont& operator=(const open_soundfont&) = delete;

    // The file at `path`, checked; nullptr with `error` saying why when it is none. Never
    // waits on what is not a regular file.
    static std::shared_ptr<const open_soundfont> open(const std::string& path, std::string& error);

    std::string path;
    int fd = -1;
    file_identity identity;
    int version = 2; // 2 for SF2, 3 for SF3 (Ogg Vorbis samples), from the file's own header

  private:
    open_soundfont() = default;
};

// The first SoundFont of the system's usual places that is one, opened; nullptr when none
// is.
std::shared_ptr<const open_soundfont> open_system_soundfont();

// The SoundFont at a path, served from the descriptor opened last: opened again when the
// file at the path changes, and kept when what takes its place is no SoundFont.
class soundfont_holder {
  public:
    explicit soundfont_holder(std::shared_ptr<const open_soundfont> opened)
        : path_(opened->path), opened_(std::move(opened)) {}

    // The SoundFont to serve now.
    std::shared_ptr<const open_soundfont> current();

  private:
    std::string path_;
    std::mutex mutex_;
    std::shared_ptr<const open_soundfont> opened_;
};

#endif
