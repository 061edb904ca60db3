// Tests of the SMSC message ids kept while the SQL store cannot take them:
// order and replacement, a restart with a record cut short by a crash, and
// a store that fails or refuses while they are handed over.
#include "libs/pradlo/unsaved_message_ids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace pradlo::unsaved {
namespace {

namespace fs = std::filesystem;

class UnsavedIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "unsaved-ids-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl + "/";
    setenv("ZINT_DATA_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string File() const { return root_ + "MSGID/UNSAVED.IDS"; }

  // What a new process finds: the state is read again from the file.
  void Restart() {
    setenv("ZINT_DATA_DIR", (root_ + "other/").c_str(), 1);
    Any();
    setenv("ZINT_DATA_DIR", root_.c_str(), 1);
    Any();
  }

  static MessageIdItem Item(std::string_view connection, std::string_view key,
                            const std::string& file) {
    return {connection, key, {file, "alice", "+4478", "+4477"}};
  }

  std::string root_;
};

// A store that records what it takes ("key=file"), or fails.
struct FakeStore {
  std::vector<std::string> taken;
  bool fail = false;
  std::string refuse;  // a key it answers but will not take

  StoreBatch Batch() {
    return [this](const std::vector<MessageIdItem>& items, std::vector<bool>& refused) {
      if (fail) return false;
      refused.assign(items.size(), false);
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].key == refuse) {
          refused[i] = true;
          continue;
        }
        taken.push_back(std::string(items[i].key) + "=" + items[i].texts.text1);
      }
      return true;
    };
  }
};

TEST_F(UnsavedIdsTest, KeptIdsAreFoundAndHandedOverInOrderAcrossARestart) {
  EXPECT_FALSE(Any());
  ASSERT_TRUE(Keep({Item("SMPP - Host:1", "ID1", "Q1"), Item("SMPP - Host:1", "ID2", "Q2")}));
  ASSERT_TRUE(Keep({Item("SMPP - HOST:1", "ID1", "Q3")}));  // a later add replaces
  EXPECT_TRUE(fs::exists(File()));

  Restart();
  ASSERT_TRUE(Any());
  MessageIdTexts texts;
  int64_t added = 0;
  ASSERT_TRUE(Find("smpp - host:1", "ID1", texts, added));  // connections without regard to case
  EXPECT_EQ(texts.text1, "Q3");
  EXPECT_EQ(texts.text2, "alice");
  EXPECT_GT(added, 0);
  EXPECT_FALSE(Find("SMPP - Host:1", "id1", texts, added));  // keys exactly

  FakeStore store;
  store.fail = true;
  EXPECT_FALSE(Save(store.Batch()));
  EXPECT_TRUE(Any());
  store.fail = false;
  EXPECT_TRUE(Save(store.Batch()));
  EXPECT_EQ(store.taken, (std::vector<std::string>{"ID1=Q1", "ID2=Q2", "ID1=Q3"}));
  EXPECT_FALSE(Any());
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_FALSE(Find("SMPP - Host:1", "ID2", texts, added));
}

TEST_F(UnsavedIdsTest, ARecordCutShortByACrashIsCutOffAndARefusedIdIsDropped) {
  ASSERT_TRUE(Keep({Item("UCP - h:1", "A", "Q1"), Item("UCP - h:1", "B", "Q2")}));
  const auto whole = fs::file_size(File());
  ASSERT_TRUE(Keep({Item("UCP - h:1", "C", "Q3")}));
  // The crash: the last record's tail never reached the disk.
  fs::resize_file(File(), fs::file_size(File()) - 5);
  Restart();
  EXPECT_EQ(fs::file_size(File()), whole);
  ASSERT_TRUE(Keep({Item("UCP - h:1", "D", "Q4")}));
  Restart();
  FakeStore store;
  store.refuse = "B";
  EXPECT_TRUE(Save(store.Batch()));
  EXPECT_EQ(store.taken, (std::vector<std::string>{"A=Q1", "D=Q4"}));
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(UnsavedIdsTest, IdsKeptWhileTheyAreHandedOverAreHandedOverToo) {
  ASSERT_TRUE(Keep({Item("HTTP", "1", "Q1")}));
  std::vector<std::string> taken;
  bool added_meanwhile = false;
  EXPECT_TRUE(Save([&](const std::vector<MessageIdItem>& items, std::vector<bool>& refused) {
    refused.assign(items.size(), false);
    for (const MessageIdItem& item : items) taken.emplace_back(item.key);
    if (!added_meanwhile) added_meanwhile = Keep({Item("HTTP", "2", "Q2")});
    return true;
  }));
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(Any());
}

}  // namespace
}  // namespace pradlo::unsaved
