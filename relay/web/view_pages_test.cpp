// The web view pages: a text message's view (built-in templates) passes
// xmllint as WML and XHTML with its subject and text, a hostile text and
// part name come out escaped, an existing view is never overwritten, an
// operator template without its content marker writes no content (a
// push-only page's gives way to the built-in one), and each kind of part
// has its own link text.
#include "relay/web/view_pages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// m-send-req to +447700900002/TYPE=SMS::VIEW, subject "Hi", note.txt "Hello there".
const char kTextPdu[] =
    "8C80987431008D92890181972B3434373730303930303030322F545950453D534D533A3A56494557009648690084A3010E0B"
    "038381EA8E6E6F74652E7478740048656C6C6F207468657265";

// The same with the text "<b>&'" in a part named a"><x.txt.
std::vector<uint8_t> HostilePdu() {
  std::vector<uint8_t> pdu = Hex(
      "8C80987431008D92890181972B3434373730303930303030322F545950453D534D533A3A56494557009648690084A301");
  const std::string name = "a\"><x.txt";
  const std::string body = std::string("<b>&'\x01", 6);
  std::vector<uint8_t> part;
  // Headers: text/plain with charset utf-8 (4 bytes), Content-Location and the name.
  part.push_back(static_cast<uint8_t>(4 + 1 + name.size() + 1));
  part.push_back(static_cast<uint8_t>(body.size()));
  part.push_back(0x03);
  part.push_back(0x83);
  part.push_back(0x81);
  part.push_back(0xEA);
  part.push_back(0x8E);
  part.insert(part.end(), name.begin(), name.end());
  part.push_back(0);
  part.insert(part.end(), body.begin(), body.end());
  pdu.insert(pdu.end(), part.begin(), part.end());
  return pdu;
}

// One part: a DRM forward-lock message holding a rights object and an image
// (the bytes given, "JPEG" by default).
std::vector<uint8_t> DrmPdu(const std::string& image = "JPEG") {
  std::vector<uint8_t> pdu = Hex(
      "8C80987431008D92890181972B3434373730303930303030322F545950453D534D533A3A56494557009648690084A301");
  const std::string type = "application/vnd.oma.drm.message";
  const std::string name = "pic";
  const std::string body =
      "--b1\r\nContent-type: application/vnd.oma.drm.rights+xml\r\n\r\n<o-ex:rights/>\r\n"
      "--b1\r\nContent-type: image/jpeg\r\nContent-location: pic.jpg\r\n\r\n" + image + "\r\n--b1--\r\n";
  pdu.push_back(static_cast<uint8_t>(type.size() + 1 + 1 + name.size() + 1));
  // The body's length as a uintvar: 7 bits a byte, high bit on all but the last.
  pdu.push_back(static_cast<uint8_t>(0x80 | (body.size() >> 7)));
  pdu.push_back(static_cast<uint8_t>(body.size() & 0x7F));
  pdu.insert(pdu.end(), type.begin(), type.end());
  pdu.push_back(0);
  pdu.push_back(0x8E);
  pdu.insert(pdu.end(), name.begin(), name.end());
  pdu.push_back(0);
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

void Uintvar(std::vector<uint8_t>& out, size_t value) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n-- > 0) out.push_back(static_cast<uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
}

// Two JPEG parts (image/jpeg, well-known 0x9E) named a.jpg and b.jpg.
std::vector<uint8_t> TwoImagesPdu(const std::string& jpeg) {
  std::vector<uint8_t> pdu = Hex(
      "8C80987431008D92890181972B3434373730303930303030322F545950453D534D533A3A56494557009648690084A302");
  for (const std::string name : {"a.jpg", "b.jpg"}) {
    Uintvar(pdu, 1 + 1 + name.size() + 1);
    Uintvar(pdu, jpeg.size());
    pdu.push_back(0x9E);
    pdu.push_back(0x8E);
    pdu.insert(pdu.end(), name.begin(), name.end());
    pdu.push_back(0);
    pdu.insert(pdu.end(), jpeg.begin(), jpeg.end());
  }
  return pdu;
}

