// The hymnes program: a command line of subcommands over carte.hymnes containers.
#ifndef HYMNES_HYMNES_H
#define HYMNES_HYMNES_H

#include "command_line.h"

#include <string>
#include <vector>

// Parses `args` (without the program's name) and runs the subcommand; returns the exit status.
int run_hymnes(const std::vector<std::string>& args, const streams& io);

#endif
