// An entry's name as the user reads it, and the file it becomes: the one naming that list,
// check, extract and the server show.
#ifndef HYMNES_ENTRY_NAMING_H
#define HYMNES_ENTRY_NAMING_H

#include "container_scan.h"
#include "printable.h"
#include "target_name.h"

#include <cstddef>
#include <optional>
#include <string>

class name_decoder;

// An entry's name as the user reads it, and the file it becomes.
struct entry_naming {
    std::string text;                  // UTF-8 after a decoder, else the stored bytes
    std::string shown;                 // the name as messages show it
    bool converted = true;             // false: the name is not valid in the --names-from encoding
    std::optional<std::string> target; // the target file name, or none when refused outright
    target_verdict verdict = target_verdict::allowed; // by this system's rules
    bool windows_refuses = false; // Windows could not create the target, whatever this system
    // The target's longest component in bytes as Linux counts them, in UTF-16 units as Windows
    // does: over LONGEST_FILE_NAME, that system cannot create the file.
    std::size_t linux_length = 0;
    std::size_t windows_length = 0;

    std::size_t name_bytes = 0; // of the stored name

    std::string shown_target() const { return shown + ".mid"; }
    // The name and its target as messages and check lines show them: cut when long.
    std::string message_name() const { return shortened(shown, name_bytes); }
    std::string message_target() const { return shortened(shown_target(), name_bytes + 4); }
};

entry_naming name_entry(const scanned_entry& entry, name_decoder* decoder);

// The entry's text for messages: "entry 3 (Psalm 23)".
std::string entry_label(const scanned_entry& entry, const entry_naming& naming);

#endif
