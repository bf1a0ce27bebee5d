// The SoundFont that hymnes serve plays the page with and hymnes render renders with: the
// one given, or the system's General MIDI one, found in the same places by both.
#ifndef HYMNES_SOUNDFONT_FILE_H
#define HYMNES_SOUNDFONT_FILE_H

#include <optional>
#include <string>
#include <vector>

struct soundfont_file {
    std::string path;
    int version = 2; // 2 for SF2, 3 for SF3 (Ogg Vorbis samples), from the file's own header
};

// What the file is, judged by its content: a RIFF sfbk file; nothing when it is none, with
// `error` saying why.
std::optional<soundfont_file> judge_soundfont(const std::string& path, std::string& error);

// The system's usual places of a General MIDI SoundFont, in the order they are tried; none
// when the environment variable HYMNES_SOUNDFONT_SEARCH is "none", which keeps a test or a
// script from depending on what the machine has installed. Windows has no such place: there
// they are hymnes.sf2, hymnes.sf3, then any other .sf2 or .sf3 file by name, in each of
// soundfont_folders().
std::vector<std::string> system_soundfont_places();
// Where a user puts a SoundFont for hymnes on Windows: beside hymnes.exe, then
// %LOCALAPPDATA%\hymnes\; none elsewhere, where the system has its places.
std::vector<std::string> soundfont_folders();
// Whether HYMNES_SOUNDFONT_SEARCH says to search no place of the system's.
bool searching_nowhere();

// The first SoundFont of those places that is one; nothing when none is.
std::optional<soundfont_file> find_system_soundfont();

// The Debian package that gives the system a General MIDI SoundFont, for the messages.
inline constexpr const char* SOUNDFONT_PACKAGE = "fluidr3mono-gm-soundfont";

#endif
