// The table of kdxutil's commands, which dispatch, the help texts and the
// manual page's test all read.
#ifndef KDX_CLI_COMMAND_TABLE_H_
#define KDX_CLI_COMMAND_TABLE_H_

#include <string>
#include <vector>

#include "cli/command.h"

namespace kdxutil {

// The commands in the order of the command list.
const std::vector<CommandSpec>& CommandTable();
// The command named `name`; null for none.
const CommandSpec* FindCommand(const std::string& name);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMAND_TABLE_H_