// The text PDU's head up to its Subject field's code, and its tail from the
// content type on: a subject value goes between them.
const char kHeadToSubject[] =
    "8C80987431008D92890181972B3434373730303930303030322F545950453D534D533A3A564945570096";
const char kBodyAfterSubject[] = "84A3010E0B038381EA8E6E6F74652E7478740048656C6C6F207468657265";

// One part of the given content type and name with these bytes; subject
// "Hi" unless without_subject.
std::vector<uint8_t> OnePartPdu(const std::string& type, const std::string& name, const std::string& data,
                                bool without_subject = false) {
  std::vector<uint8_t> pdu = Hex(std::string(kHeadToSubject).substr(0, std::strlen(kHeadToSubject) - 2) +
                                 (without_subject ? "" : "96486900") + "84A301");
  Uintvar(pdu, type.size() + 1 + 1 + name.size() + 1);
  Uintvar(pdu, data.size());
  pdu.insert(pdu.end(), type.begin(), type.end());
  pdu.push_back(0);
  pdu.push_back(0x8E);
  pdu.insert(pdu.end(), name.begin(), name.end());
  pdu.push_back(0);
  pdu.insert(pdu.end(), data.begin(), data.end());
  return pdu;
}

class ViewPagesTest : public test::DataDirTest {
 protected:
  void TearDown() override {
    ResetTranslateTextForTest();
    DataDirTest::TearDown();
  }
  void SetUp() override {
    DataDirTest::SetUp();
    ResetTranslateTextForTest();
    views_ = dir_ + "MMSSMS/";
    std::ofstream(dir_ + "QUIB.INI") << "[QUIB]\nMmsSmsDataDir=" << views_ << "\n";
    std::filesystem::create_directories(views_);
    request_.sender_address = "+447700900001/TYPE=PLMN";
    request_.sender_account = "+447700900001";
    request_.store_id = "20261213/04/ABCDEF01";
    job_.kind = WebPageKind::kSmsTextView;
    job_.request = &request_;
    job_.base_path = views_ + "04/12/900002";
    job_.recipient = "+447700900002";
    job_.view_code = 412;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool XmlLintPasses(const std::string& path, bool html) {
    const std::string command = std::string("xmllint --noout ") + (html ? "--html " : "") + "'" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }
  // identify reads a picture within 80 by 60 pixels at path.
  static bool FitsPreviewSize(const std::string& path) {
    FILE* pipe = popen(("identify -format '%w %h' '" + path + "'").c_str(), "r");
    char size[64] = {};
    if (pipe != nullptr) {
      fgets(size, sizeof size, pipe);
      pclose(pipe);
    }
    unsigned width = 0, height = 0;
    std::sscanf(size, "%u %u", &width, &height);
    return width > 0 && width <= 80 && height > 0 && height <= 60;
  }
  std::string views_;
  DeliveryRequest request_;
  WebPageJob job_;
};

TEST_F(ViewPagesTest, TextViewIsWellFormedWmlAndXhtml) {
  request_.pdu = Hex(kTextPdu);
  ASSERT_TRUE(WriteWebViewPages(job_));
  const std::string wml = Read(job_.base_path + ".WML");
  EXPECT_NE(wml.find("Hi"), std::string::npos) << wml;
  EXPECT_NE(wml.find("Hello there"), std::string::npos) << wml;
  EXPECT_NE(wml.find("+447700900001"), std::string::npos) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".HTM", false)) << Read(job_.base_path + ".HTM");
  EXPECT_TRUE(std::filesystem::exists(job_.base_path + ".HDR"));
  // The view exists now: a second write of the same code changes nothing.
  std::ofstream(job_.base_path + ".WML") << "kept";
  EXPECT_FALSE(WriteWebViewPages(job_));
  EXPECT_EQ(Read(job_.base_path + ".WML"), "kept");
}

