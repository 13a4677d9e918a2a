// kdxutil index on our record manager: the README's example (index the
// people file by a field it has no key for, then save it in that order),
// a key from a one-key description with an ACS, the inline form's errors,
// an existing index file kept unless --replace, and a unique key that meets
// equal values.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/progress_display.h"
#include "records.h"
#include "test_support.h"

namespace kdxutil {
namespace {

using kdx::Bytes;

using Outcome = CliRun;

Outcome Kdx(const char* command, std::vector<std::string> args) {
  return RunCaptured(command, std::move(args));
}

Bytes Field(const Bytes& r, size_t position, size_t length) {
  return Bytes(r.begin() + static_cast<long>(position - 1),
               r.begin() + static_cast<long>(position - 1 + length));
}

// The people example loaded into a data file of our record manager: keys
// on the id (1-8) and the name (9-28), none on what follows.
class PeopleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(kdx::SourcePath("examples"));  // where CASEFOLD.ACS is
    ASSERT_EQ(Kdx("create", {"people.desc", dat}).exit, kExitOk);
    ASSERT_EQ(Kdx("load", {"people.seq", dat}).exit, kExitOk);
    people = kdx::SeqRecords(kdx::ReadAll("people.seq"));
    ASSERT_EQ(people.size(), 3000u);
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  // Saves the data file by the index file; the records in that order.
  std::vector<Bytes> SavedBy(const std::string& idx) {
    std::string seq = dir.Path("by.seq");
    Outcome o = Kdx("save", {dat, seq, "--index", idx});
    EXPECT_EQ(o.exit, kExitOk) << o.err;
    return kdx::SeqRecords(kdx::ReadAll(seq));
  }

