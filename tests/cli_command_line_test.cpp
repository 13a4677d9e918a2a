// kdxutil's command line: help for every command, options anywhere as
// "--opt value" or "--opt=value", "--" before a name that starts with a
// dash, -q and -v, and the human units of the progress line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/messages.h"
#include "cli/progress_display.h"
#include "cli_support.h"
#include "records.h"
#include "test_support.h"

namespace kdxutil {
namespace {

TEST(CliCommandLine, EveryCommandHasHelpWithUsageOptionsExampleAndExitCodes) {
  CliRun list = RunCaptured("help", {});
  EXPECT_EQ(list.exit, kExitOk);
  for (const CommandSpec& c : CommandTable()) {
    const CommandSpec* t = &c;
    SCOPED_TRACE(t->name);
    EXPECT_NE(list.out.find(std::string("  ") + t->name + " "), std::string::npos) << list.out;
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}}) {
      CliRun r = RunCaptured(t->name, args);
      EXPECT_EQ(r.exit, kExitOk);
      // Position 0, not merely found: the usage line has to open the output, with nothing printed
      // ahead of it.
      EXPECT_EQ(r.out.find(std::string("usage: kdxutil ") + t->name + " "), 0u) << r.out;
      EXPECT_NE(r.out.find("\nExample: "), std::string::npos);
      EXPECT_NE(r.out.find("Exit status: 0 success"), std::string::npos);
      EXPECT_EQ(r.err, "");
    }
    // Both routes to a command's help must give the same text, so the checks above hold for "help
    // NAME" as well.
    EXPECT_EQ(RunCaptured("help", {t->name}).out, RunCaptured(t->name, {"--help"}).out);
  }
  CliRun unknown = RunCaptured("help", {"bogus"});
  EXPECT_EQ(unknown.exit, kExitUsage);
  EXPECT_NE(unknown.err.find("unknown command bogus"), std::string::npos);
  EXPECT_EQ(RunCaptured("bogus", {}).exit, kExitUsage);
}

// The manual page names every command of the table, every form of the
// options each declares, and every option its help shows.
TEST(CliCommandLine, TheManualPageHasEveryCommandAndOption) {
  std::string page = FileText(kdx::SourcePath("docs/kdxutil.1"));
  std::string plain;  // without font changes and escaped dashes
  // A font change is three characters, backslash, f and a one-letter font name: i += 2 and the
  // loop's own step pass over all of them. Any other backslash is dropped alone, so "\-\-key"
  // becomes "--key" and the plain searches below can match it.
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == 'f') {
      i += 2;
    } else if (page[i] != '\\') {
      plain += page[i];
    }
  }
  for (const CommandSpec& c : CommandTable()) {
    const CommandSpec* t = &c;
    std::string help = CommandHelp(c);
    EXPECT_NE(plain.find(std::string(t->name) + " "), std::string::npos) << t->name;
    for (const OptionSpec& o : c.options) {
      // An owner option is declared by its stem only; what a user types is the stem with -prompt,
      // -file or -env, so those three forms replace the bare name in the search.
      std::vector<std::string> forms = {o.name};
      if (o.kind == ValueKind::kOwner)
        forms = {std::string(o.name) + "-prompt", std::string(o.name) + "-file",
                 std::string(o.name) + "-env"};
      if (o.alias != nullptr) forms.push_back(o.alias);
      for (const std::string& form : forms)
        EXPECT_NE(plain.find(form), std::string::npos) << t->name << " " << form;
    }
    // Each option runs from its two dashes to the first character that is neither a lowercase
    // letter nor a dash: "--key=7" would give "--key". If the help ends inside an option, end is
    // npos and substr takes the rest. A bare "--" is the end-of-options mark and is skipped.
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
      size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
      std::string option = help.substr(at, end - at);
      if (option == "--") continue;
      EXPECT_NE(plain.find(option), std::string::npos) << t->name << " " << option;
    }
  }
  // And every option of the general help, short forms too ("-V").
  std::string general = GeneralHelp();
  // The leading space keeps a hyphen inside a word from being taken for an option. It is cut off
  // again by at + 1, so " -V" gives "-V", while a lone "-" or "--" is passed over.
  for (size_t at = general.find(" -"); at != std::string::npos; at = general.find(" -", at + 2)) {
    size_t end = general.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-",
                                           at + 2);
    std::string option = general.substr(at + 1, end - at - 1);
    if (option == "--" || option == "-") continue;
    EXPECT_NE(plain.find(option), std::string::npos) << "general help " << option;
  }
}

