// A Windows host, as a real one is: loads kdxut32.dll with LoadLibrary,
// finds every export by name and by ordinal, and calls the operations
// through raw stdcall slots, checking results, details and that each call
// leaves the stack balanced.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kdxut32.h"
#include "tests/stdcall_probe.h"

namespace {

// Slot numbers count the 32-bit arguments on the stack from 0. KDXCopy takes 10 slots, with the
// status pointer in slot 7, the callback in slot 8 and the callback's user value in slot 9.
struct Export {
  const char* name;
  const char* twin;
  int ordinal;  // of the plain name; the twin is ordinal + 1
  int slots;
  int statusSlot;
  int callbackSlot;  // -1: none
};

// The six pairs take ordinals 1 to 12, so `_LibMain` follows at 13 and the resolve test expects
// nothing at 14.
const Export kExports[] = {
    {"KDXCopy", "_KDXCopy", 1, 10, 7, 8},
    {"KDXDescToStat", "_KDXDescToStat", 3, 8, 7, -1},
    {"KDXIndex", "_KDXIndex", 5, 9, 6, 7},
    {"KDXLoad", "_KDXLoad", 7, 8, 5, 6},
    {"KDXSave", "_KDXSave", 9, 11, 8, 9},
    {"KDXStatToReport", "_KDXStatToReport", 11, 5, 4, -1},
};

// The library is loaded once for the whole suite, and its handle is shared by the tests through
// the static `dll_`.
class Host : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dll_ = LoadLibraryA("kdxut32.dll"); }
  static void TearDownTestSuite() {
    if (dll_) FreeLibrary(dll_);
  }
  const void* Proc(const char* name) const {
    return reinterpret_cast<const void*>(GetProcAddress(dll_, name));
  }
  const void* Proc(int ordinal) const {
    // MAKEINTRESOURCEA puts the number where a name pointer would go, which makes GetProcAddress
    // search by ordinal.
    return reinterpret_cast<const void*>(GetProcAddress(dll_, MAKEINTRESOURCEA(ordinal)));
  }
  // Calls `name` with the slots; checks the stack balance; returns the
  // 16-bit result.
  uint16_t Call(const char* name, std::initializer_list<uint32_t> slots) const {
    // Starts at a value other than 0, so a probe that never wrote the difference would fail the
    // check below.
    int32_t delta = 12345;
    uint32_t eax = CallWithSlots(Proc(name), slots.begin(), static_cast<int32_t>(slots.size()), &delta);
    EXPECT_EQ(delta, 0) << name << " did not remove its arguments";
    // A 16-bit result defines only the low half of eax; the upper half may hold anything and is
    // dropped.
    return static_cast<uint16_t>(eax);
  }
  static HMODULE dll_;
};

HMODULE Host::dll_ = nullptr;