TEST_F(ViewPagesTest, HostileTextAndNamesAreEscaped) {
  request_.pdu = HostilePdu();
  request_.sender_name = "<Ann & Bob>";
  ASSERT_TRUE(WriteWebViewPages(job_));
  for (const char* ext : {".WML", ".HTM"}) {
    const std::string page = Read(job_.base_path + ext);
    EXPECT_EQ(page.find("<b>&"), std::string::npos) << page;
    EXPECT_TRUE(XmlLintPasses(job_.base_path + ext, false)) << page;
  }
}

TEST_F(ViewPagesTest, DrmPartLinksItsDmFileAsTheProtectedKind) {
  request_.pdu = DrmPdu();
  ASSERT_TRUE(WriteWebViewPages(job_));
  const std::string wml = Read(job_.base_path + ".WML");
  EXPECT_NE(wml.find("Download image:  <a href=\"pic.dm?PhoneNumber=%2B447700900002&amp;Code=0412&amp;Ref=pic.dm\">pic</a>"),
            std::string::npos) << wml;
  EXPECT_TRUE(std::filesystem::exists(job_.base_path + "/pic.dm"));
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
}

// ImageMagick (Debian imagemagick) makes the previews; identify checks them.
TEST_F(ViewPagesTest, TwoImagesGetNumberedPreviewsWithinTheSize) {
  const std::string jpeg_path = dir_ + "in.jpg";
  ASSERT_EQ(std::system(("convert -size 640x480 xc:red '" + jpeg_path + "'").c_str()), 0);
  std::ofstream(dir_ + "QUIB.INI", std::ios::app) << "ImagePreviewWidth=80\nImagePreviewHeight=60\n";
  request_.pdu = TwoImagesPdu(Read(jpeg_path));
  ASSERT_TRUE(WriteWebViewPages(job_));
  for (const char* preview : {"/a-1-small.jpg", "/b-2-small.jpg"}) {
    const std::string path = job_.base_path + preview;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(FitsPreviewSize(path));
  }
  const std::string wml = Read(job_.base_path + ".WML");
  EXPECT_NE(wml.find("<img src=\"a-1-small.jpg?PhoneNumber=%2B447700900002&amp;Code=0412&amp;Ref=a-1-small.jpg\""),
            std::string::npos) << wml;
  EXPECT_NE(wml.find("<a href=\"b.jpg?PhoneNumber=%2B447700900002&amp;Code=0412&amp;Ref=b.jpg\">Download image b.jpg</a>"),
            std::string::npos) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".HTM", false));
}

// A video on a push-only page gets a preview of its first frame, linked
// to the video; the clip is made here from a test pattern.
TEST_F(ViewPagesTest, PushOnlyVideoGetsAPreviewOfItsFirstFrame) {
  const std::string clip = dir_ + "clip.3gp";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=5 -t 1 '" + clip + "'")
                            .c_str()),
            0);
  std::ofstream(dir_ + "QUIB.INI", std::ios::app) << "ImagePreviewWidth=80\nImagePreviewHeight=60\n";
  job_.kind = WebPageKind::kPushOnlyPage;
  job_.base_path = dir_ + "20261213/04/ABCDEF01";
  request_.pdu = OnePartPdu("video/3gpp", "v.3gp", Read(clip));
  ASSERT_TRUE(WriteWebViewPages(job_));
  const std::string preview = job_.base_path + "/v-1-small.jpg";
  ASSERT_TRUE(std::filesystem::exists(preview)) << preview;
  EXPECT_TRUE(FitsPreviewSize(preview));
  const std::string wml = Read(job_.base_path + ".WML");
  EXPECT_NE(wml.find("<a href=\"/20261213/04/ABCDEF01/v.3gp\"><img src=\"/20261213/04/ABCDEF01/v-1-small.jpg\" "
                     "alt=\"Image\"/></a>"),
            std::string::npos)
      << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
}

