// What a kdxutil command is: its declaration (name, usage, summary, its
// options with their value kinds and help, its handler), and the
// invocation its handler gets once the command line has been read against
// that declaration. Each option is declared once; its forms, how its value
// is read and its help line all come from the declaration.
#ifndef KDX_CLI_COMMAND_H_
#define KDX_CLI_COMMAND_H_

#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/owner_options.h"

namespace kdxutil {

enum class ValueKind {
  kFlag,       // no value; may be given again
  kText,       // a value; given again, the last one counts
  kTextOnce,   // a value, given once ("NAME is given twice"); an empty one counts as none
  kKeyNumber,  // 0 to 118, given once
  kPageSize,   // 512 to 4096, a multiple of 512, given once
  kOwner,      // NAME-prompt | NAME-file FILE | NAME-env VAR, one of them once
};

struct OptionSpec {
  const char* name;     // "--key"; for kOwner the stem of its forms ("--index-owner")
  const char* alias;    // another spelling ("-o" is shown in the help), or null
  ValueKind kind;
  const char* value;    // the value's name in the help ("N", "FILE"), or null
  const char* help;     // its help lines, "\n" between them
  // Options that exclude each other share this problem, shown when a
  // second of them is given; null for none.
  const char* exclusive;
};

class Invocation;

struct CommandSpec {
  const char* name;
  const char* args;     // the usage line after the name
  const char* summary;  // one line for the command list
  const char* about;    // what it does, before the options
  std::vector<OptionSpec> options;
  const char* notes;    // lines after the options, or null
  const char* example;  // after "Example: "
  int (*run)(Invocation& in);
};

// An owner-name option of a command: the forms of "--P-owner" are
// --P-owner-prompt, --P-owner-file FILE and --P-owner-env VAR, and its
// help line says whose owner name it is.
OptionSpec OwnerOptionSpec(const char* name, const char* whose);

// The command line of one command, read against its declaration.
class Invocation {
 public:
  explicit Invocation(const CommandSpec& entry, const Options& global);
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  // Reads argv: false with *problem on a usage error. After --help
  // (help() true) the options are not interpreted.
  bool Parse(int argc, char** argv, std::string* problem);

  const char* command() const { return entry_.name; }
  bool help() const { return line_.help; }
  const Options& options() const { return options_; }
  const std::vector<std::string>& operands() const { return line_.operands; }

  // Whether the declared option `name` was given; its value ("" when not
  // given); its number (kKeyNumber, kPageSize; `absent` when not given).
  bool Given(const char* name) const;
  const std::string& Text(const char* name) const;
  int Number(const char* name, int absent) const;
  // The owner option declared as `name`.
  OwnerOption& Owner(const char* name);

  // Prints "kdxutil COMMAND: problem", the usage and where help is;
  // returns kExitUsage.
  int UsageError(const std::string& problem) const;

 private:
  struct Value {
    bool given = false;
    std::string text;
    int number = 0;
  };
  size_t IndexOf(const char* name) const;
  bool Interpret(const GivenOption& given, std::string* problem);

  const CommandSpec& entry_;
  Options options_;
  CommandLine line_;
  std::vector<Value> values_;                         // one per declared option
  std::vector<std::unique_ptr<OwnerOption>> owners_;  // one per declared option; kOwner only
};

// "usage: kdxutil NAME ARGS\n".
std::string UsageLine(const CommandSpec& entry);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMAND_H_
