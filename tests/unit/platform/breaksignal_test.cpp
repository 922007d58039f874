/*
 * Checks that SIGINT and SIGQUIT, once the break handlers are in, do no more than set a flag that
 * one call tests and another takes, and that restoring brings the earlier SIGINT handler back.
 */
#include "platform/breaksignal.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace quen::platform;

namespace {
volatile std::sig_atomic_t g_own = 0;
void OwnHandler(int) { g_own = 1; }
}  // namespace

TEST(BreakSignal, InterruptAndQuitOnlySetTheFlag) {
  struct sigaction own = {};
  own.sa_handler = OwnHandler;
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &own, nullptr), 0);
  // A break left pending by an earlier test would fail the first check in the loop.
  TakeBreak();
  InstallBreakHandlers();
  ASSERT_TRUE(BreakHandlersInstalled());
  for (int sig : {SIGINT, SIGQUIT}) {
    EXPECT_FALSE(BreakPending());
    ASSERT_EQ(raise(sig), 0);  // the process goes on
    EXPECT_TRUE(BreakPending());
    EXPECT_TRUE(BreakPending());  // testing leaves it
    EXPECT_TRUE(TakeBreak());     // taking clears it
    EXPECT_FALSE(TakeBreak());
  }
  // Still 0: the installed handler replaced OwnHandler and did not pass SIGINT on to it.
  EXPECT_EQ(g_own, 0);
  RestoreBreakHandlers();
  EXPECT_FALSE(BreakHandlersInstalled());
  // The previous handler is back.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(g_own, 1);
  EXPECT_FALSE(BreakPending());
  signal(SIGINT, SIG_DFL);
}

TEST(BreakSignal, RaiseBreakSetsTheFlag) {
  TakeBreak();
  RaiseBreak();
  EXPECT_TRUE(TakeBreak());
  EXPECT_FALSE(BreakPending());
}