  std::filesystem::path saved_;
  kdx::TempDir dir;
  std::string dat = dir.Path("people.dat");
  std::vector<Bytes> people;
};

TEST_F(PeopleFile, ReadmeExampleIndexByAFieldWithoutAKeyThenSaveInThatOrder) {
  std::string idx = dir.Path("by-code.idx");
  Outcome o = Kdx("index", {dat, idx, "--segment", "29:5"});
  ASSERT_EQ(o.exit, kExitOk) << o.err;
  EXPECT_EQ(o.out, "");  // standard output carries data only

  // The 5-digit code at 29, duplicates in insertion order.
  std::vector<Bytes> want = people;
  std::stable_sort(want.begin(), want.end(),
                   [](const Bytes& a, const Bytes& b) { return Field(a, 29, 5) < Field(b, 29, 5); });
  EXPECT_TRUE(SavedBy(idx) == want);

  // Two segments with a type: the code's last two digits, then the id.
  std::string idx2 = dir.Path("two.idx");
  ASSERT_EQ(Kdx("index", {dat, idx2, "--segment", "32:2:string,1:8:STRING"}).exit, kExitOk);
  std::stable_sort(want.begin(), want.end(), [](const Bytes& a, const Bytes& b) {
    Bytes ka = Field(a, 32, 2), kb = Field(b, 32, 2);
    Bytes ia = Field(a, 1, 8), ib = Field(b, 1, 8);
    ka.insert(ka.end(), ia.begin(), ia.end());
    kb.insert(kb.end(), ib.begin(), ib.end());
    return ka < kb;
  });
  EXPECT_TRUE(SavedBy(idx2) == want);
}

TEST_F(PeopleFile, KeyFromADescriptionWithAnAcs) {
  // The name through CASEFOLD.ACS, descending.
  std::string desc = dir.Path("name.desc");
  kdx::WriteAll(desc, std::string("/* the name, folded, descending */\n"
                                  "position=9 length=20 duplicates=yes modifiable=no type=string "
                                  "descending=yes alternate=yes segment=no name=casefold.acs\n"));
  std::string idx = dir.Path("name.idx");
  Outcome o = Kdx("index", {dat, idx, "--key-desc", desc});
  ASSERT_EQ(o.exit, kExitOk) << o.err;

  Bytes acs = kdx::ReadAll("CASEFOLD.ACS");
  auto folded = [&](const Bytes& r) {
    Bytes k = Field(r, 9, 20);
    for (uint8_t& c : k) c = static_cast<uint8_t>(255 - acs[9 + c]);
    return k;
  };
  std::vector<Bytes> want = people;
  std::stable_sort(want.begin(), want.end(),
                   [&](const Bytes& a, const Bytes& b) { return folded(a) < folded(b); });
  EXPECT_TRUE(SavedBy(idx) == want);

  // A bad description is named with its segment.
  kdx::WriteAll(desc, std::string("position=9 length=x\n"));
  o = Kdx("index", {dat, dir.Path("bad.idx"), "--key-desc", desc});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("segment 1: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("(4004/4012)"), std::string::npos) << o.err;
}

TEST_F(PeopleFile, ExistingIndexFileIsKeptUnlessReplaced) {
  std::string idx = dir.Path("code.idx");
  kdx::WriteAll(idx, std::string("not an index"));
  Outcome o = Kdx("index", {dat, idx, "--segment", "29:5"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find(idx + ": the file exists: give --replace"), std::string::npos) << o.err;
  EXPECT_EQ(kdx::ReadAll(idx), Bytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'n', 'd', 'e', 'x'}));
  o = Kdx("index", {dat, idx, "--segment", "29:5", "--replace"});
  EXPECT_EQ(o.exit, kExitOk) << o.err;
  EXPECT_EQ(SavedBy(idx).size(), 3000u);
}

TEST_F(PeopleFile, UniqueKeyStopsAtTheFirstEqualValue) {
  // The name has duplicates in the people file.
  std::string idx = dir.Path("name.idx");
  Outcome o = Kdx("index", {dat, idx, "--segment", "9:20", "--unique"});
  EXPECT_EQ(o.exit, kExitFailure);
  size_t first = 1;
  while (std::none_of(people.begin(), people.begin() + static_cast<long>(first),
                      [&](const Bytes& r) { return Field(r, 9, 20) == Field(people[first], 9, 20); }))
    ++first;
  EXPECT_NE(o.err.find(idx + ": two records have the same key and the key allows no duplicates "
                             "(4023/5); the file is left incomplete with " +
                       std::to_string(first) + " index records"),
            std::string::npos)
      << o.err;
  // The id is unique.
  EXPECT_EQ(Kdx("index", {dat, idx, "--segment", "1:8", "--unique", "--replace"}).exit, kExitOk);
}

// A save reads index records of at most 255 bytes: a longer key is built
// with a warning, and the save by it fails.
TEST_F(PeopleFile, KeyTooLongForASaveIsBuiltWithAWarning) {
  std::string idx = dir.Path("wide.idx");
  Outcome o = Kdx("index", {dat, idx, "--segment", "1:100,1:100,1:51"});
  EXPECT_EQ(o.exit, kExitOk) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(SavedBy(idx).size(), 3000u);
  o = Kdx("index", {dat, idx, "--segment", "1:100,1:100,1:52", "--replace"});
  EXPECT_EQ(o.exit, kExitOk) << o.err;
  EXPECT_NE(o.err.find("warning: the key has 252 bytes"), std::string::npos) << o.err;
  o = Kdx("save", {dat, dir.Path("wide.seq"), "--index", idx});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("(4023/22)"), std::string::npos) << o.err;
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// A Ctrl-C already seen when the build starts, and the process's end with
// kdxutil's exit code.
[[noreturn]] void IndexAfterCtrlC(const std::string& dat, const std::string& idx) {
  InstallInterruptHandler();
  std::raise(SIGINT);
  std::string a[] = {dat, idx, "--segment", "29:5"};
  char* argv[] = {&a[0][0], &a[1][0], &a[2][0], &a[3][0], nullptr};
  Options quiet;
  quiet.quiet = true;
  std::exit(RunCommand("index", 4, argv, quiet));
}

// Ctrl-C while the data file is being opened cancels before the build:
// exit 130, and no index file is made.
TEST_F(PeopleFile, CtrlCBeforeTheBuildMakesNoIndex) {
  std::string idx = dir.Path("cut.idx");
  EXPECT_EXIT(IndexAfterCtrlC(dat, idx), ::testing::ExitedWithCode(kExitCancelled),
              "cancelled while the data file was opened; nothing was done");
  EXPECT_FALSE(kdx::FileExists(idx));
}
#endif

TEST(CliIndex, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "DATAFILE and INDEXFILE are required"},
      {{"d.dat", "i.idx"}, "the key is required"},
      {{"d.dat", "i.idx", "x", "--segment", "1:2"}, "too many file names"},
      {{"d.dat", "i.idx", "--segment"}, "--segment needs a value"},
      {{"d.dat", "i.idx", "--segment", "1:2", "--key-desc", "k.desc"}, "give the key once"},
      {{"d.dat", "i.idx", "--key-desc", "k.desc", "--unique"}, "--unique goes with --segment"},
      {{"d.dat", "i.idx", "--segment", "1"}, "segment 1 (1): expected POS:LEN[:TYPE]"},
      {{"d.dat", "i.idx", "--segment", "0:4"}, "segment 1 (0:4): expected"},
      {{"d.dat", "i.idx", "--segment", "1:0"}, "segment 1 (1:0): expected"},
      {{"d.dat", "i.idx", "--segment", "1:4,65536:2"}, "segment 2 (65536:2): expected"},
      {{"d.dat", "i.idx", "--segment", "1:4,"}, "segment 2 (): expected"},
      {{"d.dat", "i.idx", "--segment", "1:4:text"}, "segment 1 (1:4:text): unknown type text"},
      {{"d.dat", "i.idx", "--segment", "1:4:int:x"}, "expected POS:LEN[:TYPE]"},
      {{"d.dat", "i.idx", "--segment", "1:2", "--owner=secret"}, "unknown option --owner=..."},
  };
  for (const Case& c : cases) {
    Outcome o = Kdx("index", c.args);
    EXPECT_EQ(o.exit, kExitUsage) << c.says;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("secret"), std::string::npos);
  }
  std::string many;
  for (int i = 0; i < 120; ++i) many += (i ? "," : "") + std::to_string(i + 1) + ":1";
  Outcome o = Kdx("index", {"d.dat", "i.idx", "--segment", many});
  EXPECT_EQ(o.exit, kExitUsage);
  EXPECT_NE(o.err.find("at most 119 segments"), std::string::npos) << o.err;
}

TEST(CliIndex, FailuresShowTheirCodes) {
  kdx::TempDir dir;
  Outcome o = Kdx("index", {dir.Path("missing.dat"), dir.Path("i.idx"), "--segment", "1:4"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("missing.dat: cannot open: "), std::string::npos) << o.err;
  EXPECT_FALSE(kdx::FileExists(dir.Path("i.idx")));
}

}  // namespace
}  // namespace kdxutil