TEST_F(ViewPagesTest, TemplateWithoutContentMarkerWritesNoContent) {
  std::ofstream(views_ + "msgtemplate.wml") << "<wml>@@BEGINTEXT@@@@TEXT@@@@ENDTEXT@@</wml>";
  request_.pdu = Hex(kTextPdu);
  ASSERT_TRUE(WriteWebViewPages(job_));
  EXPECT_EQ(Read(job_.base_path + ".WML"), "");
  EXPECT_NE(Read(job_.base_path + ".HTM").find("Hello there"), std::string::npos);
}

// A push-only recipient's link leads to a WML page even when the operator's
// template cannot serve: the built-in page is written instead.
TEST_F(ViewPagesTest, PushOnlyTemplateWithoutContentMarkerGivesTheBuiltInPage) {
  std::ofstream(GetQuibDataDirectory() + "mmwap-template.wml") << "<wml>@@BEGINTEXT@@@@TEXT@@@@ENDTEXT@@</wml>";
  job_.kind = WebPageKind::kPushOnlyPage;
  job_.base_path = dir_ + "20261213/04/ABCDEF01";
  request_.pdu = Hex(kTextPdu);
  ASSERT_TRUE(WriteWebViewPages(job_));
  const std::string wml = Read(job_.base_path + ".WML");
  EXPECT_NE(wml.find("<wml><card title=\"Hi\">"), std::string::npos) << wml;
  EXPECT_NE(wml.find("Hello there"), std::string::npos) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
}

// How each kind of part is linked: pictures (push-only pages: also video)
// and, on push-only pages, DRM parts carry the label in the link, one blank
// before the name; other parts have it before the link (view) or two
// blanks before the name (push-only page).
TEST_F(ViewPagesTest, LinkTextsByKindOfPart) {
  const std::string query = "?PhoneNumber=%2B447700900002&amp;Code=0412&amp;Ref=";
  struct Case {
    WebPageKind kind;
    const char* type;  // "" for the DRM message
    const char* name;
    std::string link;
  } cases[] = {
      {WebPageKind::kSmsTextView, "image/gif", "a.gif",
       "<a href=\"a.gif" + query + "a.gif\">Download image a.gif</a>"},
      {WebPageKind::kSmsTextView, "video/3gpp", "v.3gp",
       "Download video:  <a href=\"v.3gp" + query + "v.3gp\">v.3gp</a>"},
      {WebPageKind::kSmsTextView, "audio/amr", "s.amr",
       "Download audio:  <a href=\"s.amr" + query + "s.amr\">s.amr</a>"},
      {WebPageKind::kSmsTextView, "", "pic", "Download image:  <a href=\"pic.dm" + query + "pic.dm\">pic</a>"},
      {WebPageKind::kPushOnlyPage, "image/gif", "a.gif",
       "<a href=\"/20261213/04/ABCDEF01/a.gif\">Download image a.gif</a>"},
      {WebPageKind::kPushOnlyPage, "video/3gpp", "v.3gp",
       "<a href=\"/20261213/04/ABCDEF01/v.3gp\">Download video v.3gp</a>"},
      {WebPageKind::kPushOnlyPage, "", "pic", "<a href=\"/20261213/04/ABCDEF01/pic.dm\">Download image pic</a>"},
      {WebPageKind::kPushOnlyPage, "audio/amr", "s.amr",
       "<a href=\"/20261213/04/ABCDEF01/s.amr\">Download audio  s.amr</a>"},
      {WebPageKind::kPushOnlyPage, "application/octet-stream", "f.bin",
       "<a href=\"/20261213/04/ABCDEF01/f.bin\">Download file  f.bin</a>"},
  };
  for (const Case& c : cases) {
    SetUp();
    job_.kind = c.kind;
    if (c.kind == WebPageKind::kPushOnlyPage) job_.base_path = dir_ + "20261213/04/ABCDEF01";
    request_.pdu = *c.type == '\0' ? DrmPdu() : OnePartPdu(c.type, c.name, "DATA");
    ASSERT_TRUE(WriteWebViewPages(job_)) << c.name;
    for (const char* ext : {".WML", ".HTM"}) {
      const std::string page = Read(job_.base_path + ext);
      EXPECT_NE(page.find(c.link + "\r\n"), std::string::npos) << c.link << "\n" << page;
    }
  }
}

