// The push proxy gateway queue on a real directory, with the post replaced
// by a recorder (the PAP request itself is tested with pap_client).
#include "relay/notify/ppg_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/file.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

namespace fs = std::filesystem;

// Keys match in any case, the section head and Other= are ignored, the blank after "=" is dropped,
// and Data is kept whole at 5000 characters.
TEST(PpgJob, KeysUpToTheFirstEmptyLine) {
  const std::string data(5000, 'A');
  PpgJob job = ReadPpgJob("[WapPushJob]\r\nphonenumber= +4477002\r\nContentType=application/"
                          "vnd.wap.mms-message\r\nXWAPAPPLICATIONID=x-wap-application:mms.ua\r\n"
                          "Other=1\r\nData=" + data + "\r\n");
  EXPECT_EQ(job.phone_number, "+4477002");
  EXPECT_EQ(job.content_type, "application/vnd.wap.mms-message");
  EXPECT_EQ(job.application_id, "x-wap-application:mms.ua");
  EXPECT_EQ(job.data, data);  // whole, however long
  // The empty line ends the read before Data, so data stays empty.
  job = ReadPpgJob("PhoneNumber=1\r\n\r\nData=0102\r\n");
  EXPECT_EQ(job.phone_number, "1");
  EXPECT_EQ(job.data, "");
  // A value with no line end is still read; its 120 digits are cut to 99.
  EXPECT_EQ(ReadPpgJob("PhoneNumber=" + std::string(120, '1')).phone_number.size(), 99u);
  for (const char* ok : {"+4477002", "4477002"}) EXPECT_TRUE(IsPushablePhoneNumber(ok));
  // "+" is empty once its sign is dropped; a blank, angle brackets or letters make a number
  // unpushable.
  for (const char* bad : {"", "+", "+44<1>", "44 77", "a@b"}) EXPECT_FALSE(IsPushablePhoneNumber(bad));
}

class PpgQueueTest : public test::DataDirTest {
 protected:
  void Job(const std::string& name, const std::string& text) {
    fs::create_directories(q_);
    ASSERT_TRUE(plat::WriteWholeFileAtomic(q_ + name, text));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(q_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Each post is recorded as "number data"; answer is what the fake sender returns, and the result
  // is the count of posts in the scan.
  int Run(int answer, int64_t now = 0) {
    sent_.clear();
    ProcessPPGQueue(q_, [&](std::string_view number, std::string_view, std::string_view,
                            std::string_view data) {
      sent_.push_back(std::string(number) + " " + std::string(data));
      return answer;
    }, now);
    return static_cast<int>(sent_.size());
  }
  std::string q_ = "";
  std::vector<std::string> sent_;
  void SetUp() override {
    test::DataDirTest::SetUp();
    // The queue path is set here because dir_ is known only after the base SetUp.
    q_ = dir_ + "OUTPPGQ/";
  }
};

TEST_F(PpgQueueTest, SentJobsGoRefusedOnesStayThenMoveAside) {
  Job("a.req", "PhoneNumber=+1\r\nData=01\r\n");
  Job("B.REQ", "PhoneNumber=+2\r\nData=02\r\n");
  Job("c.REQ", "Data=03\r\n");                    // no number: deleted unsent
  Job("d.REQ", "PhoneNumber=+44<1>\r\nData=04\r\n");  // moved aside
  Job("e.txt", "PhoneNumber=+5\r\n");               // not a job
  // Only a.req and B.REQ are posted (the pattern matches any case); c.REQ is deleted unsent, d.REQ
  // goes to d.ERR without a post, and e.txt is not scanned.
  EXPECT_EQ(Run(0), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"B.REQ", "a.req", "d.ERR", "e.txt"}));
  // Refused again a day later: aside, never posted for ever.
  EXPECT_EQ(Run(0, plat::NowEpochSeconds() + kPpgJobGiveUpSeconds + 10), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"B.ERR", "a.ERR", "d.ERR", "e.txt"}));
  Job("f.req", "PhoneNumber=+6\r\nData=06\r\n");
  // An accepted job is deleted; .ERR files are never scanned, so only f.req is posted.
  EXPECT_EQ(Run(1), 1);
  EXPECT_EQ(sent_[0], "+6 06");
  EXPECT_EQ(Names(), (std::vector<std::string>{"B.ERR", "a.ERR", "d.ERR", "e.txt"}));
}

}  // namespace
}  // namespace relay
