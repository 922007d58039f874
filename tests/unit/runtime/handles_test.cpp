#include "runtime/handles.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST(Handles, RenewKeepsTheObjectUnderAFreshHandle) {
  HandleReset();
  int x = 0, y = 0;
  Handle h = HandleNew(&x);
  Handle other = HandleNew(&y);
  Handle seen[300];
  seen[0] = h;
  for (int i = 1; i < 300; ++i) {
    Handle n = HandleRenew(seen[i - 1]);
    ASSERT_NE(n, 0u);
    ASSERT_NE(n, 0xffffffffu);
    EXPECT_EQ(HandleGet(n), &x);
    EXPECT_EQ(HandleGet(seen[i - 1]), nullptr) << "the old handle is stale at once";
    seen[i] = n;
  }
  // The generation never takes the value 0, so a renewed handle is never 0
  // and 255 renewals come back to the first handle.
  EXPECT_EQ(seen[255], seen[0]);
  EXPECT_EQ(HandleRenew(seen[10]), 0u) << "a stale handle is not renewed";
  EXPECT_EQ(HandleGet(other), &y) << "renewing one slot leaves the others";
  EXPECT_EQ(HandleLiveCount(), 2u);
  HandleFree(seen[299]);
  EXPECT_EQ(HandleGet(seen[299]), nullptr);
  EXPECT_EQ(HandleLiveCount(), 1u);
}

// The count of released handles moves exactly when a handle stops naming the
// object it named (a free, a re-pointing, a renewal), never on a lookup, a new handle
// or the free of a stale handle: a caller that remembers an object by its
// handle relies on that.
TEST(Handles, ReleasedCountMovesOnlyWhenAHandleStopsNamingItsObject) {
  HandleReset();
  int a = 0, b = 0;
  const uint64_t start = g_handleTable.released;
  Handle h = HandleNew(&a);
  EXPECT_EQ(HandleGet(h), &a);
  EXPECT_EQ(g_handleTable.released, start);
  HandleSet(h, &b);
  EXPECT_EQ(g_handleTable.released, start + 1);
  const Handle renewed = HandleRenew(h);
  EXPECT_EQ(g_handleTable.released, start + 2);
  EXPECT_EQ(HandleGet(h), nullptr);
  HandleFree(renewed);
  EXPECT_EQ(g_handleTable.released, start + 3);
  HandleFree(renewed);  // stale: nothing released
  HandleSet(renewed, &a);
  EXPECT_EQ(HandleRenew(renewed), 0u);
  EXPECT_EQ(g_handleTable.released, start + 3);
  EXPECT_EQ(HandleGet(renewed), nullptr);
}

// The inline lookup reads the table as it grows (its storage moves).
TEST(Handles, LookupFollowsTheGrowingTable) {
  HandleReset();
  static int objects[20000];
  std::vector<Handle> handles;
  for (int& o : objects) handles.push_back(HandleNew(&o));
  for (size_t i = 0; i < handles.size(); ++i) ASSERT_EQ(HandleGet(handles[i]), &objects[i]) << i;
  EXPECT_EQ(HandleGet(handles.back() + 1), nullptr);  // a slot beyond the table
}
