// The built kdxutil reading a data file that a kdxutil load is writing:
// the load stopped (SIGSTOP) part way, a stat reports the records its
// committed batches hold, and a save writes exactly those, whole; once the
// load has ended, both see all of them. Stopping a process part way is
// the host's: natively only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace {

#if !defined(_WIN32)

constexpr uint64_t kRecords = 40050, kEntry = 106, kBatch = 100;

std::string Text(const std::string& path) {
  std::vector<uint8_t> b = kdx::ReadAll(path);
  return std::string(b.begin(), b.end());
}

int Shell(const std::string& dir, const std::string& line) {
  int rc = std::system(("cd '" + dir + "' && '" + KDXUTIL_PATH + "' " + line).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

// The record count `kdxutil stat --json` reports, or -1.
long StatCount(const std::string& dir) {
  if (Shell(dir, "stat --json p.dat > s.json 2> s.err") != 0) {
    ADD_FAILURE() << Text(dir + "/s.err");
    return -1;
  }
  std::string json = Text(dir + "/s.json");
  size_t at = json.find("\"recordCount\": ");
  return at == std::string::npos ? -1 : std::strtol(json.c_str() + at + 15, nullptr, 10);
}

// How far process `pid` has read the file `path`: the furthest position
// of its descriptors on it.
uint64_t ReadSoFar(pid_t pid, const std::string& path) {
  std::error_code ec;
  std::string target = std::filesystem::canonical(path, ec).string();
  uint64_t pos = 0;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(fd.path(), linkError).string() != target) continue;
    std::string info = Text("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
    size_t at = info.find("pos:");
    if (at != std::string::npos) pos = std::max<uint64_t>(pos, std::strtoull(info.c_str() + at + 4, nullptr, 10));
  }
  return pos;
}

TEST(DayReaders, StatAndSaveDuringALoadSeeItsCommittedBatches) {
  kdx::TempDir dir;
  std::string d = dir.path(), seq;
  for (uint64_t i = 0; i < kRecords; ++i)
    seq += "100," + std::to_string(10000000 + i) + std::string(92, 'x') + "\r\n";
  kdx::WriteAll(dir.Path("p.seq"), seq + '\x1a');
  kdx::WriteAll(dir.Path("p.desc"),
                "record=100 variable=n key=1 page=4096\n"
                "position=1 length=8 duplicates=n modifiable=n type=string segment=n\n");
  ASSERT_EQ(Shell(d, "-q create p.desc p.dat"), 0);
  std::string seqPath = dir.Path("p.seq"), errPath = dir.Path("load.err");
  pid_t load = fork();
  if (load == 0) {
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    close(err);
    if (chdir(d.c_str()) != 0) _exit(127);
    setenv("RMAPI32_BATCH_OPS", std::to_string(kBatch).c_str(), 1);
    execl(KDXUTIL_PATH, KDXUTIL_PATH, "-q", "load", "p.seq", "p.dat", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(load, 0);
  // Stopped once it has read a quarter of the file (bounded: a load that
  // ends first is a failure).
  bool stopped = false;
  for (int i = 0; i < 200000 && !stopped; ++i) {
    if (ReadSoFar(load, seqPath) >= seq.size() / 4) stopped = kill(load, SIGSTOP) == 0;
    if (waitpid(load, nullptr, WNOHANG) != 0) break;
  }
  ASSERT_TRUE(stopped);
  long count = StatCount(d);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, static_cast<long>(kRecords));
  EXPECT_EQ(count % kBatch, 0u) << count;  // whole batches, none of the open one
  ASSERT_EQ(Shell(d, "-q save p.dat out.seq 2> save.err"), 0) << Text(d + "/save.err");
  EXPECT_EQ(Text(d + "/out.seq"), seq.substr(0, count * kEntry) + '\x1a');
  kill(load, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(load, &status, 0), load);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Text(errPath);
  EXPECT_EQ(StatCount(d), static_cast<long>(kRecords));
  ASSERT_EQ(Shell(d, "-q save p.dat all.seq"), 0);
  EXPECT_EQ(Text(d + "/all.seq"), seq + '\x1a');
}

#else

TEST(DayReaders, StatAndSaveDuringALoadSeeItsCommittedBatches) {
  GTEST_SKIP() << "stops a process part way: natively only";
}

#endif

}  // namespace
