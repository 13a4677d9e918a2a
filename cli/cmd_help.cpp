// kdxutil help [COMMAND]: the general help, or the help of one command.
#include <cstdio>

#include "cli/command.h"
#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/messages.h"

namespace kdxutil {

int RunHelp(Invocation& in) {
  if (in.operands().size() > 1) return in.UsageError("give at most one command");
  if (in.operands().empty()) {
    std::printf("%s", GeneralHelp().c_str());
    return kExitOk;
  }
  const CommandSpec* entry = FindCommand(in.operands()[0]);
  if (entry == nullptr) return in.UsageError("unknown command " + OptionName(in.operands()[0]));
  std::printf("%s", CommandHelp(*entry).c_str());
  return kExitOk;
}

}  // namespace kdxutil