TEST(DrmMessageReader, TypeNameAndBody) {
  struct Case {
    const char* data;
    const char* type;
    const char* name;
    const char* body;
  } cases[] = {
      {"--b\r\nContent-type: image/gif\r\nContent-location: a.gif\r\n\r\nGIF\r\n--b--", "image/gif", "a.gif",
       "GIF"},
      // After a rights object, the second part's.
      {"--b\r\nContent-Type: application/vnd.oma.drm.rights+xml\r\n\r\n<r/>\r\n--b\r\n"
       "CONTENT-TYPE: audio/amr; x=1\r\nContent-Location: ../../x/s.amr\r\n\r\nAMR",
       "audio/amr", "s.amr", "AMR"},
      // A location that is no plain name gives none; a missing header end, no body.
      {"--b\r\nContent-type: image/jpeg\r\nContent-location: dir/.hidden\r\n\r\nX\r\n--b", "image/jpeg", "", "X"},
      {"--b\r\nContent-type: image/jpeg\r\n", "image/jpeg", "", ""},
      {"--b\r\nContent-type: application/vnd.oma.drm.rights+xml\r\n\r\n<r/>", "application/vnd.oma.drm.rights+xml",
       "", ""},
      {"no boundary", "", "", ""},
      {"\r\n", "", "", ""},
  };
  for (const Case& c : cases) {
    const DrmContent content = ReadDrmMessage(c.data);
    EXPECT_EQ(content.type, c.type) << c.data;
    EXPECT_EQ(content.name, c.name) << c.data;
    EXPECT_EQ(content.body, c.body) << c.data;
  }
}

TEST_F(ViewPagesTest, DrmImageGetsAPreviewOfItsProtectedBytes) {
  const std::string jpeg_path = dir_ + "in.jpg";
  ASSERT_EQ(std::system(("convert -size 64x48 xc:blue '" + jpeg_path + "'").c_str()), 0);
  request_.pdu = DrmPdu(Read(jpeg_path));
  ASSERT_TRUE(WriteWebViewPages(job_));
  EXPECT_TRUE(std::filesystem::exists(job_.base_path + "/pic-1-small.jpg"));
  EXPECT_FALSE(std::filesystem::exists(job_.base_path + "/temp-pic.jpg"));
  const std::string wml = Read(job_.base_path + ".WML");
  EXPECT_NE(wml.find("<img src=\"pic-1-small.jpg?PhoneNumber=%2B447700900002&amp;Code=0412&amp;Ref=pic-1-small.jpg\""),
            std::string::npos) << wml;
  EXPECT_NE(wml.find(">pic</a>"), std::string::npos) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
}

TEST_F(ViewPagesTest, ShiftJisSubjectsBecomeUtf8) {
  // "日本" in Shift-JIS: as an encoded string (charset 17) and as raw text.
  for (const char* subject : {"07917F93FA967B00", "7F93FA967B00"}) {
    SetUp();
    request_.pdu = Hex(std::string(kHeadToSubject) + subject + kBodyAfterSubject);
    ASSERT_TRUE(WriteWebViewPages(job_)) << subject;
    for (const char* ext : {".WML", ".HTM"}) {
      const std::string page = Read(job_.base_path + ext);
      // As UTF-8 or as character references.
      EXPECT_TRUE(page.find("\xE6\x97\xA5\xE6\x9C\xAC") != std::string::npos ||
                  page.find("&#26085;&#26412;") != std::string::npos) << subject << page;
      EXPECT_TRUE(XmlLintPasses(job_.base_path + ext, false)) << subject << page;
    }
  }
}

