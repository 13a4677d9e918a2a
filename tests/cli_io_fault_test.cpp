// Every file system call of kdxutil's commands, failed one at a time: its
// own (staged outputs, temporary files, descriptions, collating tables),
// the library's and the record manager's, all on one fault seam (the
// commands run in this program over kdxutil_inproc). For each command a
// clean run counts the calls per kind, then the command runs again with
// call k failing, for every k with EIO and for the first, middle and last
// call of each kind with the other errors. Each time the command exits 0
// with the clean output (a call whose failure it rides over, such as the
// record manager opening a file for reading only; never a failed write or
// sync of a data file it writes), or exits 1 with a message naming the file; the output's final name holds nothing or the
// clean output, never a part of it; the input files are unchanged; a run
// without the fault afterwards gives the clean output.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "engine/registry.h"
#include "engine_test_support.h"
#include "frame/operations.h"
#include "io_fault_support.h"
#include "recmgr/recmgr.h"
#include "records.h"

namespace kdx {
namespace {

const char kDescription[] =
    "/* cli fault fixture */\r\n"
    "record=8 variable=yes key=1 page=1024\r\n"
    "\r\n"
    "position=1 length=8 duplicates=no modifiable=no type=string segment=no\r\n";

struct CommandCase {
  const char* name;
  const char* command;
  // The arguments, given the fixture's folder (ending in the separator).
  std::function<std::vector<std::string>(const std::string& dir)> args;
  const char* output;  // the file the command writes, in the folder
  bool dataOutput;     // the output is a data file (compared by its records)
  bool emptyTarget;    // the output is an existing empty data file (load, copy)
};

std::vector<CommandCase> Cases() {
  return {
      {"stat", "stat", [](const std::string& d) {
         return std::vector<std::string>{d + "data.dat", "-o", d + "out.txt"};
       }, "out.txt", false, false},
      {"stat --json", "stat", [](const std::string& d) {
         return std::vector<std::string>{d + "data.dat", "-o", d + "out.json", "--json"};
       }, "out.json", false, false},
      {"save", "save", [](const std::string& d) {
         return std::vector<std::string>{d + "data.dat", d + "out.seq"};
       }, "out.seq", false, false},
      {"load", "load", [](const std::string& d) {
         return std::vector<std::string>{d + "in.seq", d + "out.dat"};
       }, "out.dat", true, true},
      {"copy", "copy", [](const std::string& d) {
         return std::vector<std::string>{d + "data.dat", d + "out.dat", "--physical"};
       }, "out.dat", true, true},
      {"clone", "clone", [](const std::string& d) {
         return std::vector<std::string>{d + "data.dat", d + "out.dat"};
       }, "out.dat", true, false},
      {"index", "index", [](const std::string& d) {
         return std::vector<std::string>{d + "data.dat", d + "out.dat", "--segment", "9:4"};
       }, "out.dat", true, false},
      {"create", "create", [](const std::string& d) {
         return std::vector<std::string>{d + "in.desc", d + "out.dat"};
       }, "out.dat", true, false},
      {"describe", "describe", [](const std::string& d) {
         return std::vector<std::string>{d + "in.desc", "-o", d + "out.txt"};
       }, "out.txt", false, false},
      {"schema", "schema", [](const std::string& d) {
         return std::vector<std::string>{d + "data.dat", "-o", d + "out.desc"};
       }, "out.desc", false, false},
  };
}

// A data file's records in physical order; empty when it does not open.
std::vector<std::string> RecordsOf(const std::string& path) {
  RmFile f;
  if (f.Open(path) != 0) return {};
  return f.All(255);
}

class CommandFaults : public ::testing::TestWithParam<size_t> {};

TEST_P(CommandFaults, ExitWithTheFileNamedAndNoPartOfTheOutput) {
  const CommandCase c = Cases()[GetParam()];
  SetRecordManagerEntry(&RmCall);  // the engine in this program (RmCallInProcess)
  TempDir dir;
  std::string d = dir.Path("");
  std::string dat = d + "data.dat", out = d + c.output;
  ASSERT_EQ(RmCreate(dat, MakeLayout(8, 1024, KDX_FF_VARIABLE, {SegDef{1, 8}})), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    for (const Bytes& r : {Rec(30, 1, "00000003"), Rec(60000, 2, "00000001"), Rec(12, 3, "00000002")})
      ASSERT_EQ(f.Insert(r), 0);
  }
  WriteAll(d + "in.desc", std::string(kDescription));
  int32_t st = 0;
  ASSERT_EQ(Save(dat.c_str(), (d + "in.seq").c_str(), nullptr, 0xFFFFFFFFu, nullptr, nullptr, 1,
                 &st, nullptr, 0), 0);
  const std::vector<std::string> inputs = {dat, d + "in.desc", d + "in.seq"};
  std::vector<Bytes> before;
  for (const std::string& p : inputs) before.push_back(ReadAll(p));

  auto prepare = [&] {
    std::remove(out.c_str());
    std::remove((out + ".partial").c_str());
    // A finished file whose rename failed is kept beside the output.
    for (const auto& e : std::filesystem::directory_iterator(d))
      if (e.path().filename().string().rfind(c.output + std::string(".kdxutil-"), 0) == 0)
        std::filesystem::remove(e.path());
    if (c.emptyTarget) {
      ASSERT_EQ(RmCreate(out, MakeLayout(8, 1024, KDX_FF_VARIABLE, {SegDef{1, 8}})), 0);
    }
  };
  kdxutil::CliRun last;
  auto op = [&] {
    last = kdxutil::RunCaptured(c.command, c.args(d));
    EXPECT_EQ(rm::OpenHandleCount(), 0u);
    return Outcome{static_cast<uint16_t>(last.exit), 0};
  };
  // What the output holds, as its bytes or a data file's records.
  auto produced = [&] {
    if (!c.dataOutput) return FileExists(out) ? ReadAll(out) : Bytes();
    std::string all;
    for (const std::string& r : RecordsOf(out)) all += std::to_string(r.size()) + ":" + r;
    return Bytes(all.begin(), all.end());
  };
  prepare();
  ASSERT_EQ(op().result, 0) << last.err;
  const Bytes clean = produced();
  ASSERT_FALSE(clean.empty() && !c.dataOutput);

  auto sweep = [&](IoError e, Calls calls, const char* table) {
    SweepOptions options;
    options.kinds = &kEngineKinds;
    options.calls = calls;
    options.table = table;
    options.prepare = prepare;
    Sweep(e, op, [&](IoKind kind, const Outcome& o) {
      for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(ReadAll(inputs[i]) == before[i]);
      // The records of a data file written are on the disk only when every
      // write and sync of it succeeded.
      if (c.dataOutput && (kind == IoKind::kWrite || kind == IoKind::kSync) && e != IoError::kInterrupted &&
          e != IoError::kShort) {
        EXPECT_EQ(o.result, 1) << last.err;
      }
      if (e == IoError::kInterrupted || e == IoError::kShort || o.result == 0) {
        EXPECT_EQ(o.result, 0) << last.err;
        EXPECT_TRUE(produced() == clean);
        return;
      }
      EXPECT_EQ(o.result, 1) << last.err;
      EXPECT_NE(last.err.find(std::string("kdxutil ") + c.command + ": "), std::string::npos)
          << last.err;
      EXPECT_NE(last.err.find(d), std::string::npos) << last.err;  // names a file
      if (!c.dataOutput && FileExists(out)) {
        EXPECT_TRUE(ReadAll(out) == clean) << last.err;
      }
      prepare();
      EXPECT_EQ(op().result, 0) << last.err;  // without the fault
      EXPECT_TRUE(produced() == clean);
    }, options);
  };
  std::string row = std::string("kdxutil ") + c.name;
  for (IoError e : kFailures) sweep(e, e == IoError::kIo ? Calls::kEvery : Calls::kSampled, row.c_str());
  for (IoError e : kHarmless) sweep(e, Calls::kEvery, nullptr);
  SetRecordManagerEntry(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandFaults, ::testing::Range<size_t>(0, 10),
                         [](const auto& info) {
                           std::string id;
                           for (char ch : std::string(Cases()[info.param].name))
                             if (std::isalnum(static_cast<unsigned char>(ch))) id += ch;
                           return id;
                         });

}  // namespace
}  // namespace kdx
