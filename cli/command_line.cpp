// The one option parser of kdxutil's commands.
#include "cli/command_line.h"

#include <algorithm>

#include "cli/nearest_word.h"

namespace kdxutil {

namespace {

// The result points into `forms` and is valid only as long as that vector is unchanged.
const OptionForm* Find(const std::vector<OptionForm>& forms, const std::string& name) {
  for (const OptionForm& s : forms)
    if (s.name == name || (!s.alias.empty() && s.alias == name)) return &s;
  return nullptr;
}

}  // namespace

std::string OptionName(const std::string& arg) {
  size_t eq = arg.find('=');
  return eq == std::string::npos ? arg : arg.substr(0, eq) + "=...";
}

std::string UnknownOption(const std::string& arg, const std::vector<std::string>& known) {
  std::string name = arg.substr(0, arg.find('='));
  // The limit grows with the length, dashes included: "--kye" allows min(2, 4 / 2) = 2 edits, "-x"
  // allows 1 / 2 = 0. The name must not be empty, or size() - 1 would wrap.
  std::string best = NearestWord(name, known, std::min<size_t>(2, (name.size() - 1) / 2));
  return "unknown option " + OptionName(arg) + (best.empty() ? "" : "; did you mean " + best + "?");
}

bool ParseCommandLine(int argc, char** argv, const std::vector<OptionForm>& forms,
                      CommandLine* line, std::string* problem) {
  bool optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      line->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Parsing goes on after --help, so a later unknown option still fails.
    if (arg == "-h" || arg == "--help") {
      line->help = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      line->quiet = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") {
      line->verbose = true;
      continue;
    }
    // Only long options are split at "="; "-o=x" is looked up whole and is unknown.
    size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
    const OptionForm* form = Find(forms, name);
    if (form == nullptr) {
      std::vector<std::string> known = {"--help", "--quiet", "--verbose"};
      for (const OptionForm& s : forms) {
        known.push_back(s.name);
        if (!s.alias.empty()) known.push_back(s.alias);
      }
      *problem = UnknownOption(arg, known);
      return false;
    }
    // Stores the form's own name, not the spelling typed, so that Invocation can find "-o" under
    // "--output".
    GivenOption given{form->name, ""};
    if (eq != std::string::npos) {
      if (!form->takesValue) {
        *problem = form->name + " takes no value";
        return false;
      }
      given.value = arg.substr(eq + 1);
    } else if (form->takesValue) {
      if (i + 1 >= argc) {
        *problem = form->name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "-o -" gets "-", and "--key --json"
      // gets "--json" as its value.
      given.value = argv[++i];
    }
    line->options.push_back(given);
  }
  return true;
}

}  // namespace kdxutil
