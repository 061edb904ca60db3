// The IP notification queue: entries written as the delivery engine writes
// them, with past times, and the decision of one pass on each.
#include "relay/notify/ip_notify.h"
#include "relay/notify/ip_notify_fuzz_check.h"

#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "common/strings/dates.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "relay/core/relay_test_dir.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kId[] = "20260312/09/00C0FFEE";
constexpr char kNumber[] = "+447700900002";

// Uppercase hex of each byte, high nibble first, so every byte gives exactly two digits.
std::string Hex(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The WSP push of an m-notification-ind, as the delivery engine writes it.
std::string PushHex() {
  // Fixed octets around the content type and the download URL, each text turned into hex pairs by
  // Hex. The result has an even length, so PushDataOctets converts all of it.
  return "010622" + Hex("application/vnd.wap.mms-message") + "00AF84" +
         "8C82984E31008D908A808E0203E88805810301518083" +
         Hex("http://127.0.0.1:8080/20260312/09/00C0FFEE.MMS?id=%2b447700900002") + "00";
}

class IpNotifyTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    // Taken once, so the entries' stamps and the now passed to each pass share one clock.
    now_ = plat::NowEpochSeconds();
    // Gives kNumber a loopback address in [IPNotify]. Entries carry the number with "/TYPE=PLMN"
    // after it, and the tests still expect a send.
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "IPNotify", kNumber, "127.0.0.1");
    // Every test starts with the recipient pending, so entries with a MessageID are kept.
    SetStatus("Pending");
  }
  void SetStatus(const char* status) {
    pradlo::IniWriteString(StatusRecordPath(kId), "Recipient Status", kNumber, status);
  }
  std::string Stamp(int64_t seconds_ago) {
    return FormatTimestamp(common::LocalFromEpoch(now_ - seconds_ago));
  }
  // Writes the lines in the delivery engine's order, with the retry lines (possibly none) last, as
  // the parser's rewrite offset needs.
  std::string Entry(const std::string& number, bool with_id, const std::string& retry_lines) {
    std::string text = "[IPNotify]\r\nPhoneNumber=" + number + "/TYPE=PLMN\r\nOriginalRecipient=" +
                       kNumber + "\r\nPushData=" + PushHex() + "\r\n";
    if (with_id) text += std::string("MessageID=") + kId + "\r\n";
    return text + retry_lines;
  }
  // Published atomically, so a pass never claims a half-written entry.
  void Publish(const std::string& name, const std::string& text) {
    plat::CreateDirectoryPath(dir_ + "IPNOTIFY/");
    ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "IPNOTIFY/" + name, text));
  }
  std::string Read(const std::string& name) {
    std::string text;
    // "<gone>" marks an entry that the pass removed.
    if (!plat::ReadWholeFile(dir_ + "IPNOTIFY/" + name, text)) return "<gone>";
    return text;
  }
  int64_t now_ = 0;
};

TEST_F(IpNotifyTest, NewEntryIsSentFromPort9200AndGetsItsRetryLines) {
  int err = 0;
  // A handset at 127.0.0.7 (its own address, so no other test's socket on
  // 2948 is in the way).
  pradlo::IniWriteString(pradlo::QuibIniFilename(), "IPNotify", kNumber, "127.0.0.7");
  // The handset's socket is bound before the pass, so the datagram can be waiting when it is read.
  plat::Socket handset = plat::UdpBind(0x0700007F, 2948, &err, true);
  // An entry with no retry lines has never been sent, so the first pass sends it at once.
  Publish("0000AAAA.ipn", Entry(kNumber, true, ""));
  EXPECT_EQ(ProcessIPNotifyQueue(now_), 1u);
  // Both stamps equal now_, because the first send sets LastRetryTime and FirstAttemptTime
  // together.
  const std::string stamp = Stamp(0);
  EXPECT_EQ(Read("0000AAAA.ipn"), Entry(kNumber, true,
                                        "RetryCount=1\r\nLastRetryTime=" + stamp +
                                            "\r\nFirstAttemptTime=" + stamp + "\r\n"));
  // The skip comes only after the queue's result and rewrite are checked, so those checks run even
  // when the port cannot be bound.
  if (handset == plat::kInvalidSocket) GTEST_SKIP() << "port 2948 of 127.0.0.7 is taken";
  std::vector<uint8_t> datagram(4096);
  uint32_t from = 0;
  const long got = plat::UdpReceiveFrom(handset, datagram.data(), datagram.size(), &from);
  plat::CloseSocket(handset);
  ASSERT_GT(got, 0);
  datagram.resize(static_cast<size_t>(got));
  EXPECT_EQ(datagram, PushDataOctets(PushHex()));
  // The datagram is exactly the hex halved: 2 digits per octet, with no odd digit dropped.
  EXPECT_EQ(datagram.size() * 2, PushHex().size());
}

