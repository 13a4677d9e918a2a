// What `kdxutil help COMMAND` and `kdxutil COMMAND --help` print: usage,
// every option, an example. Key numbers count from 0, as the library and
// the statistics report count them.
#include "cli/help_text.h"

#include <cstdio>

namespace kdxutil {

#define KDX_OWNER_HELP(prefix, what)                                              \
  "  --" prefix "owner-prompt | --" prefix "owner-file FILE | --" prefix "owner-env VAR\n" \
  "                       the owner name of " what "\n"                                  \
  "                       (asked for without echo, FILE's first line, or VAR's value)\n"

const CommandText kCommandTexts[] = {
    {"stat", "DATAFILE [-o REPORT|-] [--json] [owner options]",
     "write the statistics report of a data file",
     "Writes the statistics report of DATAFILE (\"File Statistics for ...\") to\n"
     "standard output, or to REPORT (CR LF line ends), which is replaced only\n"
     "when the report is complete.\n"
     "\n"
     "  -o, --output REPORT  write the report to REPORT; \"-\" is standard output\n"
     "  --json               write the statistics as JSON instead of the report\n" KDX_OWNER_HELP(
         "", "DATAFILE")
     "\n"
     "Example: kdxutil stat people.dat -o people.txt\n"},
    {"save", "DATAFILE SEQFILE|- [--key N | --index INDEXFILE] [owner options]",
     "save a data file to a sequential file",
     "Writes every record of DATAFILE to the sequential file SEQFILE, in physical\n"
     "order, in the order of key N or in the order of an external index file.\n"
     "SEQFILE is written beside itself first and replaced only when the save\n"
     "succeeded; after a failure or a cancel what was written is kept as\n"
     "SEQFILE.partial. \"-\" writes to standard output (after the save is\n"
     "complete). Records of any length are saved.\n"
     "\n"
     "  --key N              save in the order of key N (0 to 118, counted from 0);\n"
     "                       default: physical order\n"
     "  --index INDEXFILE    save in the order of an external index file\n" KDX_OWNER_HELP(
         "", "DATAFILE") KDX_OWNER_HELP("index-", "INDEXFILE")
     "\n"
     "Example: kdxutil save people.dat - --key 1 | gzip > people.seq.gz\n"},
    {"load", "SEQFILE|- DATAFILE [owner options]",
     "insert a sequential file's records into a data file",
     "Inserts every record of the sequential file SEQFILE (\"-\": standard input)\n"
     "into the existing data file DATAFILE. Records a unique key rejects as\n"
     "duplicates are skipped and counted (exit 3). After a failure the records\n"
     "inserted before it stay, and the message says how many.\n"
     "\n" KDX_OWNER_HELP("", "DATAFILE")
     "  (--owner-prompt reads the terminal, so it cannot be used with \"-\")\n"
     "\n"
     "Example: gunzip -c people.seq.gz | kdxutil load - new.dat\n"},
    {"copy", "SOURCE TARGET [--physical | --key N | --first-key] [owner options]",
     "insert every record of a data file into another",
     "Inserts every record of SOURCE into the existing data file TARGET; records\n"
     "TARGET already holds stay, and records its keys reject as duplicates are\n"
     "skipped and counted (exit 3). A file is never copied into itself.\n"
     "\n"
     "  --physical           read SOURCE in physical order (the default)\n"
     "  --key N              read SOURCE in the order of its key N (0 to 118)\n"
     "  --first-key          read SOURCE in the order of its first key\n" KDX_OWNER_HELP(
         "", "SOURCE") KDX_OWNER_HELP("target-", "TARGET")
     "\n"
     "Example: kdxutil copy old.dat new.dat --key 0\n"},
    {"clone", "SOURCE TARGET [--key N] [--page N] [--force] [--keep-partial]",
     "create a data file like another and copy it",
     "Creates TARGET with the layout of SOURCE (keys, segments, flags, ACS\n"
     "definitions, page size) and copies every record into it: a compacted copy.\n"
     "If the copy fails or is cancelled, TARGET is removed unless --keep-partial.\n"
     "\n"
     "  --key N              insert the records in the order of key N (0 to 118);\n"
     "                       default: physical order\n"
     "  --page N             page size of TARGET (512 to 4096, a multiple of 512);\n"
     "                       default: the page size of SOURCE\n"
     "  --force              replace TARGET if it exists (it is refused otherwise)\n"
     "  --keep-partial       keep TARGET when the copy fails or is cancelled\n" KDX_OWNER_HELP(
         "", "SOURCE (TARGET gets it)")
     "\n"
     "Example: kdxutil clone people.dat people-by-name.dat --key 1\n"},
    {"index",
     "DATAFILE INDEXFILE (--key-desc KEY.desc | --segment POS:LEN[:TYPE][,...]) [--unique]\n"
     "                     [--replace] [owner options]",
     "build an external index file over any key",
     "Builds the external index file INDEXFILE over DATAFILE: for every record,\n"
     "its position and the bytes of a key DATAFILE need not have. kdxutil save\n"
     "--index INDEXFILE then saves DATAFILE in that key's order. An existing\n"
     "INDEXFILE is refused unless --replace. A build that is cancelled or stopped\n"
     "leaves INDEXFILE incomplete, and says how many index records it holds.\n"
     "\n"
     "  --key-desc KEY.desc  the key from a one-key description (every segment\n"
     "                       keyword: descending, case-insensitive, ACS, null values)\n"
     "  --segment SEGMENTS   the key inline: segments POS:LEN[:TYPE] joined by commas,\n"
     "                       positions counted from 1, TYPE a description type name\n"
     "                       (default string); duplicates allowed\n"
     "  --unique             with --segment: equal key values stop the build\n"
     "  --replace            build INDEXFILE again when it exists\n" KDX_OWNER_HELP(
         "", "DATAFILE")
     "\n"
     "Example: kdxutil index people.dat by-code.idx --segment 29:5\n"
     "         kdxutil save people.dat people-by-code.seq --index by-code.idx\n"},
    {"create", "DESCFILE DATAFILE [--force] [owner options]",
     "create a data file from a description",
     "Reads the whole-file description DESCFILE and creates the empty data file\n"
     "DATAFILE it describes. An existing DATAFILE is refused unless --force.\n"
     "\n"
     "  --force              replace DATAFILE if it exists (its records are lost)\n" KDX_OWNER_HELP(
         "", "DATAFILE")
     "\n"
     "Example: kdxutil create people.desc people.dat\n"},
    {"describe", "[--one-key] DESCFILE [-o OUT|-] [--normalize] [--strict]",
     "check a description: report the file it describes",
     "Reads DESCFILE and writes the statistics report of the file it describes,\n"
     "so that a description can be checked before anything is created; warns\n"
     "about what the description reader passes over. With --normalize writes the\n"
     "description again in canonical form instead (OUT may be DESCFILE itself).\n"
     "\n"
     "  --one-key            DESCFILE describes one key, as for an external index\n"
     "                       (--key is the same)\n"
     "  -o, --output OUT     write to OUT instead of standard output (\"-\")\n"
     "  --normalize          write the description in canonical form\n"
     "  --strict             treat warnings as errors (exit 1)\n"
     "\n"
     "Example: kdxutil describe customers.desc\n"},
    {"schema", "DATAFILE [-o FILE.desc|-] [owner options]", "write the description of a data file",
     "Writes the description of DATAFILE's layout to FILE.desc (replaced only when\n"
     "complete), or to standard output. Collating tables the file holds are\n"
     "written beside it as FILE-N.ACS (named after DATAFILE for standard output).\n"
     "\n"
     "  -o, --output FILE    write the description to FILE; \"-\" is standard output\n" KDX_OWNER_HELP(
         "", "DATAFILE")
     "\n"
     "Example: kdxutil schema people.dat -o people.desc\n"},
    {"help", "[COMMAND]", "show the help of kdxutil or of one command",
     "Shows the list of commands, or the help of COMMAND.\n"
     "\n"
     "Example: kdxutil help save\n"},
    {nullptr, nullptr, nullptr, nullptr},
};

#undef KDX_OWNER_HELP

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
    "3 finished but skipped records rejected as duplicates, 130 cancelled (Ctrl-C).\n";

namespace {

const CommandText* TextOf(const std::string& name) {
  for (const CommandText* t = kCommandTexts; t->name != nullptr; ++t)
    if (name == t->name) return t;
  return nullptr;
}

}  // namespace

std::string UsageLine(const std::string& name) {
  const CommandText* t = TextOf(name);
  if (t == nullptr) return "";
  return std::string("usage: kdxutil ") + t->name + " " + t->args + "\n";
}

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
  text = UsageLine(name) + "\n" + t->details + "\n" + kCommonOptionsText + kOptionFormsText + "\n" +
         kExitCodesText;
  return text.c_str();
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

}  // namespace kdxutil
