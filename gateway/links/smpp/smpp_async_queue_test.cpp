// The asynchronous submit queue: settling in answer order, throttling,
// final failures, cancelling and the last-resort settle.
#include "gateway/links/smpp/smpp_async_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/queue_file_claim.h"
#include "gateway/core/statistics.h"
#include "gateway/message/queue_test_env.h"

namespace gw {
namespace {

constexpr char kConnection[] = "SMPP - 127.0.0.1:2775";

class SmppAsyncQueueTest : public test::QueueTest {
 protected:
  void SetUp() override {
    test::QueueTest::SetUp();
    InitStatistics();
  }

  // A claimed, loaded queue file in an entry, as the windowed loop lists it.
  std::unique_ptr<SmppAsyncEntry> Entry(const std::string& name, const std::string& keys = "") {
    std::string path = QueueRoot() + name;
    WriteFile(path, "[SMS]\r\nPhoneNumber=4477\r\nData=hi\r\n" + keys);
    auto entry = std::make_unique<SmppAsyncEntry>();
    ClaimedMessage& m = entry->job.item.message;
    EXPECT_EQ(common::ClaimQueueFile(path, m.file), common::ClaimResult::Claimed);
    EXPECT_TRUE(LoadSMSMessage(m.file, m.record));
    m.path = path;
    m.name = name;
    entry->job.item.directory = QueueRoot();
    entry->job.connection = kConnection;
    return entry;
  }

  static void Answer(SmppAsyncEntry* entry, uint32_t status, const char* id = "") {
    entry->pending->command_status = status;
    std::snprintf(entry->pending->message_id, sizeof entry->pending->message_id, "%s", id);
    entry->pending->has_message_id = *id != '\0';
    __atomic_store_n(&entry->pending->done, 1, __ATOMIC_RELEASE);
  }

