// The conversions of submissions, judged by the relay's own PDU decoder.
#include "relay/vasp/mm7_to_mms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

class MM7ToMmsTest : public test::DataDirTest {
 protected:
  // The settings cache is reset before HostName is written, so that message ids end in
  // "@relay.example". A fixed time keeps the Date header and the store ids repeatable.
  void SetUp() override {
    test::DataDirTest::SetUp();
    ResetSettingsCacheForTest();
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "HostName", "relay.example");
    context_.account = "vasp1";
    context_.peer = "127.0.0.1";
    context_.now = 1706720400;
  }
  // The decoded header lines of a submission.
  std::vector<std::string> Submit(const std::string& soap, const std::string& content,
                                  std::vector<std::string> lines, MmsPdu* decoded = nullptr) {
    std::string error;
    // Every call overwrites out_, so each check of out_ in a test applies to the most recent
    // Submit only.
    EXPECT_TRUE(ConvertSubmission(soap, content, lines, context_, out_, error)) << error;
    MmsPdu pdu;
    DecodeMmsPdu(out_.pdu.data(), out_.pdu.data() + out_.pdu.size(), {}, pdu);
    // body_cut must stay false, which means the decoder read every part to its end.
    EXPECT_FALSE(pdu.body_cut);
    if (decoded != nullptr) *decoded = pdu;
    return pdu.headers.lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can only match at the start of a line, so this is a prefix test.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  MM7Context context_;
  DeliveryRequest out_;
};

// The eight bytes that the base64 body of the test's image part must decode to. The test compares
// exactly eight bytes, which leaves out the literal's terminating NUL.
const char kJpeg[] = "\xff\xd8\xff\xe0" "JFIF";

TEST_F(MM7ToMmsTest, SubmissionFieldsAndContent) {
  const std::string soap =
      "<SubmitReq><SenderAddress>+447700900999</SenderAddress><Subject>=?utf-8?Q?caf=C3=A9?=</Subject>"
      "<Priority>High</Priority><MessageClass>Informational</MessageClass><DeliveryReport>true</DeliveryReport>"
      "</SubmitReq>";
  const std::string content =
      "Content-Type: multipart/related; boundary=in; type=\"application/smil\"; start=\"<s>\"\r\n\r\n"
      "--in\r\nContent-Type: application/smil\r\nContent-ID: <s>\r\n\r\n<smil/>\r\n"
      "--in\r\nContent-Type: image/jpeg\r\nContent-Location: a.jpg\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/4EpGSUY=\r\n"
      "--in\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nh=C3=A9\r\n"
      "--in--\r\n";
  MmsPdu pdu;
  const auto lines =
      Submit(soap, content, {"TO: +447700900001/TYPE=PLMN", "D-CC: +2/TYPE=PLMN", "CC: +3/TYPE=PLMN"}, &pdu);
  const std::string all = [&] {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }();
  EXPECT_TRUE(Has(lines, "Message-type: m-send-req")) << all;
  EXPECT_TRUE(Has(lines, "MMS-version: 1.0")) << all;
  EXPECT_TRUE(Has(lines, "From: +447700900999/TYPE=PLMN")) << all;
  EXPECT_TRUE(Has(lines, "To: +447700900001/TYPE=PLMN")) << all;
  EXPECT_TRUE(Has(lines, "Cc: +3/TYPE=PLMN")) << all;
  EXPECT_TRUE(Has(lines, "Subject: caf\xc3\xa9")) << all;
  EXPECT_TRUE(Has(lines, "Message-class: Informational")) << all;
  EXPECT_FALSE(Has(lines, "Cc: +2")) << all;
  // The priority is given as "High" but decoded in lower case, because only the byte is sent.
  EXPECT_TRUE(Has(lines, "Priority: high")) << all;
  EXPECT_TRUE(Has(lines, "Delivery-report: Yes")) << all;
  // The content has several parts, so it keeps its multipart/related type rather than being
  // wrapped in multipart/mixed.
  EXPECT_NE(all.find("application/vnd.wap.multipart.related"), std::string::npos) << all;
  EXPECT_NE(all.find(out_.message_id), std::string::npos) << all;
  char number[16];
  std::snprintf(number, sizeof number, "%08X", out_.message_number);
  EXPECT_TRUE(Has(lines, std::string("Transaction-id: ") + number)) << all;
  ASSERT_EQ(pdu.parts.size(), 3u);
  EXPECT_EQ(pdu.parts[1].content_type, "image/jpeg");
  EXPECT_EQ(std::string(pdu.parts[1].data.begin(), pdu.parts[1].data.end()), std::string(kJpeg, 8));
  EXPECT_EQ(std::string(pdu.parts[2].data.begin(), pdu.parts[2].data.end()), "h\xc3\xa9");
  EXPECT_EQ(out_.recipients.size(), 3u);
  EXPECT_EQ(out_.store_id.size(), 20u);
  EXPECT_EQ(out_.message_id, out_.store_id + "@relay.example");
}

TEST_F(MM7ToMmsTest, VariantsOfRecipientsVersionAndSingleParts) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("TO: +44770090000" + std::to_string(i) + "/TYPE=PLMN");
  // Ten recipient lines reach the limit, so no To header appears, while all ten lines remain
  // recipients.
  EXPECT_FALSE(Has(Submit("<SubmitReq/>", "Content-Type: text/plain\r\n\r\nx", ten), "To:"));
  EXPECT_EQ(out_.recipients.size(), 10u);

  MmsPdu pdu;
  const auto lines = Submit("<SubmitReq><ApplicID>app1</ApplicID></SubmitReq>",
                            "Content-Type: image/jpeg\r\n\r\nJPEG", {"TO: +1/TYPE=PLMN"}, &pdu);
  // ApplicID alone is enough to raise the version to 1.3. The single JPEG part is wrapped into a
  // one-part multipart/mixed.
  EXPECT_TRUE(Has(lines, "MMS-version: 1.3"));
  ASSERT_EQ(pdu.parts.size(), 1u);
  EXPECT_EQ(pdu.parts[0].content_type, "image/jpeg");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_NE(all.find("application/vnd.wap.multipart.mixed"), std::string::npos) << all;
}

TEST_F(MM7ToMmsTest, SenderRule) {
  struct Case {
    const char* sender;
    const char* fallback;
    bool force;
    const char* want;
  } cases[] = {
      {"Shop", "+447700900999", false, "+447700900999"},
      {"Shop", "", false, ""},
      {"+447700900111", "+447700900999", true, "+447700900999"},
      {"+447700900111", "+447700900999", false, "+447700900111"},
      {"a@b.example", "", false, "a@b.example"},
      {"123/TYPE=PLMN", "", false, "123/TYPE=PLMN"},
      {"", "", true, ""},
  };
  for (const Case& c : cases) {
    quibdll::VaspAccountRecord record;
    record.SetDefaultSender(c.fallback);
    record.SetForceSender(c.force);
    EXPECT_EQ(ApplySenderRule(c.sender, record), c.want) << c.sender;
  }
  // No sender at all: the insert-address form.
  Submit("<SubmitReq/>", "Content-Type: text/plain\r\n\r\nx", {"TO: +1/TYPE=PLMN"});
  const std::string pdu(out_.pdu.begin(), out_.pdu.end());
  EXPECT_NE(pdu.find(std::string("\x89\x01\x81", 3)), std::string::npos);
}

}  // namespace
}  // namespace relay
