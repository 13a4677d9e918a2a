// What `kdxutil help [COMMAND]`, `kdxutil --help` and `kdxutil COMMAND
// --help` print, made from the command table.
#include "cli/help_text.h"

#include <cstdio>

#include "cli/command_table.h"

namespace kdxutil {

namespace {

const char kCommonOptionsText[] =
    "  -h, --help           show this help and exit\n"
    "  -q, --quiet          no progress display and no summary line\n"
    "  -v, --verbose        also show the engine calls' timings and counts\n";

const char kOptionFormsText[] =
    "Options may stand anywhere after the command, as \"--opt value\" or\n"
    "\"--opt=value\"; \"--\" ends the options. Owner names are never given on the\n"
    "command line and never shown.\n";

const char kExitCodesText[] =
    "Exit status: 0 success, 1 failure, 2 usage error (nothing was done),\n"
    "3 finished but skipped records rejected as duplicates, 4 damage found (check)\n"
    "or records lost (salvage), 130 cancelled (Ctrl-C), 143 cancelled by SIGTERM\n"
    "(kill, timeout), 129 by SIGHUP (the terminal closed).\n";

// The column where an option's help starts.
constexpr size_t kHelpColumn = 23;

// How the option is written in its help: "-o, --output FILE", "--key N",
// "--owner-prompt | --owner-file FILE | --owner-env VAR".
std::string Label(const OptionSpec& o) {
  std::string name = o.name;
  if (o.kind == ValueKind::kOwner)
    return name + "-prompt | " + name + "-file FILE | " + name + "-env VAR";
  std::string label;
  if (o.alias != nullptr && o.alias[0] == '-' && o.alias[1] != '-') label = o.alias + std::string(", ");
  label += name;
  if (o.value != nullptr) label += std::string(" ") + o.value;
  return label;
}

// "  LABEL   help", the help's further lines under its first; a label too
// long for its column stands on a line of its own.
std::string OptionHelp(const OptionSpec& o) {
  std::string help = o.help;
  if (o.kind == ValueKind::kOwner)
    help += "\n(asked for without echo, FILE's first line, or VAR's value)";
  std::string text = "  " + Label(o);
  if (text.size() + 2 <= kHelpColumn)
    text.append(kHelpColumn - text.size(), ' ');
  else
    text += "\n" + std::string(kHelpColumn, ' ');
  for (char c : help) {
    text += c;
    if (c == '\n') text.append(kHelpColumn, ' ');
  }
  return text + "\n";
}

// Lines of "  name      summary" for the general help.
std::string CommandSummary() {
  std::string s;
  for (const CommandSpec& c : CommandTable()) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-9s %s\n", c.name, c.summary);
    s += line;
  }
  return s;
}

}  // namespace

std::string CommandHelp(const CommandSpec& entry) {
  std::string details = std::string(entry.about) + "\n";
  if (!entry.options.empty()) {
    for (const OptionSpec& o : entry.options) details += OptionHelp(o);
    if (entry.notes != nullptr) details += entry.notes;
    details += "\n";
  }
  details += std::string("Example: ") + entry.example;
  return UsageLine(entry) + "\n" + details + "\n" + kCommonOptionsText + kOptionFormsText + "\n" +
         kExitCodesText;
}

std::string GeneralHelp() {
  return "usage: kdxutil [-q|-v] COMMAND [ARGS]\n"
         "       kdxutil help [COMMAND] | --help | --version\n"
         "\n"
         "Maintenance of the data files of the keyed-file record manager.\n"
         "\n"
         "Commands:\n" +
         CommandSummary() + "\nOptions:\n" + kCommonOptionsText +
         "  -V, --version        show the versions of kdxutil, the library and the record\n"
         "                       manager, and exit\n" +
         kOptionFormsText + "\n" + kExitCodesText +
         "\n'kdxutil help COMMAND' shows a command's options and an example.\n";
}

}  // namespace kdxutil
