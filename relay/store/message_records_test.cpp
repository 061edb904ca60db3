// The message store's records: ids, the [Message] write, versions, original
// ids, and the once-only retrieval transition.
#include "relay/store/message_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/unique_names.h"
#include "relay/store/short_links.h"

namespace relay {
namespace {

// Fixture over test::DataDirTest; its dir_ is the root on which the QUIBDATA and MMSSMS paths are
// built. It adds whole-file helpers.
class StoreRecordTest : public test::DataDirTest {
 protected:
  // Reads in binary so the expected texts compare "\r\n" line ends exactly.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates missing parent directories first, so a test can place files in day and hour
  // directories that nothing else has made.
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

// Each case pairs an input with the expected StoreIdOf result, where empty means rejected. The
// rejected inputs are a path escape, a number one hex digit short or long, misplaced slashes, a
// non-hex 'G', and empty input.
TEST(StoreIds, OnlyTheStoreFormBecomesAPath) {
  struct Case {
    const char* text;
    const char* id;
  } cases[] = {
      {"20260312/09/00C0FFEE", "20260312/09/00C0FFEE"},
      {"/20260312/09/00c0ffee.MMS", "20260312/09/00c0ffee"},
      {"\\20260312\\09\\00C0FFEE.wml", "20260312/09/00C0FFEE"},
      {"20260312/09/00C0FFEE@mmsc.test", "20260312/09/00C0FFEE"},
      {"20260312/09/00C0FFEE.INI", "20260312/09/00C0FFEE"},
      {"20260312/09/../../../x", ""},
      {"20260312/09/00C0FFE", ""},
      {"20260312/09/00C0FFEEE", ""},
      {"2026031/209/00C0FFEE", ""},
      {"20260312/09/00C0FFGE", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StoreIdOf(c.text), c.id) << c.text;
}

TEST_F(StoreRecordTest, ANewIdNeverMeetsAStoredMessage) {
  // Paths are built from the local time of now, the same conversion NewStoreId uses, so the
  // expected directory matches in any time zone.
  const int64_t now = 1773306000;
  const plat::LocalTime t = plat::ToLocalTime(now);
  char hour[32];
  std::snprintf(hour, sizeof hour, "%04d%02d%02d/%02d/", t.year, t.month, t.day, t.hour);
  // Two collisions in a row: the caller's number is taken by an .MMS file, and the first redraw by
  // a lone .INI file. The id therefore ends at the second queued draw, and number is updated to
  // it.
  Write(dir_ + "QUIBDATA/" + hour + "00C0FFEE.MMS", "stored");
  Write(dir_ + "QUIBDATA/" + hour + "11111111.INI", "[Message]\r\n");
  QueueRandomIdsForTest({0x11111111, 0x22222222});
  uint32_t number = 0x00C0FFEE;
  EXPECT_EQ(NewStoreId(number, now), std::string(hour) + "22222222");
  EXPECT_EQ(number, 0x22222222u);
  // A free number is kept as is, and nothing is drawn.
  uint32_t free_number = 0x33333333;
  EXPECT_EQ(NewStoreId(free_number, now), std::string(hour) + "33333333");
  EXPECT_EQ(free_number, 0x33333333u);
}

// Each address keeps its last six characters, with anything outside 0-9, A-Z, a-z and '+' turned
// into '-'. "ab\\..%c" keeps "b\\..%c" and becomes "b----c", while shorter addresses such as
// "+4477" and "" are kept whole.
TEST(MmsSmsViews, NameKeepsOneSafeLevel) {
  const struct {
    const char* address;
    const char* name;
  } cases[] = {
      {"+447700900002", "900002"}, {"+4477", "+4477"},   {"", ""},
      {"+44/../x", "4----x"},      {"ab\\..%c", "b----c"}, {"..", "--"},
  };
  for (const auto& c : cases) EXPECT_EQ(MmsSmsViewName(c.address), c.name) << c.address;
  // 412 splits into "04" and "12", and 9999 into "99" and "99"; "x/.." becomes "x---".
  EXPECT_EQ(MmsSmsViewId(412, "+447700900002"), "04/12/900002");
  EXPECT_EQ(MmsSmsViewId(9999, "x/.."), "99/99/x---");
}

TEST_F(StoreRecordTest, MessageRecordIsOneSectionOfCleanValues) {
  std::string mms = dir_ + "QUIBDATA/20260312/09/00C0FFEE.MMS";
  // The subject's line break is removed rather than turned into a new line, so "Injected=1" stays
  // part of the Subject value. The empty original and recipient application ids leave no keys.
  ASSERT_TRUE(WriteMessageRecord(mms, "+447700900001/TYPE=PLMN", "Hi\r\nInjected=1", "", "app", "",
                                 true));
  EXPECT_EQ(Read(dir_ + "QUIBDATA/20260312/09/00C0FFEE.INI"),
            "[Message]\r\nSender=+447700900001\r\nSubject=HiInjected=1\r\n"
            "DeliveryNotification=Yes\r\nSenderApplicID=app\r\n");
  std::string record = dir_ + "MMSSMS/ABCD.INI";
  // The web-link record keeps its fixed key order, with Status "Pending" and the given
  // OriginalMessageID last.
  ASSERT_TRUE(WriteMmsSmsMessageRecord(record, "a@b", "+4477/type=plmn", "S", "orig", false));
  EXPECT_EQ(Read(record),
            "[Message]\r\nSender=a@b\r\nRecipient=+4477\r\nStatus=Pending\r\nSubject=S\r\n"
            "DeliveryNotification=No\r\nOriginalMessageID=orig\r\n");
  // The engine's text of a new sidecar: the same [Message], then the
  // recipient sections; a repeated recipient keeps its first value, and a
  // line a locked edit would refuse is left out.
  EXPECT_EQ(MessageRecordText("+447700900001/TYPE=PLMN", "Hi\r\nInjected=1", "", "app", "", true,
                              {{"Recipient Status", "+4401", "Pending"},
                               {"Recipient MMS Version", "+4401", "1.2"},
                               {"Recipient Status", "+4401", "Delivered"},
                               {"NotifyPDU", "a=b", "00"},
                               {"NotifyPDU", "+4401", "0\r\n1"},
                               {"Recipient Status", "+4402", "Pending"}}),
            "[Message]\r\nSender=+447700900001\r\nSubject=HiInjected=1\r\n"
            "DeliveryNotification=Yes\r\nSenderApplicID=app\r\n\r\n"
            "[Recipient Status]\r\n+4401=Pending\r\n+4402=Pending\r\n\r\n"
            "[Recipient MMS Version]\r\n+4401=1.2\r\n");
}

TEST_F(StoreRecordTest, VersionsAndOriginalIds) {
  // One sidecar serves both look-ups: an over-long OriginalMessageID and three version lines, one
  // of them ("2.0") not a known version.
  std::string ini = dir_ + "QUIBDATA/20260312/09/00C0FFEE.INI";
  Write(ini,
        "[Message]\r\nSender=+4477\r\nOriginalMessageID=" + std::string(300, 'x') +
            "\r\n\r\n[Recipient MMS Version]\r\n+4401=1.2\r\n+4402=2.0\r\n+4403=1.3\r\n");
  std::string mms = dir_ + "QUIBDATA/20260312/09/00C0FFEE.MMS";
  EXPECT_EQ(GetRecipientMMSVersion(mms, "+4401/TYPE=PLMN", 0x91), 0x92);
  // An entry with unknown text gives the default passed in.
  EXPECT_EQ(GetRecipientMMSVersion(mms, "+4402", 0x91), 0x91);
  EXPECT_EQ(GetRecipientMMSVersion(mms, "+4403", 0x91), 0x93);
  // A recipient without a line gives 0x90, not the default 0x91.
  EXPECT_EQ(GetRecipientMMSVersion(mms, "+4404", 0x91), 0x90);
  pradlo::QuibIniSetFilename(dir_ + "QUIB.INI");
  // The host match ignores case, and the 300-character value comes back cut to 249.
  EXPECT_EQ(GetOriginalMessageID("20260312/09/00C0FFEE@MMSC.test", "mmsc.test"),
            std::string(249, 'x'));
  EXPECT_EQ(GetOriginalMessageID("20260312/09/00C0FFEE@other.test", "mmsc.test"), "");
  // Rejected because the local part is not a store id, before any file is read.
  EXPECT_EQ(GetOriginalMessageID("../../QUIB@mmsc.test", "mmsc.test"), "");
}

TEST_F(StoreRecordTest, RetrievalMarksOnce) {
  std::string mms = dir_ + "QUIBDATA/20260312/09/00C0FFEE.MMS";
  std::string ini = dir_ + "QUIBDATA/20260312/09/00C0FFEE.INI";
  // No sidecar exists yet, so the result is NoRecord.
  EXPECT_EQ(MarkRecipientDelivered(mms, "+4401"), DeliveryMark::NoRecord);
  Write(ini, "[Message]\r\nSender=+4477\r\n\r\n[Recipient Status]\r\n+4401=Pending\r\n");
  // The sidecar exists but has no line for this recipient; the final file content shows that none
  // was added.
  EXPECT_EQ(MarkRecipientDelivered(mms, "+4402"), DeliveryMark::NoRecord);
  std::atomic<int> marked{0};
  std::vector<std::thread> threads;
  // Six threads race on the same recipient, and the compare-and-set under the sidecar's writer
  // lock must let exactly one of them see Marked.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (MarkRecipientDelivered(mms, "+4401/TYPE=PLMN") == DeliveryMark::Marked) ++marked;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(marked.load(), 1);
  // A later call finds the value already set.
  EXPECT_EQ(MarkRecipientDelivered(mms, "+4401"), DeliveryMark::AlreadyDelivered);
  // Only the value changed; the rest of the file is byte for byte as written.
  EXPECT_EQ(Read(ini), "[Message]\r\nSender=+4477\r\n\r\n[Recipient Status]\r\n+4401=Delivered\r\n");

  std::string record = dir_ + "MMSSMS/ABCD.INI";
  ASSERT_TRUE(WriteMmsSmsMessageRecord(record, "a", "b", "", "", true));
  // The web-link record starts Pending, so the first mark changes it and the second finds it done.
  EXPECT_EQ(MarkMmsSmsRecordDelivered(record), DeliveryMark::Marked);
  EXPECT_EQ(MarkMmsSmsRecordDelivered(record), DeliveryMark::AlreadyDelivered);
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

// The expected codes show eight characters of 64 values each, most significant first, with 'A' for
// 0, 'B' for 1 and '.' for 63. All bits set fills every character with '.', because only the low
// digits are kept.
TEST(ShortLinks, CodesAndTheFiveAttempts) {
  EXPECT_EQ(ShortLinkCodeOf(0), "AAAAAAAA");
  EXPECT_EQ(ShortLinkCodeOf(1), "AAAAAAAB");
  EXPECT_EQ(ShortLinkCodeOf(63), "AAAAAAA.");
  EXPECT_EQ(ShortLinkCodeOf(64), "AAAAAABA");
  EXPECT_EQ(ShortLinkCodeOf(~uint64_t{0}), "........");  // only the low 8 digits
  int gets = 0;
  std::vector<std::pair<std::string, std::string>> added;
  bool taken = true;
  ShortLinkStore store;
  // A store that always reports the code as taken: after five lookups the allocation gives up
  // without adding anything, and it clears out.
  store.get = [&](const std::string&, std::string*) { ++gets; return taken ? 1 : 0; };
  store.add = [&](const std::string& code, const std::string& path) {
    added.emplace_back(code, path);
    return true;
  };
  uint64_t next = 0;
  // Draws 0, 1, 2 and so on, so the first free code is predictable.
  auto draw = [&] { return next++; };
  std::string out = "old";
  EXPECT_FALSE(AllocateShortURLWith("/20260312/09/1.wml?id=1", out, store, draw));
  EXPECT_EQ(out, "");
  EXPECT_EQ(gets, 5);
  EXPECT_TRUE(added.empty());
  taken = false;
  next = 0;
  // With codes free, the first draw (0) is used, the link is "/MZ/" plus its code, and the full
  // path is what gets stored.
  EXPECT_TRUE(AllocateShortURLWith("/20260312/09/1.wml?id=1", out, store, draw));
  EXPECT_EQ(out, "/MZ/AAAAAAAA");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].second, "/20260312/09/1.wml?id=1");
  // A failing add makes the allocation fail too.
  store.add = [](const std::string&, const std::string&) { return false; };
  EXPECT_FALSE(AllocateShortURLWith("/x", out, store, draw));
}

}  // namespace
}  // namespace relay
