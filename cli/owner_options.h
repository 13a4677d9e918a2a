// Owner-name options of kdxutil. An owner name is a secret: it never
// appears on the command line, in the process list or in a message. It
// comes from a prompt on the terminal, a file, or an environment variable
// named by an option:
//   --<prefix>owner-prompt        ask on the terminal (no echo)
//   --<prefix>owner-file FILE     first line of FILE
//   --<prefix>owner-env VAR       value of the environment variable VAR
// where <prefix> is "" for the data file and e.g. "index-" for a second file.
// While a name is held the process makes no core dump.
#ifndef KDX_CLI_OWNER_OPTIONS_H_
#define KDX_CLI_OWNER_OPTIONS_H_

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace kdxutil {

class OwnerOption {
 public:
  explicit OwnerOption(const char* prefix = "");
  ~OwnerOption();
  OwnerOption(const OwnerOption&) = delete;
  OwnerOption& operator=(const OwnerOption&) = delete;

  // Adds this option's three forms to `forms`.
  void AddForms(std::vector<OptionForm>* forms) const;
  // Takes `given` when it is one of this option's forms: true when taken.
  // A second form (or the same one twice) sets *problem.
  bool Take(const GivenOption& given, std::string* problem);
  // Resolves the owner name (prompting if asked). False with *problem when
  // it cannot be read or is longer than 8 characters; the problem names
  // the option, never its value. `what` names the file in the prompt.
  bool Resolve(const char* what, std::string* problem);
  bool given() const { return kind_ != kNone; }
  // The owner name, or null when none was given. Valid after Resolve.
  const char* c_str() const { return kind_ == kNone ? nullptr : value_.c_str(); }
  // "--owner-file", or "--<prefix>owner-..." when none was given.
  std::string OptionGiven() const;

 private:
  void Wipe();
  enum Kind { kNone, kPrompt, kFile, kEnv } kind_ = kNone;
  std::string prefix_, source_, value_;
  bool held_ = false;
};

// Overwrites a string's bytes before it is released.
void Scrub(std::string* s);

// True while an owner name is held (core dumps are then off).
bool CoreDumpsDisabled();

}  // namespace kdxutil

#endif  // KDX_CLI_OWNER_OPTIONS_H_
