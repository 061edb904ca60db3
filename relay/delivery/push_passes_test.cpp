// The passes to handsets without MMS: the SMS push bodies as a table, the
// texts, and the WAP push and SMS push recipients of a real delivery (the
// request files in the gateway's queue, the status lines in the sidecar).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text/gsm7.h"
#include "common/http/test_http_server.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/delivery/deliver.h"
#include "relay/delivery/push_only_pass.h"
#include "relay/delivery/sms_text_pass.h"
#include "relay/store/message_records.h"
#include "relay/store/short_links.h"

namespace relay {
namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& body, const std::string& key) {
  const size_t at = body.find(key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t end = body.find("\r\n", at);
  return body.substr(at + key.size() + 1, end - at - key.size() - 1);
}

TEST(SmsPushBodies, SegmentsAndCodings) {
  struct Case {
    std::string text;
    bool bits16;
    std::vector<size_t> units;  // septets or code values a file
    const char* dcs;
    const char* binary;
  };
  const std::string euro_at_153 = std::string(152, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  const std::string zh = "\xE4\xB8\xAD";  // one UCS-2 value
  std::string ucs70, ucs71;
  for (int i = 0; i < 70; ++i) ucs70 += zh;
  ucs71 = ucs70 + zh;
  const Case cases[] = {
      {std::string(160, 'a'), false, {160}, "0", "0"},
      {std::string(161, 'a'), false, {153, 8}, "0", "1"},
      {std::string(161, 'a'), true, {152, 9}, "0", "1"},
      {euro_at_153, false, {152, 12}, "0", "1"},  // the escape pair stays whole
      {ucs70, false, {70}, "08", "1"},
      {ucs71, false, {67, 4}, "08", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " " + std::to_string(c.text.size()));
    const auto files = SmsPushBodies(c.text, 0x2A, c.bits16, false);
    ASSERT_EQ(files.size(), c.units.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& body = files[i].body;
      // Key lines only: the request head opens the file's one section.
      EXPECT_EQ(body.find('['), std::string::npos) << body;
      EXPECT_EQ(Line(body, "pid"), "0");
      EXPECT_EQ(Line(body, "dcs"), c.dcs);
      EXPECT_EQ(Line(body, "Binary"), c.binary);
      const std::string data = Line(body, "Data");
      const std::string udh = Line(body, "UDH");
      if (files.size() == 1) {
        EXPECT_EQ(udh, "<none>");
        const size_t n = std::string(c.dcs) == "08" ? data.size() / 4 : data.size();
        EXPECT_EQ(n, c.units[i]);
        continue;
      }
      char expected[24];
      std::snprintf(expected, sizeof expected, c.bits16 ? "060804002A%02zX%02zX" : "0500032A%02zX%02zX",
                    files.size(), i + 1);
      EXPECT_EQ(udh, expected);
      if (std::string(c.dcs) == "08") {
        EXPECT_EQ(data.size() / 4, c.units[i]);
      } else {
        EXPECT_EQ(common::UnpackSeptets(data, 1000, c.bits16 ? 7 : 6).size(), c.units[i]);
      }
    }
  }
}

TEST(PushTexts, SenderSubjectEscapesAndViewText) {
  DeliveryRequest r;
  r.sender_address = "+4477001/TYPE=PLMN";
  EXPECT_EQ(PushText(r, "Hi"), "+4477001 - Hi");
  r.sender_name = "Ann";
  EXPECT_EQ(PushText(r, "Hi"), "Ann - Hi");
  DeliveryRequest vasp;
  vasp.sender_account = "VASP:shop";
  EXPECT_EQ(PushText(vasp, "Hi"), "Hi");
  EXPECT_EQ(EscapeViewId("+44 a/B"), "%2b44%20a%2fB");
  EXPECT_EQ(SmsViewText("", "+4477001", "", 42),
            "Multimedia message from +4477001.  To view, go to  and enter code number 0042.");
  EXPECT_EQ(SmsViewText("@@Code@@ @@Server@@", "x", "http://v", 7), "0007 http://v");
}

std::vector<uint8_t> Octets(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(common::HexToInt(hex.substr(i, 2))));
  }
  return out;
}

// m-send-req from +4477001 with Subject "Hi" and one text part.
const char kSendReqHex[] =
    "8C80985431008D90890181972B3434373730303200964869008" "4A3010805838E742E7478740068656C6C6F";

class PushPassTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "HostName", "relay.test");
    RelaySettings settings;
    settings.WebPort = 8080;
    SetRelaySettings(settings);
  }
  DeliveryRequest Request(std::vector<std::string> recipients, uint32_t number = 0x0D) {
    DeliveryRequest r;
    r.recipients = std::move(recipients);
    r.sender_account = "+4477001";
    r.sender_address = "+4477001";
    r.origin_text = "127.0.0.1";
    r.message_number = number;
    char id[32];
    std::snprintf(id, sizeof id, "20240705/21/%08X", number);
    r.store_id = id;
    r.pdu = Octets(kSendReqHex);
    return r;
  }
  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    const std::string q = dir_ + "Q/";
    if (!fs::exists(q)) return texts;
    for (const auto& e : fs::recursive_directory_iterator(q)) {
      if (!e.is_regular_file()) continue;
      std::string text;
      plat::ReadWholeFile(e.path().string(), text);
      texts.push_back(text);
    }
    return texts;
  }
};

