// The help texts of kdxutil's commands.
#ifndef KDX_CLI_HELP_TEXT_H_
#define KDX_CLI_HELP_TEXT_H_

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

}  // namespace kdxutil

#endif  // KDX_CLI_HELP_TEXT_H_
