// The PDUs of the delivery engine, on the 43-octet m-send-req fixture
// (To "+4477002", Subject "Hi", text/plain "hello" named t.txt).
#include "relay/mms/delivery_pdus.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"

namespace relay {
namespace {

// Two hex digits make each octet, read in pairs. A trailing odd digit is ignored.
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
  // The fixture's header fields end after Content-Type's one-octet value at offset 27. A cut at 26
  // keeps the Content-Type code but not its value.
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
  // From's length 0x14 is the 18-character sender plus 2. The fixture has no Date, so now follows
  // as a four-octet long integer, 04 65000000. Subject and Content-Type are copied from the
  // fixture.
  EXPECT_EQ(Hex(header),
            "8C84" "98" + common::HexOfBytes("1A2B3C4D") + "00" "8D90" "8B" +
                common::HexOfBytes(in.message_id) + "00" "85" "0465000000" "89" "14" "80" +
                common::HexOfBytes(in.sender) + "00" "97" + common::HexOfBytes("+4477002/TYPE=PLMN") +
                "00" "96486900" "84A3");
  in.transaction_id = false;
  in.recipients.clear();
  in.sender.clear();
  // Without a transaction id, the version field follows the message type directly.
  EXPECT_EQ(Hex(BuildStoredHeader(kSendReq, in)).substr(0, 8), "8C848D90");
  // An application id makes it 1.3 whatever the default.
  std::vector<uint8_t> with_app = kSendReq;
  const std::vector<uint8_t> app = Octets("B7612E6200");
  // The field is inserted after the first eight octets (type, transaction id and version), so it
  // lies inside the header block.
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
  // A 0x90 notification copies no Delivery-Report or Priority. The class is absent in the fixture,
  // giving 8A80, and the size 50000 is written as 02C350.
  EXPECT_EQ(Hex(BuildNotification(kSendReq, 0x90, in)),
            "8C82" "98" + common::HexOfBytes("1A2B3C4D") + "00" "8D90" + from +
                "964869008A80" "8E" "02C350" "88058103093A80");
  in.convert_images = true;
  in.compact_url = true;
  in.with_subject = false;
  in.sender.clear();
  // The compact id is "C4D". convert_images caps 50000 at 30704 (0x77F0), and neither From nor
  // Subject appears.
  EXPECT_EQ(Hex(BuildNotification(kSendReq, 0x90, in)),
            "8C82" "98" + common::HexOfBytes("C4D") + "00" "8D90" "8A80" "8E" "0277F0" "88058103093A80");
  in.header_max_size = 1000;
  // A header_max_size of 1000 (0x03E8) is below 30704, so it sets the size.
  EXPECT_NE(Hex(BuildNotification(kSendReq, 0x93, in)).find("8E0203E8"), std::string::npos);
}

// A notification over its bound gives up subject text, never its fetch
// address: the subject shortened on a character boundary, or gone.
TEST(DeliveryPdus, NotificationKeepsItsLocationWithinItsBound) {
  // The URL is 56 characters, so its Content-Location field is 58 octets.
  const std::string url = "http://relay.test/20240705/21/1A2B3C4D.MMS?id=%2b4477002";
  // Each case is an 8-octet start, the given Subject field and a 6-octet tail. This puts the
  // Subject code at index 8 and its first value octet at index 9.
  auto notification = [](std::vector<uint8_t> subject_field) {
    std::vector<uint8_t> n = Octets("8C82985431008D90");
    n.insert(n.end(), subject_field.begin(), subject_field.end());
    const std::vector<uint8_t> tail = Octets("8A808E0203E8");
    n.insert(n.end(), tail.begin(), tail.end());
    return n;
  };
  auto text_field = [](std::string_view text) {
    std::vector<uint8_t> f{0x96};
    f.insert(f.end(), text.begin(), text.end());
    f.push_back(0);
    return f;
  };
  auto utf8_field = [](std::string_view text) {
    std::vector<uint8_t> f{0x96, 0x1F};
    common::EncodeUintvar(static_cast<uint32_t>(text.size() + 2), f);
    f.push_back(0xEA);
    f.insert(f.end(), text.begin(), text.end());
    f.push_back(0);
    return f;
  };
  std::string euro;  // 2,600 characters of three octets each
  for (int i = 0; i < 2600; ++i) euro += "\xE2\x82\xAC";
  const std::vector<uint8_t> location = ContentLocationField(url);
  struct Case {
    const char* what;
    std::vector<uint8_t> notification;
    size_t bound;
    std::string subject;  // what is left of it ("" none)
  };
  // "long text": 8 + 2602 + 6 + 58 = 2674 octets, 674 over 2000, which leaves the Subject 1928
  // octets, so 1926 characters fit. "no room": 116 + 58 = 174 against 73 leaves room 1, so the
  // Subject goes and 72 octets remain.
  const Case cases[] = {
      {"fits", notification(text_field("Hi")), 200, "Hi"},
      {"no bound", notification(text_field(std::string(2600, 's'))), 0, std::string(2600, 's')},
      {"long text", notification(text_field(std::string(2600, 's'))), 2000, std::string(1926, 's')},
      {"utf-8", notification(utf8_field(euro)), 2000, euro.substr(0, 3 * 640)},
      {"no room", notification(text_field(std::string(100, 's'))), 73, ""},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> out = NotificationWithLocation(c.notification, url, c.bound);
    ASSERT_GE(out.size(), location.size()) << c.what;
    EXPECT_TRUE(std::equal(location.begin(), location.end(), out.end() - static_cast<long>(location.size())))
        << c.what;
    if (c.bound != 0) {
      EXPECT_LE(out.size(), c.bound) << c.what;
    }
    // Octet 9 is 0x1F only in the encoded-string form, so it picks the shape the shortened subject
    // is rebuilt in.
    std::vector<uint8_t> expected = notification(c.subject.empty() ? std::vector<uint8_t>()
                                                 : c.notification[9] == 0x1F ? utf8_field(c.subject)
                                                                             : text_field(c.subject));
    expected.insert(expected.end(), location.begin(), location.end());
    EXPECT_EQ(Hex(out), Hex(expected)) << c.what;
  }
  // Without a subject to shorten it goes whole.
  const std::vector<uint8_t> bare = notification({});
  // With no Subject, the notification's 14 octets plus 58 exceed the bound of 10 and still go
  // unchanged.
  EXPECT_EQ(NotificationWithLocation(bare, url, 10).size(), bare.size() + location.size());
}

TEST(DeliveryPdus, StoredMessageUrls) {
  // Port 8080 is kept, and '+' is escaped to "%2b" in the plain form.
  EXPECT_EQ(StoredMessageUrl("relay.test", 8080, "20240705/21/0000000D", "+4478", false),
            "http://relay.test:8080/20240705/21/0000000D.MMS?id=%2b4478");
  // 2024 % 1000 = 24 gives "18", month "7", day "5", hour 21 gives "L", and '+' becomes "I".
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
  // The blank, '?', '_', '=' and both octets of é are escaped. 'a' and 'b' stay.
  EXPECT_EQ(SubjectText(pdu), "=?utf-8?Q?a=20b=3F=5F=3D=C3=A9?=");
  // Delivery report: To as a Text-string, the copied status.
  std::vector<uint8_t> report = Octets("8C86" "8D90" "9581" "84A3");
  // now = 1 gives Date 85 01 01. The status 9581 is copied, not defaulted.
  EXPECT_EQ(Hex(BuildDeliveryInd(report, 0x90, "id@relay.test", "+4477002/TYPE=PLMN", 1)),
            "8C868D90" "8B" + common::HexOfBytes("id@relay.test") + "00" "97" +
                common::HexOfBytes("+4477002/TYPE=PLMN") + "00" "850101" "9581");
}

}  // namespace
}  // namespace relay