TEST_F(PushPassTest, WapAndSmsPushRecipients) {
  DeliveryRequest r = Request({"TO: +4477003/TYPE=WAPP"});
  std::string error;
  ASSERT_EQ(DeliverMMSMessage(r, &error), 1) << error;
  auto files = Queued();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Line(files[0], "UDH"), "0605040B8423F0");
  EXPECT_EQ(Line(files[0], "Binary"), "1");
  const std::string data = Line(files[0], "Data");
  // SI content type, then the indication's href and text.
  EXPECT_EQ(data.substr(2, 4), "0601");
  EXPECT_NE(data.find("AE02056A0045C60C03"), std::string::npos) << data;
  std::string url_hex, text_hex;
  for (char c : std::string("relay.test:8080/20240705/21/0000000D.WML?id=%2b4477003")) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
    url_hex += h;
  }
  for (char c : std::string("+4477001 - Hi")) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
    text_hex += h;
  }
  EXPECT_NE(data.find(url_hex + "000103" + text_hex + "000101"), std::string::npos) << data;
  std::string sidecar;
  ASSERT_TRUE(plat::ReadWholeFile(GetQuibDataDirectory() + "20240705/21/0000000D.INI", sidecar));
  EXPECT_NE(sidecar.find("+4477003=Pending"), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find("+4477003=1.0"), std::string::npos) << sidecar;

  fs::remove_all(dir_ + "Q/");
  DeliveryRequest sms = Request({"TO: +4477004/TYPE=SMSP"}, 0x0E);
  ASSERT_EQ(DeliverMMSMessage(sms, &error), 1) << error;
  files = Queued();
  ASSERT_EQ(files.size(), 1u);
  // The SQL store keeps short links: the path of the text's link is one,
  // standing for the page's full path.
  const std::string text = Line(files[0], "Data");
  const std::string start = "+4477001 - Hi http://relay.test:8080/MZ/";
  ASSERT_EQ(text.substr(0, start.size()), start) << text;
  ASSERT_EQ(text.size(), start.size() + kShortLinkCodeLength) << text;
  std::string full;
  ASSERT_TRUE(ResolveShortURL(text.substr(start.size()), full));
  EXPECT_EQ(full, "/20240705/21/0000000E.WML?id=%2b4477004");
  EXPECT_EQ(Line(files[0], "dcs"), "0");
  EXPECT_EQ(Line(files[0], "SubmitUser"), "localsystem-quib");

  // URL only: nothing sent, no status lines.
  fs::remove_all(dir_ + "Q/");
  DeliveryRequest quiet = Request({"TO: +4477005/TYPE=SMSP"}, 0x0F);
  quiet.extra_args = {"MMWAPURLOnly=Yes"};
  ASSERT_EQ(DeliverMMSMessage(quiet, &error), 1) << error;
  EXPECT_TRUE(Queued().empty());
  ASSERT_TRUE(plat::ReadWholeFile(GetQuibDataDirectory() + "20240705/21/0000000F.INI", sidecar));
  EXPECT_EQ(sidecar.find("+4477005"), std::string::npos) << sidecar;
}

// A short link opens its page as the full path does: one code seen must
// not name the next. Two linear steps (x * 1345 + 9876543) combined into
// 48 bits fall to a search of the 2^16 values the code leaves open; drawn
// codes are in reach of that search only by chance.
TEST_F(PushPassTest, ShortLinkCodesTellNothingOfTheNext) {
  DeliveryRequest r = Request({"TO: +4477011/TYPE=SMSP", "TO: +4477012/TYPE=SMSP", "TO: +4477013/TYPE=SMSP",
                               "TO: +4477014/TYPE=SMSP"});
  std::string error;
  ASSERT_EQ(DeliverMMSMessage(r, &error), 1) << error;
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
  std::vector<uint64_t> values;
  for (const std::string& file : Queued()) {
    const std::string text = Line(file, "Data");
    const size_t at = text.find("/MZ/");
    ASSERT_NE(at, std::string::npos) << text;
    uint64_t value = 0;
    for (char c : text.substr(at + 4, kShortLinkCodeLength)) value = value * 64 + digits.find(c);
    values.push_back(value);
  }
  ASSERT_EQ(values.size(), 4u);
  constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;
  int predicted = 0;
  for (uint64_t seen : values) {
    for (uint32_t high = 0; high < 65536; ++high) {
      const uint32_t second = high << 16 | static_cast<uint32_t>(seen & 0xFFFF);
      const uint32_t first = static_cast<uint32_t>(((seen - second) & kMask) >> 16);
      const uint64_t next = ((uint64_t{first * 1345u + 9876543u} << 16) + (second * 1345u + 9876543u)) & kMask;
      for (uint64_t other : values) predicted += other == next ? 1 : 0;
    }
  }
  EXPECT_EQ(predicted, 0);
}