TEST_F(ViewPagesTest, Ucs2TextBecomesUtf8) {
  // text/plain; charset=iso-10646-ucs-2 (1000): "Grüße €" as UTF-16BE.
  std::vector<uint8_t> pdu = Hex(
      "8C80987431008D92890181972B3434373730303930303030322F545950453D534D533A3A56494557009648690084A301");
  const std::string head = std::string("\x05\x83\x81\x02\x03\xE8\x8E", 7) + "u.txt" + '\0';
  const std::string text("\x00G\x00r\x00\xFC\x00\xDF\x00" "e\x00 \x20\xAC", 14);
  Uintvar(pdu, head.size());
  Uintvar(pdu, text.size());
  pdu.insert(pdu.end(), head.begin(), head.end());
  pdu.insert(pdu.end(), text.begin(), text.end());
  request_.pdu = pdu;
  ASSERT_TRUE(WriteWebViewPages(job_));
  for (const char* ext : {".WML", ".HTM"}) {
    const std::string page = Read(job_.base_path + ext);
    EXPECT_TRUE(page.find("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC") != std::string::npos ||
                page.find("Gr&#252;&#223;e &#8364;") != std::string::npos) << page;
    EXPECT_TRUE(XmlLintPasses(job_.base_path + ext, false)) << page;
  }
}

TEST_F(ViewPagesTest, PagesSpeakTheOperatorsPhrases) {
  std::ofstream(dir_ + "QUIB.INI", std::ios::app)
      << "[TranslateText]\nMultimedia Message=Mehrteilige <Nachricht>\nDownload image=Bild laden\n"
         "Download video=Film laden\nFrom=Von\nSubject=Betreff\n";
  // The view: no subject, so the phrase; the XHTML title bar speaks it too.
  request_.pdu = Hex(std::string(kHeadToSubject).substr(0, std::strlen(kHeadToSubject) - 2) + kBodyAfterSubject);
  ASSERT_TRUE(WriteWebViewPages(job_));
  const std::string htm = Read(job_.base_path + ".HTM");
  EXPECT_EQ(htm.find("Multimedia Message"), std::string::npos) << htm;
  EXPECT_NE(htm.find("<title>Mehrteilige &lt;Nachricht&gt;</title>"), std::string::npos) << htm;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".HTM", false)) << htm;
  // The built-in push-only page: translated words, no subject line for the
  // phrase; a video labelled as one.
  job_.kind = WebPageKind::kPushOnlyPage;
  job_.base_path = dir_ + "20261213/04/ABCDEF01";
  request_.pdu = OnePartPdu("video/3gpp", "v.3gp", "VIDEO");
  ASSERT_TRUE(WriteWebViewPages(job_));
  std::string wml = Read(job_.base_path + ".WML");
  EXPECT_NE(wml.find("<b>Von:</b>"), std::string::npos) << wml;
  EXPECT_NE(wml.find("<b>Betreff:</b> Hi"), std::string::npos) << wml;
  EXPECT_NE(wml.find(">Film laden v.3gp</a>"), std::string::npos) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
  job_.base_path = dir_ + "20261213/04/ABCDEF02";
  request_.pdu = OnePartPdu("image/gif", "a.gif", "GIF89a", true);
  ASSERT_TRUE(WriteWebViewPages(job_));
  wml = Read(job_.base_path + ".WML");
  EXPECT_EQ(wml.find("Betreff"), std::string::npos) << wml;
  EXPECT_NE(wml.find(">Bild laden a.gif</a>"), std::string::npos) << wml;
  EXPECT_TRUE(XmlLintPasses(job_.base_path + ".WML", false)) << wml;
}

}  // namespace
}  // namespace relay
