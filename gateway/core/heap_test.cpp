/*
 * Exercises the heap pair through its public calls only: a zero-size request still gives
 * kHeapSlack zeroed bytes, a resize keeps old bytes, zero-fills the new part and leaves the live
 * count alone, and GWfree refuses null and foreign pointers without touching the count.
 */
#include "gateway/core/heap.h"

#include <gtest/gtest.h>

#include <vector>

namespace gw {
namespace {

bool AllZero(const void* block, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(HeapTest, BlocksAreZeroFilledWithSlackAndCounted) {
  uint32_t before = GWBlockCount();
  auto* block = static_cast<unsigned char*>(GWmalloc(0));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, kHeapSlack));
  EXPECT_EQ(GWBlockCount(), before + 1);

  // Marks every slack byte so the checks below can tell kept bytes from zero-filled ones.
  std::fill(block, block + kHeapSlack, 0xAB);
  block = static_cast<unsigned char*>(GWrealloc(block, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[kHeapSlack - 1], 0xAB);          // the old part is kept
  EXPECT_TRUE(AllZero(block + kHeapSlack, 1000));  // the new part is zero
  EXPECT_EQ(GWBlockCount(), before + 1);

  EXPECT_EQ(GWfree(block), 1);
  EXPECT_EQ(GWBlockCount(), before);
}

TEST(HeapTest, ForeignBlocksAreRefusedAndLeaveTheCount) {
  uint32_t before = GWBlockCount();
  std::vector<unsigned char> foreign(128, 0x5A);
  EXPECT_EQ(GWfree(foreign.data() + 32), 0);
  EXPECT_EQ(GWfree(nullptr), 0);
  EXPECT_EQ(GWBlockCount(), before);
}

}  // namespace
}  // namespace gw
