// The engine's data files under crashes, races and limits: a loading
// process killed at random moments, creates racing loads and each other, a
// link planted at a create's temporary name, running out of file handles,
// and a file at its map limit. Child processes are this test program
// itself: forked natively, started again (EngineChild.Run) on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine_test_support.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kdx {
namespace {

constexpr uint16_t kRecordLength = 100;

// Record i: a unique 10-digit key, a 4-byte group, filler from i.
std::string Record(uint32_t i) {
  char key[16];
  std::snprintf(key, sizeof key, "%010u", static_cast<unsigned>((uint64_t(i) * 7919u) % 1000003u));
  std::string r(key);
  r += static_cast<char>('a' + i % 7);
  r += "grp";
  while (r.size() < kRecordLength) r += static_cast<char>('A' + (i + r.size()) % 26);
  return r;
}

std::vector<uint8_t> CrashLayout() {
  return MakeLayout(kRecordLength, 4096, 0, {{1, 10}, {11, 4, KDX_KF_DUPLICATES}});
}

uint32_t RecordCount(RmFile& f) { return GetU32(f.Stat().data(), KDX_FS_RECORD_COUNT); }

// Opens, waiting out a create or another open that holds the file (85).
uint16_t OpenWaiting(RmFile& f, const std::string& path) {
  uint16_t st = RM_STATUS_FILE_IN_USE;
  for (int i = 0; i < 2000 && st == RM_STATUS_FILE_IN_USE; ++i) {
    st = f.Open(path);
    if (st == RM_STATUS_FILE_IN_USE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return st;
}

// What a child does: loads records from the file's count up to `total`.
int LoadChild(const std::string& path, uint32_t total) {
  RmFile f;
  if (OpenWaiting(f, path) != 0) return 3;
  for (uint32_t i = RecordCount(f); i < total; ++i)
    if (f.Insert(Record(i)) != 0) return 4;
  return f.Close() == 0 ? 0 : 5;
}

// What a holding child does: opens `path` (a writer inserts one record
// too), tells the status by renaming `path`.said into `path`.held, and
// closes once `path`.go exists.
int HoldChild(const std::string& path, bool writer) {
  RmFile f;
  uint16_t st = f.Open(path);
  if (st == 0 && writer) st = f.Insert(Record(999999));
  WriteAll(path + ".said", std::to_string(st));
  if (std::rename((path + ".said").c_str(), (path + ".held").c_str()) != 0) return 6;
  if (st != 0) return 7;
  for (int i = 0; i < 12000 && !FileExists(path + ".go"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return f.Close() == 0 ? 0 : 5;
}

// What a racing child does: inserts its records `id`*1000 + 0..199, 50 to
// an open, opening again while the file is held (85) and trying again an
// insert that gets 85 (another process had the file open too).
int RaceChild(const std::string& path, uint32_t id) {
  const uint32_t kEach = 200;
  uint32_t j = 0;
  for (int tries = 0; j < kEach && tries < 20000; ++tries) {
    RmFile f;
    uint16_t st = f.Open(path);
    if (st == RM_STATUS_FILE_IN_USE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (st != 0) return 3;
    do {
      st = f.Insert(Record(id * 1000 + j));
    } while (st == 0 && ++j < kEach && j % 50 != 0);
    if (f.Close() != 0) return 5;
    if (st != 0 && st != RM_STATUS_FILE_IN_USE) return 4;
  }
  return j == kEach ? 0 : 6;
}

int RunChild(const std::string& what, const std::string& path) {
  if (what == "read" || what == "write") return HoldChild(path, what == "write");
  if (what.compare(0, 4, "race") == 0) return RaceChild(path, static_cast<uint32_t>(std::stoul(what.substr(4))));
  return LoadChild(path, static_cast<uint32_t>(std::stoul(what)));
}

// A child process of this test program running LoadChild (a count of
// records to reach) or HoldChild ("read" or "write").
class Child {
 public:
  bool Start(const std::string& path, uint32_t total) { return Run(path, std::to_string(total)); }
  bool Hold(const std::string& path, bool writer) { return Run(path, writer ? "write" : "read"); }
  bool Race(const std::string& path, uint32_t id) { return Run(path, "race" + std::to_string(id)); }
  bool Run(const std::string& path, const std::string& what) {
    return process_.Run("KDX_ENGINE_CHILD", "EngineChild.Run", what + "|" + path,
                        [&](const std::string&) { return RunChild(what, path); });
  }
  void Kill() { process_.Kill(); }
  int Wait() { return process_.Wait(); }

 private:
  ChildProcess process_;
};

// Creates of `path` made at once with key number -1: exactly one made the
// file, every other heard 59 (it exists) or 85 (being created), and the
// file opens.
void ExpectOneCreateMadeIt(const std::string& path, const std::vector<int>& statuses) {
  int made = 0;
  for (int st : statuses) {
    EXPECT_TRUE(st == 0 || st == RM_STATUS_FILE_EXISTS || st == RM_STATUS_FILE_IN_USE) << st;
    made += st == 0;
  }
  EXPECT_EQ(made, 1);
  RmFile f;
  EXPECT_EQ(f.Open(path), 0);
}

// The child's side on Windows: nothing unless started by Child.
TEST(EngineChild, Run) {
  const char* request = std::getenv("KDX_ENGINE_CHILD");
  if (!request) GTEST_SKIP() << "runs only as a child process";
  std::string s(request);
  size_t bar = s.find('|');
  std::exit(RunChild(s.substr(0, bar), s.substr(bar + 1)));
}

// The status a holding child opened with, once it has (or -1).
int HeldStatus(const std::string& path) {
  for (int i = 0; i < 6000 && !FileExists(path + ".held"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<uint8_t> said = FileExists(path + ".held") ? ReadAll(path + ".held") : std::vector<uint8_t>();
  return said.empty() ? -1 : std::stoi(std::string(said.begin(), said.end()));
}

// Lets a holding child close, and waits for it.
int Release(Child& child, const std::string& path) {
  WriteAll(path + ".go", std::string("go"));
  int code = child.Wait();
  std::remove((path + ".go").c_str());
  std::remove((path + ".held").c_str());
  return code;
}

// Another process reading a file: this one opens and reads it too (two
// readers) and writes beside it, the other still reading what it opened; a
// create gets 85. Another process writing one: an open reads what it has
// committed, not its open batch; an insert and a create get 85 at once.
TEST(EngineProcesses, ReadersShareAFileWithOneWriter) {
  TempDir dir;
  std::string path = dir.Path("held.dat");
  ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(f.Insert(Record(i)), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  Child reader;
  ASSERT_TRUE(reader.Hold(path, false));
  ASSERT_EQ(HeldStatus(path), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(RecordCount(f), 3u);
    EXPECT_EQ(f.All(0).size(), 3u);
    EXPECT_EQ(RmCreate(path, CrashLayout()), RM_STATUS_FILE_IN_USE);
    EXPECT_EQ(f.Insert(Record(3)), 0);
    EXPECT_EQ(f.All(255).size(), 4u);
    ASSERT_EQ(f.Close(), 0);
  }
  EXPECT_EQ(RmCreate(path, CrashLayout()), RM_STATUS_FILE_IN_USE);
  ASSERT_EQ(Release(reader, path), 0);
  Child writer;
  ASSERT_TRUE(writer.Hold(path, true));
  ASSERT_EQ(HeldStatus(path), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(RecordCount(f), 4u);
    std::vector<std::string> all = f.All(255);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3], Record(3));
    EXPECT_EQ(f.Insert(Record(4)), RM_STATUS_FILE_IN_USE);
    EXPECT_EQ(RmCreate(path, CrashLayout()), RM_STATUS_FILE_IN_USE);
    ASSERT_EQ(Release(writer, path), 0);
    EXPECT_EQ(f.All(255).size(), 4u);  // the state it opened
    ASSERT_EQ(f.Close(), 0);
  }
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(RecordCount(f), 5u);
  std::vector<std::string> all = f.All(255);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3], Record(3));
  EXPECT_EQ(all[4], Record(999999));
}

// Processes racing to write one file while this one reads it: writers take
// turns (a first insert beside another writer gets 85, and is tried again
// after a new open), every read open finds whole committed records, and in
// the end every record each writer inserted is there, once.
TEST(EngineRaces, WritersTakeTurnsWhileAReaderReads) {
  TempDir dir;
  std::string path = dir.Path("turns.dat");
  ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
  std::vector<Child> writers(3);
  for (uint32_t id = 0; id < writers.size(); ++id) ASSERT_TRUE(writers[id].Race(path, id + 1));
  int reads = 0;
  for (int i = 0; i < 300; ++i) {
    RmFile f;
    uint16_t st = f.Open(path);
    ASSERT_TRUE(st == 0 || st == RM_STATUS_FILE_IN_USE) << st;
    if (st == 0) {
      ++reads;
      uint32_t count = RecordCount(f);
      EXPECT_EQ(count % 50, 0u);  // whole opens of a writer, nothing of one at work
      EXPECT_EQ(f.All(0).size(), count);
      ASSERT_EQ(f.Close(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  for (Child& c : writers) EXPECT_EQ(c.Wait(), 0);
  EXPECT_GT(reads, 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<std::string> all = f.All(255);
  ASSERT_EQ(all.size(), 600u);
  std::vector<std::string> want;
  for (uint32_t id = 1; id <= 3; ++id)
    for (uint32_t j = 0; j < 200; ++j) want.push_back(Record(id * 1000 + j));
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(all == want);
}

// Every kill leaves a file that opens and holds an exact prefix of the
// input (whole batches: never part of a record or of a key), and loading
// the rest completes it.
TEST(EngineCrash, KilledLoadsLeaveAPrefixThatTheNextLoadCompletes) {
#ifdef _WIN32
  const uint32_t total = 120000;
  const int kills = 3;
  const int fromMs = 300, toMs = 1500;  // a child takes a while to start here
#else
  const uint32_t total = 100000;
  const int kills = 6;
  const int fromMs = 10, toMs = 300;
#endif
  TempDir dir;
  std::string path = dir.Path("crash.dat");
  ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
  // Small batches, so that a kill finds some committed and one open.
#ifdef _WIN32
  _putenv_s("RMAPI32_BATCH_OPS", "500");
#else
  setenv("RMAPI32_BATCH_OPS", "1000", 1);
#endif
  std::mt19937 g(77);
  uint32_t before = 0;
  for (int k = 0; k < kills; ++k) {
    Child child;
    ASSERT_TRUE(child.Start(path, total));
    std::this_thread::sleep_for(std::chrono::milliseconds(fromMs + g() % (toMs - fromMs)));
    child.Kill();
    RmFile f;
    ASSERT_EQ(f.Open(path), 0) << "kill " << k;
    uint32_t n = RecordCount(f);
    EXPECT_GE(n, before);
    EXPECT_LE(n, total);
    std::vector<std::string> all = f.All(255);
    ASSERT_EQ(all.size(), n);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(all[i], Record(i)) << i;
    EXPECT_EQ(f.All(0).size(), n);
    EXPECT_EQ(f.All(1).size(), n);
    std::printf("kill %d: %u of %u records kept\n", k, n, total);
    before = n;
  }
  Child rest;
  ASSERT_TRUE(rest.Start(path, total));
  ASSERT_EQ(rest.Wait(), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<std::string> all = f.All(255);
  ASSERT_EQ(all.size(), total);
  for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(all[i], Record(i)) << i;
  std::vector<uint8_t> s = f.Stat();
  EXPECT_EQ(GetU32(s.data(), 16 + KDX_SS_UNIQUE_COUNT), total);
#ifdef _WIN32
  _putenv_s("RMAPI32_BATCH_OPS", "");
#else
  unsetenv("RMAPI32_BATCH_OPS");
#endif
}

// Two creates of one path in one process: one makes the file, the other
// hears 59 (or 85 while the first is at work); the file opens.
TEST(EngineRaces, CreatesOfOnePathInThreads) {
  TempDir dir;
  for (int round = 0; round < 10; ++round) {
    std::string path = dir.Path("t" + std::to_string(round) + ".dat");
    std::vector<int> st(4);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&, t] { st[t] = RmCreate(path, CrashLayout(), 255); });
    for (auto& t : ts) t.join();
    ExpectOneCreateMadeIt(path, st);
  }
}

// A file at its map limit: the insert that does not fit gets 54, every
// record reported inserted is there after the close, and the file opens
// and never grew past the limit.
TEST(EngineLimits, MapLimitStopsInsertsWithStatus54AndKeepsWhatWasInserted) {
  TempDir dir;
  std::string path = dir.Path("limit.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(1000, 4096, 0, {{1, 10}})), 0);
  const uint64_t limit = 3u << 20;
#ifdef _WIN32
  _putenv_s("RMAPI32_MAP_LIMIT", std::to_string(limit).c_str());
#else
  setenv("RMAPI32_MAP_LIMIT", std::to_string(limit).c_str(), 1);
#endif
  uint32_t inserted = 0;
  uint16_t st = 0;
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 0; i < 100000 && st == 0; ++i) {
      std::string r = Record(i);
      r.resize(1000, 'x');
      st = f.Insert(r);
      if (st == 0) ++inserted;
    }
    EXPECT_EQ(st, RM_STATUS_RECORD_LIMIT);
    EXPECT_EQ(f.Close(), 0);
  }
  EXPECT_GT(inserted, 1000u);
  EXPECT_LE(ReadAll(path).size(), limit);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(RecordCount(f), inserted);
    std::vector<std::string> all = f.All(255);
    ASSERT_EQ(all.size(), inserted);
    std::string last = Record(inserted - 1);
    last.resize(1000, 'x');
    EXPECT_EQ(all.back(), last);
  }
  // Past the limit, an open refuses with 54; without it, the file grows on.
#ifdef _WIN32
  _putenv_s("RMAPI32_MAP_LIMIT", "1048576");
#else
  setenv("RMAPI32_MAP_LIMIT", "1048576", 1);
#endif
  {
    RmFile f;
    EXPECT_EQ(f.Open(path), RM_STATUS_RECORD_LIMIT);
  }
#ifdef _WIN32
  _putenv_s("RMAPI32_MAP_LIMIT", "");
#else
  unsetenv("RMAPI32_MAP_LIMIT");
#endif
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::string more = Record(inserted);
  more.resize(1000, 'x');
  EXPECT_EQ(f.Insert(more), 0);
}

#ifndef _WIN32
// A create racing a load of the same path from another process: creates
// run flat out while the load opens; once it is open every create gets 85
// until it has closed, so the records it reported are all in the file.
TEST(EngineRaces, CreateAgainstLoadInAnotherProcess) {
  TempDir dir;
  std::string path = dir.Path("race.dat");
  ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
  for (int round = 0; round < 5; ++round) {
    // Each round starts from an empty file: the child may open it before
    // any of the creates below has replaced the last round's.
    ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t child = fork();
    if (child == 0) {
      RmFile f;
      uint16_t st = OpenWaiting(f, path);
      if (st != 0) _exit(100 + (st < 100 ? st : 99));
      for (uint32_t i = 0; i < 3000; ++i) {
        st = f.Insert(Record(i));
        if (st != 0) _exit(200 + (st < 50 ? st : 49));
      }
      (void)!write(up[1], "o", 1);
      char c;
      (void)!read(down[0], &c, 1);
      _exit(f.Close() == 0 ? 0 : 5);
    }
    fcntl(up[0], F_SETFL, O_NONBLOCK);
    char c = 0;
    int status = 0;
    bool gone = false;
    while (read(up[0], &c, 1) != 1) {
      // A child that ended without its signal ends the round: never wait
      // for a signal that cannot come.
      if (waitpid(child, &status, WNOHANG) == child) {
        gone = true;
        break;
      }
      uint16_t st = RmCreate(path, CrashLayout());
      EXPECT_TRUE(st == 0 || st == RM_STATUS_FILE_IN_USE) << st;
    }
    if (gone) {
      for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
      FAIL() << "the loading child ended early with "
             << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(RmCreate(path, CrashLayout()), RM_STATUS_FILE_IN_USE);
    (void)!write(down[1], "c", 1);
    waitpid(child, &status, 0);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(RecordCount(f), 3000u);
    EXPECT_EQ(f.All(0).size(), 3000u);
  }
}

// Creates of one path from several processes at once: one makes it, the
// others hear 59 or 85, and the file opens.
TEST(EngineRaces, CreatesOfOnePathInProcesses) {
  TempDir dir;
  for (int round = 0; round < 6; ++round) {
    std::string path = dir.Path("p" + std::to_string(round) + ".dat");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; ++k) {
      pid_t p = fork();
      if (p == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);
        _exit(RmCreate(path, CrashLayout(), 255));
      }
      kids.push_back(p);
    }
    close(go[0]);
    close(go[1]);  // every child's read returns now
    std::vector<int> st;
    for (pid_t p : kids) {
      int status = 0;
      waitpid(p, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      st.push_back(WEXITSTATUS(status));
    }
    ExpectOneCreateMadeIt(path, st);
  }
}

// A link planted where a create of old wrote its temporary file: it is
// neither followed nor removed, and no temporary file stays behind.
TEST(EngineRaces, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  std::string path = dir.Path("s.dat");
  std::string victim = dir.Path("victim.txt");
  WriteAll(victim, std::string("keep me"));
  ASSERT_EQ(symlink(victim.c_str(), (path + ".rmnew").c_str()), 0);
  ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
  ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
  EXPECT_EQ(ReadAll(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  struct stat st;
  ASSERT_EQ(lstat((path + ".rmnew").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3);  // the file, the link, the victim
  RmFile f;
  EXPECT_EQ(f.Open(path), 0);
}

// Out of file handles is said as such (65), not as a missing file (12).
TEST(EngineErrors, OutOfFileHandlesIsNotFileNotFound) {
  TempDir dir;
  std::string path = dir.Path("h.dat");
  ASSERT_EQ(RmCreate(path, CrashLayout()), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = open("/dev/null", O_RDONLY);  // the lowest free handle
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(fd);
    setrlimit(RLIMIT_NOFILE, &lim);
    close(fd);
    RmFile f;
    uint16_t open = 0;
    // Take the last handles first.
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    open = f.Open(path);
    _exit(open == RM_STATUS_OUT_OF_MEMORY ? 0 : 100 + (open % 100));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace kdx
