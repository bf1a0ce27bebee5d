#include "command_line.h"

#include <CLI/CLI.hpp>

void register_pack(CLI::App&, command_runner&) {}
