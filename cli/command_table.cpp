// The table of kdxutil's commands: for each its usage, summary, help, its
// options (each declared once: forms, value kind, help) and its handler.
// Key numbers count from 0, as the library and the statistics report
// count them.
#include "cli/command_table.h"

namespace kdxutil {

// The handlers, each in its command's own file (cmd_NAME.cpp).
int RunStat(Invocation& in);
// With neither --key nor --index the key is -1, which the mask 0xFFFF turns into 65535 for
// KDXSave, the physical order; key 3 stays 3. The handler itself refuses --key beside --index, in
// checkUsage, since their entries share no exclusive text.
int RunSave(Invocation& in);
// The table gives it a single option, --owner. Asking the invocation for any other name would end
// the program in IndexOf, so a new option has to be declared in the table before the handler reads
// it.
int RunLoad(Invocation& in);
// Its three order options share kCopyOrder, so at most one of them is given when the command line
// has been accepted. None at all is also accepted and, by the help, means physical order.
int RunCopy(Invocation& in);
// --key and --page are checked during parsing, so a number outside the range is a usage error
// before the handler runs. Number() needs an absent value for each that cannot be mistaken for a
// real one, as key 0 is valid.
int RunClone(Invocation& in);
// Parsing refuses --key-desc and --segment together but accepts a line with neither, because a
// declaration cannot mark an option as required. Likewise, that --unique belongs with --segment is
// said only in the help text, not in the option's entry.
int RunIndex(Invocation& in);
// The operands in a command's usage line are only text for the help. Parse collects whatever
// operands it finds and does not count them, so a line with one file or three passes it as well.
int RunCreate(Invocation& in);
// --key is declared here as a flag although the command does not take it, so that it is not
// reported as an unknown option. As a flag it takes no value: "--key 3" leaves 3 among the
// operands, and "--key=3" fails with "--key takes no value".
int RunDescribe(Invocation& in);
// Stages the ACS files first, then writes the description, and commits the ACS files last. With -o
// people.desc, a collating table with ACS number 0 becomes PEOPLE-0.ACS; keys that share that
// number share the one file.
int RunSchema(Invocation& in);
// The help promises different exit statuses for damage (4) and for a file that could not be
// checked (1), and scripts may tell the two apart by them. Keep the text in the table in step when
// a status changes.
int RunCheck(Invocation& in);
// --skip-owner-seal and the owner option have no exclusive text in common, so parsing accepts them
// together.
int RunSalvage(Invocation& in);
// Declares no options, yet "help --help" still parses, because ParseCommandLine matches the common
// options before it looks at the declared forms.
int RunHelp(Invocation& in);

namespace {

using K = ValueKind;

// The text is also what identifies the group: Interpret compares the exclusive strings by content,
// not by address. Members must carry exactly the same text, and two unrelated groups of one
// command must not, or they would exclude each other.
const char kCopyOrder[] = "give one of --physical, --key and --first-key";
// Shared by --key-desc and --segment. Both are kText, where normally the last value counts; the
// shared text is what makes a second one of either an error.
const char kIndexKey[] = "give the key once: --key-desc or --segment";

}  // namespace

// The table is built on the first call and lives until the program ends. Invocation keeps a
// reference to its entry and FindCommand returns a pointer to one, so both rely on that lifetime.
const std::vector<CommandSpec>& CommandTable() {
  // Entries are filled by position: name, args, summary, about, options, notes, example, run; an
  // option goes name, alias, kind, value, help, exclusive. Give null for a missing text instead of
  // leaving it out, or the later fields shift. Handlers look options up by the first name, so "-o"
  // is read as "--output". Line breaks inside a text are laid out by hand: the second usage line
  // of index is indented to stand under the first, after "usage: kdxutil index " (7 + 8 + 6 = 21
  // characters).
  static const std::vector<CommandSpec> kCommands = {
    {"stat", "DATAFILE [-o REPORT|-] [--json] [owner options]",
     "write the statistics report of a data file",
     "Writes the statistics report of DATAFILE (\"File Statistics for ...\") to\n"
     "standard output, or to REPORT (CR LF line ends), which is replaced only\n"
     "when the report is complete.\n",
     {{"--output", "-o", K::kText, "REPORT", "write the report to REPORT; \"-\" is standard output",
       nullptr},
      {"--json", nullptr, K::kFlag, nullptr, "write the statistics as JSON instead of the report",
       nullptr},
      OwnerOptionSpec("--owner", "the owner name of DATAFILE")},
     nullptr, "kdxutil stat people.dat -o people.txt\n", RunStat},

    {"save", "DATAFILE SEQFILE|- [--key N | --index INDEXFILE] [owner options]",
     "save a data file to a sequential file",
     "Writes every record of DATAFILE to the sequential file SEQFILE, in physical\n"
     "order, in the order of key N or in the order of an external index file.\n"
     "SEQFILE is written beside itself first and replaced only when the save\n"
     "succeeded; after a failure or a cancel what was written is kept as\n"
     "SEQFILE.partial. \"-\" writes to standard output (after the save is\n"
     "complete). Records of any length are saved.\n",
     {{"--key", nullptr, K::kKeyNumber, "N",
       "save in the order of key N (0 to 118, counted from 0);\ndefault: physical order", nullptr},
      {"--index", nullptr, K::kTextOnce, "INDEXFILE", "save in the order of an external index file",
       nullptr},
      OwnerOptionSpec("--owner", "the owner name of DATAFILE"),
      OwnerOptionSpec("--index-owner", "the owner name of INDEXFILE")},
     nullptr, "kdxutil save people.dat - --key 1 | gzip > people.seq.gz\n", RunSave},

    {"load", "SEQFILE|- DATAFILE [owner options]",
     "insert a sequential file's records into a data file",
     "Inserts every record of the sequential file SEQFILE (\"-\": standard input)\n"
     "into the existing data file DATAFILE. Records a unique key rejects as\n"
     "duplicates are skipped and counted (exit 3). After a failure the records\n"
     "inserted before it stay, and the message says how many.\n",
     {OwnerOptionSpec("--owner", "the owner name of DATAFILE")},
     "  (--owner-prompt reads the terminal, so it cannot be used with \"-\")\n",
     "gunzip -c people.seq.gz | kdxutil load - new.dat\n", RunLoad},

    {"copy", "SOURCE TARGET [--physical | --key N | --first-key] [owner options]",
     "insert every record of a data file into another",
     "Inserts every record of SOURCE into the existing data file TARGET; records\n"
     "TARGET already holds stay, and records its keys reject as duplicates are\n"
     "skipped and counted (exit 3). A file is never copied into itself.\n",
     {{"--physical", nullptr, K::kFlag, nullptr, "read SOURCE in physical order (the default)",
       kCopyOrder},
      {"--key", nullptr, K::kKeyNumber, "N", "read SOURCE in the order of its key N (0 to 118)",
       kCopyOrder},
      {"--first-key", nullptr, K::kFlag, nullptr, "read SOURCE in the order of its first key",
       kCopyOrder},
      OwnerOptionSpec("--owner", "the owner name of SOURCE"),
      OwnerOptionSpec("--target-owner", "the owner name of TARGET")},
     nullptr, "kdxutil copy old.dat new.dat --key 0\n", RunCopy},

    {"clone", "SOURCE TARGET [--key N] [--page N] [--force] [--keep-partial]",
     "create a data file like another and copy it",
     "Creates TARGET with the layout of SOURCE (keys, segments, flags, ACS\n"
     "definitions, page size) and copies every record into it: a compacted copy.\n"
     "TARGET is built beside itself and renamed into place only when complete, so\n"
     "an existing TARGET (--force) is replaced only then. If the copy fails or is\n"
     "cancelled, what was built is removed unless --keep-partial.\n",
     {{"--key", nullptr, K::kKeyNumber, "N",
       "insert the records in the order of key N (0 to 118);\ndefault: physical order", nullptr},
      {"--page", nullptr, K::kPageSize, "N",
       "page size of TARGET (512 to 4096, a multiple of 512);\ndefault: the page size of SOURCE",
       nullptr},
      {"--force", nullptr, K::kFlag, nullptr,
       "replace TARGET if it exists (it is refused otherwise)", nullptr},
      {"--keep-partial", nullptr, K::kFlag, nullptr,
       "keep what was built as TARGET when the copy fails or\nis cancelled", nullptr},
      OwnerOptionSpec("--owner", "the owner name of SOURCE (TARGET gets it)")},
     nullptr, "kdxutil clone people.dat people-by-name.dat --key 1\n", RunClone},

    {"index",
     "DATAFILE INDEXFILE (--key-desc KEY.desc | --segment POS:LEN[:TYPE][,...]) [--unique]\n"
     "                     [--replace] [owner options]",
     "build an external index file over any key",
     "Builds the external index file INDEXFILE over DATAFILE: for every record,\n"
     "its position and the bytes of a key DATAFILE need not have. kdxutil save\n"
     "--index INDEXFILE then saves DATAFILE in that key's order. An existing\n"
     "INDEXFILE is refused unless --replace. INDEXFILE is built beside itself and\n"
     "renamed into place when complete. A build that is cancelled or stopped\n"
     "leaves INDEXFILE incomplete, and says how many index records it holds.\n",
     {{"--key-desc", nullptr, K::kText, "KEY.desc",
       "the key from a one-key description (every segment\n"
       "keyword: descending, case-insensitive, ACS, null values)",
       kIndexKey},
      {"--segment", nullptr, K::kText, "SEGMENTS",
       "the key inline: segments POS:LEN[:TYPE] joined by commas,\n"
       "positions counted from 1, TYPE a description type name\n"
       "(default string); duplicates allowed",
       kIndexKey},
      {"--unique", nullptr, K::kFlag, nullptr, "with --segment: equal key values stop the build",
       nullptr},
      {"--replace", nullptr, K::kFlag, nullptr, "build INDEXFILE again when it exists", nullptr},
      OwnerOptionSpec("--owner", "the owner name of DATAFILE")},
     nullptr,
     "kdxutil index people.dat by-code.idx --segment 29:5\n"
     "         kdxutil save people.dat people-by-code.seq --index by-code.idx\n",
     RunIndex},

    {"create", "DESCFILE DATAFILE [--force] [owner options]",
     "create a data file from a description",
     "Reads the whole-file description DESCFILE and creates the empty data file\n"
     "DATAFILE it describes. An existing DATAFILE is refused unless --force.\n",
     {{"--force", nullptr, K::kFlag, nullptr,
       "replace DATAFILE if it exists (its records are lost)", nullptr},
      OwnerOptionSpec("--owner", "the owner name of DATAFILE")},
     nullptr, "kdxutil create people.desc people.dat\n", RunCreate},

    {"describe", "[--one-key] DESCFILE [-o OUT|-] [--normalize] [--strict]",
     "check a description: report the file it describes",
     "Reads DESCFILE and writes the statistics report of the file it describes,\n"
     "so that a description can be checked before anything is created; warns\n"
     "about what the description reader passes over. With --normalize writes the\n"
     "description again in canonical form instead (OUT may be DESCFILE itself).\n",
     {{"--one-key", nullptr, K::kFlag, nullptr,
       "DESCFILE describes one key, as for an external index", nullptr},
      {"--key", nullptr, K::kFlag, nullptr,
       "not taken here: --key takes a key number in other\ncommands; give --one-key", nullptr},
      {"--output", "-o", K::kText, "OUT", "write to OUT instead of standard output (\"-\")",
       nullptr},
      {"--normalize", nullptr, K::kFlag, nullptr, "write the description in canonical form",
       nullptr},
      {"--strict", nullptr, K::kFlag, nullptr, "treat warnings as errors (exit 1)", nullptr}},
     nullptr, "kdxutil describe customers.desc\n", RunDescribe},

    {"schema", "DATAFILE [-o FILE.desc|-] [owner options]", "write the description of a data file",
     "Writes the description of DATAFILE's layout to FILE.desc (replaced only when\n"
     "complete), or to standard output. Collating tables the file holds are\n"
     "written beside it as FILE-N.ACS (named after DATAFILE for standard output).\n",
     {{"--output", "-o", K::kText, "FILE",
       "write the description to FILE; \"-\" is standard output", nullptr},
      OwnerOptionSpec("--owner", "the owner name of DATAFILE")},
     nullptr, "kdxutil schema people.dat -o people.desc\n", RunSchema},

    {"check", "DATAFILE [--json] [owner options]", "check a data file for damage",
     "Walks every page of DATAFILE, read from the file itself: both meta pages,\n"
     "every page of every database reached exactly once, free, used and lost\n"
     "pages against the file, node bounds and key order, every record's header,\n"
     "CRC-32 and chunks, every key entry against its record and every record in\n"
     "every key, the counts record and the owner seal. Prints each finding as\n"
     "\"DATABASE: what is wrong\" (with the page and the record's position), then a\n"
     "summary. DATAFILE is only read. Exit status 0: no damage; 4: damage found;\n"
     "1: the file could not be checked.\n",
     {{"--json", nullptr, K::kFlag, nullptr, "write the findings and the summary as JSON",
       nullptr},
      OwnerOptionSpec("--owner", "the owner name of DATAFILE")},
     nullptr, "kdxutil check people.dat\n", RunCheck},

    {"salvage", "DATAFILE SEQFILE|- [--skip-owner-seal] [owner options]",
     "save the records of a damaged data file that still read whole",
     "Writes every record of DATAFILE that still reads whole and passes its checks\n"
     "to the sequential file SEQFILE, in physical order, skipping damaged records\n"
     "and pages; records whose tree is lost are found by a scan of the file's\n"
     "pages. Says how many records it wrote and which positions it could not\n"
     "recover (exit status 4; 0 when none was lost). DATAFILE is only read.\n"
     "Load SEQFILE into a new data file made with kdxutil create.\n",
     {{"--skip-owner-seal", nullptr, K::kFlag, nullptr,
       "go on when the owner seal cannot be read (the records\n"
       "are not encrypted: nothing is shown that the file's\nbytes do not)",
       nullptr},
      OwnerOptionSpec("--owner", "the owner name of DATAFILE")},
     nullptr,
     "kdxutil salvage people.dat people.seq\n"
     "         kdxutil create people.desc people-new.dat && kdxutil load people.seq people-new.dat\n",
     RunSalvage},

    {"help", "[COMMAND]", "show the help of kdxutil or of one command",
     "Shows the list of commands, or the help of COMMAND.\n", {}, nullptr,
     "kdxutil help save\n", RunHelp},
  };
  // The vector is const, so it cannot grow and move its entries; addresses taken from it stay
  // good.
  return kCommands;
}

// The name must match exactly, case included: "save" is found, "Save" and "sav" are not. Were a
// name in the table twice, the first entry would win.
const CommandSpec* FindCommand(const std::string& name) {
  // The loop variable has to be a reference: with a copy, the address returned would point to an
  // object that is gone when the function returns.
  for (const CommandSpec& c : CommandTable())
    if (name == c.name) return &c;
  // An unknown name, the empty one included, gives null, so the caller must test the result before
  // using it.
  return nullptr;
}

}  // namespace kdxutil
