// The help texts of kdxutil, made from the command table: the general
// help, and each command's usage, options, example and exit codes.
#ifndef KDX_CLI_HELP_TEXT_H_
#define KDX_CLI_HELP_TEXT_H_

#include <string>

#include "cli/command.h"

namespace kdxutil {

// The whole help text of a command (usage, options, an example, exit
// codes).
std::string CommandHelp(const CommandSpec& entry);
// The general help: usage, the commands, the common options, the exit codes.
std::string GeneralHelp();

}  // namespace kdxutil

#endif  // KDX_CLI_HELP_TEXT_H_
