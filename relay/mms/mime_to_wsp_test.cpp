// A MIME entity to WSP content, judged by the relay's own WSP-to-MIME decoder.
#include "relay/mms/mime_to_wsp.h"

#include <gtest/gtest.h>

#include "common/wsp/wsp_codec.h"
#include "relay/mms/wsp_mime.h"

namespace relay {
namespace {

// A fixed id makes the name given to an unnamed single part predictable, so
// SinglePartsAreNamedAndDecoded can look for its hex form in the part headers.
MimeToWspOptions Options() {
  MimeToWspOptions o;
  o.next_random_id = [] { return 0x0A1B2C3Du; };
  return o;
}

// The decoder is handed the content-type value behind one fixed leading octet, as a header field
// would hold it, and its text form is what the tests search.
std::string TypeText(const WspEntity& e) {
  std::vector<uint8_t> field = {0x84};
  field.insert(field.end(), e.content_type.begin(), e.content_type.end());
  return DecodeWSPContentTypeParameters(field.data(), field.data() + field.size());
}

// The entity as one WSP entry, decoded back to MIME.
std::string BodyMime(const WspEntity& e) {
  // One entry: a uintvar of the content type and part headers together, a uintvar of the body
  // size, then the three byte runs in that order.
  std::vector<uint8_t> entry;
  common::EncodeUintvar(static_cast<uint32_t>(e.content_type.size() + e.headers.size()), entry);
  common::EncodeUintvar(static_cast<uint32_t>(e.body.size()), entry);
  entry.insert(entry.end(), e.content_type.begin(), e.content_type.end());
  entry.insert(entry.end(), e.headers.begin(), e.headers.end());
  entry.insert(entry.end(), e.body.begin(), e.body.end());
  MimeOutput out;
  MimeOptions options;
  // A fixed id keeps any name the decoder makes reproducible.
  options.next_random_id = [] { return 1u; };
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void.
  EXPECT_TRUE(DecodeWSPMultipartToMIME(entry.data(), entry.data() + entry.size(), "B", options, out));
  return out.body;
}

TEST(MimeToWsp, RelatedMultipartWithDecodedParts) {
  // The entity has a preamble before the first delimiter, a delimiter written "--INNER" in another
  // case, a quoted-printable body with "=3D" and a soft line break, and a folded X-Extra header;
  // all four must survive.
  const std::string entity =
      "Content-Type: multipart/related; boundary=\"inner\"; start=\"<smil>\"; type=\"application/smil\"\r\n"
      "\r\n"
      "preamble\r\n"
      "--inner\r\n"
      "Content-Type: application/smil\r\nContent-ID: <smil>\r\n\r\n<smil/>\r\n"
      "--INNER\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "Content-Location: t.txt\r\nX-Extra:\r\n  folded\r\n\r\na=3Db=\r\nc\r\n"
      "--inner--\r\n";
  MimeToWspOptions options = Options();
  // Setting application_id must add an Application-ID parameter to the top-level type.
  options.application_id = "app1";
  WspEntity e;
  ASSERT_TRUE(ParseMimeMultipart(entity, options, e));
  EXPECT_EQ(e.part_count, 2u);
  ASSERT_FALSE(e.body.empty());
  // Two parts encode as one uintvar octet, since 2 is below 128.
  EXPECT_EQ(e.body[0], 2);
  const std::string type = TypeText(e);
  EXPECT_NE(type.find("application/vnd.wap.multipart.related"), std::string::npos) << type;
  EXPECT_NE(type.find("start"), std::string::npos) << type;
  EXPECT_NE(type.find("application/smil"), std::string::npos) << type;
  EXPECT_NE(type.find("Application-ID"), std::string::npos) << type;
  const std::string mime = BodyMime(e);
  EXPECT_NE(mime.find("<smil/>"), std::string::npos) << mime;
  // The soft break joins "b" to "c" and "=3D" becomes "=", giving "a=bc".
  EXPECT_NE(mime.find("a=bc"), std::string::npos) << mime;
  EXPECT_NE(mime.find("t.txt"), std::string::npos) << mime;
  EXPECT_NE(mime.find("folded"), std::string::npos) << mime;
}

// The cases: base64 spread over two lines, a Content-Length shorter than the data, one longer than
// the data, and an entity that starts with its blank line and so has no headers.
TEST(MimeToWsp, SinglePartsAreNamedAndDecoded) {
  struct Case {
    std::string entity;
    std::string body;
    bool named;
  } cases[] = {
      {"Content-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/\r\n4A==\r\n", "\xff\xd8\xff\xe0", true},
      {"Content-Type: text/plain\r\nContent-Location: a.txt\r\nContent-Length: 3\r\n\r\nabcdef", "abc", false},
      // A Content-Length may only shorten.
      {"Content-Type: text/plain\r\nContent-Location: a.txt\r\nContent-Length: 99\r\n\r\nab", "ab", false},
      {"\r\nno headers", "no headers", false},
  };
  for (const Case& c : cases) {
    WspEntity e;
    ASSERT_TRUE(ParseMimeMultipart(c.entity, Options(), e));
    EXPECT_EQ(e.part_count, 0u);
    EXPECT_EQ(std::string(e.body.begin(), e.body.end()), c.body);
    const std::string headers(e.headers.begin(), e.headers.end());
    // Only the base64 case expects the fixed-id name in the headers.
    EXPECT_EQ(headers.find("0A1B2C3D") != std::string::npos, c.named) << headers;
  }
}

TEST(MimeToWsp, HostileShapesStayBounded) {
  // 50 levels of nesting: levels past the depth limit are kept as data.
  std::string deep = "leaf";
  // Each pass wraps the entity so far in a new multipart with its own boundary, so the outermost
  // uses b49 and the leaf sits 50 levels down.
  for (int i = 0; i < 50; ++i) {
    const std::string b = "b" + std::to_string(i);
    deep = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + deep + "\r\n--" + b + "--\r\n";
  }
  WspEntity e;
  ASSERT_TRUE(ParseMimeMultipart(deep, Options(), e));
  // However deep the nesting, the top level holds one part.
  EXPECT_EQ(e.part_count, 1u);

  // 2,000 parts in one level: 1,001 kept.
  std::string many = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
  // Every part has the one-line body "p".
  for (int i = 0; i < 2000; ++i) many += "--x\r\nContent-Type: text/plain\r\n\r\np\r\n";
  many += "--x--\r\n";
  ASSERT_TRUE(ParseMimeMultipart(many, Options(), e));
  EXPECT_EQ(e.part_count, kMaxMimeParts);
  std::vector<uint8_t> count;
  common::EncodeUintvar(static_cast<uint32_t>(kMaxMimeParts), count);
  // The multipart body must start with the kept count encoded as a uintvar.
  EXPECT_TRUE(std::equal(count.begin(), count.end(), e.body.begin()));

  // Empty boundary, junk base64, no delimiter at all: no crash, sane output.
  for (const std::string& entity :
       {std::string("Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n---bogus-boundary---\r\n\r\nx\r\n"),
        std::string("Content-Type: image/png\r\nContent-Transfer-Encoding: BASE64\r\n\r\n!!**%%\x01\x02"),
        std::string("Content-Type: multipart/mixed; boundary=q\r\n\r\nno delimiter here")}) {
    ASSERT_TRUE(ParseMimeMultipart(entity, Options(), e)) << entity;
  }
}

}  // namespace
}  // namespace relay
