// The command line of every kdxutil command, parsed one way: options
// anywhere after the command name, "--name value" and "--name=value",
// "--" ends the options, "-" alone is an operand (standard input or
// output). -h/--help, -q/--quiet and -v/--verbose are known to every
// command.
#ifndef KDX_CLI_COMMAND_LINE_H_
#define KDX_CLI_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace kdxutil {

struct OptionForm {
  std::string name;   // "--key"
  std::string alias;  // another spelling ("-o", "--key" for "--one-key"); empty for none
  bool takesValue;
};

struct GivenOption {
  std::string name;  // the form's name, whichever spelling was used
  std::string value;
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> operands;
  bool help = false, quiet = false, verbose = false;
};

// Parses argv against `forms`. False with *problem on an unknown option, a
// missing value or a value given to an option without one; the problem
// never shows what followed an "=" (it may be a secret in the wrong place).
bool ParseCommandLine(int argc, char** argv, const std::vector<OptionForm>& forms,
                      CommandLine* line, std::string* problem);

// An option as it may be shown in a message: its text up to an "=", then
// "=...".
std::string OptionName(const std::string& arg);
// "unknown option --kye; did you mean --key?": the option as OptionName
// shows it and the nearest of `known` two edits away at most (one for a
// short option, none for a letter, where one edit makes any other).
std::string UnknownOption(const std::string& arg, const std::vector<std::string>& known);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMAND_LINE_H_
