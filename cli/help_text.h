// The help texts of kdxutil's commands and the general help.
#ifndef KDX_CLI_HELP_TEXT_H_
#define KDX_CLI_HELP_TEXT_H_

#include <string>

namespace kdxutil {

struct CommandText {
  const char* name;
  const char* args;     // the usage line after the name
  const char* summary;  // one line for the command list
  const char* details;  // what it does, its options, an example
};

// The commands in the order of the command list, ended by a null name.
extern const CommandText kCommandTexts[];
// The exit codes, shared by every command's help.
extern const char kExitCodesText[];
// The options every command knows, and how options are written.
extern const char kCommonOptionsText[];
extern const char kOptionFormsText[];

// Lines of "  name ARGS   summary" for the general help text.
std::string CommandSummary();
// The whole help text of a command (usage, options, an example, exit
// codes); null for an unknown command.
const char* CommandHelp(const std::string& name);
// "usage: kdxutil COMMAND ARGS\n"; empty for an unknown command.
std::string UsageLine(const std::string& name);
// The general help: usage, the commands, the common options, the exit codes.
std::string GeneralHelp();

}  // namespace kdxutil

#endif  // KDX_CLI_HELP_TEXT_H_