// Fits a pointer into one stack slot, which loses nothing only while the host is a 32-bit process.
uint32_t P(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Tests set this to 0 first and expect 0 at the end: a rejected call must not reach the callback.
int g_calls = 0;
int16_t KDX_API Counting(uint32_t, uint32_t) { return ++g_calls, 0; }

TEST_F(Host, EveryExportResolvesByNameAndOrdinalAsOneEntry) {
  ASSERT_NE(dll_, nullptr);
  for (const Export& e : kExports) {
    ASSERT_NE(Proc(e.name), nullptr) << e.name;
    EXPECT_EQ(Proc(e.name), Proc(e.twin)) << e.name;
    EXPECT_EQ(Proc(e.name), Proc(e.ordinal)) << e.name;
    EXPECT_EQ(Proc(e.name), Proc(e.ordinal + 1)) << e.twin;
  }
  EXPECT_NE(Proc("_LibMain"), nullptr);
  EXPECT_EQ(Proc("_LibMain"), Proc(13));
  // Unlike the operations, this entry is exported under its underscored name alone.
  EXPECT_EQ(Proc("LibMain"), nullptr);
  EXPECT_EQ(Proc(14), nullptr);
}

// 0 to 3 are the reasons Windows defines for a DLL entry; 77 is none of them and must get the same
// answer.
TEST_F(Host, LibMainReturnsOneForEveryReason) {
  for (uint32_t reason : {0u, 1u, 2u, 3u, 77u}) {
    int32_t delta = 1;
    uint32_t slots[3] = {P(dll_), reason, 0};
    EXPECT_EQ(CallWithSlots(Proc("_LibMain"), slots, 3, &delta), 1u);
    EXPECT_EQ(delta, 0);
  }
}

TEST_F(Host, NullStatusGives4066AndBalancesTheStack) {
  g_calls = 0;
  uint32_t cb = P(reinterpret_cast<const void*>(&Counting));
  for (const Export& e : kExports) {
    for (const char* name : {e.name, e.twin}) {
      int32_t delta = 1;
      // Eleven slots hold the longest argument list, KDXSave's; slot 0 stays 0 for each export.
      uint32_t slots[11] = {};
      // Plausible non-null arguments everywhere except the status slot.
      for (int i = 1; i < e.slots; ++i) slots[i] = P("x");
      // Must follow the fill loop, which put a non-null pointer in this slot too.
      slots[e.statusSlot] = 0;
      // A real function replaces the filler text, so a wrongly made callback is counted instead of
      // jumping into data.
      if (e.callbackSlot >= 0) slots[e.callbackSlot] = cb;
      uint32_t r = CallWithSlots(Proc(name), slots, e.slots, &delta);
      EXPECT_EQ(static_cast<uint16_t>(r), KDX_BAD_STATUS_POINTER) << name;
      EXPECT_EQ(delta, 0) << name;
    }
  }
  EXPECT_EQ(g_calls, 0);
}

TEST_F(Host, MainValidationDetails) {
  int32_t status = 0;
  uint32_t s = P(&status);
  std::string longName(300, 'n');
  uint32_t lng = P(longName.c_str());
  uint32_t cb = P(reinterpret_cast<const void*>(&Counting));
  char stat[KDX_STAT_BUFFER_SIZE] = {};
  g_calls = 0;
  struct Case {
    const char* name;
    // The list only refers to its values; they live as long as the local `cases` array it is
    // initialised in.
    std::initializer_list<uint32_t> slots;
    int32_t detail;
  };
  // Each row spoils one argument and names the detail expected for it. In the 4027 row the slot's
  // low 16 bits are 3 under a non-zero upper half.
  const Case cases[] = {
      {"KDXStatToReport", {0, 0, P("d"), P("r"), s}, 4028},
      {"_KDXStatToReport", {0, P(stat), P("d"), 0, s}, 4038},
      {"KDXDescToStat", {0, 0, 0, 0, P("x"), 1, 0, s}, 4028},
      {"KDXDescToStat", {0, P(stat), 0, 0, 0, 1, 0, s}, 4029},
      {"_KDXDescToStat", {0, P(stat), 0, 0, P("x"), 0xFFFF0003u, 0, s}, 4027},
      {"KDXSave", {0, 0, P("s"), 0, 0, 0, 0, 1, s, cb, 0}, 4033},
      {"KDXSave", {0, lng, P("s"), 0, 0, 0, 0, 1, s, cb, 0}, 4033},
      {"_KDXSave", {0, P("d"), P("s"), 0, 119, 0, 0, 1, s, cb, 0}, 4033},
      {"KDXSave", {0, P("d"), P("s"), 0, 0, P("ownername"), 0, 1, s, cb, 0}, 4033},
      {"KDXLoad", {0, 0, P("d"), 0, 1, s, cb, 0}, 4033},
      {"_KDXLoad", {0, P("s"), lng, 0, 1, s, cb, 0}, 4033},
      {"KDXCopy", {0, 0, P("t"), 0, 0, 0, 1, s, cb, 0}, 4040},
      {"KDXCopy", {0, P("a"), 0, 0, 0, 0, 1, s, cb, 0}, 4041},
      {"_KDXCopy", {0, P("a"), P("b"), 0, P("ownername"), 0, 1, s, cb, 0}, 4058},
      {"KDXIndex", {0, 0, P("i"), P(stat), 0, 1, s, cb, 0}, 4040},
      {"KDXIndex", {0, P("d"), 0, P(stat), 0, 1, s, cb, 0}, 4041},
      {"_KDXIndex", {0, P("d"), P("i"), 0, 0, 1, s, cb, 0}, 4060},
  };
  for (const Case& c : cases) {
    // A marker that is no expected detail, so a call that leaves the status unwritten is noticed.
    status = 0x5A5A;
    EXPECT_EQ(Call(c.name, c.slots), KDX_FAILED) << c.name << " " << c.detail;
    EXPECT_EQ(status, c.detail) << c.name;
  }
  EXPECT_EQ(g_calls, 0);
}

}  // namespace
