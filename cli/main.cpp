// kdxutil: the command-line host of the kdxut32 library. Each subcommand
// runs one operation through the public interface; its messages go to
// standard error and only its data to standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/help_text.h"
#include "cli/console.h"
#include "cli/messages.h"
#include "cli/platform.h"
#include "kdxut32.h"
#include "rmapi32.h"

// Reads the options that stand before the command, then passes the command's name, its remaining
// arguments and the collected options to RunCommand. Help and version requests are answered at
// once, and an unknown option ends the run with a usage error. Options are taken in order, so an
// unknown one ahead of --help wins.
int main(int argc, char** argv) {
  kdxutil::IgnoreWriteSignals();
  kdxutil::Options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s", kdxutil::GeneralHelp().c_str());
      return kdxutil::FinishConsole("help", kdxutil::kExitOk);
    }
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      uint32_t engine = RmCall2();
      // The second-lowest byte is printed before the dot and the lowest after it, both in decimal:
      // 0x060F shows as 6.15.
      std::printf("kdxutil %s\nkdxut32 library %s\nrmapi32 record manager %u.%u\n",
                  KDXUTIL_VERSION, KDXUTIL_VERSION, static_cast<unsigned>((engine >> 8) & 0xFF),
                  static_cast<unsigned>(engine & 0xFF));
      return kdxutil::FinishConsole("version", kdxutil::kExitOk);
    }
    if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0) {
      options.quiet = true;
      continue;
    }
    if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-v") == 0) {
      options.verbose = true;
      continue;
    }
    std::fprintf(stderr, "kdxutil: %s (try 'kdxutil help')\n",
                 kdxutil::UnknownOption(argv[i], {"--help", "--version", "--quiet", "--verbose"})
                     .c_str());
    return kdxutil::kExitUsage;
  }
  // With no command the help is an error message, so it goes to standard error.
  if (i >= argc) {
    std::fprintf(stderr, "%s", kdxutil::GeneralHelp().c_str());
    return kdxutil::kExitUsage;
  }
  // For "kdxutil -q check a.dat", i is 2: the command is "check", with one argument, "a.dat".
  return kdxutil::RunCommand(argv[i], argc - i - 1, argv + i + 1, options);
}
