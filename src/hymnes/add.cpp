#include "command_line.h"

#include <CLI/CLI.hpp>

void register_add(CLI::App&, command_runner&) {}