TEST(CliCommandLine, OptionsAnywhereWithEitherFormAndDashDash) {
  // The fields are the long name, the short form and whether a value follows. -q and --verbose are
  // not listed here, yet the parser accepts them in the fifth case and leaves them out of the
  // options it reports.
  std::vector<OptionForm> forms = {{"--key", "", true}, {"--output", "-o", true},
                                   {"--force", "", false}};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> operands;
    // Each option is written under its long name, even when given as -o, and is followed by a
    // comma; one without a value shows as "--force=,". An explicit empty value, "--output=", is
    // accepted too, and does not swallow the "-" after it.
    std::string options;  // name=value, ...
    std::string problem;
  } cases[] = {
      {{"a", "--key", "1", "b"}, {"a", "b"}, "--key=1,", ""},
      {{"--key=1", "a", "-o", "x", "b"}, {"a", "b"}, "--key=1,--output=x,", ""},
      {{"a", "--output=", "-"}, {"a", "-"}, "--output=,", ""},
      {{"a", "--", "--key", "-o"}, {"a", "--key", "-o"}, "", ""},
      {{"a", "-q", "--verbose", "--force"}, {"a"}, "--force=,", ""},
      {{"a", "--key"}, {}, "", "--key needs a value"},
      {{"a", "--force=yes"}, {}, "", "--force takes no value"},
      {{"a", "--owner=hunter2"}, {}, "", "unknown option --owner=..."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The pointers refer to the strings in args, so args must stay unchanged until parsing ends.
    // No program name comes first: argv[0] is already an argument.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    CommandLine line;
    std::string problem;
    bool ok = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), forms, &line, &problem);
    EXPECT_EQ(ok, c.problem.empty()) << c.problem;
    EXPECT_EQ(problem, c.problem);
    // After a refusal only the problem text is compared, which is why the refused cases leave
    // their operands empty.
    if (!ok) continue;
    EXPECT_EQ(line.operands, c.operands);
    std::string options;
    for (const GivenOption& o : line.options) options += o.name + "=" + o.value + ",";
    EXPECT_EQ(options, c.options);
  }
}

// Each command's options read as their declarations say: values of their
// kind, given once where they must be, excluding each other within a
// group; options after --help are not read.
TEST(CliCommandLine, TheTableReadsEachOptionAsDeclared) {
  // Repeats depend on the declaration: a second --index is refused, but "--index=" counts as not
  // given, so "y" is read; a second --output replaces the first, and a repeated --force is
  // harmless. copy's --key twice breaks its group of exclusive options, while save's gets the
  // message for its kind of value. 1536 is accepted as a page size, being a multiple of 512.
  struct Case {
    const char* command;
    std::vector<std::string> args;
    std::string problem;  // empty: accepted
    // Null when only acceptance or the problem text matters, as for --help, after which two owner
    // options pass unread.
    const char* option;   // with `value`: what the command then reads
    std::string value;
  } cases[] = {
      {"copy", {"--physical", "--key", "2"},
       "give one of --physical, --key and --first-key", nullptr, ""},
      {"copy", {"--key", "2", "--key", "3"},
       "give one of --physical, --key and --first-key", nullptr, ""},
      {"copy", {"--key", "200"}, "--key takes one key number from 0 to 118", nullptr, ""},
      {"copy", {"--first-key", "--owner-env", "A", "--target-owner-env", "B"},
       "", "--first-key", ""},
      {"copy", {"--key=7"}, "", "--key", "7"},
      {"save", {"--index", "x", "--index", "y"}, "--index is given twice", nullptr, ""},
      {"save", {"--index=", "--index", "y"}, "", "--index", "y"},
      {"save", {"--key", "1", "--key", "1"},
       "--key takes one key number from 0 to 118", nullptr, ""},
      {"clone", {"--page", "1024", "--page", "1024"},
       "--page takes one page size: 512, 1024, ... 4096", nullptr, ""},
      {"clone", {"--page", "1536", "--force", "--force"}, "", "--page", "1536"},
      {"index", {"--segment", "1:2", "--segment", "3:4"},
       "give the key once: --key-desc or --segment", nullptr, ""},
      {"index", {"--key-desc", "k.desc", "--unique", "--unique"}, "", "--key-desc", "k.desc"},
      {"stat", {"-o", "x", "--output", "y"}, "", "--output", "y"},
      {"stat", {"--owner-env", "A", "--owner-file", "B"},
       "give one of --owner-prompt, --owner-file and --owner-env, once", nullptr, ""},
      {"stat", {"--json=1"}, "--json takes no value", nullptr, ""},
      {"describe", {"--key"}, "", "--key", ""},  // refused by describe itself
      {"stat", {"--help", "--owner-env", "A", "--owner-env", "B"}, "", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + ::testing::PrintToString(c.args));
    const CommandSpec* entry = FindCommand(c.command);
    // Fatal, because the entry is dereferenced just below.
    ASSERT_NE(entry, nullptr);
    std::vector<std::string> args = c.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    // A new invocation for each case, so that no option given in one case counts as a repeat in
    // the next.
    Invocation in(*entry, Options{});
    std::string problem;
    bool ok = in.Parse(static_cast<int>(argv.size()), argv.data(), &problem);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(ok, c.problem.empty());
    if (!ok || c.option == nullptr) continue;
    // Text is empty for an option without a value, such as --first-key, so only Given shows that
    // it was there.
    EXPECT_TRUE(in.Given(c.option));
    EXPECT_EQ(in.Text(c.option), c.value);
  }
}

