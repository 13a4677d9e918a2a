// The built kdxutil run as a user runs it, through the system's shell: what
// a save that stopped says it kept is what its .partial holds; a save that
// succeeds beside an earlier one's .partial says it is there; standard
// output's and standard input's private copies name the temporary folder
// and its variable when they cannot be made or written; a load from
// standard input into a data file that does not open takes none of the
// input, so the save writing into it sees a broken pipe. The file size
// limit and the pipes are the host's: those cases run natively only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

// 40000 records of 100 bytes: entries of 106 bytes ("100," + bytes + CR LF).
const uint64_t kRecords = 40000, kEntry = 106;

#if defined(_WIN32)
const char kTempVariable[] = "TMP";
#else
const char kTempVariable[] = "TMPDIR";
#endif

// The built kdxutil, as the shell names it.
std::string Kdxutil() {
  std::string path = KDXUTIL_PATH;
#if defined(_WIN32)
  // The build tree's path as Wine's drive for the host's root spells it.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path)
      if (c == '/') c = '\\';
  }
#endif
  return "\"" + path + "\"";
}

// Runs `line` in `dir` with `variable` (the temporary folder's) set to
// `temp` unless it is empty; returns the exit code.
int Shell(const std::string& dir, const std::string& temp, const std::string& line) {
#if defined(_WIN32)
  std::string env =
      temp.empty() ? "" : "set \"" + std::string(kTempVariable) + "=" + temp + "\" && ";
  int rc = std::system(("cd /d \"" + dir + "\" && " + env + line).c_str());
  return rc;
#else
  std::string env = temp.empty() ? "" : std::string(kTempVariable) + "='" + temp + "' ";
  int rc = std::system(("cd '" + dir + "' && " + env + line).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
#endif
}

// A file's text with CR LF read as LF (messages on Windows end in CR LF).
std::string Text(const std::string& path) {
  if (!kdx::FileExists(path)) return "";
  std::vector<uint8_t> b = kdx::ReadAll(path);
  std::string t;
  for (size_t i = 0; i < b.size(); ++i)
    if (!(b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n')) t += static_cast<char>(b[i]);
  return t;
}

struct Case {
  const char* name;
  bool nativeOnly;      // the host's file size limit or pipes
  const char* temp;     // the temporary folder, under the fixture's ("" leaves it)
  const char* prepare;  // a file the case finds: "NAME=TEXT", or ""
  const char* line;     // K: kdxutil, T: the temporary folder, messages to err.txt
  int exit;
  // What err.txt holds (T: the temporary folder; N: the whole records
  // the .partial holds), and what file holds what: "NAME=TEXT" or
  // "NAME#SIZE", "" for none.
  const char* says;
  const char* holds;
};

const Case kCases[] = {
    {"a save stopped by the file size limit counts the whole records it kept", true, "", "",
     "prlimit --fsize=100000 K save p.dat out.seq 2> err.txt", 1,
     "kdxutil save: out.seq: cannot write the sequential file: file too large (the file size "
     "limit is 100000 bytes) (4004/4032); N records were written to out.seq.partial\n",
     "out.seq.partial#100000"},
    {"a save that succeeds names the earlier save's .partial it leaves", false, "",
     "out.seq.partial=an earlier save", "K save p.dat out.seq 2> err.txt", 0,
     "kdxutil save: out.seq: 40000 records saved from p.dat; out.seq.partial beside it is from "
     "an earlier save that did not complete\n",
     "out.seq.partial=an earlier save"},
    {"a save to standard output names a temporary folder it cannot use", false, "none", "",
     "K save p.dat - > out.seq 2> err.txt", 1,
     "kdxutil save: standard output: cannot stage standard output's copy in T: No such file or "
     "directory\n",
     "out.seq#0"},
    {"a save to standard output names the temporary folder its copy outgrew", true, "tmp", "",
     "prlimit --fsize=100000 K save p.dat - > out.seq 2> err.txt", 1,
     "kdxutil save: standard output: cannot stage standard output's copy in T: file too large "
     "(the file size limit is 100000 bytes) (4004/4032); nothing was written to standard "
     "output\n",
     "out.seq#0"},
    {"a load from standard input names a temporary folder it cannot use", false, "none", "",
     "K load - p.dat < p.seq 2> err.txt", 1,
     "kdxutil load: standard input: cannot read the sequential file: cannot stage standard "
     "input's copy in T: No such file or directory\n",
     ""},
    {"a load from standard input into no data file takes none of the input", true, "", "",
     "sh -c 'K load - none.dat; cat > rest.seq' < p.seq 2> err.txt", 0,
     "kdxutil load: none.dat: cannot open: no such data file (status 12); kdxutil create or "
     "kdxutil clone makes one\n",
     "rest.seq#P"},
    {"a save into a load that stopped before reading sees a broken pipe", true, "", "",
     "K save p.dat - 2> err.txt | K load - none.dat 2> load.txt", 1,
     "kdxutil save: standard output: cannot write the sequential file: broken pipe: the reader "
     "stopped early\n",
     "load.txt=kdxutil load: none.dat: cannot open: no such data file (status 12); kdxutil "
     "create or kdxutil clone makes one\n"},
};

// Replaces every `from` in *s with `to`.
void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

class DayCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string seq;
    for (uint64_t i = 0; i < kRecords; ++i) {
      std::string n = std::to_string(10000000 + i).substr(0, 8);
      seq += "100," + n + std::string(92, 'x') + "\r\n";
    }
    seq += '\x1a';
    seqSize_ = seq.size();
    kdx::WriteAll(dir_.Path("p.seq"), seq);
    kdx::WriteAll(dir_.Path("p.desc"),
                  "record=100 variable=n key=1 page=4096\n"
                  "position=1 length=8 duplicates=n modifiable=n type=string segment=n\n");
    ASSERT_EQ(Shell(dir_.path(), "", Kdxutil() + " -q create p.desc p.dat"), 0);
    ASSERT_EQ(Shell(dir_.path(), "", Kdxutil() + " -q load p.seq p.dat"), 0);
  }
  kdx::TempDir dir_;
  uint64_t seqSize_ = 0;
};

TEST_F(DayCounts, WhatKdxutilSaysIsWhatTheFilesHold) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
#if defined(_WIN32)
    if (c.nativeOnly) continue;
#else
    if (std::string(c.line).find("prlimit") != std::string::npos &&
        std::system("command -v prlimit > /dev/null") != 0)
      continue;
#endif
    kdx::TempDir run;
    std::string d = run.path();
    for (const char* f : {"p.dat", "p.seq"}) kdx::WriteAll(run.Path(f), kdx::ReadAll(dir_.Path(f)));
    std::string temp = *c.temp ? run.Path(c.temp) : "";
    if (std::string(c.temp) == "tmp") {
      ASSERT_EQ(Shell(d, "", "mkdir tmp"), 0);
    }
    std::string prepare = c.prepare;
    if (!prepare.empty()) {
      size_t eq = prepare.find('=');
      kdx::WriteAll(run.Path(prepare.substr(0, eq)), prepare.substr(eq + 1));
    }
    std::string line = c.line;
    ReplaceAll(&line, "K ", Kdxutil() + " ");
    EXPECT_EQ(Shell(d, temp, line), c.exit);

    std::string says = c.says;
    ReplaceAll(&says, " T:", " " + temp + " (" + kTempVariable + "):");
    std::string partial = run.Path("out.seq.partial");
    uint64_t whole = kdx::FileExists(partial) ? kdx::ReadAll(partial).size() / kEntry : 0;
    ReplaceAll(&says, "; N records", "; " + std::to_string(whole) + " records");
    EXPECT_EQ(Text(run.Path("err.txt")), says);

    std::string holds = c.holds;
    if (holds.empty()) continue;
    size_t mark = holds.find_first_of("=#");
    std::string file = run.Path(holds.substr(0, mark)), what = holds.substr(mark + 1);
    if (holds[mark] == '=') {
      EXPECT_EQ(Text(file), what) << file;
    } else {
      ReplaceAll(&what, "P", std::to_string(seqSize_));
      EXPECT_TRUE(kdx::FileExists(file)) << file;
      EXPECT_EQ(std::to_string(kdx::FileExists(file) ? kdx::ReadAll(file).size() : 0), what)
          << file;
    }
  }
}

}  // namespace
