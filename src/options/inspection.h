// How list, check and extract open what they read: the --names-from decoder and the
// container, or a message saying why it cannot be read.
#ifndef HYMNES_INSPECTION_H
#define HYMNES_INSPECTION_H

#include "code_page_guess.h"
#include "command_line.h"
#include "container_scan.h"
#include "entry_findings.h"
#include "entry_json.h"
#include "entry_naming.h"
#include "entry_reading.h"

#include <memory>
#include <string>

class name_decoder;

// Opens the container for reading, or says why it cannot be read.
std::unique_ptr<container_scan> open_container(const std::string& path, const streams& io);

// What list, check and extract read with: the --names-from decoder (without the option,
// this system's, none on Linux) and the container.
struct container_reading {
    std::unique_ptr<name_decoder> decoder;
    std::unique_ptr<container_scan> scan;
};

// Opens both, or says why not: false for an unknown encoding or an unreadable container.
bool start_reading(const std::string& container, const std::string& names_from,
                   container_reading& reading, const streams& io);

// Says, where no --names-from was given, which one the names that are not UTF-8 look
// written in, if the guess is one.
void suggest_names_from(const code_page_guesser& names, const std::string& names_from,
                        const streams& io);

// Says so when a read error ended the container early; true when one did.
bool told_read_error(const container_scan& scan, const std::string& path, const streams& io);

#endif
