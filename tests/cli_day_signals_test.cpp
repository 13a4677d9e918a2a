// The built kdxutil as a user meets it: a load ended by kill (SIGTERM) or
// by a terminal that went away (SIGHUP) ends as Ctrl-C does, with the
// count, the records kept and 128 + the signal as its exit status, also
// when its message cannot be written; and a misspelt option gets a "did
// you mean". The signals run natively; under Wine only the options do.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#endif

#include "test_support.h"

namespace {

// How a child's standard error is given.
enum class ErrTo {
  kFile,        // a file, read afterwards
  kClosedPipe,  // a pipe whose reader has gone: writes fail with EPIPE
  kClosed,      // no descriptor 2 at all
  kTerminal,    // a terminal (with standard input and output), closed under it: EIO
};

struct Child {
  int exit = -1;  // the exit status; -1 when it did not exit
  std::string out, err;
};

std::string Text(const std::string& path) {
  std::vector<uint8_t> b = kdx::ReadAll(path);
  return std::string(b.begin(), b.end());
}

#ifdef _WIN32

// Runs kdxutil with `args`, its output and messages into files.
Child Kdxutil(const kdx::TempDir& dir, const std::vector<std::string>& args) {
  std::string exe = KDXUTIL_PATH;
  for (char& c : exe)
    if (c == '/') c = '\\';
  std::string line = "\"" + exe + "\"";
  for (const std::string& a : args) line += " \"" + a + "\"";
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  std::string outPath = dir.Path("child.out"), errPath = dir.Path("child.err");
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi;
  Child c;
  if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0)
      TerminateProcess(pi.hProcess, 1);  // a child that does not end is a failure
    else if (GetExitCodeProcess(pi.hProcess, &code))
      c.exit = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  c.out = Text(outPath);
  c.err = Text(errPath);
  // Text streams: the line ends are CR LF here.
  for (std::string* text : {&c.out, &c.err})
    for (size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
  return c;
}

#else

// A started kdxutil; Wait() gives what it did.
class Process {
 public:
  // Starts kdxutil with `args` and `env` ("NAME=value") added, standard
  // output into a file and standard error as `errTo`; SIGHUP ignored
  // when `nohup`.
  Process(const kdx::TempDir& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& env, ErrTo errTo, bool nohup)
      : outPath_(dir.Path("child.out")), errPath_(dir.Path("child.err")), errTo_(errTo) {
    int pipeFds[2] = {-1, -1};
    if (errTo == ErrTo::kClosedPipe && pipe(pipeFds) != 0) return;
    std::string slave;
    if (errTo == ErrTo::kTerminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
      slave = ptsname(master_);
      fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    pid_ = fork();
    if (pid_ != 0) {
      if (pipeFds[0] >= 0) {
        close(pipeFds[0]);  // nobody reads what the child writes there
        close(pipeFds[1]);
      }
      return;
    }
    // The child: nothing but system calls up to the exec.
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    close(out);
    switch (errTo) {
      case ErrTo::kFile: {
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(err);
        break;
      }
      case ErrTo::kClosedPipe:
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        break;
      case ErrTo::kClosed: close(2); break;
      case ErrTo::kTerminal: {
        // A session of its own, whose controlling terminal is the pty: its
        // close hangs the session up.
        close(master_);
        setsid();
        int tty = open(slave.c_str(), O_RDWR);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        if (tty > 2) close(tty);
        break;
      }
    }
    signal(SIGHUP, nohup ? SIG_IGN : SIG_DFL);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv = {const_cast<char*>(KDXUTIL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KDXUTIL_PATH, argv.data());
    _exit(127);
  }

  ~Process() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Whether it has read `bytes` of `path` (the sequential file) by now:
  // the position of any of its descriptors on the file. False once it
  // has ended.
  bool HasRead(const std::string& path, uint64_t bytes) {
    Drain();
    std::error_code ec;
    std::string target = std::filesystem::canonical(path, ec).string();
    std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(fd.path(), linkError).string() != target) continue;
      std::string info = Text("/proc/" + std::to_string(pid_) + "/fdinfo/" +
                              fd.path().filename().string());
      size_t at = info.find("pos:");
      if (at != std::string::npos && std::strtoull(info.c_str() + at + 4, nullptr, 10) >= bytes)
        return true;
    }
    return false;
  }

  // Closes the terminal's other end: the system hangs the session up.
  void CloseTerminal() {
    close(master_);
    master_ = -1;
  }
  void Signal(int signal) { kill(pid_, signal); }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  Child Wait() {
    Child c;
    int status = 0;
    // Bounded: a child that does not end is a failure, killed by the
    // destructor.
    for (int i = 0; i < 60000 && !waited_; ++i) {
      Drain();
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) waited_ = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (waited_ && WIFEXITED(status)) c.exit = WEXITSTATUS(status);
    if (waited_ && WIFSIGNALED(status)) c.exit = 1000 + WTERMSIG(status);  // ended by the signal
    c.out = Text(outPath_);
    if (errTo_ == ErrTo::kFile) c.err = Text(errPath_);
    return c;
  }

  bool started() const { return pid_ > 0; }

 private:
  // Reads what the child wrote on its terminal, so that it never blocks.
  void Drain() {
    char buf[4096];
    while (master_ >= 0 && read(master_, buf, sizeof buf) > 0) {
    }
  }

