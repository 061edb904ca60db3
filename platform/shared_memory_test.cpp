// Shared-memory blocks: one live holder, take-over after a crash.
#include "platform/shared_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/test_support.h"

namespace plat {
namespace {

using test::HelperProcess;

// The pid in the name keeps concurrent test runs from meeting each other's blocks.
std::string BlockName(const char* tag) {
  return "/ZINT_TEST_" + std::string(tag) + "_" + std::to_string(getpid());
}

TEST(SharedBlockTest, OneHolderOthersMapIt) {
  std::string name = BlockName("A");
  SharedBlock owner, second, reader;
  EXPECT_FALSE(IsSharedBlockHeld(name));
  // Create takes the lock, so the block now shows as held and a second Create on the name gets
  // AlreadyActive.
  ASSERT_EQ(owner.Create(name, 512), SharedBlock::Result::Ok);
  EXPECT_TRUE(IsSharedBlockHeld(name));
  EXPECT_EQ(owner.size(), 512u);
  EXPECT_EQ(second.Create(name, 512), SharedBlock::Result::AlreadyActive);

  owner.data()[0] = 0x5A;
  owner.data()[511] = 0xA5;
  // Open maps the same object without a lock; writes through either mapping show in the other.
  ASSERT_TRUE(reader.Open(name, 512));
  EXPECT_EQ(reader.data()[0], 0x5A);
  EXPECT_EQ(reader.data()[511], 0xA5);
  reader.data()[1] = 7;
  EXPECT_EQ(owner.data()[1], 7);
  SharedBlock too_big;
  // 4096 bytes exceeds the 512-byte object, so Open refuses.
  EXPECT_FALSE(too_big.Open(name, 4096));  // past its end

  reader.Close();  // a reader does not remove the block
  EXPECT_TRUE(reader.Open(name, 512));
  reader.Close();
  // The owner's Close unlinks the name, so Open then fails and a new Create succeeds.
  owner.Close();  // the owner does
  EXPECT_FALSE(IsSharedBlockHeld(name));
  EXPECT_FALSE(reader.Open(name, 512));
  EXPECT_EQ(second.Create(name, 512), SharedBlock::Result::Ok);
  // "a/b" has a slash after the leading one, which the name check rejects.
  EXPECT_EQ(SharedBlock().Create("a/b", 512), SharedBlock::Result::CreateFailed);
}

TEST(SharedBlockTest, BlockOfKilledProcessIsReusedZeroed) {
  std::string name = BlockName("B");
  // The block is static so it, and its lock, outlive the lambda in the helper process.
  HelperProcess holder([&] {
    static SharedBlock block;
    if (block.Create(name, 512) != SharedBlock::Result::Ok) return false;
    block.data()[10] = 99;
    return true;
  });
  ASSERT_TRUE(holder.ready());
  EXPECT_TRUE(IsSharedBlockHeld(name));
  SharedBlock mine;
  EXPECT_EQ(mine.Create(name, 512), SharedBlock::Result::AlreadyActive);
  SharedBlock peek;
  ASSERT_TRUE(peek.Open(name, 512));
  EXPECT_EQ(peek.data()[10], 99);

  // Killing the holder frees its lock but leaves the object.
  holder.Kill();  // leaves the block behind, unheld
  ASSERT_EQ(mine.Create(name, 512), SharedBlock::Result::Ok);
  EXPECT_EQ(mine.data()[10], 0);
  // peek still maps the old object, and Create took it over rather than making a new one, so the
  // zeroing shows through peek.
  EXPECT_EQ(peek.data()[10], 0);  // same memory, zeroed for the new life
}

}  // namespace
}  // namespace plat
