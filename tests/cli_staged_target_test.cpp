// kdxutil clone and kdxutil index build their target beside its name and
// rename it into place when complete: while they run (and after a kill)
// the target's name holds nothing, or the old file --force or --replace
// replaces; a success leaves the target and no file beside it; a cancel
// removes what was built, keeps it as the target with --keep-partial
// (clone), or leaves the incomplete index (index). The runs stopped part
// way are the built kdxutil in a child process, natively.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli_support.h"
#include "cli/messages.h"
#include "kdxut32.h"
#include "records.h"
#include "test_support.h"

namespace kdxutil {
namespace {

namespace fs = std::filesystem;
using kdx::Bytes;

const char kDescription[] =
    "record=8 variable=yes key=1 page=4096\r\n"
    "\r\n"
    "position=1 length=8 duplicates=no modifiable=no type=string segment=no\r\n";

// The names in `dir`.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The records of a data file, saved in physical order; empty when it does
// not save.
std::vector<Bytes> Saved(const std::string& dat, const std::string& seq) {
  if (RunCaptured("save", {dat, seq}).exit != kExitOk) return {};
  return kdx::SeqRecords(kdx::ReadAll(seq));
}

// A source of many records (so that a clone or an index build runs long
// enough to be stopped part way), and a small old file to be replaced.
class StagedTarget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kdx::TempDir;
    kdx::WriteAll(dir_->Path("in.desc"), std::string(kDescription));
    std::vector<Bytes> records;
    for (unsigned i = 0; i < 200000; ++i) {
      char key[9];
      std::snprintf(key, sizeof key, "%08u", i);
      records.push_back(kdx::Rec(40, i, key));
    }
    kdx::WriteAll(dir_->Path("in.seq"), kdx::SeqText(records));
    ASSERT_EQ(RunCaptured("create", {dir_->Path("in.desc"), dir_->Path("source.dat")}).exit,
              kExitOk);
    ASSERT_EQ(RunCaptured("load", {dir_->Path("in.seq"), dir_->Path("source.dat")}).exit, kExitOk);
    kdx::WriteAll(dir_->Path("small.seq"), kdx::SeqText({kdx::Rec(20, 1, "old00001")}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  std::string Source() const { return dir_->Path("source.dat"); }
  // An old data file of one record at `path`.
  void Old(const std::string& path) {
    ASSERT_EQ(RunCaptured("create", {dir_->Path("in.desc"), path, "--force"}).exit, kExitOk);
    ASSERT_EQ(RunCaptured("load", {dir_->Path("small.seq"), path}).exit, kExitOk);
  }

  static kdx::TempDir* dir_;
  kdx::TempDir work;
};

kdx::TempDir* StagedTarget::dir_ = nullptr;

TEST_F(StagedTarget, ASuccessLeavesTheTargetAndNothingBesideIt) {
  std::string clone = work.Path("clone.dat"), idx = work.Path("by-key.idx");
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "over an old file" : "a new file");
    if (replace) {
      Old(clone);
      Old(idx);
    }
    std::vector<std::string> cloneArgs = {Source(), clone}, indexArgs = {Source(), idx, "--segment",
                                                                         "1:8"};
    if (replace) {
      cloneArgs.push_back("--force");
      indexArgs.push_back("--replace");
    }
    CliRun c = RunCaptured("clone", cloneArgs);
    EXPECT_EQ(c.exit, kExitOk) << c.err;
    CliRun i = RunCaptured("index", indexArgs);
    EXPECT_EQ(i.exit, kExitOk) << i.err;
    // The messages name the target, never the name it was built under.
    EXPECT_EQ(c.err.find(".kdxutil-"), std::string::npos) << c.err;
    EXPECT_EQ(i.err.find(".kdxutil-"), std::string::npos) << i.err;
    EXPECT_EQ(Names(work.path()), (std::set<std::string>{"clone.dat", "by-key.idx"}));
    EXPECT_EQ(Saved(clone, work.Path("c.seq")).size(), 200000u);
    fs::remove(work.Path("c.seq"));
  }
}

TEST_F(StagedTarget, AnExistingTargetIsRefusedAndKeptWithoutForce) {
  std::string clone = work.Path("clone.dat"), idx = work.Path("by-key.idx");
  Old(clone);
  Old(idx);
  CliRun c = RunCaptured("clone", {Source(), clone});
  EXPECT_EQ(c.exit, kExitFailure);
  EXPECT_NE(c.err.find(clone + ": the file exists: give --force to replace it (its records are "
                               "then lost) (status 59)"),
            std::string::npos)
      << c.err;
  CliRun i = RunCaptured("index", {Source(), idx, "--segment", "1:8"});
  EXPECT_EQ(i.exit, kExitFailure);
  EXPECT_EQ(Names(work.path()), (std::set<std::string>{"clone.dat", "by-key.idx"}));
  EXPECT_EQ(Saved(clone, work.Path("c.seq")).size(), 1u);
}

// A target the record manager can name, whose name beside it is too long
// for it: refused before anything is made (a create there made a file under
// the name cut short, and left it).
TEST_F(StagedTarget, ANameBesideItTooLongIsRefusedAndLeavesNothing) {
  std::string base = work.Path("");
  std::string clone = base + std::string(KDX_MAX_FILE_NAME - base.size() - 4, 'c') + ".dat";
  std::string idx = base + std::string(KDX_MAX_FILE_NAME - base.size() - 4, 'i') + ".idx";
  ASSERT_EQ(clone.size(), static_cast<size_t>(KDX_MAX_FILE_NAME));
  CliRun c = RunCaptured("clone", {Source(), clone});
  EXPECT_EQ(c.exit, kExitFailure) << c.err;
  CliRun i = RunCaptured("index", {Source(), idx, "--segment", "1:8"});
  EXPECT_EQ(i.exit, kExitFailure) << i.err;
#ifndef _WIN32
  // (Windows refuses such a name itself, with its own reason.)
  for (const CliRun* r : {&c, &i})
    EXPECT_NE(r->err.find(": the file is built beside it under a name longer than 254 characters: "
                          "give a name of at most "),
              std::string::npos)
        << r->err;
#endif
  EXPECT_TRUE(Names(work.path()).empty());
}

#ifndef _WIN32

// A started kdxutil, its messages into a file.
class Child {
 public:
  // `fileLimit`: the child's file size limit in bytes, 0 for none.
  Child(const std::string& errPath, const std::vector<std::string>& args, uint64_t fileLimit = 0)
      : errPath_(errPath) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (fileLimit != 0) {
      struct rlimit limit = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    close(err);
    std::vector<char*> argv = {const_cast<char*>(KDXUTIL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KDXUTIL_PATH, argv.data());
    _exit(127);
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() { return !waited_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Signal(int signal) { kill(pid_, signal); }
  // The exit status, or 1000 + the signal that ended it; -1 when it does
  // not end within a minute.
  int Wait() {
    int status = 0;
    for (int i = 0; i < 60000 && !waited_; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        waited_ = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!waited_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  std::string Messages() const {
    Bytes b = kdx::ReadAll(errPath_);
    return std::string(b.begin(), b.end());
  }

 private:
  std::string errPath_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

// The file being built beside `target` once it has grown past its
// create's first map (so records are in it): its name, "" when the child
// ended first.
std::string BuiltBeside(Child& child, const std::string& target) {
  std::string dir = fs::path(target).parent_path().string();
  std::string prefix = fs::path(target).filename().string() + ".kdxutil-";
  while (child.Running()) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::error_code ec;
      if (e.path().filename().string().rfind(prefix, 0) == 0 &&
          fs::file_size(e.path(), ec) > (1u << 20) && !ec)
        return e.path().string();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "";
}

struct BuildRun {
  const char* name;
  const char* target;  // in the work folder
  std::vector<std::string> options;
  bool index;
};

const BuildRun kRuns[] = {
    {"clone", "clone.dat", {}, false},
    {"clone --force over an old file", "clone.dat", {"--force"}, false},
    {"index", "by-key.idx", {"--segment", "1:8"}, true},
    {"index --replace over an old file", "by-key.idx", {"--segment", "1:8", "--replace"}, true},
};

bool Replaces(const BuildRun& r) {
  for (const std::string& o : r.options)
    if (o == "--force" || o == "--replace") return true;
  return false;
}

TEST_F(StagedTarget, WhileItRunsAndAfterAKillTheTargetIsAbsentOrTheOldFile) {
  for (const BuildRun& r : kRuns) {
    SCOPED_TRACE(r.name);
    kdx::TempDir out;
    std::string target = out.Path(r.target);
    std::vector<Bytes> old;
    if (Replaces(r)) {
      Old(target);
      old = Saved(target, work.Path("old.seq"));
      ASSERT_EQ(old.size(), 1u);
    }
    Bytes oldBytes = Replaces(r) ? kdx::ReadAll(target) : Bytes();
    std::vector<std::string> args = {r.index ? "index" : "clone", Source(), target};
    args.insert(args.end(), r.options.begin(), r.options.end());
    Child child(work.Path("child.err"), args);
    std::string built = BuiltBeside(child, target);
    ASSERT_FALSE(built.empty()) << "it ended before it could be stopped: " << child.Messages();
    child.Signal(SIGSTOP);
    // Part way: the target's name holds what it held before.
    EXPECT_EQ(kdx::FileExists(target), Replaces(r));
    if (Replaces(r)) EXPECT_TRUE(kdx::ReadAll(target) == oldBytes);
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Wait(), 1000 + SIGKILL);
    EXPECT_EQ(kdx::FileExists(target), Replaces(r));
    if (Replaces(r)) {
      EXPECT_TRUE(kdx::ReadAll(target) == oldBytes);
      if (!r.index) EXPECT_TRUE(Saved(target, work.Path("after.seq")) == old);
    }
    // What the killed run built stays beside it, under its own name.
    EXPECT_TRUE(kdx::FileExists(built));
  }
}

TEST_F(StagedTarget, ACancelRemovesWhatWasBuiltOrKeepsItAsBefore) {
  struct Case {
    const char* name;
    BuildRun run;
    bool keep;          // --keep-partial
    bool targetAfter;   // a file under the target's name afterwards
    bool oldAfter;      // and it is the old file
    const char* says;   // in the messages
  };
  const Case cases[] = {
      {"clone", kRuns[0], false, false, false, "did not finish; the file was removed"},
      {"clone --force", kRuns[1], false, true, true,
       "did not finish; the new file was removed; the file there is unchanged"},
      {"clone --keep-partial", kRuns[0], true, true, false, "did not finish; the file is kept"},
      {"clone --force --keep-partial", kRuns[1], true, true, false,
       "did not finish; the file is kept"},
      // An index build that is cancelled leaves the index incomplete, as it
      // always did.
      {"index", kRuns[2], false, true, false, "cancelled; the file is left incomplete with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kdx::TempDir out;
    std::string target = out.Path(c.run.target);
    if (Replaces(c.run)) Old(target);
    Bytes oldBytes = Replaces(c.run) ? kdx::ReadAll(target) : Bytes();
    std::vector<std::string> args = {c.run.index ? "index" : "clone", Source(), target};
    args.insert(args.end(), c.run.options.begin(), c.run.options.end());
    if (c.keep) args.push_back("--keep-partial");
    Child child(work.Path("child.err"), args);
    ASSERT_FALSE(BuiltBeside(child, target).empty())
        << "it ended before it could be stopped: " << child.Messages();
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), kExitCancelled) << child.Messages();
    std::string messages = child.Messages();
    EXPECT_NE(messages.find(target + ": "), std::string::npos) << messages;
    EXPECT_NE(messages.find(c.says), std::string::npos) << messages;
    EXPECT_EQ(messages.find(".kdxutil-"), std::string::npos) << messages;
    // Nothing is left beside the target.
    std::set<std::string> expected;
    if (c.targetAfter) expected.insert(c.run.target);
    EXPECT_EQ(Names(out.path()), expected);
    if (c.oldAfter) EXPECT_TRUE(kdx::ReadAll(target) == oldBytes);
    // A kept clone opens, with the records it got.
    if (c.targetAfter && !c.oldAfter && !c.run.index) {
      size_t kept = Saved(target, work.Path("kept.seq")).size();
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, 200000u);
    }
  }
}

// A clone stopped by the file size limit names the limit as its cause,
// measured on the file it built beside the target.
TEST_F(StagedTarget, AFileSizeLimitIsToldForTheFileBuiltBeside) {
  kdx::TempDir out;
  std::string target = out.Path("clone.dat");
  Child child(work.Path("child.err"), {"clone", Source(), target}, 4u << 20);
  EXPECT_EQ(child.Wait(), kExitFailure);
  std::string messages = child.Messages();
  EXPECT_NE(messages.find(target + ": cannot write the target file: file too large (the file size "
                                   "limit is 4194304 bytes)"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("did not finish; the file was removed"), std::string::npos) << messages;
  EXPECT_TRUE(Names(out.path()).empty());
}

#endif

}  // namespace
}  // namespace kdxutil