  std::string outPath_, errPath_;
  ErrTo errTo_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool waited_ = false;
};

Child Kdxutil(const kdx::TempDir& dir, const std::vector<std::string>& args) {
  Process p(dir, args, {}, ErrTo::kFile, false);
  return p.Wait();
}

#endif

TEST(CliDaySignals, AMisspeltOptionGetsTheNearestAndDashCapitalVIsTheVersion) {
  kdx::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string errStart;  // the first line of standard error
  } cases[] = {
      {{"save", "--kye", "1", "a.dat", "a.seq"}, 2,
       "kdxutil save: unknown option --kye; did you mean --key?\n"},
      {{"save", "a.dat", "a.seq", "--kye=1"}, 2,
       "kdxutil save: unknown option --kye=...; did you mean --key?\n"},
      {{"load", "a.seq", "a.dat", "--owner-promt"}, 2,
       "kdxutil load: unknown option --owner-promt; did you mean --owner-prompt?\n"},
      {{"stat", "a.dat", "--quite"}, 2,
       "kdxutil stat: unknown option --quite; did you mean --quiet?\n"},
      // Nothing near enough, and no guess for a single letter.
      {{"save", "a.dat", "a.seq", "--order"}, 2, "kdxutil save: unknown option --order\n"},
      {{"save", "a.dat", "a.seq", "-x"}, 2, "kdxutil save: unknown option -x\n"},
      {{"--verison"}, 2,
       "kdxutil: unknown option --verison; did you mean --version? (try 'kdxutil help')\n"},
      {{"-V"}, 0, ""},
  };
  Child version = Kdxutil(dir, {"--version"});
  ASSERT_EQ(version.exit, 0);
  ASSERT_EQ(version.out.compare(0, 8, "kdxutil "), 0) << version.out;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    Child r = Kdxutil(dir, c.args);
    EXPECT_EQ(r.exit, c.exit) << shown << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.errStart) << shown;
    if (c.exit == 0) {
      EXPECT_EQ(r.out, version.out) << shown;
    }
  }
}

#ifndef _WIN32

// 200-byte records with a unique 8-digit key, and the description of
// their data file.
constexpr int kRecords = 8000;
constexpr size_t kRecordSize = 200;
const char kDescription[] =
    "record=200 variable=n key=1 page=4096\n"
    "position=1 length=8 duplicates=n modifiable=n type=string segment=n\n";

std::string BigSeq() {
  std::string s;
  char id[16];
  for (int i = 0; i < kRecords; ++i) {
    std::snprintf(id, sizeof id, "%08d", i);
    s += std::to_string(kRecordSize) + "," + id + std::string(kRecordSize - 8, 'x') + "\r\n";
  }
  return s + '\x1a';
}

// The records of `dataFile`, from a save's summary; -1 when it fails.
long RecordsIn(const kdx::TempDir& dir, const std::string& dataFile) {
  Child r = Kdxutil(dir, {"save", dataFile, dir.Path("check.seq")});
  size_t at = r.err.find(": ", r.err.find("check.seq"));
  if (r.exit != 0 || at == std::string::npos) return -1;
  return std::strtol(r.err.c_str() + at + 2, nullptr, 10);
}

TEST(CliDaySignals, TermAndHupCancelALoadAsCtrlCDoes) {
  struct Case {
    const char* what;
    int signal;  // 0: the terminal is closed under it
    ErrTo errTo;
    bool nohup;
    int exit;
  } cases[] = {
      {"kill (SIGTERM)", SIGTERM, ErrTo::kFile, false, 143},
      {"SIGHUP", SIGHUP, ErrTo::kFile, false, 129},
      {"SIGHUP, standard error a pipe nobody reads", SIGHUP, ErrTo::kClosedPipe, false, 129},
      {"SIGHUP, standard error closed", SIGHUP, ErrTo::kClosed, false, 129},
      {"the terminal closed", 0, ErrTo::kTerminal, false, 129},
      {"Ctrl-C (SIGINT)", SIGINT, ErrTo::kFile, false, 130},
      {"SIGHUP under nohup: the load goes on", SIGHUP, ErrTo::kFile, true, 0},
  };
  const std::string seqText = BigSeq();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kdx::TempDir dir;
    std::string seq = dir.Path("big.seq"), dat = dir.Path("t.dat");
    kdx::WriteAll(dir.Path("t.desc"), kDescription);
    kdx::WriteAll(seq, seqText);
    ASSERT_EQ(Kdxutil(dir, {"create", dir.Path("t.desc"), dat}).exit, 0);
    // A commit (and its sync) after every record: the load takes seconds.
    Process p(dir, {"load", seq, dat}, {"RMAPI32_BATCH_OPS=1"}, c.errTo, c.nohup);
    ASSERT_TRUE(p.started());
    // Past the first blocks of the file, records are in.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!p.HasRead(seq, 4 * 65536) && p.Running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(p.Running()) << "the load ended before the signal";
    if (c.signal != 0)
      p.Signal(c.signal);
    else
      p.CloseTerminal();
    Child r = p.Wait();
    EXPECT_EQ(r.exit, c.exit) << r.err;
    long kept = RecordsIn(dir, dat);
    if (c.exit == 0) {
      EXPECT_EQ(kept, kRecords);
      continue;
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kRecords);
    EXPECT_EQ(Text(seq), seqText);  // nothing written into the input
    if (c.errTo != ErrTo::kFile) continue;
    EXPECT_EQ(r.err, "kdxutil load: " + seq + ": cancelled; " + std::to_string(kept) +
                         " records were inserted into " + dat + "\n");
  }
}

#else

TEST(CliDaySignals, TermAndHupCancelALoadAsCtrlCDoes) {
  GTEST_SKIP() << "no POSIX signals here; the console's close is not reached under Wine";
}

#endif

}  // namespace
