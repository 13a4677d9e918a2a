// Readers beside a writer in other processes: a reader sees the state that
// was committed when it opened, whole, however many batches the writer
// commits meanwhile (which free pages and take freed ones again); two
// readers see each their own state; a second writer and a create are
// refused; a reader that dies gives up the state it held. Child processes
// are this program itself (forked natively, started again on Windows),
// told what to do by a request string and answering through files beside
// the data file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine/engine_os.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace kdx {
namespace {

constexpr uint64_t kPage = 4096;
constexpr size_t kMetaLastPage = 136, kMetaTxnId = 144;

// Record i: a unique 8-digit key in scattered order (each batch of inserts
// touches leaves all over the key's tree, so commits free many pages), a
// group of 7, filler.
std::string Record(uint32_t i) {
  char head[32];
  std::snprintf(head, sizeof head, "%08u%-4u", static_cast<unsigned>((uint64_t(i) * 7919u) % 99999989u),
                static_cast<unsigned>(i % 7));
  std::string r(head);
  while (r.size() < 100) r += static_cast<char>('A' + (i + r.size()) % 26);
  return r;
}

std::vector<uint8_t> TwoKeys() { return MakeLayout(100, 4096, 0, {{1, 8}, {9, 4, KDX_KF_DUPLICATES}}); }

uint32_t Count(RmFile& f) { return GetU32(f.Stat().data(), KDX_FS_RECORD_COUNT); }

// The pages the newest commit of the file uses.
uint64_t UsedPages(const std::string& path) {
  std::vector<uint8_t> b = ReadAll(path);
  if (b.size() < 2 * kPage) return 0;
  size_t at = GetU64(&b[0], kMetaTxnId) >= GetU64(&b[kPage], kMetaTxnId) ? 0 : kPage;
  return GetU64(&b[at], kMetaLastPage) + 1;
}

// 0 when the open file holds exactly Record(0..n-1): its count, every
// record in physical order, and each key walk over all of them (the
// positions a key gives read back as the records they name); else the
// first thing found wrong, as a code.
int Mismatch(RmFile& f, uint32_t n) {
  if (Count(f) != n) return 20;
  std::vector<uint8_t> r;
  uint32_t i = 0;
  uint16_t st = f.Read(RM_OP_STEP_FIRST, 255, &r, 101);
  for (; st == 0; st = f.Read(RM_OP_STEP_NEXT, 255, &r, 101), ++i)
    if (i >= n || std::string(r.begin(), r.end()) != Record(i)) return 21;
  if (st != RM_STATUS_END_OF_FILE || i != n) return 22;
  for (uint8_t key : {0, 1}) {
    uint32_t inKey = 0;
    for (st = f.Read(RM_OP_GET_FIRST, key, &r, 101); st == 0;
         st = f.Read(RM_OP_GET_NEXT, key, &r, 101), ++inKey)
      if (r.size() != 100) return 23;
    if (st != RM_STATUS_END_OF_FILE || inKey != n) return 24;
  }
  return 0;
}

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Signals between this process and its children: files beside the data
// file, `path`.`tag`.
void Say(const std::string& path, const std::string& tag, const std::string& what) {
  WriteAll(path + "." + tag + ".part", what);
  std::rename((path + "." + tag + ".part").c_str(), (path + "." + tag).c_str());
}

bool Await(const std::string& path, const std::string& tag, std::string* what = nullptr) {
  for (int i = 0; i < 12000; ++i) {
    if (FileExists(path + "." + tag)) {
      std::vector<uint8_t> b = ReadAll(path + "." + tag);
      if (what) what->assign(b.begin(), b.end());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The children. "write TAG FROM PAUSE TO": inserts Record(FROM..PAUSE-1)
// in batches of 100, says `TAG.ready` (with its status), waits for
// `TAG.go`, inserts up to TO and closes. "read TAG": opens, says
// `TAG.ready` with its count, waits for `TAG.go`, then checks that it still
// reads exactly those records. "hold TAG": opens, reads, says `TAG.ready`
// and waits to be killed.
int RunChild(const std::vector<std::string>& a, const std::string& path) {
  const std::string& tag = a[1];
  RmFile f;
  if (a[0] == "write") {
    SetVariable("RMAPI32_BATCH_OPS", "100");
    uint32_t from = std::stoul(a[2]), pause = std::stoul(a[3]), to = std::stoul(a[4]);
    uint16_t st = f.Open(path);
    for (uint32_t i = from; i < pause && st == 0; ++i) st = f.Insert(Record(i));
    Say(path, tag + ".ready", std::to_string(st));
    if (st != 0 || !Await(path, tag + ".go")) return 3;
    for (uint32_t i = pause; i < to; ++i)
      if (f.Insert(Record(i)) != 0) return 4;
    return f.Close() == 0 ? 0 : 5;
  }
  uint16_t st = f.Open(path);
  uint32_t n = st == 0 ? Count(f) : 0;
  if (st == 0 && Mismatch(f, n) != 0) st = 14;
  Say(path, tag + ".ready", st == 0 ? std::to_string(n) : "status " + std::to_string(st));
  if (st != 0) return 3;
  if (a[0] == "hold") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!Await(path, tag + ".go")) return 6;
  if (int m = Mismatch(f, n)) return m;
  return f.Close() == 0 ? 0 : 5;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> w;
  size_t at = 0;
  while (at < s.size()) {
    size_t sp = s.find(' ', at);
    if (sp == std::string::npos) sp = s.size();
    w.push_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  return w;
}

// A child process running RunChild.
class Child {
 public:
  bool Run(const std::string& path, const std::string& what) {
    return process_.Run("KDX_READERS_CHILD", "EngineReadersChild.Run", what + "|" + path,
                        [&](const std::string&) { return RunChild(Words(what), path); });
  }
  void Kill() { process_.Kill(); }
  int Wait() { return process_.Wait(); }

 private:
  ChildProcess process_;
};

TEST(EngineReadersChild, Run) {
  const char* request = std::getenv("KDX_READERS_CHILD");
  if (!request) GTEST_SKIP() << "runs only as a child process";
  std::string s(request);
  size_t bar = s.find('|');
  std::exit(RunChild(Words(s.substr(0, bar)), s.substr(bar + 1)));
}

class EngineReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RmCreate(path, TwoKeys()), 0);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 0; i < kFirst; ++i) ASSERT_EQ(f.Insert(Record(i)), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  // Starts a writer child that inserts from kFirst to `pause` and waits.
  void StartWriter(Child* w, const std::string& tag, uint32_t pause, uint32_t to) {
    ASSERT_TRUE(w->Run(path, "write " + tag + " " + std::to_string(kFirst) + " " +
                                 std::to_string(pause) + " " + std::to_string(to)));
    std::string said;
    ASSERT_TRUE(Await(path, tag + ".ready", &said));
    ASSERT_EQ(said, "0");
  }
  static constexpr uint32_t kFirst = 2000;
  TempDir dir;
  std::string path = dir.Path("readers.dat");
};

// A writer that has committed batches and holds an open one: an open
// beside it reads exactly the committed records, none of the open batch;
// its insert and a create get 85 at once. Once the writer has closed, the
// reader still reads its state; a new open reads everything.
TEST_F(EngineReaders, AReaderBesideAWriterReadsWhatWasCommitted) {
  Child w;
  StartWriter(&w, "w", kFirst + 250, kFirst + 300);  // batches of 100: 200 committed
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(Mismatch(f, kFirst + 200), 0);
  EXPECT_EQ(f.Insert(Record(999999)), RM_STATUS_FILE_IN_USE);
  EXPECT_EQ(RmCreate(path, TwoKeys()), RM_STATUS_FILE_IN_USE);
  Say(path, "w.go", "go");
  ASSERT_EQ(w.Wait(), 0);
  EXPECT_EQ(Mismatch(f, kFirst + 200), 0);
  ASSERT_EQ(f.Close(), 0);
  RmFile again;
  ASSERT_EQ(again.Open(path), 0);
  EXPECT_EQ(Mismatch(again, kFirst + 300), 0);
}

// A reader opened before a writer that then commits sixty batches, each
// copying pages the reader's state names and freeing them, the later ones
// taking freed pages again: after the writer has closed (and cut the
// file), every record of the reader's state reads as it was, through the
// records and both keys. A second reader, opened half way, reads its own
// state whole. (The readers are children too: a child forked while this
// process has the file open would share its open.)
TEST_F(EngineReaders, StatesReadBesideAWriterStayWholeWhileItReusesPages) {
  Child first, w, second;
  std::string said;
  ASSERT_TRUE(first.Run(path, "read r1"));
  ASSERT_TRUE(Await(path, "r1.ready", &said));
  EXPECT_EQ(said, std::to_string(kFirst));
  StartWriter(&w, "w", kFirst + 3000, kFirst + 6000);
  ASSERT_TRUE(second.Run(path, "read r2"));
  ASSERT_TRUE(Await(path, "r2.ready", &said));
  EXPECT_EQ(said, std::to_string(kFirst + 3000));
  EXPECT_EQ(RmCreate(path, TwoKeys()), RM_STATUS_FILE_IN_USE);
  Say(path, "w.go", "go");
  ASSERT_EQ(w.Wait(), 0);
  Say(path, "r1.go", "go");
  Say(path, "r2.go", "go");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  RmFile again;
  ASSERT_EQ(again.Open(path), 0);
  EXPECT_EQ(Mismatch(again, kFirst + 6000), 0);
}

// A reader killed while it holds a state gives it up with its process: the
// writer's search finds no state read any more, and its batches take freed
// pages again, so the file grows less than while the reader lived.
TEST_F(EngineReaders, AReaderThatDiesGivesUpItsState) {
  Child reader;
  ASSERT_TRUE(reader.Run(path, "hold h"));
  std::string said;
  ASSERT_TRUE(Await(path, "h.ready", &said));
  ASSERT_EQ(said, std::to_string(kFirst));
  SetVariable("RMAPI32_BATCH_OPS", "50");
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  FileHandle probe = FileOpen(path.c_str(), FileMode::kRead);
  ASSERT_NE(probe, kNoFile);
  uint32_t next = kFirst;
  auto grows = [&] {
    uint64_t before = UsedPages(path);
    for (int i = 0; i < 40 * 50; ++i) EXPECT_EQ(f.Insert(Record(next++)), 0);
    return UsedPages(path) - before;
  };
  grows();  // the first batches of the open
  EXPECT_LT(rm::FileOldestReader(probe, 1u << 20), uint64_t(1u << 20));
  uint64_t pinned = grows();
  reader.Kill();
  EXPECT_EQ(rm::FileOldestReader(probe, 1u << 20), uint64_t(1u << 20));
  grows();  // the pages freed while the reader lived are taken again
  uint64_t freed = grows();
  SetVariable("RMAPI32_BATCH_OPS", nullptr);
  EXPECT_LT(freed * 2, pinned) << freed << " " << pinned;
  FileClose(probe);
  ASSERT_EQ(f.Close(), 0);
  RmFile again;
  ASSERT_EQ(again.Open(path), 0);
  EXPECT_EQ(Mismatch(again, next), 0);
}

}  // namespace
}  // namespace kdx
