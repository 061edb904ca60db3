// Writing web submissions: segment file names and contents, simulated
// received messages, per-account queues, and bulk jobs.
#include "gateway/submit/web/submission_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "gateway/core/services_test_env.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"

namespace gw {
namespace {

// Each test starts from the services environment with MessageIDPrefix set to "P", which is why
// every expected file name and message id below begins with P or SAR-P.
class SubmissionWriterTest : public test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    settings_.MessageIDPrefix = "P";
    SetSettings(settings_);
  }

  // Builds a submission from the sender "Shop" to the given recipients. One segment gives the
  // plain text "Hello", logged as Text. More segments give the binary data "C81", "C82", ..., each
  // with a header built by ConcatUdh from 0x42, the count and its number, logged as LongText.
  SubmissionFiles Submission(std::vector<std::string> recipients, size_t segments) {
    SubmissionFiles files;
    files.fields.submitted_by = "127.0.0.1";
    files.fields.sender = "Shop";
    files.recipients = std::move(recipients);
    files.peer = "127.0.0.1";
    for (size_t n = 1; n <= segments; ++n) {
      MessageSegment segment;
      segment.data = segments == 1 ? "Hello" : "C8" + std::to_string(n);
      if (segments > 1) {
        segment.udh = ConcatUdh(0x42, segments, n, false);
        segment.binary = true;
        segment.always_pid_dcs = true;
      }
      files.message.segments.push_back(segment);
    }
    files.message.log_kind = segments == 1 ? "Text" : "LongText";
    return files;
  }

  GlobalSettings settings_;
};

