// The command table of kdxutil, its help, and the parsing its commands
// share.
#include "cli/commands.h"

#include <cstdio>
#include <cstring>

#include "cli/cmd_index.h"
#include "cli/cmd_load.h"
#include "cli/cmd_save.h"
#include "cli/cmd_stat.h"
#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/messages.h"

namespace kdxutil {

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv, const Options& options);
};

const Command kCommands[] = {
    {"stat", RunStat},     {"save", RunSave},   {"load", RunLoad},
    {"copy", RunCopy},     {"clone", RunClone}, {"index", RunIndex},
    {"create", RunCreate}, {"describe", RunDescribe}, {"schema", RunSchema},
    {"help", RunHelp},
};

const CommandText* TextOf(const std::string& name) {
  for (const CommandText* t = kCommandTexts; t->name != nullptr; ++t)
    if (name == t->name) return t;
  return nullptr;
}

std::string UsageLine(const CommandText& t) {
  return std::string("usage: kdxutil ") + t.name + " " + t.args + "\n";
}

}  // namespace

std::string CommandSummary() {
  std::string s;
  for (const CommandText* t = kCommandTexts; t->name != nullptr; ++t) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-9s %s\n", t->name, t->summary);
    s += line;
  }
  return s;
}

const char* CommandHelp(const std::string& name) {
  static std::string text;
  const CommandText* t = TextOf(name);
  if (t == nullptr) return nullptr;
  text = UsageLine(*t) + "\n" + t->details + "\n" + kCommonOptionsText + kOptionFormsText + "\n" +
         kExitCodesText;
  return text.c_str();
}

int UsageError(const char* command, const std::string& problem) {
  Problem(command, "", problem);
  const CommandText* t = TextOf(command);
  if (t != nullptr) std::fprintf(stderr, "%s", UsageLine(*t).c_str());
  std::fprintf(stderr, "Try 'kdxutil help %s' for more.\n", command);
  return kExitUsage;
}

bool ParseCommand(const char* command, int argc, char** argv, const std::vector<OptionForm>& forms,
                  CommandLine* line, Options* options, int* exitCode) {
  std::string problem;
  if (!ParseCommandLine(argc, argv, forms, line, &problem)) {
    *exitCode = UsageError(command, problem);
    return false;
  }
  if (line->help) {
    std::printf("%s", CommandHelp(command));
    *exitCode = kExitOk;
    return false;
  }
  options->quiet = options->quiet || line->quiet;
  options->verbose = options->verbose || line->verbose;
  return true;
}

std::string GeneralHelp() {
  return "usage: kdxutil [-q|-v] COMMAND [ARGS]\n"
         "       kdxutil help [COMMAND] | --help | --version\n"
         "\n"
         "Maintenance of the data files of the keyed-file record manager.\n"
         "\n"
         "Commands:\n" +
         CommandSummary() + "\nOptions:\n" + kCommonOptionsText +
         "  --version            show the versions of kdxutil, the library and the record\n"
         "                       manager, and exit\n" +
         kOptionFormsText + "\n" + kExitCodesText + "\n'kdxutil help COMMAND' shows a command's options and an example.\n";
}

int RunHelp(int argc, char** argv, const Options& global) {
  CommandLine line;
  Options options = global;
  int exitCode = kExitOk;
  if (!ParseCommand("help", argc, argv, {}, &line, &options, &exitCode)) return exitCode;
  if (line.operands.size() > 1) return UsageError("help", "give at most one command");
  if (line.operands.empty()) {
    std::printf("%s", GeneralHelp().c_str());
    return kExitOk;
  }
  const char* text = CommandHelp(line.operands[0]);
  if (text == nullptr) return UsageError("help", "unknown command " + OptionName(line.operands[0]));
  std::printf("%s", text);
  return kExitOk;
}

int RunCommand(const char* name, int argc, char** argv, const Options& options) {
  ResetConsole();
  for (const Command& c : kCommands)
    if (std::strcmp(c.name, name) == 0) return FinishConsole(name, c.run(argc, argv, options));
  std::fprintf(stderr, "kdxutil: unknown command %s (try 'kdxutil help')\n",
               OptionName(name).c_str());
  return FinishConsole(name, kExitUsage);
}

}  // namespace kdxutil