// Each case runs alone on its own file. Due is min(count, 10) minutes after the last send: count 3
// needs 180 s, so 120 s ago waits and 240 s ago sends. Count 30 needs 600 s, so 601 s ago sends.
TEST_F(IpNotifyTest, DecisionsOnEntriesWithPastTimes) {
  auto retry = [&](uint32_t count, int64_t last_ago, const std::string& first) {
    return IPNotifyRetryLines(count, Stamp(last_ago), first);
  };
  // One hour ago is well inside the 24 hours, so only the "day-old" case, first sent 25 hours ago,
  // is removed for age.
  const std::string first = Stamp(3600);
  struct Case {
    const char* name;
    std::string text;
    const char* status;
    uint32_t sent;
    std::string after;  // "<gone>", or the text expected
  } cases[] = {
      {"not-due", Entry(kNumber, true, retry(3, 120, first)), "Pending", 0,
       Entry(kNumber, true, retry(3, 120, first))},
      {"due", Entry(kNumber, true, retry(3, 240, first)), "Pending", 1,
       Entry(kNumber, true, retry(4, 0, first))},
      {"capped-at-10", Entry(kNumber, true, retry(30, 601, first)), "Pending", 1,
       Entry(kNumber, true, retry(31, 0, first))},
      {"delivered", Entry(kNumber, true, ""), "Delivered", 0, "<gone>"},
      {"report-sent-once", Entry(kNumber, false, retry(1, 60, first)), "Pending", 0, "<gone>"},
      {"report-first", Entry(kNumber, false, ""), "Delivered", 1,
       Entry(kNumber, false, retry(1, 0, Stamp(0)))},
      {"day-old", Entry(kNumber, true, retry(5, 700, Stamp(25 * 3600))), "Pending", 0, "<gone>"},
      {"bad-first-time", Entry(kNumber, true, retry(5, 700, "2019xx")), "Pending", 1,
       Entry(kNumber, true, retry(6, 0, "2019xx"))},
      {"unknown-number", Entry("+15550001", true, retry(2, 200, first)), "Pending", 0,
       Entry("+15550001", true, retry(3, 0, first))},
  };
  for (const Case& c : cases) {
    SetStatus(c.status);
    Publish(std::string(c.name) + ".ipn", c.text);
    EXPECT_EQ(ProcessIPNotifyQueue(now_), c.sent) << c.name;
    EXPECT_EQ(Read(std::string(c.name) + ".ipn"), c.after) << c.name;
    // A pass takes every IPNOTIFY entry, so each case's file is removed before the next case is
    // published.
    plat::RemoveFile(dir_ + "IPNOTIFY/" + c.name + ".ipn");
  }
}

TEST_F(IpNotifyTest, StatusRecordIsFoundUnderTheConfiguredDataDirectory) {
  // Moves the data directory after SetUp has already written a Pending status under the old one.
  pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "DataDir", dir_ + "elsewhere");
  // Returns true because no status record exists under the new directory yet, and a missing record
  // counts as no longer pending.
  EXPECT_TRUE(IsRecipientNoLongerPending(kNumber, kId));  // not written there yet
  // SetStatus now writes under the new directory, and the lowercase "pending" still counts because
  // the check ignores case.
  SetStatus("pending");
  EXPECT_FALSE(IsRecipientNoLongerPending(kNumber, kId));
  // An id that is not a store id counts as no longer pending.
  EXPECT_TRUE(IsRecipientNoLongerPending(kNumber, "../../etc/passwd"));
  Publish("0000BBBB.ipn", Entry(kNumber, true, ""));
  // Sent because the pass finds the pending status under the moved data directory.
  EXPECT_EQ(ProcessIPNotifyQueue(now_), 1u);
}

TEST(IpNotifyTextTest, TimestampsPushDataAndEntryLines) {
  const common::CalendarTime t = ParseTimestamp("20260312091502");
  EXPECT_EQ(FormatTimestamp(t), "20260312091502");
  // 13 digits, a non-digit in the 14th place, and empty text each fall back to the same fixed
  // time.
  for (const char* bad : {"2026031209150", "2026031209150x", ""}) {
    EXPECT_EQ(FormatTimestamp(ParseTimestamp(bad)), "20000101000000") << bad;
  }
  common::CalendarTime zero;
  zero.year = 0;
  // Year 0 makes a retry due whatever the count and now.
  EXPECT_TRUE(IsIPNotifyRetryDue(4, zero, 0));
  EXPECT_TRUE(IsIPNotifyRetryDue(0, t, 0));

  // 4,400 digits would give 2,200 octets, but the conversion stops at 2,000.
  EXPECT_EQ(PushDataOctets(std::string(4400, 'A')).size(), 2000u);
  // The lone last digit becomes one octet of its own value.
  EXPECT_EQ(PushDataOctets("0A1"), (std::vector<uint8_t>{0x0A, 0x01}));
  EXPECT_EQ(PushDataOctets("0AZZ12"), (std::vector<uint8_t>{0x0A}));

  // Keys in any case, blanks after "=", the retry lines found wherever they
  // start, reading ends at the empty line, a last line without its end.
  IPNotifyEntry e = ParseIPNotifyEntry(
      "[IPNotify]\r\nphonenumber=  +44\r\nretrycount=2\r\nPushData=00\r\n\r\nMessageID=x\r\n");
  EXPECT_EQ(e.phone_number, "+44");
  EXPECT_EQ(e.retry_count, 2u);
  EXPECT_EQ(e.push_data, "00");
  EXPECT_EQ(e.message_id, "");
  EXPECT_EQ(e.retry_offset, 31u);
  e = ParseIPNotifyEntry("[IPNotify]\r\nPushData=00");
  EXPECT_TRUE(e.needs_line_end);
  // With no "RetryCount=" line, the offset is the text's full length of 23, and a CR LF must be
  // added before the retry lines.
  EXPECT_EQ(e.retry_offset, 23u);
}

TEST(IpNotifyTextTest, FuzzCorpusReplays) {
  common::test::ReplayFuzzCorpus(
      ZINT_IPN_FUZZ_CORPUS_DIR, [](const std::vector<uint8_t>& bytes, const std::string&) {
        EXPECT_TRUE(CheckIPNotifyEntryInput(bytes.data(), bytes.size()));
      });
}

}  // namespace
}  // namespace relay
