#include "command_line.h"

#include <CLI/CLI.hpp>

void register_remove(CLI::App&, command_runner&) {}
