// Which target names may become files: the one rule that hymnes-extract and hymnes share,
// so that the two never disagree about what a container gives.
#ifndef HYMNES_TARGET_NAME_H
#define HYMNES_TARGET_NAME_H

#include <cstddef>
#include <string_view>

enum class target_verdict {
    allowed,
    leaves_folder,   // absolute, a drive letter, or a ".." component
    windows_refuses, // a device name or a name Windows refuses or would alter
};

// Judges a target file name (entry name and suffix) by the rules of every system: '/' and '\'
// both separate components; `windows_rules` adds what Windows refuses.
target_verdict judge_target_name(const char* name, bool windows_rules);

// The longest name a folder can hold: 255 bytes on Linux, 255 UTF-16 units on Windows.
inline constexpr std::size_t LONGEST_FILE_NAME = 255;

// The length of the longest component of a target file name as a system counts it: by
// Windows' rules in UTF-16 units between '/' and '\' (a byte that is not UTF-8 as one unit),
// else in bytes between '/'.
std::size_t longest_component(std::string_view name, bool windows_rules);

// Whether this system is Windows, whose rules refuse more names.
inline bool windows_rules_apply() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}

// The rules of the system this program runs on.
inline bool target_name_is_allowed(const char* name) {
#if defined(_WIN32)
    return judge_target_name(name, true) == target_verdict::allowed;
#else
    return judge_target_name(name, false) == target_verdict::allowed;
#endif
}

#endif
