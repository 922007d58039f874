#include "runtime/handles.h"

#include <gtest/gtest.h>

using namespace quen::runtime;

TEST(Handles, StaleHandleReadsAsNull) {
  HandleReset();
  int a = 1, b = 2;
  Handle ha = HandleNew(&a);
  ASSERT_NE(ha, 0u);
  EXPECT_EQ(HandleGet(ha), &a);
  HandleFree(ha);
  EXPECT_EQ(HandleGet(ha), nullptr);
  Handle hb = HandleNew(&b);  // reuses the slot with a new generation
  EXPECT_NE(hb, ha);
  EXPECT_EQ(HandleGet(ha), nullptr);
  EXPECT_EQ(HandleGet(hb), &b);
  HandleFree(ha);  // freeing a stale handle does not free the new one
  EXPECT_EQ(HandleGet(hb), &b);
  EXPECT_EQ(HandleLiveCount(), 1u);
}

TEST(Handles, NeverZeroOrAllOnes) {
  HandleReset();
  int x;
  for (int i = 0; i < 5000; ++i) {
    Handle h = HandleNew(&x);
    ASSERT_NE(h, 0u);
    ASSERT_NE(h, 0xffffffffu);
    HandleFree(h);
  }
  EXPECT_EQ(HandleGet(0), nullptr);
  EXPECT_EQ(HandleGet(0xffffffffu), nullptr);
}
