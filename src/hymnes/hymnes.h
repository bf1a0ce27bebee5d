// The hymnes program: a command line of subcommands over carte.hymnes containers.
#ifndef HYMNES_HYMNES_H
#define HYMNES_HYMNES_H

#include "command_line.h"

#include <string>
#include <vector>

namespace CLI {
class App;
}

// Every subcommand registers itself the same way: its options, its help, its runner.
void register_list(CLI::App& hymnes, command_runner& chosen);
void register_find(CLI::App& hymnes, command_runner& chosen);
void register_check(CLI::App& hymnes, command_runner& chosen);
void register_extract(CLI::App& hymnes, command_runner& chosen);
void register_pack(CLI::App& hymnes, command_runner& chosen);
void register_add(CLI::App& hymnes, command_runner& chosen);
void register_remove(CLI::App& hymnes, command_runner& chosen);
void register_rename(CLI::App& hymnes, command_runner& chosen);
void register_recover(CLI::App& hymnes, command_runner& chosen);
void register_serve(CLI::App& hymnes, command_runner& chosen);
void register_render(CLI::App& hymnes, command_runner& chosen);
void register_help(CLI::App& hymnes, command_runner& chosen);

// Parses `args` (without the program's name) and runs the subcommand; returns the exit status.
int run_hymnes(const std::vector<std::string>& args, const streams& io);

#endif