TEST_F(PushPassTest, PushTextWithoutSubjectSpeaksTheOperatorsPhrase) {
  pradlo::IniWriteString(dir_ + "QUIB.INI", "TranslateText", "Multimedia Message", "MMS-Nachricht");
  ResetTranslateTextForTest();
  DeliveryRequest r = Request({"TO: +4477004/TYPE=SMSP"});
  std::string hex = kSendReqHex;
  hex.erase(hex.find("96486900"), 8);  // no Subject
  r.pdu = Octets(hex);
  std::string error;
  ASSERT_EQ(DeliverMMSMessage(r, &error), 1) << error;
  const auto files = Queued();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Line(files[0], "Data").rfind("+4477001 - MMS-Nachricht http://relay.test:8080/", 0), 0u)
      << Line(files[0], "Data");
  ResetTranslateTextForTest();
}

// The text the gateway did not take fails that recipient alone: with
// nothing handed on the message is refused (its sender may try again), but
// once another recipient was, it is accepted (a resend would push to the
// others twice). The recipient is logged FAILED, with no view record.
TEST_F(PushPassTest, SmsTextWithTheGatewayClosedFailsOnlyThatRecipient) {
  pradlo::IniWriteString(dir_ + "ORVIK.INI", "ORVIK", "WebPort", "1");
  // A test before this one in the process may have left the log open in its
  // own data directory (a line written opens it).
  CloseQuibLog();
  ASSERT_TRUE(OpenQuibLog(false));
  DeliveryRequest alone = Request({"TO: +4477002/TYPE=SMS::viewsms"}, 0x0C);
  EXPECT_EQ(DeliverMMSMessage(alone, nullptr), 0);
  EXPECT_TRUE(Queued().empty());
  DeliveryRequest r = Request({"TO: +4477003/TYPE=SMS::viewsms", "TO: +4477004/TYPE=SMSP"});
  EXPECT_EQ(DeliverMMSMessage(r, nullptr), 1);
  CloseQuibLog();
  EXPECT_EQ(Queued().size(), 1u) << "the push recipient's text";
  EXPECT_FALSE(fs::exists(GetMmsSmsDataDirectory() + "00"));
  size_t records = 0;
  for (const auto& e : fs::recursive_directory_iterator(GetMmsSmsDataDirectory())) {
    records += e.is_regular_file();
  }
  EXPECT_EQ(records, 0u);
  const plat::LocalTime now = plat::GetLocalTime();
  char name[32];
  std::snprintf(name, sizeof name, "QUIB-%04d%02d%02d.LOG", now.year, now.month, now.day);
  std::string log;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + name, log));
  size_t failed = 0;
  for (size_t at = log.find("FAILED"); at != std::string::npos; at = log.find("FAILED", at + 1)) {
    ++failed;
  }
  EXPECT_EQ(failed, 2u) << log;
  for (const char* number : {"+4477002", "+4477003"}) {
    const size_t at = log.find(number);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at));
    EXPECT_NE(line.find(",MMSIN,"), std::string::npos) << line;
    EXPECT_NE(line.find(",FAILED,"), std::string::npos) << line;
  }
}

// A view code whose view of the address an older message holds is passed
// over: its recipient is never sent someone else's code, and the older
// view's page and record stay as they were.
TEST_F(PushPassTest, SmsTextViewPassesOverACodeInUse) {
  common::test::TestServer gateway;
  gateway.Start(dir_, false);
  pradlo::IniWriteString(dir_ + "ORVIK.INI", "ORVIK", "WebPort", std::to_string(gateway.port()));
  const uint32_t taken = 4132, next = 7;
  QueueViewCodesForTest({taken, next});
  const std::string older = GetMmsSmsDataDirectory() + MmsSmsViewId(taken, "+4477002");
  fs::create_directories(fs::path(older).parent_path());
  ASSERT_TRUE(plat::WriteWholeFileAtomic(older + ".HDR", "older"));
  ASSERT_TRUE(pradlo::IniWriteString(older + ".INI", "Message", "Status", "Delivered"));
  DeliveryRequest r = Request({"TO: +4477002/TYPE=SMS::viewsms"});
  DeliverMMSMessage(r, nullptr);  // the recorder answers 404: not counted as sent
  const auto requests = gateway.Requests();
  gateway.Stop();
  ASSERT_EQ(requests.size(), 1u);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u.", taken);
  EXPECT_EQ(requests[0].bytes.find(std::string("number%20") + digits), std::string::npos) << requests[0].bytes;
  std::snprintf(digits, sizeof digits, "%04u.", next);
  EXPECT_NE(requests[0].bytes.find(std::string("number%20") + digits), std::string::npos) << requests[0].bytes;
  std::string page;
  ASSERT_TRUE(plat::ReadWholeFile(older + ".HDR", page));
  EXPECT_EQ(page, "older");
  EXPECT_EQ(pradlo::IniGetString(older + ".INI", "Message", "Status"), "Delivered");
}

}  // namespace
}  // namespace relay