TEST(CliCommandLine, QuietAndVerbose) {
  kdx::TempDir dir;
  // The 8-byte record is all key: one string segment at position 1, length 8, which the record
  // "00000001" fills exactly.
  kdx::WriteAll(dir.Path("a.desc"), "record=8 variable=n key=1 page=512\n"
                                    "position=1 length=8 duplicates=n modifiable=n type=string "
                                    "segment=n\n");
  kdx::WriteAll(dir.Path("-a.seq"), kdx::SeqText({kdx::Rec(8, 1, "00000001")}));
  ASSERT_EQ(RunCaptured("create", {dir.Path("a.desc"), dir.Path("a.dat")}).exit, kExitOk);
  // Operands after "--": a file name that starts with a dash.
  std::filesystem::path saved = std::filesystem::current_path();
  // The operand has to begin with the dash itself, which a name with a directory in front would
  // not, so the command runs inside the directory.
  std::filesystem::current_path(dir.Path("."));
  std::vector<std::string> args = {"-v", "--", "-a.seq", "a.dat"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  ::testing::internal::CaptureStderr();
  int rc = RunCommand("load", static_cast<int>(argv.size()), argv.data(), Options{});
  std::string err = ::testing::internal::GetCapturedStderr();
  // The current directory belongs to the whole process, so it is put back before anything is
  // checked.
  std::filesystem::current_path(saved);
  EXPECT_EQ(rc, kExitOk) << err;
  EXPECT_NE(err.find("kdxutil load: open and statistics of a.dat: "), std::string::npos) << err;
  EXPECT_NE(err.find("kdxutil load: KDXLoad: 1 record inserted in "), std::string::npos) << err;
  EXPECT_NE(err.find("1 record loaded from"), std::string::npos) << err;

  args = {"-q", dir.Path("a.dat"), dir.Path("a.seq")};
  // Assigning args replaced its strings, so the old pointers must not be used again; argv is
  // rebuilt from the new ones.
  argv.clear();
  for (std::string& a : args) argv.push_back(&a[0]);
  ::testing::internal::CaptureStderr();
  rc = RunCommand("save", static_cast<int>(argv.size()), argv.data(), Options{});
  EXPECT_EQ(rc, kExitOk);
  // With -q a successful save writes nothing at all to the error stream, neither progress nor a
  // summary.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(CliCommandLine, HumanUnits) {
  // Units are decimal: 1200 bytes are 1.2 kB. Counts stay plain up to 9999, and 12345 / 1000 =
  // 12.345 shows as "12.3 k"; from 100 units up the decimal goes, as in "345 M". Durations round
  // to whole seconds, 1.6 to 2, and show their two largest units: 3720 = 3600 + 2 * 60 is "1 h 2
  // min".
  struct Case {
    std::string got, want;
  } cases[] = {
      {HumanCount(950), "950"},         {HumanCount(9999), "9999"},
      {HumanCount(12345), "12.3 k"},    {HumanCount(1200000), "1.2 M"},
      {HumanCount(345000000), "345 M"}, {HumanBytes(512), "512 B"},
      {HumanBytes(1200), "1.2 kB"},     {HumanBytes(96000000), "96.0 MB"},
      {HumanBytes(512000000), "512 MB"}, {HumanDuration(1.6), "2 s"},
      {HumanDuration(65), "1 min 5 s"}, {HumanDuration(3720), "1 h 2 min"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace kdxutil
