// The MM7 side's readers: element locator, recipient lists, line-break
// stripping and message-id forms.
#include <gtest/gtest.h>

#include "relay/mms/message_ids.h"
#include "relay/mms/mm7_xml.h"

namespace relay {
namespace {

TEST(MM7Xml, FindsElementsByLocalName) {
  // The document holds a "prefix:" name, a quoted ">" inside an attribute, CR LF before a closing
  // tag, nested same-name elements, an element closed by a foreign closing tag and a start tag
  // with no end.
  const std::string doc =
      "<env:Envelope><env:Header><mm7:TransactionID xmlns:mm7=\"x\" a='/>'>  t1 \r\n</mm7:TransactionID>"
      "</env:Header><env:Body><SubmitReq><Recipients><To><Number>1</Number></To></Recipients>"
      "<Subject-Line>s</Subject-Line><Empty/><Nested><Nested>in</Nested>tail</Nested>"
      "<Subject>real</Subject><Open>closed by any name</env:Body><Last>x";
  struct Case {
    const char* path;
    size_t index;
    // nullopt means the element must be reported absent.
    std::optional<std::string> want;
  } cases[] = {
      {"TransactionID", 0, "t1"},  // prefix, quoted ">" in an attribute, trailing blanks
      {"transactionid", 0, "t1"},
      {"Recipient", 0, std::nullopt},  // <Recipients> is another name
      {"Subject", 0, "s"},             // "-" ends the name
      {"Subject", 1, "real"},
      {"Subject", 2, std::nullopt},
      {"Recipients/To", 0, "<Number>1</Number>"},
      {"Recipients/Cc", 0, std::nullopt},
      {"Empty", 0, ""},
      {"Nested", 0, "<Nested>in</Nested>tail"},
      {"Open", 0, "closed by any name"},
      {"Last", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  // Each path and index is looked up in the same document; presence is checked first so a wrong
  // absence fails before the text is compared.
  for (const Case& c : cases) {
    const auto got = FindXmlElement(c.path, c.index, doc);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.path << " " << c.index;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.want) << c.path;
    }
  }
  std::string out;
  // With strip, the inner tags go and "in" and "tail" join; width 250 leaves room for all of it.
  EXPECT_TRUE(GetXmlElementText("Nested", true, doc, 250, out));
  EXPECT_EQ(out, "intail");
  // Width 6 keeps five characters of the unstripped content.
  EXPECT_TRUE(GetXmlElementText("Nested", false, doc, 6, out));
  EXPECT_EQ(out, "<Nest");
  // A miss must also clear out, which held "<Nest" before.
  EXPECT_FALSE(GetXmlElementText("Missing", true, doc, 250, out));
  EXPECT_EQ(out, "");
}

TEST(MM7Xml, RecipientLists) {
  struct Case {
    const char* doc;
    std::vector<std::string> lines;
  } cases[] = {
      {"<Recipients><To><Number>+155</Number></To></Recipients>", {"TO: +155/TYPE=PLMN"}},
      {"<Recipients><To><Number displayOnly=\"true\">+155</Number>\n <RFC2822Address>a@b.c</RFC2822Address>"
       "</To><Cc><Number>1</Number></Cc><Bcc><Number displayOnly = 'TRUE'>2</Number><Number>3/TYPE=IPv4</Number>"
       "</Bcc></Recipients>",
       {"D-TO: +155/TYPE=PLMN", "TO: a@b.c", "CC: 1/TYPE=PLMN", "BCC: 3/TYPE=IPv4"}},
      {"<Recipients><To><Number>a&amp;b\r\nc</Number></To><To><Number>9</Number></To></Recipients>",
       {"TO: a&bc/TYPE=PLMN", "TO: 9/TYPE=PLMN"}},
      // No list gave a line: Recipient elements, without display marks.
      {"<Recipients/><Recipient><x displayOnly='true'/>+1</Recipient><Recipient>b@c</Recipient>",
       {"TO: +1/TYPE=PLMN", "TO: b@c"}},
      {"<nothing/>", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // lines starts empty, so the count returned equals the lines present.
    EXPECT_EQ(ParseMM7Recipients(c.doc, lines), c.lines.size()) << c.doc;
    EXPECT_EQ(lines, c.lines) << c.doc;
  }
  std::vector<std::string> lines;
  // One number of 2,000 digits, far longer than the recipient text limit.
  ParseMM7Recipients("<Recipients><To><Number>" + std::string(2000, '1') + "</Number></To></Recipients>", lines);
  ASSERT_EQ(lines.size(), 1u);
  // "TO: " gives 4 characters, the cut address gives kMaxMM7RecipientText, and "/TYPE=PLMN" gives
  // 10.
  EXPECT_EQ(lines[0].size(), 4 + kMaxMM7RecipientText + 10);
}

TEST(MM7Xml, StripCrLfTakesTheIndentAfterEachBreak) {
  // Both a CR LF and a lone LF go together with the spaces or tabs after them; the trailing CR LF
  // leaves nothing.
  std::string text = "<a>\r\n  <b>x y</b>\n\t\t<c/>\r\n";
  StripCrLf(text);
  EXPECT_EQ(text, "<a><b>x y</b><c/>");
}

TEST(MessageIds, EscapeAndFileNameForms) {
  const std::string id = "20240131/17/0A1B2C3D@relay.example";
  // Each escaped byte becomes "-x", two hex digits and "x-", and unescaping restores the id.
  EXPECT_EQ(EscapeMessageId(id), "20240131-x2Fx-17-x2Fx-0A1B2C3D-x40x-relay.example");
  EXPECT_EQ(UnescapeMessageId(EscapeMessageId(id)), id);
  // Lower-case hex is read, "-xZZx-" and the unfinished "-x2F" stay as written, and "-x00x-" gives
  // no byte.
  EXPECT_EQ(UnescapeMessageId("a-x2fx-b-xZZx--x00x-c-x2F"), "a/b-xZZx-c-x2F");
  // A space and a control byte are escaped the same way.
  EXPECT_EQ(EscapeMessageId("a b\x01"), "a-x20x-b-x01x-");
  EXPECT_EQ(MessageIdToFileName(id), "20240131.17.0A1B2C3D@relay.example");
  // Seven digits in the first segment, or a G in the last one, and the id is kept unchanged.
  EXPECT_EQ(MessageIdToFileName("2024013/17/0A1B2C3D"), "2024013/17/0A1B2C3D");
  EXPECT_EQ(MessageIdToFileName("20240131/17/0A1B2C3G"), "20240131/17/0A1B2C3G");
  // Dots go back to slashes and the escape is decoded; a name not in that form stays as it is.
  EXPECT_EQ(FileNameToMessageId("20240131.17.0A1B2C3D-x40x-relay.example"), id);
  EXPECT_EQ(FileNameToMessageId("peer.id"), "peer.id");
}

}  // namespace
}  // namespace relay
