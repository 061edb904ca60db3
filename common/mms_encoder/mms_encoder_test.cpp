// The MMS encoder: header-file dialect, field encodings, parts and limits,
// with tshark's MMS dissector as the independent judge of whole PDUs.
#include "common/mms_encoder/mms_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text_test_tools.h"

namespace common {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes two uppercase hex digits per byte, so results compare directly with the uppercase hex
// literals below; the three-byte buffer holds both digits and snprintf's terminating NUL.
std::string Hex(const Bytes& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// Copies the view's bytes exactly as they are, including octets of 0x80 and above, so part
// contents such as the JPEG markers reach the encoder unchanged.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Compiles header-file text with the given part contents; fails the test
// when the encoder refuses.
Bytes Compile(const std::string& text, const std::vector<std::string>& parts = {}, int64_t now = -1) {
  // Each call starts from a fresh MmsHeaderFile, so no lines or parts carry over between compiles
  // within one test.
  MmsHeaderFile file;
  // EXPECT rather than ASSERT: a refusal is reported with the offending text, and the caller still
  // receives whatever bytes were produced, so its own comparison then fails too.
  EXPECT_EQ(ParseMmsHeaderFile(text, file), MmsEncodeStatus::Ok) << text;
  std::vector<Bytes> data;
  for (const std::string& p : parts) data.push_back(ToBytes(p));
  MmsEncodeOptions options;
  options.now = now;
  // Both branches are string literals, so the lambda returns const char*, which std::function
  // turns into std::string. Only ".xyz" is known here; every other extension gets the empty
  // answer, leaving the encoder to its fallback type.
  options.type_for_extension = [](std::string_view ext) { return ext == ".xyz" ? "application/x-xyz" : ""; };
  Bytes pdu;
  // Part contents follow parts in order: the i-th string in parts becomes part_data[i] for
  // file.parts[i].
  EXPECT_EQ(EncodeMms(file, data, options, pdu), MmsEncodeStatus::Ok) << text;
  return pdu;
}

// The gateway's decoded form of a received m-retrieve-conf, and the PDU we
// compile it into (checked field by field with tshark when it was made).
const char kRetrieveConfFile[] =
    "Message-type: m-retrieve-conf\r\n"
    "Transaction-id: abc\r\n"
    "MMS-version: 1.2\r\n"
    "To: 447700900456/TYPE=PLMN\r\n"
    "From: +447700900123/TYPE=PLMN\r\n"
    "Date: Fri, 13 Feb 2009 23:31:30 GMT\r\n"
    "Subject: Hello\r\n"
    "Content-type: application/vnd.wap.multipart.mixed\r\n"
    "X-ZintMMS-Content-Location: 1A2B3C4D/note.txt;text/plain;charset=utf-8\r\n"
    "X-ZintMMS-Content-Location: 1A2B3C4D/1.jpg;image/jpeg\r\n"
    "X-ZintMMS-Content-ID: img/1\r\n";
// Adjacent literals join into one hex string, so a split may fall inside an octet; the part
// contents "Hi there" (4869207468657265) and FFD8FFD9 appear verbatim.
const char kRetrieveConfPdu[] =
    "8C84986162630" "08D9297343437373030393030343536" "2F545950453D504C4D4E00"
    "8919802B3434373730303930303132332F545950453D504C4D4E00"
    "8504499602D2"
    "9648656C6C6F00"
    "84A3"
    "02" "0E08" "0383" "81EA" "8E6E6F74652E74787400" "4869207468657265"
    "1204" "9E" "8E312E6A706700" "C0223C696D672F313E00" "FFD8FFD9";

TEST(MmsEncoderTest, CompilesTheDecodedRetrieveConf) {
  // The two contents line up with the two part lines of kRetrieveConfFile: text first, then the
  // four JPEG octets.
  const Bytes pdu = Compile(kRetrieveConfFile, {"Hi there", "\xFF\xD8\xFF\xD9"});
  EXPECT_EQ(Hex(pdu), kRetrieveConfPdu);
}

// Each line after a fixed start ("m-notification-ind", transaction "t",
// version 1.2) and the field octets it must give; empty for a line that
// gives nothing.
TEST(MmsEncoderTest, FieldLinesInEveryCallersSpelling) {
  // field_hex is only what the one added line contributes after the fixed start; an empty string
  // asserts that the line is dropped or unreadable.
  struct Case {
    const char* line;
    const char* field_hex;
  };
  const Case cases[] = {
      // Names in any case, "X-Mms-" prefix optional.
      {"X-MMS-Delivery-Report: Yes", "8680"},
      {"delivery-REPORT: no", "8681"},
      {"X-Mms-Read-Reply: Yes", "9080"},
      {"Read-report: No", "9081"},
      {"X-MMS-Priority: High", "8F82"},
      {"Priority: normal", "8F81"},
      {"Priority: Urgent", ""},
      {"X-MMS-Message-Class: Informational", "8A82"},
      {"Message-class: Personal", "8A80"},
      {"X-Mms-Message-Class: promo", "8A70726F6D6F00"},
      // Times: seconds are relative, dates absolute.
      {"X-Mms-Expiry: 604800", "88058103093A80"},
      {"Expiry: Fri, 13 Feb 2009 23:31:30 GMT", "880680" "04499602D2"},
      {"Delivery-time: 60", "870381013C"},
      {"Expiry: soon", ""},
      {"X-Mms-Message-Size: 30000", "8E027530"},
      {"Date: 13 Feb 2009 23:31:30 +0000", "8504499602D2"},
      {"X-Mms-Content-Location: http://127.0.0.1:8182/msg/7", "83687474703A2F2F3132372E302E302E313A383138322F6D73672F3700"},
      {"Message-id: 20250101/10/0000ABCD", "8B32303235303130312F31302F303030304142434400"},
      {"X-Mms-Message-ID: m1", "8B6D3100"},
      // Addresses and texts, with encoded words and their charset.
      {"From: Insert-address-token", "890181"},
      {"From: +4477/TYPE=PLMN", "8911802B343437372F545950453D504C4D4E00"},
      {"To: a@b.test", "976140622E7465737400"},
      {"D-To: 123/TYPE=PLMN", "973132332F545950453D504C4D4E00"},
      {"Subject: =?utf-8?Q?Caf=C3=A9?=", "9607EA436166C3A900"},
      {"Subject: =?iso-8859-1?Q?Caf=E9?=", "960684436166E900"},
      {"Subject: Caf\xC3\xA9", "9607EA436166C3A900"},
      {"Subject: Caf\xE9", "9607EA436166C3A900"},
      {"Subject: a\x01" "b\x7F" "c", "9661626300"},
      {"X-Mms-Retrieve-Text: =?utf-8?B?w6k=?=", "9A05EA7FC3A900"},
      // Enumerations, by name or by number.
      {"Status: Retrieved", "9581"},
      {"X-Mms-Status: 200", "95C8"},
      {"Response-status: Error-permanent-failure", "92E0"},
      {"X-Mms-Retrieve-Status: Error-transient-message-not-found", "99C1"},
      {"X-Mms-Store-Status: Error-permanent-mmbox-full", "A5E4"},
      {"X-Mms-Read-Status: Deleted", "9B81"},
      {"X-Mms-Reply-Charging: Accepted-text", "9C83"},
      {"X-Mms-MM-State: Forwarded", "A384"},
      {"Sender-visibility: Hide", "9480"},
      {"Report-allowed: Yes", "9180"},
      {"X-Mms-Content-Class: image-rich", "BA82"},
      {"X-Mms-Cancel-Status: Cancel Request corrupted", "BF81"},
      {"X-Mms-Recommended-Retrieval-Mode: Manual", "B480"},
      {"X-Mms-Recommended-Retrieval-Mode: Later", "B54C6174657200"},
      // Composite values.
      {"X-Mms-Previously-Sent-By: 1,+44/TYPE=PLMN", "A00F812B34342F545950453D504C4D4E00"},
      {"X-Mms-Previously-Sent-Date: 2,Fri, 13 Feb 2009 23:31:30 GMT", "A1068204499602D2"},
      {"X-Mms-MM-Flags: Add-token,Seen", "A40680536565" "6E00"},
      {"X-Mms-Mbox-Totals: Size-total-token,5", "AA028185"},
      {"X-Mms-Message-Count: 200", "AD01C8"},
      {"X-Mms-Applic-ID: app", "B761707000"},
      // Other names: application headers, or ours and mail transport
      // headers dropped.
      {"X-Custom: v 1", "582D437573746F6D0076203100"},
      {"Received: from x by y", ""},
      {"X-ZintMMS-Received-From-VASP: acme", ""},
      {"Bad Name: v", ""},
  };
  // Fixed start: a message type without a body, a one-character transaction id and an explicit
  // version. The PDU therefore has a constant prefix, and no part files or Date are involved.
  const std::string start = "Message-type: m-notification-ind\r\nTransaction-id: t\r\nMMS-version: 1.2\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Bytes pdu = Compile(start + c.line + "\r\n");
    // Expected = the start's three fields (transaction "t" is 74 then a NUL) followed by the
    // case's octets, so any extra or reordered output fails.
    EXPECT_EQ(Hex(pdu), std::string("8C8298740" "08D92") + c.field_hex);
  }
}

TEST(MmsEncoderTest, MessageTypeAndVersionSpellings) {
  // Three spellings of one field name and value must give identical octets. Version "1.0" replaces
  // the default, and the missing From is filled in as an insert-address token.
  for (const char* line : {"X-MMS-Message-type: m-send-req", "message-TYPE: M-SEND-REQ", "X-Mms-Message-Type: m-send-req"}) {
    SCOPED_TRACE(line);
    // m-send-req gets From as insert-address when none is given.
    EXPECT_EQ(Hex(Compile(std::string(line) + "\r\nX-MMS-Mms-Version: 1.0\r\n")), "8C808D90890181" "84A300");
  }
  // No Message-type line: m-retrieve-conf. Auto: 1.2, 1.3 with a field of 1.3.
  EXPECT_EQ(Hex(Compile("X-Mms-MMS-Version: Auto\r\n")).substr(0, 8), "8C848D92");
  // Only the added Applic-ID line differs from the previous check, and it alone moves "Auto" from
  // 1.2 to 1.3; only the first four octets are compared.
  EXPECT_EQ(Hex(Compile("MMS-version: Auto\r\nX-Mms-Applic-ID: a\r\n")).substr(0, 8), "8C848D93");
  // A bare "1" is accepted as a version, and an m-acknowledge-ind with no transaction id gives
  // just the type and version fields.
  EXPECT_EQ(Hex(Compile("MMS-version: 1\r\nMessage-type: m-acknowledge-ind\r\n")), "8C858D9F");
  // Transaction-id goes second, whatever its place in the file; the first
  // of a single field wins.
  EXPECT_EQ(Hex(Compile("Subject: a\r\nSubject: b\r\nX-Mms-Transaction-ID: 7\r\nMessage-type: m-notifyresp-ind\r\n")),
            "8C8398370" "08D92" "966100");

  MmsHeaderFile file;
  // Parsing does not judge the message type, so an unknown name passes here and is refused only by
  // EncodeMms.
  ASSERT_EQ(ParseMmsHeaderFile("Message-type: m-bogus\r\n", file), MmsEncodeStatus::Ok);
  Bytes pdu;
  // Default options: now is -1 and no extension callback. An empty part list is fine, since the
  // file has no part lines.
  EXPECT_EQ(EncodeMms(file, {}, {}, pdu), MmsEncodeStatus::UnknownMessageType);
}

TEST(MmsEncoderTest, ReportsAndRetrievedMessagesGetADate) {
  // A delivery report as the mail router writes it: no Date line.
  const std::string report =
      "X-Mms-Message-Type: m-delivery-ind\r\nX-Mms-Transaction-ID: 0000002A\r\nX-Mms-Mms-Version: Auto\r\n"
      "X-Mms-Message-ID: m1\r\nX-Mms-Status: Retrieved\r\nTo: 123/TYPE=PLMN\r\n";
  // now = 1234567890 is 0x499602D2, so the Date that m-delivery-ind requires is added last, after
  // the file's own fields, as 04 then those four octets.
  EXPECT_EQ(Hex(Compile(report, {}, 1234567890)),
            "8C86" "983030303030303241" "00" "8D92" "8B6D3100" "9581" "973132332F545950453D504C4D4E00"
            "8504499602D2");
  // A notification needs none.
  EXPECT_EQ(Hex(Compile("Message-type: m-notification-ind\r\n", {}, 1234567890)), "8C828D92");
}

TEST(MmsEncoderTest, HeaderFileLines) {
  // Continuations join, blank lines and lines without a colon go, CR LF or
  // LF alone end lines.
  EXPECT_EQ(Hex(Compile("Message-type: m-notification-ind\n\nSubject: a\r\n b\njunk\r\n")),
            "8C828D92" "9661206200");
}

TEST(MmsEncoderTest, PartLines) {
  // Covers four ways a part gets its type: from the extension, written on the line, from the
  // callback, or none at all.
  const std::string text =
      "Message-type: m-send-req\r\nFrom: a@b.test\r\n"
      "X-ZintMMS-Content-Location: D\\pic.gif\r\n"                      // "\" and type from the extension
      "X-ZintMMS-Content-Location: ./D//show.smil ; application/smil ; charset=utf-8\r\n"
      "X-ZintMMS-Content-ID: <s1>\r\n"
      "X-ZintMMS-Content-Location: D/clip.xyz\r\n"                      // type from the MIME database
      "X-ZintMMS-Content-Header: X-Note: kept\r\n"
      "X-ZintMMS-Content-Location: D/blob;charset=utf-8\r\n";           // no type at all
  MmsHeaderFile file;
  ASSERT_EQ(ParseMmsHeaderFile(text, file), MmsEncodeStatus::Ok);
  // Four part lines give four parts. The Content-ID and Content-Header lines attach to the part
  // before them rather than creating parts.
  ASSERT_EQ(file.parts.size(), 4u);
  EXPECT_EQ(file.parts[0].relative_path, "D/pic.gif");
  EXPECT_EQ(file.parts[1].relative_path, "D/show.smil");
  EXPECT_EQ(file.parts[1].content_type, "application/smil");
  EXPECT_EQ(file.parts[1].content_id, "s1");
  // A line with only a parameter records no content type; choosing a type is left to EncodeMms.
  EXPECT_EQ(file.parts[3].content_type, "");

  // Each part's content is one letter, so every search below can end with that letter's octet and
  // so pin down which part it matched.
  const Bytes pdu = Compile(text, {"G", "S", "X", "B"});
  const std::string hex = Hex(pdu);
  // A presentation makes the message related, starting at it.
  EXPECT_NE(hex.find("B3" "8A" + Hex(ToBytes("<s1>")) + "00" "89"), std::string::npos) << hex;
  // The type for D\pic.gif comes from its extension; only the file name, not the directory, is
  // written as the part's Content-Location.
  EXPECT_NE(hex.find("9D" "8E" + Hex(ToBytes("pic.gif")) + "00" "47"), std::string::npos) << hex;
  EXPECT_NE(hex.find("81EA" "8E" + Hex(ToBytes("show.smil")) + "00" "C0" "22" + Hex(ToBytes("<s1>")) + "00" "53"),
            std::string::npos)
      << hex;
  // clip.xyz gets the callback's type as text, and its X-Note header follows the Content-Location
  // as a name and a value, each NUL-terminated.
  EXPECT_NE(hex.find(Hex(ToBytes("application/x-xyz")) + "00" "8E" + Hex(ToBytes("clip.xyz")) + "00" +
                     Hex(ToBytes("X-Note")) + "00" + Hex(ToBytes("kept")) + "00" "58"),
            std::string::npos)
      << hex;
  // The typeless blob part carries the same charset octets as show.smil, taken from its
  // ";charset=utf-8".
  EXPECT_NE(hex.find("81EA" "8E" + Hex(ToBytes("blob")) + "00" "42"),
            std::string::npos)
      << hex;

  // The decoders' own Content-type line is kept with its parameters.
  const std::string related = Hex(Compile(
      "Message-type: m-retrieve-conf\r\nDate: 0\r\n"
      "Content-type: application/vnd.wap.multipart.related; type=application/smil; start=<0000>\r\n"
      "X-ZintMMS-Content-Location: 1/s.smil;application/smil\r\nX-ZintMMS-Content-ID: 0000\r\n",
      {"S"}));
  // A Content-type line already in the file is written with its type and start parameters, rather
  // than one the encoder works out itself.
  EXPECT_NE(related.find("84" "1B" "B3" "89" + Hex(ToBytes("application/smil")) + "00" "8A" + Hex(ToBytes("<0000>")) + "00" "01"), std::string::npos)
      << related;

  // Types without a body read no parts.
  MmsHeaderFile notification;
  // The part line parses into file.parts, but the message type has no body.
  ASSERT_EQ(ParseMmsHeaderFile("Message-type: m-notification-ind\r\nX-ZintMMS-Content-Location: x.txt\r\n", notification),
            MmsEncodeStatus::Ok);
  EXPECT_FALSE(MmsHeaderFileHasBody(notification));
  Bytes out;
  // With no part data at all, encoding still succeeds, because types without a body never read
  // their parts.
  EXPECT_EQ(EncodeMms(notification, {}, {}, out), MmsEncodeStatus::Ok);
  EXPECT_EQ(Hex(out), "8C828D92");
}

TEST(MmsEncoderTest, PartPathsStayBelowTheHeaderDirectory) {
  struct Case {
    const char* location;
    // nullptr marks a location that must be refused; otherwise the field is the normalized path
    // expected.
    const char* relative;  // nullptr: refused
  };
  const Case cases[] = {
      {"1A2B3C4D/note.txt", "1A2B3C4D/note.txt"},
      {"1A2B3C4D\\note.txt;text/plain", "1A2B3C4D/note.txt"},
      {"note.txt", "note.txt"},
      {"./a//b.jpg", "a/b.jpg"},
      {"\"a/b.jpg\"", "a/b.jpg"},
      {"/etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"C:\\x\\y.gif", nullptr},
      {"..\\..\\evil.txt", nullptr},
      {"a/../../x", nullptr},
      {"a/..", nullptr},
      {";text/plain", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    MmsHeaderFile file;
    // Each location is the only line in the file, so the status reflects that path alone.
    const MmsEncodeStatus status = ParseMmsHeaderFile(std::string("X-ZintMMS-Content-Location: ") + c.location + "\r\n", file);
    if (c.relative == nullptr) {
      // Absolute paths (slash, backslash or drive letter), any ".." even one that stays inside,
      // and a location with no file name are all refused.
      EXPECT_EQ(status, MmsEncodeStatus::BadPartPath);
    } else {
      ASSERT_EQ(status, MmsEncodeStatus::Ok);
      ASSERT_EQ(file.parts.size(), 1u);
      EXPECT_EQ(file.parts[0].relative_path, c.relative);
    }
  }
}

TEST(MmsEncoderTest, Limits) {
  MmsHeaderFile file;
  // One byte past the 1 MiB header-file limit, containing no newline at all.
  EXPECT_EQ(ParseMmsHeaderFile(std::string(kMaxMmsHeaderFileBytes + 1, 'a'), file), MmsEncodeStatus::TooLarge);
  std::string many;
  // i runs from 0 to kMaxMmsParts inclusive, giving 1001 part lines. Each is at most about 39
  // bytes, roughly 39 KB in all and well under 1 MiB, so TooLarge here comes from the part count.
  for (size_t i = 0; i <= kMaxMmsParts; ++i) many += "X-ZintMMS-Content-Location: p" + std::to_string(i) + ".txt\r\n";
  EXPECT_EQ(ParseMmsHeaderFile(many, file), MmsEncodeStatus::TooLarge);

  ASSERT_EQ(ParseMmsHeaderFile("Message-type: m-send-req\r\nX-ZintMMS-Content-Location: a.txt\r\n"
                               "X-ZintMMS-Content-Location: b.txt\r\n",
                               file),
            MmsEncodeStatus::Ok);
  Bytes pdu;
  // Two parts but only one content gives MissingPartData rather than a PDU missing a part.
  EXPECT_EQ(EncodeMms(file, {Bytes{'a'}}, {}, pdu), MmsEncodeStatus::MissingPartData);
  // Each content is 32 MiB + 1 bytes, so together they pass the 64 MiB PDU limit before any header
  // octets are counted.
  const std::vector<Bytes> huge = {Bytes(kMaxMmsPduBytes / 2 + 1, 'x'), Bytes(kMaxMmsPduBytes / 2 + 1, 'y')};
  EXPECT_EQ(EncodeMms(file, huge, {}, pdu), MmsEncodeStatus::TooLarge);
  // A refused encode leaves pdu empty, so callers cannot send a partial PDU.
  EXPECT_TRUE(pdu.empty());
}

TEST(MmsEncoderTest, EncodedWords) {
  struct Case {
    const char* value;
    const char* text;
    uint32_t charset;
  };
  // Cases show: Q's "_" becomes a space; blanks between adjacent encoded words drop; blanks next
  // to plain text stay; ISO-8859-1 alone gives MIBenum 4; mixed charsets, or a raw E9 byte, turn
  // into UTF-8 (106); a "*en" suffix is ignored; malformed words stay literal.
  const Case cases[] = {
      {"Hello", "Hello", 0},
      {"=?utf-8?Q?Caf=C3=A9?=", "Caf\xC3\xA9", 106},
      {"=?UTF-8?b?Q2Fmw6k=?=", "Caf\xC3\xA9", 106},
      {"=?iso-8859-1?Q?Caf=E9?=", "Caf\xE9", 4},
      {"=?utf-8?Q?a_b?= =?utf-8?Q?c?=", "a bc", 106},
      {"x =?utf-8?Q?y?= z", "x y z", 106},
      {"=?iso-8859-1?Q?=E9?= =?utf-8?Q?=C3=A9?=", "\xC3\xA9\xC3\xA9", 106},
      {"Caf\xE9 =?iso-8859-1?Q?=E9?=", "Caf\xC3\xA9 \xC3\xA9", 106},
      {"=?utf-8?Q?Why? Not?=", "Why? Not", 106},
      {"=?utf-8?Q?Photo (FM: bob)?=", "Photo (FM: bob)", 106},
      {"=?utf-8*en?Q?hi?=", "hi", 106},
      {"=?broken", "=?broken", 0},
      {"a =?utf-8?X?b?=", "a =?utf-8?X?b?=", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string text;
    // 99 is no value the function returns, so each case also shows charset is always written,
    // including 0 for plain ASCII.
    uint32_t charset = 99;
    DecodeEncodedWords(c.value, text, charset);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(charset, c.charset);
  }
}

TEST(MmsEncoderTest, Dates) {
  struct Case {
    const char* text;
    int64_t seconds;  // -1: refused
  };
  // Worked: +0100 puts the same clock time an hour earlier in UTC, 1234567890 - 3600 = 1234564290.
  // Likewise 18:31:30 EST equals 23:31:30 GMT, and a time without seconds counts them as 0, giving
  // 1234567860.
  const Case cases[] = {
      {"Fri, 13 Feb 2009 23:31:30 GMT", 1234567890},
      {"13 Feb 2009 23:31:30 +0100", 1234564290},
      {"Sat, 14 Feb 09 00:31:30 +0100", 1234567890},
      {"Fri, 13 Feb 2009 18:31:30 EST", 1234567890},
      {"Fri, 13 feb 2009 23:31 UT", 1234567860},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"1234567890", 1234567890},
      {"Fri, 13 Foo 2009 23:31:30 GMT", -1},
      {"31 Feb 2009 10:00:00 GMT", -1},
      {"Fri, 13 Feb 2009 25:31:30 GMT", -1},
      {"Fri, 13 Feb 2009 23:31:30 Mars", -1},
      {"yesterday", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Pre-set to -1 so a refused date cannot leave an old value behind.
    int64_t seconds = -1;
    const bool ok = ParseMmsDate(c.text, seconds);
    // Refused cases are checked only through the return value, and seconds are compared only on
    // success.
    EXPECT_EQ(ok, c.seconds >= 0);
    if (ok) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

// Header files as each caller writes them, compiled and read back by
// tshark's MMS dissector (the PDU as the body of an HTTP POST). tshark shows
// the text of an Encoded-string-value as ASCII whatever its charset, so
// charsets are checked by their octets above, not here.
TEST(MmsEncoderTest, TsharkReadsWhatEachCallerCompiles) {
  struct Case {
    std::string file;
    std::vector<std::string> parts;
    // tshark fields: type, transaction id, version, to, from, subject,
    // content location, status
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      // The web form through the relay.
      {"X-MMS-Message-type: m-send-req\r\nTo: 447700900123/TYPE=PLMN\r\nX-MMS-MMS-Version: Auto\r\n"
       "X-MMS-Transaction-ID: 0000ABCD\r\nSubject: =?utf-8?Q?Hi =3D there?=\r\nX-MMS-Delivery-Report: No\r\n"
       "X-MMS-Read-Reply: No\r\n\r\nX-ZintMMS-Content-Location: 0000ABCD.txt;text/plain\r\n"
       "X-ZintMMS-Content-Location: 0000ABCD\\dot.gif\r\n"
       "X-ZintMMS-Content-Location: 0000ABCD.smil;application/smil;charset=utf-8\r\n",
       {"Hello", "GIF89a", "<smil><body><par dur=\"3s\"><text src=\"0000ABCD.txt\"/></par></body></smil>"},
       {"0x80", "0000ABCD", "1.2", "447700900123/TYPE=PLMN", "<insert address>", "Hi = there", "", ""}},
      // A notification block.
      {"X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Transaction-ID: 0000002A\r\nX-Mms-MMS-Version: 1.0\r\n"
       "From: Shop\r\nSubject: (no subject)\r\nX-Mms-Message-Class: Personal\r\nX-Mms-Message-Size: 30000\r\n"
       "X-Mms-Expiry: 604800\r\nX-Mms-Content-Location: http://127.0.0.1:8182/msg/7\r\n",
       {},
       {"0x82", "0000002A", "1.0", "", "Shop", "(no subject)", "http://127.0.0.1:8182/msg/7", ""}},
      // The gateway's decoded retrieve-conf.
      {kRetrieveConfFile,
       {"Hi there", "\xFF\xD8\xFF\xD9"},
       {"0x84", "abc", "1.2", "447700900456/TYPE=PLMN", "+447700900123/TYPE=PLMN", "Hello", "", ""}},
      // The mail router: a delivery report and a message with mail headers.
      {"X-Mms-Message-Type: m-delivery-ind\r\nX-Mms-Transaction-ID: 0000002A\r\nX-Mms-Mms-Version: Auto\r\n"
       "X-Mms-Message-ID: 20250101/10/0000ABCD\r\nX-Mms-Status: Retrieved\r\nTo: 447700900123/TYPE=PLMN\r\n",
       {},
       {"0x86", "0000002A", "1.2", "447700900123/TYPE=PLMN", "", "", "", "0x81"}},
      {"X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-Transaction-ID: 1\r\nX-Mms-Mms-Version: 1.3\r\n"
       "X-Mms-Message-ID: 20250101/10/00000001\r\nTo: bob@example.test\r\nFrom: Alice <alice@example.test>\r\n"
       "Date: Tue, 1 Jan 2025 10:00:00 +0100\r\nX-Mailer: test\r\nReceived: from a\r\n\tby b\r\n"
       "Subject: =?iso-8859-1?Q?Hello_there?=\r\nX-Mms-Applic-ID: app.one\r\n"
       "X-ZintMMS-Content-Location: 1\\body.txt;text/plain;charset=utf-8\r\nX-ZintMMS-Content-ID: <b1>\r\n",
       {"Hello"},
       {"0x84", "1", "1.3", "bob@example.test", "Alice <alice@example.test>", "Hello there", "", ""}},
      // A read report to the originator.
      {"Message-type: m-read-orig-ind\r\nMMS-version: 1.2\r\nMessage-id: m1\r\nTo: 1/TYPE=PLMN\r\n"
       "From: 2/TYPE=PLMN\r\nDate: Fri, 13 Feb 2009 23:31:30 GMT\r\nX-Mms-Read-Status: Read\r\n",
       {},
       {"0x88", "", "1.2", "1/TYPE=PLMN", "2/TYPE=PLMN", "", "", ""}},
  };

  // The PCAP and its text dump are written into a temporary directory, which must exist before any
  // command runs.
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string dump;
  for (const Case& c : cases) {
    // A fixed now makes the Date added to reports and retrieved messages the same on every run.
    const Bytes pdu = Compile(c.file, c.parts, 1234567890);
    // Wrapping each PDU in an HTTP POST carrying the MMS content type lets tshark reach its MMS
    // dissector by content type.
    const std::string head = "POST /mms HTTP/1.0\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                             std::to_string(pdu.size()) + "\r\n\r\n";
    Bytes message = ToBytes(head);
    message.insert(message.end(), pdu.begin(), pdu.end());
    // One text2pcap packet per case, in case order, so output line i belongs to cases[i].
    dump += test::Text2PcapPacket(message);
  }
  ASSERT_TRUE(test::WriteFile(dir.File("pdus.txt"), dump));
  // -4 and -T wrap each packet in IPv4 and TCP with destination port 80, so tshark parses the
  // payload as HTTP.
  ASSERT_EQ(test::RunCommand("text2pcap -q -4 127.0.0.1,127.0.0.1 -T 40000,80 '" + dir.File("pdus.txt") + "' '" +
                             dir.File("pdus.pcap") + "'")
                .exit_code,
            0);
  // -Y mmse keeps only packets that dissected as MMS; occurrence=f takes the first value of a
  // repeated field such as To.
  const test::RunResult fields = test::RunCommand(
      "tshark -r '" + dir.File("pdus.pcap") +
      "' -Y mmse -T fields -E separator=/t -E occurrence=f "
      "-e mmse.message_type -e mmse.transaction_id -e mmse.mms_version -e mmse.to -e mmse.from -e mmse.subject "
      "-e mmse.content_location -e mmse.status 2>/dev/null");
  ASSERT_EQ(fields.exit_code, 0);
  const std::vector<std::string> lines = test::SplitLines(fields.output);
  // A missing line means a PDU tshark did not recognize as MMS.
  ASSERT_EQ(lines.size(), cases.size()) << fields.output;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file.substr(0, 60));
    std::vector<std::string> got;
    size_t start = 0;
    // Splitting by hand keeps empty fields between adjacent tabs, and the expected vectors depend
    // on those empty strings.
    for (;;) {
      const size_t tab = lines[i].find('\t', start);
      got.push_back(lines[i].substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Pads or trims to the expected field count, so trailing fields tshark left out compare as
    // empty.
    got.resize(cases[i].fields.size());
    EXPECT_EQ(got, cases[i].fields);
  }
  // Nothing malformed, no expert warnings in any of them.
  const test::RunResult bad = test::RunCommand("tshark -r '" + dir.File("pdus.pcap") +
                                               "' -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null");
  EXPECT_EQ(bad.exit_code, 0);
  EXPECT_EQ(bad.output, "");
}

}  // namespace
}  // namespace common
