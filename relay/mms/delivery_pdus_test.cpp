// The PDUs of the delivery engine, on the 43-octet m-send-req fixture
// (To "+4477002", Subject "Hi", text/plain "hello" named t.txt).
#include "relay/mms/delivery_pdus.h"

#include <gtest/gtest.h>

#include "common/strings/strings.h"

namespace relay {
namespace {

std::vector<uint8_t> Octets(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(common::HexDigitValue(hex[i]) * 16 +
                                       common::HexDigitValue(hex[i + 1])));
  }
  return out;
}

const std::vector<uint8_t> kSendReq = Octets(
    "8C80985431008D90890181972B3434373730303200964869008" "4A3010805838E742E7478740068656C6C6F");

std::string Hex(const std::vector<uint8_t>& v) {
  return common::HexOfBytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

TEST(DeliveryPdus, BodyOffsetAndStoredHeader) {
  ASSERT_EQ(kSendReq.size(), 43u);
  EXPECT_EQ(MmsBodyOffset(kSendReq), 27u);
  // Cut inside the Content-Type value: no body.
  EXPECT_EQ(MmsBodyOffset(std::span(kSendReq).first(26)), std::string::npos);

  StoredHeaderInput in;
  in.message_number = 0x1A2B3C4D;
  in.message_id = "20240705/21/1A2B3C4D@relay.test";
  in.sender = "+4477001/TYPE=PLMN";
  in.now = 0x65000000;
  in.recipients = {{true, "+4477002/TYPE=PLMN"}};
  const std::vector<uint8_t> header = BuildStoredHeader(kSendReq, in);
  EXPECT_EQ(Hex(header),
            "8C84" "98" + common::HexOfBytes("1A2B3C4D") + "00" "8D90" "8B" +
                common::HexOfBytes(in.message_id) + "00" "85" "0465000000" "89" "14" "80" +
                common::HexOfBytes(in.sender) + "00" "97" + common::HexOfBytes("+4477002/TYPE=PLMN") +
                "00" "96486900" "84A3");
  in.transaction_id = false;
  in.recipients.clear();
  in.sender.clear();
  EXPECT_EQ(Hex(BuildStoredHeader(kSendReq, in)).substr(0, 8), "8C848D90");
  // An application id makes it 1.3 whatever the default.
  std::vector<uint8_t> with_app = kSendReq;
  const std::vector<uint8_t> app = Octets("B7612E6200");
  with_app.insert(with_app.begin() + 8, app.begin(), app.end());
  EXPECT_EQ(StoredVersion(with_app, 0x90), 0x93);
  EXPECT_EQ(StoredVersion(kSendReq, 0x91), 0x91);
}

TEST(DeliveryPdus, NotificationOfEachVersion) {
  NotificationInput in;
  in.message_number = 0x1A2B3C4D;
  in.sender = "+4477001/TYPE=PLMN";
  in.stored_size = 50000;
  const std::string from = "89" "14" "80" + common::HexOfBytes(in.sender) + "00";
  EXPECT_EQ(Hex(BuildNotification(kSendReq, 0x90, in)),
            "8C82" "98" + common::HexOfBytes("1A2B3C4D") + "00" "8D90" + from +
                "964869008A80" "8E" "02C350" "88058103093A80");
  in.convert_images = true;
  in.compact_url = true;
  in.with_subject = false;
  in.sender.clear();
  EXPECT_EQ(Hex(BuildNotification(kSendReq, 0x90, in)),
            "8C82" "98" + common::HexOfBytes("C4D") + "00" "8D90" "8A80" "8E" "0277F0" "88058103093A80");
  in.header_max_size = 1000;
  EXPECT_NE(Hex(BuildNotification(kSendReq, 0x93, in)).find("8E0203E8"), std::string::npos);
}

TEST(DeliveryPdus, StoredMessageUrls) {
  EXPECT_EQ(StoredMessageUrl("relay.test", 8080, "20240705/21/0000000D", "+4478", false),
            "http://relay.test:8080/20240705/21/0000000D.MMS?id=%2b4478");
  EXPECT_EQ(StoredMessageUrl("relay.test", 80, "20240705/21/0000000D", "+4478", true),
            "http://relay.test/1875L0000000D?I4478");
  // Not of the store id's form: the plain path.
  EXPECT_EQ(StoredMessageUrl("X", 80, "30240705/21/0000000D", "1", true),
            "http://X/30240705/21/0000000D.MMS?id=1");
}

TEST(DeliveryPdus, SubjectAndDeliveryInd) {
  EXPECT_EQ(SubjectText(kSendReq), "Hi");
  // Encoded string: length, UTF-8 (0xEA), "a b?_=\xC3\xA9".
  std::vector<uint8_t> pdu = Octets("8C80" "96" "0A" "EA" "6120623F5F3DC3A900" "84A3");
  EXPECT_EQ(SubjectText(pdu), "=?utf-8?Q?a=20b=3F=5F=3D=C3=A9?=");
  // Delivery report: To as a Text-string, the copied status.
  std::vector<uint8_t> report = Octets("8C86" "8D90" "9581" "84A3");
  EXPECT_EQ(Hex(BuildDeliveryInd(report, 0x90, "id@relay.test", "+4477002/TYPE=PLMN", 1)),
            "8C868D90" "8B" + common::HexOfBytes("id@relay.test") + "00" "97" +
                common::HexOfBytes("+4477002/TYPE=PLMN") + "00" "850101" "9581");
}

}  // namespace
}  // namespace relay