  SMPPSubmitAsyncQ queue_;
};

TEST_F(SmppAsyncQueueTest, EachAnswerIsSettledAsSoonAsItArrives) {
  SmppAsyncEntry* e[3];
  for (int i = 0; i < 3; ++i) {
    auto entry = Entry("Q" + std::to_string(i + 1) + ".REQ");
    e[i] = entry.get();
    SmppSubmitAsyncQAdd(queue_, std::move(entry));
  }
  EXPECT_EQ(queue_.Depth(), 3u);
  EXPECT_EQ(CheckSmppSubmitAsyncQ(queue_, 10), 0u);
  const int order[] = {2, 0, 1};
  uint32_t depth = 3;
  for (int i : order) {
    std::string path = e[i]->job.item.message.path;
    Answer(e[i], 0, ("id" + std::to_string(i)).c_str());
    EXPECT_EQ(CheckSmppSubmitAsyncQ(queue_, 10), 1u);
    EXPECT_EQ(queue_.Depth(), --depth);
    EXPECT_FALSE(Exists(path)) << path;
  }
  pradlo::MessageIdTexts texts;
  ASSERT_TRUE(pradlo::SMSCMessageIdGet(kConnection, "id2", texts));
  EXPECT_EQ(texts.text1, "Q3");
}

// Answers found together are settled in one turn, in the order of the
// queue: the ids of all accepted ones are stored before the first file is
// settled (the accounting hook runs before each delete), and the failures
// among them settle as they would alone.
TEST_F(SmppAsyncQueueTest, AnswersFoundTogetherStoreEveryIdBeforeAnyFileGoes) {
  ChangeSettings([](GlobalSettings& s) { s.AccountingExtended = true; });
  struct Case {
    const char* name;
    uint32_t status;  // ~0u: no answer yet
    const char* id;
  };
  const Case cases[] = {
      {"B1.REQ", 0, "b1"},
      {"B2.REQ", 0x0B, ""},          // invalid destination: failed for good
      {"B3.REQ", ~0u, ""},           // still at the SMSC
      {"B4.REQ", 0, "b4"},
      {"B5.REQ", 0, ""},             // accepted without an id
      {"B6.REQ", kSmppThrottled, ""},  // retried; the last settled sets the flag
  };
  std::vector<std::string> settled;
  int ids_missing_at_settle = 0;
  OutcomeHooks hooks;
  hooks.accounting = [&](const ClaimedMessage& message, std::string_view, std::string_view) {
    settled.push_back(message.name);
    pradlo::MessageIdTexts texts;
    for (const char* id : {"b1", "b4"}) {
      if (!pradlo::SMSCMessageIdGet(kConnection, id, texts)) ++ids_missing_at_settle;
    }
  };
  queue_.hooks = &hooks;
  for (const Case& c : cases) {
    auto entry = Entry(c.name);
    if (c.status != ~0u) Answer(entry.get(), c.status, c.id);
    SmppSubmitAsyncQAdd(queue_, std::move(entry));
  }
  EXPECT_EQ(CheckSmppSubmitAsyncQ(queue_, 10), 5u);
  EXPECT_EQ(settled, std::vector<std::string>({"B1.REQ", "B2.REQ", "B4.REQ", "B5.REQ", "B6.REQ"}));
  EXPECT_EQ(ids_missing_at_settle, 0);
  EXPECT_EQ(queue_.Depth(), 1u);
  EXPECT_TRUE(queue_.Throttled());

  pradlo::MessageIdTexts texts;
  ASSERT_TRUE(pradlo::SMSCMessageIdGet(kConnection, "b4", texts));
  EXPECT_EQ(texts.text1, "B4");
  EXPECT_EQ(texts.text4, "4477");
  for (const char* gone : {"B1.REQ", "B2.REQ", "B4.REQ", "B5.REQ"}) {
    EXPECT_FALSE(Exists(QueueRoot() + gone)) << gone;
  }
  EXPECT_TRUE(Exists(QueueRoot() + "B2.ERR"));
  EXPECT_EQ(GetStatistic(kStatSmsFailed), 1u);
  ASSERT_TRUE(Exists(QueueRoot() + "B6.REQ"));
  EXPECT_NE(ReadFile(QueueRoot() + "B6.REQ").find("RetryCount=1\r\n"), std::string::npos);
  EXPECT_TRUE(Exists(QueueRoot() + "B3.REQ"));

  // A turn settles at most limit + 1, the rest wait for the next.
  for (const char* name : {"B7.REQ", "B8.REQ"}) {
    auto entry = Entry(name);
    Answer(entry.get(), 0, name);
    SmppSubmitAsyncQAdd(queue_, std::move(entry));
  }
  EXPECT_EQ(CheckSmppSubmitAsyncQ(queue_, 0), 1u);
  EXPECT_EQ(queue_.Depth(), 2u);
  EXPECT_FALSE(queue_.Throttled());
  EXPECT_EQ(CheckSmppSubmitAsyncQ(queue_, 0), 1u);
  EXPECT_EQ(settled.back(), "B8.REQ");
  EXPECT_TRUE(pradlo::SMSCMessageIdGet(kConnection, "B8.REQ", texts));
  queue_.hooks = nullptr;
}

TEST_F(SmppAsyncQueueTest, AWaitForAFreeSlotEndsWhenAnotherThreadSettles) {
  auto entry = Entry("W1.REQ");
  SmppAsyncEntry* w1 = entry.get();
  SmppSubmitAsyncQAdd(queue_, std::move(entry));
  EXPECT_FALSE(queue_.WaitDepthBelow(1, 0));  // nothing settled yet
  Answer(w1, 0, "w1");
  // The sending thread waits; a helper settles the answer and frees the slot.
  std::thread helper([this] { CheckSmppSubmitAsyncQ(queue_, 2); });
  EXPECT_TRUE(queue_.WaitDepthBelow(1, 60000));
  helper.join();
  EXPECT_EQ(queue_.Depth(), 0u);
}

TEST_F(SmppAsyncQueueTest, ThrottlingKeepsTheFileAndSetsTheFlagUntilAnAcceptance) {
  auto first = Entry("T1.REQ");
  SmppAsyncEntry* t1 = first.get();
  std::string path = t1->job.item.message.path;
  SmppSubmitAsyncQAdd(queue_, std::move(first));
  Answer(t1, kSmppThrottled);
  CheckSmppSubmitAsyncQ(queue_, 2);
  EXPECT_TRUE(queue_.Throttled());
  ASSERT_TRUE(Exists(path));
  EXPECT_NE(ReadFile(path).find("RetryCount=1\r\n"), std::string::npos) << ReadFile(path);

  auto second = Entry("T2.REQ");
  SmppAsyncEntry* t2 = second.get();
  SmppSubmitAsyncQAdd(queue_, std::move(second));
  Answer(t2, 0);
  CheckSmppSubmitAsyncQ(queue_, 2);
  EXPECT_FALSE(queue_.Throttled());
}

TEST_F(SmppAsyncQueueTest, InvalidDestinationFailsForGoodOnTheFirstAttempt) {
  auto entry = Entry("F1.REQ");
  SmppAsyncEntry* f = entry.get();
  std::string path = f->job.item.message.path;
  SmppSubmitAsyncQAdd(queue_, std::move(entry));
  Answer(f, 0x0B);
  CheckSmppSubmitAsyncQ(queue_, 2);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(QueueRoot() + "F1.ERR"));
  EXPECT_EQ(GetStatistic(kStatSmsFailed), 1u);
}

TEST_F(SmppAsyncQueueTest, CancelMarksEveryEntryAndForceSettleLeavesThemQueued) {
  auto a = Entry("C1.REQ");
  auto b = Entry("C2.REQ");
  SMPPAsyncSubmit* pa = a->pending.get();
  SMPPAsyncSubmit* pb = b->pending.get();
  std::string path_a = a->job.item.message.path;
  SmppSubmitAsyncQAdd(queue_, std::move(a));
  SmppSubmitAsyncQAdd(queue_, std::move(b));
  SmppSubmitAsyncQCancel(queue_);
  EXPECT_EQ(__atomic_load_n(&pa->abandoned, __ATOMIC_ACQUIRE), 1);
  EXPECT_EQ(__atomic_load_n(&pb->abandoned, __ATOMIC_ACQUIRE), 1);
  // The engine never answers: the records stay valid for it, the files are
  // settled as failed for now.
  EXPECT_EQ(SmppSubmitAsyncQForceSettle(queue_), 2u);
  EXPECT_EQ(queue_.Depth(), 0u);
  pa->done = 1;  // a late write by the engine touches live memory
  ASSERT_TRUE(Exists(path_a));
  EXPECT_NE(ReadFile(path_a).find("RetryCount=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace gw
