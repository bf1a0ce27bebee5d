#include "command_line.h"

#include <CLI/CLI.hpp>

void register_extract(CLI::App&, command_runner&) {}
