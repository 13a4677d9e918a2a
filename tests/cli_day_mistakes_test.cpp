// kdxutil's messages for the mistakes of a user's day, each run in a
// folder holding its files: file operands swapped, a folder or a
// compressed file given, a target that does not exist yet, a record of the
// wrong length, an output the file size limit stops, a wrong owner name.
// Each message names the mistake and what to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli_support.h"
#include "file_size_limit.h"

namespace kdxutil {
namespace {

const char kPeople[] =
    "record=16 variable=no key=1 page=1024\r\n\r\n"
    "position=1 length=8 duplicates=no modifiable=no type=string segment=no\r\n";
const char kNotes[] =
    "record=8 variable=yes key=1 page=1024\r\n\r\n"
    "position=1 length=8 duplicates=no modifiable=no type=string segment=no\r\n";
const char kSorted[] =
    "record=40 variable=no key=1 page=1024\r\n\r\n"
    "position=1 length=30 duplicates=yes modifiable=yes type=string alternate=yes segment=no "
    "name=casefold.acs\r\n";

// The folder of every case, the working directory: data files (people.dat fixed-length, notes.dat
// variable-length, owned.dat with an owner name, sorted.dat with a
// collating table), sequential files, compressed files and a folder.
void MakeFolder(const kdx::TempDir& dir) {
  kdx::WriteAll(dir.Path("people.desc"), std::string(kPeople));
  kdx::WriteAll(dir.Path("notes.desc"), std::string(kNotes));
  kdx::WriteAll(dir.Path("sorted.desc"), std::string(kSorted));
  kdx::WriteAll(dir.Path("CASEFOLD.ACS"), kdx::ReadAll(kdx::SourcePath("examples/CASEFOLD.ACS")));
  SetEnv("KDX_DAY_OWNER", "Secret1");
  SetEnv("KDX_DAY_WRONG", "Secret2");
  ASSERT_EQ(RunCaptured("create", {"people.desc", "people.dat"}).exit, kExitOk);
  ASSERT_EQ(RunCaptured("create", {"people.desc", "other.dat"}).exit, kExitOk);
  ASSERT_EQ(RunCaptured("create", {"notes.desc", "notes.dat"}).exit, kExitOk);
  ASSERT_EQ(RunCaptured("create", {"people.desc", "owned.dat", "--owner-env", "KDX_DAY_OWNER"}).exit,
            kExitOk);
  ASSERT_EQ(RunCaptured("create", {"sorted.desc", "sorted.dat"}).exit, kExitOk);
  const std::string a = "16,AAAAAAAA12345678\r\n", b = "16,BBBBBBBB12345678\r\n";
  kdx::WriteAll(dir.Path("people.seq"), a + b + "\x1a");
  // The second record is a duplicate the load skips; the third is short.
  kdx::WriteAll(dir.Path("short.seq"), a + a + "5,CCCCC\r\n\x1a");
  kdx::WriteAll(dir.Path("notes.seq"), std::string("3,ABC\r\n\x1a"));
  kdx::WriteAll(dir.Path("k1.seq.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
  kdx::WriteAll(dir.Path("k1.seq.bz2"), std::string("BZh91AY&SY"));
  kdx::WriteAll(dir.Path("k1.seq.xz"), std::string("\xfd\x37\x7a\x58\x5a\x00\x00\x04", 8));
  kdx::WriteAll(dir.Path("k1.seq.zst"), std::string("\x28\xb5\x2f\xfd\x04\x00", 6));
  kdx::WriteAll(dir.Path("people.dat.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
  std::filesystem::create_directory(dir.Path("folder"));
}

struct MistakeCase {
  const char* name;
  const char* command;
  std::vector<std::string> args;
  const char* message;  // a part of what kdxutil says
  unsigned long long fileSizeLimit = 0;  // when not 0, the limit while the command runs
  const char* absent = nullptr;          // a file the failed command must not leave
};

std::vector<MistakeCase> Cases() {
  return {
      {"load with the operands swapped", "load", {"people.dat", "people.seq"},
       "kdxutil load: people.seq: cannot open: not a data file or damaged (status 14): it looks "
       "like a sequential file; the order is kdxutil load SEQFILE DATAFILE"},
      {"save with the operands swapped", "save", {"people.seq", "people.dat"},
       "kdxutil save: people.seq: cannot open: not a data file or damaged (status 14): it looks "
       "like a sequential file; the order is kdxutil save DATAFILE SEQFILE"},
      {"copy from a sequential file", "copy", {"people.seq", "people.dat"},
       "kdxutil copy: people.seq: cannot open: not a data file or damaged (status 14): it looks "
       "like a sequential file; kdxutil load SEQFILE DATAFILE loads one into a data file"},
      {"load from a data file", "load", {"other.dat", "people.dat"},
       "kdxutil load: other.dat: record 1, byte offset 0: expected a digit or the end mark (byte "
       "26), found byte 0 (4004/4032); 0 records were inserted into people.dat; the file looks "
       "like a data file: kdxutil copy SOURCE TARGET copies one data file into another"},
      {"stat of a folder", "stat", {"folder"}, "kdxutil stat: folder: cannot open: is a directory"},
      {"load from a gzip file", "load", {"k1.seq.gz", "people.dat"},
       "(4004/4032); 0 records were inserted into people.dat; the file is compressed with gzip: "
       "gunzip -c k1.seq.gz | kdxutil load - people.dat"},
      {"load from a bzip2 file", "load", {"k1.seq.bz2", "people.dat"},
       "; the file is compressed with bzip2: bunzip2 -c k1.seq.bz2 | kdxutil load - people.dat"},
      {"load from an xz file", "load", {"k1.seq.xz", "people.dat"},
       "; the file is compressed with xz: unxz -c k1.seq.xz | kdxutil load - people.dat"},
      {"load from a zstd file", "load", {"k1.seq.zst", "people.dat"},
       "; the file is compressed with zstd: zstd -dc k1.seq.zst | kdxutil load - people.dat"},
      {"stat of a compressed data file", "stat", {"people.dat.gz"},
       "kdxutil stat: people.dat.gz: cannot open: not a data file or damaged (status 14): it is "
       "compressed with gzip: uncompress it first"},
      {"load into a file not made yet", "load", {"people.seq", "none.dat"},
       "kdxutil load: none.dat: cannot open: no such data file (status 12); kdxutil create or "
       "kdxutil clone makes one"},
      {"copy into a file not made yet", "copy", {"people.dat", "none.dat"},
       "kdxutil copy: none.dat: cannot open: no such data file (status 12); kdxutil create or "
       "kdxutil clone makes one"},
      {"load of a short record after a duplicate", "load", {"short.seq", "people.dat"},
       "kdxutil load: short.seq: record 3 is 5 bytes long; the data file's records are 16 bytes "
       "(4002/32); 1 record was inserted into people.dat"},
      {"load of a record shorter than the fixed part", "load", {"notes.seq", "notes.dat"},
       "kdxutil load: notes.seq: record 1 is 3 bytes long; the data file's records are at least "
       "8 bytes (4002/32); 0 records were inserted into notes.dat"},
      {"a wrong owner name", "stat", {"owned.dat", "--owner-env", "KDX_DAY_WRONG"},
       "kdxutil stat: owned.dat: cannot open: the owner name given does not match the data "
       "file's (status 51)"},
      {"no owner name", "stat", {"owned.dat"},
       "kdxutil stat: owned.dat: cannot open: the data file has an owner name: give it with "},
#ifndef _WIN32
      {"a report past the file size limit", "stat", {"people.dat", "-o", "rep.txt"},
       "kdxutil stat: rep.txt: cannot write the report: file too large (the file size limit is "
       "300 bytes) (4003/4030)",
       300, "rep.txt"},
      {"a description past the file size limit", "schema", {"sorted.dat", "-o", "s.desc"},
       "kdxutil schema: s.desc: cannot write the description: file too large (the file size "
       "limit is 300 bytes) (4004/4030)",
       300, "S-0.ACS"},
      {"a collating table past the file size limit", "schema", {"sorted.dat", "-o", "s.desc"},
       "kdxutil schema: S-0.ACS: cannot write the ACS file: file too large (the file size limit "
       "is 200 bytes)",
       200, "S-0.ACS"},
#endif
  };
}

// Runs the command of `c` in the working directory, under its file size
// limit if it has one.
CliRun RunCase(const MistakeCase& c) {
#ifndef _WIN32
  if (c.fileSizeLimit != 0) {
    kdx::FileSizeLimit limit(static_cast<rlim_t>(c.fileSizeLimit));
    return RunCaptured(c.command, c.args);
  }
#endif
  return RunCaptured(c.command, c.args);
}

TEST(CliDayMistakes, TheMessageNamesTheMistake) {
  for (const MistakeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    kdx::TempDir dir;
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    MakeFolder(dir);
    CliRun run = RunCase(c);
    std::filesystem::current_path(saved);
    EXPECT_EQ(run.exit, kExitFailure);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.absent != nullptr) {
      EXPECT_FALSE(kdx::FileExists(dir.Path(c.absent)));
    }
    // No file staged for an output stays behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".kdxutil-"), std::string::npos)
          << e.path().string();
  }
}

}  // namespace
}  // namespace kdxutil
