// Owner-name options of kdxutil. An owner name is a secret: it never
// appears on the command line or in the process list. It comes from a
// prompt on the terminal, a file, or an environment variable named by an
// option:
//   --<prefix>owner-prompt        ask on the terminal (no echo)
//   --<prefix>owner-file FILE     first line of FILE
//   --<prefix>owner-env VAR       value of the environment variable VAR
// where <prefix> is "" for the data file and e.g. "index-" for a second file.
#ifndef KDX_CLI_OWNER_OPTIONS_H_
#define KDX_CLI_OWNER_OPTIONS_H_

#include <string>

namespace kdxutil {

class OwnerOption {
 public:
  explicit OwnerOption(const char* prefix = "");
  // Consumes argv[*i] (and its value) when it is one of this option's
  // forms; true when consumed. On a malformed option sets *error.
  bool Parse(int argc, char** argv, int* i, std::string* error);
  // Resolves the owner name (prompting if asked). False with *error when it
  // cannot be read or is longer than 8 characters. `given` tells whether an
  // owner name was asked for at all.
  bool Resolve(const char* what, std::string* error);
  bool given() const { return kind_ != kNone; }
  // The owner name, or null when none was given. Valid after Resolve.
  const char* c_str() const { return kind_ == kNone ? nullptr : value_.c_str(); }
  ~OwnerOption();

 private:
  enum Kind { kNone, kPrompt, kFile, kEnv } kind_ = kNone;
  std::string prefix_, source_, value_;
};

// An unknown option as it may be shown: its text up to an "=", then
// "=..." (what follows could be a secret typed in the wrong place).
std::string OptionName(const char* arg);

// Overwrites a string's bytes before it is released.
void Scrub(std::string* s);

}  // namespace kdxutil

#endif  // KDX_CLI_OWNER_OPTIONS_H_
