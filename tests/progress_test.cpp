// The shared progress-call pieces: interval rule, the unlock / call / lock
// step, and the final-call result table.
#include <gtest/gtest.h>

#include "frame/progress.h"
#include "frame/tracker.h"

namespace kdx {
namespace {

// Checks the progress helpers with a callback that records what it is given. Recorder stores its
// arguments and a call count in these globals and returns g_answer, so a test sets g_answer, and
// resets g_calls if it counts calls, before calling ProgressCall.
uint32_t g_lastCount, g_lastUser, g_calls;
int16_t g_answer;

int16_t KDX_API Recorder(uint32_t count, uint32_t user) {
  g_lastCount = count;
  g_lastUser = user;
  ++g_calls;
  return g_answer;
}

// The second argument decides what zero means: true raises it to 1, false leaves it 0. The upper
// half is dropped first, so 0x12340000 counts as zero and 0xFFFF0005 as 5.
TEST(Progress, IntervalReadsLowSixteenBits) {
  EXPECT_EQ(EffectiveInterval(0, true), 1);
  EXPECT_EQ(EffectiveInterval(0, false), 0);
  EXPECT_EQ(EffectiveInterval(0x12340000u, true), 1);
  EXPECT_EQ(EffectiveInterval(0xFFFF0005u, false), 5);
}

TEST(Progress, CallPassesCountAndValueAndLocksAgain) {
  BufferHandle h;
  ASSERT_TRUE(BufferAlloc(&h, 100, 0));
  g_calls = 0;
  g_answer = 7;
  ProgressStep s = ProgressCall(&h, Recorder, 42, 0xDEADBEEF, false);
  EXPECT_EQ(s.outcome, ProgressOutcome::kGoOn);
  EXPECT_EQ(s.answer, 7);
  EXPECT_EQ(s.address, h.address);
  EXPECT_EQ(g_calls, 1u);
  EXPECT_EQ(g_lastCount, 42u);
  EXPECT_EQ(g_lastUser, 0xDEADBEEFu);

  g_answer = KDX_CANCEL_REQUEST;
  s = ProgressCall(&h, Recorder, 43, 1, false);
  EXPECT_EQ(s.outcome, ProgressOutcome::kCancelled);
  EXPECT_EQ(s.address, nullptr);  // left unlocked
  // With true as the last argument a cancelled call still locks the buffer again, so the address
  // is back.
  s = ProgressCall(&h, Recorder, 44, 1, true);
  EXPECT_EQ(s.outcome, ProgressOutcome::kCancelled);
  EXPECT_EQ(s.address, h.address);
  ASSERT_TRUE(BufferFree(&h));
}

TEST(Progress, RelockOfAnEmptyHandleFails) {
  BufferHandle h;  // holds no buffer: the lock yields no address
  g_answer = 0;
  ProgressStep s = ProgressCall(&h, Recorder, 1, 1, false);
  EXPECT_EQ(s.outcome, ProgressOutcome::kRelockFailed);
}

TEST(Progress, FinalAnswerTable) {
  struct Case {
    int16_t answer;
    uint16_t before;
    int32_t detailBefore;
    uint16_t after;
    int32_t detailAfter;
  } cases[] = {
      {4006, 0, 0, 4000, 4006},       {4006, 4000, 4006, 4000, 4006},
      {4006, 4002, 17, 4063, 17},     {4006, 4004, 4032, 4062, 4032},
      {4006, 4023, 5, 4000, 4006},    {4006, 4024, 5, 4000, 4006},
      {4005, 4002, 17, 4002, 17},     {0, 0, 0, 0, 0},
      {-4006, 4004, 4032, 4004, 4032},
  };
  // A final 4006 turns 4002 into 4063 and 4004 into 4062 with the detail kept; the other results
  // listed become 4000 with detail 4006. Answers 4005, 0 and -4006 change nothing.
  for (const Case& c : cases) {
    uint16_t r = c.before;
    int32_t d = c.detailBefore;
    ApplyFinalAnswer(c.answer, &r, &d);
    EXPECT_EQ(r, c.after) << c.answer << " " << c.before;
    EXPECT_EQ(d, c.detailAfter) << c.answer << " " << c.before;
  }
}

}  // namespace
}  // namespace kdx