TEST_F(SubmissionWriterTest, SegmentsOfOneRecipientShareAnIdAndCarryTheirHeaders) {
  // Two recipients times two segments give four queue files, all in Q/.
  WrittenFiles written = WriteSubmissionFiles(Submission({"111", "222"}, 2));
  ASSERT_EQ(written.files, 4u);
  std::vector<std::string> names = List(Path("Q/"));
  ASSERT_EQ(names.size(), 4u);
  std::smatch m;
  // Group 1 is the recipient, 2 the id and 3 the segment number; the fixed 2 before it is the
  // segment count.
  const std::regex sar("SAR-P(111|222)-([0-9a-f]+)-2-([12])\\.req");
  std::map<std::string, std::string> id_of;
  for (const std::string& name : names) {
    ASSERT_TRUE(std::regex_match(name, m, sar)) << name;
    // The first file of a recipient records its id, and each later one must repeat it, so both
    // segments of 111 share one id.
    if (id_of.count(m[1])) {
      EXPECT_EQ(id_of[m[1]], m[2]) << name;
    }
    id_of[m[1]] = m[2];
    const std::string text = ReadFile(Path("Q/" + name));
    // The header text ends with the segment number taken from the file name, so the file ending in
    // -1 carries 050003420201 and the one ending in -2 carries 050003420202.
    EXPECT_NE(text.find("UDH=05000342020" + std::string(m[3]) + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("PhoneNumber=" + std::string(m[1]) + "\r\n"), std::string::npos);
  }
  EXPECT_NE(id_of["111"], id_of["222"]);
  EXPECT_EQ(written.submit_info.size(), 4u);
  // An rfind at position 0 is a prefix test: the first submit_info entry is a segment of recipient
  // 111, the first recipient.
  EXPECT_EQ(written.submit_info[0].rfind("MessageID=SAR-P111-", 0), 0u);
  // One SMSWEB line per file.
  for (const std::string& name : List(Path(""))) {
    // SMSWEB-* logs sit in the root directory; each holds four lines, one per queue file, with the
    // log kind just before the message id.
    if (name.rfind("SMSWEB-", 0) == 0) {
      const std::string log = ReadFile(Path(name));
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
      EXPECT_NE(log.find(",LongText,SAR-P111-"), std::string::npos) << log;
    }
  }
}

TEST_F(SubmissionWriterTest, AccountQueuesAndSimulatedReceivedMessages) {
  NamedCounter counter("anna");
  SubmissionFiles files = Submission({"111", "222"}, 1);
  files.account = "anna";
  files.fields.submit_user = "anna";
  files.counter = &counter;
  // With an account and a counter, the two files go to the account's queue Q/anna/, and the
  // counter's submit_sequence advances once per file, to 2.
  ASSERT_EQ(WriteSubmissionFiles(files).files, 2u);
  std::vector<std::string> names = List(Path("Q/anna/"));
  ASSERT_EQ(names.size(), 2u);
  // Plain message files are named P plus eight uppercase hex digits, unlike the lowercase ids
  // inside SAR names.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("P[0-9A-F]{8}\\.req")));
  EXPECT_EQ(counter.submit_sequence.load(), 2u);
  EXPECT_EQ(ReadFile(Path("Q/anna/" + names[0])).rfind("[SMS]\r\nSubmitUser=anna\r\n", 0), 0u);

  // An inbound submission becomes a simulated received message: a .in file in SMS-IN/ with an
  // [SMS-IN] section and RouteToLocalUser from local_user; plain text brings no UDH, pid or dcs
  // lines.
  SubmissionFiles inbound = Submission({"333"}, 1);
  inbound.fields.inbound = true;
  inbound.fields.local_user = "~SMSIN";
  ASSERT_EQ(WriteSubmissionFiles(inbound).files, 1u);
  std::vector<std::string> received = List(Path("SMS-IN/"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(std::regex_match(received[0], std::regex("P[0-9A-F]{8}\\.in")));
  EXPECT_EQ(ReadFile(Path("SMS-IN/" + received[0])),
            "[SMS-IN]\r\nSubmittedBy=127.0.0.1\r\nSender=Shop\r\nRouteToLocalUser=~SMSIN\r\n"
            "Data=Hello\r\nPhoneNumber=333\r\n");
}

TEST_F(SubmissionWriterTest, AMessageWhoseNameIsTakenIsQueuedUnderTheNextFreeOne) {
  // The next two ids name files that are queued already (a counter that went
  // back): they stay as they are and the message takes the third.
  const uint32_t last = NextUniqueId();
  const std::string taken = "[SMS]\r\nPhoneNumber=999\r\n";
  for (uint32_t id : {last + 1, last + 2}) {
    WriteFile(Path("Q/" + UniqueFileName("", "P", id, "req")), taken);
  }
  WrittenFiles written = WriteSubmissionFiles(Submission({"111"}, 1));
  ASSERT_EQ(written.files, 1u);
  const std::string name = UniqueFileName("", "P", last + 3, "req");
  EXPECT_EQ(written.submit_info, std::vector<std::string>{"MessageID=" + name + ", Recipient=111"});
  EXPECT_NE(ReadFile(Path("Q/" + name)).find("PhoneNumber=111\r\n"), std::string::npos);
  for (uint32_t id : {last + 1, last + 2}) {
    EXPECT_EQ(ReadFile(Path("Q/" + UniqueFileName("", "P", id, "req"))), taken);
  }
  // The two planted files plus the new one.
  EXPECT_EQ(List(Path("Q/")).size(), 3u);
}

TEST_F(SubmissionWriterTest, ManyRecipientsMakeOneBulkJob) {
  // A limit of 3 turns seven recipients into a bulk job: 7 recipients times 2 segments give 14
  // entries and 14 submit_info lines, and no plain queue directory is created.
  settings_.MaxQDirEntries = 3;
  SetSettings(settings_);
  SubmissionFiles files = Submission({"1", "2", "3", "4", "5", "6", "7"}, 2);
  files.requested_route = "SMPP - a:1";
  files.delay = SendTime{2031, 2, 3, 4, 5};
  WrittenFiles written = WriteSubmissionFiles(files);
  EXPECT_EQ(written.files, 14u);
  EXPECT_EQ(written.submit_info.size(), 14u);
  EXPECT_FALSE(Exists(Path("Q/")));

  std::vector<std::string> jobs = List(Path("BULKQ/"));
  ASSERT_EQ(jobs.size(), 1u);
  const std::string job = Path("BULKQ/" + jobs[0] + "/");
  // The finished job holds one body per segment, the delay flag named from the SendTime fields in
  // yyyymmddhhmm order, and three recipient lists; no BUILD.LCK is left once the call returns.
  EXPECT_EQ(List(job), (std::vector<std::string>{"M1.REQ", "M2.REQ", "QDelay-203102030405.FLG",
                                                  "R0000001.BLK", "R0000002.BLK",
                                                  "R0000003.BLK"}));
  // A body holds only the segment's fields, with no PhoneNumber; the recipients come from the .BLK
  // lists.
  EXPECT_EQ(ReadFile(job + "M2.REQ"),
            "[SMS]\r\nSubmittedBy=127.0.0.1\r\nSender=Shop\r\nData=C82\r\n"
            "UDH=050003420202\r\npid=00\r\ndcs=00\r\nBinary=1\r\n");
  // Here each list holds three lines, so R0000001 gets recipients 1 to 3, R0000002 gets 4 to 6 and
  // R0000003 gets 7 alone. Each line is a SAR name with @@CTR@@ in place of the segment number,
  // then "=recipient;requested route".
  const std::string first = ReadFile(job + "R0000001.BLK");
  EXPECT_TRUE(std::regex_match(first, std::regex("(SAR-P[1-3]-[0-9a-f]+-2-@@CTR@@\\.req=[1-3]"
                                                 ";SMPP - a:1\r\n){3}")))
      << first;
  EXPECT_TRUE(std::regex_match(ReadFile(job + "R0000003.BLK"),
                               std::regex("SAR-P7-[0-9a-f]+-2-@@CTR@@\\.req=7;SMPP - a:1\r\n")));
  // The reported message ids have the placeholder filled in.
  EXPECT_EQ(written.submit_info[1].find("@@CTR@@"), std::string::npos);
}

TEST_F(SubmissionWriterTest, BulkThreshold) {
  // With default settings, 10000 recipients are still queued as files and 10001 make a bulk job;
  // an inbound submission of 10001 does not, and neither does any submission once EnableBulkQ is
  // off.
  EXPECT_FALSE(IsBulkSubmission(10000, false));
  EXPECT_TRUE(IsBulkSubmission(10001, false));
  EXPECT_FALSE(IsBulkSubmission(10001, true));
  settings_.EnableBulkQ = false;
  SetSettings(settings_);
  EXPECT_FALSE(IsBulkSubmission(10001, false));
}

}  // namespace
}  // namespace gw
